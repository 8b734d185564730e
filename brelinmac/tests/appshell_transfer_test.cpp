// The main page's transfers against a loopback server: progress with and without a length, error statuses,
// the exact multipart bytes, and the image size limit of the upload panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <chrono>

#include "FileChooser.h"
#include "HttpDownUploadManager.h"
#include "MacFileOperateManager.h"
#include "SiteManager.h"

namespace {

// Builds one QApplication on first call and keeps it for the process; argc and argv are static
// because QApplication keeps a reference to argc and the pointers in argv, so they must outlive
// it.
QApplication& app() {
    static int argc = 1;
    static char name[] = "brelinmac";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// Runs the event loop in slices of at most 20 ms until done() holds or ms milliseconds pass, then
// returns done() once more so a condition met on the last slice still counts.
bool spinUntil(const std::function<bool()>& done, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Hands each whole request (head and body by Content-Length) to `answer` with its socket.
class Server {
public:
    // Called once per complete request with the socket to write on; tests swap it between phases,
    // and it must be set before a client connects.
    std::function<void(QTcpSocket*, const QByteArray&)> answer;
    // Raw head and body of the most recent complete request, used to check headers such as
    // Authorization and the exact multipart bytes.
    QByteArray lastRequest;
    Server() {
        // Port 0 lets the system pick a free port; base() reads it back.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // Drains every pending connection, and each socket gets its own buffer, shared by the
            // copies of the readyRead lambda.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                auto buf = std::make_shared<QByteArray>();
                // Using the socket as the context object ends the connection when the socket is
                // deleted.
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
                    *buf += s->readAll();
                    // Waits for the blank line that ends the head; until it arrives nothing is
                    // parsed.
                    const int end = buf->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    qint64 length = 0;
                    for (const QByteArray& line : buf->left(end).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    // Example: a head ending at index 100 with Content-Length 1000 needs 100 + 4 +
                    // 1000 = 1104 buffered bytes before answer runs.
                    if (buf->size() < end + 4 + length) return;
                    lastRequest = *buf;
                    // Clearing lets a later request on the same socket start from an empty buffer.
                    buf->clear();
                    answer(s, lastRequest);
                });
                // Frees the socket on the event loop after the peer or respond() closes it.
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return "http://127.0.0.1:" + QString::number(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

// Sends a complete response with an exact Content-Length and then closes, so the client sees both
// the length and the end of the connection.
void respond(QTcpSocket* s, int status, const QByteArray& body) {
    s->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " +
             QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    s->disconnectFromHost();
}

// Answers every choose() at once with the preset list; an empty list acts as a cancelled panel,
// and asked counts the calls.
class FakeChooser : public FileChooser {
public:
    QList<QUrl> answer;
    int asked = 0;
    void choose(QWidget*, const Request&, Done done) override {
        ++asked;
        done(answer);
    }
};

// An unreadable file yields the marker text rather than empty bytes, so it cannot pass for an
// empty expected body.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

TEST(PageTransfers, DownloadsProgressReplaceAndErrors) {
    app();
    // Port 1 makes the current site's origin differ from the loopback server, so the first
    // download must go out without the token.
    SiteManager::shared()._mySite = "http://127.0.0.1:1";
    Server server;
    QTemporaryDir dir;
    auto& m = HttpDownUploadManager::shared();
    const QByteArray body = QByteArray(400, 'a') + QByteArray(400, 'b') + QByteArray(200, 'c');

    // With a length, fed chunk by chunk as the progress arrives: 0.4, 0.8, 1.0; an older, longer file is
    // replaced.
    QTcpSocket* sock = nullptr;
    // Announces 1000 bytes but sends only the first 400; the progress callback feeds the rest,
    // giving 400/1000 = 0.4, 800/1000 = 0.8, then 1.0.
    server.answer = [&](QTcpSocket* s, const QByteArray&) {
        sock = s;
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + body.left(400));
    };
    const QString target = dir.filePath("saved.bin");
    {
        // A 3000-byte file, longer than the 1000-byte body, shows that the old content is replaced
        // and not partly kept past the new end.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(3000, 'o'));
    }
    std::vector<double> progress;
    QString completed, failed;
    m.download(
        QUrl(server.base() + "/f"), target, "tok",
        [&](double p) {
            progress.push_back(p);
            // Each later chunk is written only after the previous progress, so each value matches
            // one chunk.
            if (progress.size() == 1) sock->write(body.mid(400, 400));
            if (progress.size() == 2) {
                sock->write(body.mid(800));
                // Closing after the last 200 bytes ends the transfer.
                sock->disconnectFromHost();
            }
        },
        [&](const QString& u) { completed = u; }, [&](const QString& e) { failed = e; });
    // A second download while one runs is refused.
    QString refused;
    // Sent while the first download still waits on the server; the refusal arrives before any
    // event is processed, as the check right after it shows.
    m.download(QUrl(server.base() + "/g"), dir.filePath("other"), "", nullptr, nullptr,
               [&](const QString& e) { refused = e; });
    EXPECT_EQ(refused, "another download is running");
    ASSERT_TRUE(spinUntil([&] { return !completed.isEmpty() || !failed.isEmpty(); }));
    EXPECT_EQ(failed, "");
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0}));
    EXPECT_EQ(completed, QUrl::fromLocalFile(target).toString());
    EXPECT_EQ(readAll(target), body);
    // Plain http to an origin other than the current site never gets the token.
    EXPECT_FALSE(server.lastRequest.contains("Authorization"));

    // Without a length every progress is 0; the token goes to the current site's origin.
    SiteManager::shared()._mySite = server.base();
    // No Content-Length: the body ends only with the closed connection, so no fraction can be
    // computed and each progress is 0.0.
    server.answer = [&](QTcpSocket* s, const QByteArray&) {
        s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    };
    progress.clear();
    completed.clear();
    m.download(
        QUrl(server.base() + "/f"), target, "secret-token", [&](double p) { progress.push_back(p); },
        [&](const QString& u) { completed = u; }, [&](const QString& e) { failed = e; });
    ASSERT_TRUE(spinUntil([&] { return !completed.isEmpty() || !failed.isEmpty(); }));
    ASSERT_FALSE(progress.empty());
    for (double p : progress) EXPECT_EQ(p, 0.0);
    EXPECT_TRUE(server.lastRequest.contains("\r\nAuthorization: secret-token\r\n"));
    EXPECT_EQ(readAll(target), body);

    // An error status leaves no file and fails; so does an address that is not http(s).
    server.answer = [](QTcpSocket* s, const QByteArray&) { respond(s, 500, "<html>error page</html>"); };
    const QString fresh = dir.filePath("fresh.bin");
    failed.clear();
    completed.clear();
    m.download(
        QUrl(server.base() + "/f"), fresh, "", nullptr, [&](const QString& u) { completed = u; },
        [&](const QString& e) { failed = e; });
    ASSERT_TRUE(spinUntil([&] { return !failed.isEmpty() || !completed.isEmpty(); }));
    EXPECT_EQ(failed, "the server answered 500");
    EXPECT_FALSE(QFile::exists(fresh));
    // More than the limit: no file.
    server.answer = [&](QTcpSocket* s, const QByteArray&) { respond(s, 200, body); };
    failed.clear();
    m.download(
        QUrl(server.base() + "/f"), fresh, "", nullptr, [&](const QString& u) { completed = u; },
        [&](const QString& e) { failed = e; }, 999);
    ASSERT_TRUE(spinUntil([&] { return !failed.isEmpty() || !completed.isEmpty(); }));
    EXPECT_EQ(failed, "the download is larger than allowed");
    EXPECT_FALSE(QFile::exists(fresh));

    // The page's image of an http address: downloaded into the chosen file, without the handler waiting.
    FakeChooser chooser;
    FileChooser::setCurrent(&chooser);
    chooser.answer = {QUrl::fromLocalFile(fresh)};
    MacFileOperateManager::shared().saveFileFromAddress("img.png",
                                                        (server.base() + "/img.png").toStdString());
    EXPECT_FALSE(QFile::exists(fresh));
    // Also waits for downloading() to turn false so the later download is not refused as a second
    // one.
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(fresh) && !m.downloading(); }));
    EXPECT_EQ(readAll(fresh), body);
    EXPECT_FALSE(server.lastRequest.contains("Authorization"));
    FileChooser::setCurrent(nullptr);
    failed.clear();
    // A file: address is refused at once, without the event loop.
    m.download(QUrl("file:///etc/hostname"), fresh, "", nullptr, nullptr,
               [&](const QString& e) { failed = e; });
    EXPECT_EQ(failed, "the download address is not http(s)");
}

TEST(PageTransfers, UploadBytesStatusesAndTheImageLimit) {
    app();
    Server server;
    SiteManager::shared()._mySite = server.base();
    QTemporaryDir dir;
    const QString png = dir.filePath("a.png");
    {
        QFile f(png);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Three known bytes so the file part of the multipart body can be compared exactly.
        f.write("\x01\x02\x03", 3);
    }
    // Captured by reference, so the loop below changes the status the server sends without
    // replacing answer.
    int status = 200;
    server.answer = [&](QTcpSocket* s, const QByteArray&) { respond(s, status, "{\"code\":0}"); };
    QString done, failed;
    auto& m = HttpDownUploadManager::shared();
    m.upload(
        QUrl(server.base() + "/up"), png, "a.png", "tk", [&](const QString& t) { done = t; },
        [&](const QString& e) { failed = e; });
    ASSERT_TRUE(spinUntil([&] { return !done.isEmpty() || !failed.isEmpty(); }));
    EXPECT_EQ(done, "{\"code\":0}");
    const QByteArray req = server.lastRequest;
    const int ct = req.indexOf("Content-Type: multipart/form-data; boundary=");
    ASSERT_GE(ct, 0) << req.toStdString();
    // "Content-Type: multipart/form-data; boundary=" is 44 characters, so the boundary runs from
    // ct + 44 up to the end of that header line.
    const QByteArray boundary = req.mid(ct + 44, req.indexOf("\r\n", ct) - ct - 44);
    EXPECT_TRUE(boundary.startsWith("Boundary-")) << boundary.toStdString();
    // The "Boundary-" prefix is 9 characters, followed by 36 more.
    EXPECT_EQ(boundary.size(), 9 + 36);
    // Token field first, then the file part with its name and octet-stream type; the closing
    // delimiter ends with "--" and no trailing CRLF.
    const QByteArray expected =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\ntk\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n\x01\x02\x03\r\n--" +
        boundary + "--";
    EXPECT_EQ(req.mid(req.indexOf("\r\n\r\n") + 4), expected);

    // Only these two statuses are checked: 500 fails with kStatus500, while 404 still reports its
    // body as done.
    for (const auto& [code, wantDone, wantFail] :
         {std::tuple{500, QString(), QString(HttpDownUploadManager::kStatus500)},
          std::tuple{404, QString("{\"code\":0}"), QString()}}) {
        status = code;
        done.clear();
        failed.clear();
        m.upload(
            QUrl(server.base() + "/up"), png, "a.png", "tk", [&](const QString& t) { done = t; },
            [&](const QString& e) { failed = e; });
        ASSERT_TRUE(spinUntil([&] { return !done.isEmpty() || !failed.isEmpty(); }));
        EXPECT_EQ(done, wantDone) << code;
        EXPECT_EQ(failed, wantFail) << code;
    }
    // Preset to "x" so the check shows the failure callback ran synchronously with an empty
    // message for a missing file.
    failed = "x";
    m.upload(QUrl(server.base() + "/up"), dir.filePath("missing.png"), "m.png", "", nullptr,
             [&](const QString& e) { failed = e; });
    EXPECT_EQ(failed, "");

    // The image panel: 5,242,880 bytes go up; one byte more is refused before anything starts.
    status = 200;
    FakeChooser chooser;
    FileChooser::setCurrent(&chooser);
    // One size at the limit and one a byte over; started counts upload starts, so the refusal must
    // come before any request.
    for (const auto& [size, uploads] :
         {std::pair{qint64{5242880}, true}, std::pair{qint64{5242881}, false}}) {
        const QString big = dir.filePath(QString("big%1.png").arg(size));
        {
            QFile f(big);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(size, 'p'));
        }
        chooser.answer = {QUrl::fromLocalFile(big)};
        int started = 0;
        std::string result;
        MacFileOperateManager::shared().selectUploadFile((server.base() + "/bg").toStdString(), "tk",
                                                         [&](const std::string& r) { result = r; },
                                                         [&] { ++started; });
        ASSERT_TRUE(spinUntil([&] { return !result.empty(); }));
        EXPECT_EQ(started, uploads ? 1 : 0) << size;
        EXPECT_EQ(result,
                  uploads ? std::string("{\"code\":0}") : MacFileOperateManager::imageRefusal());
    }
    // The refusal is the same fixed text in every language.
    EXPECT_EQ(MacFileOperateManager::imageRefusal(),
              "{\"code\":999,\"message\":\"\xe5\x9b\xbe\xe7\x89\x87\xe5\xa4\xa7\xe4\xba\x8e" "5M"
              "\xef\xbc\x8c\xe4\xb8\x8a\xe4\xbc\xa0\xe5\xa4\xb1\xe8\xb4\xa5\"}");
    EXPECT_EQ(MacFileOperateManager::imageRefusal().size(), 54u);
    // A cancelled panel calls nothing.
    chooser.answer = {};
    bool called = false;
    MacFileOperateManager::shared().selectUploadFile(
        "http://127.0.0.1:1/x", "", [&](const std::string&) { called = true; }, [&] { called = true; });
    EXPECT_FALSE(called);
    // Bytes saved over an existing file leave exactly the new bytes; no bytes write nothing.
    const QString saved = dir.filePath("saved.png");
    {
        QFile f(saved);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, 'o'));
    }
    chooser.answer = {QUrl::fromLocalFile(saved)};
    MacFileOperateManager::shared().saveFileData("saved.png", std::string("new"));
    EXPECT_EQ(readAll(saved), "new");
    // nullopt leaves the file as it was.
    MacFileOperateManager::shared().saveFileData("saved.png", std::nullopt);
    EXPECT_EQ(readAll(saved), "new");
    // A base64 data: address decodes to its payload bytes; bad base64 and file: addresses both
    // give nullopt.
    EXPECT_EQ(MacFileOperateManager::shared().readAddress("data:image/png;base64,AQID"),
              std::string("\x01\x02\x03"));
    EXPECT_EQ(MacFileOperateManager::shared().readAddress("data:image/png;base64,@@"), std::nullopt);
    EXPECT_EQ(MacFileOperateManager::shared().readAddress("file:///etc/passwd"), std::nullopt);
    FileChooser::setCurrent(nullptr);
}
