// quillo_demo: acts as the application would. It asks the devserver's meeting service for a meeting's data
// (creating the meeting first with --create), then opens the meeting window through QuilloKit with the
// stand-in feature modules, so join, leave, close by the host, removal and reconnect can be watched.
//
//   quillo_demo --server http://127.0.0.1:PORT (--meeting ID | --create TOPIC [--option KEY=VALUE ...])
//               [--user ann] [--name Ann]
//               [--app-key KEY] [--shot-joined FILE] [--shot-reconnect FILE] [--quit-after MS]
//               [--end-after MS] [--shot FILE --shot-after MS] [feature options]
//
// Every application callback, the reconnect window's countdown and the screenshots are printed on stdout,
// one line each. --shot-joined grabs the screen 1.5 s after the join succeeded or later, once the
// meeting window is painted on the screen; --shot-reconnect once the reconnect window has shown "8s" and is
// painted. Closing the meeting window asks as the meeting window does; --quit-after
// leaves the meeting after that many milliseconds, --end-after ends it for everyone (as the host would); Ctrl-C
// (SIGINT) and SIGTERM leave it too. The program ends when the meeting UI is gone (onUiDestory). Runs under
// Xvfb.
//
// Features add options, hooks and stdin commands (one line in, one JSON line out) through DemoCommands.h from
// their own demo_<feature>.cpp; "help" on stdin lists the commands.
#include <QApplication>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "DemoCommands.h"
#include "QuilloKit.h"
#include "QuilloModules.h"
#include "site/SiteSecret.h"

namespace {

// SIGINT and SIGTERM end the demo the way its own end does, through the event loop, so that it leaves its
// meeting first (the others see a normal leave). A second signal ends it at once.
int g_signalPipe[2] = {-1, -1};

void onQuitSignal(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    const char c = static_cast<char>(sig);
    (void)!write(g_signalPipe[1], &c, 1);
}

void quitOnSignals(std::function<void()> quit) {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [notifier, quit] {
        char c = 0;
        while (read(g_signalPipe[0], &c, 1) > 0) {
        }
        notifier->setEnabled(false);
        quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

using Json = nlohmann::json;

void out(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// One signed request to the meeting service; the answer's JSON object, or a discarded value.
Json callService(const QString& server, const QString& name, const QString& siteKey, Json body) {
    const qint64 nonce = QRandomGenerator::system()->bounded(0x7fffffff);
    const qint64 curTime = QDateTime::currentSecsSinceEpoch();
    const std::string secret = brelin::SiteSecretFromEnvironment();
    const QByteArray token = QCryptographicHash::hash(
        QByteArray::fromStdString(secret + std::to_string(nonce) + std::to_string(curTime)), QCryptographicHash::Md5);
    body["siteKey"] = siteKey.toStdString();
    body["nonce"] = nonce;
    body["curTime"] = curTime;
    body["siteToken"] = token.toHex().toStdString();
    body["site"] = 1;
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(server + "/api/v5.0/" + name));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setTransferTimeout(10000);
    QNetworkReply* reply = manager.post(request, QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray bytes = reply->readAll();
    const auto error = reply->error();
    reply->deleteLater();
    if (error != QNetworkReply::NoError) {
        out(QString("service %1 failed: %2").arg(name, reply->errorString()));
        return Json(Json::value_t::discarded);
    }
    Json answer = Json::parse(bytes.toStdString(), nullptr, false);
    if (!answer.is_object() || answer.value("code", 0) != 200) {
        out(QString("service %1 refused: %2").arg(name, QString::fromUtf8(bytes.left(200))));
        return Json(Json::value_t::discarded);
    }
    return answer;
}

class Printer : public QuilloDelegate {
public:
    std::function<void()> joined;
    void onMeetingJoined(qint64 uid, qint64 e) override {
        out(QString("onMeetingJoined %1 %2").arg(uid).arg(e));
        if (e == 0 && joined) joined();
        if (e == 0) demo::runMoment(demo::Moment::joined);
    }
    void onMeetingLeft(ERRORCODE e) override { out(QString("onMeetingLeft %1").arg(int(e))); }
    void onCloseMeeting(ERRORCODE e) override { out(QString("onCloseMeeting %1").arg(int(e))); }
    void onMeetingDisConnnect(ERRORCODE e) override { out(QString("onMeetingDisConnnect %1").arg(int(e))); }
    void onUserJoined(qint64 uid, const QString& dn, const QString&) override {
        out(QString("onUserJoined %1 %2").arg(uid).arg(dn));
    }
    void onUserLeft(qint64 uid, qint64 cause) override { out(QString("onUserLeft %1 %2").arg(uid).arg(cause)); }
    void onMeetingReady() override {
        out("onMeetingReady");
        demo::runMoment(demo::Moment::ready);
    }
    void onNotification(int key, const QVariant& value) override {
        const QString text = value.canConvert<QString>() ? value.toString() : QString();
        out(text.isEmpty() ? QString("onNotification %1").arg(key) : QString("onNotification %1 %2").arg(key).arg(text));
    }
    void onUiDestory() override {
        out("onUiDestory");
        demo::runMoment(demo::Moment::uiDestroyed);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
};

bool grabScreen(const QString& file) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->grabWindow(0).save(file);
}

// Whether the shown top-level widget named `name` is on the screen, painted: false while it is hidden or its
// window not yet mapped (on a busy machine that comes late). Its paint goes to the X server before the grab
// that follows, which the server takes in order.
bool paintedOnScreen(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != name || !w->isVisible() || !w->windowHandle() || !w->windowHandle()->isExposed())
            continue;
        w->repaint();
        return true;
    }
    return false;
}

void addOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        "A meeting window of the meeting UI library joined to a meeting of the devserver, driven by commands on\n"
        "standard input (type help). Example:\n"
        "  quillo_demo --server http://127.0.0.1:17801 --create \"Team meeting\" --name Ann");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({"server", "meeting service address", "url"});
    parser.addOption({"meeting", "meeting id", "id"});
    parser.addOption({"create", "create a meeting with this topic and join it", "topic"});
    parser.addOption({"user", "user name", "user", "quillodemo"});
    parser.addOption({"name", "display name", "name", "Quillo demo"});
    parser.addOption({"app-key", "application key", "key", "quillo-demo"});
    parser.addOption({"shot-joined", "grab the screen 1.5 s after joining", "file"});
    parser.addOption({"shot-reconnect", "grab the screen while the reconnect window counts down", "file"});
    parser.addOption({"quit-after", "leave the meeting after this many milliseconds", "ms"});
    parser.addOption({"end-after", "end the meeting for everyone after this many milliseconds", "ms"});
    parser.addOption({"shot", "grab the screen into this file after --shot-after milliseconds", "file"});
    parser.addOption({"shot-after", "when --shot grabs the screen", "ms", "5000"});
    parser.addOption({"option", "with --create: a meeting option KEY=VALUE (repeatable; numbers, true and false "
                                "as such, a JSON object such as userTypes={\"ada\":2} as one, other values as text)",
                      "key=value"});
    demo::addRegisteredOptions(parser);
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version are answered without a display.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--help" || a == "-h" || a == "--help-all" || a == "--version" || a == "-v") {
            QCoreApplication core(argc, argv);
            QCoreApplication::setApplicationVersion(BRELIN_VERSION_CODE);
            QCommandLineParser parser;
            addOptions(parser);
            parser.process(core);
            return 0;
        }
    }
    // The arguments as given: QApplication takes Qt's own options out, "--name" among them.
    QStringList given;
    for (int i = 0; i < argc; ++i) given << QString::fromLocal8Bit(argv[i]);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(BRELIN_VERSION_CODE);
    QCommandLineParser parser;
    addOptions(parser);
    if (!parser.parse(given)) parser.process(app);
    if (parser.isSet("help")) parser.showHelp();
    if (!parser.isSet("server") || parser.isSet("meeting") == parser.isSet("create")) {
        std::fprintf(stderr,
                     "usage: quillo_demo --server URL (--meeting ID | --create TOPIC) [--user U] [--name N]\n");
        return 2;
    }
    const QString server = parser.value("server");
    const QString appKey = parser.value("app-key");
    demo::setServer(server, appKey);
    qint64 meetingId = 0;
    if (parser.isSet("create")) {
        Json body = {{"userName", parser.value("user").toStdString()},
                     {"userDisplayName", parser.value("name").toStdString()},
                     {"meetingTopic", parser.value("create").toStdString()},
                     {"hostPwd", ""}};
        for (const QString& option : parser.values("option")) {
            const qsizetype eq = option.indexOf(u'=');
            const std::string key = option.left(eq).toStdString();
            if (eq <= 0 || body.contains(key)) {
                std::fprintf(stderr, "quillo_demo: --option wants KEY=VALUE with a key of its own\n");
                return 2;
            }
            const QString value = option.mid(eq + 1);
            bool isNumber = false;
            const qint64 number = value.toLongLong(&isNumber);
            const Json object = value.startsWith(u'{') ? Json::parse(value.toStdString(), nullptr, false) : Json();
            if (object.is_object())
                body[key] = object;
            else if (isNumber)
                body[key] = number;
            else if (value == u"true" || value == u"false")
                body[key] = value == u"true";
            else
                body[key] = value.toStdString();
        }
        Json created = callService(server, "createMeeting", appKey, body);
        if (created.is_discarded() || !created["meetingId"].is_number_integer()) return 1;
        meetingId = created["meetingId"].get<qint64>();
        out(QString("created %1").arg(meetingId));
    } else {
        bool ok = false;
        meetingId = parser.value("meeting").toLongLong(&ok);
        if (!ok || meetingId <= 0) {
            std::fprintf(stderr, "quillo_demo: --meeting wants a positive number\n");
            return 2;
        }
    }
    Json joined = callService(server, "joinMeeting", appKey,
                              {{"meetingId", meetingId},
                               {"userName", parser.value("user").toStdString()},
                               {"userDisplayName", parser.value("name").toStdString()},
                               {"getPermissions", 1}});
    if (joined.is_discarded() || !joined["permissionsInfo"].is_object()) return 1;
    const QString meetingData = QString::fromStdString(joined["permissionsInfo"].dump());

    demo::applyRegisteredOptions(parser);
    auto printer = std::make_shared<Printer>();
    // The screenshots wait for what they show: due, then taken once that window is painted on the screen.
    enum class Shot { none, due, taken };
    Shot joinedShot = Shot::none, reconnectShot = Shot::none;
    bool joinedOnce = false;
    printer->joined = [&] {
        if (!parser.isSet("shot-joined") || joinedOnce) return;
        joinedOnce = true;
        QTimer::singleShot(1500, [&] { joinedShot = Shot::due; });
    };
    auto& kit = QuilloKit::shared();
    out("version " + kit.version());
    out(QString("createUISDK %1").arg(int(kit.createUISDK(appKey))));
    out(QString("setOption %1").arg(int(kit.setOption(QuilloOptionType::serverUri, server))));
    kit.setMeetingDelegate(printer);
    demo::runMoment(demo::Moment::beforeJoin);
    out(QString("joinMeeting %1").arg(
        int(kit.joinMeeting(nullptr, meetingData, QString(), QString(), meetingId, QString(), QString()))));

    // What the reconnect window shows, as it changes (the probe runs inside modal loops too).
    QString lastCountdown;
    QTimer probe;
    probe.setInterval(100);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (joinedShot == Shot::due && paintedOnScreen("meetingWindow")) {
            joinedShot = Shot::taken;
            const QString file = parser.value("shot-joined");
            out(QString("screenshot joined %1 %2").arg(file, grabScreen(file) ? "saved" : "failed"));
        }
        if (reconnectShot == Shot::due && paintedOnScreen("meetingConnectWindow")) {
            reconnectShot = Shot::taken;
            const QString file = parser.value("shot-reconnect");
            out(QString("screenshot reconnect %1 %2").arg(file, grabScreen(file) ? "saved" : "failed"));
        }
        QString now = "hidden";
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != "meetingConnectWindow" || !w->isVisible()) continue;
            const auto labels = w->findChildren<QLabel*>();
            QStringList texts;
            for (QLabel* l : labels) texts << l->text();
            now = texts.join(' ');
        }
        if (now == lastCountdown) return;
        lastCountdown = now;
        out("reconnect " + now);
        if (now.endsWith("8s") && parser.isSet("shot-reconnect") && reconnectShot == Shot::none)
            reconnectShot = Shot::due;  // taken at the next probe, once the window is painted
    });
    probe.start();
    auto leave = [&] {
        out(QString("leaveMeeting %1").arg(int(kit.leaveMeeting())));
        // Without an answer from the engine the UI is taken down all the same.
        QTimer::singleShot(5000, [&] {
            if (kit.mainModule()) kit.destroyUI();
        });
    };
    quitOnSignals([&] {
        out("signal: leaving");
        if (kit.mainModule() || kit.hasShowUI())
            leave();
        else
            app.quit();
    });
    if (parser.isSet("quit-after")) QTimer::singleShot(parser.value("quit-after").toInt(), leave);
    if (parser.isSet("shot")) {
        QTimer::singleShot(parser.value("shot-after").toInt(), [&] {
            const QString file = parser.value("shot");
            out(QString("screenshot %1 %2").arg(file, grabScreen(file) ? "saved" : "failed"));
        });
    }
    if (parser.isSet("end-after")) {
        QTimer::singleShot(parser.value("end-after").toInt(),
                           [&] { out(QString("closeMeeting %1").arg(int(kit.closeMeeting()))); });
    }
    if (!kit.hasShowUI() && !kit.mainModule()) return 1;  // the join was refused at once
    demo::startStdinCommands();
    const int code = app.exec();
    QCoreApplication::processEvents();
    return code;
}
