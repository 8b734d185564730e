// The application's own defences against its pages and the file service, without a window system: which
// chat page gets the chat bridge, chat downloads that bring more than was announced, file names longer than a
// file system takes, the main page's upload flood, and the lost-network view's sentence for a stopped page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <map>

#include "AppHelpers.h"
#include "AppSettings.h"
#include "ChatFileRules.h"
#include "FileChooser.h"
#include "MUIHttpHelper.h"
#include "MacFileOperateManager.h"
#include "MessageManager.h"
#include "PartialFiles.h"
#include "QuilloLanguage.h"
#include "bridge/JstBridgeUtils.h"
#include "ui/switchSite/LostIntnetView.h"

using Json = nlohmann::json;

namespace {

bool spinUntil(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A chat page that records what it was asked to load.
class LoadRecorder : public ChatPage {
public:
    explicit LoadRecorder(QUrl* loaded) : m_loaded(loaded) {}
    void registerHandler(const std::string&, brelin::BridgeHandler) override {}
    void callHandler(const std::string&, const brelin::BridgeValue&, brelin::ResponseCallback) override {}
    void load(const QUrl& url) override { *m_loaded = url; }

private:
    QUrl* m_loaded;
};

// A file service of the test's own: GET /file/<case>/... answers as the case says.
//   exact:  Content-Length and as many bytes as that;
//   says:   a Content-Length of 1 MiB (the body never comes);
//   floods: no Content-Length, 4 MiB, then the connection closes.
class FileService : public QObject {
public:
    static constexpr int kExact = 5000;
    QTcpServer server;
    FileService() {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    const QByteArray head = s->peek(8192);
                    if (!head.contains("\r\n\r\n")) return;
                    s->readAll();
                    const QByteArray path = head.split(' ').value(1);
                    if (path.startsWith("/file/exact")) {
                        s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kExact) +
                                 "\r\nConnection: close\r\n\r\n" + QByteArray(kExact, 'x'));
                    } else if (path.startsWith("/file/says")) {
                        s->write("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n");
                        return;
                    } else {
                        s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                        for (int i = 0; i < 64; ++i) s->write(QByteArray(64 * 1024, 'y'));
                    }
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString base() const { return "http://127.0.0.1:" + QString::number(server.serverPort()); }
};

// Every file under a folder, hidden ones too.
QStringList filesIn(const QString& dir) {
    QStringList all;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) all << it.next();
    return all;
}

bool validUtf8(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).toUtf8() == bytes && !QString::fromUtf8(bytes).contains(QChar(0xFFFD));
}

class AtOnce : public FileChooser {
public:
    QString folder;
    std::vector<Request> asked;
    void choose(QWidget*, const Request& r, Done done) override {
        asked.push_back(r);
        done({QUrl::fromLocalFile(folder + "/" + r.suggestedName)});
    }
};

}  // namespace

// The chat bridge goes to the site's own origin or to the file service's (the chat service that the same join
// answer names for uploads and downloads); any other origin, even another port of the site's host, gets no
// page.
TEST(ChatPageOrigin, OnlyTheSitesOrTheFileServicesOriginIsLoaded) {
    auto& m = MessageManager::shared();
    QUrl loaded;
    MessageManager::Environment env;
    env.makePage = [&loaded] { return std::make_unique<LoadRecorder>(&loaded); };
    m.setEnvironment(env);
    struct Case {
        const char* site;
        const char* chat;
        const char* download;
        const char* upload;
        bool loads;
    };
    const Case cases[] = {
        // The devserver's: the chat service on its own port beside the site, the file service with it.
        {"http://127.0.0.1:8", "http://127.0.0.1:9/chat/?token=t", "http://127.0.0.1:9/chat/file",
         "http://127.0.0.1:9/chat/upload?token=t", true},
        {"http://127.0.0.1:8/", "http://127.0.0.1:8/chat/", "", "", true},
        {"http://127.0.0.1", "HTTP://127.0.0.1:80/chat/", "", "", true},
        {"https://Meet.Example", "https://meet.example:443/chat/", "", "", true},
        // Another port of the site's host, and the file service elsewhere (or half of it there).
        {"http://127.0.0.1:8", "http://127.0.0.1:10/chat/", "http://127.0.0.1:9/chat/file",
         "http://127.0.0.1:9/chat/upload", false},
        {"http://127.0.0.1:8", "http://127.0.0.1:10/chat/", "http://127.0.0.1:10/chat/file",
         "http://127.0.0.1:9/chat/upload", false},
        {"http://127.0.0.1:8", "http://127.0.0.1:10/chat/", "", "", false},
        {"http://127.0.0.1:8", "https://127.0.0.1:9/chat/", "http://127.0.0.1:9/f", "http://127.0.0.1:9/u", false},
        // Another host, even with its own file service; a user in the address; no web address at all.
        {"http://127.0.0.1:8", "http://127.0.0.2:9/chat/", "http://127.0.0.2:9/f", "http://127.0.0.2:9/u", false},
        {"http://127.0.0.1:8", "http://u@127.0.0.1:9/chat/", "http://127.0.0.1:9/f", "http://127.0.0.1:9/u",
         false},
        {"http://127.0.0.1:8", "file:///tmp/chat.html", "", "", false},
        {"", "http://127.0.0.1:9/chat/", "http://127.0.0.1:9/f", "http://127.0.0.1:9/u", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.site) + " " + c.chat);
        brelin::ConfigOption o;
        o.chatPermission = 1;
        o.askPermission = 2;
        o.chatUrl = c.chat;
        o.sorvConfig = {"key", c.download, c.upload};
        loaded.clear();
        m.siteAddress = c.site;
        m.configure(o);
        m.onMeetingJoined(7);
        EXPECT_EQ(!loaded.isEmpty(), c.loads);
        if (c.loads) {
            EXPECT_EQ(loaded, QUrl(c.chat));
        }
        m.onMeetingLeft();
    }
    m.setEnvironment({});
}

// A download that brings, or says it brings, more than the page announced stops and leaves no file; one of
// the announced size arrives whole.
TEST(ChatDownloads, MoreThanAnnouncedIsStoppedAndRemoved) {
    FileService service;
    ASSERT_TRUE(service.server.isListening());
    auto& m = MessageManager::shared();
    brelin::ConfigOption o;
    o.sorvConfig = {"key", (service.base() + "/file").toStdString(), (service.base() + "/up").toStdString()};
    m.configure(o);
    QTemporaryDir dir;
    const QString downloads = MUIHttpHelper::downloadsFolder();
    struct Case {
        const char* sorvId;
        uint64_t announced;
        bool chosen;  // into a file the user chose, else into Downloads under a reserved name
        bool arrives;
    };
    const Case cases[] = {
        {"exact", FileService::kExact, true, true},
        {"exact", FileService::kExact - 1, true, false},
        {"says", 1000, true, false},
        {"floods", 1000, true, false},
        {"exact", 0, true, true},  // none announced: bounded by what a chat upload may send
        {"floods", 1000, false, false},
        {"exact", FileService::kExact, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sorvId) + " announced " + std::to_string(c.announced));
        const QString name = "f" + QString::number(n++) + ".bin";
        const QString target = c.chosen ? dir.filePath(name) : QString();
        bool done = false, ok = false;
        QString saved;
        auto task = MUIHttpHelper::shared().downloadFile(
            c.sorvId, name, target, "tk", c.announced, nullptr,
            [&](const QString& p) { done = ok = true, saved = p; },
            [&](int64_t, const QString&) { done = true; });
        ASSERT_NE(task, nullptr);
        ASSERT_TRUE(spinUntil([&] { return done; }));
        EXPECT_EQ(ok, c.arrives);
        if (c.arrives) {
            EXPECT_EQ(QFileInfo(saved).size(), FileService::kExact);
            QFile::remove(saved);
        }
        EXPECT_TRUE(filesIn(dir.path()).isEmpty()) << filesIn(dir.path()).join(' ').toStdString();
        EXPECT_TRUE(filesIn(downloads).isEmpty()) << filesIn(downloads).join(' ').toStdString();
    }
    m.onMeetingLeft();
}

// A name longer than a file system takes is shortened on a character boundary with its extension kept, and so
// are its numbered and temporary forms; a page's 300-byte name downloads under it.
TEST(ChatDownloads, ALongNameIsShortenedWithItsExtensionKept) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        QString name;
        QString extension;  // "" when the name has none to keep
    };
    const Case cases[] = {
        {QString(296, 'a') + ".pdf", ".pdf"},
        {QString(100, QChar(0x6587)) + ".docx", ".docx"},  // 300 bytes of three-byte characters
        {emoji.repeated(80) + ".png", ".png"},              // four-byte characters
        {"x" + QString(254, QChar(0xE9)) + ".txt", ".txt"},  // two-byte characters, odd start
        {QString(300, 'b'), ""},
        {"a." + QString(300, 'c'), ""},  // an "extension" as long as a name: cut at the end
        {"." + QString(300, 'd'), ""},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.left(12).toStdString() + "... " + std::to_string(c.name.toUtf8().size()) +
                     " bytes");
        ASSERT_GT(c.name.toUtf8().size(), kMaxFileNameBytes);
        const QString fitted = chatfiles::safeFileName(c.name);
        for (const QString& name : {fitted, chatfiles::numberedName(fitted, 12345),
                                    QFileInfo(partialfiles::tempNameFor(dir.filePath(fitted))).fileName()}) {
            EXPECT_LE(name.toUtf8().size(), kMaxFileNameBytes);
            EXPECT_GT(name.toUtf8().size(), kMaxFileNameBytes - 24);  // shortened, not emptied
            EXPECT_TRUE(validUtf8(name.toUtf8()));
            QFile f(dir.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << f.errorString().toStdString();
            f.remove();
        }
        const QString stem = c.name.left(c.name.size() - c.extension.size());
        EXPECT_TRUE(fitted.endsWith(c.extension));
        EXPECT_TRUE(stem.startsWith(fitted.left(fitted.size() - c.extension.size())));
        if (!c.extension.isEmpty()) {
            EXPECT_TRUE(chatfiles::numberedName(fitted, 12345).endsWith("(12345)" + c.extension));
        }
    }
    // Names that fit stay as they are.
    EXPECT_EQ(chatfiles::safeFileName("report.pdf"), "report.pdf");
    EXPECT_EQ(chatfiles::numberedName("report.pdf", 2), "report(2).pdf");

    // The page asks for a file of a 300-byte name: the save panel offers the shortened one and it arrives.
    FileService service;
    auto& m = MessageManager::shared();
    AtOnce panel;
    panel.folder = dir.path();
    FileChooser::setCurrent(&panel);
    MessageManager::Environment env;
    env.transfers = &MUIHttpHelper::shared();
    m.setEnvironment(env);
    brelin::ConfigOption o;
    o.sorvConfig = {"key", (service.base() + "/file").toStdString(), (service.base() + "/up").toStdString()};
    m.configure(o);
    const QString longName = QString(296, 'r') + ".pdf";
    m.onDownloadFile("exact", "tk", longName, FileService::kExact);
    ASSERT_EQ(panel.asked.size(), 1u);
    const QString offered = panel.asked[0].suggestedName;
    EXPECT_EQ(offered, chatfiles::safeFileName(longName));
    EXPECT_TRUE(spinUntil([&] { return m.filePathMap.count("exact") != 0; }));
    EXPECT_EQ(QFileInfo(dir.filePath(offered)).size(), FileService::kExact);
    m.onMeetingLeft();
    m.setEnvironment({});
    FileChooser::setCurrent(nullptr);
}

// A page that asks for upload after upload gets one file panel; every other call is answered with an error at
// once (a save panel counts as well), and once the panel is answered the next call gets one again.
TEST(MainPageUploads, AFloodGetsOnePanelAndErrorsForTheRest) {
    struct Held : FileChooser {
        std::vector<Done> open;
        void choose(QWidget*, const Request&, Done done) override { open.push_back(std::move(done)); }
    } panels;
    FileChooser::setCurrent(&panels);
    brelin::MainPageFileOperations::setShared(&MacFileOperateManager::shared());
    struct Page : brelin::TessamirBaseDelegate {
        std::vector<std::string> scripts;
        void _evaluateJavascript(const std::string& script) override { scripts.push_back(script); }
    } page;
    brelin::TessamirBase base;
    base.setDelegate(&page);
    auto utils = std::make_shared<brelin::JstBridgeUtils>();
    utils->_jsbridge = &base;
    utils->registerHandlers();
    const auto errors = [&] {
        size_t n = 0;
        for (const auto& s : page.scripts)
            n += s.find(brelin::JstBridgeUtils::kPanelOpenError) != std::string::npos;
        return n;
    };
    const auto call = [&](const char* handler, int id) {
        const Json data = Json{{"fileUrl", "http://127.0.0.1:9/up"}, {"token", "t"}}.dump();
        base.flushMessageQueue(
            Json::array(
                {{{"handlerName", handler}, {"callbackId", "cb" + std::to_string(id)}, {"msgData", data}}})
                .dump());
    };
    for (int i = 0; i < 50; ++i) call(i % 2 ? "jsBridgeUploadBg" : "macJsBridgeUpload", i);
    EXPECT_EQ(panels.open.size(), 1u);
    EXPECT_EQ(errors(), 49u);
    // A save asked for meanwhile opens no second panel either.
    base.flushMessageQueue(Json::array({{{"handlerName", "macJsBridgeDownload"},
                                         {"msgData", Json{{"fileUrl", "http://127.0.0.1:9/f"}}.dump()}}})
                               .dump());
    EXPECT_EQ(panels.open.size(), 1u);
    // The panel is cancelled: the next upload gets a panel of its own.
    panels.open.front()({});
    call("macJsBridgeUpload", 100);
    EXPECT_EQ(panels.open.size(), 2u);
    EXPECT_EQ(errors(), 49u);
    panels.open.back()({});
    EXPECT_FALSE(MacFileOperateManager::shared().choosingUpload());
    brelin::MainPageFileOperations::setShared(nullptr);
    FileChooser::setCurrent(nullptr);
}

// A page whose process ended is no lost connection: the view says the page stopped, keeps Retry and the site
// settings over the sentence's blanks, and a failed site check afterwards says the connection again.
TEST(LostNetwork, AStoppedPageIsSaidSoWithRetry) {
    LostIntnetView view;
    view.resize(900, 600);
    EXPECT_EQ(view.textField()->text(), LostIntnetView::sentence());
    const QRect retryAt = view.retryButton()->geometry();
    view.setPageStopped(true);
    EXPECT_EQ(view.textField()->text(), LostIntnetView::pageStoppedSentence());
    EXPECT_NE(LostIntnetView::pageStoppedSentence(), LostIntnetView::sentence());
    EXPECT_EQ(view.retryButton()->text(), LostIntnetView::retryTitle());
    // The buttons sit over the blanks of the sentence shown, in their order, inside the line.
    EXPECT_NE(view.retryButton()->geometry(), retryAt);
    EXPECT_LT(view.retryButton()->geometry().right(), view.checkButton()->x());
    EXPECT_GE(view.retryButton()->x(), 0);
    EXPECT_LE(view.checkButton()->geometry().right(), view.textField()->width());
    view.setPageStopped(false);
    EXPECT_EQ(view.textField()->text(), LostIntnetView::sentence());
    EXPECT_EQ(view.retryButton()->geometry(), retryAt);
    QuilloLanguage::setSimplifiedChineseForTests(false);
    // The sentence of a refused join link is the application's own, in each language.
    EXPECT_NE(appString("linkRefused"), "linkRefused");
    QuilloLanguage::setSimplifiedChineseForTests(true);
    EXPECT_NE(appString("linkRefused"), "linkRefused");
    QuilloLanguage::setSimplifiedChineseForTests(false);
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
