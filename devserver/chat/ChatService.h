// The chat service of the devserver ("chat" in the JSON line): the in-meeting chat page, its messages and
// its files, on a port of its own. Every request but the page, the script and a download carries the
// participant's chat token as the query field "token".
//
//   GET  /chat/                  the chat page (messages drawn as text, never as HTML)
//   GET  /chat/qlnjsbridge.js    the bridge's page side
//   POST /chat/send              {"content","kind":"msg"|"question","to":uid,"toName","name","file"?}:
//                                content at most 4 KiB; a file message names an upload of the meeting
//   GET  /chat/poll?after=<seq>  long-poll: the messages after seq that the caller may see (to everybody, to
//                                it, or from it); 1,000 kept per meeting
//   POST /chat/upload            multipart: "bizCode", "orginFileName", "sign" (MD5 of the sorted fields
//                                and the meeting's sign key) and "file", streamed to
//                                <data dir>/chat-files/ (0600); at most 104,858,623 bytes a file and
//                                1 GiB a meeting;
//                                {"code":0,"data":{"sorvFileId","token"}}
//   GET  /chat/file/<sorvFileId>?token=<file token>&v=1.0&<name>   the file's bytes
//
// The chat token (made by the meeting service's join, chat/ChatKeys.h) says who is asking; it is taken only
// while its holder is a present participant of its open meeting with the meeting's chat on (ChatPolicy, the
// meeting service's records), and a message carries its sender's uid and name as those records keep them,
// never as the page claims. Bounds: kMaxPollsPerToken waiting polls per token, kMaxPollsPerAddress per
// address, kMaxPollsPerMeeting per meeting and kMaxPolls in all (429 beyond, so one meeting never takes every
// worker); a sender posts kChatBurst messages at once and kChatPerSecond a second after that (429 with
// "retryAfterMs"); so are all senders of one address in a meeting (kChatAddressBurst, kChatAddressPerSecond)
// and the whole meeting (kChatMeetingBurst, kChatMeetingPerSecond). Past the kept messages a meeting drops the
// oldest of the address holding the most. Messages, files and the key of the tokens live in the data folder: a restarted devserver
// on the same folder takes the tokens it gave and serves the history and files of before.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "DevOptions.h"
#include "DevService.h"
#include "chat/ChatKeys.h"

namespace httplib {
class Server;
}

namespace devserver {

class CBoundedHttpServer;

constexpr uint64_t kChatFileMaxBytes = 104'858'623;
constexpr uint64_t kChatMeetingMaxBytes = 1ull << 30;
constexpr size_t kChatMessageMaxBytes = 4096;
constexpr size_t kChatMessagesKept = 1000;
constexpr int kMaxPollsPerToken = 2;
constexpr int kMaxPollsPerAddress = 16;
constexpr int kMaxPollsPerMeeting = 24;
constexpr int kMaxPolls = 40;  // of the 48 workers: the rest send, upload and download
constexpr double kChatBurst = 20;
constexpr double kChatPerSecond = 5;
// The same pace for all senders of one address in a meeting, and for the whole meeting.
constexpr double kChatAddressBurst = 40;
constexpr double kChatAddressPerSecond = 10;
constexpr double kChatMeetingBurst = 100;
constexpr double kChatMeetingPerSecond = 25;

// Who may use a meeting's chat, from the meeting service's records.
struct ChatPolicy {
    // Whether uid may read and write the chat of room `roomId` now (present in its open meeting, chat on);
    // `name` gets its display name. false with `why`.
    std::function<bool(uint64_t roomId, uint64_t uid, std::string& name, std::string& why)> member;
    // Whether uid is a participant of that room's meeting (a private message's recipient); `name` its name.
    std::function<bool(uint64_t roomId, uint64_t uid, std::string& name)> recipient;
};

class CChatService : public IDevService {
public:
    CChatService(const DevOptions& options, std::shared_ptr<const CChatKeys> keys);
    ~CChatService() override;
    const char* Name() const override { return "chat"; }
    int Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) override;
    void Stop() override;

    // The long-poll's longest wait (tests shorten it).
    void SetPollWaitMs(int ms) { m_pollWaitMs = ms; }
    // Set before Start; without one every token is refused.
    void SetPolicy(ChatPolicy policy) { m_policy = std::move(policy); }

private:
    struct StoredFile {
        uint64_t roomId = 0;
        std::string path;
        uint64_t size = 0;
    };
    struct Room {
        std::deque<nlohmann::json> messages;
        std::deque<std::string> senders;  // the address each kept message came from ("" when not known)
        uint64_t nextSeq = 1;
        uint64_t fileBytes = 0;
        bool loaded = false;   // its history was read from the data folder
        size_t fileLines = 0;  // lines in its history file
        int polls = 0;         // waiting polls of the meeting
    };
    struct Sender {
        double tokens = -1;  // full at the first message
        std::chrono::steady_clock::time_point last{};
        // Takes one message at `perSecond` after a `burst`; false with the wait in ms when there is none.
        bool Take(double burst, double perSecond, std::chrono::steady_clock::time_point now, int64_t& waitMs);
        void GiveBack() { tokens += 1; }
    };
    void _routes();
    std::string _dataDir() const;
    std::string _filesDir() const;
    // The room with its history read in (under m_mutex).
    Room& _room(uint64_t roomId);
    // Appends a message (or the drop of one, {"drop":seq}) to the room's history file (under m_mutex), with
    // the address it came from; rewrites the file with the kept messages when it has grown to twice as many.
    void _persist(uint64_t roomId, Room& room, const nlohmann::json& line, const std::string& sender);
    // Keeps a new message of `sender` in the room: past kChatMessagesKept the oldest message of the address
    // holding the most is dropped (also when the history is read in), so one client's flood pushes out its
    // own messages, not the others'.
    void _keep(uint64_t roomId, Room& room, nlohmann::json message, const std::string& sender);
    // Drops the oldest message of the address holding the most kept messages (of equals, the one whose
    // oldest is oldest): its place in the room, and its seq in `seq`.
    size_t _dropOne(Room& room, uint64_t& seq);
    // The files stored before (their descriptions beside them); unfinished uploads are removed.
    void _loadFiles();

    DevOptions m_options;
    std::shared_ptr<const CChatKeys> m_keys;
    std::unique_ptr<httplib::Server> m_server;
    CBoundedHttpServer* m_bounded = nullptr;
    std::thread m_thread;
    int m_pollWaitMs = 10000;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<uint64_t, Room> m_rooms;
    std::map<std::string, StoredFile> m_files;
    ChatPolicy m_policy;
    std::map<std::pair<uint64_t, uint64_t>, int> m_pollsByToken;
    std::map<std::string, int> m_pollsByAddress;
    int m_polls = 0;
    std::map<std::pair<uint64_t, uint64_t>, Sender> m_senders;
    std::map<std::pair<uint64_t, std::string>, Sender> m_senderAddresses;  // (room, address)
    std::map<uint64_t, Sender> m_senderRooms;
};

// The chat page's own text (devserver/chat/chat.html).
const std::string& ChatPageHtml();

}  // namespace devserver
