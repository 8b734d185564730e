// The engine's control object for the control and classroom kits' tests: it records every call as a line
// ("setHost 7") with the thread it came on, answers the result the test set, emulates the engine's
// configuration lookups on a map, and keeps the two handlers the kits register so the test can raise
// events. FakeControlEngine is the kit tests' fake engine that also hands it out as ids 5 and 8.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FakeMtgEngine.h"
#include "mtg/IMtgControl.h"

namespace kittest {

// One object serves both control interfaces; FakeControlEngine hands it out under two interface
// ids, each cast to its own base.
class FakeMtgControl : public mtg::IMtgControl, public mtg::IEduControl {
public:
    // What every following call answers (cut to the operation's own type).
    std::atomic<int64_t> result{0};
    // Set once any recorded call arrives off the Qt main thread and never reset, so a test checks
    // it after all its calls.
    std::atomic<bool> offMainThread{false};
    // Only findParamString reads this map; findParamBool and findParamInt answer result like every
    // other recorded call.
    std::map<std::string, std::string> config;
    // Held so a test can raise meeting-control events; setMtgControlHandler writes it without
    // recording a call.
    std::atomic<mtg::IMeetingControlEvHandler*> handler{nullptr};
    // Likewise for the classroom events, written by setEduControlHandler.
    std::atomic<mtg::IEduControlEvHandler*> eduHandler{nullptr};
    // The value getAnnotationPermission and getShareDataPermission both write through their out
    // pointer; their return value is still result.
    bool annotationFlag = true;

    // Returns a copy taken under the mutex, so the test may read it while other threads keep
    // calling.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_calls;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_calls.clear();
    }

    // Renders a null C string as the word null, so a recorded line tells null apart from an empty
    // string.
    static std::string text(const char* s) { return s ? std::string(s) : std::string("null"); }
    // bools are widened too, so true records as 1 and false as 0.
    static std::string num(int64_t v) { return std::to_string(v); }

    // The handler setters return 0 without recording and ignore result.
    int32_t setMtgControlHandler(mtg::IMeetingControlEvHandler* h) override {
        handler = h;
        return 0;
    }
    int32_t modifyMeetingStatus(mtg::MtgMeetingStatus s) override {
        return i32("modifyMeetingStatus " + num(s));
    }
    int32_t setMeetingProfile(mtg::MtgMeetingProfile p) override {
        return i32("setMeetingProfile " + num(p));
    }
    int32_t modifyMeetingControl(uint32_t c, uint32_t m) override {
        return i32("modifyMeetingControl " + num(c) + " " + num(m));
    }
    int32_t setMeetingSyncType(mtg::MtgMeetingSyncType t) override {
        return i32("setMeetingSyncType " + num(t));
    }
    mtg::MtgMeetingSyncType getMeetingSyncType() override {
        return static_cast<mtg::MtgMeetingSyncType>(i32("getMeetingSyncType"));
    }
    int32_t setFollowPresenterType(mtg::MtgMeetingSyncType t) override {
        return i32("setFollowPresenterType " + num(t));
    }
    mtg::MtgMeetingSyncType getFollowPresenterType() override {
        return static_cast<mtg::MtgMeetingSyncType>(i32("getFollowPresenterType"));
    }
    // "setMeetingSyncInfo LAYOUT FIXED [uid,source,type,full,pos]..."
    int32_t setMeetingSyncInfo(mtg::MtgSyncLayout* l) override {
        std::string line = "setMeetingSyncInfo";
        if (!l) return i32(line + " null");
        line += " " + num(l->layout) + " " + num(l->bLayoutFixed);
        // Each sub-item adds one bracketed group in order; uid 7, source "cam", type 1, not full
        // screen and position 2 give [7,cam,1,0,2].
        for (const auto& i : l->vctSyncSubItem)
            line += " [" + num(i.uid) + "," + i.sourceID + "," + num(i.dataType) + "," + num(i.fullScreen) +
                    "," + num(i.pos) + "]";
        return i32(line);
    }
    int32_t kickOut(uint32_t uid) override { return i32("kickOut " + num(uid)); }
    int32_t handsUp() override { return i32("handsUp"); }
    int32_t handsDown() override { return i32("handsDown"); }
    int32_t setAppEnterBackground(bool b) override { return i32("setAppEnterBackground " + num(b)); }
    int32_t reqPermission(uint32_t p) override { return i32("reqPermission " + num(p)); }
    int32_t giveupReqPermission(uint32_t p) override { return i32("giveupReqPermission " + num(p)); }
    int32_t refuseReqPermission(uint32_t u, uint32_t p) override {
        return i32("refuseReqPermission " + num(u) + " " + num(p));
    }
    int32_t reqVideoPermission(const char* s, bool a) override {
        return i32("reqVideoPermission " + text(s) + " " + num(a));
    }
    int32_t giveupReqVideoPermission(const char* s) override {
        return i32("giveupReqVideoPermission " + text(s));
    }
    int32_t refuseReqVideoPermission(uint32_t u, const char* s) override {
        return i32("refuseReqVideoPermission " + num(u) + " " + text(s));
    }
    int32_t addGlobalPermission(uint32_t p, bool f) override {
        return i32("addGlobalPermission " + num(p) + " " + num(f));
    }
    int32_t removeGlobalPermission(uint32_t p, bool f) override {
        return i32("removeGlobalPermission " + num(p) + " " + num(f));
    }
    int32_t addGlobalPresenterPermission(uint32_t p) override {
        return i32("addGlobalPresenterPermission " + num(p));
    }
    int32_t removeGlobalPresenterPermission(uint32_t p) override {
        return i32("removeGlobalPresenterPermission " + num(p));
    }
    int32_t addVideoPermission(uint32_t u, const char* s, bool f) override {
        return i32("addVideoPermission " + num(u) + " " + text(s) + " " + num(f));
    }
    int32_t removeVideoPermission(uint32_t u, const char* s) override {
        return i32("removeVideoPermission " + num(u) + " " + text(s));
    }
    int32_t addPermission(uint32_t u, uint32_t p) override {
        return i32("addPermission " + num(u) + " " + num(p));
    }
    int32_t removePermission(uint32_t u, uint32_t p) override {
        return i32("removePermission " + num(u) + " " + num(p));
    }
    int32_t modifyDisplayName(uint32_t u, const char* n) override {
        return i32("modifyDisplayName " + num(u) + " " + text(n));
    }
    // The predicates answer true for any nonzero result, so result 2 makes isHost true.
    bool isHost(uint32_t u) override { return i32("isHost " + num(u)) != 0; }
    bool isPresenter(uint32_t u) override { return i32("isPresenter " + num(u)) != 0; }
    bool isSyncer(uint32_t u) override { return i32("isSyncer " + num(u)) != 0; }
    // The uid and timestamp getters take the full 64-bit result, cut only by the cast to their own
    // return type.
    uint32_t getHostUid() override { return static_cast<uint32_t>(rec("getHostUid")); }
    uint32_t getPresenterUid() override { return static_cast<uint32_t>(rec("getPresenterUid")); }
    uint32_t getSyncerUid() override { return static_cast<uint32_t>(rec("getSyncerUid")); }
    bool isSelfHost() override { return i32("isSelfHost") != 0; }
    bool isSelfPresenter() override { return i32("isSelfPresenter") != 0; }
    bool isSelfSyncer() override { return i32("isSelfSyncer") != 0; }
    int32_t setHost(uint32_t u) override { return i32("setHost " + num(u)); }
    int32_t setPresenter(uint32_t u) override { return i32("setPresenter " + num(u)); }
    int32_t setSyncer(uint32_t u) override { return i32("setSyncer " + num(u)); }
    int32_t checkHostPwd(const char* p) override { return i32("checkHostPwd " + text(p)); }
    uint64_t getCurServerTimestamp() override { return static_cast<uint64_t>(rec("getCurServerTimestamp")); }
    int32_t getCountDown() override { return i32("getCountDown"); }
    uint64_t getMtgOpenTimestamp() override { return static_cast<uint64_t>(rec("getMtgOpenTimestamp")); }
    bool findParamBool(const char* k, bool d) override {
        return i32("findParamBool " + text(k) + " " + num(d)) != 0;
    }
    int32_t findParamInt(const char* k, int32_t d) override {
        return i32("findParamInt " + text(k) + " " + num(d));
    }
    // As the engine: false for a missing or empty value, else at most size - 1 bytes and a zero.
    bool findParamString(const char* k, char* buffer, int32_t size) override {
        // The lookup is recorded, with the buffer size, before the map is searched, so a miss
        // shows in calls too.
        rec("findParamString " + text(k) + " " + num(size));
        // A null key counts as missing and is never passed to the map.
        auto it = k ? config.find(k) : config.end();
        if (it == config.end() || it->second.empty()) return false;
        // With size 4 and the value "abcdef", the three bytes "abc" are copied and the fourth byte
        // holds the terminator.
        const size_t n = std::min(it->second.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, it->second.data(), n);
        buffer[n] = '\0';
        return true;
    }
    int32_t setAnnotationPermission(mtg::MtgDataType t, bool a) override {
        return i32("setAnnotationPermission " + num(t) + " " + num(a));
    }
    int32_t getAnnotationPermission(mtg::MtgDataType t, bool* a) override {
        // The flag is written before the call is recorded; a null out pointer only skips the
        // write.
        if (a) *a = annotationFlag;
        return i32("getAnnotationPermission " + num(t));
    }
    int32_t setShareDataPermission(mtg::MtgDataType t, bool a) override {
        return i32("setShareDataPermission " + num(t) + " " + num(a));
    }
    int32_t getShareDataPermission(mtg::MtgDataType t, bool* a) override {
        if (a) *a = annotationFlag;
        return i32("getShareDataPermission " + num(t));
    }
    int32_t lockMeeting() override { return i32("lockMeeting"); }
    int32_t unlockMeeting() override { return i32("unlockMeeting"); }
    int32_t setChatPermission(mtg::MtgChatPermission p) override {
        return i32("setChatPermission " + num(p));
    }
    int32_t sendSortedUserList(const char* l) override { return i32("sendSortedUserList " + text(l)); }

    // mtg::IEduControl
    int32_t setEduControlHandler(mtg::IEduControlEvHandler* h) override {
        eduHandler = h;
        return 0;
    }
    int32_t openCallRoll(const char* h) override { return i32("openCallRoll " + text(h)); }
    int32_t startCallRoll(const char* h, const char* a) override {
        return i32("startCallRoll " + text(h) + " " + text(a));
    }
    int32_t stopCallRoll() override { return i32("stopCallRoll"); }
    int32_t openExamination(const char* h) override { return i32("openExamination " + text(h)); }
    int32_t startExamination(const char* h, const char* a) override {
        return i32("startExamination " + text(h) + " " + text(a));
    }
    int32_t stopExamination() override { return i32("stopExamination"); }
    int32_t setMeetingState(mtg::MtgState s) override { return i32("setMeetingState " + num(s)); }
    int32_t lockScreen(bool l) override { return i32("lockScreen " + num(l)); }

private:
    // The thread check runs before the mutex is taken, and every call answers the same result
    // whatever its line.
    int64_t rec(const std::string& line) {
        if (!onQtMainThread()) offMainThread = true;
        std::lock_guard<std::mutex> g(m_mutex);
        m_calls.push_back(line);
        return result.load();
    }
    int32_t i32(const std::string& line) { return static_cast<int32_t>(rec(line)); }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// The kit tests' engine, also handing out the control object (ids 5 and 8) the test owns.
class FakeControlEngine : public FakeMtgEngine {
public:
    // Set by the test before the kit asks for the interfaces; while it is null both ids fall
    // through to the base engine, which answers 3.
    static inline FakeMtgControl* control = nullptr;
    // Also registers the engine as FakeMtgEngine::current, so FakeMtgEngine::destroy and the test
    // find it just as they find the base engine.
    static mtg::IMtgEngine* make() {
        auto* engine = new FakeControlEngine;
        FakeMtgEngine::current = engine;
        return engine;
    }
    // Each static_cast picks the matching base subobject, whose address can differ from the other
    // base's, so each caller gets a pointer usable as its own interface.
    int32_t getInterface(mtg::MtgInterfaceIdType iid, void** out) override {
        if (out && control && iid == mtg::kMtgIidMtgControl) {
            *out = static_cast<mtg::IMtgControl*>(control);
            return 0;
        }
        if (out && control && iid == mtg::kMtgIidEduControl) {
            *out = static_cast<mtg::IEduControl*>(control);
            return 0;
        }
        // Any other id, a null out or a null control goes to the base, which serves the device
        // managers and the module cores.
        return FakeMtgEngine::getInterface(iid, out);
    }
};

}  // namespace kittest
