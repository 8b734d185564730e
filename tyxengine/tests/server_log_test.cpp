#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "RtLogCapture.h"
#include "SilentServer.h"
#include "log/ServerLog.h"
#include "rtutil/RtLog.h"
#include "rtutil/RtUtil.h"

using namespace tyx;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// Folders made by these tests, removed when the test process ends.
struct TempDirs {
    std::vector<std::string> dirs;
    ~TempDirs() {
        for (const auto& d : dirs) {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
    }
};
TempDirs& Temps() {
    static TempDirs temps;
    return temps;
}

std::string MakeTempDir(const char* tag) {
    std::string tmpl = "/tmp/tyx_" + std::string(tag) + "_XXXXXX";
    const char* dir = mkdtemp(tmpl.data());
    if (!dir) return "/tmp";
    Temps().dirs.push_back(dir);
    return dir;
}

// The process-wide server log (used by trace) lives under HOME: keep it private to this test run.
const std::string kHome = [] {
    const std::string dir = MakeTempDir("log_home");
    setenv("HOME", dir.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    return dir;
}();

std::vector<std::string> List(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string DateText(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

// A local noon, so a day's steps never cross two dates at once.
time_t Noon(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    return mktime(&tm);
}

// Parses a closed file: a JSON array of records.
json Records(const std::string& path) { return json::parse(Read(path)); }

// A sanitizer build runs several times slower: bounds in seconds are scaled there.
#if defined(BRELIN_SANITIZED)
constexpr double kSlowBuild = 3.0;
#else
constexpr double kSlowBuild = 1.0;
#endif

}  // namespace

// ---- records ----

TEST(ServerLogRecords, LogRecordHeadAndDescription) {
    const std::string dir = MakeTempDir("rec");
    CServerLogImpl log(dir);
    log.setAppKey("app");
    log.setRoomId(18446744073709551615ULL);
    log.setRoomKey("s3cret");
    log.setUid(42);
    log.setProductVersion("2.1");
    log.setDeviceInfo("dev");
    log.setClientTag(std::string(150, 'c').c_str());
    log.setClientTag(nullptr);  // changes nothing
    EXPECT_EQ(log.logZip("mytag", "line one\nline|two\r"), 0);
    EXPECT_EQ(log.logZip(kTyxLogWarning, std::string(5000, 'x').c_str()), 0);
    log.logZip(static_cast<TyxLogLevel>(9), "no tag");
    log.persistent().sendCurrentLogFile();

    const auto files = List(dir);
    ASSERT_EQ(files.size(), 2u);  // the closed file and the next, empty one
    const std::string raw = Read(dir + "/" + files[0]);
    EXPECT_EQ(raw.front(), '[');
    EXPECT_EQ(raw.back(), ']');
    // Members in ascending key order, compact.
    const std::string first = raw.substr(1, raw.find("},{") );
    // The site's key, like the room key, is written only as whether one was set.
    EXPECT_EQ(first.rfind("{\"action\":\"log\",\"appKey\":\"***\",\"clientTag\":\"", 0), 0u) << first;
    EXPECT_EQ(raw.find("s3cret"), std::string::npos);

    const json records = json::parse(raw);
    ASSERT_EQ(records.size(), 3u);
    const json& r = records[0];
    EXPECT_EQ(r["tag"], "mytag");
    EXPECT_EQ(r["productName"], "tyxengine");
    EXPECT_EQ(r["productVer"], "2.1");
    EXPECT_EQ(r["device"], "dev");
    EXPECT_EQ(r["network"], "");
    EXPECT_EQ(r["roomId"], "18446744073709551615");
    EXPECT_EQ(r["roomKey"], "***");
    EXPECT_EQ(r["uid"], 42);
    EXPECT_EQ(r["clientTag"], std::string(100, 'c'));
    EXPECT_TRUE(r["ts"].is_number_unsigned());
    const std::string desc = r["desc"];
    EXPECT_EQ(desc[0], '$');
    EXPECT_NE(desc.find(" " + std::to_string(getpid()) + "/"), std::string::npos);
    EXPECT_EQ(desc.substr(desc.size() - 20), ": line one+line+two+");
    EXPECT_EQ(desc.find('\n'), std::string::npos);

    EXPECT_EQ(records[1]["tag"], "warning");
    EXPECT_EQ(records[1]["desc"].get<std::string>().size(), kLogDescMax);
    EXPECT_FALSE(records[2].contains("tag"));
}

// Log records are written as text directly: each must be exactly the compact JSON dump of its members (keys in
// ascending order, the library's escaping), whatever the head fields and the line hold.
TEST(ServerLogRecords, LogRecordIsTheJsonDumpOfItsMembers) {
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"plain", "plain text"},
        {"empty", ""},
        {"quote and backslash", "say \"hi\" C:\\path"},
        {"control characters", std::string("tab\there\x01\x1f bell\x07 del\x7f")},
        {"UTF-8", "caf\xc3\xa9 \xe2\x82\xac"},
        {"invalid UTF-8", "bad \xff\xfe byte \xc3"},
    };
    for (const auto& [what, text] : texts) {
        SCOPED_TRACE(what);
        const std::string dir = MakeTempDir("dump");
        CServerLogImpl log(dir);
        log.setAppKey(text.c_str());
        log.setDeviceInfo(text.c_str());
        log.setNetworkInfo(text.c_str());
        log.setProductName(text.c_str());
        log.setProductVersion(text.c_str());
        log.setClientTag(text.c_str());
        log.setRoomKey(text);
        log.setRoomId(7);
        log.setUid(4294967295u);
        log.logZip("tag", text.c_str());
        log.logZip(text.c_str(), "line");  // the text as the tag; an empty tag is left out
        log.logZip(nullptr, text.c_str());
        log.persistent().sendCurrentLogFile();

        const std::string raw = Read(dir + "/" + List(dir)[0]);
        const json records = json::parse(raw);
        ASSERT_EQ(records.size(), 3u);
        std::string expected = "[";
        for (size_t i = 0; i < records.size(); ++i) {
            if (i) expected += ",";
            expected += records[i].dump(-1, ' ', false, json::error_handler_t::replace);
        }
        EXPECT_EQ(raw, expected + "]");
        const json& r = records[0];
        EXPECT_EQ(r["action"], "log");
        EXPECT_EQ(r["uid"], 4294967295u);
        EXPECT_EQ(r["roomId"], "7");
        EXPECT_EQ(r["roomKey"], text.empty() ? "" : "***");
        EXPECT_EQ(records[1].contains("tag"), !text.empty());
        EXPECT_FALSE(records[2].contains("tag"));
        if (std::string(what) != "invalid UTF-8") {
            EXPECT_EQ(r["appKey"], text.empty() ? "" : "***");
            EXPECT_EQ(r["productVer"], text);
            const std::string desc = r["desc"];
            EXPECT_EQ(desc.substr(desc.size() - text.size() - 2), ": " + text);
        } else {
            // Undecodable bytes become U+FFFD, as the JSON library writes them.
            EXPECT_NE(r["productVer"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos);
            EXPECT_EQ(r["appKey"], "***");
        }
    }
}

// A burst of lines is written in batches; a reader of the live file, an error line and a closed file each see
// every record written before them.
TEST(ServerLogRecords, BatchedRecordsReachTheFile) {
    const std::string dir = MakeTempDir("batch");
    CServerLogImpl log(dir);
    const std::string path = log.persistent().currentPath();
    for (int i = 0; i < 50; ++i) log.logZip("info", ("burst " + std::to_string(i)).c_str());
    // An error is in the file at once, with everything before it.
    log.logZip(kTyxLogError, "failed");
    std::string text = Read(path);
    EXPECT_NE(text.find("burst 49"), std::string::npos);
    EXPECT_NE(text.find("failed"), std::string::npos);
    log.logZip("error", "tagged error");
    EXPECT_NE(Read(path).find("tagged error"), std::string::npos);

    log.logZip("info", "waiting");
    EXPECT_NE(Read(log.persistent().currentPath()).find("waiting"), std::string::npos);
    log.logZip("info", "last");
    log.persistent().sendCurrentLogFile();
    const json records = Records(path);
    ASSERT_EQ(records.size(), 54u);
    EXPECT_EQ(records[0]["desc"].get<std::string>().substr(records[0]["desc"].get<std::string>().size() - 7),
              "burst 0");
    EXPECT_EQ(records[53]["desc"].get<std::string>().substr(records[53]["desc"].get<std::string>().size() - 4),
              "last");
}

TEST(ServerLogRecords, TimestampFollowsServerTime) {
    const std::string dir = MakeTempDir("ts");
    CServerLogImpl log(dir);
    log.setServerTime(static_cast<uint32_t>(std::time(nullptr) - 3600));  // server an hour behind
    log.logZip("t", "x");
    log.persistent().sendCurrentLogFile();
    const json r = Records(dir + "/" + List(dir)[0])[0];
    const uint64_t expect = static_cast<uint64_t>(std::time(nullptr) - 3600) * 1000;
    EXPECT_NEAR(static_cast<double>(r["ts"].get<uint64_t>()), static_cast<double>(expect), 3000.0);
}

TEST(ServerLogRecords, StatisticsRecords) {
    const std::string dir = MakeTempDir("stat");
    CServerLogImpl log(dir);
    log.setUid(5);
    TyxEngineVideoSendStats vs;
    vs.uid = 9;
    std::strcpy(vs.sourceID, "cam0");
    vs.bytesSent = 1LL << 40;
    vs.width = 640;
    TyxEngineVideoSendBweStats bwe;
    bwe.uid = 3;
    bwe.bucketDelay = -2;
    TyxEngineSystemStats sys;
    sys.totalPhys = 1ULL << 35;
    TyxEngineVideoRecvStats vr;
    vr.uid = 11;
    InternalJoinRoomStats join;
    join.joinRoomElapsed = 1234;
    log.statZip(vs, 800000);
    log.statZipScreenshare(vs, 5, bwe);
    log.statZip(sys, 77);
    log.statZip(1, vr, 2, 3, 4);
    log.statZip(join);
    log.persistent().sendCurrentLogFile();
    const json r = Records(dir + "/" + List(dir)[0]);
    ASSERT_EQ(r.size(), 5u);
    for (const auto& rec : r) EXPECT_EQ(rec["tag"], "stat");
    EXPECT_EQ(r[0]["action"], "videosend");
    EXPECT_EQ(r[0]["uid"], 9);  // the record's own uid replaces the head's
    EXPECT_EQ(r[0]["sourceID"], "cam0");
    EXPECT_EQ(r[0]["bytesSent"], 1LL << 40);
    EXPECT_EQ(r[0]["bitrate"], 800000);
    EXPECT_EQ(r[1]["action"], "sssend");
    EXPECT_EQ(r[1]["bucketDelay"], -2);
    EXPECT_EQ(r[1]["uid"], 9);
    EXPECT_EQ(r[2]["action"], "device");
    EXPECT_EQ(r[2]["uid"], 77);
    EXPECT_EQ(r[2]["totalPhys"], 1ULL << 35);
    EXPECT_EQ(r[3]["action"], "videorecv");
    EXPECT_EQ(r[3]["localUid"], 1);
    EXPECT_EQ(r[3]["remoteUid"], 11);
    EXPECT_EQ(r[3]["targetReceiveBandwidth"], 3);
    EXPECT_EQ(r[3]["availableReceiveBandwidth"], 4);
    EXPECT_EQ(r[3]["uid"], 5);
    EXPECT_EQ(r[4]["action"], "joinroomstats");
    EXPECT_EQ(r[4]["joinRoomElapsed"], 1234);
}

TEST(ServerLogRecords, LevelTags) {
    const std::vector<std::pair<int, std::string>> tyx = {{0, "fatal"}, {1, "error"}, {2, "warning"}, {3, "info"},
                                                          {4, "verbos"}, {5, "debug"}, {6, ""}, {-1, ""}};
    for (auto& [level, tag] : tyx) EXPECT_EQ(CServerLogImpl::tyxLogLevel2Tag(level), tag);
    const std::vector<std::pair<int, std::string>> rt = {{0, "error"}, {1, "warning"}, {2, "info"}, {3, "verbos"},
                                                         {5, "debug"}, {4, "debug"}, {9, "debug"}};
    for (auto& [level, tag] : rt) EXPECT_EQ(CServerLogImpl::networkLogLevel2Tag(level), tag);
}

TEST(ServerLogRecords, TraceLevels) {
    const std::vector<std::pair<int, int>> toServer = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 5}, {7, 2}};
    for (auto& [tyxLevel, rtLevel] : toServer) {
        EXPECT_EQ(TyxLogLevel2RTLogLevel(static_cast<TyxLogLevel>(tyxLevel)), rtLevel) << tyxLevel;
    }
    CRtLogCapture capture(RT_LOG_DETAIL);
    trace(kTyxLogVerbose, "local four", false);
    trace(static_cast<TyxLogLevel>(7), "local seven", false);
    trace(kTyxLogVerbose, "server four", true);
    trace(static_cast<TyxLogLevel>(7), "server seven", true);
    capture.stop();
    const auto lines = capture.linesWithLevels();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::make_pair(3, std::string("local four")));
    EXPECT_EQ(lines[1], std::make_pair(2, std::string("server four")));
    EXPECT_EQ(lines[2], std::make_pair(2, std::string("server seven")));

    // The two server lines went into the process's server log as "tyxtrace" records.
    CServerLogImpl::instance()->persistent().sendCurrentLogFile();
    const std::string folder = CServerLogImpl::instance()->persistent().folder();
    EXPECT_EQ(folder, kHome + "/.local/state/brelin/lr");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    json all = json::array();
    for (const auto& name : List(folder)) {
        const std::string text = Read(folder + "/" + name);
        if (!text.empty()) {
            for (auto& r : json::parse(text)) all.push_back(r);
        }
    }
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["tag"], "tyxtrace");
    EXPECT_NE(all[0]["desc"].get<std::string>().find(": server four"), std::string::npos);
}

TEST(ServerLogRecords, MediaEngineLines) {
    CRtLogCapture capture(RT_LOG_DETAIL);
    TyxWriteRtcLog(4, 0, "state line", 10);
    TyxWriteRtcLog(9, 1, "odd level", 9);
    TyxWriteRtcLog(1, 0, "cut here", 3);
    TyxWriteRtcLog(1, 1, nullptr, 3);
    TyxWriteRtcLog(1, 1, "x", 0);
    capture.stop();
    const auto lines = capture.linesWithLevels();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(3, std::string("[rtc]state line")));
    EXPECT_EQ(lines[1], std::make_pair(0, std::string("[rtc]cut")));
    CServerLogImpl::instance()->persistent().sendCurrentLogFile();
    const std::string folder = CServerLogImpl::instance()->persistent().folder();
    bool found = false;
    for (const auto& name : List(folder)) {
        const std::string text = Read(folder + "/" + name);
        if (text.find("odd level") != std::string::npos) {
            found = true;
            EXPECT_FALSE(json::parse(text)[0].contains("tag"));  // a level above 5 has no tag
        }
    }
    EXPECT_TRUE(found);
}

// ---- files ----

TEST(LogFiles, RollOverAt51200Bytes) {
    const std::string dir = MakeTempDir("roll");
    CLogPersistent files(dir);
    const std::string record = "{\"r\":\"" + std::string(990, 'a') + "\"}";  // 998 bytes
    const std::string first = files.currentName();
    int written = 0;
    while (files.currentName() == first) {
        files.traceString(record);
        ++written;
    }
    // 51 records make 50898 bytes, the 52nd crosses 51200.
    EXPECT_EQ(written, 52);
    const std::string closed = Read(dir + "/" + first);
    EXPECT_GE(closed.size(), 51200u);
    EXPECT_EQ(closed.back(), ']');
    EXPECT_EQ(json::parse(closed).size(), 52u);
    files.traceString(record);
    EXPECT_EQ(Read(files.currentPath()), "[" + record);
    EXPECT_NE(files.currentName().find(".00001.lr"), std::string::npos);
    EXPECT_NE(first.find(std::string(RtGetProcessName()) + "_info_"), std::string::npos);
    EXPECT_NE(first.find("_" + std::to_string(getpid()) + ".00000.lr"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(files.currentPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogFiles, DateChangeClosesTheFileAfterItsRecord) {
    const std::string dir = MakeTempDir("date");
    std::atomic<time_t> now{Noon(std::time(nullptr))};
    CLogPersistent files(dir, [&] { return now.load(); });
    files.traceString("{\"n\":1}");
    files.sendCurrentLogFile();  // sequence 00001 is current now
    files.traceString("{\"n\":2}");
    const std::string before = files.currentName();
    EXPECT_NE(before.find(DateText(now) + "_"), std::string::npos);
    EXPECT_NE(before.find(".00001.lr"), std::string::npos);

    now = now + 86400;
    files.traceString("{\"n\":3}");  // still written into the old file, which then closes
    EXPECT_EQ(Read(dir + "/" + before), "[{\"n\":2},{\"n\":3}]");
    const std::string after = files.currentName();
    EXPECT_NE(after.find(DateText(now) + "_"), std::string::npos);
    EXPECT_NE(after.find(".00000.lr"), std::string::npos);
    files.traceString("{\"n\":4}");
    EXPECT_EQ(Read(files.currentPath()), "[{\"n\":4}");
}

TEST(LogFiles, OutOfDateFilesAreDeletedAtStart) {
    const std::string dir = MakeTempDir("age");
    const time_t now = Noon(std::time(nullptr));
    const std::string old = "p_info_" + DateText(now - 31 * 86400) + "_1.00000.lr";
    const std::string recent = "p_info_" + DateText(now - 29 * 86400) + "_1.00003.lr";
    const std::string foreign = "notes_" + DateText(now - 90 * 86400) + "_1.txt";
    for (const auto& n : {old, recent, foreign}) Write(dir + "/" + n, "[]");
    {
        CLogPersistent files(dir, [&] { return now; });
        const auto names = List(dir);
        EXPECT_EQ(std::count(names.begin(), names.end(), old), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), recent), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), foreign), 1);
    }
}

TEST(LogFiles, FolderIsPrivateAndCreatedWithParents) {
    const std::string dir = MakeTempDir("mk") + "/a/b/lr";
    CLogPersistent files(dir);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir + "/..").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// ---- uploads against the devserver ----

namespace {

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        kept = MakeTempDir("kept");
        ASSERT_TRUE(server.Start({"--test-hooks", "--log-dir", kept})) << server.Error();
        base = "http://127.0.0.1:" + std::to_string(server.Port("http"));
        dir = MakeTempDir("up");
        log = std::make_unique<CServerLogImpl>(dir);
    }
    void TearDown() override { log.reset(); }

    // Runs upload steps on the log thread until `done` holds (or gives up).
    template <class Done>
    bool Steps(Done done, int max = 20) {
        for (int i = 0; i < max && !done(); ++i) {
            RtRunOnThreadSyn(log->logThread(), [&] { log->sendLogFile(); });
        }
        return done();
    }
    std::vector<std::string> LogFiles() {
        std::vector<std::string> out;
        for (auto& n : List(dir)) {
            if (n != log->persistent().currentName()) out.push_back(n);
        }
        return out;
    }
    std::string Name(int seq) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "t_info_%s_1.%05d.lr", DateText(std::time(nullptr)).c_str(), seq);
        return buf;
    }

    devserver::testing::DevServerProcess server;
    std::string kept, base, dir;
    std::unique_ptr<CServerLogImpl> log;
};

}  // namespace

TEST_F(UploadTest, UploadsEachFileAndDeletesItAfter200) {
    log->setServerURI(base.c_str());
    ASSERT_TRUE(log->start());
    EXPECT_FALSE(log->start());
    log->logZip("a", "first");
    log->fireLogReport();
    log->logZip("b", "second");
    log->fireLogReport();
    ASSERT_TRUE(Steps([&] { return LogFiles().empty() && List(kept).size() == 2; })) << List(kept).size();
    std::string both;
    for (const auto& n : List(kept)) both += Read(kept + "/" + n);
    EXPECT_NE(both.find(": first"), std::string::npos);
    EXPECT_NE(both.find(": second"), std::string::npos);
    EXPECT_TRUE(json::parse(Read(kept + "/" + List(kept)[0])).is_array());
}

TEST_F(UploadTest, CutFileIsClosedAndBadSizesAreDeletedUnsent) {
    Write(dir + "/" + Name(0), R"([{"action":"log","desc":"cut"})");
    Write(dir + "/" + Name(1), "");
    Write(dir + "/" + Name(2), "[" + std::string(102398, ' ') + "]");  // 102400 bytes: too large
    Write(dir + "/" + Name(3), "[" + std::string(102397, ' ') + "]");  // 102399 bytes: still sent
    log->setServerURI(base.c_str());
    ASSERT_TRUE(log->start());
    ASSERT_TRUE(Steps([&] { return LogFiles().empty(); }));
    const auto names = List(kept);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(Read(kept + "/" + names[0]), R"([{"action":"log","desc":"cut"}])");
    EXPECT_EQ(Read(kept + "/" + names[1]).size(), 102399u);  // the closing ']' was already there
}

// A folder full of leftovers (thousands of files of a process that is gone) is looked through once: each
// later step sends the next oldest file without reading the folder again.
TEST_F(UploadTest, ManyLeftoversAreListedOnceAndSentOldestFirst) {
    const std::string date = DateText(std::time(nullptr));
    constexpr int kFiles = 3000;  // more than one look keeps
    std::vector<std::string> all;
    for (int i = 0; i < kFiles; ++i) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "stale_info_%s_4000005.%05d.lr", date.c_str(), i);
        all.push_back(buf);
        Write(dir + "/" + all.back(), "[{\"n\":" + std::to_string(i) + "}]");
    }
    log->setServerURI(base.c_str());
    ASSERT_TRUE(log->start());
    ASSERT_TRUE(Steps([&] { return List(kept).size() >= 6; })) << List(kept).size();
    for (int i = 0; i < 4; ++i) RtRunOnThreadSyn(log->logThread(), [&] { log->sendLogFile(); });
    EXPECT_EQ(log->folderScans(), 1u);
    // What is gone is the oldest files, in order: everything from the first file still there on is there.
    const auto left = LogFiles();
    const std::set<std::string> there(left.begin(), left.end());
    auto firstThere = std::find_if(all.begin(), all.end(), [&](const std::string& n) { return there.count(n) != 0; });
    ASSERT_NE(firstThere, all.end());
    EXPECT_GE(firstThere - all.begin(), 10);
    EXPECT_TRUE(std::all_of(firstThere, all.end(), [&](const std::string& n) { return there.count(n) != 0; }));
    std::string sent;
    for (const auto& n : List(kept)) sent += Read(kept + "/" + n);
    EXPECT_NE(sent.find("{\"n\":0}"), std::string::npos);
    EXPECT_EQ(sent.find("{\"n\":" + std::to_string(kFiles - 1) + "}"), std::string::npos);
}

TEST_F(UploadTest, AnswersDecideWhetherTheFileStays) {
    struct Case {
        std::string path;
        bool deleted;
    };
    for (const auto& c : std::vector<Case>{{"/hook/status/503", false},
                                           {"/hook/status/404", false},
                                           {"/hook/code/7", true},
                                           {"/hook/notjson", true}}) {
        SCOPED_TRACE(c.path);
        Write(dir + "/" + Name(5), R"([{"n":1}])");
        log->setServerURI((base + c.path).c_str());
        if (!log->logThread()) {
            ASSERT_TRUE(log->start());
        }
        // The file is put there after the first look through the folder: as the next hour's look would.
        RtRunOnThreadSyn(log->logThread(), [&] { log->rescanFolder(); });
        Steps([&] { return LogFiles().empty(); }, 3);
        EXPECT_EQ(LogFiles().empty(), c.deleted);
    }
    EXPECT_TRUE(List(kept).empty());
}

TEST_F(UploadTest, NothingLeavesWithoutAServerAddress) {
    Write(dir + "/" + Name(0), R"([{"n":1}])");
    ASSERT_TRUE(log->start());
    Steps([] { return false; }, 3);
    EXPECT_EQ(LogFiles().size(), 1u);
    log->setServerURI("http://127.0.0.1:1");  // no one there: kept for a later step
    Steps([] { return false; }, 2);
    EXPECT_EQ(LogFiles().size(), 1u);
}

TEST_F(UploadTest, RoomGoingIdleSendsTheCurrentFile) {
    log->setServerURI(base.c_str());
    ASSERT_TRUE(log->start());
    log->setRoomState(false);
    log->logZip("a", "in the room");
    log->setRoomState(false);  // no change: nothing happens
    EXPECT_EQ(LogFiles().size(), 0u);
    log->setRoomState(true);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (List(kept).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(List(kept).size(), 1u);
    EXPECT_NE(Read(kept + "/" + List(kept)[0]).find("in the room"), std::string::npos);
}

TEST_F(UploadTest, UploadStepRefusesOtherThreads) {
    Write(dir + "/" + Name(0), R"([{"n":1}])");
    log->setServerURI(base.c_str());
    log->sendLogFile();  // no log thread, not on it: nothing happens
    EXPECT_EQ(LogFiles().size(), 1u);
}

// Two processes sharing a home folder: each uploads its own files and those of processes that are gone,
// never another running process's live file nor its finished ones.
TEST_F(UploadTest, FilesOfAnotherRunningProcessStay) {
    const std::string date = DateText(std::time(nullptr));
    auto named = [&](const char* pid, int seq) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "other_info_%s_%s.%05d.lr", date.c_str(), pid, seq);
        return std::string(buf);
    };
    // A running process: one finished file and its live file, whose lock it holds.
    Write(dir + "/" + named("4000001", 0), R"([{"who":"running, finished"}])");
    Write(dir + "/" + named("4000001", 1), R"([{"who":"running, live"})");
    const int live = open((dir + "/" + named("4000001", 1)).c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);
    // A process that is gone: nothing holds its files.
    Write(dir + "/" + named("4000002", 0), R"([{"who":"gone"}])");
    Write(dir + "/" + named("4000002", 1), R"([{"who":"gone, cut"})");  // cut short: no closing bracket
    // A second server log of this process over the same folder: its live file is locked too, and it does not
    // take the first one's file name.
    CServerLogImpl second(dir);
    EXPECT_NE(second.persistent().currentName(), log->persistent().currentName());
    second.logZip("b", "second writer");

    log->setServerURI(base.c_str());
    ASSERT_TRUE(log->start());
    log->logZip("a", "own record");
    log->fireLogReport();
    const std::set<std::string> stay{named("4000001", 0), named("4000001", 1), second.persistent().currentName()};
    auto onlyStaying = [&] {
        for (const auto& n : LogFiles()) {
            if (!stay.count(n)) return false;
        }
        return true;
    };
    ASSERT_TRUE(Steps(onlyStaying)) << LogFiles().size();
    for (int i = 0; i < 3; ++i) RtRunOnThreadSyn(log->logThread(), [&] { log->sendLogFile(); });
    const auto left = LogFiles();
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), stay);
    std::string sent;
    for (const auto& n : List(kept)) sent += Read(kept + "/" + n);
    EXPECT_NE(sent.find("own record"), std::string::npos);
    EXPECT_NE(sent.find("\"gone\""), std::string::npos);
    EXPECT_NE(sent.find("gone, cut"), std::string::npos);
    EXPECT_EQ(sent.find("running"), std::string::npos);
    EXPECT_EQ(sent.find("second writer"), std::string::npos);
    EXPECT_NE(Read(dir + "/" + second.persistent().currentName()).find("second writer"), std::string::npos);

    // Once the running process is gone (its lock released), its files are taken too.
    close(live);
    ASSERT_TRUE(Steps([&] {
        const auto l = LogFiles();
        return l.size() == 1 && l[0] == second.persistent().currentName();
    }));
}

// Two uploaders over one folder (engines of two processes sharing a home folder) after the same leftover files:
// each file is claimed by one of them and sent once, and the other's finding it gone is no error. A claim left
// by an uploader that died during its upload goes back and is sent; one still locked is left alone.
TEST_F(UploadTest, TwoUploadersSendEachLeftoverFileOnceWithoutAnError) {
    const std::string date = DateText(std::time(nullptr));
    auto named = [&](const char* pid, int seq) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "gone_info_%s_%s.%05d.lr", date.c_str(), pid, seq);
        return std::string(buf);
    };
    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i)
        Write(dir + "/" + named("4000003", i), "[{\"marker\":\"left-" + std::to_string(i) + "\"}]");
    const std::string dead = dir + "/.claim-4000003-0", busy = dir + "/.claim-4000004-0";
    for (const auto& d : {dead, busy}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    Write(dead + "/" + named("4000003", 100), R"([{"marker":"left-claimed"}])");
    Write(busy + "/" + named("4000004", 0), R"([{"marker":"busy"}])");
    const int busyLock = open(busy.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(busyLock, 0);
    ASSERT_EQ(flock(busyLock, LOCK_EX | LOCK_NB), 0);

    CRtLogCapture errors(RT_LOG_ERROR);
    CServerLogImpl second(dir);
    for (CServerLogImpl* l : {log.get(), &second}) {
        l->setServerURI(base.c_str());
        ASSERT_TRUE(l->start());
    }
    auto leftovers = [&] {
        int n = 0;
        for (const auto& name : List(dir)) n += name.find("_4000003.") != std::string::npos ? 1 : 0;
        return n + static_cast<int>(List(dead).size());
    };
    // Both step as fast as they can, at the same time, until nothing is left.
    std::vector<std::thread> uploaders;
    for (CServerLogImpl* l : {log.get(), &second}) {
        uploaders.emplace_back([&, l] {
            for (int i = 0; i < 4 * kFiles && leftovers() > 0; ++i)
                RtRunOnThreadSyn(l->logThread(), [l] { l->sendLogFile(); });
        });
    }
    for (auto& t : uploaders) t.join();
    EXPECT_EQ(leftovers(), 0);
    std::string sent;
    for (const auto& n : List(kept)) sent += Read(kept + "/" + n) + "\n";
    auto times = [&](const std::string& marker) {
        size_t n = 0;
        for (size_t at = sent.find(marker); at != std::string::npos; at = sent.find(marker, at + 1)) ++n;
        return n;
    };
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(times("\"left-" + std::to_string(i) + "\""), 1u) << i;
    EXPECT_EQ(times("left-claimed"), 1u);
    EXPECT_EQ(times("busy"), 0u);
    EXPECT_EQ(List(busy), std::vector<std::string>{named("4000004", 0)});
    EXPECT_FALSE(std::filesystem::exists(dead));
    // A claim left alone in the folder, with no other file waiting, is taken back and sent too.
    ASSERT_EQ(mkdir(dead.c_str(), 0700), 0);
    Write(dead + "/" + named("4000003", 200), R"([{"marker":"alone"}])");
    RtRunOnThreadSyn(log->logThread(), [&] { log->rescanFolder(); });  // as the next hour's look would
    for (int i = 0; i < 3 && std::filesystem::exists(dead); ++i)
        RtRunOnThreadSyn(log->logThread(), [&] { log->sendLogFile(); });
    RtRunOnThreadSyn(log->logThread(), [&] { log->sendLogFile(); });
    EXPECT_FALSE(std::filesystem::exists(dead));
    sent.clear();
    for (const auto& n : List(kept)) sent += Read(kept + "/" + n) + "\n";
    EXPECT_EQ(times("alone"), 1u);
    second.stop();
    log->stop();
    errors.stop();
    EXPECT_EQ(errors.count("logreport"), 0) << errors.text();
    close(busyLock);
}

// The upload thread lives while some engine does: started by the first, ended (and waited for) with the last,
// so nothing of the log runs on once the engines are gone. It starts again for the next engine.
TEST_F(UploadTest, UploaderEndsWithTheLastEngine) {
    log->setServerURI(base.c_str());
    log->startForEngine();
    CRtThread* first = log->logThread();
    ASSERT_NE(first, nullptr);
    const RT_THREAD_ID id = first->GetThreadId();
    log->startForEngine();
    EXPECT_EQ(log->logThread(), first);
    log->stopForEngine();
    EXPECT_EQ(log->logThread(), first);
    log->stopForEngine();
    EXPECT_EQ(log->logThread(), nullptr);
    EXPECT_EQ(CRtThreadManager::Instance()->FindThread(id), nullptr);
    log->stopForEngine();  // one too many changes nothing
    EXPECT_EQ(log->logThread(), nullptr);

    log->startForEngine();
    ASSERT_NE(log->logThread(), nullptr);
    log->logZip("a", "after a restart");
    log->fireLogReport();
    EXPECT_TRUE(Steps([&] { return LogFiles().empty() && !List(kept).empty(); }));
    log->stopForEngine();
    EXPECT_EQ(log->logThread(), nullptr);
}

// Leaving the last meeting does not wait on a log server that never answers: the upload in flight is cut off
// at once, the thread is gone, and the file stays for the next upload, which sends it.
TEST_F(UploadTest, StopCutsOffAnUploadInFlight) {
    tyxtest::SilentServer silent;
    ASSERT_FALSE(silent.Url().empty());
    const std::string unsent = R"([{"n":"unsent"}])";
    const std::vector<std::pair<const char*, std::function<void()>>> stoppers = {
        {"the last engine", [&] { log->stopForEngine(); }},
        {"stop", [&] { log->stop(); }},
    };
    for (const auto& [what, stopIt] : stoppers) {
        SCOPED_TRACE(what);
        Write(dir + "/" + Name(0), unsent);
        log->setServerURI(silent.Url().c_str());
        log->startForEngine();  // its first upload step runs at once
        ASSERT_NE(log->logThread(), nullptr);
        const RT_THREAD_ID id = log->logThread()->GetThreadId();
        ASSERT_TRUE(silent.WaitForRequest(static_cast<int>(10000 * kSlowBuild)));

        const auto start = std::chrono::steady_clock::now();
        stopIt();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), 1.0 * kSlowBuild);
        EXPECT_EQ(log->logThread(), nullptr);
        EXPECT_EQ(CRtThreadManager::Instance()->FindThread(id), nullptr);
        EXPECT_EQ(LogFiles(), std::vector<std::string>{Name(0)});
        EXPECT_EQ(Read(dir + "/" + Name(0)), unsent);
    }

    log->setServerURI(base.c_str());
    log->startForEngine();
    ASSERT_TRUE(Steps([&] { return LogFiles().empty(); }));
    ASSERT_EQ(List(kept).size(), 1u);
    EXPECT_EQ(Read(kept + "/" + List(kept)[0]), unsent);
    log->stopForEngine();
}

// The process's server log is never destroyed: the records still waiting for their batch are written when the
// process exits normally, and a forked child that exits does not write its parent's waiting records again.
TEST(ServerLogExit, WaitingRecordsAreWrittenOnceAtExitAndFork) {
    const std::string tag = std::to_string(getpid());
    CServerLogImpl* log = CServerLogImpl::instance();
    log->logZip("info", ("parent first " + tag).c_str());
    log->logZip("info", ("parent waiting " + tag).c_str());  // likely still waiting for its batch
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        log->logZip("info", ("child first " + tag).c_str());
        log->logZip("info", ("child at exit " + tag).c_str());
        Temps().dirs.clear();  // the folders are the parent's to remove
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    log->persistent().flush();
    const std::string folder = log->persistent().folder();
    std::string all;
    for (const auto& name : List(folder)) all += Read(folder + "/" + name);
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("parent waiting " + tag), 1u);
    EXPECT_EQ(count("child at exit " + tag), 1u);
}
