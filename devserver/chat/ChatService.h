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
// never as the page claims. Nothing here depends on the client's address beyond the count of its waiting polls:
// many honest participants share one address (an office, a home), and a client that mints participants can
// spread them over many.
//
// Sending: each participant has a pace of its own (kChatBurst at once, kChatPerSecond a second; 429 with
// "retryAfterMs" beyond). Within it, its share (kChatShareBurst, kChatSharePerSecond) always goes in, whatever
// the others send; what it sends beyond its share draws on the meeting's pace (kChatMeetingBurst,
// kChatMeetingPerSecond), which is also spent by the shares while it lasts. So one who sends most is refused
// first, and one who sends little never is.
// Keeping: 1,000 messages a meeting. Past them one message goes, never the one just taken: the oldest of the
// sender that weighs most in the history. A sender weighs the messages it holds there and kChatSentWeight for
// each message it sent before this one, fading by e every kChatSentFor whether that message is still held or
// not. So a flood, however many senders it is spread over and however calm each one is, pushes out its own
// messages, not what was said before it nor what those who send less than each of its senders say during
// it; in a quiet meeting those who hold the most give up their oldest first.
// The history file is one JSON line a message (or {"drop":seq} for one that went): a last line cut short
// (the devserver stopped in a write) is left behind by a new line, and a seq past kChatLastSeq is not taken.
// Polling: kMaxPollsPerToken waiting polls per token (429 beyond); past kMaxPollsPerAddress waiting polls of an
// address, kMaxPollsPerMeeting of a meeting or kMaxPolls in all (so one meeting never takes every worker) a
// poll is answered at once with what there is and "retryAfterMs", which the page waits before it asks again.
// Messages, files and the key of the tokens live in the data folder: a restarted devserver on the same folder
// takes the tokens it gave and serves the history and files of before.
#pragma once

#include <chrono>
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
// Within its own pace, what a participant always gets in.
constexpr double kChatShareBurst = 10;
constexpr double kChatSharePerSecond = 2;
// What the meeting takes beyond its participants' shares.
constexpr double kChatMeetingBurst = 100;
constexpr double kChatMeetingPerSecond = 25;
// What a message sent lately adds to its sender's weight in the history, and how fast that fades (by e).
constexpr double kChatSentWeight = 20;
constexpr std::chrono::seconds kChatSentFor{10};
// The highest seq a history file may hold: the page counts seqs as script numbers (exact to 2^53), and above
// it there is room for more messages than any meeting sends.
constexpr uint64_t kChatLastSeq = 1ull << 52;
// The longest name a message carries.
constexpr size_t kChatNameMaxBytes = 256;
// What a poll that cannot wait asks the page to wait before it polls again.
constexpr int kChatPollRetryMs = 1000;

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
    // The clock of the paces and the senders' weights (tests set their own before Start).
    void SetClock(std::function<std::chrono::steady_clock::time_point()> now) { m_now = std::move(now); }

private:
    struct StoredFile {
        uint64_t roomId = 0;
        std::string path;
        uint64_t size = 0;
    };
    using Clock = std::chrono::steady_clock;
    // A sender's part in a room's history.
    struct Holder {
        size_t held = 0;  // its messages kept
        double sent = 0;  // the messages it sent, faded to `at`
        Clock::time_point at{};
        double Sent(Clock::time_point now) const;
    };
    struct Room {
        std::deque<nlohmann::json> messages;
        std::map<uint64_t, Holder> holders;  // by sender uid
        uint64_t nextSeq = 1;
        uint64_t fileBytes = 0;
        bool loaded = false;   // its history was read from the data folder
        size_t fileLines = 0;  // lines in its history file
        bool cutLine = false;  // its file's last line has no end: the next line starts a new one
        int polls = 0;         // waiting polls of the meeting
    };
    struct Pace {
        double tokens = -1;  // full at the first message
        Clock::time_point last{};
        // Takes one message at `perSecond` after a `burst`; false with the wait in ms when there is none.
        bool Take(double burst, double perSecond, Clock::time_point now, int64_t& waitMs);
        void GiveBack() { tokens += 1; }
    };
    struct Sender {
        Pace own, share;
    };
    void _routes();
    std::string _dataDir() const;
    std::string _filesDir() const;
    // The room with its history read in (under m_mutex).
    Room& _room(uint64_t roomId);
    // Appends a message (or the drop of one, {"drop":seq}) to the room's history file (under m_mutex);
    // rewrites the file with the kept messages when it has grown to twice as many.
    void _persist(uint64_t roomId, Room& room, const nlohmann::json& line);
    // Keeps a new message in the room and counts it as sent by its sender, after dropping one past
    // kChatMessagesKept (_dropOne, which reading the history in uses too).
    void _keep(uint64_t roomId, Room& room, nlohmann::json message);
    // Drops the oldest message of the sender that weighs most, never the newest message: its seq in `seq`.
    void _dropOne(Room& room, uint64_t& seq);
    // Whether the message may be sent now, or false with the wait in `waitMs` (under m_mutex).
    bool _pace(uint64_t roomId, uint64_t uid, int64_t& waitMs);
    // The files stored before (their descriptions beside them); unfinished uploads are removed.
    void _loadFiles();
    // `name` becomes the participant's name since its last rename in the meeting, when it had one.
    void _renamed(uint64_t roomId, uint64_t uid, std::string& name);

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
    std::map<std::pair<uint64_t, uint64_t>, Sender> m_senders;  // (room, uid)
    std::map<uint64_t, Pace> m_meetings;                        // by room
    std::map<std::pair<uint64_t, uint64_t>, std::string> m_names;  // (room, uid): the name since a rename
    std::function<Clock::time_point()> m_now = [] { return Clock::now(); };
};

// The chat page's own text (devserver/chat/chat.html).
const std::string& ChatPageHtml();

}  // namespace devserver
