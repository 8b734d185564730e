// The devserver's parts of the link roads and of the update: join links with access codes, the short-link
// page, and the signed feed of the packages in its data folder, as the application uses them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <chrono>

#include "AppShellRules.h"
#include "DevServerProcess.h"
#include "HttpManager.h"
#include "VersionUpManager.h"

using Json = nlohmann::json;

namespace {

// Creates one QApplication on the first call and returns the same one on every later call. argc
// and argv are static because QApplication needs them to stay valid for its whole lifetime. The
// instance is never deleted, so it outlives every test that calls this.
QApplication& app() {
    static int argc = 1;
    static char name[] = "brelinmac";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// Pumps the Qt event loop in slices of at most 20 ms until done() holds or ms milliseconds pass
// (30 s by default). It then asks done() once more, so a condition met during the last slice still
// counts. Replies and signals only arrive while events are processed, so every wait in this file
// goes through here.
bool spinUntil(const std::function<bool()>& done, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// status stays 0 when the reply carries no HTTP status, for example when the connection fails.
struct Reply {
    int status = 0;
    QByteArray body;
};

// Sends one request and waits for it through spinUntil. A null postBody means GET; any non-null
// body, even an empty one, means POST. One manager is created on the first call and shared by all
// later calls. If the wait runs out, out holds whatever the unfinished reply has at that moment.
Reply request(const QString& url, const QByteArray& postBody = QByteArray()) {
    static QNetworkAccessManager* net = new QNetworkAccessManager();
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* r = postBody.isNull() ? net->get(req) : net->post(req, postBody);
    spinUntil([&] { return r->isFinished(); });
    Reply out{r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), r->readAll()};
    // The reply is freed on a later pass of the event loop, after its status and body have been
    // copied into out.
    r->deleteLater();
    return out;
}

// Filled by either the success callback or the failure callback of HttpManager; done tells
// spinUntil that one of them ran.
struct Outcome {
    bool done = false;
    Json reply;
    QString error;
};

}  // namespace

TEST(DevserverLinks, AccessCodesJoinAndShortLinkPage) {
    app();
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(
        server.Start({"--data-dir", QDir::homePath().toStdString() + "/dev-links", "--ready-meeting", "R"}))
        << server.Error();
    // The first line the devserver prints is JSON for the ready meeting, with its meetingId and
    // hostPwd; a missing id becomes 0.
    const Json ready = server.NextLine();
    const QString meetingId = QString::number(ready.value("meetingId", 0ull));
    const QString site = "http://127.0.0.1:" + QString::number(server.Port("http"));

    // A link is made by a participant or, as here, a caller who knows the host password.
    const Reply made = request(site + "/site/link", "{\"meetingId\":\"" + meetingId.toUtf8() +
                                                        "\",\"displayName\":\"Ann\",\"userName\":\"ann\",\"hostPwd\":\"" +
                                                        QByteArray::fromStdString(ready.value("hostPwd", "")) + "\"}");
    ASSERT_EQ(made.status, 200) << made.body.toStdString();
    const std::string link = Json::parse(made.body.toStdString()).value("link", "");
    const appshell::JoinLink parsed = appshell::parseJoinLink(link);
    // rfind from position 0 only matches at the start, so this checks that the link begins with
    // the scheme, v=1 and the site.
    EXPECT_EQ(link.rfind("ovmtg5://join?v=1&site=", 0), 0u) << link;
    EXPECT_EQ(QString::fromStdString(parsed.site), site);
    EXPECT_EQ(parsed.accessCode.size(), 32u);

    // The application draws its nonce from 101 values and the site takes a signature once: two follows in one
    // second now and then share one, and the second is refused as a replay. The person follows it again.
    const auto replayed = [](const Outcome& o) {
        return o.reply.value("code", 0) == 401 && o.reply.value("msg", "") == "signature used before";
    };
    const auto permissions = [&](const QString& code) {
        Outcome o;
        // Runs at most three attempts, and repeats only while the last outcome was a replay
        // refusal. For example, replay, replay, replay returns the third replay; replay then 200
        // returns the 200 after two attempts.
        for (int attempt = 0; attempt < 3 && (attempt == 0 || replayed(o)); ++attempt) {
            // The outcome is reset so that a reply from an earlier attempt cannot be taken for
            // this one.
            o = Outcome{};
            HttpManager::shared().getPermissions(
                site, code,
                [&](const Json& r) {
                    o.reply = r;
                    o.done = true;
                },
                [&](const QString& e) {
                    o.error = e;
                    o.done = true;
                });
            EXPECT_TRUE(spinUntil([&] { return o.done; }));
        }
        return o;
    };
    const Outcome ok = permissions(QString::fromStdString(parsed.accessCode));
    EXPECT_EQ(ok.reply.value("code", 0), 200) << ok.reply.dump() << ok.error.toStdString();
    ASSERT_TRUE(ok.reply.contains("permissionsInfo") && ok.reply["permissionsInfo"].is_object());
    // A well-formed 32-character code that was never issued and an empty code must both be
    // refused.
    for (const QString& bad : {QString("0123456789abcdef0123456789abcdef"), QString("")}) {
        const Outcome no = permissions(bad);
        EXPECT_NE(no.reply.value("code", 0), 200) << bad.toStdString();
    }
    // A link made without names: each follower joins with the names it sends, as a participant of its own;
    // with no names at all the join is refused. A link with names keeps them whatever the follower sends.
    const Reply nameless = request(site + "/site/link", "{\"meetingId\":\"" + meetingId.toUtf8() + "\",\"hostPwd\":\"" +
                                                            QByteArray::fromStdString(ready.value("hostPwd", "")) + "\"}");
    ASSERT_EQ(nameless.status, 200) << nameless.body.toStdString();
    const QString code =
        QString::fromStdString(appshell::parseJoinLink(Json::parse(nameless.body.toStdString()).value("link", "")).accessCode);
    const auto follow = [&](const QString& c, const QString& display, const QString& user) {
        Outcome o;
        for (int attempt = 0; attempt < 3 && (attempt == 0 || replayed(o)); ++attempt) {
            o = Outcome{};
            HttpManager::shared().getPermissions(
                site, c, display, user,
                [&](const Json& r) {
                    o.reply = r;
                    o.done = true;
                },
                [&](const QString& e) {
                    o.error = e;
                    o.done = true;
                });
            EXPECT_TRUE(spinUntil([&] { return o.done; }));
        }
        // Only permissionsInfo is returned, or an empty object when the reply lacks it. A refused
        // follow therefore reads as empty, which the bad-name checks below rely on.
        return o.reply.value("permissionsInfo", Json::object());
    };
    const Json ada = follow(code, "Ada Apple", "adaapple-1a2b3c"), bo = follow(code, "Bo Berg", "boberg-4d5e6f");
    EXPECT_EQ(ada.value("displayName", ""), "Ada Apple") << ada.dump();
    EXPECT_EQ(ada.value("userName", ""), "adaapple-1a2b3c");
    EXPECT_EQ(bo.value("displayName", ""), "Bo Berg") << bo.dump();
    ASSERT_TRUE(ada.contains("meetingToken") && bo.contains("meetingToken"));
    // Two followers of one nameless link must be separate participants, so their meeting tokens
    // carry different uids.
    EXPECT_NE(ada["meetingToken"].value("uid", Json()), bo["meetingToken"].value("uid", Json()));
    EXPECT_EQ(follow(code, "Cy", QString()).value("userName", ""), "Cy");  // the user name defaults to the name
    // The nameless link followed through the call that sends no names is refused with 400.
    const Outcome unnamed = permissions(code);
    EXPECT_EQ(unnamed.reply.value("code", 0), 400) << unnamed.reply.dump();
    EXPECT_EQ(unnamed.reply.value("msg", ""), "a name is needed");
    // A 300-character name and a name holding a control character are both refused, so nothing
    // comes back in permissionsInfo.
    for (const QString& bad : {QString(300, 'x'), QString("a\x01b")})
        EXPECT_TRUE(follow(code, bad, "u").empty()) << bad.toStdString();
    // The link made with Ann's names overrides whatever names the follower sends.
    const Json named = follow(QString::fromStdString(parsed.accessCode), "Mallory", "mallory");
    EXPECT_EQ(named.value("displayName", ""), "Ann") << named.dump();
    EXPECT_EQ(named.value("userName", ""), "ann");

    // A link for a meeting that does not exist, and a body that is not one, are refused.
    EXPECT_NE(Json::parse(request(site + "/site/link", R"({"meetingId":"99999999"})").body.toStdString(),
                          nullptr, false)
                  .value("code", 0),
              200);
    // The body is parsed with exceptions off, since the refusal need not be valid JSON.
    const Reply notJson = request(site + "/site/link", "not json");
    EXPECT_NE(Json::parse(notJson.body.toStdString(), nullptr, false).value("code", 0), 200);

    // The short-link page fills in the meeting's number.
    const Reply page = request(site + "/j/" + meetingId);
    EXPECT_EQ(page.status, 200);
    // The page must carry the meeting number as a value attribute, which fills its form.
    EXPECT_TRUE(page.body.contains("value=\"" + meetingId.toUtf8() + "\""));
    // A number that is not numeric gets no page.
    EXPECT_EQ(request(site + "/j/abc").status, 404);
}

TEST(DevserverUpdates, TheFeedOfTheDataFolderIsSignedAndInstallable) {
    app();
    // A key pair of the test: the devserver signs with its private half, the updater trusts the public one.
    EVP_PKEY* key = nullptr;
    // An Ed25519 key pair is generated in memory for this test only.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    const QString dataDir = QDir::homePath() + "/dev-updates";
    QDir().mkpath(dataDir + "/updates");
    // The private half goes to a PEM file, which the devserver reads through --update-key-file.
    const QString keyFile = QDir::homePath() + "/update-private.pem";
    FILE* f = std::fopen(keyFile.toLocal8Bit().constData(), "wb");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    // The public half is written to a memory BIO and copied into publicPem before the BIO is
    // freed, because pem points into the BIO's own buffer.
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* pem = nullptr;
    const long n = BIO_get_mem_data(bio, &pem);
    const QString publicPem = QString::fromLatin1(pem, static_cast<int>(n));
    BIO_free(bio);
    // The key is freed only after both halves have been exported.
    EVP_PKEY_free(key);

    // 4096 bytes of 'd', compared byte for byte after the install.
    const QByteArray package = QByteArray(4096, 'd');
    // Two packages in the data folder. The test expects 2.10.0 to win over 2.9.9, so versions
    // compare number by number, not as text, where "2.10.0" would sort first.
    for (const auto& [name, body] : {std::pair{"brelinmac_2.10.0_amd64.deb", package},
                                     std::pair{"brelinmac_2.9.9_amd64.deb", QByteArray("old")}}) {
        QFile out(dataDir + "/updates/" + name);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(body);
    }

    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(
        server.Start({"--data-dir", dataDir.toStdString(), "--update-key-file", keyFile.toStdString()}))
        << server.Error();
    const QString site = "http://127.0.0.1:" + QString::number(server.Port("http"));

    // The version request (unsigned): 101 for an older client, 100 for the newest.
    const Json older =
        Json::parse(request(site + "/api/v5.0/version?version=2.9.10&clientType=Linux").body.toStdString());
    const auto decision = appshell::decideVersionReply(older);
    EXPECT_EQ(decision.kind, appshell::VersionDecision::Kind::PromptUpdate) << older.dump();
    EXPECT_EQ(decision.version, "2.10.0");
    // The test expects "2.10" to count as not older than 2.10.0.
    const Json newest =
        Json::parse(request(site + "/api/v5.0/version?version=2.10&clientType=Linux").body.toStdString());
    EXPECT_EQ(appshell::decideVersionReply(newest).kind, appshell::VersionDecision::Kind::NoUpdate)
        << newest.dump();

    QTemporaryDir downloads;
    // The updater trusts only publicPem, takes itself to be at 2.9.10, and downloads into the
    // temporary folder.
    FeedUpdater updater(publicPem, "2.9.10", downloads.path());
    QStringList installed;
    // Both questions are answered yes, and the installer records the path instead of installing
    // anything.
    updater.askToDownload = [](const appshell::UpdateFeed&) { return true; };
    updater.askToInstall = [](const QString&) { return true; };
    updater.installer = [&](const QString& file) {
        installed << file;
        return true;
    };
    bool done = false;
    QObject::connect(&updater, &FeedUpdater::finished, [&] { done = true; });
    // The manager is given the same reply that was decided above, and the actions from actionsFor
    // lead it into this updater.
    VersionUpManager::Actions actions = VersionUpManager::actionsFor(updater);
    VersionUpManager manager;
    manager.handleReply(older, actions);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // Exactly one install, of the 2.10.0 package stored under its feed name in the download
    // folder.
    ASSERT_EQ(installed, QStringList{downloads.path() + "/brelinmac_2.10.0_amd64.deb"});
    QFile got(installed.first());
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), package);
}
