// The threads of the object interfaces (this engine's facade and the meeting engine's kit share them): one
// dispatcher object on the Qt main thread through which every interface call from another thread runs (a
// blocking queued call) and every event reaches the main thread (a queued call, so posts keep their order
// whatever thread made them); the texts handed to delegates; the console lines of the facade.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "tyx/TyxExport.h"

namespace tyxkit {

// The dispatcher (made on first use, moved to the main thread, never freed). Needs a QCoreApplication.
TYX_API QObject* dispatcher();

// The calling thread is the Qt main thread (true where there is no QCoreApplication: the caller is all
// there is).
TYX_API bool isMainThread();

// The calling thread is the collaboration engine's thread: it must never wait for the main thread.
TYX_API bool isEngineThread();

// Runs `fn` on the main thread after everything already posted.
TYX_API void postToMain(std::function<void()> fn);

// Runs `fn` on the main thread after everything already posted and waits for it (another thread only).
TYX_API void runOnMainBlocking(std::function<void()> fn);

// Where a call was made: filled at the caller's side by a default argument `KitCallSite::current()`
// (the compiler's builtins, which both GCC and Clang offer).
struct KitCallSite {
    const char* file = "";
    unsigned line = 0;
    const char* function = "";
    static constexpr KitCallSite current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                         const char* function = __builtin_FUNCTION()) {
        return KitCallSite{file, line, function};
    }
};

// What an interface call made on the engine thread answers: that thread never waits for the main thread
// (which may itself be waiting inside a synchronous engine call), so the call is refused in every build.
constexpr int kRefusedOnEngineThread = 6;

// Writes the one error line of a refused call: head "(" file ":" line "," function ") called on the engine
// thread, refused".
TYX_API void engineThreadCallRefused(const char* head, const KitCallSite& where);

// The answer of a refused call: kRefusedOnEngineThread for a number, a default value otherwise.
template <typename R>
R refusedOnEngineThread() {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_integral_v<R> && !std::is_same_v<R, bool>) {
        return static_cast<R>(kRefusedOnEngineThread);
    } else {
        return R{};
    }
}

// Runs `fn` once on the main thread and returns its result: directly on the main thread, else as a
// blocking queued call of the dispatcher. On the engine thread `fn` does not run: the call is refused
// (refusedOnEngineThread) with one error line under `head` naming the caller.
template <typename Fn>
auto runOnMainAs(const char* head, Fn&& fn, const KitCallSite& where) -> std::invoke_result_t<Fn&> {
    using R = std::invoke_result_t<Fn&>;
    if (isMainThread()) return fn();
    if (isEngineThread()) {
        engineThreadCallRefused(head, where);
        return refusedOnEngineThread<R>();
    }
    if constexpr (std::is_void_v<R>) {
        runOnMainBlocking([&fn] { fn(); });
    } else {
        R result{};
        runOnMainBlocking([&fn, &result] { result = fn(); });
        return result;
    }
}

// runOnMainAs for a call whose answer is a value rather than a result code (a count, a user id): refused,
// it answers `refused`, the value that means "nothing" there.
template <typename R, typename Fn>
R runOnMainOrAs(const char* head, R refused, Fn&& fn, const KitCallSite& where) {
    if (isMainThread()) return fn();
    if (isEngineThread()) {
        engineThreadCallRefused(head, where);
        return refused;
    }
    R result = refused;
    runOnMainBlocking([&fn, &result] { result = fn(); });
    return result;
}

template <typename R, typename Fn>
R runOnMainOr(R refused, Fn&& fn, const KitCallSite& where = KitCallSite::current()) {
    return runOnMainOrAs("[tyx]", refused, std::forward<Fn>(fn), where);
}

// runOnMainAs for the facade's calls ("[tyx]" lines).
template <typename Fn>
auto runOnMain(Fn&& fn, const KitCallSite& where = KitCallSite::current())
    -> std::invoke_result_t<Fn&> {
    return runOnMainAs("[tyx]", std::forward<Fn>(fn), where);
}

// A C text from the engine as a delegate gets it: null as the empty text, bytes that are not UTF-8 as a
// null text.
TYX_API QString kitText(const char* text);

// Console lines of the facade ("-[Canvas dealloc]", "~TyxEngineEvHandlerImpl", ...): stderr, or the hook
// while one is installed.
TYX_API void kitConsole(const std::string& line);
using KitConsoleHook = std::function<void(const std::string&)>;
TYX_API void setKitConsoleHook(KitConsoleHook hook);

}  // namespace tyxkit
