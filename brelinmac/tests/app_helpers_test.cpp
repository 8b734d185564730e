// The application's helpers and requests: md5Hex, colorWithHex, the signed query, HttpManager against the
// devserver and a small fake server, the property list, the log file and the single-instance socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <chrono>
#include <functional>

#include "AppHelpers.h"
#include "DevServerProcess.h"
#include "HttpManager.h"
#include "LogRedact.h"
#include "MUILog.h"
#include "SingleInstance.h"
#include "ViewController.h"
#include "site/SiteSecret.h"

using Json = nlohmann::json;

namespace {

// Creates one QCoreApplication for the whole test binary on the first call. argc and argv are
// static because Qt keeps references to them for the application's lifetime. The application name
// shapes the QStandardPaths locations that the later tests read.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "brelinmac";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = [] {
        auto* a = new QCoreApplication(argc, argv);
        QCoreApplication::setApplicationName("brelinmac");
        return a;
    }();
    return *instance;
}

// Runs the event loop in 20 ms slices until done() holds or ms passes. Network replies and socket
// signals arrive only through the loop. The final check is returned, so success exactly at the
// deadline still counts.
bool spinUntil(const std::function<bool()>& done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Answers every request with one fixed HTTP response.
class FakeServer {
public:
    explicit FakeServer(QByteArray response) : m_response(std::move(response)) {
        // Port 0 lets the system pick a free port; site() reads that port back.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_request += s->readAll();
                    // Bytes are collected until the blank line that ends the headers. A GET has no
                    // body, so the request is complete at that point; m_request is shared by all
                    // connections.
                    if (!m_request.contains("\r\n\r\n")) return;
                    s->write(m_response);
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString site() const { return "http://127.0.0.1:" + QString::number(m_server.serverPort()); }
    QByteArray request() const { return m_request; }

private:
    QTcpServer m_server;
    QByteArray m_response;
    QByteArray m_request;
};

// For a body of "[1,2]" this gives Content-Length 5. The status text "X" is arbitrary, and
// Connection: close matches the disconnect after writing.
QByteArray httpResponse(int status, const QByteArray& body) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

struct Outcome {
    bool done = false;
    bool ok = false;
    Json reply;
    QString error;
};

// done becomes true through either callback, but ok only through the success callback. If nothing
// answers within spinUntil's 20 s, done stays false.
Outcome validate(const QString& site) {
    Outcome o;
    HttpManager::shared().siteValidation(
        site, [&](const Json& r) { o.done = true, o.ok = true, o.reply = r; },
        [&](const QString& e) { o.done = true, o.error = e; });
    spinUntil([&] { return o.done; });
    return o;
}

}  // namespace

TEST(AppHelpers, Md5HexAndColorWithHex) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The expected values hash the UTF-8 bytes, so md5Hex hashes the UTF-8 encoding; the NUL case
    // shows that an embedded zero does not cut the string short.
    EXPECT_EQ(md5Hex(QString::fromUtf8("\xC3\xA9")),
              QString(QCryptographicHash::hash("\xC3\xA9", QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(md5Hex(QString("a") + QChar(0) + "b"),
              QString(QCryptographicHash::hash(QByteArray("a\0b", 3), QCryptographicHash::Md5).toHex()));
    // Surrounding whitespace is trimmed, the '#' is optional, and anything other than exactly six
    // hex digits gives black. A bad pair gives 0 for that channel only, and "1G" still reads as 1,
    // so a pair keeps its leading valid digit. Alpha is always 1.
    struct Case {
        const char* text;
        int r, g, b;
    } cases[] = {
        {"#EC1B12", 236, 27, 18}, {"#ec1b12", 236, 27, 18},   {"  #EC1B12\n", 236, 27, 18},
        {"EC1B12", 236, 27, 18},  {"#DADDE6", 218, 221, 230}, {"EC1B12A", 0, 0, 0},
        {"#EC1B1", 0, 0, 0},      {"#FFF", 0, 0, 0},          {"#EC1B12FF", 0, 0, 0},
        {"#G11B12", 0, 27, 18},   {"#1G1B12", 1, 27, 18},     {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const QColor color = colorWithHex(c.text);
        EXPECT_EQ(color.red(), c.r) << c.text;
        EXPECT_EQ(color.green(), c.g) << c.text;
        EXPECT_EQ(color.blue(), c.b) << c.text;
        EXPECT_EQ(color.alphaF(), 1.0) << c.text;
    }
}

TEST(AppHelpers, MainWindowFirstSize) {
    EXPECT_EQ(ViewController::firstWindowSize({2560, 1440}), QSize(1920, 1080));
    EXPECT_EQ(ViewController::firstWindowSize({1440, 900}), QSize(1200, 704));
    EXPECT_EQ(ViewController::firstWindowSize({1920, 900}), QSize(1440, 704));
}

TEST(AppHelpers, SignedQueryNonceTokenAndEncoding) {
    app();
    bool low = false, high = false;
    // Draws until both 100 and 200 have been seen, up to 20000 times. Every value must lie within
    // [100, 200], and seeing both ends shows that both bounds are reachable.
    for (int i = 0; i < 20000 && !(low && high); ++i) {
        const int n = HttpManager::drawNonce();
        ASSERT_GE(n, 100);
        ASSERT_LE(n, 200);
        low = low || n == 100, high = high || n == 200;
    }
    EXPECT_TRUE(low && high);
    // The token is the lowercase 32-character MD5 of the secret, the nonce and the timestamp
    // joined together; here that is the secret followed by "1501700000000".
    const QString token = HttpManager::siteToken("150", "1700000000");
    EXPECT_EQ(token.size(), 32);
    EXPECT_EQ(token, token.toLower());
    EXPECT_EQ(token, md5Hex(QString::fromStdString(brelin::SiteSecretFromEnvironment()) + "1501700000000"));
    // Values are percent-encoded: an access code cannot add fields to the query.
    const QUrl url(
        HttpManager::signedUrl("http://127.0.0.1:1", "/api/v5.0/getPermissions", "150", "9", "a&site=2#x"));
    const QUrlQuery q(url);
    EXPECT_EQ(q.queryItemValue("accessCode", QUrl::FullyDecoded), "a&site=2#x");
    EXPECT_EQ(q.queryItemValue("site"), "1");
    EXPECT_EQ(q.queryItemValue("siteKey", QUrl::FullyDecoded), "http://127.0.0.1:1");
    EXPECT_EQ(url.fragment(), "");
}

TEST(AppHelpers, HttpManagerAgainstTheDevserverAndOddServers) {
    app();
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", QDir::homePath().toStdString() + "/dev-data"})) << server.Error();
    const QString site = "http://127.0.0.1:" + QString::number(server.Port("http"));

    Outcome ok = validate(site);
    ASSERT_TRUE(ok.ok) << ok.error.toStdString();
    // A valid signature gets code 200 in the JSON reply.
    EXPECT_EQ(ok.reply.value("code", 0), 200);

    // Another secret: the service refuses the signature (still a JSON object: the caller reads the code).
    qputenv("BRELIN_SITE_SECRET", "0123456789abcdef0123456789abcdef");
    Outcome refused = validate(site);
    qunsetenv("BRELIN_SITE_SECRET");
    ASSERT_TRUE(refused.ok);
    EXPECT_EQ(refused.reply.value("code", 0), 401);

    // An address that does not parse fails at once.
    bool failedAtOnce = false;
    // An address that does not parse calls the error callback with "errorIP" before siteValidation
    // returns, with no event loop needed.
    HttpManager::shared().siteValidation(
        "http://bad site", [](const Json&) {},
        [&](const QString& e) {
            EXPECT_EQ(e, "errorIP");
            failedAtOnce = true;
        });
    EXPECT_TRUE(failedAtOnce);

    // Nobody listening.
    QTcpServer closed;
    // Binding port 0 and then closing the server leaves a port with nobody listening. The refused
    // connection must reach the error callback with a non-empty message.
    closed.listen(QHostAddress::LocalHost, 0);
    const QString nobody = "http://127.0.0.1:" + QString::number(closed.serverPort());
    closed.close();
    Outcome unreachable = validate(nobody);
    EXPECT_TRUE(unreachable.done && !unreachable.ok);
    EXPECT_FALSE(unreachable.error.isEmpty());

    // Only a JSON object body counts as success, whatever the HTTP status: a 500 carrying an
    // object is ok, while HTML, arrays, strings and an empty body fail.
    struct Case {
        const char* name;
        QByteArray response;
        bool ok;
    } cases[] = {
        {"not JSON", httpResponse(200, "<html>hello</html>"), false},
        {"a JSON array", httpResponse(200, "[1,2]"), false},
        {"a JSON text", httpResponse(200, "\"x\""), false},
        {"HTTP 500 with an object", httpResponse(500, R"({"code":500})"), true},
        {"an empty body", httpResponse(200, ""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server and port, freed at the end of the iteration.
        FakeServer fake(c.response);
        Outcome o = validate(fake.site());
        EXPECT_TRUE(o.done);
        EXPECT_EQ(o.ok, c.ok) << o.error.toStdString();
        // The request as sent: GET, the JSON content type, a signed query.
        EXPECT_TRUE(fake.request().startsWith("GET /api/v5.0/siteValidation?siteKey=http%3A%2F%2F127.0.0.1"))
            << fake.request().constData();
        // The request is lowercased first because a client may send the header name in any case.
        EXPECT_TRUE(fake.request().toLower().contains("content-type: application/json"));
    }
}

TEST(AppHelpers, PlistLogFileAndFileSize) {
    app();
    auto& plist = PlistFileManager::shared();
    // Deleting the file makes the test start empty. A missing key reads as an empty JSON string,
    // not null.
    QFile::remove(plist.filePath());
    EXPECT_EQ(plist.value("firstLaunch"), Json(""));
    // setValue takes the value first and the key second.
    plist.setValue("1", "firstLaunch");
    EXPECT_EQ(plist.value("firstLaunch"), Json("1"));
    EXPECT_EQ(plist.value("other"), Json(""));

    std::vector<std::string> console;
    brelin::setConsoleSink([&](const std::string& l) { console.push_back(l); });
    // A missing file gives 0 and exactly one console line starting "Error: ". An existing empty
    // file also gives 0 but prints nothing, which tells the two cases apart.
    EXPECT_EQ(FileUtil::fileSize(QUrl::fromLocalFile(QDir::homePath() + "/missing.bin")), 0u);
    EXPECT_EQ(console.size(), 1u);
    EXPECT_EQ(console.empty() ? "" : console[0].substr(0, 7), "Error: ");
    const QString empty = QDir::homePath() + "/empty.bin";
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_EQ(FileUtil::fileSize(QUrl::fromLocalFile(empty)), 0u);
    EXPECT_EQ(console.size(), 1u);
    // The sink is reset so later lines are not pushed into the local vector after it goes out of
    // scope.
    brelin::setConsoleSink(nullptr);

    MUILog::shared().setConsoleEnabled(false);
    // The key, the password and the siteToken must be redacted while the display name survives;
    // the check is that no "SECRET" substring reaches the file.
    MUILog::logInfo(R"(join {"meetingKey":"K-SECRET","meetingPwd":"P-SECRET","displayName":"Ann"})");
    MUILog::logDebug("url ?siteToken=T-SECRET&site=1");
    QFile file(MUILog::shared().filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("Ann"));
    EXPECT_TRUE(text.contains("INFO"));
    EXPECT_FALSE(text.contains("SECRET")) << text.constData();
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(MUILog::shared().filePath()).constData(), &st), 0);
    // The log file is readable by its owner only, and its directory is 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(QFile::encodeName(QFileInfo(MUILog::shared().filePath()).absolutePath()).constData(), &st),
              0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AppHelpers, SingleInstanceSocketIsPrivateAndTakesArguments) {
    app();
    // The path must lie outside the shared /tmp and contain the first 16 hex characters of the MD5
    // of the config directory, so each config location gets its own socket.
    const QString path = SingleInstance::socketPath();
    EXPECT_FALSE(path.startsWith("/tmp/brelinmac")) << path.toStdString();
    EXPECT_TRUE(path.contains(
        md5Hex(QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).absolutePath())
            .left(16)));
    // handOver reports false when no instance is listening.
    EXPECT_FALSE(SingleInstance::handOver({"x"}));  // nobody listens yet
    QStringList got;
    bool received = false;
    SingleInstance first;
    ASSERT_TRUE(first.listen([&](const QStringList& a) { got = a, received = true; }))
        << first.error().toStdString();
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    // The socket file has no group or other permission bits.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    bool handed = false;
    // The second start runs in this process too: its blocking hand-over needs the first's loop.
    QTimer::singleShot(0, [&] {
        handed = SingleInstance::handOver({"--site", "http://127.0.0.1:9", "ovmtg5://x?accessCode=1"});
    });
    ASSERT_TRUE(spinUntil([&] { return received; }));
    EXPECT_TRUE(handed);
    // The arguments arrive unchanged and in order, including the URL with its query.
    EXPECT_EQ(got, (QStringList{"--site", "http://127.0.0.1:9", "ovmtg5://x?accessCode=1"}));
}
