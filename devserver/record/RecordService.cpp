#include "RecordService.h"

#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <deque>

namespace devserver::media {

namespace {

using asio::ip::tcp;

constexpr size_t kMaxRequest = 8192;
constexpr size_t kMaxQueued = 8u * 1024 * 1024;  // a live reader this far behind is dropped

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(tcp::socket socket, std::shared_ptr<MediaServers> servers)
        : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_buffer(kMaxRequest),
          m_servers(std::move(servers)) {}

    void Start() {
        auto self = shared_from_this();
        m_timer.expires_after(std::chrono::seconds(5));
        m_timer.async_wait([self](std::error_code ec) {
            if (!ec && !self->m_answered) self->Close();
        });
        asio::async_read_until(m_socket, m_buffer, "\r\n\r\n", [self](std::error_code ec, size_t) {
            if (ec) return self->Close();
            self->_onRequest();
        });
    }

    // Queues bytes for the reader (any thread). false when the reader is too far behind.
    bool Queue(std::shared_ptr<const std::string> bytes) {
        if (m_queued.fetch_add(bytes->size()) + bytes->size() > kMaxQueued) return false;
        auto self = shared_from_this();
        asio::post(m_socket.get_executor(), [self, bytes] {
            self->m_out.push_back(bytes);
            if (self->m_out.size() == 1) self->_write();
        });
        return true;
    }
    void CloseAfterWrites() {
        auto self = shared_from_this();
        asio::post(m_socket.get_executor(), [self] {
            self->m_closing = true;
            if (self->m_out.empty()) self->Close();
        });
    }
    void Close() {
        std::error_code ec;
        m_timer.cancel();
        m_socket.shutdown(tcp::socket::shutdown_both, ec);
        m_socket.close(ec);
    }

private:
    void _reply(const std::string& status, const std::string& type, const std::string& body) {
        m_answered = true;
        Queue(std::make_shared<const std::string>("HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                                                  "\r\nContent-Length: " + std::to_string(body.size()) +
                                                  "\r\nConnection: close\r\n\r\n" + body));
        CloseAfterWrites();
    }

    void _onRequest() {
        std::istream in(&m_buffer);
        std::string method, target, version;
        in >> method >> target >> version;
        if (method != "GET") return _reply("405 Method Not Allowed", "text/plain", "GET only\n");
        if (target == "/recordings") {
            nlohmann::json list = nlohmann::json::array();
            for (auto& [name, size] : CRecordingServer::List(m_servers->dataDir))
                list.push_back({{"name", name}, {"size", size}});
            return _reply("200 OK", "application/json", list.dump() + "\n");
        }
        const std::string prefix = "/live/";
        uint64_t room = 0;
        if (target.compare(0, prefix.size(), prefix) == 0) {
            const char* b = target.data() + prefix.size();
            const char* e = target.data() + target.size();
            auto [end, ec] = std::from_chars(b, e, room);
            if (ec != std::errc() || end != e) room = 0;
        }
        auto broadcast = room != 0 && m_servers->live ? m_servers->live->Broadcast(room) : nullptr;
        if (!broadcast) return _reply("404 Not Found", "text/plain", "not live\n");
        m_answered = true;
        Queue(std::make_shared<const std::string>(
            "HTTP/1.1 200 OK\r\nContent-Type: video/webm\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n"));
        // The broadcast keeps the reader until the broadcast ends or the reader fails (goes, or lags behind).
        auto self = shared_from_this();
        const bool added = broadcast->AddReader(
            [self](const std::shared_ptr<const std::string>& bytes) { return self->m_open.load() && self->Queue(bytes); },
            [self] { self->CloseAfterWrites(); });
        if (!added) CloseAfterWrites();
    }

    void _write() {
        auto self = shared_from_this();
        asio::async_write(m_socket, asio::buffer(*m_out.front()), [self](std::error_code ec, size_t n) {
            self->m_queued -= n;
            if (ec) {
                self->m_open = false;
                return self->Close();
            }
            self->m_out.pop_front();
            if (!self->m_out.empty())
                self->_write();
            else if (self->m_closing)
                self->Close();
        });
    }

    tcp::socket m_socket;
    asio::steady_timer m_timer;
    asio::streambuf m_buffer;
    std::shared_ptr<MediaServers> m_servers;
    std::deque<std::shared_ptr<const std::string>> m_out;
    std::atomic<size_t> m_queued{0};
    std::atomic<bool> m_open{true};
    bool m_closing = false;
    bool m_answered = false;
};

}  // namespace

CRecordService::~CRecordService() { Stop(); }

int CRecordService::Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) {
    std::error_code ec;
    tcp::endpoint ep(asio::ip::make_address(host, ec), port);
    m_acceptor = std::make_unique<tcp::acceptor>(io);
    if (!ec) m_acceptor->open(ep.protocol(), ec);
    if (!ec) m_acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) m_acceptor->bind(ep, ec);
    if (!ec) m_acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = host + ":" + std::to_string(port) + ": " + ec.message();
        return -1;
    }
    _accept();
    return m_acceptor->local_endpoint().port();
}

void CRecordService::_accept() {
    m_acceptor->async_accept([this](std::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_acceptor || !m_acceptor->is_open()) return;
        if (!ec) {
            std::make_shared<HttpConnection>(std::move(socket), m_servers)->Start();
            _accept();
            return;
        }
        // Out of descriptors, say: try again a little later rather than spin.
        auto timer = std::make_shared<asio::steady_timer>(m_acceptor->get_executor(), std::chrono::milliseconds(100));
        timer->async_wait([this, timer](std::error_code wec) {
            if (!wec && m_acceptor && m_acceptor->is_open()) _accept();
        });
    });
}

void CRecordService::Stop() {
    if (!m_acceptor) return;
    std::error_code ec;
    m_acceptor->close(ec);
    m_acceptor.reset();
}

}  // namespace devserver::media
