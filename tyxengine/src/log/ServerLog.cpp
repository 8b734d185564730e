#include "log/ServerLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "log/TyxLog.h"
#include "log/TyxRedact.h"
#include "rtutil/RtTimeValue.h"
#include "rtutil/RtUtil.h"
#include "tyx/RestClient.h"

namespace tyx {

using json = nlohmann::json;

namespace {

std::string _dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Creates every missing folder on the path, private to the user. Existing folders are left as they are.
void _makeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string part = path.substr(0, i);
            if (!part.empty()) mkdir(part.c_str(), 0700);
        }
    }
}

// The process and thread ids written into every log line, asked of the kernel once per process and thread
// (each is a system call, and a busy room writes thousands of lines); a child after fork asks again.
std::atomic<unsigned> g_forkGeneration{1};
std::atomic<int> g_processId{0};

void _afterFork() {
    g_processId.store(0, std::memory_order_relaxed);
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

int _processId() {
    static const bool registered = pthread_atfork(nullptr, nullptr, _afterFork) == 0;
    (void)registered;
    int pid = g_processId.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<int>(getpid());
        g_processId.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

long _threadId() {
    thread_local unsigned generation = 0;
    thread_local long tid = 0;
    const unsigned now = g_forkGeneration.load(std::memory_order_relaxed);
    if (generation != now) {
        tid = static_cast<long>(syscall(SYS_gettid));
        generation = now;
    }
    return tid;
}

// Appends `text` as a JSON string, exactly as the record's JSON dump writes it: plain printable ASCII as it
// is, anything else (quotes, control characters, bytes above 127, invalid UTF-8) through the JSON library.
void _appendJsonString(std::string& out, const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += _dump(json(text));
}

void _appendUnsigned(std::string& out, uint64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// A folder of one upload step's own inside the log folder, locked while it exists: a file renamed into it is
// this step's alone. A rename is atomic, so of two uploaders (engines in other processes sharing the folder)
// after one file, one takes it and the other finds it gone. Made under a passing name and locked before it
// takes its claim name, so no one ever sees an unlocked claim folder that is still in use.
constexpr const char* kClaimPrefix = ".claim-";
constexpr const char* kClaimingPrefix = ".claiming-";

class CClaimFolder {
public:
    explicit CClaimFolder(const std::string& folder) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 10 && m_fd < 0; ++attempt) {
            const std::string tag = std::to_string(getpid()) + "-" + std::to_string(counter++);
            const std::string passing = folder + "/" + kClaimingPrefix + tag;
            if (mkdir(passing.c_str(), 0700) != 0) continue;
            const int fd = open(passing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
                const std::string path = folder + "/" + kClaimPrefix + tag;
                if (rename(passing.c_str(), path.c_str()) == 0) {
                    m_fd = fd;
                    m_path = path;
                    break;
                }
            }
            if (fd >= 0) close(fd);
            rmdir(passing.c_str());
        }
    }
    ~CClaimFolder() {
        if (m_fd < 0) return;
        rmdir(m_path.c_str());
        close(m_fd);
    }
    CClaimFolder(const CClaimFolder&) = delete;
    CClaimFolder& operator=(const CClaimFolder&) = delete;
    bool ok() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

// Claim folders whose step ended without finishing (its process died during an upload) are not locked: their
// files go back into the log folder, the folder goes. A folder still locked is some uploader's at work.
void _recoverClaims(const std::string& folder) {
    std::vector<std::string> claims;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.rfind(kClaimPrefix, 0) == 0 || name.rfind(kClaimingPrefix, 0) == 0) claims.push_back(name);
        }
        closedir(dir);
    }
    for (const auto& claim : claims) {
        const std::string path = folder + "/" + claim;
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;  // gone meanwhile, or not a folder of ours
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        if (DIR* dir = opendir(path.c_str())) {
            while (struct dirent* e = readdir(dir)) {
                const std::string name = e->d_name;
                if (!CLogPersistent::isLogFileName(name)) continue;
                const std::string back = folder + "/" + name;
                if (access(back.c_str(), F_OK) == 0) continue;  // never over another file
                if (rename((path + "/" + name).c_str(), back.c_str()) == 0)
                    TYX_INFO("logreport, a file left claimed goes back, fileName=" << back);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
        close(fd);
    }
}

std::string _dateText(const struct tm& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

}  // namespace

// ---------------------------------------------------------------- CLogPersistent

std::string CLogPersistent::defaultFolder() {
    // The user's state folder (~/.local/state/brelin/lr), never the home folder itself.
    const std::string state = get_xdg_dir("XDG_STATE_HOME", ".local/state");
    std::string folder = !state.empty() ? state + "/brelin/lr" : std::string("/tmp/lr");
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return folder;
}

bool CLogPersistent::isLogFileName(const std::string& name) {
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".lr") != 0) return false;
    const size_t last = name.rfind('_');
    return last != std::string::npos && last >= 9;
}

CLogPersistent::CLogPersistent(const std::string& folder, Clock clock) : m_clock(std::move(clock)) {
    m_pid = static_cast<int>(getpid());
    m_folderText = folder.empty() ? defaultFolder() : folder;
    std::replace(m_folderText.begin(), m_folderText.end(), '\\', '/');
    if (m_folderText.size() > 511) m_folderText.resize(511);
    _makeFolders(m_folderText);
    _deleteOutOfDate();
    const struct tm now = _localNow();
    m_day = now.tm_mday;
    m_month = now.tm_mon + 1;
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    _createLogFile();
}

CLogPersistent::~CLogPersistent() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_file) {
        if (m_bytes > 0) std::fputs("]", m_file);
        std::fclose(m_file);
        m_file = nullptr;
    }
}

struct tm CLogPersistent::_localNow() const {
    const time_t t = m_clock ? m_clock() : std::time(nullptr);
    struct tm out {};
    localtime_r(&t, &out);
    return out;
}

void CLogPersistent::_deleteOutOfDate() {
    const time_t now = m_clock ? m_clock() : std::time(nullptr);
    const time_t cutoffTime = now - static_cast<time_t>(kLogFileMaxAgeDays) * 86400;
    struct tm cutoff {};
    localtime_r(&cutoffTime, &cutoff);
    const std::string cutoffText = _dateText(cutoff);
    DIR* dir = opendir(m_folderText.c_str());
    if (!dir) return;
    while (struct dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (!isLogFileName(name)) continue;
        const size_t last = name.rfind('_');
        if (name.substr(last - 8, 8) < cutoffText) {
            const std::string path = m_folderText + "/" + name;
            TYX_INFO("delete out-of-date log file " << path);
            unlink(path.c_str());
        }
    }
    closedir(dir);
}

void CLogPersistent::_createLogFile() {
    if (m_file && m_bytes > 0 && !m_currentName.empty()) {
        m_closedNames.push_back(m_currentName);
        // Older ones left out are found by the upload step's next look through the folder.
        if (m_closedNames.size() > kLogScanMaxFiles) m_closedNames.erase(m_closedNames.begin());
    }
    // The file being left stays open (and locked) until the next one holds its lock, so another process
    // sharing the folder always finds one of ours locked while we run.
    FILE* previous = m_file;
    m_file = nullptr;
    _makeFolders(m_folderText);
    const struct tm now = _localNow();
    if (now.tm_mday != m_day || now.tm_mon + 1 != m_month) {
        m_day = now.tm_mday;
        m_month = now.tm_mon + 1;
        m_sequence = 0;
    }
    m_bytes = 0;
    m_unflushed = 0;
    // The file is private to the user and locked while it is the live one: uploaders in other processes
    // leave a locked file, and every file of its process, alone. A name whose file another writer holds
    // (the same process id in another process namespace sharing the folder) is passed over, untouched.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[512];
        std::snprintf(name, sizeof name, "%s_info_%04d%02d%02d_%d.%05d.lr", RtGetProcessName(), now.tm_year + 1900,
                      now.tm_mon + 1, now.tm_mday, m_pid, m_sequence);
        m_currentName = name;
        m_currentPath = m_folderText + "/" + m_currentName;
        ++m_sequence;
        const int fd = open(m_currentPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) break;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        // An empty file is not truncated: truncating marks it for a forced write-back when it closes.
        struct stat st {};
        const bool empty = fstat(fd, &st) == 0 && st.st_size == 0;
        if ((!empty && ftruncate(fd, 0) != 0) || !(m_file = fdopen(fd, "w+"))) close(fd);
        break;
    }
    // Without a file, records are dropped until one opens.
    if (previous) std::fclose(previous);
}

bool CLogPersistent::isLockedByWriter(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

std::string CLogPersistent::processOf(const std::string& name) {
    const size_t last = name.rfind('_');
    if (last == std::string::npos) return std::string();
    const size_t dot = name.find('.', last);
    if (dot == std::string::npos) return std::string();
    return name.substr(last + 1, dot - last - 1);
}

void CLogPersistent::_flush() {
    if (m_file) std::fflush(m_file);
    m_unflushed = 0;
    m_lastFlush = GetTickCountEx();
}

void CLogPersistent::flush() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    _flush();
}

void CLogPersistent::_closeWithBracket() {
    if (!m_file || m_bytes <= 0) return;
    std::fputs("]", m_file);
    _flush();
    _createLogFile();
}

void CLogPersistent::traceString(const std::string& text, bool urgent) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!m_file) return;
    std::fputs(m_bytes == 0 ? "[" : ",", m_file);
    std::fwrite(text.data(), 1, text.size(), m_file);
    m_bytes += 1 + static_cast<int>(text.size());
    m_unflushed += 1 + static_cast<int>(text.size());
    const uint32_t tick = GetTickCountEx();
    if (m_bytes >= kLogFileRollBytes) {
        std::fputs("]", m_file);
        _flush();
        _createLogFile();
    } else if (urgent || m_unflushed >= kLogFileFlushBytes || tick - m_lastFlush >= kLogFileFlushMs) {
        // A burst of lines is written in batches; a line after a quiet spell goes out at once.
        _flush();
    }
    m_lastWrite = tick;

    const struct tm now = _localNow();
    if (now.tm_mday != m_day || now.tm_mon + 1 != m_month) {
        // The record just written stays in the old file, which is closed now.
        m_day = now.tm_mday;
        m_month = now.tm_mon + 1;
        m_sequence = 0;
        if (m_file) {
            if (m_bytes > 0) std::fputs("]", m_file);
            _flush();
        }
        _createLogFile();
    }
}

void CLogPersistent::sendCurrentLogFile() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    _closeWithBracket();
}

void CLogPersistent::closeIfIdle(uint32_t idleMs) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    _flush();
    if (m_file && m_bytes > 0 && GetTickCountEx() - m_lastWrite > idleMs) _closeWithBracket();
}

std::vector<std::string> CLogPersistent::takeClosedNames() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return std::exchange(m_closedNames, {});
}

std::string CLogPersistent::currentName() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    _flush();
    return m_currentName;
}

std::string CLogPersistent::currentPath() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    _flush();
    return m_currentPath;
}

// ---------------------------------------------------------------- CServerLogImpl

CServerLogImpl* CServerLogImpl::instance() {
    static CServerLogImpl* log = [] {
        auto* made = new CServerLogImpl();
        // Never destroyed: the records still waiting for their batch are written when exit flushes the
        // process's streams. Before a fork they are written too, or a child that exits would write the
        // parent's waiting records a second time.
        pthread_atfork([] { CServerLogImpl::instance()->persistent().flush(); }, nullptr, nullptr);
        return made;
    }();
    return log;
}

CServerLogImpl::CServerLogImpl(const std::string& folder, CLogPersistent::Clock clock)
    : m_persistent(folder, std::move(clock)) {}

CServerLogImpl::~CServerLogImpl() { stop(); }

void CServerLogImpl::startForEngine() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        ++m_engines;
    }
    start();
}

void CServerLogImpl::stopForEngine() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_engines == 0 || --m_engines > 0) return;
    }
    stop();
}

void CServerLogImpl::stop() {
    CRtThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        thread = m_logThread;
        m_logThread = nullptr;
        if (thread) m_stopping = true;
    }
    if (!thread) return;
    RtRunOnThreadSyn(thread, [this, thread] { thread->GetTimerQueue()->CancelTimer(this); });
    thread->Stop();
    // The upload under way ended within a few tens of milliseconds of the flag; the bound is a last resort.
    thread->Join(static_cast<uint32_t>(RestClient::getDefaultTimeoutMs()) + 5000);
    thread->Destory(0);
}

bool CServerLogImpl::start() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_logThread) return false;
    CRtThread* thread = nullptr;
    if (CRtThreadManager::Instance()->CreateUserTaskThread(thread, 0, "network") != 0 || !thread) {
        TYX_ERROR("create thread failed");
        return false;
    }
    m_logThread = thread;
    m_stopping = false;
    const int ret = RtRunOnThreadSyn(thread, [this, thread] {
        return thread->GetTimerQueue()->ScheduleTimer(this, nullptr, CRtTimeValue(kLogUploadIntervalSec, 0), 0);
    });
    TYX_INFO("ScheduleTimer ret=" << ret);
    thread->GetEventQueue()->PostEvent(new CSendLogFileEvent(this));
    return true;
}

void CServerLogImpl::setServerURI(const char* uri) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_serverURI = uri ? uri : "";
    TYX_INFO("logServer=" << m_serverURI);
}
std::string CServerLogImpl::serverURI() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_serverURI;
}
void CServerLogImpl::_setText(std::string& field, const char* value) {
    std::lock_guard<std::mutex> g(m_mutex);
    field = value ? value : "";
}
void CServerLogImpl::setProductName(const char* name) { _setText(m_productName, name); }
void CServerLogImpl::setProductVersion(const char* version) { _setText(m_productVersion, version); }
void CServerLogImpl::setDeviceInfo(const char* device) { _setText(m_device, device); }
void CServerLogImpl::setNetworkInfo(const char* network) { _setText(m_network, network); }
void CServerLogImpl::setAppKey(const char* appKey) { _setText(m_appKey, appKey); }
void CServerLogImpl::setRoomId(uint64_t roomId) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(roomId));
    std::lock_guard<std::mutex> g(m_mutex);
    m_roomId = buf;
}
void CServerLogImpl::setRoomKey(const std::string& roomKey) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_roomKey = roomKey;
}
void CServerLogImpl::setUid(uint32_t uid) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_uid = uid;
}
void CServerLogImpl::setClientTag(const char* tag) {
    if (!tag) return;
    std::lock_guard<std::mutex> g(m_mutex);
    m_clientTag = std::string(tag).substr(0, kLogClientTagMax);
    TYX_INFO("clientTag=" << m_clientTag);
}
void CServerLogImpl::setServerTime(uint32_t serverSeconds) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_serverTimeOffset = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)) - serverSeconds);
}
void CServerLogImpl::setRoomState(bool idle) {
    bool report = false;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        report = idle && !m_roomIdle;
        m_roomIdle = idle;
    }
    if (report) fireLogReport();
}
void CServerLogImpl::fireLogReport() {
    m_persistent.sendCurrentLogFile();
    _postUploadStep();
}
void CServerLogImpl::setNetworkQuality(uint32_t send, uint32_t receive) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_sendQuality = send;
    m_recvQuality = receive;
}
void CServerLogImpl::setSystemQuality(uint32_t quality) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_systemQuality = quality;
}

void CServerLogImpl::_postUploadStep() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_logThread) m_logThread->GetEventQueue()->PostEvent(new CSendLogFileEvent(this));
}

uint64_t CServerLogImpl::_timestampMs() const {
    const uint32_t seconds = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)) - m_serverTimeOffset);
    return static_cast<uint64_t>(seconds) * 1000 + GetTickCountEx() % 1000;
}

template <class Fill>
int CServerLogImpl::_write(const char* action, const char* tag, Fill&& fill) {
    std::lock_guard<std::mutex> g(m_mutex);
    json j = json::object();
    j["action"] = action;
    if (tag && *tag) j["tag"] = tag;
    j["productName"] = m_productName;
    j["productVer"] = m_productVersion;
    j["device"] = m_device;
    j["network"] = m_network;
    // Neither the site's key nor the room key travels to the log server: only whether one was set.
    j["appKey"] = TyxRedact(m_appKey);
    j["roomId"] = m_roomId;
    // The room key does not travel to the log server: only whether one was set.
    j["roomKey"] = TyxRedact(m_roomKey);
    j["uid"] = m_uid;
    j["clientTag"] = m_clientTag;
    j["ts"] = _timestampMs();
    fill(j);
    m_persistent.traceString(_dump(j));
    return 0;
}

int CServerLogImpl::logZip(const char* tag, const char* text, bool urgent) {
    CRtTimeValue now = CRtTimeValue::GetTimeOfDay();
    const time_t seconds = static_cast<time_t>(now.GetSec());
    struct tm t {};
    localtime_r(&seconds, &t);
    char buf[kLogDescMax + 1];
    std::snprintf(buf, sizeof buf, "$%04d%02d%02d %02d:%02d:%02d.%03d %d/%ld: %s", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(now.GetUsec() / 1000),
                  _processId(), _threadId(), text ? text : "");
    std::string desc(buf);
    std::replace_if(desc.begin(), desc.end(), [](char c) { return c == '\n' || c == '\r' || c == '|'; }, '+');
    // Error and fatal lines are in the file at once, whatever happens next.
    if (tag && (std::strcmp(tag, "error") == 0 || std::strcmp(tag, "fatal") == 0)) urgent = true;
    // The text of what _write("log", tag, desc) makes, written directly: the members in the same ascending
    // key order and the same escaping, without building a JSON object for each of the many lines.
    std::lock_guard<std::mutex> g(m_mutex);
    std::string record;
    record.reserve(desc.size() + 256 + m_device.size() + m_network.size() + m_clientTag.size());
    const std::string roomKey = TyxRedact(m_roomKey);
    const std::string appKey = TyxRedact(m_appKey);
    const std::pair<const char*, const std::string*> members[] = {
        {"appKey", &appKey},   {"clientTag", &m_clientTag},           {"desc", &desc},
        {"device", &m_device},   {"network", &m_network},               {"productName", &m_productName},
        {"productVer", &m_productVersion}, {"roomId", &m_roomId},       {"roomKey", &roomKey}};
    record += R"({"action":"log")";
    for (const auto& [key, value] : members) {
        record += ",\"";
        record += key;
        record += "\":";
        _appendJsonString(record, *value);
    }
    if (tag && *tag) {
        record += R"(,"tag":)";
        _appendJsonString(record, tag);
    }
    record += R"(,"ts":)";
    _appendUnsigned(record, _timestampMs());
    record += R"(,"uid":)";
    _appendUnsigned(record, m_uid);
    record += '}';
    m_persistent.traceString(record, urgent);
    return 0;
}

const char* CServerLogImpl::tyxLogLevel2Tag(int level) {
    switch (level) {
    case kTyxLogFatal: return "fatal";
    case kTyxLogError: return "error";
    case kTyxLogWarning: return "warning";
    case kTyxLogInfo: return "info";
    case kTyxLogVerbose: return "verbos";
    case kTyxLogDebug: return "debug";
    default: return "";
    }
}

int CServerLogImpl::logZip(TyxLogLevel level, const char* text) {
    return logZip(tyxLogLevel2Tag(level), text, level <= kTyxLogError);
}

const char* CServerLogImpl::networkLogLevel2Tag(int level) {
    switch (level) {
    case 0: return "error";
    case 1: return "warning";
    case 2: return "info";
    case 3: return "verbos";
    default: return "debug";
    }
}

namespace {

void _videoSend(json& j, const TyxEngineVideoSendStats& s, int64_t bitrate) {
    j["uid"] = s.uid;
    j["sourceID"] = std::string(s.sourceID, strnlen(s.sourceID, sizeof s.sourceID));
    j["bytesSent"] = s.bytesSent;
    j["bitrate"] = bitrate;
    j["packetsSent"] = s.packetsSent;
    j["packetsLost"] = s.packetsLost;
    j["width"] = s.width;
    j["height"] = s.height;
    j["framerate"] = s.framerate;
    j["plisReceived"] = s.plisReceived;
}

void _videoRecv(json& j, uint32_t localUid, const TyxEngineVideoRecvStats& s, int64_t bitrate, uint32_t target,
                uint32_t available) {
    j["localUid"] = localUid;
    j["remoteUid"] = s.uid;
    j["sourceID"] = std::string(s.sourceID, strnlen(s.sourceID, sizeof s.sourceID));
    j["bytesReceived"] = s.bytesReceived;
    j["bitrate"] = bitrate;
    j["packetsReceived"] = s.packetsReceived;
    j["packetsLost"] = s.packetsLost;
    j["width"] = s.width;
    j["height"] = s.height;
    j["framerate"] = s.framerate;
    j["plisSent"] = s.plisSent;
    j["availableReceiveBandwidth"] = available;
    j["targetReceiveBandwidth"] = target;
}

void _videoSendBwe(json& j, const TyxEngineVideoSendBweStats& s) {
    j["availableSendBandwidth"] = s.availableSendBandwidth;
    j["targetSendBandwidth"] = s.targetSendBandwidth;
    j["targetEncBitrate"] = s.targetEncBitrate;
    j["actualEncBitrate"] = s.actualEncBitrate;
    j["transmitBitrate"] = s.transmitBitrate;
    j["retransmitBitrate"] = s.retransmitBitrate;
    j["bucketDelay"] = s.bucketDelay;
}

}  // namespace

int CServerLogImpl::statZip(TyxEngineVideoSendStats& s, int64_t bitrate) {
    return _write("videosend", "stat", [&](json& j) { _videoSend(j, s, bitrate); });
}
int CServerLogImpl::statZip(uint32_t localUid, TyxEngineVideoRecvStats& s, int64_t bitrate, uint32_t target,
                            uint32_t available) {
    return _write("videorecv", "stat", [&](json& j) { _videoRecv(j, localUid, s, bitrate, target, available); });
}
int CServerLogImpl::statZip(TyxEngineAudioSendStats& s, int64_t bitrate) {
    return _write("audiosend", "stat", [&](json& j) {
        j["uid"] = s.uid;
        j["bytesSent"] = s.bytesSent;
        j["bitrate"] = bitrate;
        j["packetsSent"] = s.packetsSent;
        j["packetsLost"] = s.packetsLost;
        j["inputLevel"] = s.inputLevel;
    });
}
int CServerLogImpl::statZip(uint32_t localUid, TyxEngineAudioRecvStats& s, int64_t bitrate) {
    return _write("audiorecv", "stat", [&](json& j) {
        j["localUid"] = localUid;
        j["remoteUid"] = s.uid;
        j["bytesReceived"] = s.bytesReceived;
        j["bitrate"] = bitrate;
        j["packetsReceived"] = s.packetsReceived;
        j["packetsLost"] = s.packetsLost;
        j["outputLevel"] = s.outputLevel;
        j["decodingNormal"] = s.decodingNormal;
        j["decodingPLC"] = s.decodingPLC;
        j["decodingPLCCNG"] = s.decodingPLCCNG;
    });
}
int CServerLogImpl::statZip(TyxEngineVideoSendBweStats& s) {
    return _write("videosendbwe", "stat", [&](json& j) {
        j["uid"] = s.uid;
        _videoSendBwe(j, s);
    });
}
int CServerLogImpl::statZipScreenshare(TyxEngineVideoSendStats& s, int64_t bitrate, TyxEngineVideoSendBweStats& bwe) {
    return _write("sssend", "stat", [&](json& j) {
        _videoSend(j, s, bitrate);
        _videoSendBwe(j, bwe);
    });
}
int CServerLogImpl::statZipScreenshare(uint32_t localUid, TyxEngineVideoRecvStats& s, int64_t bitrate,
                                       uint32_t target, uint32_t available) {
    return _write("ssrecv", "stat", [&](json& j) { _videoRecv(j, localUid, s, bitrate, target, available); });
}
int CServerLogImpl::statZip(TyxEngineSystemStats& s, uint32_t uid) {
    return _write("device", "stat", [&](json& j) {
        j["uid"] = uid;
        j["totalCpuUsage"] = s.totalCpuUsage;
        j["totalPhys"] = s.totalPhys;
        j["workingSetSize"] = s.workingSetSize;
        j["memoryLoad"] = s.memoryLoad;
    });
}
int CServerLogImpl::statZip(InternalJoinRoomStats& s) {
    return _write("joinroomstats", "stat", [&](json& j) {
        j["webJoinElapsed"] = s.webJoinElapsed;
        j["getDeviceConfigElapsed"] = s.getDeviceConfigElapsed;
        j["networkProbeElapsed"] = s.networkProbeElapsed;
        j["dataSvrJoinElapsed"] = s.dataSvrJoinElapsed;
        j["rtcSvrJoinElapsed"] = s.rtcSvrJoinElapsed;
        j["svrJoinElapsed"] = s.svrJoinElapsed;
        j["joinRoomElapsed"] = s.joinRoomElapsed;
    });
}

void CServerLogImpl::OnTimeout(const CRtTimeValue&, void*) {
    // Records of a burst that ended wait no longer than one tick for their batch.
    m_persistent.flush();
    sendLogFile();
}

void CServerLogImpl::sendLogFile() {
    std::string uri;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (!m_logThread) return;  // being stopped
        if (!CRtThreadManager::IsEqualCurrentThread(m_logThread->GetThreadId())) {
            TYX_ERROR("upload step called off the log thread");
            return;
        }
        uri = m_serverURI;
    }
    if (uri.empty()) return;
    m_persistent.closeIfIdle(kLogFileIdleCloseMs);

    const std::string folder = m_persistent.folder();
    const std::string current = m_persistent.currentName();
    for (auto& name : m_persistent.takeClosedNames()) m_queue.insert(std::move(name));
    _releaseHeld(folder);
    // The folder is looked through at the first step and then at most once an hour, when nothing known is
    // left to send: this process's own files come from its writer, and held files when their process ends.
    const uint32_t now = GetTickCountEx();
    if (m_queue.empty() && (!m_scanned || now - m_lastScan >= kLogRescanMs)) {
        m_scanned = true;
        m_lastScan = now;
        _scanFolder(folder, current);
    }
    if (m_queue.empty()) return;
    // Oldest first: the names sort by date, then by process and sequence. A file is claimed (moved into a
    // folder of this step's own) before it is read: one another uploader claimed first is theirs, no fault.
    CClaimFolder claim(folder);
    if (!claim.ok()) {
        TYX_WARN("logreport, no claim folder in " << folder << ": " << std::strerror(errno));
        return;
    }
    while (!m_queue.empty()) {
        const std::string name = *m_queue.begin();
        const std::string path = folder + "/" + name;
        const std::string claimed = claim.path() + "/" + name;
        if (name == current) {
            m_queue.erase(m_queue.begin());
            continue;
        }
        if (rename(path.c_str(), claimed.c_str()) != 0) {
            if (errno == ENOENT) {
                TYX_INFO("logreport, taken by another uploader, fileName=" << path);
                m_queue.erase(m_queue.begin());
                continue;
            }
            TYX_WARN("logreport, cannot claim " << path << ": " << std::strerror(errno));
            return;
        }
        if (_sendFile(claimed)) {
            unlink(claimed.c_str());
            m_queue.erase(name);
        } else if (access(path.c_str(), F_OK) == 0 || rename(claimed.c_str(), path.c_str()) != 0) {
            // Not sent: back for a later step (a file of that name that appeared meanwhile is not replaced;
            // the claim stays, and the next look through the folder puts it back).
            TYX_WARN("logreport, the file stays claimed, fileName=" << claimed);
            m_queue.erase(name);
        }
        return;
    }
}

void CServerLogImpl::_scanFolder(const std::string& folder, const std::string& current) {
    m_folderScans.fetch_add(1, std::memory_order_relaxed);
    _recoverClaims(folder);
    // The oldest names (bounded), and each process's newest file: its live one while it runs.
    std::set<std::string> names;
    std::map<std::string, std::string> newest;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == current || !CLogPersistent::isLogFileName(name)) continue;
            std::string& last = newest[CLogPersistent::processOf(name)];
            if (name > last) last = name;
            if (names.size() < kLogScanMaxFiles || name < *names.rbegin()) {
                names.insert(name);
                if (names.size() > kLogScanMaxFiles) names.erase(std::prev(names.end()));
            }
        }
        closedir(dir);
    }
    // Another process sharing the folder uploads its own files: ours are those of this process and of
    // processes that are gone. A process runs while it holds the lock on its live file.
    const std::string self = std::to_string(getpid());
    std::map<std::string, std::vector<std::string>> locked;
    auto check = [&](const std::string& name) {
        if (!CLogPersistent::isLockedByWriter(folder + "/" + name)) return false;
        auto& l = locked[CLogPersistent::processOf(name)];
        if (std::find(l.begin(), l.end(), name) == l.end()) l.push_back(name);
        return true;
    };
    for (const auto& [process, name] : newest) check(name);
    m_held.clear();
    for (const auto& name : names) {
        if (check(name)) continue;  // a live file, of this process (another writer) or of another
        const std::string process = CLogPersistent::processOf(name);
        if (process != self && locked.count(process)) {
            m_held[process].first.push_back(name);
            continue;
        }
        m_queue.insert(name);
    }
    for (auto& [process, files] : m_held) files.second = locked[process];
}

void CServerLogImpl::_releaseHeld(const std::string& folder) {
    for (auto it = m_held.begin(); it != m_held.end();) {
        const auto& live = it->second.second;
        const bool running = std::any_of(live.begin(), live.end(), [&](const std::string& name) {
            return CLogPersistent::isLockedByWriter(folder + "/" + name);
        });
        if (running) {
            ++it;
            continue;
        }
        // Gone: its files, the live ones too, are leftovers now.
        for (const auto& name : it->second.first) m_queue.insert(name);
        for (const auto& name : live) m_queue.insert(name);
        it = m_held.erase(it);
    }
}

bool CServerLogImpl::_sendFile(const std::string& path) {
    std::string uri;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        uri = m_serverURI;
    }
    const std::string url = uri + kLogZipPath;

    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        TYX_ERROR("logreport failed,fopen,fileName= " << path);
        return false;
    }
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    if (size <= 0 || size >= kLogFileMaxUploadBytes) {
        TYX_ERROR("logreport failed,fileSize,fileSize= " << size << ",fileName=" << path);
        return true;
    }
    std::vector<unsigned char> data(static_cast<size_t>(size) + 1);
    const size_t got = std::fread(data.data(), 1, static_cast<size_t>(size), file.get());
    file.reset();
    data.resize(got);
    if (data.empty()) {
        TYX_ERROR("logreport failed,fileSize,fileSize= 0,fileName=" << path);
        return true;
    }
    // A file cut short (the process ended) still makes one JSON array.
    if (data.back() != ']') data.push_back(']');

    const uLong bound = compressBound(static_cast<uLong>(data.size()));
    if (bound == 0) {
        TYX_ERROR("logreport failed,compressBound,fileName= " << path);
        return true;
    }
    std::vector<unsigned char> packed(bound);
    uLongf packedLength = bound;
    const int zret = compress2(packed.data(), &packedLength, data.data(), static_cast<uLong>(data.size()), 9);
    if (zret != Z_OK) {
        TYX_ERROR("logreport failed,compress failed!ret=" << zret << ",fileName=" << path);
        return false;
    }

    RestClient::Connection connection("");
    connection.AppendHeader("Content-Type", "application/x-www-form-urlencoded;charset=UTF-8");
    connection.AppendHeader("Content-Encoding", "deflate");
    connection.SetAbortFlag(&m_stopping);
    const RestClient::Response r = connection.post(url, packed.data(), static_cast<int>(packedLength));
    if (r.code != 200 && m_stopping.load()) {
        TYX_INFO("logreport stopped,the file stays,fileName=" << path);
        return false;
    }
    if (r.code == 200) {
        int code = 0;
        std::string msg, error;
        if (!TyxParseLogUploadReply(r.body, code, msg, error))
            TYX_ERROR("logreport failed,json exception = " << error << ",http body=" << r.body << ",fileName=" << path);
        else if (code != 0)
            TYX_WARN("logreport failed,code = " << code << ",msg=" << msg << ",fileName=" << path);
        TYX_INFO("logreport fileSize=" << static_cast<unsigned>(data.size()) << ",len="
                                       << static_cast<unsigned>(packedLength));
        return true;
    }
    const uint32_t now = GetTickCountEx();
    if (!m_failureReported || now - m_lastFailureReport > kLogUploadFailureReportMs - 1) {
        m_failureReported = true;
        m_lastFailureReport = now;
        TYX_ERROR("logreport failed,http code = " << r.code << ",body=" << r.body);
        for (const auto& [key, value] : r.headers) {
            TYX_ERROR("logreport failed,http head key = " << key << ",http head value=" << value);
        }
    }
    return false;
}

bool TyxParseLogUploadReply(const std::string& body, int& code, std::string& msg, std::string& error) {
    try {
        const json j = json::parse(body);
        const json& c = j.at("code");
        const bool whole = c.is_number_integer() &&
                           (c.is_number_unsigned() ? c.get<uint64_t>() <= static_cast<uint64_t>(INT_MAX)
                                                   : c.get<int64_t>() >= INT_MIN && c.get<int64_t>() <= INT_MAX);
        if (!whole) {
            error = "code is not a whole number";
            return false;
        }
        code = c.get<int>();
        msg = j.at("msg").get<std::string>();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// ---------------------------------------------------------------- trace and the media engine's lines

int TyxLogLevel2RTLogLevel(TyxLogLevel level) {
    switch (level) {
    case kTyxLogFatal:
    case kTyxLogError: return RT_LOG_ERROR;
    case kTyxLogWarning: return RT_LOG_WARNING;
    case kTyxLogInfo:
    case kTyxLogVerbose: return RT_LOG_INFO;
    case kTyxLogDebug: return RT_LOG_DETAIL;
    default: return RT_LOG_INFO;
    }
}

void trace(TyxLogLevel level, const char* text, bool toServer) {
    char buf[4096];
    CRtLog::CRtLogRecorder line(buf, sizeof buf);
    line << (text ? text : "");
    if (toServer) {
        CRtLogCenter::GetLog()->TraceString(TyxLogLevel2RTLogLevel(level), 0, line);
        CServerLogImpl::instance()->logZip(kTraceTag, line, level <= kTyxLogError);
        return;
    }
    int rt = 0;
    switch (level) {
    case kTyxLogFatal:
    case kTyxLogError: rt = RT_LOG_ERROR; break;
    case kTyxLogWarning: rt = RT_LOG_WARNING; break;
    case kTyxLogInfo: rt = RT_LOG_INFO; break;
    case kTyxLogVerbose: rt = RT_LOG_STATE; break;
    case kTyxLogDebug: rt = RT_LOG_DETAIL; break;
    default: return;
    }
    CRtLogCenter::GetLog()->TraceString(rt, 0, line);
}

void TyxWriteRtcLog(int level, int flags, const char* text, int length) {
    static std::atomic<uint64_t> s_rtcLogCount{0};
    if (!text || length <= 0) return;
    int rt = -1;
    switch (level) {
    case 0:
    case 1: rt = RT_LOG_ERROR; break;
    case 2: rt = RT_LOG_WARNING; break;
    case 3: rt = RT_LOG_INFO; break;
    case 4: rt = RT_LOG_STATE; break;
    case 5: rt = RT_LOG_DETAIL; break;
    default: break;
    }
    const bool local = rt >= 0 && CRtLogCenter::GetLog()->IsEnabled(rt);
    // Most lines of the media engine go nowhere: they are not copied.
    if (!local && !(flags & 1)) return;
    const std::string body(text, strnlen(text, static_cast<size_t>(length)));
    if (local) {
        char buf[4096];
        CRtLog::CRtLogRecorder line(buf, sizeof buf);
        line << "[rtc]" << body;
        CRtLogCenter::GetLog()->TraceString(rt, 0, line);
    }
    if (flags & 1) {
        const uint64_t count = ++s_rtcLogCount;
        if (count % 100 == 0) TYX_INFO("rtcLogCount=" << count);
        CServerLogImpl::instance()->logZip(static_cast<TyxLogLevel>(level), body.c_str());
    }
}

}  // namespace tyx
