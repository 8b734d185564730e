// The media relay as a devserver service ("media" in the JSON line).
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <memory>
#include <string>
#include <vector>

#include "../DevOptions.h"
#include "../DevService.h"

namespace devserver {

class CMediaRelay;
class CMediaTicketKey;
class CRoomBook;

class CMediaService : public IDevService {
public:
    // Joins are admitted with tickets issued under `tickets` (the web side's join hands them out).
    // With `rooms`, a meeting room's media are for the present participants of its conference only.
    CMediaService(const DevOptions& options, std::shared_ptr<const CMediaTicketKey> tickets,
                  std::shared_ptr<CRoomBook> rooms = nullptr);
    ~CMediaService() override;
    const char* Name() const override { return "media"; }
    int Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) override;
    void Stop() override;

private:
    int _restart(uint64_t ms);
    std::unique_ptr<CMediaRelay> _makeRelay(asio::io_context& io);
    void _refuse();

    DevOptions m_options;
    std::shared_ptr<const CMediaTicketKey> m_tickets;
    std::shared_ptr<CRoomBook> m_rooms;
    std::unique_ptr<CMediaRelay> m_relay;
    // Test hooks only: where the relay comes back after a restart, and the relays closed before.
    asio::io_context* m_io = nullptr;
    std::string m_host;
    uint16_t m_port = 0;
    std::unique_ptr<asio::steady_timer> m_restartTimer;
    std::unique_ptr<asio::ip::tcp::acceptor> m_away;  // holds the port while the relay is away
    std::vector<std::unique_ptr<CMediaRelay>> m_retired;
};

}  // namespace devserver
