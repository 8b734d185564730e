// The chat service of the devserver ("chat" in the JSON line): the in-meeting chat page, its messages and
// its files, on a port of its own. Every request but the page, the script and a download carries the
// participant's chat token as the query field "token".
//
//   GET  /chat/                  the chat page (messages drawn as text, never as HTML)
//   GET  /chat/qlnjsbridge.js    the bridge's page side
//   POST /chat/send              {"content","kind":"msg"|"question","to":uid,"toName","name","file"?}:
//                                content at most 4 KiB; a file message names an upload of the meeting
//   GET  /chat/poll?after=<seq>  long-poll: the messages after seq that the caller may see (to everybody, to
//                                it, or from it), a page at a time: at most kChatPageMessages of them, read
//                                from at most kChatPageBytes of the history; "last" is the seq the page read
//                                up to, and "more": true when the history goes on past it (a page that
//                                got messages asks again at once for the next)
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
// Keeping: a meeting's history file (<data dir>/chat/<room>.jsonl, one JSON line a message in seq order) is
// its store of record. A message is written to it (the kernel has it: a kill -9 loses nothing) before the send
// is answered; a write that fails is answered 500 and leaves the file as it was. The service holds no messages,
// only where to find them (the offset of every kChatIndexStride-th message and of the newest
// kChatRecentMarks), so a poll reads its page from the file, outside the lock. The history is kept whole up
// to kChatHistoryMessages messages or kChatHistoryBytes bytes, far past what any meeting says; a meeting that
// goes past either is written anew without the oldest messages of those who hold the most there (a tenth
// goes), never chosen by when anyone spoke.
// A history file is read when the meeting's chat is first used, outside the lock (what else uses the chat goes
// on). One of the form of before (lines {"drop":seq} for messages that went, members "rank" and "by", a last
// line cut short in a write, lines out of seq order or with a seq past kChatLastSeq) is written anew once in
// this form, with what it kept, in its order.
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
#include <vector>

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
// The far bound of a meeting's history: past it the biggest holders give up their oldest messages.
constexpr size_t kChatHistoryMessages = 100'000;
constexpr uint64_t kChatHistoryBytes = 64ull << 20;
// What one poll answers at most.
constexpr size_t kChatPageMessages = 500;
constexpr uint64_t kChatPageBytes = 1ull << 20;
// A line of a history file longer than this is no message (the service writes lines of some 40 KiB at most).
constexpr size_t kChatLineMaxBytes = 256 * 1024;
// Where the service finds messages in a history file: every kChatIndexStride-th and the newest
// kChatRecentMarks.
constexpr size_t kChatIndexStride = 64;
constexpr size_t kChatRecentMarks = 1024;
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
    // The far bound of a meeting's history (tests lower it; set before Start).
    void SetHistoryBounds(size_t messages, uint64_t bytes) { m_boundMessages = messages, m_boundBytes = bytes; }

private:
    struct StoredFile {
        uint64_t roomId = 0;
        std::string path;
        uint64_t size = 0;
    };
    using Clock = std::chrono::steady_clock;
    // Where a message's line starts in its history file.
    struct Mark {
        uint64_t seq = 0;
        uint64_t offset = 0;
    };
    // What the service knows of a meeting's history file.
    struct History {
        uint64_t nextSeq = 1;
        uint64_t lastSeq = 0;  // of the newest message (0: none)
        size_t count = 0;      // messages in the file
        uint64_t size = 0;     // bytes of the file
        std::vector<Mark> marks;  // every kChatIndexStride-th message's
        std::deque<Mark> recent;  // the newest kChatRecentMarks messages'
        bool broken = false;      // the file could not be read or written anew: sends are refused
        // Counts the message at the file's end.
        void Add(uint64_t seq, uint64_t length);
        // Where to read from for the messages after `after` (the file's size when there are none).
        uint64_t OffsetAfter(uint64_t after) const;
    };
    enum class Load { No, Reading, Read };
    struct Room {
        History history;
        Load load = Load::No;
        bool compacting = false;  // its history file is being written anew
        uint64_t fileBytes = 0;
        int polls = 0;  // waiting polls of the meeting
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
    std::string _historyPath(uint64_t roomId) const;
    // The room with its history read in (under m_mutex, which is let go while the file is read).
    Room& _room(std::unique_lock<std::mutex>& lock, uint64_t roomId);
    // Reads a history file, writing it anew in this form when it is of the form of before or past the bounds.
    History _readHistory(const std::string& path) const;
    // Writes the lines of a history file up to `end` into `tmp` without the oldest messages of the senders that
    // hold the most, down to nine tenths of the bounds; `written` what it holds, `what` what went.
    bool _writeCompacted(int fd, uint64_t end, const std::string& tmp, History& written, std::string& what) const;
    // Writes the history file anew so (a file read in, nobody else at it).
    bool _compact(const std::string& path, History& history) const;
    // Writes the room's history file anew so, letting the lock go meanwhile (under m_mutex).
    void _compactRoom(std::unique_lock<std::mutex>& lock, uint64_t roomId, Room& room);
    // Appends a message's line to the room's history file; false (the file as it was) when it failed.
    bool _append(uint64_t roomId, History& history, uint64_t seq, const std::string& line);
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
    size_t m_boundMessages = kChatHistoryMessages;
    uint64_t m_boundBytes = kChatHistoryBytes;
};

// The chat page's own text (devserver/chat/chat.html).
const std::string& ChatPageHtml();

}  // namespace devserver
