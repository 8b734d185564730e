// The object interface's threads: the dispatcher it shares with the collaboration engine's facade (one
// object on the Qt main thread through which every kit call from another thread runs as a blocking queued
// call and every event reaches the main thread as a queued call, so posts keep their order whatever thread
// made them); the texts handed to delegates; console lines.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "TyxKitMain.h"
#include "mtg/MtgExport.h"

namespace mtgkit {

// The dispatcher (made on first use, living on the main thread, never freed). Needs a QCoreApplication.
inline QObject* dispatcher() { return tyxkit::dispatcher(); }

// The calling thread is the Qt main thread (true where there is no QCoreApplication).
inline bool isMainThread() { return tyxkit::isMainThread(); }

// The calling thread is the meeting engine's thread: it must never wait for the main thread.
inline bool isEngineThread() { return tyxkit::isEngineThread(); }

// Runs `fn` on the main thread after everything already posted.
inline void postToMain(std::function<void()> fn) { tyxkit::postToMain(std::move(fn)); }

// Runs `fn` on the main thread after everything already posted and waits for it (another thread only).
inline void runOnMainBlocking(std::function<void()> fn) { tyxkit::runOnMainBlocking(std::move(fn)); }

// What a kit call made on the engine thread answers (with one "[mtg]" error line naming the call).
inline constexpr int kRefusedOnEngineThread = tyxkit::kRefusedOnEngineThread;

// Runs `fn` once on the main thread and returns its result: directly on the main thread, else as a
// blocking queued call of the dispatcher; refused on the engine thread (kRefusedOnEngineThread).
template <typename Fn>
auto runOnMain(Fn&& fn, const tyxkit::KitCallSite& where = tyxkit::KitCallSite::current())
    -> std::invoke_result_t<Fn&> {
    return tyxkit::runOnMainAs("[mtg]", std::forward<Fn>(fn), where);
}

// runOnMain for a call whose answer is a value (a count, a user id): refused on the engine thread, it
// answers `refused`.
template <typename R, typename Fn>
R runOnMainOr(R refused, Fn&& fn, const tyxkit::KitCallSite& where = tyxkit::KitCallSite::current()) {
    return tyxkit::runOnMainOrAs("[mtg]", refused, std::forward<Fn>(fn), where);
}

// A C text from the engine as a delegate gets it: null as the empty text, bytes that are not UTF-8 as a
// null text.
inline QString kitText(const char* text) { return tyxkit::kitText(text); }

// Places `view` inside `parent` filling it, and keeps it filling it when the parent is resized (null
// parent: the view stays alone with an empty geometry).
MTG_API void placeFilling(QWidget* view, QWidget* parent);

// Runs `gone` when `widget` starts to be destroyed, before Qt deletes its children (the video view placed
// inside it among them), for as long as `view` lives. Nothing for a null widget.
MTG_API void whenWidgetGoes(QWidget* widget, QWidget* view, std::function<void()> gone);

// Console lines of the object interface ("-[MtgCanvas dealloc]", "~MtgEngineEvHandlerImpl", ...): stderr,
// or the hook while one is installed.
MTG_API void consoleLog(const std::string& line);
using ConsoleHook = std::function<void(const std::string&)>;
MTG_API void setConsoleHook(ConsoleHook hook);

// Lines of the engines under the kit (meeting core, collaboration engine, media engine, protocol stack) with
// their level (0 error, 1 warning, 2 info, higher more detail): standard error by default, the hook while one
// is installed (an application sends them to its log file). Called on the engines' threads.
using EngineLogHook = std::function<void(int level, const std::string& line)>;
MTG_API void setEngineLogHook(EngineLogHook hook);

}  // namespace mtgkit
