// Chat file transfers against a running devserver: the chat manager's uploads through MUIHttpHelper (signed
// form, progress, the size bound), a wrong sign, and downloads into Downloads under safe, fresh names.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "DevServerProcess.h"
#include "RawSession.h"
#include "MUIHttpHelper.h"
#include "MessageManager.h"

using Json = nlohmann::json;

namespace {

// Pumps the event loop in 50 ms slices until done() holds or ms pass. It returns a last check, so
// a completion at the deadline still counts.
bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// meetingId is sent as a JSON string. Only "permissionsInfo" is returned, and it is null JSON when
// the body is not a JSON object. The reply is read before it is deleted.
Json siteJoin(int httpPort, uint64_t meetingId, const QString& name) {
    QNetworkAccessManager http;
    QNetworkRequest req(QUrl(QString("http://127.0.0.1:%1/site/join").arg(httpPort)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* r = http.post(
        req, QByteArray::fromStdString(
                 Json{{"meetingId", std::to_string(meetingId)}, {"displayName", name.toStdString()}}.dump()));
    waitFor([r] { return r->isFinished(); });
    const QByteArray body = r->readAll();
    delete r;
    const Json reply = Json::parse(body.toStdString(), nullptr, false);
    return reply.is_object() ? reply.value("permissionsInfo", Json()) : Json();
}

// Writes size bytes of repeating A–Z in 1 MiB blocks, with the last write cut to what is left. For
// example, 1000 bytes takes a single 1000-byte write.
void writePattern(const QString& path, qint64 size) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i) block[i] = char('A' + i % 26);
    for (qint64 left = size; left > 0; left -= block.size())
        f.write(block.constData(), std::min<qint64>(left, block.size()));
}

// Both the success and the failure callbacks set done, so waitFor stops on either.
struct Outcome {
    bool done = false;
    bool ok = false;
    int64_t code = 0;
    QString message, path;
    Json data;
    uint64_t lastCompleted = 0, lastTotal = 0;
    int progressCalls = 0;
};

TEST(ChatTransfers, UploadAndDownloadThroughTheDevserver) {
    devserver::testing::DevServerProcess server;
    QTemporaryDir dir;
    ASSERT_TRUE(server.Start({"--data-dir", (dir.path() + "/data").toStdString(), "--ready-meeting", "Chat"}))
        << server.Error();
    // The first line the devserver prints names the meeting made ready by "--ready-meeting".
    const Json ready = server.NextLine();
    const uint64_t meetingId = ready.value("meetingId", uint64_t(0));
    ASSERT_NE(meetingId, 0u);
    const Json ann = siteJoin(server.Port("http"), meetingId, "Ann");
    const Json bob = siteJoin(server.Port("http"), meetingId, "Bob");
    ASSERT_TRUE(ann.contains("chatUrl")) << ann.dump();
    // The chat takes only participants present in the meeting's conference.
    const auto annIn = rawclient::EnterMeeting(server.Port("session"), ann);
    const auto bobIn = rawclient::EnterMeeting(server.Port("session"), bob);
    ASSERT_TRUE(annIn && bobIn);
    auto& manager = MessageManager::shared();
    std::vector<QString> toasts;
    MessageManager::Environment env;
    // Transfers go through the shared MUIHttpHelper. Toasts are recorded by key instead of shown,
    // so the size refusal can be checked.
    env.transfers = &MUIHttpHelper::shared();
    env.toast = [&](const QString& key) { toasts.push_back(key); };
    manager.setEnvironment(env);
    const brelin::ConfigOption annOption = brelin::ConfigOption::fromJoinData(ann);
    EXPECT_EQ(annOption.chatPermission, 1);
    manager.configure(annOption);

    // Ann uploads the largest file she may send; one byte more never leaves the application.
    const QString big = dir.filePath("big.bin");
    // Exactly the largest size uploadSizeAccepted allows.
    writePattern(big, 104'858'623);
    Outcome up;
    auto task = MUIHttpHelper::shared().uploadFile(
        big,
        [&](uint64_t c, uint64_t t) {
            // Maximums are kept so that a late or repeated report cannot lower the recorded
            // progress.
            up.lastCompleted = std::max(up.lastCompleted, c), up.lastTotal = std::max(up.lastTotal, t),
            ++up.progressCalls;
        },
        [&](const Json& data) { up.done = up.ok = true, up.data = data; },
        [&](int64_t code, const QString& msg) { up.done = true, up.code = code, up.message = msg; });
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(waitFor([&] { return up.done; }, 180000));
    ASSERT_TRUE(up.ok) << up.code << " " << up.message.toStdString();
    EXPECT_GT(up.progressCalls, 0);
    EXPECT_EQ(up.lastCompleted, up.lastTotal);  // the whole form went out
    // The total exceeds the file size because it counts the whole multipart form, fields included.
    EXPECT_GT(up.lastTotal, 104'858'623u);
    const std::string sorvId = up.data.value("sorvFileId", ""), token = up.data.value("token", "");
    ASSERT_FALSE(sorvId.empty());
    const QString bigger = dir.filePath("bigger.bin");
    writePattern(bigger, 104'858'624);
    // One byte over the bound: the manager returns false and raises the size toast without making
    // a request.
    EXPECT_FALSE(manager.uploadFile(bigger, MessageManager::allUser()));
    EXPECT_EQ(toasts, std::vector<QString>{"chat_tip_file_size_morethan_100M"});
    QFile::remove(bigger);

    // A wrong sign key: the service refuses (403) and the caller hears a failure.
    brelin::ConfigOption wrong = annOption;
    // The signature is recomputed with a key the service does not accept.
    wrong.sorvConfig.signKey = "not-the-key";
    manager.configure(wrong);
    const QString small = dir.filePath("small.txt");
    writePattern(small, 1000);
    Outcome refused;
    MUIHttpHelper::shared().uploadFile(
        small, nullptr, [&](const Json&) { refused.done = refused.ok = true; },
        [&](int64_t code, const QString& msg) {
            refused.done = true, refused.code = code, refused.message = msg;
        });
    ASSERT_TRUE(waitFor([&] { return refused.done; }));
    EXPECT_FALSE(refused.ok);
    // The refusal arrives as -1 with the generic message rather than as 403.
    EXPECT_EQ(refused.code, -1);
    EXPECT_EQ(refused.message, "request failed.");

    // Bob downloads it twice under a forged name: a plain name in Downloads, then a numbered one; byte-equal.
    manager.configure(brelin::ConfigOption::fromJoinData(bob));
    const QString downloads = MUIHttpHelper::downloadsFolder();
    EXPECT_TRUE(downloads.startsWith(QDir::homePath()));
    std::vector<QString> saved;
    // "../../x" is reduced to "x". The second pass finds x taken and lands on x(1).
    for (int i = 0; i < 2; ++i) {
        Outcome down;
        MUIHttpHelper::shared().downloadFile(
            QString::fromStdString(sorvId), "../../x", QString::fromStdString(token), 104'858'623, nullptr,
            [&](const QString& p) { down.done = down.ok = true, down.path = p; },
            [&](int64_t code, const QString& msg) {
                down.done = true, down.code = code, down.message = msg;
            });
        ASSERT_TRUE(waitFor([&] { return down.done; }, 180000));
        ASSERT_TRUE(down.ok) << down.message.toStdString();
        saved.push_back(down.path);
    }
    EXPECT_EQ(saved[0], downloads + "/x");
    EXPECT_EQ(saved[1], downloads + "/x(1)");
    QFile a(big), b(saved[1]);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.size(), b.size());
    bool same = true;
    while (same && !a.atEnd()) same = a.read(1 << 20) == b.read(1 << 20);
    EXPECT_TRUE(same);
    // A wrong token: failure, and no partial file is left.
    Outcome bad;
    MUIHttpHelper::shared().downloadFile(
        QString::fromStdString(sorvId), "y.bin", "wrong", 1000, nullptr,
        [&](const QString&) { bad.done = bad.ok = true; },
        [&](int64_t code, const QString&) { bad.done = true, bad.code = code; });
    ASSERT_TRUE(waitFor([&] { return bad.done; }));
    EXPECT_FALSE(bad.ok);
    // The failed download must leave nothing under its requested name.
    EXPECT_FALSE(QFile::exists(downloads + "/y.bin"));
    for (const QString& p : saved) QFile::remove(p);

    // Without a configuration both fail at once and make no task.
    manager.onMeetingLeft();
    Outcome none;
    EXPECT_EQ(
        MUIHttpHelper::shared().uploadFile(
            small, nullptr, nullptr, [&](int64_t c, const QString& m) { none.code = c, none.message = m; }),
        nullptr);
    EXPECT_EQ(none.message, "sorvConfig upload url is empty.");
    EXPECT_EQ(MUIHttpHelper::shared().downloadFile(
                  "1", "a", "t", 1, nullptr, nullptr,
                  [&](int64_t c, const QString& m) { none.code = c, none.message = m; }),
              nullptr);
    EXPECT_EQ(none.message, "sorvConfig download url is empty.");
    // Clears the environment so the shared manager keeps no lambdas that capture this test's
    // locals. Stop must report exit code 0.
    manager.setEnvironment({});
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
