// The object interface's threads: one dispatcher object on the Qt main thread through which every kit call
// from another thread runs (a blocking queued call) and every event reaches the main thread (a queued call,
// so posts keep their order whatever thread made them); the texts handed to delegates; console lines.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <type_traits>

#include "mtg/MtgExport.h"

namespace mtgkit {

// The dispatcher (made on first use, living on the main thread, never freed). Needs a QCoreApplication.
MTG_API QObject* dispatcher();

// The calling thread is the Qt main thread (true where there is no QCoreApplication).
MTG_API bool isMainThread();

// The calling thread is the meeting engine's thread: it must never wait for the main thread.
MTG_API bool isEngineThread();

// Runs `fn` on the main thread after everything already posted.
MTG_API void postToMain(std::function<void()> fn);

// Runs `fn` on the main thread after everything already posted and waits for it (another thread only).
MTG_API void runOnMainBlocking(std::function<void()> fn);

// Calls that come from the engine thread and would wait for the main thread (refused in debug builds).
MTG_API void engineThreadCallRefused(const char* where);

// Runs `fn` once on the main thread and returns its result: directly on the main thread, else as a
// blocking queued call of the dispatcher.
template <typename Fn>
auto runOnMain(Fn&& fn) -> std::invoke_result_t<Fn&> {
    using R = std::invoke_result_t<Fn&>;
    if (isMainThread()) return fn();
    if (isEngineThread()) engineThreadCallRefused("mtgkit::runOnMain");
    if constexpr (std::is_void_v<R>) {
        runOnMainBlocking([&fn] { fn(); });
    } else {
        R result{};
        runOnMainBlocking([&fn, &result] { result = fn(); });
        return result;
    }
}

// A C text from the engine as a delegate gets it: null as the empty text, bytes that are not UTF-8 as a
// null text.
MTG_API QString kitText(const char* text);

// Places `view` inside `parent` filling it, and keeps it filling it when the parent is resized (null
// parent: the view stays alone with an empty geometry).
MTG_API void placeFilling(QWidget* view, QWidget* parent);

// Console lines of the object interface ("-[MtgCanvas dealloc]", "~MtgEngineEvHandlerImpl", ...): stderr,
// or the hook while one is installed.
MTG_API void consoleLog(const std::string& line);
using ConsoleHook = std::function<void(const std::string&)>;
MTG_API void setConsoleHook(ConsoleHook hook);

}  // namespace mtgkit
