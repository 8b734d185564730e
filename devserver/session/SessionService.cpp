#include "SessionService.h"

#include "ConferenceServer.h"

namespace devserver {

CSessionService::CSessionService(const DevOptions& options) : m_options(options) {}
CSessionService::~CSessionService() = default;

int CSessionService::Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) {
    ServerOptions so;
    so.refuseInvite = m_options.refuseInvite;
    m_server = std::make_unique<CConferenceServer>(io, so);
    return m_server->Listen(host, port, error);
}

void CSessionService::Stop() {
    if (m_server) m_server->Close();
    m_server.reset();
}

}  // namespace devserver
