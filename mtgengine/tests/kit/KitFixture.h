// The fixture of the object interface's tests: a QApplication made on first use (offscreen unless told),
// the kit on the fake engine, helpers that run the main thread's queue, console and delegate recorders.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "FakeMtgEngine.h"
#include "MtgEngineKit.h"
#include "MtgKitMain.h"

using kittest::FakeMtgEngine;

namespace kittest {

inline QApplication* app() {
    static QApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "mtg_kit_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return instance;
}

// Runs the main thread's queue until `done` or the time is up: generous, for a busy machine turns a test's
// threads late.
inline bool spinUntil(const std::function<bool()>& done, int ms = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs every step already posted to the main thread. The marker is shared: a wait that gives up leaves the
// posted step nothing dangling to write to.
inline void drainMain() {
    auto marker = std::make_shared<bool>(false);
    mtgkit::postToMain([marker] { *marker = true; });
    EXPECT_TRUE(spinUntil([&] { return *marker; })) << "the main thread did not come to the steps posted to it";
}

class Console {
public:
    Console() {
        mtgkit::setConsoleHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(m);
            lines.push_back(line);
        });
    }
    ~Console() { mtgkit::setConsoleHook(nullptr); }
    int count(const std::string& line) {
        std::lock_guard<std::mutex> g(m);
        return int(std::count(lines.begin(), lines.end(), line));
    }
    std::mutex m;
    std::vector<std::string> lines;
};

class StatsRecorderBase : public MtgEngineMediaStatsObserver {
public:
    int reports = 0;
    void onSystemStats(std::shared_ptr<MtgEngineSystemStats>) override { ++reports; }
};

// Records every delegate message as a line, on the main thread.
class RecordingDelegate : public MtgEngineEvHandlerDelegete {
public:
    std::vector<std::string> lines;
    void onJoinMeeting(qint64 uid, quint8 ct, const QString& dn, const QString& un, quint8 ut,
                       qint64 r) override {
        EXPECT_TRUE(kittest::onQtMainThread());
        lines.push_back("join " + std::to_string(uid) + " " + std::to_string(ct) + " " + dn.toStdString() +
                        "|" + (un.isNull() ? "nil" : un.toStdString()) + " " + std::to_string(ut) + " " +
                        std::to_string(r));
    }
    void onUserJoin(qint64 uid, quint8, const QString& dn, const QString&, quint8) override {
        lines.push_back("user " + std::to_string(uid) + " " + dn.toStdString());
    }
    void onUserLeave(qint64 uid, qint64 cause) override {
        lines.push_back("leave " + std::to_string(uid) + " " + std::to_string(cause));
    }
    void onLeaveMeeting(qint64 reason) override { lines.push_back("leaveMeeting " + std::to_string(reason)); }
    void onVideoSizeChanged(const QString& s, qint64 w, qint64 h, qint64 r) override {
        lines.push_back("size " + s.toStdString() + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                        std::to_string(r));
    }
    void onActiveSpeaker(const std::vector<quint32>& uids) override {
        std::string l = "speakers";
        for (auto u : uids) l += " " + std::to_string(u);
        lines.push_back(l);
    }
    void onChat(qint64 s, const QString& sn, qint64 r, const QString& rn, const QString& m,
                qint64 t) override {
        lines.push_back("chat " + std::to_string(s) + " " + sn.toStdString() + " " + std::to_string(r) + " " +
                        rn.toStdString() + " " + m.toStdString() + " " + std::to_string(t));
    }
    void onDisconnect(qint64 reason) override { lines.push_back("disconnect " + std::to_string(reason)); }
};

class KitTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        MtgEngineKit::setEngineFactory(&FakeMtgEngine::make, &FakeMtgEngine::destroy);
        kit = MtgEngineKit::shareInstance();
        ASSERT_EQ(kit->create("app-key"), 0);
        engine = FakeMtgEngine::current;
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override {
        if (kit->engineCreated()) kit->destroy();
        drainMain();
        MtgEngineKit::setEngineFactory(nullptr, nullptr);
    }
    template <class T>
    std::shared_ptr<T> kitObject(int id) {
        std::shared_ptr<MtgKitObject> obj;
        EXPECT_EQ(kit->interface(id, &obj), 0);
        return std::dynamic_pointer_cast<T>(obj);
    }

    MtgEngineKit* kit = nullptr;
    FakeMtgEngine* engine = nullptr;
};

}  // namespace kittest
