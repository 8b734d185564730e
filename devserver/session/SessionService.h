// The session and conference server as a devserver service ("session" in the JSON line).
#pragma once

#include <memory>

#include "../DevOptions.h"
#include "../DevService.h"

namespace devserver {

class CConferenceServer;
class CMeetingStateStore;
class CRoomBook;
namespace media {
struct MediaServers;
}

class CSessionService : public IDevService {
public:
    // Joins of a conference that is a room of `rooms` (the web side's join) need that room's key for the
    // joining user; other conference ids are open, for local tools and tests. Null: every join is open.
    // `mediaServers`: the recording and live servers invitations attach (none: placeholders answer).
    explicit CSessionService(const DevOptions& options, std::shared_ptr<CRoomBook> rooms = nullptr,
                             std::shared_ptr<media::MediaServers> mediaServers = nullptr);
    ~CSessionService() override;
    const char* Name() const override { return "session"; }
    int Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) override;
    void Stop() override;
    // Whether the session server has a conference of that id or a join of it under way; any thread.
    bool IsConferenceOpen(uint64_t confId) const;

private:
    DevOptions m_options;
    std::shared_ptr<CRoomBook> m_rooms;
    std::shared_ptr<media::MediaServers> m_mediaServers;
    std::unique_ptr<CConferenceServer> m_server;
    // The shared state of the meetings' conferences, kept in the data folder (with a room book only).
    std::shared_ptr<CMeetingStateStore> m_state;
};

}  // namespace devserver
