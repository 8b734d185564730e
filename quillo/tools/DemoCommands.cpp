/*
 * Keeps the demo's registries (stdin commands, command-line options, hooks per moment) in
 * function-local statics, so registrations made by other files' static initialisers land in
 * containers that already exist. The built-in commands register the same way, from a lambda run at
 * initialisation. startStdinCommands reads standard input through a socket notifier, cuts it into
 * whole lines and hands each to runCommandLine. runCommandLine parses the plain or JSON form,
 * finds the handler by name and adds "cmd" to its answer, which demoOutJson prints as one line.
 * setServer stores the server and key that demoServer and demoAppKey return.
 */
#include "DemoCommands.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <vector>

#include "MtgEngineMgr.h"
#include "ui/X11WindowStack.h"

namespace demo {
namespace {

// A command's help text, which "help" lists, and the handler that answers it.
struct Registered {
    QString help;
    CommandHandler handler;
};

// A static inside a function is built on its first call, so a registerDemoCommand from another
// translation unit's initialiser works whatever order the files are initialised in.
std::map<QString, Registered>& commands() {
    static std::map<QString, Registered> map;
    return map;
}

std::vector<std::pair<QCommandLineOption, std::function<void(const QCommandLineParser&)>>>& options() {
    static std::vector<std::pair<QCommandLineOption, std::function<void(const QCommandLineParser&)>>> list;
    return list;
}

// operator[] on this map creates an empty list for a moment nobody hooked, so running that moment
// runs nothing.
std::map<Moment, std::vector<std::function<void()>>>& moments() {
    static std::map<Moment, std::vector<std::function<void()>>> map;
    return map;
}

QString g_server;
QString g_appKey;

// Only visible top-level windows are listed; frameGeometry includes the window manager's frame. A
// missing active window, focus control or popup becomes JSON null.
Json windowsAnswer() {
    Json list = Json::array();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        const QRect g = w->frameGeometry();
        list.push_back({{"name", w->objectName().toStdString()},
                        {"title", w->windowTitle().toStdString()},
                        {"x", g.x()},
                        {"y", g.y()},
                        {"width", g.width()},
                        {"height", g.height()}});
    }
    // The window the window manager gave the keyboard to, and the control in it that takes the keys.
    const QWidget* active = QApplication::activeWindow();
    const QWidget* focus = QApplication::focusWidget();
    const QWidget* popup = QApplication::activePopupWidget();
    return {{"windows", list},
            {"active", active ? Json(active->objectName().toStdString()) : Json()},
            {"focus", focus ? Json(focus->objectName().toStdString()) : Json()},
            {"popup", popup ? Json(popup->objectName().toStdString()) : Json()}};
}

// The commands every demo has.
[[maybe_unused]] const bool builtIns = [] {
    registerDemoCommand("help", "lists the commands", [](const Command&) {
        Json list = Json::object();
        // std::map keeps names sorted, so the help lists commands in name order.
        for (const auto& [name, r] : commands()) list[name.toStdString()] = r.help.toStdString();
        return Json{{"commands", list}};
    });
    registerDemoCommand("shot", "shot FILE: grabs the screen into FILE", [](const Command& c) {
        // The file is taken from rest, not args, so a name with spaces stays whole, e.g. "shot a
        // b.png" saves "a b.png".
        if (c.args.isEmpty()) return Json{{"error", "shot wants a file"}};
        return Json{{"file", c.rest.toStdString()}, {"saved", demoGrabScreen(c.rest)}};
    });
    registerDemoCommand("windows", "the visible top-level windows, the active one and the control with the keyboard",
                        [](const Command&) { return windowsAnswer(); });
    registerDemoCommand("stacking",
                        "the window manager's stacking order, bottom to top (our windows by name, others \"\"), "
                        "and whether it shows the meeting window in full screen",
                        [](const Command&) {
        Json order = Json::array();
        for (const x11stack::Entry& e : x11stack::stacking()) order.push_back(e.name.toStdString());
        QWidget* meeting = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("meetingWindow")) meeting = w;
        return Json{{"order", order}, {"meetingFullScreen", x11stack::fullScreenState(meeting)}};
    });
    registerDemoCommand("place", "place NAME: the middle on the screen of the shown widget of that object name, and "
                                 "whether the pointer there meets it (not a window or view over it)",
                        [](const Command& c) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            // A top-level window matches by its own name, otherwise through the first descendant
            // findChild finds with that name; a hidden match moves the search on to the next
            // window.
            QWidget* w = top->objectName() == c.rest ? top : top->findChild<QWidget*>(c.rest);
            if (!w || !w->isVisible()) continue;
            const QPoint middle = w->mapToGlobal(w->rect().center());
            // widgetAt gives the topmost widget under the point, so another window or a child view
            // covering the middle makes inFront false.
            QWidget* met = QApplication::widgetAt(middle);
            return Json{{"at", {middle.x(), middle.y()}},
                        {"inFront", met && (met == w || w->isAncestorOf(met))}};
        }
        return Json{{"at", nullptr}};
    });
    registerDemoCommand("keyboard", "keyboard escape|TEXT: Escape, or TEXT typed, where the keyboard goes now",
                        [](const Command& c) {
        // As the keys of the keyboard reach the application: to the control with the focus in the active window,
        // nowhere while no window of the application is active.
        QPointer<QWidget> to = QApplication::focusWidget();
        // With no focus control, the active window itself gets the keys.
        if (!to) to = QApplication::activeWindow();
        // An open popup holds the keyboard until it closes.
        if (QWidget* popup = QApplication::activePopupWidget()) to = popup->focusWidget() ? popup->focusWidget() : popup;
        if (!to) return Json{{"to", nullptr}};
        const Json name = to->objectName().toStdString();
        // The press may destroy its target, e.g. Escape closing a dialog; the QPointer turns null
        // then, so the release is sent only to a target that still exists.
        const auto press = [&to](int key, const QString& text) {
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
            QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QCoreApplication::sendEvent(to, &down);
            if (to) QCoreApplication::sendEvent(to, &up);
        };
        if (c.rest == QLatin1String("escape"))
            press(Qt::Key_Escape, QString());
        else
            for (const QChar ch : c.rest) press(ch.isLetter() ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_unknown, ch);
        return Json{{"to", name}};
    });
    // The meeting window's close button, as its title bar's: the question it asks stays up (the command has
    // answered by then), and "question" answers it as its window's close button would (nothing chosen).
    registerDemoCommand("closemeeting", "closes the meeting window as its title bar's close button does", [](const Command&) {
        QPointer<QWidget> w = demoMeetingWindow();
        if (!w) return Json{{"closing", false}};
        // Closing may ask a modal question that runs its own event loop, so the close is deferred
        // until after this command has answered. The QPointer check skips a window destroyed
        // before the timer fires.
        QTimer::singleShot(0, w, [w] {
            if (w) w->close();
        });
        return Json{{"closing", true}};
    });
    registerDemoCommand("question", "question: the question on the screen (its text and frame); question dismiss: "
                                    "closes it with nothing chosen", [](const Command& c) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QDialog*>(w);
            // Only a visible dialog named "alertWindow" counts; the first one found answers.
            if (!box || !box->isVisible() || box->objectName() != QLatin1String("alertWindow")) continue;
            const QRect g = box->frameGeometry();
            const auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            Json answer{{"shown", true},
                        {"text", text ? text->text().toStdString() : std::string()},
                        {"frame", {g.x(), g.y(), g.width(), g.height()}}};
            // Deferred so the answer goes out before reject closes the box with nothing chosen.
            if (c.rest == QLatin1String("dismiss")) QTimer::singleShot(0, box, [box] { box->reject(); });
            return answer;
        }
        return Json{{"shown", false}};
    });
    // The value exists only to run the registrations at initialisation; [[maybe_unused]] stops the
    // warning about a variable never read.
    return true;
}();

// Bytes read from stdin after the last newline; they wait here until the rest of their line
// arrives.
std::string g_stdinBuffer;

}  // namespace

bool registerDemoCommand(const QString& name, const QString& help, CommandHandler handler) {
    // Assignment through operator[] replaces an earlier entry, so a second registration of a name
    // wins.
    commands()[name] = Registered{help, std::move(handler)};
    return true;
}

bool registerDemoOption(const QCommandLineOption& option, std::function<void(const QCommandLineParser&)> apply) {
    options().emplace_back(option, std::move(apply));
    return true;
}

bool onDemoMoment(Moment moment, std::function<void()> fn) {
    moments()[moment].push_back(std::move(fn));
    return true;
}

void demoOut(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void demoOutJson(const Json& value) {
    // Texts from peers may hold anything: replace what is not UTF-8 rather than throw.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

bool demoGrabScreen(const QString& file) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window id 0 grabs the whole screen; without a primary screen the result is false.
    return screen && screen->grabWindow(0).save(file);
}

QWidget* demoMeetingWindow() { return MtgEngineMgr::shared().meetingWindow(); }

QString demoServer() { return g_server; }
QString demoAppKey() { return g_appKey; }

void addRegisteredOptions(QCommandLineParser& parser) {
    for (const auto& [option, apply] : options()) parser.addOption(option);
}

void applyRegisteredOptions(const QCommandLineParser& parser) {
    for (const auto& [option, apply] : options())
        if (apply) apply(parser);
}

void runMoment(Moment moment) {
    // A hook may register further hooks: walk by index over a copy.
    const auto hooks = moments()[moment];
    for (const auto& fn : hooks) fn();
}

void setServer(const QString& server, const QString& appKey) {
    g_server = server;
    g_appKey = appKey;
}

Json runCommandLine(const QString& raw) {
    const QString line = raw.trimmed();
    Command command;
    // After trimming, a leading brace selects the JSON form.
    if (line.startsWith('{')) {
        // With exceptions off, bad JSON yields a discarded value; that is not an object, so it
        // gets the error answer.
        const Json parsed = Json::parse(line.toStdString(), nullptr, false);
        if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string())
            return {{"cmd", ""}, {"error", "a JSON command is an object with a \"cmd\" text"}};
        command.name = QString::fromStdString(parsed["cmd"].get<std::string>());
        if (parsed.contains("args") && parsed["args"].is_array()) {
            for (const Json& a : parsed["args"])
                command.args << (a.is_string() ? QString::fromStdString(a.get<std::string>())
                                               : QString::fromStdString(a.dump()));
        }
        command.rest = command.args.join(' ');
    } else {
        // The name ends at the first space. For "shot a  b.png" the name is "shot", rest is "a
        // b.png" with its inner spaces kept, and args is ["a", "b.png"].
        const qsizetype space = line.indexOf(' ');
        command.name = space < 0 ? line : line.left(space);
        command.rest = space < 0 ? QString() : line.mid(space + 1).trimmed();
        command.args = command.rest.split(' ', Qt::SkipEmptyParts);
    }
    const std::string name = command.name.toStdString();
    auto it = commands().find(command.name);
    if (it == commands().end()) return {{"cmd", name}, {"error", "unknown command"}};
    Json answer = it->second.handler(command);
    // A discarded answer goes back unchanged, so the stdin reader prints nothing and the handler
    // prints its own answer later.
    if (answer.is_discarded()) return answer;
    // A handler that returns 5 is answered as {"value": 5, "cmd": NAME}.
    if (!answer.is_object()) answer = Json{{"value", answer}};
    // Set after the handler runs, so it replaces any "cmd" key the handler put in.
    answer["cmd"] = name;
    return answer;
}

void startStdinCommands() {
    // Parented to qApp, the notifier lives as long as the application; each activation reads at
    // most 4096 bytes.
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [notifier] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // A read error (n < 0) also disables the notifier, so no further activations come.
        if (n <= 0) {  // end of input: commands stop, the demo goes on
            notifier->setEnabled(false);
            return;
        }
        g_stdinBuffer.append(chunk, size_t(n));
        // Take every whole line out before running any: a command that lets the event loop turn (and so
        // this handler run again) sees later lines in order.
        std::vector<QString> lines;
        size_t newline;
        while ((newline = g_stdinBuffer.find('\n')) != std::string::npos) {
            // The newline itself is dropped; a carriage return before it stays, but runCommandLine
            // trims it.
            lines.push_back(QString::fromUtf8(g_stdinBuffer.data(), qsizetype(newline)));
            g_stdinBuffer.erase(0, newline + 1);
        }
        for (const QString& line : lines) {
            // Blank lines get no answer line.
            if (line.trimmed().isEmpty()) continue;
            const Json answer = runCommandLine(line);
            if (!answer.is_discarded()) demoOutJson(answer);
        }
    });
}

}  // namespace demo
