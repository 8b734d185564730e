// Fakes for the video core's tests: a recording tile view, a recording view module with a scripted visible
// range, engine calls with scripted results, and a fixture that owns the state store's participants, a manual
// clock and the notifications the sorter posts.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <map>
#include <string>
#include <vector>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloClock.h"
#include "VideoItem.h"
#include "video/MtgUIAudioAndVideoImpl.h"
#include "video/MtgVideoAreaSink.h"
#include "video/MtgVideoKitCalls.h"
#include "video/MtgVideoSortImpl.h"

namespace videotest {

// A function-local static shared by every fake, so all of them append to one ordered log; the
// fixture clears it at the end of SetUp.
inline std::vector<std::string>& journal() {
    static std::vector<std::string> j;
    return j;
}
inline void note(const std::string& s) {
    journal().push_back(s);
}
inline std::string n(qint64 v) {
    return std::to_string(v);
}

// Keeps each call's effect in a public field for tests to read; alive() counts the instances
// currently in existence.
class FakeTile : public MtgVideoTileSink {
public:
    explicit FakeTile(qint64 kind) : kind(kind) { ++alive(); }
    ~FakeTile() override { --alive(); }
    static int& alive() {
        static int count = 0;
        return count;
    }
    QWidget* videoView() override {
        canvasBound = true;
        return reinterpret_cast<QWidget*>(this);  // an identity the fake engine calls only compare
    }
    // Returns the tile's identity only after videoView() has been called and until
    // stopLoadingAnimation() clears the binding.
    QWidget* existingVideoView() const override { return canvasBound ? reinterpret_cast<QWidget*>(const_cast<FakeTile*>(this)) : nullptr; }
    // A call with false leaves a ring that is already on still on; ringStarts counts every call
    // either way.
    void startLoadingAnimation(bool start) override { ringOn = start || ringOn; ++ringStarts; }
    // Stopping clears both the ring and the canvas binding; dropLoadingRing below clears only the
    // ring.
    void stopLoadingAnimation() override { ringOn = false; canvasBound = false; }
    void dropLoadingRing() override { ringOn = false; }
    void setBackground(bool bg) override { background = bg; }
    void updateAudioIcon(const MtgUIUserPtr&, bool open) override { audioOpen = open; }
    void setAudioLevel(float l) override { level = l; }
    void setNameStyle(DISPLAYNAMEPOSITION p, float f, DISPLAYNAMECOLOR c) override {
        // The comma operator performs all three assignments.
        position = p, font = f, color = c;
    }
    void updateNameButton() override { ++nameRedraws; }
    void setReasonCloseLocal(bool c) override { closed = c; }
    void scheduleLayout() override { ++layouts; }

    qint64 kind;
    bool canvasBound = false, ringOn = false, background = false, audioOpen = false, closed = false;
    int ringStarts = 0, nameRedraws = 0, layouts = 0;
    float level = 0, font = 16;
    DISPLAYNAMEPOSITION position = DISPLAYNAMEPOSITION::LEFTTOP;
    DISPLAYNAMECOLOR color = DISPLAYNAMECOLOR::WHITE;
};

inline FakeTile* tileOf(const VideoItemPtr& item) {
    // static_cast assumes the record's view was made by the FakeTile factory that the fixture
    // installs.
    return static_cast<FakeTile*>(item->view.get());
}

// Records the view module's calls as "insert 3", "delete 2", ...
class FakeArea : public MtgVideoAreaSink {
public:
    // Keeps the last layout type until clearData() sets it back to 0.
    void updateLayout(qint64 t) override {
        _layoutType = t;
        note("updateLayout " + n(t));
    }
    void insertVideoItem(qint64 i) override { note("insert " + n(i)); }
    void reloadVideoItem(qint64 i) override { note("reload " + n(i)); }
    void deleteItems(qint64 p) override { note("delete " + n(p)); }
    void reloadItems(qint64 p) override { note("reloadItems " + n(p)); }
    void refreshFullViewTile() override { note("refreshFullViewTile"); }
    void reloadAll(qint64 t) override { note("reloadAll " + n(t)); }
    void clearData() override {
        _layoutType = 0;
        note("clearData");
    }
    void updateTileTitle(const VideoItemPtr& item) override { note("title " + item->sourceID.toStdString()); }
    bool isCollectionHidden() const override { return hidden; }
    void setCollectionHidden(bool h) override {
        hidden = h;
        note(h ? "hide" : "show");
    }
    // Returns whatever a test stored, e.g. {0, 6}; the default {0, -1} ends before it begins.
    std::pair<qint64, qint64> visibleRange() override { return range; }
    void showSpeakerWindow() override { note("showSpeakerWindow"); }
    void closeSpeakerWindow() override { note("closeSpeakerWindow"); }
    void closeVideoListWindow(bool keep) override { note(std::string("closeVideoListWindow ") + (keep ? "1" : "0")); }

    bool hidden = false;
    std::pair<qint64, qint64> range{0, -1};
};

// Each engine call notes "kit ..." and returns its scripted result field, which defaults to 0; the
// local video calls instead note "store ..." and set the record's canvas and subscription flags.
class FakeCalls : public MtgVideoKitCalls {
public:
    int64_t addOrUpdateVideoCanvas(QWidget*, qint64 uid, qint64 mode, const QString&, const QString& s) override {
        note("kit canvas " + n(uid) + " " + s.toStdString() + " mode " + n(mode));
        return canvasResult;
    }
    int64_t removeVideoCanvas(QWidget*) override {
        note("kit removeCanvas");
        return 0;
    }
    int64_t subscribeVideo(qint64 uid, qint64 profile, const QString& s) override {
        note("kit subscribe " + n(uid) + " " + s.toStdString() + " p" + n(profile));
        return subscribeResult;
    }
    int64_t unsubscribeVideo(qint64 uid, const QString& s) override {
        note("kit unsubscribe " + n(uid) + " " + s.toStdString());
        return unsubscribeResult;
    }
    void openLocalVideo(const VideoItemPtr& item) override {
        note("store openLocalVideo " + item->sourceID.toStdString());
        item->isAddCanvas = item->isSubscribe = true;
    }
    void closeLocalVideo(const VideoItemPtr& item, qint64 reason) override {
        note("store closeLocalVideo " + item->sourceID.toStdString() + " " + n(reason));
        item->isAddCanvas = item->isSubscribe = false;
    }
    void updateExcludeShareFilter() override { note("kit updateExcludeShareFilter"); }
    int64_t canvasResult = 0;
    int64_t subscribeResult = 0;
    int64_t unsubscribeResult = 0;
};

class VideoFixture : public ::testing::Test {
public:
    // Creates one QApplication for the whole process, only if none exists yet; argc and argv are
    // static because QApplication keeps references to them for its lifetime.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "quillo_video_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
        // Test mode sends QStandardPaths to test locations, keeping the real user's files
        // untouched.
        QStandardPaths::setTestModeEnabled(true);
    }

protected:
    // Installs the FakeTile factory and resets the shared store's participant, role, sharing and
    // token state. It then observes the two sorter events and clears the journal last, so nothing
    // noted during setup stays in it.
    void SetUp() override {
        VideoItem::setTileFactory([](qint64 kind) { return std::make_unique<FakeTile>(kind); });
        auto& store = MtgEngineMgr::shared();
        store._userListArr = std::make_shared<MtgUIUserList>();
        store._selfUid = kSelf;
        store._selfUser = user(kSelf, "Me");
        store._hostUid = 0;
        store._presenterUid = 0;
        store._syncerUid = 0;
        store._syncType = 2;
        store._followPresenterType = 2;
        store._screenShareInfo = {};
        store._whiteBoardInfo = {};
        store._localVideoItemArr->clear();
        store._mtgToken.reset();
        for (const char* name : {MtgUIEvent::videoLayoutType, MtgUIEvent::videoCountChange}) {
            const std::string s = name;
            // Each post is noted as "post <event> <int>", with -99 when the notification carries
            // no integer; the observer is keyed by this and removed in TearDown.
            NotificationCenter::defaultCenter().observe(this, QString::fromLatin1(name), [s](const MtgNotification& note_) {
                note("post " + s + " " + n(MtgUIEvent::intObject(note_).value_or(-99)));
            });
        }
        journal().clear();
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().unregister(this);
        auto& store = MtgEngineMgr::shared();
        store._localVideoItemArr->clear();
        store._userListArr->clear();
        store._mtgToken.reset();
        VideoItem::setTileFactory(nullptr);
    }

    static constexpr qint64 kSelf = 1;
    // A participant in the store (the local user for kSelf), audio-permitted when asked.
    MtgUIUserPtr user(qint64 uid, const QString& name = "P", bool audio = false) {
        auto& store = MtgEngineMgr::shared();
        if (auto u = store.userForUid(uid)) return u;
        auto u = std::make_shared<MtgUIUser>();
        u->uid = uid;
        u->displayName = name;
        if (audio) u->permission |= kMtgUIPermissionAudio;
        store._userListArr->push_back(u);
        return u;
    }
    VideoItemPtr camera(qint64 uid, const QString& source = "cam") {
        return std::make_shared<VideoItem>(user(uid), source, 0);
    }
    ScopedManualClock clock;
};

// The list as letters: the tile's uid, "_" for a placeholder, "S<uid>" for a shared screen.
inline std::string shape(const MtgVideoItemList& list) {
    std::string s;
    for (const auto& t : list) {
        if (!s.empty()) s += " ";
        if (t->isEmpetyItem) s += "_";
        else if (t->dataType == 1) s += "S" + n(t->uid());
        else if (t->dataType == 2) s += "W";
        else s += n(t->uid());
    }
    return s;
}

}  // namespace videotest
