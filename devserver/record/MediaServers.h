// The recording server (server type 7) and the live server (type 6) of the devserver: invited into a room's
// conference, they read the requests and layouts participants write under "/rec" and "/live", answer in
// "/rec/resp" and "/live/resp", and really record or broadcast: a media session (MediaSession.h) per room
// writes one WebM file per recording into <data dir>/recordings/, or a live WebM stream that the "record"
// service serves over HTTP (GET /live/<room id>). Tree events arrive on the conference server's thread;
// everything of a room happens there, the media work on the session's own thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../DevOptions.h"
#include "MediaSession.h"
#include "WebmMuxer.h"
#include "media/MediaTicket.h"
#include "session/ConferenceServer.h"

namespace devserver::media {

// A live stream's bytes for its HTTP readers: the header, then whole clusters. Thread-safe.
class CLiveBroadcast {
public:
    using Reader = std::function<bool(const std::shared_ptr<const std::string>& bytes)>;  // false: drop the reader
    void Push(const std::string& bytes, bool header);
    // A new reader gets the header at once and every cluster from the next one on. false when ended.
    bool AddReader(Reader reader, std::function<void()> ended);
    void End();

private:
    std::mutex m_mutex;
    std::shared_ptr<const std::string> m_header;
    std::vector<std::pair<Reader, std::function<void()>>> m_readers;
    bool m_ended = false;
};

struct MediaServerOptions {
    std::string dataDir;
    std::string host = "127.0.0.1";  // where the media relay listens
    std::shared_ptr<const CMediaTicketKey> tickets;
    std::string liveMode = "ok";
};

class CMediaServerBase : public IInvitedServer {
public:
    explicit CMediaServerBase(MediaServerOptions options) : m_options(std::move(options)) {}
    void SetAccess(IConferenceAccess* access) override;

protected:
    // The relay's address, a ticket for the session, the session's parameters.
    bool _sessionParams(uint64_t roomId, uint8_t type, MediaSessionParams& params, std::string& error) const;
    uint32_t _answer(uint64_t confId, uint8_t type, const std::string& path, const std::string& payload, bool exists);
    MediaServerOptions m_options;
    std::mutex m_accessMutex;
    IConferenceAccess* m_access = nullptr;
};

// Recordings at once across every room, and starts one room may ask for within a minute: past either a start
// is answered as stopped (4), so participants cannot keep the server's encoders and disk busy.
constexpr size_t kMaxConcurrentRecordings = 8;
constexpr size_t kMaxRecordingStartsPerMinute = 10;

class CRecordingServer : public CMediaServerBase {
public:
    explicit CRecordingServer(MediaServerOptions options) : CMediaServerBase(std::move(options)) {}
    ~CRecordingServer() override;
    uint32_t OnInvite(uint64_t confId, uint8_t type) override;
    void OnConferenceEnd(uint64_t confId) override;
    void OnTreeChange(uint64_t confId, uint8_t type, const oxemwire::Record& r) override;
    // The recordings written so far: name and size, for the HTTP listing ("-truncated.webm": cut short).
    static std::vector<std::pair<std::string, int64_t>> List(const std::string& dataDir);

private:
    struct Room {
        int state = 0;  // 0 none, 1 recording, 2 paused (answers 1-4 as written)
        bool answered = false;
        std::string layout;
        std::unique_ptr<CMediaSession> session;
        std::unique_ptr<CWebmFile> file;
        std::string path;
        std::vector<int64_t> starts;  // steady seconds of the starts asked for within the last minute
        uint64_t generation = 0;      // raised by every start: a watch of an earlier one ends
    };
    void _onRequest(uint64_t confId, Room& room, int request);
    // Whether a start may go on now (the bounds above); logs the refusal.
    bool _mayStart(uint64_t confId, Room& room);
    // Every half second while recording: a file that could not be written (a full disk) ends the recording,
    // told to the participants as stopped (4), and the file is renamed "...-truncated.webm".
    void _watch(uint64_t confId, uint64_t generation);
    void _start(uint64_t confId, Room& room);
    void _finish(uint64_t confId, Room& room);
    std::map<uint64_t, Room> m_rooms;
    uint32_t m_sequence = 0;
};

class CLiveServer : public CMediaServerBase {
public:
    explicit CLiveServer(MediaServerOptions options) : CMediaServerBase(std::move(options)) {}
    ~CLiveServer() override;
    uint32_t OnInvite(uint64_t confId, uint8_t type) override;
    void OnConferenceEnd(uint64_t confId) override;
    void OnTreeChange(uint64_t confId, uint8_t type, const oxemwire::Record& r) override;
    // The broadcast of a room while it is live (any thread); null otherwise.
    std::shared_ptr<CLiveBroadcast> Broadcast(uint64_t roomId);
    // For tests of the live readers: a broadcast of `roomId` served as a live one is (its bytes pushed by the
    // test, no media session), and its end.
    std::shared_ptr<CLiveBroadcast> OpenBroadcastForTest(uint64_t roomId);
    void EndBroadcastForTest(uint64_t roomId);

private:
    struct Room {
        int request = 0;
        int live = 0;  // 0 not live, 1 live, 2 connecting
        bool answered = false;
        std::string layout;
        std::unique_ptr<CMediaSession> session;
        std::unique_ptr<CWebmMuxer> muxer;
        std::shared_ptr<CLiveBroadcast> broadcast;
        uint64_t generation = 0;
    };
    void _answer(uint64_t confId, Room& room, int live, int result);
    void _start(uint64_t confId, Room& room);
    void _stop(Room& room);
    std::map<uint64_t, Room> m_rooms;
    std::mutex m_broadcastMutex;
    std::map<uint64_t, std::shared_ptr<CLiveBroadcast>> m_broadcasts;
};

// What the devserver's services share of the two servers.
struct MediaServers {
    std::shared_ptr<CRecordingServer> recorder;
    std::shared_ptr<CLiveServer> live;
    std::string dataDir;
};
std::shared_ptr<MediaServers> MakeMediaServers(const DevOptions& options, std::shared_ptr<const CMediaTicketKey> tickets);

}  // namespace devserver::media
