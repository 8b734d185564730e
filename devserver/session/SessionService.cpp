#include "SessionService.h"

#include <asio/ip/tcp.hpp>

namespace devserver {

// Placeholder until the conference server lands: accepts and closes connections.
class CConferenceServer {
public:
    explicit CConferenceServer(asio::io_context& io) : m_acceptor(io) {}
    int Listen(const std::string& host, uint16_t port, std::string& error) {
        std::error_code ec;
        asio::ip::tcp::endpoint ep(asio::ip::make_address(host, ec), port);
        if (!ec) m_acceptor.open(ep.protocol(), ec);
        if (!ec) m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
        if (!ec) m_acceptor.bind(ep, ec);
        if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error = ec.message();
            return -1;
        }
        _accept();
        return m_acceptor.local_endpoint().port();
    }
    void Close() {
        std::error_code ec;
        m_acceptor.close(ec);
    }

private:
    void _accept() {
        m_acceptor.async_accept([this](std::error_code ec, asio::ip::tcp::socket s) {
            if (ec) return;
            s.close(ec);
            _accept();
        });
    }
    asio::ip::tcp::acceptor m_acceptor;
};

CSessionService::CSessionService(const DevOptions& options) : m_options(options) {}
CSessionService::~CSessionService() = default;

int CSessionService::Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) {
    m_server = std::make_unique<CConferenceServer>(io);
    return m_server->Listen(host, port, error);
}

void CSessionService::Stop() {
    if (m_server) m_server->Close();
}

}  // namespace devserver
