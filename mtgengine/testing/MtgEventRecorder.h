// Records the events of the meeting core (engine handler, control handler, statistics observer) as text
// lines such as "remoteAudioStatus 7,3", for tests to compare. Thread-safe.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "mtg/IMtgControl.h"
#include "mtg/IMtgEngine.h"
#include "mtg/IMtgStats.h"

namespace mtgtest {

// Implements all three observer interfaces, so one object can serve the engine as event handler,
// control handler and statistics observer. Each callback becomes one text line, the event name
// followed by its arguments, appended in the order the callbacks take the lock.
class MtgEventRecorder : public mtg::IMtgEngineEvHandler,
                         public mtg::IMeetingControlEvHandler,
                         public mtg::IMtgEngineMediaStatsObserver {
public:
    // Returns a copy made under the lock, so a test can read it while callbacks keep arriving on
    // other threads without touching the vector being appended to.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lines;
    }
    // Drops every line recorded so far, so a test can check only the events that follow a given
    // step.
    void clear() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_lines.clear();
    }
    // The lines that begin with `prefix`.
    std::vector<std::string> with(const std::string& prefix) const {
        // Filters a snapshot taken by lines(), so the mutex is not held while matching.
        std::vector<std::string> out;
        // rfind with start position 0 can only match at index 0, which makes it a plain
        // starts-with test: with("modifyMeetingSync") returns both the modifyMeetingSyncType and
        // the modifyMeetingSyncLayout lines.
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    // IMtgEngineEvHandler
    void onCreateMeeting(uint64_t id, int32_t r) override { add("createMeeting", id, r); }
    // Each callback only formats and records a line; none returns a result or calls back into the
    // engine.
    void onCloseMeeting(int32_t r) override { add("closeMeeting", r); }
    void onJoinMeeting(uint32_t uid, mtg::MtgClientType c, const char* dn, const char* un, mtg::MtgUserType t,
                       int32_t r) override {
        // Enums are cast to int so they print as numbers, and null texts print as "null": uid 7,
        // client type 2, display name "Ann", null user name, type 1 and result 0 give "joinMeeting
        // 7,2,Ann,null,1,0".
        add("joinMeeting", uid, int(c), s(dn), s(un), int(t), r);
    }
    void onMeetingReady() override { add("meetingReady"); }
    void onLeaveMeeting(int32_t reason) override { add("leaveMeeting", reason); }
    void onUserJoin(uint32_t uid, mtg::MtgClientType c, const char* dn, const char* un, mtg::MtgUserType t) override {
        add("userJoin", uid, int(c), s(dn), s(un), int(t));
    }
    void onUserLeave(uint32_t uid, mtg::MtgUserLeaveCause cause) override { add("userLeave", uid, int(cause)); }
    void onModifyVideoSourceName(uint32_t uid, const char* id, const char* o, const char* n) override {
        add("modifyVideoSourceName", uid, s(id), s(o), s(n));
    }
    void onLocalModifyVideoSourceName(const char* id, const char* o, const char* n) override {
        add("localModifyVideoSourceName", s(id), s(o), s(n));
    }
    void onLocalOpenAudioResult(mtg::MtgMediaError e) override { add("localOpenAudioResult", int(e)); }
    void onLocalOpenVideoResult(const char* id, mtg::MtgMediaError e) override {
        add("localOpenVideoResult", s(id), int(e));
    }
    void onRemoteOpenAudioResult(uint32_t uid, mtg::MtgMediaError e) override {
        add("remoteOpenAudioResult", uid, int(e));
    }
    void onRemoteOpenVideoResult(uint32_t uid, const char* id, mtg::MtgMediaError e) override {
        add("remoteOpenVideoResult", uid, s(id), int(e));
    }
    void onLocalAudioStatus(mtg::MtgDeviceStatus st) override { add("localAudioStatus", int(st)); }
    void onLocalVideoStatus(const char* id, mtg::MtgDeviceStatus st) override { add("localVideoStatus", s(id), int(st)); }
    void onRemoteAudioStatus(uint32_t uid, mtg::MtgDeviceStatus st) override { add("remoteAudioStatus", uid, int(st)); }
    // The stream has no boolalpha, so bools print as 1 or 0: uid 7 muted gives
    // "remoteRecordMuteStatus 7,1".
    void onRemoteRecordMuteStatus(uint32_t uid, bool mute) override { add("remoteRecordMuteStatus", uid, mute); }
    void onLocalRecordMuteStatus(bool mute) override { add("localRecordMuteStatus", mute); }
    void onRemoteVideoStatus(uint32_t uid, const char* id, mtg::MtgDeviceStatus st,
                             mtg::MtgOperateVideoCause cause) override {
        add("remoteVideoStatus", uid, s(id), int(st), int(cause));
    }
    void onFirstVideoFrame(const char* id, int32_t w, int32_t h, mtg::MtgVideoRotation r) override {
        add("firstVideoFrame", s(id), w, h, int(r));
    }
    void onVideoSizeChanged(const char* id, uint32_t w, uint32_t h, mtg::MtgVideoRotation r) override {
        add("videoSizeChanged", s(id), w, h, int(r));
    }
    void onAudioDeviceStateChanged(const char* id, mtg::MtgAudioDeviceType t, mtg::MtgAudioDeviceState st) override {
        add("audioDeviceStateChanged", s(id), int(t), int(st));
    }
    void onVideoDeviceStateChangedBefore(const char* id, const char* src, mtg::MtgVideoDeviceType t,
                                         mtg::MtgVideoDeviceState st) override {
        add("videoDeviceStateChangedBefore", s(id), s(src), int(t), int(st));
    }
    void onVideoDeviceStateChanged(const char* id, mtg::MtgVideoDeviceType t, mtg::MtgVideoDeviceState st) override {
        add("videoDeviceStateChanged", s(id), int(t), int(st));
    }
    void onRecordVolumeIndication(uint32_t v) override { add("recordVolume", v); }
    void onPlaybackVolumeIndication(uint32_t v) override { add("playbackVolume", v); }
    void onUserFirstVideoFrame(uint32_t uid, const char* id, int32_t w, int32_t h, mtg::MtgVideoRotation r) override {
        add("userFirstVideoFrame", uid, s(id), w, h, int(r));
    }
    void onUserVideoSizeChanged(uint32_t uid, const char* id, uint32_t w, uint32_t h,
                                mtg::MtgVideoRotation r) override {
        add("userVideoSizeChanged", uid, s(id), w, h, int(r));
    }
    void onUserAudioVolumeIndication(uint32_t uid, uint32_t v) override { add("userAudioVolume", uid, v); }
    void onActiveSpeaker(const uint32_t* uids, uint32_t count) override {
        // The ids are joined with ':' because ',' already separates arguments: uids {3,9} with
        // count 2 give "activeSpeaker 3:9".
        std::string list;
        // A null array or a count of 0 leaves the list empty, and the line is then "activeSpeaker
        // " with a trailing space.
        for (uint32_t i = 0; uids && i < count; ++i) {
            if (i) list += ':';
            list += std::to_string(uids[i]);
        }
        add("activeSpeaker", list);
    }
    void onNetworkQuality(uint32_t a, uint32_t b) override { add("networkQuality", a, b); }
    void onMessage(uint32_t uid, const uint8_t* data, uint32_t length) override {
        // Exactly length raw bytes are copied, so embedded NULs or commas stay in the line and it
        // can no longer be split on commas. A null buffer records "null" while the length is still
        // shown.
        add("message", uid, length, data ? std::string(reinterpret_cast<const char*>(data), length) : "null");
    }
    void onChat(uint32_t uid, const char* sn, uint32_t rid, const char* rn, const char* text, uint32_t t) override {
        add("chat", uid, s(sn), rid, s(rn), s(text), t);
    }
    void onDisconnect(int32_t reason) override { add("disconnect", reason); }
    void onMeetingFailover(mtg::MtgFailoverState st) override { add("meetingFailover", int(st)); }

    // IMeetingControlEvHandler
    void onModifyHost(uint32_t o, uint32_t n) override { add("modifyHost", o, n); }
    void onModifyPresenter(uint32_t o, uint32_t n) override { add("modifyPresenter", o, n); }
    void onModifySyncer(uint32_t o, uint32_t n) override { add("modifySyncer", o, n); }
    void onModifyGlobalPermission(uint32_t o, uint32_t n) override { add("modifyGlobalPermission", o, n); }
    void onModifyGlobalPresenterPermission(uint32_t o, uint32_t n) override {
        add("modifyGlobalPresenterPermission", o, n);
    }
    void onModifyPermission(uint32_t uid, uint32_t o, uint32_t n, bool b) override {
        add("modifyPermission", uid, o, n, b);
    }
    void onModifyVideoPermission(uint32_t uid, const char* id, uint32_t o, uint32_t n, bool b) override {
        add("modifyVideoPermission", uid, s(id), o, n, b);
    }
    void onModifyDisplayName(uint32_t uid, const char* o, const char* n) override {
        add("modifyDisplayName", uid, s(o), s(n));
    }
    void onModifyReqVideoPermission(uint32_t uid, const char* id, uint32_t o, uint32_t n) override {
        add("modifyReqVideoPermission", uid, s(id), o, n);
    }
    void onModifyReqPermission(uint32_t uid, uint32_t o, uint32_t n) override { add("modifyReqPermission", uid, o, n); }
    // The time is printed as the raw 64-bit number received.
    void onModifyMeetingStatus(mtg::MtgMeetingStatus o, mtg::MtgMeetingStatus n, int64_t t) override {
        add("modifyMeetingStatus", int(o), int(n), t);
    }
    void onModifyGlobalControl(uint32_t o, uint32_t n) override { add("modifyGlobalControl", o, n); }
    void onModifyMeetingSyncType(mtg::MtgMeetingSyncType t) override { add("modifyMeetingSyncType", int(t)); }
    void onModifyFollowPresenterType(mtg::MtgMeetingSyncType t) override { add("modifyFollowPresenterType", int(t)); }
    // The layout pointer is never read; only the arrival of the event is recorded, as the bare
    // name.
    void onModifyMeetingSyncLayout(mtg::MtgSyncLayout*) override { add("modifyMeetingSyncLayout"); }
    void onKickOut(uint32_t uid) override { add("kickOut", uid); }
    void onCheckHostPwdResult(int r) override { add("checkHostPwdResult", r); }
    void onLocalVideoToOpenByHost(uint32_t uid, const char* id) override { add("localVideoToOpenByHost", uid, s(id)); }
    void onLocalVideoToCloseByHost(uint32_t uid, const char* id) override {
        add("localVideoToCloseByHost", uid, s(id));
    }
    void onLocalAudioToOpenByHost(uint32_t uid, bool f) override { add("localAudioToOpenByHost", uid, f); }
    void onLocalAudioToCloseByHost(uint32_t uid, bool f) override { add("localAudioToCloseByHost", uid, f); }
    void onHandsUpStatus(uint32_t uid, bool up, uint64_t t) override { add("handsUpStatus", uid, up, t); }
    void onAppEnterBackgroundStatus(uint32_t uid, bool b) override { add("appEnterBackgroundStatus", uid, b); }
    void onModifyMeetingAntPermission(mtg::MtgDataType d, bool a) override { add("modifyMeetingAntPermission", int(d), a); }
    void onModifyMeetingShareDataPermission(mtg::MtgDataType d, bool a) override {
        add("modifyMeetingShareDataPermission", int(d), a);
    }
    void onLockMeetingStatus(bool l) override { add("lockMeetingStatus", l); }
    void onLockMeeting(int r) override { add("lockMeeting", r); }
    void onUnlockMeeting(int r) override { add("unlockMeeting", r); }
    void onSendSortedUserList(int r) override { add("sendSortedUserList", r); }
    // A null list prints as "null", which matches a list whose text is "null".
    void onQuerySortedUserList(const char* list) override { add("querySortedUserList", s(list)); }

    // IMtgEngineMediaStatsObserver
    void onVideoSendStats(mtg::MtgEngineVideoSendStats& x) override {
        // The source id is turned into a std::string so the stream prints it as text. Only the
        // listed fields appear, in this fixed order, so comparisons must follow it.
        add("videoSendStats", x.uid, std::string(x.sourceID), x.bytesSent, x.packetsSent, x.packetsLost, x.width,
            x.height, x.framerate, x.plisReceived);
    }
    void onVideoRecvStats(mtg::MtgEngineVideoRecvStats& x) override {
        add("videoRecvStats", x.uid, std::string(x.sourceID), x.bytesReceived, x.packetsReceived, x.packetsLost,
            x.width, x.height, x.framerate, x.plisSent);
    }
    void onAudioSendStats(mtg::MtgEngineAudioSendStats& x) override {
        add("audioSendStats", x.uid, x.bytesSent, x.packetsSent, x.packetsLost, x.inputLevel);
    }
    void onAudioRecvStats(mtg::MtgEngineAudioRecvStats& x) override {
        add("audioRecvStats", x.uid, x.bytesReceived, x.packetsReceived, x.packetsLost, x.outputLevel,
            x.decodingNormal, x.decodingPLC, x.decodingPLCCNG);
    }
    // Bandwidth and bitrate fields are printed as the raw numbers the observer receives, with no
    // unit conversion.
    void onVideoSendBweStats(mtg::MtgEngineVideoSendBweStats& x) override {
        add("videoSendBweStats", x.uid, x.availableSendBandwidth, x.targetSendBandwidth, x.targetEncBitrate,
            x.actualEncBitrate, x.transmitBitrate, x.retransmitBitrate, x.bucketDelay);
    }
    void onVideoRecvBweStats(mtg::MtgEngineVideoRecvBweStats& x) override {
        add("videoRecvBweStats", x.uid, std::string(x.sourceID), x.availableReceiveBandwidth);
    }
    void onOtherDataSendStats(mtg::MtgEngineOtherDataSendStats& x) override {
        add("otherDataSendStats", x.bytesSent, x.bytesLost);
    }
    void onOtherDataRecvStats(mtg::MtgEngineOtherDataRecvStats& x) override {
        add("otherDataRecvStats", x.bytesReceived, x.bytesLost);
    }
    // Screen share statistics record only a subset (uid, source id and byte count), so other
    // fields in these structs never reach the lines.
    void onScreenShareSendStats(mtg::MtgEngineVideoSendStats& x) override {
        add("screenShareSendStats", x.uid, std::string(x.sourceID), x.bytesSent);
    }
    void onScreenShareRecvStats(mtg::MtgEngineVideoRecvStats& x) override {
        add("screenShareRecvStats", x.uid, std::string(x.sourceID), x.bytesReceived);
    }
    void onScreenShareSendBweStats(mtg::MtgEngineVideoSendBweStats& x) override {
        add("screenShareSendBweStats", x.uid, x.availableSendBandwidth);
    }
    void onScreenShareRecvBweStats(mtg::MtgEngineVideoRecvBweStats& x) override {
        add("screenShareRecvBweStats", x.uid, std::string(x.sourceID), x.availableReceiveBandwidth);
    }
    // CPU and memory figures appear in the order totalCpuUsage, idleCpuUsage, totalPhys,
    // workingSetSize, memoryLoad.
    void onSystemStats(mtg::MtgEngineSystemStats& x) override {
        add("systemStats", x.totalCpuUsage, x.idleCpuUsage, x.totalPhys, x.workingSetSize, x.memoryLoad);
    }

private:
    // Maps a null text to "null", so a null argument and the real text "null" produce the same
    // line.
    static std::string s(const char* t) { return t ? t : "null"; }
    // Formats the name plus any number of stream-printable arguments: add("remoteAudioStatus", 7,
    // 3) gives "remoteAudioStatus 7,3", and add("meetingReady") gives just "meetingReady".
    template <class... A>
    void add(const char* name, const A&... args) {
        // The line is built in a local stream before locking, so the mutex guards only the
        // push_back and formatting never blocks other callbacks.
        std::ostringstream os;
        os << name;
        // The fold expression writes " " before the first argument and "," before each later one;
        // the comma operator clears first after each argument is written.
        bool first = true;
        ((os << (first ? " " : ",") << args, first = false), ...);
        // Appending under the mutex keeps each line from concurrent callbacks whole.
        std::lock_guard<std::mutex> g(m_mutex);
        m_lines.push_back(os.str());
    }
    // Mutable so the const lines() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace mtgtest
