// quillo_token_dump on meeting data files: what it prints, what it keeps to itself, how it fails.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

namespace {

struct DumpRun {
    int exitCode = -1;
    QByteArray out, err;
};

// Starts the binary at the build-defined QUILLO_TOKEN_DUMP_BINARY path and waits up to 30 seconds.
// Both streams are read only after the process has exited. On timeout it returns the default
// DumpRun, so exitCode stays -1 and both outputs are empty.
DumpRun dump(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(QUILLO_TOKEN_DUMP_BINARY), args);
    DumpRun r;
    if (!p.waitForFinished(30000)) return r;
    // Only a normal exit has a meaningful exit code; a crash becomes -2, so it cannot be confused
    // with a real status of 0, 1 or 2, nor with a timeout (-1).
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Names files m1.json, m2.json and so on from a function-static counter shared by every test in
// the process, so two calls never reuse a path. Open and write results are not checked. QFile
// closes on destruction, so the bytes are on disk before the path is handed to the binary.
QString file(QTemporaryDir& dir, const QByteArray& bytes) {
    static int n = 0;
    const QString path = dir.path() + QStringLiteral("/m%1.json").arg(++n);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// The input holds three secret values. Each derived field is checked as a worked case: syncMode
// "0,1" gives syncModeShowControlAll, clarity "640*360" gives profile 2, "1920*1080" gives width
// 1920, cdnConfig ids 21 and 22 become broadcastStreams, and pull URLs are keyed by suffix. Render
// mode 1 shows as 3, and mcChat "1" gives hasChat true.
TEST(QuilloTokenDump, PrintsTheParsedMeetingWithoutItsSecrets) {
    QTemporaryDir dir;
    const QByteArray data = R"({
        "meetingToken": {"roomKey": "RK-secret-1", "cdnConfig": [
            {"suffix": "hd", "rtmpPullUrl": ["rtmp://live/hd"], "id": 21},
            {"suffix": "sd", "rtmpPullUrl": ["rtmp://live/sd"], "id": 22}]},
        "meeting": {"meetingId": 987654321, "meetingTopic": "Weekly", "hostPwd": "HP-secret-2",
                    "meetingPwd": "MP-secret-3", "livePwd": ""},
        "userName": "ann", "syncMode": "0,1", "clarity": "640*360", "recordResolution": "1920*1080",
        "videoRenderMode": 1, "mcChat": "1"})";
    const DumpRun r = dump({file(dir, data)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The secrets are searched for in the raw bytes of both streams before parsing, so a leak in
    // any field or in an error message is caught.
    for (const char* secret : {"RK-secret-1", "HP-secret-2", "MP-secret-3"}) {
        EXPECT_FALSE(r.out.contains(secret)) << secret;
        EXPECT_FALSE(r.err.contains(secret)) << secret;
    }
    // This parse throws on non-JSON output, failing the test outright.
    const auto out = nlohmann::json::parse(r.out.toStdString());
    EXPECT_EQ(out["parsed"], true);
    EXPECT_EQ(out["meetingInfo"]["meetingId"], 987654321);
    EXPECT_EQ(out["meetingInfo"]["meetingTopic"], "Weekly");
    EXPECT_EQ(out["meetingInfo"]["meetingHostPwd"], "***");
    EXPECT_EQ(out["meetingInfo"]["livePwd"], "");  // an empty password shows as empty
    EXPECT_EQ(out["syncModeShowControl"], "syncModeShowControlAll");
    EXPECT_EQ(out["videoProfileFromServer"], 2);
    EXPECT_EQ(out["recordResolution"]["width"], 1920.0);
    EXPECT_EQ(out["broadcastStreams"], nlohmann::json::array({21, 22}));
    EXPECT_EQ(out["rtmpPullUrl"]["sd"], nlohmann::json::array({"rtmp://live/sd"}));
    EXPECT_EQ(out["videoRenderMode"], 3);
    EXPECT_EQ(out["msgInfo"]["hasChat"], true);
    EXPECT_TRUE(out["meetingToken"]["size"].is_number());
    EXPECT_EQ(out["options"]["roomKey"], "***");
    EXPECT_EQ(out["options"]["hostPwd"], "***");
}

// Status 1 means the file was read but holds no JSON object; defaults are still printed. Status 2
// covers failures before any data is available: bad UTF-8, a missing file, no argument. For those
// only a non-empty stderr is required.
TEST(QuilloTokenDump, BadInputGivesAClearErrorAndAStatus) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
    } const cases[] = {
        {"not JSON", {file(dir, "meetingId: 5")}, 1},
        {"JSON array", {file(dir, "[1,2]")}, 1},
        {"not UTF-8", {file(dir, "{\"a\": \"\xff\"}")}, 2},
        {"missing file", {dir.path() + QStringLiteral("/none.json")}, 2},
        {"no argument", {}, 2},
    };
    for (const Case& c : cases) {
        const DumpRun r = dump(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        if (c.exitCode == 2) {
            EXPECT_FALSE(r.err.isEmpty()) << c.name;
        } else {
            // The defaults are still printed, and the reason goes to stderr.
            EXPECT_EQ(nlohmann::json::parse(r.out.toStdString(), nullptr, false)["parsed"], false) << c.name;
            EXPECT_TRUE(r.err.contains("meeting data unreadable")) << c.name;
        }
    }
}

// The meeting data straight from the devserver's meeting service: a participant's joinMeeting answer for the
// ready meeting it made, dumped as a file's would be.
TEST(QuilloTokenDump, TakesTheMeetingDataFromTheDevserver) {
    // Port 0 lets the server pick a free port. The server is expected to print two JSON lines:
    // first its ports (with "http"), then the ready meeting with its meetingId and hostPwd.
    QTemporaryDir dir;
    QProcess server;
    server.start(QStringLiteral(DEVSERVER_BINARY),
                 {"--port", "0", "--data-dir", dir.path() + "/data", "--ready-meeting", "Dumped"});
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray lines;
    // Polls at most 100 times at 100 ms each, about 10 seconds, until two newlines have arrived,
    // since stdout can come in pieces.
    for (int i = 0; i < 100 && lines.count('\n') < 2; ++i) {
        server.waitForReadyRead(100);
        lines += server.readAllStandardOutput();
    }
    const QList<QByteArray> parts = lines.split('\n');
    ASSERT_GE(parts.size(), 2) << lines.toStdString();
    const auto ports = nlohmann::json::parse(parts[0].toStdString(), nullptr, false);
    const auto ready = nlohmann::json::parse(parts[1].toStdString(), nullptr, false);
    ASSERT_TRUE(ports.is_object() && ready.is_object()) << lines.toStdString();
    // value() defaults of port 0 or meeting 0 make the later dump call fail cleanly rather than
    // throw here.
    const QString service = QStringLiteral("http://127.0.0.1:%1").arg(ports.value("http", 0));
    const QString meeting = QString::number(ready.value("meetingId", uint64_t{0}));

    const DumpRun r = dump({"--server", service, "--meeting", meeting, "--user", "ann"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto out = nlohmann::json::parse(r.out.toStdString());
    EXPECT_EQ(out["parsed"], true);
    // Compared as serialized text, so the 64-bit id is matched digit for digit whatever JSON
    // number type it was read into.
    EXPECT_EQ(out["meetingInfo"]["meetingId"].dump(), meeting.toStdString());
    EXPECT_EQ(out["meetingInfo"]["meetingTopic"], "Dumped");
    EXPECT_EQ(out["meetingInfo"]["userName"], "ann");
    EXPECT_FALSE(r.out.contains(QByteArray::fromStdString(ready.value("hostPwd", std::string("-")))));

    // No such meeting, no service there, options missing: a clear error and status 2.
    for (const QStringList& args : {QStringList{"--server", service, "--meeting", "1"},
                                    QStringList{"--server", "http://127.0.0.1:1", "--meeting", meeting},
                                    QStringList{"--server", service}, QStringList{"--server"}}) {
        const DumpRun bad = dump(args);
        EXPECT_EQ(bad.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_FALSE(bad.err.isEmpty());
        EXPECT_TRUE(bad.out.isEmpty());
    }
    // Stopped and awaited so the server does not outlive the test.
    server.terminate();
    server.waitForFinished(5000);
}

}  // namespace
