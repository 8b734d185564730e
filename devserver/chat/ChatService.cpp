#include "chat/ChatService.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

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
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& why) {
    Answer(res, status, json{{"code", status}, {"message", why}});
}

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
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

void MakeFolder(const std::string& dir) {
    std::error_code ec;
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
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

}  // namespace

bool CChatService::Pace::Take(double burst, double perSecond, Clock::time_point now, int64_t& waitMs) {
    if (tokens < 0) tokens = burst;
    else tokens = std::min(burst, tokens + std::chrono::duration<double>(now - last).count() * perSecond);
    last = now;
    if (tokens < 1) {
        waitMs = static_cast<int64_t>(std::ceil((1 - tokens) / perSecond * 1000));
        return false;
    }
    tokens -= 1;
    return true;
}

double CChatService::Holder::Sent(Clock::time_point now) const {
    return sent * std::exp(-std::chrono::duration<double>(now - at).count() / double(kChatSentFor.count()));
}

namespace {

uint64_t SenderOf(const json& m) {
    return m["from"].get<uint64_t>();
}

void ChatLog(const std::string& text) {
    CRtLogCenter::GetLog()->TraceString(RT_LOG_WARNING, 0, ("chat: " + text).c_str());
}

}  // namespace

CChatService::Room& CChatService::_room(uint64_t roomId) {
    Room& room = m_rooms[roomId];
    if (room.loaded) return room;
    room.loaded = true;
    const std::string path = _dataDir() + "/chat/" + std::to_string(roomId) + ".jsonl";
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        ++room.fileLines;
        // A last line without its end: cut short in a write. The next line written starts a new one.
        if (in.eof()) {
            room.cutLine = true;
            ChatLog(path + " ends in a line cut short: the next message is written on a line of its own");
        }
        json m = json::parse(line, nullptr, false);
        if (!m.is_object()) continue;
        m.erase("rank");  // written by devservers before the senders' weights
        m.erase("by");
        if (const auto drop = m.find("drop"); drop != m.end()) {
            if (!drop->is_number_unsigned()) continue;
            const uint64_t seq = drop->get<uint64_t>();
            for (size_t i = 0; i < room.messages.size(); ++i) {
                if (room.messages[i]["seq"].get<uint64_t>() != seq) continue;
                if (--room.holders[SenderOf(room.messages[i])].held == 0)
                    room.holders.erase(SenderOf(room.messages[i]));
                room.messages.erase(room.messages.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
            continue;
        }
        if (!m.contains("seq") || !m["seq"].is_number_unsigned() || !m.contains("to") ||
            !m["to"].is_number_unsigned() || !m.contains("from") || !m["from"].is_number_unsigned())
            continue;
        // Kept in seq order (polls search it so): a line out of order is not taken.
        const uint64_t seq = m["seq"].get<uint64_t>();
        if (seq < room.nextSeq) continue;
        if (seq > kChatLastSeq) {
            ChatLog(path + " line " + std::to_string(room.fileLines) + ": seq " + std::to_string(seq) +
                    " is past " + std::to_string(kChatLastSeq) + ": the message is not taken");
            continue;
        }
        room.nextSeq = seq + 1;
        ++room.holders[SenderOf(m)].held;
        room.messages.push_back(std::move(m));
        uint64_t dropped = 0;
        if (room.messages.size() > kChatMessagesKept) _dropOne(room, dropped);
    }
    return room;
}

void CChatService::_dropOne(Room& room, uint64_t& seq) {
    const auto now = m_now();
    const uint64_t newest = SenderOf(room.messages.back());
    // Each sender's weight, of those with a message to give up; the rest are forgotten once their sends
    // faded.
    std::map<uint64_t, double> weight;
    double most = -1;
    for (auto it = room.holders.begin(); it != room.holders.end();) {
        const double sent = it->second.Sent(now);
        const size_t droppable = it->second.held - (it->first == newest ? 1 : 0);
        if (it->second.held == 0 && sent < 0.01) {
            it = room.holders.erase(it);
            continue;
        }
        if (droppable > 0) {
            const double w = double(it->second.held) + kChatSentWeight * sent;
            weight[it->first] = w;
            most = std::max(most, w);
        }
        ++it;
    }
    // The oldest message of the senders that weigh most (there is one: the history holds more than one
    // message).
    size_t victim = 0;
    for (size_t i = 0; i + 1 < room.messages.size(); ++i) {
        const auto w = weight.find(SenderOf(room.messages[i]));
        if (w != weight.end() && w->second == most) {
            victim = i;
            break;
        }
    }
    seq = room.messages[victim]["seq"].get<uint64_t>();
    --room.holders[SenderOf(room.messages[victim])].held;
    room.messages.erase(room.messages.begin() + static_cast<std::ptrdiff_t>(victim));
}

void CChatService::_persist(uint64_t roomId, Room& room, const json& line) {
    const std::string dir = _dataDir() + "/chat";
    MakeFolder(dir);
    const std::string path = dir + "/" + std::to_string(roomId) + ".jsonl";
    auto text = [](const json& m) { return m.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; };
    if (room.fileLines + 1 > 2 * kChatMessagesKept) {
        // The kept messages and then this line: nothing of before is lost by the rewrite.
        std::string all;
        for (const json& m : room.messages) all += text(m);
        all += text(line);
        if (ReplaceFile(path, all)) room.fileLines = room.messages.size() + 1, room.cutLine = false;
        return;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // After a line cut short (here or by a devserver stopped in a write) this one starts a line of its own.
    const bool written = WriteAll(fd, (room.cutLine ? "\n" : "") + text(line));
    room.cutLine = !written;
    if (written) ++room.fileLines;
    ::close(fd);
}

void CChatService::_keep(uint64_t roomId, Room& room, json message) {
    _persist(roomId, room, message);
    const uint64_t uid = SenderOf(message);
    ++room.holders[uid].held;
    room.messages.push_back(std::move(message));
    if (room.messages.size() > kChatMessagesKept) {
        uint64_t seq = 0;
        _dropOne(room, seq);
        // Written too, so that a reload keeps what is kept here.
        _persist(roomId, room, json{{"drop", seq}});
    }
    // Counted after the drop: a sender weighs what it sent before this message, so one who says a word now
    // and then does not push out its own words for it.
    const auto now = m_now();
    Holder& holder = room.holders[uid];
    holder.sent = holder.Sent(now) + 1;
    holder.at = now;
}

bool CChatService::_pace(uint64_t roomId, uint64_t uid, int64_t& waitMs) {
    const auto now = m_now();
    // Paces that have filled up again are as good as new: forgotten once there are many.
    if (m_senders.size() >= 4096) {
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
        meeting.Take(kChatMeetingBurst, kChatMeetingPerSecond, now, ignored);
    } else if (!meeting.Take(kChatMeetingBurst, kChatMeetingPerSecond, now, waitMs)) {
        sender.own.GiveBack();
        return false;
    }
    return true;
}

void CChatService::_loadFiles() {
    std::error_code ec;
    const std::string dir = _filesDir();
    std::vector<std::string> unfinished;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != 32 || name.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        std::ifstream meta(it->path().string() + ".meta");
        const json m = json::parse(meta, nullptr, false);
        std::error_code sizeError;
        const uint64_t size = std::filesystem::file_size(it->path(), sizeError);
        if (!m.is_object() || !m.value("roomId", json()).is_number_unsigned() || sizeError ||
            m.value("size", uint64_t{0}) != size) {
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
            if (!_pace(who->roomId, who->uid, wait))
                return Answer(res, 429,
                              json{{"code", 429}, {"message", "sending too fast: wait a moment"}, {"retryAfterMs", wait}});
        }
        if (tooLarge) return Refuse(res, 413, "message too large");
        json in;
        if (!ParseJsonObjectStrict(body, in)) return Refuse(res, 400, "body is not a JSON object, or names a member twice");
        std::string content, kind = "msg", claimed;
        if (!TextMember(in, "content", kChatMessageMaxBytes, content) || !TextMember(in, "kind", 16, kind) ||
            !TextMember(in, "name", kChatNameMaxBytes, claimed) ||
            !TextMember(in, "toName", kChatNameMaxBytes, claimed))
            return Refuse(res, 400, "bad or too long member");
        if (kind != "msg" && kind != "question") return Refuse(res, 400, "kind is msg or question");
        uint64_t to = 0;
        std::string toName;
        if (const auto it = in.find("to"); it != in.end()) {
            if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0))
                return Refuse(res, 400, "bad to");
            to = it->get<uint64_t>();
        }
        // The names are the service's: the sender's from its token, the recipient's from the meeting's records.
        if (to != 0 && (!m_policy.recipient || !m_policy.recipient(who->roomId, to, toName)))
            return Refuse(res, 400, "no such participant in this meeting");
        if (to != 0) _renamed(who->roomId, to, toName);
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
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto stored = m_files.find(sorvId);
            // Only a file of this meeting, named with its own token.
            if (stored == m_files.end() || stored->second.roomId != who->roomId ||
                !m_keys->CheckFileToken(token, who->roomId, sorvId))
                return Refuse(res, 403, "not a file of this meeting");
            message["file"] = {{"sorvId", sorvId},
                               {"token", token},
                               {"fileName", fileName},
                               {"fileSize", stored->second.size}};
        } else if (content.empty()) {
            return Refuse(res, 400, "empty message");
        }
        uint64_t seq = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Room& room = _room(who->roomId);
            seq = room.nextSeq++;
            message["seq"] = seq;
            _keep(who->roomId, room, std::move(message));
        }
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
            if (a.empty() || a.size() > 19 || a.find_first_not_of("0123456789") != std::string::npos)
                return Refuse(res, 400, "bad after");
            after = std::stoull(a);
        }
        json out = json::array();
        uint64_t last = after;
        std::unique_lock<std::mutex> lock(m_mutex);
        // A waiting poll holds a worker: a token holds two at most (429 beyond); past the bounds of an address, a
        // meeting or all, a poll is answered at once, and the page asks again a moment later.
        const auto token = std::make_pair(who->roomId, who->uid);
        Room& counted = _room(who->roomId);
        if (m_pollsByToken[token] >= kMaxPollsPerToken) {
            lock.unlock();
            return Refuse(res, 429, "too many waiting polls");
        }
        const bool wait = m_pollsByAddress[req.remote_addr] < kMaxPollsPerAddress &&
                          counted.polls < kMaxPollsPerMeeting && m_polls < kMaxPolls;
        if (wait) ++m_pollsByToken[token], ++m_pollsByAddress[req.remote_addr], ++counted.polls, ++m_polls;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_pollWaitMs);
        bool waited = false;
        for (;;) {
            const Room& room = _room(who->roomId);
            // Kept in seq order: the first one after `after`, then the rest.
            auto it = std::partition_point(room.messages.begin(), room.messages.end(),
                                           [after](const json& m) { return m["seq"].get<uint64_t>() <= after; });
            for (; it != room.messages.end(); ++it) {
                const json& m = *it;
                last = std::max(last, m["seq"].get<uint64_t>());
                const uint64_t to = m["to"].get<uint64_t>();
                if (to == 0 || to == who->uid || m["from"].get<uint64_t>() == who->uid) out.push_back(m);
            }
            if (!out.empty() || m_stopping || !wait) break;
            // Messages for others only move the caller's mark.
            if (last != after) break;
            waited = true;
            if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
        }
        if (wait) {
            if (--m_pollsByToken[token] == 0) m_pollsByToken.erase(token);
            if (--m_pollsByAddress[req.remote_addr] == 0) m_pollsByAddress.erase(req.remote_addr);
            --_room(who->roomId).polls, --m_polls;
        } else {
            if (m_pollsByToken[token] == 0) m_pollsByToken.erase(token);
            if (m_pollsByAddress[req.remote_addr] == 0) m_pollsByAddress.erase(req.remote_addr);
        }
        lock.unlock();
        // One who left (or was sent out of) the meeting while waiting reads nothing more.
        std::string name;
        if (waited && (!m_policy.member || !m_policy.member(who->roomId, who->uid, name, why)))
            return Refuse(res, 403, why.empty() ? "not a participant of this meeting's chat" : why);
        json reply{{"code", 0}, {"last", last}, {"messages", out}};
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
            reader([](const char*, size_t) { return true; });
            return Refuse(res, 400, "a multipart form is expected");
        }
        reader(
            [&](const httplib::MultipartFormData& header) {
                part = header.name;
                if (part == "file") {
                    if (fileSeen) return false;
                    fileSeen = true;
                    std::error_code ec;
                    std::filesystem::create_directories(dir, ec);
                    ::chmod(dir.c_str(), 0700);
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
                if (v.size() + n > 4096) return false;
                v.append(data, n);
                return true;
            });
        if (fd >= 0) ::close(fd);
        auto discard = [&] {
            if (!path.empty()) ::unlink(path.c_str());
            std::lock_guard<std::mutex> lock(m_mutex);
            m_rooms[who->roomId].fileBytes -= reserved;
        };
        if (tooLarge) return discard(), Refuse(res, 413, "file larger than 104858623 bytes");
        if (quota) return discard(), Refuse(res, 413, "the meeting's files take 1 GiB");
        if (failed) return discard(), Refuse(res, 500, "the file could not be stored");
        if (!fileSeen) return discard(), Refuse(res, 400, "no file part");
        // The signature covers every text field but "sign", sorted by name, then the meeting's key.
        std::string signText;
        for (const auto& [name, value] : fields) {
            if (name == "sign") continue;
            if (!signText.empty()) signText += '&';
            signText += name + "=" + value;
        }
        const auto sign = fields.find("sign");
        if (sign == fields.end() || sign->second != Md5Hex(signText + m_keys->SignKey(who->roomId)) ||
            fields["bizCode"] != "upload_file")
            return discard(), Refuse(res, 403, "bad sign");
        const std::string id = path.substr(path.rfind('/') + 1);
        // Its description beside it: a restarted devserver serves it again.
        if (!ReplaceFile(path + ".meta", json{{"roomId", who->roomId}, {"size", size}}.dump()))
            return discard(), Refuse(res, 500, "the file could not be stored");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_files[id] = StoredFile{who->roomId, path, size};
        }
        Answer(res, 200,
               json{{"code", 0},
                    {"message", "ok"},
                    {"data", {{"sorvFileId", id}, {"token", m_keys->FileToken(who->roomId, id)}}}});
    });

    s.Get(R"(/chat/file/([0-9a-f]{32}))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        StoredFile file;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_files.find(id);
            if (it == m_files.end()) return Refuse(res, 404, "no such file");
            file = it->second;
        }
        if (!req.has_param("token") || !m_keys->CheckFileToken(req.get_param_value("token"), file.roomId, id))
            return Refuse(res, 403, "bad file token");
        auto fd = std::make_shared<int>(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (*fd < 0) return Refuse(res, 404, "file gone");
        res.set_content_provider(
            file.size, "application/octet-stream",
            [fd](size_t offset, size_t length, httplib::DataSink& sink) {
                char buf[64 * 1024];
                const ssize_t r = ::pread(*fd, buf, std::min(length, sizeof buf), off_t(offset));
                if (r <= 0) return false;
                return sink.write(buf, size_t(r));
            },
            [fd](bool) { ::close(*fd); });
    });
}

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
    m_server->set_payload_max_length(kChatFileMaxBytes + 64 * 1024);
    m_server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        Refuse(res, 500, "internal error");
    });
    _routes();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        _loadFiles();
    }
    const int bound = m_bounded->Bind(host, port);
    if (bound <= 0) {
        error = "cannot bind " + host + ":" + std::to_string(port);
        m_server.reset();
        m_bounded = nullptr;
        return -1;
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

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
