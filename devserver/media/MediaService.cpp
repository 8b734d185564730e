#include "MediaService.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>

#include "../DevPorts.h"
#include "MediaRelay.h"
#include "http/HttpHandlers.h"

namespace devserver {

CMediaService::CMediaService(const DevOptions& options, std::shared_ptr<const CMediaTicketKey> tickets,
                             std::shared_ptr<CRoomBook> rooms)
    : m_options(options), m_tickets(std::move(tickets)), m_rooms(std::move(rooms)) {}
CMediaService::~CMediaService() = default;

std::unique_ptr<CMediaRelay> CMediaService::_makeRelay(asio::io_context& io) {
    auto relay = std::make_unique<CMediaRelay>(io, m_tickets);
    if (m_rooms) {
        relay->SetAdmission([rooms = m_rooms](uint64_t roomId, uint64_t uid) { return rooms->MayReceiveMedia(roomId, uid); });
        // A meeting room admits only present participants of its conference, whom its meeting service let in
        // and whose places it bounds (what one address holds too): the relay counts no place of theirs against
        // the room or their address.
        relay->SetPlaces([rooms = m_rooms](uint64_t roomId, uint64_t) { return rooms->IsMeetingRoom(roomId); });
        m_rooms->SetPresenceWatcher(relay->Readmitter());
        // An open room's tickets are given to anyone for any uid: they prove nobody's identity.
        relay->SetTicketsProveHolder([rooms = m_rooms](uint64_t roomId) { return rooms->IsMeetingRoom(roomId); });
    }
    return relay;
}

int CMediaService::Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) {
    m_relay = _makeRelay(io);
    const int bound = m_relay->Listen(host, port, error);
    if (bound > 0 && m_options.testHooks) {
        m_io = &io;
        m_host = host;
        m_port = static_cast<uint16_t>(bound);
        // "restart-media": the relay goes away with every connection and is back on its port after `ms`.
        RecordTestHook("restart-media", [this, &io](uint64_t ms) {
            auto done = std::make_shared<std::promise<int>>();
            auto result = done->get_future();
            asio::post(io, [this, ms, done] { done->set_value(_restart(ms)); });
            return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? result.get() : -1;
        });
    }
    return bound;
}

int CMediaService::_restart(uint64_t ms) {
    if (!m_relay || !m_io) return -1;
    m_relay->Close();
    // Handlers of the old relay may still be queued: it stays until the service stops.
    m_retired.push_back(std::move(m_relay));
    // The port stays ours while the relay is away (no other process may take it): whoever connects is
    // dropped at once, as by a relay that is not there.
    m_away = std::make_unique<asio::ip::tcp::acceptor>(*m_io);
    std::error_code ec;
    asio::ip::tcp::endpoint ep(asio::ip::make_address(m_host, ec), m_port);
    if (!ec) m_away->open(ep.protocol(), ec);
    if (!ec) m_away->set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) m_away->bind(ep, ec);
    if (!ec) m_away->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) std::fprintf(stderr, "devserver: media port not held while the relay is away: %s\n", ec.message().c_str());
    else _refuse();
    if (!m_restartTimer) m_restartTimer = std::make_unique<asio::steady_timer>(*m_io);
    m_restartTimer->expires_after(std::chrono::milliseconds(std::min<uint64_t>(ms, 60000)));
    m_restartTimer->async_wait([this](std::error_code ec) {
        if (ec || m_relay) return;
        std::error_code ignored;
        if (m_away) m_away->close(ignored);
        auto relay = _makeRelay(*m_io);
        std::string error;
        if (relay->Listen(m_host, m_port, error) < 0) {
            std::fprintf(stderr, "devserver: media relay restart failed: %s\n", error.c_str());
            return;
        }
        m_relay = std::move(relay);
    });
    return 0;
}

void CMediaService::_refuse() {
    asio::ip::tcp::acceptor* away = m_away.get();
    away->async_accept([this, away](std::error_code ec, asio::ip::tcp::socket socket) {
        if (ec || m_away.get() != away || !away->is_open()) return;
        std::error_code ignored;
        socket.close(ignored);
        _refuse();
    });
}

void CMediaService::Stop() {
    if (m_rooms) m_rooms->SetPresenceWatcher(nullptr);
    if (m_options.testHooks) RecordTestHook("restart-media", nullptr);
    if (m_restartTimer) m_restartTimer->cancel();
    m_restartTimer.reset();
    std::error_code ignored;
    if (m_away) m_away->close(ignored);
    if (m_relay) m_relay->Close();
    m_relay.reset();
    m_retired.clear();
}

}  // namespace devserver
