// Helpers of the meeting-window and main-module tests: an alert runner that answers from a script, the
// recording stand-ins of the nine feature modules, a recording application delegate, and a fixture with
// the meeting engine's stand-in behind MtgEngineKit.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "AlertRunner.h"
#include "FakeMtgEngine.h"
#include "LocalizedString.h"
#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "MtgUIEventNames.h"
#include "QuilloKit.h"
#include "QuilloKitCalls.h"
#include "QuilloMainModule.h"
#include "QuilloModules.h"
#include "ui/mainUI/MeetingConnectWindowController.h"
#include "ui/mainUI/MeetingWindowController.h"
#include "ui/meetinginfo/ModifyDNWindowController.h"

namespace quillomain {

// One log for everything the tests watch, in the order it happened.
inline std::vector<std::string>& journal() {
    // A function-local static, so the one journal is shared by every test in the process; the
    // fixture's SetUp clears it.
    static std::vector<std::string> lines;
    return lines;
}
inline void note(const std::string& line) {
    journal().push_back(line);
}
// The journal's lines that begin with `prefix`.
inline std::vector<std::string> linesWith(const std::string& prefix) {
    std::vector<std::string> out;
    // rfind(prefix, 0) looks only at position 0, so this is a starts-with test.
    for (const auto& l : journal())
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// Answers alerts from a queue of answers (or a function), without a real loop; notes "alert <text>".
class ScriptedAlertRunner : public AlertRunner {
public:
    // Used front first, one answer for each alert shown.
    std::deque<std::function<int(MtgAlert&)>> answers;
    // Every alert text in order, kept even for alerts that had no queued answer.
    std::vector<std::string> shown;

    void answer(int code) {
        answers.push_back([code](MtgAlert&) { return code; });
    }
    void answerWith(std::function<int(MtgAlert&)> fn) { answers.push_back(std::move(fn)); }

protected:
    // Notes the alert, then pops and runs the next answer. An empty queue is reported as a test
    // failure, and the method returns kModalResponseAbort so the code under test carries on
    // instead of waiting for an answer that never comes.
    int p_present(MtgAlert& alert, Frame&) override {
        const std::string text = describeAlert(alert).toStdString();
        shown.push_back(text);
        note("alert " + text);
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected alert: " << text;
            return kModalResponseAbort;
        }
        // Moved out and popped before it runs, so an answer function can queue further answers for
        // alerts it sets off itself.
        auto fn = std::move(answers.front());
        answers.pop_front();
        return fn(alert);
    }
};

// ----- recording stand-ins -----

class RecSort : public MtgVideoSort {
public:
    void setParent(QWidget*) override { note("sort.setParent"); }
    void onMeetingFailover(qint64 s) override { note("sort.onMeetingFailover " + std::to_string(s)); }
};

// RecVideo owns its RecSort and hands out its address, so the sort calls show up in the journal as
// well.
class RecVideo : public MtgUIAudioAndVideoKit {
public:
    RecVideo() { note("make video"); }
    MtgVideoSort* videoSortModule() override { return &sort; }
    // Notes "set" or "none" depending on whether the weak_ptr could be locked at the moment of the
    // call.
    void setDelegate(std::weak_ptr<MtgUIAudioAndVideoDelegate> d) override {
        note(std::string("video.setDelegate ") + (d.lock() ? "set" : "none"));
    }
    void setParent(QWidget*) override { note("video.setParent"); }
    void onJoinMeetingSuccess() override { note("video.onJoinMeetingSuccess"); }
    void onMeetingReady() override { note("video.onMeetingReady"); }
    void p_clearData() override { note("video.p_clearData"); }
    void setRenderMode(qint64 m) override { note("video.setRenderMode " + std::to_string(m)); }
    RecSort sort;
};

class RecUserList : public MtgUIUserListKit {
public:
    RecUserList() { note("make userList"); }
    void setDelegate(std::weak_ptr<MtgUIUserListDeleagte> d) override {
        note(std::string("userList.setDelegate ") + (d.lock() ? "set" : "none"));
    }
    // The note keeps the spelling "_isReaday" that the tests expect.
    void setIsReady(bool r) override { note(std::string("userList._isReaday ") + (r ? "true" : "false")); }
    void onJoinMeeting(qint64 uid, qint64 ct, const QString& dn, const QString& un, qint64 ut) override {
        note("userList.onJoinMeeting " + std::to_string(uid) + " " + std::to_string(ct) + " " + dn.toStdString() +
             " " + un.toStdString() + " " + std::to_string(ut));
    }
    void onLeaveMeeting() override { note("userList.onLeaveMeeting"); }
    void onCloseMeeting() override { note("userList.onCloseMeeting"); }
    void onDisconnect() override { note("userList.onDisconnect"); }
};

class RecToolbar : public MtgUIToolbarModuleKit {
public:
    RecToolbar() { note("make toolbar"); }
    void setParentView(QWidget*) override { note("toolbar.setParentView"); }
    void createToolbar() override { note("toolbar.createToolbar"); }
    void setupMeetingSyncContainer() override { note("toolbar.setupMeetingSyncContainer"); }
    void clearData() override { note("toolbar.clearData"); }
    void p_initMeetingTimeStamp() override { note("toolbar.p_initMeetingTimeStamp"); }
    void updateScreenShareButton() override { note("toolbar.updateScreenShareButton"); }
    void updateHandsUpButton() override { note("toolbar.updateHandsUpButton"); }
    void updateVideoButton() override { note("toolbar.updateVideoButton"); }
    void updateAudioButton() override { note("toolbar.updateAudioButton"); }
    void updateLoudSpeakerButton() override { note("toolbar.updateLoudSpeakerButton"); }
    void showNetworkInfo(const QString& a, const QString& b, const QString& c, const QString& d) override {
        note("toolbar.showNetworkInfo " + (a + "," + b + "," + c + "," + d).toStdString());
    }
};

class RecMore : public MtgUIMoreKit {
public:
    RecMore() { note("make more"); }
    void clearData() override { note("more.clearData"); }
};

class RecEdu : public MtgUIEduKit {
public:
    RecEdu() { note("make edu"); }
    void updateIndustryWording() override { note("edu.updateIndustryWording"); }
};

class RecAnt : public MtgUIAntKit {
public:
    RecAnt() { note("make ant"); }
    void setParentView(QWidget*) override { note("ant.setParentView"); }
    void onJoinMeeting() override { note("ant.onJoinMeeting"); }
    void onLeaveMeeting() override { note("ant.onLeaveMeeting"); }
    void onCloseMeeting() override { note("ant.onCloseMeeting"); }
    void onDisconnect() override { note("ant.onDisconnect"); }
    // Notes the whiteboard's part of meeting-ready and always answers true.
    bool whiteBoardOnMeetingReady() override {
        note("wb.onMeetingReady");
        return true;
    }
    void screenShareOnMeetingReady() override { note("ss.onMeetingReady"); }
};

class RecSetting : public MtgUISetKit {
public:
    RecSetting() { note("make setting"); }
    void setModuleDelegate(std::weak_ptr<MtgSetModuleBtnDeleagte> d) override {
        note(std::string("setting.setModuleDeleagte ") + (d.lock() ? "set" : "none"));
    }
    void clearData() override { note("setting.clearData"); }
    void showSetWindow(bool t) override { note(std::string("setting.showSetWindow ") + (t ? "true" : "false")); }
};

class RecPreview : public MtgUIPreviewModule {
public:
    RecPreview() { note("make preview"); }
    void closePreviewWindow() override { note("preview.closePreviewWindow"); }
};

class RecStats : public MtgUIStatsKit {
public:
    RecStats() { note("make stats"); }
    // isStart comes from MtgUIStatsKit; the " started" suffix records its value at the moment of
    // the call.
    void onJoinMeeting(qint64 uid, const QString& dn, qint64 r) override {
        note("stats.onJoinMeeting " + std::to_string(uid) + " " + dn.toStdString() + " " + std::to_string(r) +
             (isStart ? " started" : ""));
    }
    void onLeaveMeeting(qint64 r) override { note("stats.onLeaveMeeting " + std::to_string(r)); }
    void onDisconnect() override { note("stats.onDisconnect"); }
    void setStatsView(QWidget*) override { note("stats.setStatsView"); }
};

// Points each of the nine factories of the current QuilloModuleFactory at a recording class. Each
// constructor notes "make <name>", so the journal shows the order in which the kit builds them.
inline void installRecordingModules() {
    auto& f = QuilloModuleFactory::current();
    f.userList = [] { return std::make_unique<RecUserList>(); };
    f.toolbar = [] { return std::make_unique<RecToolbar>(); };
    f.ant = [] { return std::make_unique<RecAnt>(); };
    f.setting = [] { return std::make_unique<RecSetting>(); };
    f.more = [] { return std::make_unique<RecMore>(); };
    f.preview = [] { return std::make_unique<RecPreview>(); };
    f.video = [] { return std::make_unique<RecVideo>(); };
    f.stats = [] { return std::make_unique<RecStats>(); };
    f.edu = [] { return std::make_unique<RecEdu>(); };
}

// The application's side: notes every callback as "app <callback> <args>".
class RecordingApp : public QuilloDelegate {
public:
    // The ERRORCODE arguments below are noted as their integer value.
    void onMeetingJoined(qint64 uid, qint64 e) override { note("app joined " + std::to_string(uid) + " " + std::to_string(e)); }
    void onMeetingLeft(ERRORCODE e) override { note("app left " + std::to_string(int(e))); }
    void onCloseMeeting(ERRORCODE e) override { note("app closed " + std::to_string(int(e))); }
    void onMeetingDisConnnect(ERRORCODE e) override { note("app disconnected " + std::to_string(int(e))); }
    void onMeetingReady() override { note("app ready"); }
    void onNotification(int key, const QVariant& value) override {
        // Keeps the value of the latest notification so tests can look at it.
        lastValue = value;
        note("app notification " + std::to_string(key));
    }
    void onUiDestory() override { note("app uiDestroyed"); }
    QVariant lastValue;
};

// Meeting data as the application hands it over.
inline QString meetingData(qint64 meetingId, const QString& token = R"({"tyxUrl":"http://127.0.0.1:1","meetingKey":"k"})") {
    // For example, meetingData(5) gives
    // {"meetingId":5,"displayName":"Ann","userName":"ann","meetingToken":{...}}, with the token
    // pasted in as raw JSON text.
    QString data = QString(R"({"meetingId":%1,"displayName":"Ann","userName":"ann")").arg(meetingId);
    // A null token leaves the meetingToken key out entirely; a text such as "\"text\"" makes the
    // token a string.
    if (!token.isNull()) data += ",\"meetingToken\":" + token;
    return data + "}";
}

class MainFixture : public ::testing::Test {
public:
    // Runs once per suite: it makes the QApplication if none exists, installs the recording
    // modules and the fake engine factory, and shortens the connect window's tick.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "quillo_main_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
        // Test mode sends the standard paths to test-only locations.
        QStandardPaths::setTestModeEnabled(true);
        installRecordingModules();
        // destroyEngine saves the engine's call log before destroying it.
        MtgEngineKit::setEngineFactory(&kittest::FakeMtgEngine::make, &destroyEngine);
        // A 30 ms tick keeps the connect window's timed steps short in tests.
        MeetingConnectWindowController::tickIntervalMs() = 30;
    }
    static void TearDownTestSuite() {
        // Puts back no engine factory and the 1000 ms tick.
        MtgEngineKit::setEngineFactory(nullptr, nullptr);
        MeetingConnectWindowController::tickIntervalMs() = 1000;
    }

protected:
    // Runs for each test: the scripted alert runner, a hook that notes each kit call and answers
    // 0, a fresh RecordingApp as delegate, and an empty journal and engine log.
    void SetUp() override {
        AlertRunner::setCurrent(&runner);
        quillokit::setCallHook([](const QString& call) {
            note("kit " + call.toStdString());
            return int64_t(0);
        });
        app = std::make_shared<RecordingApp>();
        QuilloKit::shared().setMeetingDelegate(app);
        journal().clear();
        lastEngineCalls().clear();
    }
    void TearDown() override {
        // A test that left UI up is torn down here, and settle runs the posted second half before
        // the next test begins.
        if (QuilloKit::shared().mainModule() || QuilloKit::shared().roomWindowController()) QuilloKit::shared().destroyUI();
        settle();
        AlertRunner::setCurrent(nullptr);
        quillokit::setCallHook(nullptr);
        QuilloKit::shared().setMeetingDelegate({});
        auto& store = MtgEngineMgr::shared();
        // The store is process-wide, so uids from one test would otherwise carry over into the
        // next.
        store._selfUid = 0;
        store._hostUid = 0;
        store._presenterUid = 0;
        // A depth of 0 means every alert shown during the test has ended.
        EXPECT_EQ(runner.modalDepth(), 0);
    }
    // Lets posted calls run (the kit's second teardown half, deferred windows).
    static void settle(int ms = 50) {
        // Always runs for the whole span, even when there is nothing to process.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Returns early once done() holds; after the timeout it returns done()'s final answer.
    static bool spinUntil(const std::function<bool()>& done, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }
    // What the engine was asked, also once the teardown destroyed it (until the next one is made).
    static std::vector<std::string> engineCalls() {
        // current is set while an engine exists; after its teardown the saved copy answers
        // instead.
        auto* e = kittest::FakeMtgEngine::current;
        return e ? e->calls() : lastEngineCalls();
    }
    static std::vector<std::string>& lastEngineCalls() {
        static std::vector<std::string> calls;
        return calls;
    }
    static int destroyEngine(mtg::IMtgEngine* e) {
        // Copies the log before destroy(), so engineCalls() can still answer after the teardown.
        if (kittest::FakeMtgEngine::current) lastEngineCalls() = kittest::FakeMtgEngine::current->calls();
        return kittest::FakeMtgEngine::destroy(e);
    }
    static size_t engineCount(const std::string& call) {
        size_t n = 0;
        // Counts exact matches only; a line that merely begins with call does not count.
        for (const auto& c : engineCalls()) n += c == call ? 1 : 0;
        return n;
    }
    // createUISDK and a join of `meetingId`; the journal starts empty after it.
    void startMeeting(qint64 meetingId = 123456789) {
        // Uses the same app key and user names for every test that calls it.
        ASSERT_EQ(QuilloKit::shared().createUISDK("app-key"), ERETURNCODE::success);
        ASSERT_EQ(QuilloKit::shared().joinMeeting(nullptr, meetingData(meetingId), "u", "d", 0, "", ""),
                  ERETURNCODE::success);
        journal().clear();
    }
    static QuilloMainModule* mainModule() { return QuilloKit::shared().mainModule(); }
    static MeetingViewController* viewController() {
        // Null when no room window controller exists, as after a teardown.
        auto* wc = QuilloKit::shared().roomWindowController();
        return wc ? wc->contentViewController() : nullptr;
    }
    static QWidget* meetingWindow() {
        auto* wc = QuilloKit::shared().roomWindowController();
        return wc ? wc->window() : nullptr;
    }

    // Installed as the current AlertRunner in SetUp; as a member it lives exactly as long as the
    // test.
    ScriptedAlertRunner runner;
    std::shared_ptr<RecordingApp> app;
};

}  // namespace quillomain
