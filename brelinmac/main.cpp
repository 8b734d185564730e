// brelinmac: the meeting client. Shows the meeting site's page in its main window and joins meetings from it.
//
//   brelinmac [--site URL] [--automation] [--register-link-handler] [ovmtg5://... | SITE/j/CODE]
//   brelinmac --help | -h | --version
//
// --site stores the meeting site (http or https) before the page loads; --automation drives the
// application with JSON lines on standard input (src/Automation.h). A second start on the same configuration
// folder hands its arguments to the first and ends.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWebEngineUrlScheme>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "AppDelegate.h"
#include "AppShellRules.h"
#include "LinkHandler.h"
#include "Automation.h"
#include "LogRedact.h"
#include "MUILog.h"
#include "MtgKitMain.h"
#include "QuilloKit.h"
#include "SingleInstance.h"
#include "bridge/TessamirBase.h"
#include "bridge/WKTessamir.h"
#include "ChatViews.h"
#include "MessageManager.h"

namespace {

int g_signalPipe[2] = {-1, -1};

const char kUsage[] =
    "usage: brelinmac [--site URL] [--automation] [--debug] [--register-link-handler] [LINK...]\n"
    "       brelinmac --help | -h | --version\n"
    "Brelin Meeting: joins the video meetings of your meeting site. The main window shows the site's page;\n"
    "its Join button, or a join link, opens the meeting window.\n"
    "  --site URL       store the meeting site (http or https) and show its page (default at the first\n"
    "                   start: " BRELIN_DEFAULT_SITE ")\n"
    "  --automation     drive the application with JSON lines on standard input and print its events as\n"
    "                   JSON lines (for tests and scripts)\n"
    "  --debug          show every log line on the console too (also BRELIN_DEBUG=1); without it they go only\n"
    "                   to the log file\n"
    "  --register-link-handler  make this program the handler of ovmtg5: links for the current user, then\n"
    "                   end\n"
    "  LINK             an ovmtg5://... join link, or a web join link SITE/j/CODE, to open at start; a\n"
    "                   second start hands its links to the running application\n"
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "Examples:\n"
    "  brelinmac --site http://127.0.0.1:17801\n"
    "  brelinmac 'ovmtg5://join?...'      (the link as the site or the meeting's invitation gives it)\n";

void onQuitSignal(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    const char c = static_cast<char>(sig);
    (void)!write(g_signalPipe[1], &c, 1);
}

// SIGINT and SIGTERM quit the way the menu does: the meeting is left first.
void quitOnSignals(AppDelegate* app) {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier, app] {
        char c = 0;
        while (read(g_signalPipe[0], &c, 1) > 0) {
        }
        notifier->setEnabled(false);
        app->terminate();
    });
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Qt's own messages (platform notes, WebEngine's start-up report) go to the log file; only critical ones
// reach the console as well.
void qtMessageToLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const char* kind = type == QtDebugMsg ? "debug" : type == QtInfoMsg ? "info" : type == QtWarningMsg ? "warning"
                                                                                                       : "critical";
    const QString category = context.category && std::strcmp(context.category, "default") != 0
                                 ? QString::fromLatin1(context.category) + ": "
                                 : QString();
    MUILog::logInfo(QString("qt %1: %2%3").arg(kind, category, message));
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "brelinmac: %s\n", qPrintable(message));
}

// Without --debug the console shows what a person needs (events of --automation, real failures); the
// diagnostic lines of the application, its bridge, the meeting UI's object traces and the engines go to the
// log file only.
void logToFile() {
    MUILog::shared().setConsoleEnabled(false);
    brelin::setConsoleSink([](const std::string& line) { MUILog::logInfo(QString::fromStdString(line)); });
    mtgkit::setConsoleHook([](const std::string& line) { MUILog::logDebug(QString::fromStdString(line)); });
    mtgkit::setEngineLogHook([](int level, const std::string& line) {
        MUILog::logInfo(QString("engine[%1] %2").arg(level).arg(QString::fromStdString(line)));
    });
    qInstallMessageHandler(qtMessageToLog);
}

// While the application object is made, a fatal message from Qt means it found no display to open (or its
// platform plugin could not start on it). Qt would abort with advice to reinstall; the user is told what is
// missing instead, and the program ends with status 1. Qt's own text goes to the log (on the console too with
// --debug).
QtMessageHandler g_messageHandlerBeforeDisplay = nullptr;

void displayStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (g_messageHandlerBeforeDisplay)
            g_messageHandlerBeforeDisplay(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    MUILog::logInfo(QString("qt fatal: %1").arg(message));
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool none = (!display || !*display) && (!wayland || !*wayland);
    if (none)
        std::fputs("brelinmac: a display is needed, and none is set (DISPLAY or WAYLAND_DISPLAY): start it in a\n"
                   "desktop session, or under a virtual display (xvfb-run brelinmac)\n",
                   stderr);
    else
        std::fprintf(stderr, "brelinmac: a display is needed, and the one set (%s) cannot be opened\n",
                     display && *display ? (std::string("DISPLAY=") + display).c_str()
                                         : (std::string("WAYLAND_DISPLAY=") + wayland).c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before any window or web engine exists.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", BRELIN_VERSION_CODE);
            return 0;
        }
        if (std::strcmp(argv[i], "--site") == 0) {
            ++i;
            continue;
        }
        // Unknown long options are refused here, before a display is needed.
        if (std::strncmp(argv[i], "--", 2) == 0 && std::strcmp(argv[i], "--automation") != 0 &&
            std::strcmp(argv[i], "--debug") != 0 && std::strcmp(argv[i], "--register-link-handler") != 0) {
            std::fprintf(stderr, "brelinmac: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
        if (std::strcmp(argv[i], "--register-link-handler") == 0) {
            QCoreApplication core(argc, argv);
            QCoreApplication::setApplicationName("brelinmac");
            QString written, error;
            const bool ok = registerLinkHandler(QCoreApplication::applicationFilePath(), &written, &error);
            if (!written.isEmpty()) std::printf("brelinmac: wrote %s\n", qPrintable(written));
            if (!ok) {
                std::fprintf(stderr, "brelinmac: %s\n", qPrintable(error));
                return 1;
            }
            std::printf("brelinmac: handles ovmtg5 links\n");
            return 0;
        }
    }
    bool debug = std::getenv("BRELIN_DEBUG") && std::strcmp(std::getenv("BRELIN_DEBUG"), "0") != 0;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--debug") == 0) debug = true;
    // Named before anything asks for the log file's folder, which is named after the application.
    QCoreApplication::setApplicationName("brelinmac");
    if (!debug) {
        // WebEngine's start-up report is for debugging only.
        const QByteArray rules = qgetenv("QT_LOGGING_RULES");
        qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false" + (rules.isEmpty() ? "" : ";" + rules));
        // Chromium writes its own log lines straight to standard error (a display without a GPU gives
        // "Failed to send GpuControl..." at every start): only its fatal ones unless debugging.
        const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains("--log-level"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + (flags.isEmpty() ? "" : " ") + "--log-level=3");
        logToFile();
    }
    // Chromium's sandbox cannot run for root; the pages then run without it.
    if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        MUILog::logInfo("running as root: the web pages run without Chromium's sandbox");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    registerBridgeScheme();
    g_messageHandlerBeforeDisplay = qInstallMessageHandler(displayStartMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_messageHandlerBeforeDisplay);
    QCoreApplication::setApplicationName("brelinmac");
    // The product's name wherever one is shown: menus, window titles, the invitation text.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Brelin Meeting"));

    QStringList args = QCoreApplication::arguments().mid(1);
    bool automation = false;
    QString site;
    QStringList handed;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--automation") {
            automation = true;
        } else if (args[i] == "--debug") {
            // Read before the application object was made.
        } else if (args[i] == "--site") {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "brelinmac: --site wants a URL\n");
                return 2;
            }
            site = args[++i];
            handed << "--site" << site;
        } else if (args[i].startsWith("--")) {
            std::fprintf(stderr, "brelinmac: unknown option %s\n%s", qPrintable(args[i]), kUsage);
            return 2;
        } else {
            handed << args[i];
        }
    }
    if (SingleInstance::handOver(handed)) {
        std::fprintf(stderr, "brelinmac: handed over to the running instance\n");
        return 0;
    }
    if (!site.isNull() && !AppDelegate::storeSite(site)) {
        std::fprintf(stderr, "brelinmac: --site wants an http or https address\n");
        return 2;
    }
    brelin::TessamirBase::setLogSink(
        [](const std::string& line) { MUILog::logInfo(QString::fromStdString(line)); });
    if (!debug)
        std::fprintf(stderr, "brelinmac: log file %s (--debug shows its lines here too)\n",
                     qPrintable(MUILog::shared().filePath()));

    int code = 0;
    {
        AppDelegate delegate;
        SingleInstance instance;
        if (!instance.listen([&delegate](const QStringList& a) { delegate.handleArguments(a); }))
            std::fprintf(stderr, "brelinmac: warning: no single-instance socket: %s\n",
                         qPrintable(instance.error()));
        installChatEnvironment();
        delegate.launch(handed);
        std::unique_ptr<Automation> driver;
        if (automation) driver = std::make_unique<Automation>(&delegate);
        QStringList links;
        for (const QString& a : handed) {
            if (a.startsWith("ovmtg5:")) links << a;
            else if (appshell::isWebShortLink(a.toStdString())) delegate.openShortLink(a);
        }
        delegate.openURLs(links);
        quitOnSignals(&delegate);
        code = app.exec();
        // A meeting that did not end within the quit's wait: its engines go with the process.
        if (QuilloKit::shared().hasShowUI() || QuilloKit::shared().mainModule()) {
            std::fflush(nullptr);
            _exit(code);
        }
    }
    // The chat page goes before the web profile it was made in.
    MessageManager::shared().webView.reset();
    destroyWebProfile();
    return code;
}
