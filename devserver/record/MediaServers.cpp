/*
 * Runs the devserver's two media servers, which join a conference's media under a server uid: one
 * records the conference into a WebM file in the data folder's recordings folder, the other turns
 * it into a live WebM stream that readers take from a CLiveBroadcast. Both act on records written
 * into the conference's tree (paths under /rec and /live) and reply by writing a record back
 * through IConferenceAccess. Timer and posted callbacks run on the access's io_context and look
 * their room up again by conference id and the room's generation, so a stop or a new start leaves
 * earlier callbacks doing nothing. MakeMediaServers builds both servers and finishes any
 * recordings a dead devserver left behind.
 */
#include "MediaServers.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "../DevPorts.h"
#include "../meeting/MeetingStore.h"
#include "ServerPdu.h"
#include "rtutil/RtLog.h"

namespace devserver::media {

namespace {

// The server types these servers answer as; OnTreeChange ignores records written for any other
// type.
constexpr uint8_t kTypeLive = 6, kTypeRecord = 7;

void Log(int level, const std::string& text) { CRtLogCenter::GetLog()->TraceString(level, 0, text.c_str()); }
// What someone running the devserver wants to see whatever the log level: where recordings go.
void Say(const std::string& text) { std::fprintf(stderr, "devserver: %s\n", text.c_str()); }

// "" without a data folder: nothing is written at the file system's root.
std::string RecordingsDir(const std::string& dataDir) { return dataDir.empty() ? std::string() : dataDir + "/recordings"; }

// The recordings' folder and the folders above it, made private to the user (a recording is meeting content);
// a folder of ours made open by an earlier version is closed again.
bool MakePrivateFolder(const std::string& dir, std::string& error) {
    // Without this check an empty data folder would lead to folders being made at the file
    // system's root.
    if (dir.empty()) {
        error = "no data folder";
        return false;
    }
    // Makes every prefix that ends before a '/' and then the whole path, ignoring failures such as
    // folders that already exist; the lstat below decides. Starting at 1 skips a leading '/'.
    // Example "/a/b": i=2 makes "/a", i=4 makes "/a/b".
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0700);
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the path counts as no folder.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + ": no folder";
        return false;
    }
    // Only a folder the user owns is narrowed to 0700, and a failing chmod is not treated as an
    // error.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::getuid()) ::chmod(dir.c_str(), 0700);
    return true;
}

}  // namespace

// ---- broadcast ----

void CLiveBroadcast::Push(const std::string& bytes, bool header) {
    // The bytes are copied once into a shared string that every reader receives.
    auto shared = std::make_shared<const std::string>(bytes);
    std::lock_guard<std::mutex> g(m_mutex);
    // A header is only kept, not sent to the present readers: AddReader hands it to each new
    // reader first.
    if (header) {
        m_header = shared;
        return;
    }
    for (auto it = m_readers.begin(); it != m_readers.end();) {
        // A reader that returns false is dropped, and its ended callback runs under the lock.
        if (it->first(shared)) {
            ++it;
        } else {
            it->second();
            it = m_readers.erase(it);
        }
    }
}

bool CLiveBroadcast::AddReader(Reader reader, std::function<void()> ended) {
    std::lock_guard<std::mutex> g(m_mutex);
    // No reader is taken after End or before a header exists, so every reader's stream starts with
    // the header.
    if (m_ended || !m_header) return false;
    // When the header is refused the reader is not kept and its ended callback is not called.
    if (!reader(m_header)) return false;
    m_readers.emplace_back(std::move(reader), std::move(ended));
    return true;
}

void CLiveBroadcast::End() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_ended = true;
    // After End the list is empty and AddReader refuses, so later Push calls reach nobody.
    for (auto& [reader, ended] : m_readers) ended();
    m_readers.clear();
}

// ---- common ----

void CMediaServerBase::SetAccess(IConferenceAccess* access) {
    std::lock_guard<std::mutex> g(m_accessMutex);
    m_access = access;
}

bool CMediaServerBase::_sessionParams(uint64_t roomId, uint8_t type, MediaSessionParams& params,
                                      std::string& error) const {
    // The relay port comes from the "media" service port; without it or a ticket key no media
    // session can be made.
    const int port = ServicePort("media");
    if (port <= 0 || !m_options.tickets) {
        error = "no media relay";
        return false;
    }
    std::string host = m_options.host;
    // Wildcard listen addresses are turned into loopback so the session has an address to connect
    // to; IPv6 hosts get brackets, e.g. "::" becomes "[::1]:<port>".
    if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
    if (host == "::") host = "::1";
    params.relayAddress = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    params.roomId = roomId;
    params.uid = ServerUid(type);
    // The ticket is valid for one day from now.
    params.ticket = m_options.tickets->Issue(roomId, params.uid, static_cast<int64_t>(std::time(nullptr)) + 86400);
    params.name = type == kTypeRecord ? "recording server" : "live server";
    return true;
}

uint32_t CMediaServerBase::_answer(uint64_t confId, uint8_t type, const std::string& path, const std::string& payload,
                                   bool exists) {
    std::lock_guard<std::mutex> g(m_accessMutex);
    // 102 when no access is set; callers count only 0 as written.
    if (!m_access) return 102;
    oxemwire::Record r;
    r.dataType = 3;
    // `exists` chooses action 3 over 1; callers pass whether an earlier answer was written
    // (room.answered).
    r.action = exists ? 3 : 1;
    r.path = path;
    r.dw = 0;
    r.dw2 = 0xFFFFFFFF;
    r.payload = payload;
    return m_access->ServerWrite(confId, type, std::move(r));
}

// ---- recording ----

CRecordingServer::~CRecordingServer() {
    // Every room still recording is finished, so its file gets closed.
    for (auto& [id, room] : m_rooms) _finish(id, room);
}

uint32_t CRecordingServer::OnInvite(uint64_t confId, uint8_t) {
    // A room starts in state 0; a repeated invite keeps the existing room.
    m_rooms[confId];
    Log(RT_LOG_INFO, "recording server: attached to conference " + std::to_string(confId));
    return 0;
}

void CRecordingServer::OnConferenceEnd(uint64_t confId) {
    auto it = m_rooms.find(confId);
    if (it == m_rooms.end()) return;
    _finish(confId, it->second);
    m_rooms.erase(it);
}

void CRecordingServer::OnTreeChange(uint64_t confId, uint8_t type, const oxemwire::Record& r) {
    // Only type-7 records with dataType 3 and action 1 or 3 count, and only for conferences this
    // server was invited to.
    if (type != kTypeRecord || r.dataType != 3 || (r.action != 1 && r.action != 3)) return;
    auto it = m_rooms.find(confId);
    if (it == m_rooms.end()) return;
    Room& room = it->second;
    if (r.path == "/rec/req") {
        auto req = DecodeRecordRequest(r.payload);
        if (!req) {
            Log(RT_LOG_WARNING, "recording server: unreadable request in conference " + std::to_string(confId));
            return;
        }
        _onRequest(confId, room, req->state);
    } else if (r.path == "/rec/layout") {
        auto layout = DecodeLayout(r.payload);
        if (!layout) return;
        room.layout = *layout;
        // The layout is kept even with no session, so the next start uses it.
        if (room.session) room.session->SetLayout(ParseLayout(room.layout));
    }
}

void CRecordingServer::_onRequest(uint64_t confId, Room& room, int request) {
    int answer = 0;
    // Requests 1 start, 2 pause, 3 resume, 0 and 4 stop. A request that changes nothing answers 0
    // and writes nothing, except 1, which repeats the current state: e.g. 1 while paused answers
    // 2, and a refused or failed start answers 4.
    switch (request) {
    case 1:
        if (room.state == 0 && _mayStart(confId, room)) _start(confId, room);
        answer = room.state == 0 ? 4 : room.state;  // a recording that could not start reads as stopped
        break;
    case 2:
        if (room.state == 1) {
            // While paused the session feeds no muxer but the file stays open, so resuming appends
            // to the same file.
            room.session->SetMuxer(nullptr);
            room.state = 2;
        }
        answer = room.state == 2 ? 2 : 0;
        break;
    case 3:
        if (room.state == 2) {
            room.session->SetMuxer(room.file->Muxer());
            room.state = 1;
            answer = 3;
        }
        break;
    case 0:
    case 4:
        if (room.state != 0) {
            _finish(confId, room);
            answer = 4;
        }
        break;
    default:
        break;
    }
    if (answer == 0) return;
    const uint32_t ret = _answer(confId, kTypeRecord, "/rec/resp", EncodeRecordAnswer(static_cast<uint8_t>(answer)),
                                 room.answered);
    // Once any answer was written, later answers use the other action.
    room.answered = room.answered || ret == 0;
    Log(RT_LOG_INFO, "recording server: conference " + std::to_string(confId) + " request " +
                         std::to_string(request) + ", answered " + std::to_string(answer) + " (" +
                         std::to_string(ret) + ")");
}

bool CRecordingServer::_mayStart(uint64_t confId, Room& room) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // The steady clock is used, so wall clock changes do not affect the limit; starts 60 seconds
    // old or more stop counting.
    std::erase_if(room.starts, [now](int64_t t) { return now - t >= 60; });
    size_t recording = 0;
    // Paused recordings count as under way too.
    for (const auto& [id, r] : m_rooms)
        if (r.state != 0) ++recording;
    std::string why;
    if (room.starts.size() >= kMaxRecordingStartsPerMinute)
        why = "more than " + std::to_string(kMaxRecordingStartsPerMinute) + " starts within a minute";
    else if (recording >= kMaxConcurrentRecordings)
        why = std::to_string(recording) + " recordings under way already";
    // Every attempt is counted, refused ones as well, so retrying a refused start keeps it refused
    // until a minute passes.
    room.starts.push_back(now);
    if (why.empty()) return true;
    Log(RT_LOG_WARNING, "recording server: start in conference " + std::to_string(confId) + " refused: " + why);
    return false;
}

void CRecordingServer::_start(uint64_t confId, Room& room) {
    std::error_code ec;
    const std::string dir = RecordingsDir(m_options.dataDir);
    std::string folderError;
    if (!MakePrivateFolder(dir, folderError)) {
        Log(RT_LOG_ERROR, "recording server: cannot record conference " + std::to_string(confId) + ": " + folderError);
        return;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // The stamp is UTC; the sequence number keeps two starts within one second apart.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    // The name is made of numbers only: nothing a participant wrote reaches the file system.
    room.path = dir + "/rec-" + std::to_string(confId) + "-" + stamp + "-" + std::to_string(++m_sequence) + ".webm";
    MediaSessionParams params;
    std::string error;
    auto file = std::make_unique<CWebmFile>();
    // Open runs only when the session parameters were found; `error` then holds whichever step
    // failed.
    if (!_sessionParams(confId, kTypeRecord, params, error) || !file->Open(room.path, CWebmMuxer::Tracks{}, error)) {
        Log(RT_LOG_ERROR, "recording server: cannot record conference " + std::to_string(confId) + ": " + error);
        return;
    }
    auto session = std::make_unique<CMediaSession>(params);
    session->SetLayout(ParseLayout(room.layout));
    const uint64_t id = confId;
    // The callback only logs; a start that fails at once is reported through the return value.
    if (!session->Start(
            [id](int result) {
                if (result != 0)
                    Log(RT_LOG_WARNING, "recording server: media join of conference " + std::to_string(id) +
                                            " failed: " + std::to_string(result));
            },
            error)) {
        Log(RT_LOG_ERROR, "recording server: cannot record conference " + std::to_string(confId) + ": " + error);
        file->Close();
        // Removes the file Open had already made.
        std::filesystem::remove(room.path, ec);
        return;
    }
    session->SetMuxer(file->Muxer());
    room.file = std::move(file);
    room.session = std::move(session);
    room.state = 1;
    Say("recording server: recording conference " + std::to_string(confId) + " into " + room.path);
    // The new generation makes timers left by an earlier start stop.
    _watch(confId, ++room.generation);
}

void CRecordingServer::_watch(uint64_t confId, uint64_t generation) {
    IConferenceAccess* access = nullptr;
    {
        std::lock_guard<std::mutex> g(m_accessMutex);
        access = m_access;
    }
    if (!access) return;
    // The file is checked every half second on the conference server's io_context.
    auto timer = std::make_shared<asio::steady_timer>(access->Io(), std::chrono::milliseconds(500));
    timer->async_wait([this, confId, generation, timer](std::error_code ec) {
        auto it = m_rooms.find(confId);
        // The watch ends when the wait is cancelled, the room is gone, a newer start happened or
        // the recording was stopped.
        if (ec || it == m_rooms.end() || it->second.generation != generation || it->second.state == 0) return;
        Room& room = it->second;
        // While the file writes well, the timer is armed again.
        if (!room.file || !room.file->Failed()) return _watch(confId, generation);
        Log(RT_LOG_ERROR, "recording server: conference " + std::to_string(confId) + ": " + room.path +
                              " cannot be written (disk full?), the recording ends");
        const std::string path = room.path;
        // _finish closes the file and sets state 0 before the rename.
        _finish(confId, room);
        // What was written stays, under a name that tells it was cut short (a rename needs no room on disk).
        std::string marked = path;
        // Example: "rec-5-20300101-000000-1.webm" becomes
        // "rec-5-20300101-000000-1-truncated.webm".
        if (marked.size() > 5 && marked.compare(marked.size() - 5, 5, ".webm") == 0) marked.resize(marked.size() - 5);
        marked += "-truncated.webm";
        std::error_code rec;
        std::filesystem::rename(path, marked, rec);
        if (rec) Log(RT_LOG_ERROR, "recording server: cannot mark " + path + " as cut short: " + rec.message());
        const uint32_t ret =
            _answer(confId, kTypeRecord, "/rec/resp", EncodeRecordAnswer(4), room.answered);
        room.answered = room.answered || ret == 0;
    });
}

void CRecordingServer::_finish(uint64_t confId, Room& room) {
    // The session is stopped and released before the file closes, so no frames reach the file's
    // muxer after that.
    if (room.session) room.session->Stop();
    room.session.reset();
    if (room.file) {
        const int64_t size = room.file->Close();
        // Close gives the file's size, negative when it could not be written.
        if (size >= 0)
            Say("recording server: conference " + std::to_string(confId) + " recorded to " + room.path + " (" +
                std::to_string(size) + " bytes)");
        else
            Log(RT_LOG_ERROR, "recording server: conference " + std::to_string(confId) + ": " + room.path +
                                  " could not be written");
    }
    room.file.reset();
    // The generation is left as is; a pending watch sees state 0 and ends.
    room.state = 0;
}

std::vector<std::pair<std::string, int64_t>> CRecordingServer::List(const std::string& dataDir) {
    std::vector<std::pair<std::string, int64_t>> out;
    std::error_code ec;
    // A missing folder sets `ec`, and the list comes back empty; results are sorted by name.
    for (std::filesystem::directory_iterator it(RecordingsDir(dataDir), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".webm") continue;
        out.emplace_back(it->path().filename().string(), static_cast<int64_t>(it->file_size(ec)));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// ---- live ----

CLiveServer::~CLiveServer() {
    // Stops every room, which also ends its broadcast's readers.
    for (auto& [id, room] : m_rooms) _stop(room);
}

uint32_t CLiveServer::OnInvite(uint64_t confId, uint8_t) {
    // In "refuse" mode every invite is refused with 5 and no room is kept.
    if (m_options.liveMode == "refuse") return 5;
    m_rooms[confId];
    Log(RT_LOG_INFO, "live server: attached to conference " + std::to_string(confId));
    return 0;
}

void CLiveServer::OnConferenceEnd(uint64_t confId) {
    auto it = m_rooms.find(confId);
    if (it == m_rooms.end()) return;
    // _stop has already ended the broadcast; erasing it makes Broadcast find none.
    _stop(it->second);
    std::lock_guard<std::mutex> g(m_broadcastMutex);
    m_broadcasts.erase(confId);
    m_rooms.erase(it);
}

std::shared_ptr<CLiveBroadcast> CLiveServer::Broadcast(uint64_t roomId) {
    std::lock_guard<std::mutex> g(m_broadcastMutex);
    auto it = m_broadcasts.find(roomId);
    return it == m_broadcasts.end() ? nullptr : it->second;
}

// Test hooks: a broadcast without a media session, to be read and ended like a real one.
std::shared_ptr<CLiveBroadcast> CLiveServer::OpenBroadcastForTest(uint64_t roomId) {
    auto broadcast = std::make_shared<CLiveBroadcast>();
    std::lock_guard<std::mutex> g(m_broadcastMutex);
    m_broadcasts[roomId] = broadcast;
    return broadcast;
}

void CLiveServer::EndBroadcastForTest(uint64_t roomId) {
    std::shared_ptr<CLiveBroadcast> broadcast;
    {
        std::lock_guard<std::mutex> g(m_broadcastMutex);
        auto it = m_broadcasts.find(roomId);
        if (it == m_broadcasts.end()) return;
        broadcast = it->second;
        m_broadcasts.erase(it);
    }
    // End runs outside the map's lock, since it calls the readers' ended callbacks.
    broadcast->End();
}

void CLiveServer::_answer(uint64_t confId, Room& room, int live, int result) {
    // room.live keeps the last live state answered; `result` 0 means no error.
    room.live = live;
    const uint32_t ret =
        CMediaServerBase::_answer(confId, kTypeLive, "/live/resp", EncodeLiveAnswer(room.request, live, result), room.answered);
    room.answered = room.answered || ret == 0;
    Log(RT_LOG_INFO, "live server: conference " + std::to_string(confId) + " request " + std::to_string(room.request) +
                         ", live state " + std::to_string(live) + ", result " + std::to_string(result));
}

void CLiveServer::OnTreeChange(uint64_t confId, uint8_t type, const oxemwire::Record& r) {
    if (type != kTypeLive || r.dataType != 3 || (r.action != 1 && r.action != 3)) return;
    auto it = m_rooms.find(confId);
    if (it == m_rooms.end()) return;
    Room& room = it->second;
    if (r.path == "/live/layout") {
        auto layout = DecodeLayout(r.payload);
        if (!layout) return;
        room.layout = *layout;
        if (room.session) room.session->SetLayout(ParseLayout(room.layout));
        return;
    }
    if (r.path != "/live/req") return;
    auto req = DecodeLiveRequest(r.payload);
    if (!req) {
        Log(RT_LOG_WARNING, "live server: unreadable request in conference " + std::to_string(confId));
        return;
    }
    // Only changes matter: a repeated 1 does not start again, and one value other than 1 following
    // another does nothing.
    const int previous = room.request;
    room.request = req->state;
    if (req->state == 1 && previous != 1) {
        _start(confId, room);
    } else if (req->state != 1 && previous == 1) {
        // A stop ends the session and the broadcast, then answers live state 0 with result 0.
        _stop(room);
        {
            std::lock_guard<std::mutex> g(m_broadcastMutex);
            m_broadcasts.erase(confId);
        }
        _answer(confId, room, 0, 0);
    }
}

void CLiveServer::_start(uint64_t confId, Room& room) {
    // "Connecting" is answered before any check, so a failure follows as a second answer.
    _answer(confId, room, 2, 0);  // connecting
    const uint64_t generation = ++room.generation;
    IConferenceAccess* access = nullptr;
    {
        std::lock_guard<std::mutex> g(m_accessMutex);
        access = m_access;
    }
    if (!access) return;
    asio::io_context& io = access->Io();
    // Answers that come later run on the conference server's thread, and only for this start.
    auto later = [this, confId, generation, &io](int ms, std::function<void(Room&)> fn) {
        auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(ms));
        timer->async_wait([this, confId, generation, timer, fn](std::error_code ec) {
            auto it = m_rooms.find(confId);
            if (!ec && it != m_rooms.end() && it->second.generation == generation && it->second.request == 1) fn(it->second);
        });
    };
    // "fail" mode: no session; after half a second the start is answered as failed with 5.
    if (m_options.liveMode == "fail") {
        later(500, [this, confId](Room& r) { _answer(confId, r, 0, 5); });
        return;
    }
    // "vanish" mode: after half a second the response record is removed (action 2) and answered is
    // cleared, so a later answer uses action 1 again.
    if (m_options.liveMode == "vanish") {
        later(500, [this, confId](Room& r) {
            std::lock_guard<std::mutex> g(m_accessMutex);
            if (!m_access) return;
            oxemwire::Record gone;
            gone.dataType = 3;
            gone.action = 2;
            gone.path = "/live/resp";
            m_access->ServerWrite(confId, kTypeLive, gone);
            r.answered = false;
            r.live = 0;
        });
        return;
    }
    MediaSessionParams params;
    std::string error;
    if (!_sessionParams(confId, kTypeLive, params, error)) {
        Log(RT_LOG_ERROR, "live server: cannot broadcast conference " + std::to_string(confId) + ": " + error);
        _answer(confId, room, 0, 1);
        return;
    }
    auto broadcast = std::make_shared<CLiveBroadcast>();
    CWebmMuxer::Tracks tracks;
    // A live stream is written without a duration.
    tracks.withDuration = false;
    // The muxer's output goes to the broadcast; its header is kept there for readers who come
    // later.
    room.muxer = std::make_unique<CWebmMuxer>(tracks, [broadcast](const std::string& bytes, bool header) {
        broadcast->Push(bytes, header);
    });
    room.session = std::make_unique<CMediaSession>(params);
    room.session->SetLayout(ParseLayout(room.layout));
    const bool started = room.session->Start(
        [this, confId, generation, &io](int result) {
            // On a transport thread: the answer is written on the conference server's thread.
            asio::post(io, [this, confId, generation, result] {
                auto it = m_rooms.find(confId);
                if (it == m_rooms.end() || it->second.generation != generation || it->second.request != 1) return;
                // Result 0 answers live 1; any other result answers live 0 with that result.
                _answer(confId, it->second, result == 0 ? 1 : 0, result == 0 ? 0 : result);
            });
        },
        error);
    // Nothing of the failed start stays in the room, and the failure is answered as result 1.
    if (!started) {
        Log(RT_LOG_ERROR, "live server: cannot broadcast conference " + std::to_string(confId) + ": " + error);
        room.session.reset();
        room.muxer.reset();
        _answer(confId, room, 0, 1);
        return;
    }
    // The muxer is attached and the broadcast is published only after the session started.
    room.session->SetMuxer(room.muxer.get());
    room.broadcast = broadcast;
    std::lock_guard<std::mutex> g(m_broadcastMutex);
    m_broadcasts[confId] = broadcast;
}

void CLiveServer::_stop(Room& room) {
    // The new generation makes pending timers and posted answers of the stopped start do nothing.
    ++room.generation;
    if (room.session) room.session->Stop();
    room.session.reset();
    // Flush before the muxer goes, so what it holds still reaches the broadcast's readers.
    if (room.muxer) room.muxer->Flush();
    room.muxer.reset();
    if (room.broadcast) room.broadcast->End();
    room.broadcast.reset();
}

// Recordings a devserver was writing when it died: finished so they play (see FinishInterruptedWebm).
void FinishInterruptedRecordings(const std::string& dataDir) {
    // Each .webm in the recordings folder is handed to FinishInterruptedWebm; a file it leaves
    // alone with an empty `what` is neither reported nor logged.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(RecordingsDir(dataDir), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".webm") continue;
        std::string what;
        const bool done = FinishInterruptedWebm(it->path().string(), what);
        if (done)
            Say("recording server: " + it->path().string() + " was left unfinished, now finished: " + what);
        else if (!what.empty())
            Log(RT_LOG_ERROR, "recording server: " + it->path().string() + " was left unfinished and " + what);
    }
}

std::shared_ptr<MediaServers> MakeMediaServers(const DevOptions& options, std::shared_ptr<const CMediaTicketKey> tickets) {
    MediaServerOptions o;
    // The meeting service's folder (http/HttpService.cpp): one data folder for every service.
    o.dataDir = options.dataDir.empty() ? DefaultDataFolder() : options.dataDir;
    o.host = options.host;
    o.tickets = std::move(tickets);
    o.liveMode = options.liveServer;
    auto servers = std::make_shared<MediaServers>();
    servers->recorder = std::make_shared<CRecordingServer>(o);
    servers->live = std::make_shared<CLiveServer>(o);
    servers->dataDir = o.dataDir;
    // This runs at startup, before either server records anything, and not at all without a data
    // folder.
    if (!o.dataDir.empty()) FinishInterruptedRecordings(o.dataDir);
    return servers;
}

}  // namespace devserver::media
