/*
 * Runs the meetings' chat as its own HTTP server. Participants prove who they are with chat
 * tokens, send messages that are appended as JSON lines to one history file per room, and
 * long-poll for messages after a seq. Each room's History, an index of seqs and file offsets, is
 * loaded on first use under m_mutex and kept in step with the file; pages are then read from the
 * file outside the lock. Uploads are signed with the room's sign key, stored in chat-files with a
 * .meta beside each file, and downloaded with a file token. Start builds the server and loads
 * stored files before binding; Stop wakes waiting polls and joins the server thread.
 */
#include "chat/ChatService.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "http/BoundedHttpServer.h"
#include "meeting/MeetingService.h"
#include "meeting/MeetingStore.h"
#include "rtutil/RtLog.h"
#include "site/SitePages.h"

namespace devserver {

namespace {

using json = nlohmann::json;

void Answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // error_handler_t::replace substitutes invalid UTF-8 instead of throwing, so odd bytes in a
    // stored name or content cannot turn an answer into an exception.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& why) {
    Answer(res, status, json{{"code", status}, {"message", why}});
}

// 16 random bytes as 32 lowercase hex digits, the form _loadFiles and the download route accept as
// a stored file's name. Empty when the random source fails.
std::string RandomId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
    static const char* digits = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) id += digits[b >> 4], id += digits[b & 15];
    return id;
}

// A text member of at most `max` bytes (empty when absent or not a text).
bool TextMember(const json& in, const char* key, size_t max, std::string& out) {
    const auto it = in.find(key);
    // An absent member leaves `out` as it was, so callers preset defaults (kind starts as "msg").
    if (it == in.end()) return true;
    if (!it->is_string() || it->get_ref<const std::string&>().size() > max) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

CChatService::CChatService(const DevOptions& options, std::shared_ptr<const CChatKeys> keys)
    : m_options(options), m_keys(std::move(keys)) {}

CChatService::~CChatService() {
    Stop();
}

std::string CChatService::_dataDir() const {
    return m_options.dataDir.empty() ? DefaultDataFolder() : m_options.dataDir;
}

std::string CChatService::_filesDir() const {
    return _dataDir() + "/chat-files";
}

namespace {

bool WriteAll(int fd, const std::string& bytes) {
    // Loops because write may store fewer bytes than asked. A zero or negative result, EINTR
    // included, ends with false.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

void MakeFolder(const std::string& dir) {
    std::error_code ec;
    // Errors, including an existing folder, are ignored. chmod then narrows the folder to its
    // owner even when it already existed.
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
}

// Writes `text` to `path` (0600) through a temporary file and a rename.
bool ReplaceFile(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, text);
    ok = ::close(fd) == 0 && ok;
    // rename replaces the old file in one step, so a reader sees either the old text or the whole
    // new one. On any failure the temporary is removed and the old file stays.
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

}  // namespace

// A token bucket. A negative count marks a fresh pace, which starts full. Tokens refill at
// perSecond for the time since the last call, capped at burst.
bool CChatService::Pace::Take(double burst, double perSecond, Clock::time_point now, int64_t& waitMs) {
    if (tokens < 0) tokens = burst;
    else tokens = std::min(burst, tokens + std::chrono::duration<double>(now - last).count() * perSecond);
    // last moves even on a refusal, so time already credited is not credited again.
    last = now;
    if (tokens < 1) {
        // Example: with 0.2 tokens and 2 per second, the missing 0.8 token takes ceil(0.8 / 2 ×
        // 1000) = 400 ms.
        waitMs = static_cast<int64_t>(std::ceil((1 - tokens) / perSecond * 1000));
        return false;
    }
    tokens -= 1;
    return true;
}

namespace {

void ChatLog(const std::string& text) {
    CRtLogCenter::GetLog()->TraceString(RT_LOG_WARNING, 0, ("chat: " + text).c_str());
}

// A message's line as the history holds it: an object with a seq, a sender and a recipient.
bool IsMessage(const json& m) {
    // seq, from and to must all be unsigned integers: a negative or fractional number refuses the
    // line.
    if (!m.is_object()) return false;
    const auto seq = m.find("seq"), from = m.find("from"), to = m.find("to");
    return seq != m.end() && seq->is_number_unsigned() && from != m.end() && from->is_number_unsigned() &&
           to != m.end() && to->is_number_unsigned();
}

// The number after `key` (a member's name with its quotes and colon) in a line of the history as the service
// keeps it (written by it, or read in and found to be a message): in a JSON line that text is no part of a
// string, whose quotes are escaped.
bool NumberOf(const std::string& line, const char* key, uint64_t& value) {
    // Example: in {"seq":12,"from":3} the key "\"from\":" yields 3. Spaces after the colon are
    // skipped, and no digits there gives false.
    size_t at = line.find(key);
    if (at == std::string::npos) return false;
    at += std::strlen(key);
    while (at < line.size() && line[at] == ' ') ++at;
    // from_chars stops at the first non-digit, so the comma after the number ends it; an overflow
    // sets an error.
    const auto [end, error] = std::from_chars(line.data() + at, line.data() + line.size(), value);
    return error == std::errc() && end != line.data() + at;
}

// The lines of a file with their offsets, read 64 KiB at a time. A line longer than kChatLineMaxBytes comes
// empty and `tooLong`; a last line without its end comes `cut`.
class LineReader {
public:
    // Reads from `start` up to `end` (the file's end by default).
    explicit LineReader(int fd, uint64_t end = UINT64_MAX, uint64_t start = 0) : m_fd(fd), m_end(end), m_at(start) {
        // A failed seek marks the reader done and failed, so Next returns false at once and Failed
        // reports it.
        if (::lseek(m_fd, off_t(start), SEEK_SET) != off_t(start)) m_done = m_failed = true;
    }
    bool Next(std::string& line, uint64_t& offset, bool& tooLong, bool& cut) {
        tooLong = cut = false;
        // The offset of the line about to be returned: the file position of m_buf[m_pos].
        offset = m_at + m_pos;
        for (;;) {
            if (const size_t end = m_buf.find('\n', m_pos); end != std::string::npos) {
                // A line flagged too long comes back empty once its newline is found; its bytes
                // were dropped as they arrived.
                if (tooLong) line.clear();
                else line.assign(m_buf, m_pos, end - m_pos);
                m_pos = end + 1;
                return true;
            }
            // Once the unfinished line outgrows the bound, its bytes so far are discarded while
            // m_at still moves past them. The flag stays set until its newline arrives, so the
            // buffer stays near one chunk plus the bound.
            if (m_buf.size() - m_pos > kChatLineMaxBytes) tooLong = true;
            // Lines already handed out are dropped from the buffer, and m_at moves so it stays the
            // file offset of m_buf[0].
            m_at += m_pos;
            m_buf.erase(0, m_pos);
            m_pos = 0;
            if (tooLong) m_at += m_buf.size(), m_buf.clear();
            // At the end of input, leftover bytes without a newline are returned once as a cut
            // line; the next call then returns false.
            if (m_done) {
                if (m_buf.empty() && !tooLong) return false;
                line = tooLong ? std::string() : m_buf;
                cut = true;
                m_at += m_buf.size();
                m_buf.clear();
                return true;
            }
            char chunk[64 * 1024];
            const uint64_t read = m_at + m_buf.size();
            // Never reads past m_end, so a reader bounded at a recorded size ignores bytes
            // appended later.
            const ssize_t r = read >= m_end ? 0 : ::read(m_fd, chunk, size_t(std::min<uint64_t>(sizeof chunk, m_end - read)));
            // An interrupted read is retried. Any other error ends the input and marks it failed,
            // while zero means end of file.
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) m_done = true, m_failed = r < 0;
            else m_buf.append(chunk, size_t(r));
        }
    }
    bool Failed() const { return m_failed; }

private:
    int m_fd;
    std::string m_buf;
    size_t m_pos = 0;
    uint64_t m_end;
    uint64_t m_at;  // the file offset of m_buf[0]
    bool m_done = false, m_failed = false;
};

// One compact JSON line ending in '\n'. Its size is exactly what History::Add counts for an
// appended message.
std::string Line(const json& m) {
    return m.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// A page of the history file's lines in [from, to) for `uid`: the messages after `after` that it may see (to
// everybody, to it, or from it), at most kChatPageMessages of them from at most kChatPageBytes of the file (a
// line begun within them is read whole); `last` moves to the last seq read. Whether it stopped before `to`.
bool ReadPage(int fd, uint64_t from, uint64_t to, uint64_t after, uint64_t uid, json& out, uint64_t& last) {
    LineReader in(fd, to, from);
    std::string line;
    // `at` is the offset just past the last whole line read. It starts at `from`, so an empty
    // range reports nothing more.
    uint64_t offset = from, at = from;
    bool tooLong = false, cut = false;
    size_t shown = 0;
    // The limits are checked before each line, so the line that crosses kChatPageBytes is still
    // read whole.
    while (at - from < kChatPageBytes && shown < kChatPageMessages && in.Next(line, offset, tooLong, cut)) {
        // A line without its newline before `to` is not part of this page.
        if (cut) break;
        at = offset + line.size() + 1;
        json m = json::parse(line, nullptr, false);
        // Unparsable lines, and messages at or before `after`, are skipped without moving `last`.
        if (!IsMessage(m) || m["seq"].get<uint64_t>() <= after) continue;
        // last also moves past messages the caller may not see, so its next poll does not wait on
        // them again.
        last = std::max(last, m["seq"].get<uint64_t>());
        if (m["to"].get<uint64_t>() == 0 || m["to"].get<uint64_t>() == uid || m["from"].get<uint64_t>() == uid) {
            out.push_back(std::move(m));
            ++shown;
        }
    }
    // True when lines remain before `to`, which the reply turns into "more" so the page asks again
    // at once.
    return at < to;
}

}  // namespace

// Records a line's seq and starting offset, then moves size past it, so each mark's offset is the
// sum of the lengths before it. Example: after lines of 40 and 30 bytes, the third line's mark has
// offset 70. Every kChatIndexStride-th message gets a lasting mark, and the last kChatRecentMarks
// are kept in recent.
void CChatService::History::Add(uint64_t seq, uint64_t length) {
    // The binary searches in OffsetAfter need marks in rising seq order, so callers add messages
    // in seq order.
    if (count % kChatIndexStride == 0) marks.push_back({seq, size});
    recent.push_back({seq, size});
    if (recent.size() > kChatRecentMarks) recent.pop_front();
    ++count;
    size += length;
    lastSeq = seq;
    // nextSeq only grows, so it stays above every seq added even when it was set higher before.
    nextSeq = std::max(nextSeq, seq + 1);
}

// Where to start reading for messages after `after`. Example: recent marks for seqs 10, 11 and 12
// at offsets 0, 50 and 95 with after = 11 give 95, the line of seq 12. When `after` is older than
// the recent window, and recent does not hold every message, the last sparse mark at or before it
// is used and the reader skips the rest.
uint64_t CChatService::History::OffsetAfter(uint64_t after) const {
    // Nothing newer: start at the end, so the page is empty.
    if (lastSeq <= after) return size;
    const auto bySeq = [](uint64_t s, const Mark& m) { return s < m.seq; };
    // Here lastSeq > after and the newest message is always the last in recent, so upper_bound
    // finds an element and never returns end. When recent holds every message, an `after` older
    // than its front gives the front.
    if (!recent.empty() && (recent.front().seq <= after || recent.size() == count))
        return std::upper_bound(recent.begin(), recent.end(), after, bySeq)->offset;
    // From the last mark at or before `after`: the reader passes over what is not after it.
    const auto it = std::upper_bound(marks.begin(), marks.end(), after, bySeq);
    // Before the first mark, or with no marks, reading starts at offset 0.
    return it == marks.begin() ? 0 : std::prev(it)->offset;
}

std::string CChatService::_historyPath(uint64_t roomId) const {
    // Example: room 7 maps to <data folder>/chat/7.jsonl.
    return _dataDir() + "/chat/" + std::to_string(roomId) + ".jsonl";
}

// Loads a room's history at most once. The first caller marks it Reading, reads with the lock
// released, then publishes it; other callers for that room wait on m_changed until it is Read. The
// caller's lock must be held on entry, and it is held again on return.
CChatService::Room& CChatService::_room(std::unique_lock<std::mutex>& lock, uint64_t roomId) {
    for (;;) {
        Room& room = m_rooms[roomId];
        if (room.load == Load::Read) return room;
        if (room.load == Load::Reading) {
            // m_changed is also notified by sends and by Stop, so the state is checked again after
            // every wake.
            m_changed.wait(lock);
            continue;
        }
        // Read without the lock: other meetings chat on meanwhile, and this one's requests wait for it.
        room.load = Load::Reading;
        lock.unlock();
        History history;
        try {
            history = _readHistory(_historyPath(roomId));
        } catch (const std::exception& e) {
            // A read that throws still leaves a history, marked broken: later sends are refused by
            // _append instead of writing into a file of unknown content.
            ChatLog("the history of room " + std::to_string(roomId) + " could not be read: " + e.what());
            history = History{};
            history.broken = true;
        }
        lock.lock();
        room.history = std::move(history);
        room.load = Load::Read;
        // Wakes callers waiting in the Reading branch; polls sharing m_changed recheck their own
        // condition.
        m_changed.notify_all();
        return room;
    }
}

// Builds a room's History from its file. A first pass indexes lines that are messages with
// strictly rising seqs. Any line that does not fit sets anew: bad JSON, a line too long, a seq out
// of order, a "drop" record, old "rank"/"by" members, or a cut last line. The file is then
// rewritten with only the valid messages, and the index is rebuilt from what was written. A
// missing file gives an empty history and an unreadable one a broken history; a history past its
// bounds is compacted.
CChatService::History CChatService::_readHistory(const std::string& path) const {
    History history;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT only means a room that has not chatted yet.
        if (errno != ENOENT) {
            ChatLog(path + " cannot be read: " + std::strerror(errno) + "; no message is taken into it");
            history.broken = true;
        }
        return history;
    }
    std::string line;
    uint64_t offset = 0, top = 0;
    bool tooLong = false, cut = false, anew = false;
    size_t refused = 0;
    std::unordered_set<uint64_t> dropped;
    // Whether a line is a message taken (in seq order, within the counter); anew when the file is not of
    // this form.
    auto take = [&](json& m, uint64_t& seq) {
        if (tooLong) return ++refused, anew = true, false;
        m = json::parse(line, nullptr, false);
        if (m.is_object() && (m.contains("rank") || m.contains("by"))) anew = true;  // the senders' places of before
        // A drop record names a seq to leave out on a rewrite; it is never a message itself.
        if (const auto drop = m.is_object() ? m.find("drop") : m.end(); m.is_object() && drop != m.end()) {
            if (drop->is_number_unsigned()) dropped.insert(drop->get<uint64_t>());
            return anew = true, false;
        }
        if (!IsMessage(m)) return ++refused, anew = true, false;
        seq = m["seq"].get<uint64_t>();
        // A seq not above the last one taken is refused, so seqs in a rewritten file strictly
        // rise, as OffsetAfter's searches need.
        if (seq <= top) return ++refused, anew = true, false;
        if (seq > kChatLastSeq) {
            ChatLog(path + ": seq " + std::to_string(seq) + " is past " + std::to_string(kChatLastSeq) +
                    ": the message is not taken");
            return ++refused, anew = true, false;
        }
        top = seq;
        return true;
    };
    LineReader in(fd);
    while (in.Next(line, offset, tooLong, cut)) {
        if (cut) {
            ChatLog(path + " ends in a line cut short (a write the devserver did not finish): it is not taken");
            anew = true;
        }
        json m;
        uint64_t seq = 0;
        // Once anew is set, later lines are not indexed: the index is rebuilt from the rewrite.
        if (take(m, seq) && !anew) history.Add(seq, line.size() + 1);
    }
    bool failed = in.Failed();
    // Saved before the second pass, which calls take again and would otherwise count refusals
    // twice and reset top.
    const size_t notTaken = refused;
    const uint64_t topSeq = top;
    if (anew && !failed) {
        // Written anew with the messages taken, less those that went, each on a line of its own.
        History written;
        const std::string tmp = path + ".tmp";
        std::string text;
        const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool ok = out >= 0;
        // The new reader seeks to offset 0 itself, so the same descriptor is read again from the
        // start.
        LineReader again(fd);
        top = 0;
        while (ok && again.Next(line, offset, tooLong, cut)) {
            json m;
            uint64_t seq = 0;
            // Messages named by a drop record anywhere in the file are left out, even when the
            // drop comes after them.
            if (!take(m, seq) || dropped.count(seq)) continue;
            m.erase("rank");
            m.erase("by");
            const std::string kept = Line(m);
            written.Add(seq, kept.size());
            text += kept;
            // Written in chunks of about 1 MiB, so memory does not grow with the file.
            if (text.size() >= (1u << 20)) ok = WriteAll(out, text), text.clear();
        }
        ok = ok && !again.Failed() && WriteAll(out, text);
        if (out >= 0) ok = ::close(out) == 0 && ok;
        if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
            ChatLog(path + " written anew: " + std::to_string(written.count) + " messages kept, " +
                    std::to_string(dropped.size()) + " that had gone left out, " + std::to_string(notTaken) +
                    " lines not taken");
            // nextSeq stays above the highest seq seen in the first pass, dropped ones included,
            // so no seq is handed out twice.
            written.nextSeq = std::max(written.nextSeq, topSeq + 1);
            history = std::move(written);
        } else {
            ::unlink(tmp.c_str());
            // After a failed rewrite the history keeps the first pass's index and is marked broken
            // below.
            failed = true;
        }
    }
    ::close(fd);
    if (failed) {
        ChatLog(path + " could not be read or written anew: its messages are served as they are, no new one is taken");
        history.broken = true;
        return history;
    }
    // A failed compaction leaves the history as it was; it is only logged.
    if (history.count > m_boundMessages || history.size > m_boundBytes) _compact(path, history);
    return history;
}

// Two passes over the first `end` bytes of fd. The first totals each sender's messages and bytes;
// the second writes every line to tmp except the chosen number of each sender's oldest, rebuilding
// `written` as it goes. Lines without "from" are not counted, and lines without "seq" are left out
// of the output.
bool CChatService::_writeCompacted(int fd, uint64_t end, const std::string& tmp, History& written,
                                   std::string& what) const {
    struct Held {
        size_t count = 0;
        uint64_t bytes = 0;
    };
    // What each sender holds.
    std::unordered_map<uint64_t, Held> held;
    std::string line;
    uint64_t offset = 0, uid = 0, seq = 0;
    bool tooLong = false, cut = false;
    LineReader in(fd, end);
    while (in.Next(line, offset, tooLong, cut)) {
        if (!NumberOf(line, "\"from\":", uid)) continue;
        Held& h = held[uid];
        ++h.count;
        h.bytes += line.size() + 1;
    }
    // Down to nine tenths of the bounds, one message at a time from the sender that holds the most (by messages
    // while there are too many, then by bytes).
    std::unordered_map<uint64_t, Held> left = held;
    size_t count = 0;
    uint64_t bytes = 0;
    for (const auto& [who, h] : held) count += h.count, bytes += h.bytes;
    // Example: a bound of 1000 messages gives a target of 900.
    const size_t countTarget = m_boundMessages - m_boundMessages / 10;
    const uint64_t bytesTarget = m_boundBytes - m_boundBytes / 10;
    auto shed = [&](bool byBytes) {
        // A max-heap on (amount held, uid): the largest holder comes first, and ties go to the
        // higher uid.
        std::priority_queue<std::pair<uint64_t, uint64_t>> most;
        for (const auto& [who, h] : left)
            if (h.count > 0) most.push({byBytes ? h.bytes : h.count, who});
        while (!most.empty() && (byBytes ? bytes > bytesTarget : count > countTarget)) {
            const uint64_t who = most.top().second;
            most.pop();
            Held& h = left[who];
            // The lines are not chosen yet, so each shed message is charged its sender's average
            // line size, capped at what is left. Example: 3 messages in 300 bytes cost 100 each.
            const uint64_t each = std::min(h.bytes, held[who].bytes / held[who].count);
            --h.count, --count;
            h.bytes -= each, bytes -= each;
            // Pushed back with its smaller amount, so the next pop again takes whoever holds the
            // most now, and the cut spreads over the largest holders.
            if (h.count > 0) most.push({byBytes ? h.bytes : h.count, who});
        }
    };
    // Counts go first, then bytes from what is left, so both bounds are met in one rewrite.
    shed(false);
    shed(true);
    std::unordered_map<uint64_t, size_t> drop;
    for (const auto& [who, h] : held)
        if (h.count > left[who].count) drop[who] = h.count - left[who].count;

    // Written anew without them: each sender's oldest go, never the newest message of all.
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = out >= 0 && !in.Failed();
    std::string text;
    size_t gone = 0;
    LineReader again(fd, end);
    while (ok && again.Next(line, offset, tooLong, cut)) {
        if (!NumberOf(line, "\"seq\":", seq)) continue;
        // The newest line ends at `end`. Keeping it keeps the rewritten history's lastSeq what it
        // was, so marks that polls hold stay meaningful.
        const bool newest = offset + line.size() + 1 >= end;
        if (NumberOf(line, "\"from\":", uid) && !newest)
            if (const auto d = drop.find(uid); d != drop.end() && d->second > 0) {
                --d->second, ++gone;
                continue;
            }
        // The length counts the newline, matching what _append records.
        written.Add(seq, line.size() + 1);
        text += line;
        text += '\n';
        if (text.size() >= (1u << 20)) ok = WriteAll(out, text), text.clear();
    }
    ok = ok && !again.Failed() && WriteAll(out, text);
    if (out >= 0) ok = ::close(out) == 0 && ok;
    if (!ok) ::unlink(tmp.c_str());
    what = "the " + std::to_string(gone) + " oldest messages of the " + std::to_string(drop.size()) +
           " senders that held the most went";
    return ok;
}

// Compacts a history while it is loaded. The room is still marked Reading, so no send appends
// meanwhile; the rewrite reads up to history.size and replaces the file by rename.
bool CChatService::_compact(const std::string& path, History& history) const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    History written;
    std::string what;
    const std::string tmp = path + ".tmp";
    bool ok = _writeCompacted(fd, history.size, tmp, written, what);
    ::close(fd);
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str()), ok = false;
    if (!ok) return ChatLog(path + " is past its bounds and could not be written anew"), false;
    ChatLog(path + " was past its bounds: " + what);
    // The rewrite's nextSeq comes only from kept lines; the old value stops seqs of removed
    // messages from coming back.
    written.nextSeq = std::max(written.nextSeq, history.nextSeq);
    history = std::move(written);
    return true;
}

// Compacts a loaded room while sends go on. The rewrite covers the file up to the size recorded at
// the start, with m_mutex released. Back under the lock, lines appended since are copied from the
// old file onto the temporary, indexed, and the temporary is renamed over the file.
// room.compacting stops a second compaction from starting meanwhile. The caller's lock is held on
// entry and on return.
void CChatService::_compactRoom(std::unique_lock<std::mutex>& lock, uint64_t roomId, Room& room) {
    if (room.compacting) return;
    const std::string path = _historyPath(roomId), tmp = path + ".tmp";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // Written without the lock, from what the file holds now: sends go on meanwhile, to its end.
    room.compacting = true;
    // History::size only moves after a whole line is written, so `end` falls on a line boundary.
    const uint64_t end = room.history.size;
    lock.unlock();
    History written;
    std::string what;
    bool ok = _writeCompacted(fd, end, tmp, written, what);
    lock.lock();
    History& history = room.history;
    if (ok && history.size > end) {
        // What was sent meanwhile follows it, and the file takes the place of the other while nobody sends.
        std::string tail(history.size - end, '\0');
        // pread at `end` reads exactly the bytes appended since, through the descriptor opened
        // before the rewrite. With the lock held again, no send adds more meanwhile.
        ok = ::pread(fd, tail.data(), tail.size(), off_t(end)) == ssize_t(tail.size());
        const int out = ok ? ::open(tmp.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC) : -1;
        ok = out >= 0 && WriteAll(out, tail);
        if (out >= 0) ok = ::close(out) == 0 && ok;
        uint64_t seq = 0;
        for (size_t at = 0, next = 0; ok && at < tail.size(); at = next + 1) {
            next = tail.find('\n', at);
            if (next == std::string::npos) next = tail.size() - 1;
            // Example: a 60-byte tail line holding seq 41 adds seq 41 with length 60, at the
            // rewritten file's size so far.
            if (NumberOf(tail.substr(at, next - at), "\"seq\":", seq)) written.Add(seq, next + 1 - at);
        }
    }
    ::close(fd);
    // Polls that already opened the old file keep reading it through their descriptors.
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
        ChatLog(path + " was past its bounds: " + what);
        written.nextSeq = std::max(written.nextSeq, history.nextSeq);
        history = std::move(written);
    } else {
        ::unlink(tmp.c_str());
        ChatLog(path + " is past its bounds and could not be written anew");
    }
    // Cleared on both outcomes, so the next send past the bounds can try again.
    room.compacting = false;
}

// Appends one line with O_APPEND and records it in the history only once the whole line is in the
// file. A broken history refuses every append. A missing chat folder is created and the open tried
// once more.
bool CChatService::_append(uint64_t roomId, History& history, uint64_t seq, const std::string& line) {
    if (history.broken) return false;
    const std::string path = _historyPath(roomId);
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0 && errno == ENOENT) {
        MakeFolder(_dataDir() + "/chat");
        fd = ::open(path.c_str(), flags, 0600);
    }
    if (fd < 0) return false;
    const bool written = WriteAll(fd, line);
    // A line written in part is taken back: the file ends where it did.
    if (!written && ::ftruncate(fd, off_t(history.size)) != 0) {
        ChatLog(path + " ends in a line cut short that could not be taken back: no new message is taken into it");
        history.broken = true;
    }
    ::close(fd);
    // line.size() includes the newline Line adds.
    if (written) history.Add(seq, line.size());
    return written;
}

// Every send takes a token from the sender's own pace. A token from its share pace lets the send
// through whatever the meeting's pace holds, though the meeting pace is charged too. Once the
// share is used up, the send needs a token from the meeting's pace, and a refusal there gives the
// own token back. waitMs is set by whichever pace refused. The caller holds m_mutex.
bool CChatService::_pace(uint64_t roomId, uint64_t uid, int64_t& waitMs) {
    const auto now = m_now();
    // Paces that have filled up again are as good as new: forgotten once there are many.
    if (m_senders.size() >= 4096) {
        // Refilling from empty takes burst / rate seconds, and the longer of the two paces counts.
        // Example: a burst of 10 at 2 per second is full after 5 seconds.
        const auto full = std::chrono::duration<double>(std::max(kChatBurst / kChatPerSecond,
                                                                  kChatShareBurst / kChatSharePerSecond));
        std::erase_if(m_senders, [&](const auto& e) {
            return now - e.second.own.last >= full && now - e.second.share.last >= full;
        });
    }
    if (m_meetings.size() >= 4096) {
        const auto full = std::chrono::duration<double>(kChatMeetingBurst / kChatMeetingPerSecond);
        std::erase_if(m_meetings, [&](const auto& e) { return now - e.second.last >= full; });
    }
    Sender& sender = m_senders[{roomId, uid}];
    Pace& meeting = m_meetings[roomId];
    if (!sender.own.Take(kChatBurst, kChatPerSecond, now, waitMs)) return false;
    int64_t ignored = 0;
    // A share message takes from the meeting's pace while there is some, so the meeting's pace counts it.
    if (sender.share.Take(kChatShareBurst, kChatSharePerSecond, now, ignored)) {
        // The meeting loses a token when it has one, but a share send goes through either way.
        meeting.Take(kChatMeetingBurst, kChatMeetingPerSecond, now, ignored);
    } else if (!meeting.Take(kChatMeetingBurst, kChatMeetingPerSecond, now, waitMs)) {
        sender.own.GiveBack();
        return false;
    }
    return true;
}

// Rebuilds m_files and each room's fileBytes from the files folder. Only names of 32 lowercase hex
// digits are considered. A file whose .meta is unreadable, lacks an unsigned roomId, or gives a
// size other than the file's is taken as an unfinished upload and removed with its .meta. Called
// with m_mutex held.
void CChatService::_loadFiles() {
    std::error_code ec;
    const std::string dir = _filesDir();
    std::vector<std::string> unfinished;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // This also passes over the .meta and .tmp files beside the stored ones.
        if (name.size() != 32 || name.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        std::ifstream meta(it->path().string() + ".meta");
        const json m = json::parse(meta, nullptr, false);
        std::error_code sizeError;
        const uint64_t size = std::filesystem::file_size(it->path(), sizeError);
        // A missing roomId gives null, which is not unsigned. A missing size gives 0, which
        // matches only an empty file.
        if (!m.is_object() || !m.value("roomId", json()).is_number_unsigned() || sizeError ||
            m.value("size", uint64_t{0}) != size) {
            // Removal waits until the listing is done, so the folder does not change while it is
            // iterated.
            unfinished.push_back(it->path().string());  // an upload a devserver did not finish
            continue;
        }
        const uint64_t roomId = m["roomId"].get<uint64_t>();
        m_files[name] = StoredFile{roomId, it->path().string(), size};
        m_rooms[roomId].fileBytes += size;
    }
    for (const std::string& path : unfinished) {
        ::unlink(path.c_str());
        ::unlink((path + ".meta").c_str());
    }
}

// A name set through /chat/nick replaces the one from the meeting's records.
void CChatService::_renamed(uint64_t roomId, uint64_t uid, std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto it = m_names.find({roomId, uid}); it != m_names.end()) name = it->second;
}

void CChatService::_routes() {
    httplib::Server& s = *m_server;
    struct Who {
        uint64_t roomId = 0;
        uint64_t uid = 0;
        std::string name;
    };
    // The token's holder while the meeting service's records let it in the chat now.
    auto member = [this](const httplib::Request& req, std::string& why) -> std::optional<Who> {
        if (!req.has_param("token")) return why = "no chat token of a meeting", std::nullopt;
        const auto m = m_keys->CheckChatToken(req.get_param_value("token"));
        if (!m) return why = "no chat token of a meeting", std::nullopt;
        Who who;
        who.roomId = m->roomId;
        who.uid = m->uid;
        if (!m_policy.member || !m_policy.member(who.roomId, who.uid, who.name, why)) {
            if (why.empty()) why = "not a participant of this meeting's chat";
            return std::nullopt;
        }
        _renamed(who.roomId, who.uid, who.name);
        return who;
    };

    // The page's policy limits scripts to its own origin and inline code, and lets frames load
    // from any source.
    s.Get("/chat/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "frame-src * qlnjbscheme:");
        res.set_content(ChatPageHtml(), "text/html; charset=utf-8");
    });
    s.Get("/chat/qlnjsbridge.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(SiteBridgeScript(), "text/javascript; charset=utf-8");
    });

    s.Post("/chat/send", [this, member](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        std::string body;
        bool tooLarge = false;
        // Returning false stops the reading once the body would pass three times
        // kChatMessageMaxBytes; the rest is not read.
        reader([&](const char* data, size_t n) {
            if (body.size() + n > 3 * kChatMessageMaxBytes) return !(tooLarge = true);
            body.append(data, n);
            return true;
        });
        std::string why;
        const auto who = member(req, why);
        if (!who) return Refuse(res, 403, why);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            int64_t wait = 0;
            // Pacing is charged before the body is checked, so oversized or malformed sends count
            // against the sender too.
            if (!_pace(who->roomId, who->uid, wait))
                return Answer(res, 429,
                              json{{"code", 429}, {"message", "sending too fast: wait a moment"}, {"retryAfterMs", wait}});
        }
        if (tooLarge) return Refuse(res, 413, "message too large");
        json in;
        if (!ParseJsonObjectStrict(body, in)) return Refuse(res, 400, "body is not a JSON object, or names a member twice");
        std::string content, kind = "msg", claimed;
        // The client's name and toName are parsed only to bound their size. Both land in
        // `claimed`, which is never used.
        if (!TextMember(in, "content", kChatMessageMaxBytes, content) || !TextMember(in, "kind", 16, kind) ||
            !TextMember(in, "name", kChatNameMaxBytes, claimed) ||
            !TextMember(in, "toName", kChatNameMaxBytes, claimed))
            return Refuse(res, 400, "bad or too long member");
        if (kind != "msg" && kind != "question") return Refuse(res, 400, "kind is msg or question");
        uint64_t to = 0;
        std::string toName;
        if (const auto it = in.find("to"); it != in.end()) {
            // Accepts a non-negative integer whether the parser stored it as signed or unsigned;
            // anything else, a float included, is refused.
            if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0))
                return Refuse(res, 400, "bad to");
            to = it->get<uint64_t>();
        }
        // The names are the service's: the sender's from its token, the recipient's from the meeting's records.
        if (to != 0 && (!m_policy.recipient || !m_policy.recipient(who->roomId, to, toName)))
            return Refuse(res, 400, "no such participant in this meeting");
        // A recipient's name set through /chat/nick replaces the recorded one.
        if (to != 0) _renamed(who->roomId, to, toName);
        // The sender's uid and name come from its token and the meeting's records. time is in
        // milliseconds since the Unix epoch; seq is added once the room's next seq is known.
        json message{{"from", who->uid},
                     {"name", who->name},
                     {"kind", kind},
                     {"to", to},
                     {"toName", toName},
                     {"content", content},
                     {"time", std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count()}};
        if (const auto f = in.find("file"); f != in.end()) {
            if (!f->is_object()) return Refuse(res, 400, "bad file");
            std::string sorvId, token, fileName;
            if (!TextMember(*f, "sorvId", 64, sorvId) || !TextMember(*f, "token", 200, token) ||
                !TextMember(*f, "fileName", 1024, fileName))
                return Refuse(res, 400, "bad file");
            // m_mutex is held only for this branch: the lookup and the token check.
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto stored = m_files.find(sorvId);
            // Only a file of this meeting, named with its own token.
            if (stored == m_files.end() || stored->second.roomId != who->roomId ||
                !m_keys->CheckFileToken(token, who->roomId, sorvId))
                return Refuse(res, 403, "not a file of this meeting");
            // fileSize comes from the stored record, not from the client.
            message["file"] = {{"sorvId", sorvId},
                               {"token", token},
                               {"fileName", fileName},
                               {"fileSize", stored->second.size}};
        } else if (content.empty()) {
            // A message carrying a file may have empty content; one without a file must not.
            return Refuse(res, 400, "empty message");
        }
        uint64_t seq = 0;
        bool stored = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            Room& room = _room(lock, who->roomId);
            History& history = room.history;
            // The seq is taken and the line appended under the same lock, so seqs in the file rise
            // in order.
            seq = history.nextSeq;
            message["seq"] = seq;
            // In the file before it is answered: what a send was answered for outlives the devserver.
            stored = _append(who->roomId, history, seq, Line(message));
            // Runs after the send that crossed a bound; the compaction releases the lock while it
            // writes.
            if (stored && (history.count > m_boundMessages || history.size > m_boundBytes))
                _compactRoom(lock, who->roomId, room);
        }
        if (!stored) return Refuse(res, 500, "the message could not be stored");
        // Wakes waiting polls; waiters on a room load recheck and wait again.
        m_changed.notify_all();
        Answer(res, 200, json{{"code", 0}, {"seq", seq}});
    });

    // The page's holder was renamed in the meeting: its messages from now on, and those sent to it, carry the
    // new name. Only the holder's own name, as its application was told it.
    s.Post("/chat/nick", [this, member](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        std::string body;
        bool tooLarge = false;
        reader([&](const char* data, size_t n) {
            // The whole body is bounded at four times kChatNameMaxBytes; the name itself is then
            // checked against kChatNameMaxBytes.
            if (body.size() + n > 4 * kChatNameMaxBytes) return !(tooLarge = true);
            body.append(data, n);
            return true;
        });
        std::string why;
        const auto who = member(req, why);
        if (!who) return Refuse(res, 403, why);
        if (tooLarge) return Refuse(res, 413, "name too long");
        json in;
        std::string name;
        if (!ParseJsonObjectStrict(body, in)) return Refuse(res, 400, "body is not a JSON object, or names a member twice");
        if (!TextMember(in, "name", kChatNameMaxBytes, name) || name.empty()) return Refuse(res, 400, "bad name");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Kept only in memory, so names set this way are lost when the devserver restarts.
            m_names[{who->roomId, who->uid}] = name;
        }
        Answer(res, 200, json{{"code", 0}});
    });

    s.Get("/chat/poll", [this, member](const httplib::Request& req, httplib::Response& res) {
        std::string why;
        const auto who = member(req, why);
        if (!who) return Refuse(res, 403, why);
        uint64_t after = 0;
        if (req.has_param("after")) {
            const std::string a = req.get_param_value("after");
            // At most 19 digits, and every 19-digit number fits in uint64_t, so stoull cannot
            // overflow.
            if (a.empty() || a.size() > 19 || a.find_first_not_of("0123456789") != std::string::npos)
                return Refuse(res, 400, "bad after");
            after = std::stoull(a);
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        // A waiting poll holds a worker: a token holds two at most (429 beyond); past the bounds of an address, a
        // meeting or all, a poll is answered at once, and the page asks again a moment later.
        const auto token = std::make_pair(who->roomId, who->uid);
        // Loading the room may release the lock, so the poll counts are read after it.
        Room& room = _room(lock, who->roomId);
        // A token past its limit is refused outright; the other limits only turn the poll into an
        // immediate answer.
        if (m_pollsByToken[token] >= kMaxPollsPerToken) {
            lock.unlock();
            return Refuse(res, 429, "too many waiting polls");
        }
        const bool wait = m_pollsByAddress[req.remote_addr] < kMaxPollsPerAddress &&
                          room.polls < kMaxPollsPerMeeting && m_polls < kMaxPolls;
        // Counted only when the poll will wait; the same counters are released below.
        if (wait) ++m_pollsByToken[token], ++m_pollsByAddress[req.remote_addr], ++room.polls, ++m_polls;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_pollWaitMs);
        bool waited = false;
        // Messages for others move the caller's mark too.
        while (room.history.lastSeq <= after && !m_stopping && wait) {
            waited = true;
            if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
        }
        // The page is read from the file as it is now, outside the lock: a file written anew meanwhile takes
        // the place of this one, which stays as it was for this reader.
        uint64_t from = 0, to = 0;
        int fd = -1;
        // from and to are taken under the lock, so they describe whole lines of the file at this
        // moment.
        if (room.history.lastSeq > after) {
            from = room.history.OffsetAfter(after);
            to = room.history.size;
            // Opened while the lock is held, and a rewritten file is also renamed under it, so
            // this descriptor is the file these offsets describe.
            fd = ::open(_historyPath(who->roomId).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (wait) {
            if (--m_pollsByToken[token] == 0) m_pollsByToken.erase(token);
            if (--m_pollsByAddress[req.remote_addr] == 0) m_pollsByAddress.erase(req.remote_addr);
            --room.polls, --m_polls;
        } else {
            // A poll that did not wait added nothing, but operator[] above may have inserted zero
            // entries; they are removed here.
            if (m_pollsByToken[token] == 0) m_pollsByToken.erase(token);
            if (m_pollsByAddress[req.remote_addr] == 0) m_pollsByAddress.erase(req.remote_addr);
        }
        lock.unlock();
        json out = json::array();
        uint64_t last = after;
        bool more = false;
        if (fd >= 0) {
            more = ReadPage(fd, from, to, after, who->uid, out, last);
            ::close(fd);
        }
        // One who left (or was sent out of) the meeting while waiting reads nothing more.
        std::string name;
        // Membership was checked at the start, so it is checked again only after a wait.
        if (waited && (!m_policy.member || !m_policy.member(who->roomId, who->uid, name, why)))
            return Refuse(res, 403, why.empty() ? "not a participant of this meeting's chat" : why);
        json reply{{"code", 0}, {"last", last}, {"messages", out}};
        if (more) reply["more"] = true;
        // Tells the page how long to wait before asking again when it was not allowed to wait.
        if (!wait) reply["retryAfterMs"] = kChatPollRetryMs;
        Answer(res, 200, reply);
    });

    m_bounded->AllowMultipartOn("/chat/upload");
    s.Post("/chat/upload", [this, member](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
        std::string why;
        const auto who = member(req, why);
        std::map<std::string, std::string> fields;
        std::string part, path;
        int fd = -1;
        uint64_t size = 0;
        bool tooLarge = false, failed = false, quota = false, fileSeen = false;
        uint64_t reserved = 0;  // bytes taken from the meeting's share so far
        const std::string dir = _filesDir();
        // Reserves bytes against the meeting's quota as they arrive, so uploads running together
        // cannot pass kChatMeetingMaxBytes; `reserved` records what to give back on failure.
        auto take = [&](uint64_t n) {
            std::lock_guard<std::mutex> lock(m_mutex);
            Room& room = m_rooms[who->roomId];
            if (room.fileBytes + n > kChatMeetingMaxBytes) return false;
            room.fileBytes += n;
            reserved += n;
            return true;
        };
        if (!who) {
            // Read nothing more: the connection is closed after the answer.
            return Refuse(res, 403, why);
        }
        if (!req.is_multipart_form_data()) {
            // The body is read and discarded before the refusal.
            reader([](const char*, size_t) { return true; });
            return Refuse(res, 400, "a multipart form is expected");
        }
        reader(
            [&](const httplib::MultipartFormData& header) {
                part = header.name;
                if (part == "file") {
                    // A second file part stops the reading; what was read so far is still checked
                    // below.
                    if (fileSeen) return false;
                    fileSeen = true;
                    std::error_code ec;
                    std::filesystem::create_directories(dir, ec);
                    ::chmod(dir.c_str(), 0700);
                    // A random name opened with O_EXCL: a clash fails the upload instead of
                    // overwriting a stored file.
                    path = dir + "/" + RandomId();
                    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                    if (fd < 0) return !(failed = true);
                } else if (fields.size() >= 8) {
                    return false;
                }
                return true;
            },
            [&](const char* data, size_t n) {
                if (part == "file") {
                    if (size + n > kChatFileMaxBytes) return !(tooLarge = true);
                    // Checked before each chunk is written, so the file on disk never passes
                    // either bound.
                    if (!take(n)) return !(quota = true);
                    size += n;
                    for (size_t done = 0; done < n;) {
                        const ssize_t w = ::write(fd, data + done, n - done);
                        if (w <= 0) return !(failed = true);
                        done += size_t(w);
                    }
                    return true;
                }
                std::string& v = fields[part];
                // Each text field is bounded at 4096 bytes; a longer one stops the reading.
                if (v.size() + n > 4096) return false;
                v.append(data, n);
                return true;
            });
        if (fd >= 0) ::close(fd);
        auto discard = [&] {
            if (!path.empty()) ::unlink(path.c_str());
            std::lock_guard<std::mutex> lock(m_mutex);
            // Gives back what this upload reserved, so fileBytes counts only files that were kept.
            m_rooms[who->roomId].fileBytes -= reserved;
        };
        if (tooLarge) return discard(), Refuse(res, 413, "file larger than 104858623 bytes");
        if (quota) return discard(), Refuse(res, 413, "the meeting's files take 1 GiB");
        if (failed) return discard(), Refuse(res, 500, "the file could not be stored");
        if (!fileSeen) return discard(), Refuse(res, 400, "no file part");
        // The signature covers every text field but "sign", sorted by name, then the meeting's key.
        std::string signText;
        // fields is a std::map, so names come sorted. Example: a=1, bizCode=upload_file and sign
        // give "a=1&bizCode=upload_file", whose MD5 with the room's sign key appended must equal
        // sign.
        for (const auto& [name, value] : fields) {
            if (name == "sign") continue;
            if (!signText.empty()) signText += '&';
            signText += name + "=" + value;
        }
        const auto sign = fields.find("sign");
        // The sign is compared as text with Md5Hex's lowercase hex.
        if (sign == fields.end() || sign->second != Md5Hex(signText + m_keys->SignKey(who->roomId)) ||
            fields["bizCode"] != "upload_file")
            return discard(), Refuse(res, 403, "bad sign");
        // The id is the random file name, the last part of the path.
        const std::string id = path.substr(path.rfind('/') + 1);
        // Its description beside it: a restarted devserver serves it again.
        if (!ReplaceFile(path + ".meta", json{{"roomId", who->roomId}, {"size", size}}.dump()))
            return discard(), Refuse(res, 500, "the file could not be stored");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The bytes were already counted in fileBytes while reading; only the record is added.
            m_files[id] = StoredFile{who->roomId, path, size};
        }
        Answer(res, 200,
               json{{"code", 0},
                    {"message", "ok"},
                    {"data", {{"sorvFileId", id}, {"token", m_keys->FileToken(who->roomId, id)}}}});
    });

    // The route matches only 32 lowercase hex digits, the names RandomId makes.
    s.Get(R"(/chat/file/([0-9a-f]{32}))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        StoredFile file;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_files.find(id);
            if (it == m_files.end()) return Refuse(res, 404, "no such file");
            // A copy, so the lock is not held while the token is checked and the file is sent.
            file = it->second;
        }
        if (!req.has_param("token") || !m_keys->CheckFileToken(req.get_param_value("token"), file.roomId, id))
            return Refuse(res, 403, "bad file token");
        // The descriptor is shared by the provider and the releaser, which closes it once the
        // response is done.
        auto fd = std::make_shared<int>(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (*fd < 0) return Refuse(res, 404, "file gone");
        res.set_content_provider(
            file.size, "application/octet-stream",
            [fd](size_t offset, size_t length, httplib::DataSink& sink) {
                char buf[64 * 1024];
                // Each requested range is read with pread at its own offset, and a short read
                // sends what it got.
                const ssize_t r = ::pread(*fd, buf, std::min(length, sizeof buf), off_t(offset));
                // A read error or an early end of file aborts the response.
                if (r <= 0) return false;
                return sink.write(buf, size_t(r));
            },
            [fd](bool) { ::close(*fd); });
    });
}

// Builds the bounded server, its routes and the stored-file index, then binds and runs
// listen_after_bind on its own thread. Returns the bound port, or -1 with `error`. The io_context
// is not used.
int CChatService::Start(asio::io_context&, const std::string& host, uint16_t port, std::string& error) {
    if (!m_keys) {
        error = "no chat keys";
        return -1;
    }
    HttpLimits limits;
    limits.requestTime = std::chrono::milliseconds(300000);  // a 100 MB upload on a slow machine
    limits.ioTime = std::chrono::milliseconds(30000);
    limits.workers = 48;  // long-polls hold a worker each
    auto server = std::make_unique<CBoundedHttpServer>(limits);
    m_bounded = server.get();
    m_server = std::move(server);
    // Leaves 64 KiB above the largest file for the multipart headers and text fields.
    m_server->set_payload_max_length(kChatFileMaxBytes + 64 * 1024);
    m_server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        Refuse(res, 500, "internal error");
    });
    _routes();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        _loadFiles();
    }
    // 0 or less is a failure; the server is dropped, so Stop finds nothing to stop.
    const int bound = m_bounded->Bind(host, port);
    if (bound <= 0) {
        error = "cannot bind " + host + ":" + std::to_string(port);
        m_server.reset();
        m_bounded = nullptr;
        return -1;
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Waits up to about 5 seconds for the listening thread to start, and returns the port even if
    // it has not.
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

// Sets m_stopping under the lock, so a poll between its check and its wait still sees the flag or
// gets the notify. It then stops the server and joins its thread. A second call, such as the
// destructor's, finds m_bounded null and the thread not joinable.
void CChatService::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_bounded) m_bounded->Stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
    m_bounded = nullptr;
}

}  // namespace devserver
