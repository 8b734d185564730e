// The "record" service: a small HTTP/1.1 side of the recording and live servers. GET /recordings lists the
// recording files (name and size, JSON); GET /live/<room id> streams a room's live broadcast as WebM while it
// is live (404 otherwise), until the broadcast ends or the reader goes. One request per connection.
#pragma once

#include <asio/ip/tcp.hpp>

#include <memory>

#include "../DevService.h"
#include "MediaServers.h"

namespace devserver::media {

class CRecordService : public IDevService {
public:
    explicit CRecordService(std::shared_ptr<MediaServers> servers) : m_servers(std::move(servers)) {}
    ~CRecordService() override;
    const char* Name() const override { return "record"; }
    int Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) override;
    void Stop() override;

private:
    void _accept();
    std::shared_ptr<MediaServers> m_servers;
    std::unique_ptr<asio::ip::tcp::acceptor> m_acceptor;
};

}  // namespace devserver::media
