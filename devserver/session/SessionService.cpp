#include "SessionService.h"

#include <asio/post.hpp>

#include <chrono>
#include <future>

#include "../DevPorts.h"
#include "ConferenceServer.h"

namespace devserver {

CSessionService::CSessionService(const DevOptions& options) : m_options(options) {}
CSessionService::~CSessionService() = default;

int CSessionService::Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) {
    ServerOptions so;
    so.refuseInvite = m_options.refuseInvite;
    m_server = std::make_unique<CConferenceServer>(io, so);
    const int bound = m_server->Listen(host, port, error);
    if (bound > 0 && m_options.testHooks) {
        // "drop-session": closes the connections of one participant (0: all) as a broken network would.
        RecordTestHook("drop-session", [this, &io](uint64_t uid) {
            auto done = std::make_shared<std::promise<int>>();
            auto result = done->get_future();
            asio::post(io, [this, uid, done] { done->set_value(m_server ? static_cast<int>(m_server->DropConnections(uid)) : -1); });
            return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? result.get() : -1;
        });
    }
    return bound;
}

void CSessionService::Stop() {
    if (m_options.testHooks) RecordTestHook("drop-session", nullptr);
    if (m_server) m_server->Close();
    m_server.reset();
}

}  // namespace devserver
