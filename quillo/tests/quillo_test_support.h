// Small helpers of Quillo's tests.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <functional>

namespace quillotest {

// One application object for the whole test program, made on the first test's (main) thread.
inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "quillo_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Runs the main loop until `done` holds or the time runs out; answers `done()`.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

}  // namespace quillotest
