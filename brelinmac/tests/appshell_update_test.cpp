// The version check's actions and the feed updater against a small loopback server: only a package named by
// a feed signed with the built-in key, with the feed's size and digest, reaches the installer.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <chrono>
#include <map>

#include "AppSettings.h"
#include "UpdateFeed.h"
#include "VersionUpManager.h"

using Json = nlohmann::json;

namespace {

// Same single-instance application as the other test files; argc and argv stay static for its
// lifetime.
QApplication& app() {
    static int argc = 1;
    static char name[] = "brelinmac";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// Pumps events in 20 ms slices until done() or the deadline, returning the final check.
bool spinUntil(const std::function<bool()>& done, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Serves fixed bodies by path; 404 for anything else.
class PathServer {
public:
    // Answers as soon as the head is complete, ignoring any body, and closes each connection after
    // one response.
    PathServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    if (!buffer->contains("\r\n\r\n")) return;
                    // The request line is "METHOD PATH VERSION", so the second space-separated
                    // token is the path; value(1) gives empty bytes if it is missing.
                    const QByteArray path = buffer->split(' ').value(1);
                    // Every requested path is recorded, found or not; the declined-run check
                    // counts package requests here.
                    m_paths.push_back(path);
                    const auto it = bodies.find(path);
                    // Unknown paths get 404 with the body "missing".
                    const QByteArray body = it == bodies.end() ? QByteArray("missing") : it->second;
                    s->write("HTTP/1.1 " + QByteArray(it == bodies.end() ? "404 No" : "200 OK") +
                             "\r\nContent-Length: " + QByteArray::number(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return "http://127.0.0.1:" + QString::number(m_server.serverPort()); }
    std::map<QByteArray, QByteArray> bodies;
    std::vector<QByteArray> m_paths;

private:
    QTcpServer m_server;
};

// A fresh Ed25519 key per instance; publicPem is the public half in PEM text, the form FeedUpdater
// takes as its built-in key.
struct KeyPair {
    EVP_PKEY* key = nullptr;
    QString publicPem;
    KeyPair() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        publicPem = QString::fromLatin1(data, static_cast<int>(n));
        BIO_free(bio);
    }
    ~KeyPair() { EVP_PKEY_free(key); }
    // Ed25519 signs the whole message with no separate digest, hence the null digest in
    // EVP_DigestSignInit; the 64-byte signature is returned base64-encoded as served in the .sig
    // file.
    QByteArray sign(const QByteArray& bytes) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<size_t>(bytes.size()));
        EVP_MD_CTX_free(ctx);
        return QByteArray(reinterpret_cast<char*>(sig), static_cast<int>(len)).toBase64();
    }
};

// One updater run as the callbacks saw it; done flips when finished fires, and asked counts
// download prompts.
struct UpdateRun {
    FeedUpdater::Outcome outcome{};
    QString detail;
    bool done = false;
    QStringList installed;
    int asked = 0;
};

}  // namespace

TEST(VersionCheck, RepliesRunTheActionsInOrder) {
    app();
    // reply is the server JSON, actions the expected log joined by spaces, firstLaunch the stored
    // flag expected afterwards.
    struct Case {
        const char* reply;
        const char* actions;
        bool firstLaunch;
    } cases[] = {
        {R"({"code":100,"downUrl":"http://127.0.0.1:1/feed.json"})",
         "begin noUpdate feed:http://127.0.0.1:1/feed.json", true},
        {R"({"code":101,"version_info":{"downUrl":"f","version":"2.1","updateGradle":"2"}})",
         "begin feed:f prompt:f/3/2.1", false},
        {R"({"code":101,"version_info":{"downUrl":"f","version":"2.1","updateGradle":1,"distribution":4}})",
         "begin feed:f silent:f/4/2.1", false},
        {R"({"code":101,"version_info":{"downUrl":"f","version":"2.1","updateGradle":0}})",
         "begin feed:f noUpdate", true},
        {R"({"code":101,"version_info":{"downUrl":"f","updateGradle":1}})", "other", false},
        {R"({"code":7})", "other", false},
    };
    for (const auto& c : cases) {
        // Cleared so each case starts as a first launch and the stored flag reflects only that
        // reply.
        AppSettings::defaults().removeObject("firstLaunch");
        QStringList log;
        VersionUpManager::Actions a;
        a.begin = [&] { log << "begin"; };
        a.noUpdate = [&] { log << "noUpdate"; };
        a.setFeedURL = [&](const QString& f) { log << "feed:" + f; };
        a.silentUpdate = [&](const QString& f, int d, const QString& v) {
            log << QString("silent:%1/%2/%3").arg(f).arg(d).arg(v);
        };
        a.promptUpdate = [&](const QString& f, int d, const QString& v) {
            log << QString("prompt:%1/%2/%3").arg(f).arg(d).arg(v);
        };
        a.other = [&] { log << "other"; };
        VersionUpManager m;
        m.handleReply(Json::parse(c.reply), a);
        EXPECT_TRUE(log.isEmpty()) << "the actions run on a later turn of the loop";
        ASSERT_TRUE(spinUntil([&] { return !log.isEmpty(); })) << c.reply;
        // Lets actions queued for the same later turn run too, so the whole sequence is compared
        // and not only its first entry.
        QCoreApplication::processEvents();
        EXPECT_EQ(log.join(' ').toStdString(), c.actions) << c.reply;
        const auto first = AppSettings::defaults().object("firstLaunch");
        // Counts as true only when stored as a boolean true; missing or non-boolean values count
        // as false.
        EXPECT_EQ(first && first->is_boolean() && first->get<bool>(), c.firstLaunch) << c.reply;
    }
}

TEST(VersionCheck, FeedUpdaterInstallsOnlyVerifiedPackages) {
    app();
    // ours is handed to the updater; theirs signs the same feed to check that another key's
    // signature is refused.
    const KeyPair ours, theirs;
    PathServer server;
    QTemporaryDir folder;
    // 70003 bytes, so the download spans many reads and every byte is covered by size and digest.
    const QByteArray package = QByteArray(70000, 'p') + "end";
    // The feed names the package URL on the loopback server with the body's byte count and SHA-256
    // hex digest.
    const auto feedFor = [&](const QByteArray& version, const QByteArray& path, const QByteArray& body) {
        return QByteArray("{\"version\":\"" + version + "\",\"url\":\"" + server.base().toLatin1() + path +
                          "\",\"size\":" + QByteArray::number(body.size()) + ",\"sha256\":\"" +
                          QByteArray::fromStdString(appshell::sha256Hex(body.toStdString())) + "\"}");
    };
    // Each run serves feed and signature, builds a fresh updater at version 1.4.2 with its own
    // download folder, and blocks until finished fires.
    const auto run = [&](const QByteArray& feed, const QByteArray& sig, bool prompt, bool agree) {
        server.bodies["/feed.json"] = feed;
        server.bodies["/feed.json.sig"] = sig;
        FeedUpdater updater(ours.publicPem, "1.4.2", folder.path() + "/updates");
        UpdateRun r;
        updater.askToDownload = [&](const appshell::UpdateFeed&) {
            ++r.asked;
            return agree;
        };
        updater.askToInstall = [](const QString&) { return true; };
        // Records the path handed over and reports success; an empty list means nothing reached
        // the installer.
        updater.installer = [&](const QString& f) {
            r.installed << f;
            return true;
        };
        QObject::connect(&updater, &FeedUpdater::finished, [&](FeedUpdater::Outcome o, const QString& d) {
            r.outcome = o;
            r.detail = d;
            r.done = true;
        });
        updater.setFeedURL(QUrl(server.base() + "/feed.json"));
        // promptUpdate asks through askToDownload before downloading; silentUpdate never asks, as
        // asked stays 0 below.
        prompt ? updater.promptUpdate() : updater.silentUpdate();
        EXPECT_TRUE(spinUntil([&] { return r.done; }));
        return r;
    };
    server.bodies["/pkg/brelinmac_1.5.0_amd64.deb"] = package;
    const QByteArray good = feedFor("1.5.0", "/pkg/brelinmac_1.5.0_amd64.deb", package);
    // The package is saved under the updates folder with the file name taken from the URL.
    const QString target = folder.path() + "/updates/brelinmac_1.5.0_amd64.deb";

    // Silent: downloaded, checked and handed to the installer.
    UpdateRun r = run(good, ours.sign(good), false, true);
    EXPECT_EQ(r.outcome, FeedUpdater::Outcome::Installed) << r.detail.toStdString();
    EXPECT_EQ(r.installed, QStringList{target});
    EXPECT_EQ(r.asked, 0);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), package);
    f.close();
    // Removed so the later checks that no file exists prove nothing new was written.
    QFile::remove(target);

    // A changed byte of the feed, another key's signature, no signature: nothing downloaded or installed.
    QByteArray changed = good;
    // Only the version changes, while the signature still covers the original bytes.
    changed.replace("1.5.0\"", "1.6.0\"");
    const std::pair<QByteArray, QByteArray> refused[] = {
        {changed, ours.sign(good)}, {good, theirs.sign(good)}, {good, "garbage"}};
    for (const auto& [feed, sig] : refused) {
        r = run(feed, sig, false, true);
        EXPECT_EQ(r.outcome, FeedUpdater::Outcome::Failed);
        EXPECT_EQ(r.detail, "the feed's signature does not match");
        EXPECT_TRUE(r.installed.isEmpty());
    }
    // Without the .sig path the server answers 404, and the run fails.
    server.bodies.erase("/feed.json.sig");
    r = run(good, {}, false, true);
    EXPECT_EQ(r.outcome, FeedUpdater::Outcome::Failed);

    // A signed feed whose package differs from it: the download is deleted.
    for (const QByteArray& served :
         {QByteArray(package).replace(0, 1, "q"), package + "x", package.left(10)}) {
        server.bodies["/pkg/brelinmac_1.5.0_amd64.deb"] = served;
        r = run(good, ours.sign(good), false, true);
        EXPECT_EQ(r.outcome, FeedUpdater::Outcome::Failed) << r.detail.toStdString();
        EXPECT_TRUE(r.installed.isEmpty());
        EXPECT_FALSE(QFile::exists(target));
        // No partial .part file is left behind either.
        EXPECT_FALSE(QFile::exists(target + ".part"));
    }
    server.bodies["/pkg/brelinmac_1.5.0_amd64.deb"] = package;

    // Not newer; asked first with grade 2, and a "no" downloads nothing.
    const QByteArray same = feedFor("1.4.2", "/pkg/brelinmac_1.5.0_amd64.deb", package);
    r = run(same, ours.sign(same), true, true);
    EXPECT_EQ(r.outcome, FeedUpdater::Outcome::UpToDate);
    EXPECT_EQ(r.asked, 0);
    // Cleared so the count below covers only the declined run.
    server.m_paths.clear();
    r = run(good, ours.sign(good), true, false);
    EXPECT_EQ(r.outcome, FeedUpdater::Outcome::Declined);
    EXPECT_EQ(r.asked, 1);
    // A "no" must stop before the package is requested at all.
    EXPECT_EQ(std::count(server.m_paths.begin(), server.m_paths.end(), "/pkg/brelinmac_1.5.0_amd64.deb"), 0);
    r = run(good, ours.sign(good), true, true);
    EXPECT_EQ(r.outcome, FeedUpdater::Outcome::Installed);
    EXPECT_EQ(r.installed, QStringList{target});
}
