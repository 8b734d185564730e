// The server log: JSON records written into small local files and uploaded, compressed, to the
// collaboration service's log server, one file per step; a file is deleted once the server took it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rtutil/RtThread.h"
#include "tyx/TyxRoomTypes.h"
#include "tyx/TyxStats.h"
#include "tyx/TyxTrace.h"

namespace tyx {

// Sizes and times of the local files and their uploads.
constexpr int kLogFileRollBytes = 51200;
constexpr long kLogFileMaxUploadBytes = 102400;
constexpr uint32_t kLogFileIdleCloseMs = 3000;
// Records are written to the file in batches: at the latest once this many bytes wait, or with the first
// record after this many milliseconds, or when asked to (urgent records, the file closing, a reader).
constexpr int kLogFileFlushBytes = 4096;
constexpr uint32_t kLogFileFlushMs = 100;
constexpr int kLogFileMaxAgeDays = 30;
constexpr uint32_t kLogUploadIntervalSec = 3;
// The upload step looks through the log folder at its first step, then at most once an hour (when it has
// nothing left to send); it keeps the oldest kLogScanMaxFiles names it finds.
constexpr uint32_t kLogRescanMs = 3600 * 1000;
constexpr size_t kLogScanMaxFiles = 2000;
constexpr uint32_t kLogUploadFailureReportMs = 60000;
constexpr size_t kLogClientTagMax = 100;
constexpr size_t kLogDescMax = 2046;
inline constexpr const char* kLogZipPath = "/api/v1.0/logZip";
inline constexpr const char* kTraceTag = "tyxtrace";

// The local files: "<process>_info_<YYYYMMDD>_<pid>.<sequence>.lr", each one JSON array of records. The live
// file is locked (flock) by its writer.
class CLogPersistent {
public:
    using Clock = std::function<time_t()>;

    // folder empty: "$XDG_STATE_HOME/brelin/lr" (~/.local/state/brelin/lr) ("/tmp/lr" without a home folder). clock null: the real time.
    // Creates the folder (private to the user), deletes files older than 30 days, opens the first file.
    explicit CLogPersistent(const std::string& folder = std::string(), Clock clock = nullptr);
    virtual ~CLogPersistent();
    CLogPersistent(const CLogPersistent&) = delete;
    CLogPersistent& operator=(const CLogPersistent&) = delete;

    // Appends one record; rolls the file at 51200 bytes and when the local date changes. The record reaches
    // the file with the next batch, or at once when `urgent` (errors: whatever happens next, they are kept).
    void traceString(const std::string& text, bool urgent = true);
    // Writes the records still waiting into the file.
    void flush();
    // Closes the current file when it has content and opens the next.
    void sendCurrentLogFile();
    // Closes the current file when it has content and nothing was written for more than idleMs.
    void closeIfIdle(uint32_t idleMs);
    // The names of the files with content this writer closed since the last call (the newest
    // kLogScanMaxFiles of them).
    std::vector<std::string> takeClosedNames();

    const std::string& folder() const { return m_folderText; }
    // The live file; every record written so far is in it.
    std::string currentName();
    std::string currentPath();

    // The default folder for this user.
    static std::string defaultFolder();
    // Files the writer makes: ends in ".lr" and has a '_' with at least nine characters before its last '_'.
    static bool isLogFileName(const std::string& name);
    // Whether a writer holds the lock of this file (it is some running process's live file).
    static bool isLockedByWriter(const std::string& path);
    // The process id text of a file name ("" when the name has none).
    static std::string processOf(const std::string& name);

private:
    void _createLogFile();
    void _flush();
    void _closeWithBracket();
    void _deleteOutOfDate();
    struct tm _localNow() const;

    FILE* m_file = nullptr;
    int m_sequence = 0;
    int m_bytes = 0;
    uint32_t m_lastWrite = 0;
    int m_unflushed = 0;
    uint32_t m_lastFlush = 0;
    int m_pid = 0;
    std::string m_folderText;
    int m_day = 0;
    int m_month = 0;
    std::string m_currentPath;
    std::string m_currentName;
    std::vector<std::string> m_closedNames;
    std::recursive_mutex m_mutex;
    Clock m_clock;
};

class CServerLogImpl : public IRtTimerHandler {
public:
    // The process's server log, made on first use, never destroyed.
    static CServerLogImpl* instance();

    // A server log over its own folder (tests use private ones; the process uses instance()).
    explicit CServerLogImpl(const std::string& folder = std::string(), CLogPersistent::Clock clock = nullptr);
    ~CServerLogImpl() override;

    bool start();
    // Ends the upload thread and waits for it; an upload under way is cut off at once and its file stays for
    // the next upload. The thread must not outlive what it uses: the process's folders, files and the network
    // library all go when the process ends.
    void stop();
    // Each engine keeps the uploader running while it lives: the first starts it, the last one gone stops it.
    void startForEngine();
    void stopForEngine();
    void setServerURI(const char* uri);
    std::string serverURI();
    void setProductName(const char* name);
    void setProductVersion(const char* version);
    void setDeviceInfo(const char* device);
    void setNetworkInfo(const char* network);
    void setAppKey(const char* appKey);
    void setRoomId(uint64_t roomId);
    void setRoomKey(const std::string& roomKey);
    void setUid(uint32_t uid);
    void setClientTag(const char* tag);
    void setServerTime(uint32_t serverSeconds);
    void setRoomState(bool idle);
    void fireLogReport();
    void setNetworkQuality(uint32_t send, uint32_t receive);
    void setSystemQuality(uint32_t quality);

    // One "log" record. An urgent one (errors and fatal lines; the tags "error" and "fatal" count as urgent)
    // goes into the file at once, the others with the next batch.
    int logZip(const char* tag, const char* text, bool urgent = false);
    int logZip(TyxLogLevel level, const char* text);
    static const char* networkLogLevel2Tag(int level);
    static const char* tyxLogLevel2Tag(int level);

    int statZip(TyxEngineVideoSendStats& stats, int64_t bitrate);
    int statZip(uint32_t localUid, TyxEngineVideoRecvStats& stats, int64_t bitrate, uint32_t target,
                uint32_t available);
    int statZip(TyxEngineAudioSendStats& stats, int64_t bitrate);
    int statZip(uint32_t localUid, TyxEngineAudioRecvStats& stats, int64_t bitrate);
    int statZip(TyxEngineVideoSendBweStats& stats);
    int statZipScreenshare(TyxEngineVideoSendStats& stats, int64_t bitrate, TyxEngineVideoSendBweStats& bwe);
    int statZipScreenshare(uint32_t localUid, TyxEngineVideoRecvStats& stats, int64_t bitrate, uint32_t target,
                           uint32_t available);
    int statZip(TyxEngineSystemStats& stats, uint32_t uid);
    int statZip(InternalJoinRoomStats& stats);

    // One upload step; runs on the log thread only.
    void sendLogFile();
    CRtThread* logThread() const { return m_logThread; }
    CLogPersistent& persistent() { return m_persistent; }

    void OnTimeout(const CRtTimeValue& now, void* argument) override;

    // How many times the upload step looked through the log folder; rescanFolder() has the next step look
    // again whatever the time (on the log thread).
    unsigned folderScans() const { return m_folderScans; }
    void rescanFolder() { m_scanned = false; }

private:
    friend class CSendLogFileEvent;
    // Writes one record: "action", the head, then the record's own members (which may replace "uid").
    template <class Fill>
    int _write(const char* action, const char* tag, Fill&& fill);
    bool _sendFile(const std::string& path);
    // Fills the upload queue from the folder (on the log thread).
    void _scanFolder(const std::string& folder, const std::string& current);
    // Queues the files of held-back processes that are gone now.
    void _releaseHeld(const std::string& folder);
    void _postUploadStep();
    // Sets one of the text fields under the lock (null sets "").
    void _setText(std::string& field, const char* value);
    uint64_t _timestampMs() const;

    std::string m_serverURI;
    std::string m_productName = "tyxengine";
    std::string m_productVersion = "1.0";
    std::string m_device;
    std::string m_network;
    std::string m_appKey;
    std::string m_roomId;
    std::string m_roomKey;
    uint32_t m_uid = 0;
    std::string m_clientTag;
    bool m_roomIdle = true;
    uint32_t m_sendQuality = 5;
    uint32_t m_recvQuality = 5;
    uint32_t m_systemQuality = 0;
    std::mutex m_mutex;
    CRtThread* m_logThread = nullptr;
    int m_engines = 0;
    // Set by stop(): ends the upload request in flight.
    std::atomic<bool> m_stopping{false};
    uint32_t m_serverTimeOffset = 0;
    CLogPersistent m_persistent;
    uint32_t m_lastFailureReport = 0;
    bool m_failureReported = false;
    // The upload step's own (log thread): files to send, oldest first; files of other running processes,
    // by process, with that process's locked files; when the folder was last looked through.
    std::set<std::string> m_queue;
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> m_held;
    bool m_scanned = false;
    uint32_t m_lastScan = 0;
    std::atomic<unsigned> m_folderScans{0};
};

// A posted upload step.
class CSendLogFileEvent : public IRtEvent {
public:
    explicit CSendLogFileEvent(CServerLogImpl* log) : m_log(log) {}
    int OnEventFire() override {
        m_log->sendLogFile();
        return 0;
    }

private:
    CServerLogImpl* m_log;
};

// The log server's answer to an upload (status 200): {"code": int, "msg": string}. false, with `error`
// saying why, when the body is not that.
bool TyxParseLogUploadReply(const std::string& body, int& code, std::string& msg, std::string& error);

// A line of the media engine's own log: local "[rtc]" line and, when bit 0 of flags is set, a server-log
// record of the same level. Called by the engine object's media-engine log sink.
void TyxWriteRtcLog(int level, int flags, const char* text, int length);

}  // namespace tyx
