// The "record" service: a small HTTP/1.1 side of the recording and live servers.
// GET /recordings?room=<room id>&uid=<uid>&roomKey=<room key> lists that room's recording files (name and
// size, JSON) to a holder of a room key for it: in a meeting's room to its host only (the key's role, less
// what was taken since, has the host claim), in any other room to its participants; 403 otherwise.
// GET /live/<room id> streams a room's live broadcast as WebM while it is live (404 otherwise), until the
// broadcast ends or the reader goes; a reader that takes nothing for kLiveIdleTimeout is closed. Each client
// address holds at most kMaxLiveReadersPerAddress readers (503 beyond).
// One request per connection, at most kMaxRecordConnections at once (503 beyond).
#pragma once

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <memory>

#include "../DevService.h"
#include "MediaServers.h"

namespace devserver {
class CRoomBook;
}

namespace devserver::media {

constexpr size_t kMaxRecordConnections = 256;
constexpr std::chrono::seconds kLiveWriteTimeout{10};
// A live reader that takes nothing of what reaches it for this long is closed (reset). What it takes is what
// its program reads, seen from here in its receive window (bytes its kernel acknowledged and only buffers
// close it, bytes read open it again); bytes its kernel merely buffers are no progress. The socket's own buffer is kept small
// (kLiveSendBuffer) so that little of the stream waits where it cannot be seen.
constexpr std::chrono::seconds kLiveIdleTimeout{10};
constexpr size_t kMaxLiveReadersPerAddress = 16;
constexpr int kLiveSendBuffer = 256 * 1024;
// Once the broadcast ends a reader has this long to take what is queued for it, then its place is free.
constexpr std::chrono::seconds kLiveEndFlush{2};

// Live readers per client address, shared with the connections (each counts itself out when it goes).
struct LiveReaderCounts;

class CRecordService : public IDevService {
public:
    // `rooms` checks the room keys of the listing's callers; without one nothing is listed.
    explicit CRecordService(std::shared_ptr<MediaServers> servers, std::shared_ptr<CRoomBook> rooms = nullptr)
        : m_servers(std::move(servers)), m_rooms(std::move(rooms)) {}
    ~CRecordService() override;
    const char* Name() const override { return "record"; }
    int Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) override;
    void Stop() override;

private:
    void _accept();
    std::shared_ptr<MediaServers> m_servers;
    std::shared_ptr<CRoomBook> m_rooms;
    std::unique_ptr<asio::ip::tcp::acceptor> m_acceptor;
    std::shared_ptr<std::atomic<size_t>> m_open = std::make_shared<std::atomic<size_t>>(0);
    std::shared_ptr<LiveReaderCounts> m_readers;
};

}  // namespace devserver::media
