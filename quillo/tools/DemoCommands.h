// How the features of quillo_demo plug into it without touching its main file.
//
// A feature's file (quillo/tools/demo_<feature>.cpp, linked into quillo_demo) registers, at static
// initialisation:
// - stdin commands: one line in ("NAME ARG ..." or a JSON object {"cmd": NAME, "args": [...]}), one JSON
//   line out: the handler's object with "cmd" added ({"cmd": NAME, "error": "..."} for an unknown command);
// - command-line options, applied after the command line is read and before the join;
// - hooks at the demo's moments (before the join, joined, ready, UI destroyed).
//
// Handlers run on the main thread from the event loop and must not run a nested loop themselves (a modal
// dialog is opened with QTimer::singleShot(0, ...) after answering), so a later line can act on it. A
// handler that answers later returns a discarded value and prints its answer itself with demoOutJson().
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>

class QWidget;

namespace demo {

using Json = nlohmann::json;

struct Command {
    QString name;
    QStringList args;  // the words after the name (a JSON "args" array's elements as text)
    QString rest;      // everything after the name, spaces kept (names with blanks)
};

using CommandHandler = std::function<Json(const Command&)>;

// Registers a stdin command (the last registration of a name wins). Returns true, for static initialisers.
bool registerDemoCommand(const QString& name, const QString& help, CommandHandler handler);
// Registers a command-line option; `apply` runs after parsing whether or not it was given.
bool registerDemoOption(const QCommandLineOption& option, std::function<void(const QCommandLineParser&)> apply);

enum class Moment { beforeJoin, joined, ready, uiDestroyed };
bool onDemoMoment(Moment moment, std::function<void()> fn);

// One line, or one JSON object as a line, on stdout (flushed).
void demoOut(const QString& line);
void demoOutJson(const Json& value);
// Grabs the whole screen into `file`.
bool demoGrabScreen(const QString& file);
// The meeting window while the meeting UI is up, else nullptr.
QWidget* demoMeetingWindow();
// The server address and application key the demo was started with.
QString demoServer();
QString demoAppKey();

// ----- used by quillo_demo's main -----
void addRegisteredOptions(QCommandLineParser& parser);
void applyRegisteredOptions(const QCommandLineParser& parser);
void runMoment(Moment moment);
void setServer(const QString& server, const QString& appKey);
// Starts reading commands from standard input.
void startStdinCommands();
// Runs one command line now (tests of the dispatcher; stdin uses it too).
Json runCommandLine(const QString& line);

}  // namespace demo
