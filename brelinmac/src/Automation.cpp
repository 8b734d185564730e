/*
 * Runs the application from a driver: JSON command lines read from standard input are split and
 * handled here, and each result or event is printed as one JSON line on standard output. The
 * constructor makes its first-button alert runner and its waiting file chooser the current ones,
 * and the destructor clears both again. Commands are matched by name in handleLine. Anything not
 * matched here is offered to the chat handler, then to the meeting handler, and only then reported
 * as an unknown command. File panels queue their callbacks until a "filePanel" command answers the
 * oldest one.
 */
#include "Automation.h"

#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMouseEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <deque>

#include "AlertRunner.h"
#include "AppDelegate.h"
#include "FileChooser.h"
#include "LogRedact.h"
#include "QuilloKit.h"
#include "ViewController.h"
#include "WidgetTexts.h"
#include "ui/LayoutCheck.h"

using Json = nlohmann::json;

class Automation::FirstButton : public AlertRunner {
protected:
    // Every alert is printed with its description and answered at once with kFirstButton, so no
    // alert ever waits for input.
    int p_present(MtgAlert& alert, Frame&) override {
        Automation::print({{"ev", "alert"}, {"text", describeAlert(alert).toStdString()}});
        return kFirstButton;
    }
};

// File panels wait for the driver's answer, as a dialog waits for the user's.
class Automation::WaitingPanels : public FileChooser {
public:
    // The callback is not called here: it waits in the queue for a later answer(). The modes table
    // follows the order of FileChooser::Mode (OpenFile, OpenFiles, SaveFile, Directory), so an
    // index taken from the enum picks the matching name.
    void choose(QWidget*, const Request& request, Done done) override {
        static const char* modes[] = {"openFile", "openFiles", "saveFile", "directory"};
        m_waiting.push_back(std::move(done));
        Automation::print({{"ev", "filePanel"},
                           {"mode", modes[int(request.mode)]},
                           {"directory", request.directory.toStdString()},
                           {"name", request.suggestedName.toStdString()}});
    }
    void answer(const QString& path) {
        if (m_waiting.empty()) {
            Automation::print({{"ev", "error"}, {"error", "no file panel is open"}});
            return;
        }
        // Answers are given first in, first out. "left" counts the panels still waiting after this
        // one, and an empty path reaches the callback as an empty list, which means the panel was
        // cancelled.
        Done done = std::move(m_waiting.front());
        m_waiting.pop_front();
        Automation::print({{"ev", "filePanelAnswered"}, {"path", path.toStdString()}, {"left", m_waiting.size()}});
        if (done) done(path.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl::fromLocalFile(path)});
    }

private:
    std::deque<Done> m_waiting;
};

// dump(-1) keeps the event on a single line. The replace handler puts a replacement character in
// place of invalid UTF-8 instead of throwing. Secrets are redacted before the line is written, and
// the flush lets the driver see each line as soon as it is printed.
void Automation::print(const Json& event) {
    // Straight to standard output: the driver reads these lines whatever becomes of the diagnostic ones.
    const std::string line = brelin::redactSecrets(event.dump(-1, ' ', false, Json::error_handler_t::replace));
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

Automation::Automation(AppDelegate* app)
    : m_app(app), m_alerts(std::make_unique<FirstButton>()), m_panels(std::make_unique<WaitingPanels>()) {
    AlertRunner::setCurrent(m_alerts.get());
    FileChooser::setCurrent(m_panels.get());
    // The notifier fires p_read whenever standard input has bytes to read.
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Automation::p_read);
    // The page and meeting hooks are installed only when a view controller already exists while
    // this object is being built.
    if (ViewController* vc = app->viewController()) {
        connect(vc, &ViewController::pageLoaded, this, [](const QString& url) {
            print({{"ev", "pageLoaded"}, {"url", url.toStdString()}});
        });
        connect(vc, &ViewController::meetingEvent, this, [](const Json& e) { print(e); });
        // A join link of another site is agreed to (as the question's first button), and said.
        vc->confirmForeignSite = [](const QString& host) {
            print({{"ev", "foreignSite"}, {"host", host.toStdString()}});
            return true;
        };
        // The name question of a link made without names takes the suggested name.
        vc->askDisplayName = [](const QString& suggested) { return suggested; };
    }
}

Automation::~Automation() {
    AlertRunner::setCurrent(nullptr);
    FileChooser::setCurrent(nullptr);
}

// Each wake-up reads at most 4096 bytes. End of input or a read error (n <= 0) turns the notifier
// off so it stops firing. Only complete lines are handled, and a partial line stays buffered for
// the next read.
void Automation::p_read() {
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
        m_notifier->setEnabled(false);
        return;
    }
    m_buffer.append(chunk, static_cast<int>(n));
    for (int nl = m_buffer.indexOf('\n'); nl >= 0; nl = m_buffer.indexOf('\n')) {
        const QByteArray line = m_buffer.left(nl);
        m_buffer.remove(0, nl + 1);
        if (!line.trimmed().isEmpty()) handleLine(line);
    }
    // A partial line that grows past 1 MiB without a newline is thrown away whole.
    if (m_buffer.size() > 1024 * 1024) m_buffer.clear();
}

bool handleChatAutomation(const Json& cmd);     // MessageUI/ChatAutomation.cpp
bool handleMeetingAutomation(const Json& cmd);  // src/MeetingAutomation.cpp

void Automation::handleLine(const QByteArray& line) {
    // With exceptions turned off, text that is not JSON comes back as a discarded value instead of
    // throwing.
    const Json cmd = Json::parse(line.begin(), line.end(), nullptr, false);
    if (cmd.is_discarded() || !cmd.is_object() || !cmd.contains("cmd") || !cmd["cmd"].is_string()) {
        print({{"ev", "error"}, {"error", "not a command"}});
        return;
    }
    const std::string name = cmd["cmd"].get<std::string>();
    ViewController* vc = m_app->viewController();
    if (name == "pageJs" || name == "pageJoin") {
        // Without a view controller or web view, nothing at all is printed for these two commands.
        if (!vc || !vc->webView()) return;
        QString script;
        if (name == "pageJs") {
            if (!cmd.contains("js") || !cmd["js"].is_string()) {
                print({{"ev", "error"}, {"error", "pageJs wants a \"js\" text"}});
                return;
            }
            script = QString::fromStdString(cmd["js"].get<std::string>());
        } else {
            // The command minus "cmd" becomes the argument, so {"cmd":"pageJoin","meetingId":5}
            // runs siteJoin({"meetingId":5}).
            Json args = cmd;
            args.erase("cmd");
            script = "siteJoin(" + QString::fromStdString(args.dump()) + ")";
        }
        const Json id = cmd.value("id", Json());
        // The result arrives later, so name and id are captured by value. It is wrapped in a
        // one-element array because a JSON document cannot hold a bare scalar, and it is unwrapped
        // again after parsing. A missing id is echoed as null.
        vc->webView()->page()->runJavaScript(script, [name, id](const QVariant& result) {
            const QJsonValue v = QJsonValue::fromVariant(result);
            const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
            Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
            print({{"ev", name},
                   {"id", id},
                   {"result", parsed.is_array() && !parsed.empty() ? parsed[0] : Json()}});
        });
    } else if (name == "shot") {
        const QString path = QString::fromStdString(cmd.value("path", ""));
        QScreen* screen = QGuiApplication::primaryScreen();
        // Window 0 grabs the whole primary screen. "saved" is false for an empty path, when there
        // is no screen, or when saving fails.
        const bool saved = !path.isEmpty() && screen && screen->grabWindow(0).save(path);
        print({{"ev", "shot"}, {"path", path.toStdString()}, {"saved", saved}});
    } else if (name == "windows") {
        Json list = Json::array();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Menus count as top-level widgets in Qt, so they are skipped here.
            if (!w->isWindow() || w->inherits("QMenu")) continue;
            list.push_back({{"name", w->objectName().toStdString()},
                            {"title", w->windowTitle().toStdString()},
                            {"visible", w->isVisible()}});
        }
        print({{"ev", "windows"}, {"windows", list}});
    } else if (name == "uicheck") {
        // The visible windows' cut texts, overlapping controls and windows off their screen.
        Json problems = Json::array();
        for (const LayoutProblem& p : layoutProblemsOfAllWindows()) problems.push_back(p.describe().toStdString());
        print({{"ev", "uicheck"}, {"problems", problems}});
    } else if (name == "sitePanel") {
        // The site panel: "open" shows it (with "list", its list of stored sites opened by a click on the
        // address), "close" cancels it; the answer gives where its parts lie in the main window.
        const std::string what = cmd.value("do", "");
        if (vc && what == "open") {
            vc->showSiteView();
            if (cmd.value("list", false) && vc->siteView()) {
                QWidget* field = vc->siteView()->siteTextField();
                // A synthetic press at (5,5) inside the site field opens its drop-down list, just
                // as a click on the address would. No release event follows it.
                QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), field->mapToGlobal(QPointF(5, 5)),
                                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(field, &press);
            }
        } else if (vc && what == "close" && vc->siteView()) {
            vc->siteView()->p_cancle();
        }
        SetSite* panel = vc ? vc->siteView() : nullptr;
        // Gives [x, y, width, height] in the coordinates of the panel's window, or null when there
        // is no panel or the widget is missing or hidden.
        const auto rect = [panel](QWidget* w) -> Json {
            if (!panel || !w || !w->isVisible()) return nullptr;
            const QPoint at = w->mapTo(panel->window(), QPoint(0, 0));
            return Json::array({at.x(), at.y(), w->width(), w->height()});
        };
        Json rows = Json::array();
        if (panel)
            for (const QString& r : panel->dropDownRows()) rows.push_back(r.toStdString());
        print({{"ev", "sitePanel"},
               {"shown", panel && panel->isVisible()},
               {"card", rect(panel ? panel->card() : nullptr)},
               {"list", rect(panel ? panel->dropDown() : nullptr)},
               {"rows", rows},
               {"ok", rect(panel ? panel->configButton() : nullptr)},
               {"cancel", rect(panel ? panel->cancelButton() : nullptr)}});
    } else if (name == "rejoinAnswer") {
        // The answer the next rejoin questions get: "confirm" or "cancel".
        const bool confirm = cmd.value("answer", "") == "confirm";
        // Any answer other than "confirm" counts as cancel. The hook returns 1000 for confirm and
        // 1001 otherwise.
        if (vc) vc->rejoinAnswer = [confirm] { return confirm ? 1000 : 1001; };
        print({{"ev", "rejoinAnswer"}, {"answer", confirm ? "confirm" : "cancel"}});
    } else if (name == "textWalk") {
        // Every text the widgets show, checked against the outside texts given in "needles".
        QStringList needles;
        for (const auto& n : cmd.value("needles", Json::array()))
            if (n.is_string()) needles << QString::fromStdString(n.get<std::string>());
        Json answer = widgettexts::walkJson(needles);
        answer["ev"] = "textWalk";
        print(answer);
    } else if (name == "showTips") {
        print({{"ev", "showTips"}, {"shown", widgettexts::showAllTips()}});
    } else if (name == "questionAnswer") {
        const bool yes = cmd.value("answer", "") == "yes";
        // Any answer other than "yes" makes later questions answered no.
        if (vc) vc->answerQuestion = [yes](const QString&, const QString&) { return yes; };
        print({{"ev", "questionAnswer"}, {"answer", yes ? "yes" : "no"}});
    } else if (name == "filePanel") {
        // A missing path defaults to "", which cancels the oldest panel.
        m_panels->answer(QString::fromStdString(cmd.value("path", "")));
    } else if (name == "leaveMeeting") {
        QuilloKit::shared().leaveMeeting();
        print({{"ev", "leaveMeeting"}});
    } else if (name == "quit") {
        // No event is printed for quit.
        m_app->terminate();
    } else if (handleChatAutomation(cmd)) {
    } else if (handleMeetingAutomation(cmd)) {
    } else {
        print({{"ev", "error"}, {"error", "unknown command " + name}});
    }
}
