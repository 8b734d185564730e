// dravon_peer: one meeting core in a process, driven by JSON lines on stdin, printing every event as a JSON
// line on stdout.
//
//   dravon_peer [--site-key KEY] [--server http://127.0.0.1:PORT] [--run COMMAND]... [--stay]
//     With --site-key given the engine is initialised at start, as by the "init" command. Each --run is a
//     command line run after that, before standard input is read. With --stay the end of the input does not
//     end the peer (only Ctrl-C or SIGTERM do, after leaving the meeting). After a disconnect from a meeting
//     it rejoins by itself, again every 2 s until it is back ({"op":"rejoin","ret":..}), and once the meeting
//     is ready again it opens the microphone and the cameras it had open ({"ev":"mediaRestored",..} for each,
//     asked again every second for a minute while the permission is still on its way).
//
// Commands, one JSON object per line; each is answered {"op":..,"ret":..}:
//   {"op":"init","siteKey":"KEY","server":"http://127.0.0.1:PORT"}
//   {"op":"option","type":1,"byte":1}   {"op":"option","type":11,"text":"area"}
//   {"op":"create","topic":"T","displayName":"Ann","userName":"ann"}
//   {"op":"join","meetingId":123,"displayName":"Ann","userName":"ann","token":"..","uid":0,"option":".."}
//   {"op":"leave"}   {"op":"close"}   {"op":"rejoin"}   {"op":"version"}   {"op":"quit"}
//   {"op":"proxy","type":1,"address":"127.0.0.1:1080","username":"u","password":"p"}   (engine option 9)
//   {"op":"ctrl","call":..}   roles, layout and permissions (the list is in DravonPeerControl.h)
//   {"op":"media","call":..}  own and remote media, requests and hands, counts (DravonPeerMedia.h)
//   {"op":"edu","call":..}    classroom, chat permission, meeting lock, host password, sorted list
//                             (the list is in DravonPeerEdu.h)
//   {"op":"stats","on":true}            statistics printed as {"ev":"stats","kind":..}
//   {"op":"message","uid":7,"text":"hi"}   {"op":"message","uid":7,"bytes":[0,255]}   (application data)
//   {"op":"chat","uid":7,"name":"Bob","text":"hello"}   ("name" may be left out)
//   {"op":"kickout","uid":7}   {"op":"rename","uid":7,"name":"New"}   {"op":"handsUp"}   {"op":"handsDown"}
//   {"op":"background","on":true}   {"op":"subscribeAudio","uid":7}
//   {"op":"subscribeVideo","uid":7,"profile":4,"sourceId":"cam"}
//   {"op":"unsubscribeVideo","uid":7,"sourceId":"cam"}
//   {"op":"canvas","uid":7,"sourceId":"cam"}   a view for that video that counts its frames, printed as
//   {"ev":"videoFrames","uid":7,"sourceId":"cam","frames":N} at the first frame and every 24th
//   A camera subscribed here that closes and opens again is subscribed again once it is open (its stop
//   ended the subscription and the view bound to it), with its last view bound again, as the meeting window
//   does: {"ev":"videoResubscribed","uid":7,"sourceId":"cam","canvas":..,"ret":..}.
//   {"op":"peerRaw","uid":7,"json":"{..}"}   sends the text as a peer message as it is (tests of the
//   receivers) Any text member may be given as bytes instead: {"op":"join",..,"displayNameBytes":[65,255]}
//   (not UTF-8).
//   {"op":"recordRaw","path":"/Mtg/..","type":N,"json":{..}}   writes a "/Mtg" record as it is
//   (DravonPeerEdu.h)
// Events of the control object are printed as the engine's, {"ev":..}.
//   the module commands of DravonPeerModules.h: devices, share*, wb*, record*, live*, select*
// A line that is not a JSON object, or a command this peer does not know, gets {"error":..} and the peer
// goes on. Tokens and passwords given on stdin are never printed back.
// End of input, Ctrl-C (SIGINT) or SIGTERM leaves the meeting and ends the program.
// Media travels through the room's media relay.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/MtgControlImpl.h"
#include "engine/MtgEngineImpl.h"
#include "mtg/IMtgControl.h"
#include "mtg/IMtgEngine.h"
#include "DravonPeerModules.h"
#include "mtg/MtgEngine.h"
#include "ovrtc/MirovaTesting.h"
#include "oxem/oxem.h"
#include "rtutil/RtMessageBlock.h"
#include "tyx/ITyxVideoRender.h"
#include "tyx/RestClient.h"

using nlohmann::json;

namespace {

// Longest command line kept; beyond it the rest of the line is dropped and the whole line is
// answered with an error.
constexpr size_t kMaxLine = 64 * 1024;

// Serialises Print, which is called from the main loop and from the event handlers, so that each
// JSON line is written whole.
std::mutex g_out;
// Set by SIGINT or SIGTERM, by a "quit" command and by a failing --run command; the main loop
// checks it on every pass.
std::atomic<bool> g_stop{false};

// The replace handler puts U+FFFD in place of invalid UTF-8, for example a display name given as
// bytes, instead of throwing; each line is written and flushed under the lock.
void Print(const json& j) {
    std::lock_guard<std::mutex> lock(g_out);
    std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

#include "DravonPeerMedia.h"

// A null C string from the engine becomes "", so the JSON never gets a null pointer.
std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

// Prints the engine's events and also holds the rejoin, restore and camera-status state that
// Peer's main-loop steps read.
class Printer : public mtg::IMtgEngineEvHandler {
public:
    void onCreateMeeting(uint64_t meetingId, int32_t result) override {
        Print({{"ev", "createMeeting"}, {"meetingId", meetingId}, {"result", result}});
    }
    // Clears inMeeting and any pending rejoin, so a closed meeting is neither rejoined nor left at
    // the end.
    void onCloseMeeting(int32_t result) override {
        inMeeting = false;
        rejoinAtMs = 0;
        Print({{"ev", "closeMeeting"}, {"result", result}});
    }
    void onJoinMeeting(uint32_t uid, mtg::MtgClientType clientType, const char* displayName,
                       const char* userName, mtg::MtgUserType userType, int32_t result) override {
        // On success the own uid goes to the media helper and any pending rejoin ends; a failure
        // while a rejoin is pending tries again in 2 s; any other failure clears inMeeting, so end
        // of input does not call leave.
        if (result == 0) peermedia::Auto().self = uid;
        if (result == 0) {
            rejoinAtMs = 0;
        } else if (rejoinAtMs != 0) {
            rejoinAtMs = NowMs() + kRejoinEveryMs;  // the servers are not back yet: try again later
        } else {
            inMeeting = false;
        }
        Print({{"ev", "joinMeeting"},
               {"uid", uid},
               {"clientType", static_cast<int>(clientType)},
               {"displayName", Text(displayName)},
               {"userName", Text(userName)},
               {"userType", static_cast<int>(userType)},
               {"result", result}});
    }
    void onMeetingReady() override {
        Print({{"ev", "meetingReady"}});
        // exchange makes the restore fire once per disconnect; a ready that follows an ordinary
        // join, with no disconnect before it, restores nothing.
        if (disconnected.exchange(false)) restoreDue = true;
    }
    void onLeaveMeeting(int32_t reason) override {
        // Like a close, a leave ends any rejoin and the leave at exit.
        inMeeting = false;
        rejoinAtMs = 0;
        Print({{"ev", "leaveMeeting"}, {"reason", reason}});
    }
    // From a join, create or rejoin that was taken until the meeting is left, closed or the join failed: the
    // peer leaves at its end only then.
    std::atomic<bool> inMeeting{false};
    // When the next rejoin after a disconnect is due (steady ms); 0 while none is wanted.
    static constexpr int64_t kRejoinEveryMs = 2000;
    // Set to now + 2000 by a disconnect in a meeting, and rescheduled by rejoinWhenDue and by
    // failed join answers.
    std::atomic<int64_t> rejoinAtMs{0};
    static int64_t NowMs() {
        // Steady clock, so a change of the wall clock does not move a rejoin or restore.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void onUserJoin(uint32_t uid, mtg::MtgClientType clientType, const char* displayName,
                    const char* userName, mtg::MtgUserType userType) override {
        Print({{"ev", "userJoin"},
               {"uid", uid},
               {"clientType", static_cast<int>(clientType)},
               {"displayName", Text(displayName)},
               {"userName", Text(userName)},
               {"userType", static_cast<int>(userType)}});
    }
    void onUserLeave(uint32_t uid, mtg::MtgUserLeaveCause cause) override {
        Print({{"ev", "userLeave"}, {"uid", uid}, {"cause", static_cast<int>(cause)}});
    }
    void onModifyVideoSourceName(uint32_t uid, const char* sourceId, const char* oldName,
                                 const char* newName) override {
        Print({{"ev", "modifyVideoSourceName"},
               {"uid", uid},
               {"sourceId", Text(sourceId)},
               {"oldName", Text(oldName)},
               {"newName", Text(newName)}});
    }
    void onLocalModifyVideoSourceName(const char* sourceId, const char* oldName,
                                      const char* newName) override {
        Print({{"ev", "localModifyVideoSourceName"},
               {"sourceId", Text(sourceId)},
               {"oldName", Text(oldName)},
               {"newName", Text(newName)}});
    }
    void onLocalOpenAudioResult(mtg::MtgMediaError error) override {
        Print({{"ev", "localOpenAudioResult"}, {"error", static_cast<int>(error)}});
    }
    void onLocalOpenVideoResult(const char* sourceId, mtg::MtgMediaError error) override {
        Print({{"ev", "localOpenVideoResult"},
               {"sourceId", Text(sourceId)},
               {"error", static_cast<int>(error)}});
    }
    void onRemoteOpenAudioResult(uint32_t uid, mtg::MtgMediaError error) override {
        Print({{"ev", "remoteOpenAudioResult"}, {"uid", uid}, {"error", static_cast<int>(error)}});
    }
    void onRemoteOpenVideoResult(uint32_t uid, const char* sourceId, mtg::MtgMediaError error) override {
        Print({{"ev", "remoteOpenVideoResult"},
               {"uid", uid},
               {"sourceId", Text(sourceId)},
               {"error", static_cast<int>(error)}});
    }
    void onLocalAudioStatus(mtg::MtgDeviceStatus status) override {
        Print({{"ev", "localAudioStatus"}, {"status", static_cast<int>(status)}});
    }
    void onLocalRecordMuteStatus(bool mute) override {
        Print({{"ev", "localRecordMuteStatus"}, {"mute", mute}});
    }
    void onLocalVideoStatus(const char* sourceId, mtg::MtgDeviceStatus status) override {
        Print(
            {{"ev", "localVideoStatus"}, {"sourceId", Text(sourceId)}, {"status", static_cast<int>(status)}});
    }
    void onRemoteAudioStatus(uint32_t uid, mtg::MtgDeviceStatus status) override {
        Print({{"ev", "remoteAudioStatus"}, {"uid", uid}, {"status", static_cast<int>(status)}});
    }
    void onRemoteRecordMuteStatus(uint32_t uid, bool mute) override {
        Print({{"ev", "remoteRecordMuteStatus"}, {"uid", uid}, {"mute", mute}});
    }
    void onRemoteVideoStatus(uint32_t uid, const char* sourceId, mtg::MtgDeviceStatus status,
                             mtg::MtgOperateVideoCause cause) override {
        Print({{"ev", "remoteVideoStatus"},
               {"uid", uid},
               {"sourceId", Text(sourceId)},
               {"status", static_cast<int>(status)},
               {"cause", static_cast<int>(cause)}});
        // Queued under the mutex because resubscribeWhenDue swaps the whole vector out from the
        // main loop.
        std::lock_guard<std::mutex> lock(videoStatusMutex);
        videoStatuses.push_back({uid, Text(sourceId), static_cast<int>(status)});
    }
    // The remote camera statuses reported and not yet looked at by the main loop, in order.
    struct VideoStatus {
        // Uid and source id together name one camera, the key of Peer's wanted cameras.
        uint32_t uid;
        std::string sourceId;
        // The status as printed; resubscribeWhenDue only distinguishes 3 from everything else.
        int status;
    };
    std::mutex videoStatusMutex;
    std::vector<VideoStatus> videoStatuses;
    void onFirstVideoFrame(const char* sourceId, int32_t width, int32_t height,
                           mtg::MtgVideoRotation rotation) override {
        Print({{"ev", "firstVideoFrame"},
               {"sourceId", Text(sourceId)},
               {"width", width},
               {"height", height},
               {"rotation", static_cast<int>(rotation)}});
    }
    void onVideoSizeChanged(const char* sourceId, uint32_t width, uint32_t height,
                            mtg::MtgVideoRotation rotation) override {
        Print({{"ev", "videoSizeChanged"},
               {"sourceId", Text(sourceId)},
               {"width", width},
               {"height", height},
               {"rotation", static_cast<int>(rotation)}});
    }
    void onAudioDeviceStateChanged(const char* deviceId, mtg::MtgAudioDeviceType type,
                                   mtg::MtgAudioDeviceState state) override {
        Print({{"ev", "audioDeviceStateChanged"},
               {"deviceId", Text(deviceId)},
               {"type", static_cast<int>(type)},
               {"state", static_cast<int>(state)}});
    }
    void onVideoDeviceStateChangedBefore(const char* deviceId, const char* sourceId,
                                         mtg::MtgVideoDeviceType type,
                                         mtg::MtgVideoDeviceState state) override {
        Print({{"ev", "videoDeviceStateChangedBefore"},
               {"deviceId", Text(deviceId)},
               {"sourceId", Text(sourceId)},
               {"type", static_cast<int>(type)},
               {"state", static_cast<int>(state)}});
    }
    void onVideoDeviceStateChanged(const char* deviceId, mtg::MtgVideoDeviceType type,
                                   mtg::MtgVideoDeviceState state) override {
        Print({{"ev", "videoDeviceStateChanged"},
               {"deviceId", Text(deviceId)},
               {"type", static_cast<int>(type)},
               {"state", static_cast<int>(state)}});
    }
    void onRecordVolumeIndication(uint32_t volume) override {
        Print({{"ev", "recordVolume"}, {"volume", volume}});
    }
    void onPlaybackVolumeIndication(uint32_t volume) override {
        Print({{"ev", "playbackVolume"}, {"volume", volume}});
    }
    void onUserFirstVideoFrame(uint32_t uid, const char* sourceId, int32_t width, int32_t height,
                               mtg::MtgVideoRotation rotation) override {
        Print({{"ev", "userFirstVideoFrame"},
               {"uid", uid},
               {"sourceId", Text(sourceId)},
               {"width", width},
               {"height", height},
               {"rotation", static_cast<int>(rotation)}});
    }
    void onUserVideoSizeChanged(uint32_t uid, const char* sourceId, uint32_t width, uint32_t height,
                                mtg::MtgVideoRotation rotation) override {
        Print({{"ev", "userVideoSizeChanged"},
               {"uid", uid},
               {"sourceId", Text(sourceId)},
               {"width", width},
               {"height", height},
               {"rotation", static_cast<int>(rotation)}});
    }
    void onUserAudioVolumeIndication(uint32_t uid, uint32_t volume) override {
        Print({{"ev", "userAudioVolume"}, {"uid", uid}, {"volume", volume}});
    }
    void onActiveSpeaker(const uint32_t* uids, uint32_t count) override {
        json list = json::array();
        // A null list with a non-zero count prints an empty array.
        for (uint32_t i = 0; uids && i < count; ++i) list.push_back(uids[i]);
        Print({{"ev", "activeSpeaker"}, {"uids", list}});
    }
    void onNetworkQuality(uint32_t sendQuality, uint32_t recvQuality) override {
        Print({{"ev", "networkQuality"}, {"send", sendQuality}, {"recv", recvQuality}});
    }
    void onMessage(uint32_t senderUid, const uint8_t* data, uint32_t length) override {
        // The payload goes out twice: as a string, where invalid UTF-8 is replaced when printed,
        // and as a list of raw byte values; "length" is the engine's length even when data is
        // null.
        std::string bytes = data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
        json list = json::array();
        for (uint32_t i = 0; data && i < length; ++i) list.push_back(data[i]);
        Print({{"ev", "message"}, {"sender", senderUid}, {"length", length}, {"data", bytes}, {"bytes", list}});
    }
    void onChat(uint32_t senderUid, const char* senderName, uint32_t receiverUid, const char* receiverName,
                const char* text, uint32_t timestamp) override {
        Print({{"ev", "chat"},
               {"sender", senderUid},
               {"senderName", Text(senderName)},
               {"receiver", receiverUid},
               {"receiverName", Text(receiverName)},
               {"text", Text(text)},
               {"timestamp", timestamp}});
    }
    void onDisconnect(int32_t reason) override {
        Print({{"ev", "disconnect"}, {"reason", reason}});
        // Outside a meeting a disconnect is only printed; inside, a rejoin is due in 2 s and the
        // disconnect is remembered for the media restore.
        if (inMeeting) rejoinAtMs = NowMs() + kRejoinEveryMs;
        if (inMeeting) disconnected = true;
    }
    // A disconnect was seen, and the meeting is ready again since: the own media are to be opened again.
    std::atomic<bool> disconnected{false}, restoreDue{false};
    void onMeetingFailover(mtg::MtgFailoverState state) override {
        Print({{"ev", "meetingFailover"}, {"state", static_cast<int>(state)}});
    }
};

// The control object's events.
class ControlPrinter : public mtg::IMeetingControlEvHandler {
public:
    void onModifyHost(uint32_t o, uint32_t n) override { Print({{"ev", "modifyHost"}, {"old", o}, {"new", n}}); }
    void onModifyPresenter(uint32_t o, uint32_t n) override {
        Print({{"ev", "modifyPresenter"}, {"old", o}, {"new", n}});
    }
    void onModifySyncer(uint32_t o, uint32_t n) override { Print({{"ev", "modifySyncer"}, {"old", o}, {"new", n}}); }
    void onModifyGlobalPermission(uint32_t o, uint32_t n) override {
        Print({{"ev", "modifyGlobalPermission"}, {"old", o}, {"new", n}});
    }
    void onModifyGlobalPresenterPermission(uint32_t o, uint32_t n) override {
        Print({{"ev", "modifyGlobalPresenterPermission"}, {"old", o}, {"new", n}});
    }
    void onModifyPermission(uint32_t uid, uint32_t o, uint32_t n, bool broadcast) override {
        Print({{"ev", "modifyPermission"}, {"uid", uid}, {"old", o}, {"new", n}, {"broadcast", broadcast}});
        // After printing, the change is also passed to the media helper peermedia::Auto().
        peermedia::Auto().onPermission(uid, o, n, broadcast);
    }
    void onModifyVideoPermission(uint32_t uid, const char* sourceId, uint32_t o, uint32_t n, bool b) override {
        Print({{"ev", "modifyVideoPermission"}, {"uid", uid}, {"sourceId", Text(sourceId)}, {"old", o}, {"new", n},
               {"broadcast", b}});
        peermedia::Auto().onVideoPermission(uid, sourceId, o, n, b);
    }
    void onModifyDisplayName(uint32_t uid, const char* o, const char* n) override {
        Print({{"ev", "modifyDisplayName"}, {"uid", uid}, {"old", Text(o)}, {"new", Text(n)}});
    }
    void onModifyReqVideoPermission(uint32_t uid, const char* sourceId, uint32_t o, uint32_t n) override {
        Print({{"ev", "modifyReqVideoPermission"}, {"uid", uid}, {"sourceId", Text(sourceId)}, {"old", o}, {"new", n}});
    }
    void onModifyReqPermission(uint32_t uid, uint32_t o, uint32_t n) override {
        Print({{"ev", "modifyReqPermission"}, {"uid", uid}, {"old", o}, {"new", n}});
    }
    void onModifyMeetingStatus(mtg::MtgMeetingStatus o, mtg::MtgMeetingStatus n, int64_t t) override {
        Print({{"ev", "modifyMeetingStatus"}, {"old", static_cast<int>(o)}, {"new", static_cast<int>(n)}, {"time", t}});
    }
    void onModifyGlobalControl(uint32_t o, uint32_t n) override {
        Print({{"ev", "modifyGlobalControl"}, {"old", o}, {"new", n}});
    }
    void onModifyMeetingSyncType(mtg::MtgMeetingSyncType t) override {
        Print({{"ev", "modifyMeetingSyncType"}, {"type", static_cast<int>(t)}});
    }
    void onModifyFollowPresenterType(mtg::MtgMeetingSyncType t) override {
        Print({{"ev", "modifyFollowPresenterType"}, {"type", static_cast<int>(t)}});
    }
    void onModifyMeetingSyncLayout(mtg::MtgSyncLayout* l) override {
        // A null layout prints nothing.
        if (!l) return;
        json items = json::array();
        for (const auto& i : l->vctSyncSubItem)
            items.push_back({{"uid", i.uid}, {"sourceId", i.sourceID}, {"dataType", static_cast<int>(i.dataType)},
                             {"fullScreen", i.fullScreen}, {"pos", i.pos}});
        Print({{"ev", "modifyMeetingSyncLayout"}, {"layout", l->layout}, {"fixed", l->bLayoutFixed},
               {"items", std::move(items)}});
    }
    void onKickOut(uint32_t uid) override { Print({{"ev", "kickOut"}, {"uid", uid}}); }
    void onCheckHostPwdResult(int result) override { Print({{"ev", "checkHostPwdResult"}, {"result", result}}); }
    void onLocalVideoToOpenByHost(uint32_t uid, const char* sourceId) override {
        Print({{"ev", "localVideoToOpenByHost"}, {"uid", uid}, {"sourceId", Text(sourceId)}});
        // The source id is also passed on to the media helper after printing.
        peermedia::Auto().onVideoToOpenByHost(sourceId);
    }
    void onLocalVideoToCloseByHost(uint32_t uid, const char* sourceId) override {
        Print({{"ev", "localVideoToCloseByHost"}, {"uid", uid}, {"sourceId", Text(sourceId)}});
    }
    void onLocalAudioToOpenByHost(uint32_t uid, bool force) override {
        Print({{"ev", "localAudioToOpenByHost"}, {"uid", uid}, {"force", force}});
    }
    void onLocalAudioToCloseByHost(uint32_t uid, bool force) override {
        Print({{"ev", "localAudioToCloseByHost"}, {"uid", uid}, {"force", force}});
    }
    void onHandsUpStatus(uint32_t uid, bool up, uint64_t t) override {
        Print({{"ev", "handsUpStatus"}, {"uid", uid}, {"handsUp", up}, {"timestamp", t}});
    }
    void onAppEnterBackgroundStatus(uint32_t uid, bool background) override {
        Print({{"ev", "appEnterBackgroundStatus"}, {"uid", uid}, {"background", background}});
    }
    void onModifyMeetingAntPermission(mtg::MtgDataType d, bool allowed) override {
        Print({{"ev", "modifyMeetingAntPermission"}, {"dataType", static_cast<int>(d)}, {"allowed", allowed}});
    }
    void onModifyMeetingShareDataPermission(mtg::MtgDataType d, bool allowed) override {
        Print({{"ev", "modifyMeetingShareDataPermission"}, {"dataType", static_cast<int>(d)}, {"allowed", allowed}});
    }
    void onLockMeetingStatus(bool locked) override { Print({{"ev", "lockMeetingStatus"}, {"locked", locked}}); }
    void onLockMeeting(int result) override { Print({{"ev", "lockMeeting"}, {"result", result}}); }
    void onUnlockMeeting(int result) override { Print({{"ev", "unlockMeeting"}, {"result", result}}); }
    void onSendSortedUserList(int result) override { Print({{"ev", "sendSortedUserList"}, {"result", result}}); }
    void onQuerySortedUserList(const char* list) override {
        Print({{"ev", "querySortedUserList"}, {"list", Text(list)}});
    }
};

// A view of a participant's video that shows nothing and counts the frames it gets.
class CountingCanvas : public tyx::TyxVideoRenderer {
public:
    // Frames are never drawn; render mode and size are accepted and ignored.
    CountingCanvas(uint32_t uid, std::string sourceId) : m_uid(uid), m_sourceId(std::move(sourceId)) {}
    void setRenderMode(int32_t) override {}
    void setSize(double, double) override {}
    void setBuffer(const void* data, uint64_t, const tyx::TyxVideoFormat* format) override {
        // Calls with no data or no format are not counted.
        if (!data || !format) return;
        const uint64_t n = ++m_frames;
        // Prints at frames 1, 25, 49 and so on: n % 24 == 1 holds for the first frame and every
        // 24th after it.
        if (n % 24 == 1)
            Print({{"ev", "videoFrames"}, {"uid", m_uid}, {"sourceId", m_sourceId}, {"frames", n},
                   {"width", format->width}, {"height", format->height}});
    }

private:
    uint32_t m_uid;
    std::string m_sourceId;
    // Atomic, so frames delivered from another thread count correctly.
    std::atomic<uint64_t> m_frames{0};
};

// Statistics, one line per record with its kind and the fields that tell most.
class StatsPrinter : public mtg::IMtgEngineMediaStatsObserver {
public:
    // Each record prints its kind and at most a couple of fields; the rest of the record is not
    // shown.
    void onVideoSendStats(mtg::MtgEngineVideoSendStats& s) override {
        Print({{"ev", "stats"}, {"kind", "videoSend"}, {"uid", s.uid}, {"sourceId", Text(s.sourceID)},
               {"bytes", s.bytesSent}});
    }
    void onVideoRecvStats(mtg::MtgEngineVideoRecvStats& s) override {
        Print({{"ev", "stats"}, {"kind", "videoRecv"}, {"uid", s.uid}, {"sourceId", Text(s.sourceID)},
               {"bytes", s.bytesReceived}});
    }
    void onAudioSendStats(mtg::MtgEngineAudioSendStats& s) override {
        Print({{"ev", "stats"}, {"kind", "audioSend"}, {"uid", s.uid}, {"bytes", s.bytesSent}});
    }
    void onAudioRecvStats(mtg::MtgEngineAudioRecvStats& s) override {
        Print({{"ev", "stats"}, {"kind", "audioRecv"}, {"uid", s.uid}, {"bytes", s.bytesReceived}});
    }
    void onVideoSendBweStats(mtg::MtgEngineVideoSendBweStats& s) override {
        Print({{"ev", "stats"}, {"kind", "videoSendBwe"}, {"uid", s.uid}, {"available", s.availableSendBandwidth}});
    }
    void onVideoRecvBweStats(mtg::MtgEngineVideoRecvBweStats& s) override {
        Print({{"ev", "stats"}, {"kind", "videoRecvBwe"}, {"uid", s.uid}, {"available", s.availableReceiveBandwidth}});
    }
    void onOtherDataSendStats(mtg::MtgEngineOtherDataSendStats& s) override {
        Print({{"ev", "stats"}, {"kind", "otherDataSend"}, {"bytes", s.bytesSent}, {"lost", s.bytesLost}});
    }
    void onOtherDataRecvStats(mtg::MtgEngineOtherDataRecvStats& s) override {
        Print({{"ev", "stats"}, {"kind", "otherDataRecv"}, {"bytes", s.bytesReceived}, {"lost", s.bytesLost}});
    }
    void onScreenShareSendStats(mtg::MtgEngineVideoSendStats& s) override {
        Print({{"ev", "stats"}, {"kind", "screenShareSend"}, {"uid", s.uid}, {"bytes", s.bytesSent}});
    }
    void onScreenShareRecvStats(mtg::MtgEngineVideoRecvStats& s) override {
        Print({{"ev", "stats"}, {"kind", "screenShareRecv"}, {"uid", s.uid}, {"bytes", s.bytesReceived}});
    }
    void onScreenShareSendBweStats(mtg::MtgEngineVideoSendBweStats& s) override {
        Print({{"ev", "stats"}, {"kind", "screenShareSendBwe"}, {"uid", s.uid}});
    }
    void onScreenShareRecvBweStats(mtg::MtgEngineVideoRecvBweStats& s) override {
        Print({{"ev", "stats"}, {"kind", "screenShareRecvBwe"}, {"uid", s.uid}});
    }
    void onSystemStats(mtg::MtgEngineSystemStats& s) override {
        Print({{"ev", "stats"}, {"kind", "system"}, {"cpu", s.totalCpuUsage}, {"memoryLoad", s.memoryLoad}});
    }
};

// A missing or null member leaves out unchanged, so the caller's default stands ("on" stays true);
// any non-boolean sets error and fails.
bool BoolMember(const json& cmd, const char* key, bool& out, std::string& error) {
    auto it = cmd.find(key);
    if (it == cmd.end() || it->is_null()) return true;
    if (!it->is_boolean()) {
        error = std::string("\"") + key + "\" must be a boolean";
        return false;
    }
    out = it->get<bool>();
    return true;
}

// A member as text, "" when missing; a member of another type is an error the caller reports.
bool TextMember(const json& cmd, const char* key, std::string& out, std::string& error) {
    // "<key>Bytes": the text as raw bytes (0-255), for texts that are not UTF-8.
    if (auto raw = cmd.find(std::string(key) + "Bytes"); raw != cmd.end()) {
        std::string bytes;
        // A non-array value is iterated as the one-element array [-1], which fails the unsigned
        // check, so it gets the same error as a bad element; an empty array yields "".
        for (const auto& b : raw->is_array() ? *raw : json::array({-1})) {
            if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) {
                error = std::string("\"") + key + "Bytes\" must be an array of numbers 0-255";
                return false;
            }
            bytes.push_back(static_cast<char>(b.get<uint64_t>()));
        }
        out = std::move(bytes);
        return true;
    }
    auto it = cmd.find(key);
    // Missing or null leaves out as the caller set it, which is "" for every caller here.
    if (it == cmd.end() || it->is_null()) return true;
    if (!it->is_string()) {
        error = std::string("\"") + key + "\" must be a string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// Accepts unsigned numbers and non-negative signed ones, rejecting floats; for example a uid of
// 4294967296 against UINT32_MAX is out of range, and a missing member leaves out as it was, so a
// profile stays 4.
bool UIntMember(const json& cmd, const char* key, uint64_t max, uint64_t& out, std::string& error) {
    auto it = cmd.find(key);
    if (it == cmd.end() || it->is_null()) return true;
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0)) {
        error = std::string("\"") + key + "\" must be a non-negative integer";
        return false;
    }
    uint64_t v = it->get<uint64_t>();
    if (v > max) {
        error = std::string("\"") + key + "\" is out of range";
        return false;
    }
    out = v;
    return true;
}

#include "DravonPeerControl.h"
#include "DravonPeerEdu.h"

class Peer {
public:
    // The engine exists from construction, so "option", "version" and the media commands can reach
    // it before "init".
    Peer() : m_engine(createMtgEngine()) {}
    ~Peer() {
        // The meeting is left only when init succeeded and a join, create or rejoin is still in
        // force; the modules detach before the engine is destroyed.
        if (m_initialised && m_printer.inMeeting) m_engine->leaveMeeting();
        m_modules.Detach();
        destroyMtgEngine(m_engine);
    }

    // After a disconnect: rejoins the meeting once the time has come (the answer of the rejoin resets it).
    void rejoinWhenDue() {
        // Nothing happens while no rejoin is due, before its time, or outside a meeting.
        const int64_t due = m_printer.rejoinAtMs.load();
        if (due == 0 || Printer::NowMs() < due || !m_printer.inMeeting) return;
        // While a rejoin is in flight the next one is pushed 6 s out, so the join answer decides:
        // success sets 0, failure sets now + 2 s; e.g. a call at t=2000 sets 8000, and a failure
        // answer at 2500 brings it to 4500.
        m_printer.rejoinAtMs = Printer::NowMs() + 3 * Printer::kRejoinEveryMs;
        const int r = m_engine->rejoinMeeting();
        Print({{"op", "rejoin"}, {"ret", r}});
        // A rejoin refused by the call itself is tried again in 2 s.
        if (r != 0) m_printer.rejoinAtMs = Printer::NowMs() + Printer::kRejoinEveryMs;
    }

    int init(const std::string& siteKey, const std::string& server) {
        // The handlers are registered only when initialize succeeds and each interface is found; a
        // missing control or edu interface leaves its pointer null and the commands that need it
        // answer 6.
        int r = m_engine->initialize(siteKey.c_str(), &m_printer);
        if (r == 0) {
            m_initialised = true;
            void* control = nullptr;
            if (m_engine->getInterface(mtg::kMtgIidMtgControl, &control) == 0 && control) {
                m_control = static_cast<mtg::IMtgControl*>(control);
                m_control->setMtgControlHandler(&m_controlPrinter);
            }
            void* edu = nullptr;
            if (m_engine->getInterface(mtg::kMtgIidEduControl, &edu) == 0 && edu) {
                m_edu = static_cast<mtg::IEduControl*>(edu);
                m_edu->setEduControlHandler(&m_eduPrinter);
            }
        }
        if (r == 0) m_modules.Attach(m_engine);
        // The server address is set after the modules attach; its result becomes init's result,
        // and an empty server skips the call.
        if (r == 0 && !server.empty()) {
            std::string s = server;
            r = m_engine->setOption(mtg::kMtgOptionServerURI, s.data(), static_cast<uint32_t>(s.size()));
        }
        return r;
    }

    // After a rejoin: opens what was open before the connection was lost, as the meeting window does. An open
    // the engine refuses (the permissions of the new conference may still be on their way) is asked again
    // every second, for a minute at most.
    void restoreWhenDue() {
        // On a fresh restore the list is copied from what is open now, the tries reset, and the
        // first attempt is due at once.
        if (m_printer.restoreDue.exchange(false)) {
            m_restoring = m_opened;
            m_restoreTries = 0;
            m_restoreAtMs = Printer::NowMs();
        }
        // Returns when nothing is left to restore or the next attempt is not yet due.
        if ((!m_restoring.audio && m_restoring.videos.empty()) || Printer::NowMs() < m_restoreAtMs) return;
        // The 60th attempt is the last: whatever is left is reported then with its last result and
        // dropped, so a refusal ends after about a minute.
        const bool last = ++m_restoreTries >= 60;
        m_restoreAtMs = Printer::NowMs() + 1000;
        // Already being open counts as restored.
        const auto done = [](int r) { return r == 0 || r == mtg::kMtgErrAlreadyInPlace; };
        if (m_restoring.audio) {
            const int r = m_engine->openAudio();
            if (done(r) || last) {
                m_restoring.audio = false;
                Print({{"ev", "mediaRestored"}, {"call", "openAudio"}, {"ret", r}});
            }
        }
        // Each camera is reported and removed once opened or on the last try; the others stay for
        // the next second.
        for (auto it = m_restoring.videos.begin(); it != m_restoring.videos.end();) {
            const int r = m_engine->openVideo(it->second.profile, it->first.c_str(), it->second.mode);
            if (!done(r) && !last) {
                ++it;
                continue;
            }
            Print({{"ev", "mediaRestored"}, {"call", "openVideo"}, {"sourceId", it->first}, {"ret", r}});
            it = m_restoring.videos.erase(it);
        }
    }

    // A camera subscribed here whose stop ended the subscription is subscribed again once it is open again,
    // with the view last bound to it bound again first.
    void resubscribeWhenDue() {
        // The queue is swapped out under the lock, so the handler can keep appending while this
        // loop works on its own copy.
        std::vector<Printer::VideoStatus> statuses;
        {
            std::lock_guard<std::mutex> lock(m_printer.videoStatusMutex);
            statuses.swap(m_printer.videoStatuses);
        }
        for (const auto& s : statuses) {
            auto it = m_wanted.find({s.uid, s.sourceId});
            // Cameras not subscribed by command, or unsubscribed since, are skipped.
            if (it == m_wanted.end()) continue;
            if (s.status != 3) {  // 3: broadcast
                // Any other status marks the camera stopped.
                it->second.stopped = true;
                continue;
            }
            // Only a broadcast after a stop subscribes again, once; a repeated broadcast status
            // does nothing.
            if (!it->second.stopped) continue;
            it->second.stopped = false;
            json answer{{"ev", "videoResubscribed"}, {"uid", s.uid}, {"sourceId", s.sourceId}};
            // The last view is bound before the subscription and its result goes in "canvas"; with
            // no view that member is absent.
            auto view = m_views.find(it->first);
            if (view != m_views.end())
                answer["canvas"] = m_engine->addOrUpdateVideoCanvas(
                    static_cast<tyx::TyxVideoRenderer*>(view->second), s.uid,
                    static_cast<mtg::MtgVideoRenderMode>(1), "#000000ff", s.sourceId.c_str());
            answer["ret"] = m_engine->subscribeVideo(s.uid, it->second.profile, s.sourceId.c_str());
            Print(answer);
        }
    }

    // Runs one command line; false when the peer should end.
    bool handle(const std::string& line) {
        // Parsed with exceptions off; a bad line is answered with its length only, never with its
        // text, so tokens and passwords on it are not echoed.
        json cmd = json::parse(line, nullptr, false);
        if (cmd.is_discarded() || !cmd.is_object()) {
            Print({{"error", "not a JSON object"}, {"length", line.size()}});
            return true;
        }
        auto op = cmd.find("op");
        if (op == cmd.end() || !op->is_string()) {
            Print({{"error", "missing \"op\""}});
            return true;
        }
        const std::string name = op->get<std::string>();
        std::string error;
        int ret = 0;
        if (name == "quit") {
            // Answered before returning false, so the caller sets g_stop.
            Print({{"op", name}, {"ret", 0}});
            return false;
        } else if (name == "version") {
            Print({{"op", name}, {"ret", 0}, {"version", json::parse(getMtgVersion())}});
            return true;
        } else if (name == "init") {
            std::string siteKey, server;
            if (!TextMember(cmd, "siteKey", siteKey, error) || !TextMember(cmd, "server", server, error)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
            ret = init(siteKey, server);
        } else if (name == "option") {
            uint64_t type = 0;
            // The option type is limited to 0x7fffffff; with "text" the text's bytes are passed,
            // otherwise one byte 0-255, which is 0 when "byte" is missing.
            if (!UIntMember(cmd, "type", 0x7fffffff, type, error)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
            std::string text;
            uint64_t byte = 0;
            if (cmd.contains("text")) {
                if (!TextMember(cmd, "text", text, error)) {
                    Print({{"op", name}, {"error", error}});
                    return true;
                }
                ret = m_engine->setOption(static_cast<mtg::MtgOptionType>(type), text.data(),
                                          static_cast<uint32_t>(text.size()));
            } else {
                if (!UIntMember(cmd, "byte", 255, byte, error)) {
                    Print({{"op", name}, {"error", error}});
                    return true;
                }
                unsigned char b = static_cast<unsigned char>(byte);
                ret = m_engine->setOption(static_cast<mtg::MtgOptionType>(type), &b, 1);
            }
        } else if (name == "create") {
            std::string topic, displayName, userName, option;
            if (!TextMember(cmd, "topic", topic, error) ||
                !TextMember(cmd, "displayName", displayName, error) ||
                !TextMember(cmd, "userName", userName, error) || !TextMember(cmd, "option", option, error)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
            // inMeeting is set before the call, and exchange keeps its earlier value, which is put
            // back if the call fails.
            const bool was = m_printer.inMeeting.exchange(true);
            ret =
                m_engine->createMeeting(topic.c_str(), displayName.c_str(), userName.c_str(), option.c_str());
            if (ret != 0) m_printer.inMeeting = was;
        } else if (name == "join") {
            std::string token, displayName, userName, option;
            uint64_t meetingId = 0, uid = 0;
            if (!TextMember(cmd, "token", token, error) ||
                !TextMember(cmd, "displayName", displayName, error) ||
                !TextMember(cmd, "userName", userName, error) || !TextMember(cmd, "option", option, error) ||
                !UIntMember(cmd, "meetingId", UINT64_MAX, meetingId, error) ||
                !UIntMember(cmd, "uid", UINT32_MAX, uid, error)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
            const bool was = m_printer.inMeeting.exchange(true);
            ret = m_engine->joinMeeting(token.c_str(), meetingId, static_cast<uint32_t>(uid),
                                        displayName.c_str(), userName.c_str(), option.c_str());
            if (ret != 0) m_printer.inMeeting = was;
        } else if (name == "proxy") {
            uint64_t type = 0;
            std::string address, username, password;
            if (!UIntMember(cmd, "type", 0x7fffffff, type, error) || !TextMember(cmd, "address", address, error) ||
                !TextMember(cmd, "username", username, error) || !TextMember(cmd, "password", password, error)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
            mtg::MtgProxyInfo proxy;
            proxy.type = static_cast<int32_t>(type);
            // snprintf cuts each text to its field and always ends it with a zero; the password
            // field is wiped after the call.
            std::snprintf(proxy.address, sizeof proxy.address, "%s", address.c_str());
            std::snprintf(proxy.username, sizeof proxy.username, "%s", username.c_str());
            std::snprintf(proxy.password, sizeof proxy.password, "%s", password.c_str());
            ret = m_engine->setOption(mtg::kMtgOptionProxy, &proxy, sizeof proxy);
            std::memset(proxy.password, 0, sizeof proxy.password);
        } else if (name == "stats") {
            bool on = true;
            if (!BoolMember(cmd, "on", on, error)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
            // "on" defaults to true; false removes the observer.
            ret = m_engine->setStatsObserver(on ? &m_statsPrinter : nullptr);
        } else if (name == "canvas") {
            uint64_t uid = 0;
            std::string sourceId;
            if (!UIntMember(cmd, "uid", UINT32_MAX, uid, error) || !TextMember(cmd, "sourceId", sourceId, error)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
            // Kept until the end: the engine may still hold a view that was replaced.
            m_canvases.push_back(std::make_unique<CountingCanvas>(static_cast<uint32_t>(uid), sourceId));
            ret = m_engine->addOrUpdateVideoCanvas(static_cast<tyx::TyxVideoRenderer*>(m_canvases.back().get()),
                                                   static_cast<uint32_t>(uid), static_cast<mtg::MtgVideoRenderMode>(1),
                                                   "#000000ff", sourceId.c_str());
            if (ret == 0) m_views[{static_cast<uint32_t>(uid), sourceId}] = m_canvases.back().get();
        } else if (name == "message" || name == "chat" || name == "kickout" || name == "rename" ||
                   name == "subscribeAudio" || name == "subscribeVideo" || name == "unsubscribeVideo" ||
                   name == "peerRaw") {
            // All members are parsed for every one of these ops, even those it does not use, so a
            // badly typed member fails any of them; the profile defaults to 4.
            uint64_t uid = 0, profile = 4;
            std::string text, nameText, sourceId, raw;
            // A missing "name" sends a null sender name in a chat, while "name":"" sends an empty
            // one.
            bool hasName = cmd.contains("name");
            if (!UIntMember(cmd, "uid", UINT32_MAX, uid, error) || !TextMember(cmd, "text", text, error) ||
                !TextMember(cmd, "name", nameText, error) || !TextMember(cmd, "sourceId", sourceId, error) ||
                !UIntMember(cmd, "profile", 0x7fffffff, profile, error) || !TextMember(cmd, "json", raw, error)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
            const uint32_t u = static_cast<uint32_t>(uid);
            // Every element must be a number 0-255; the first bad one fails the whole command.
            if (name == "message" && cmd.contains("bytes")) {
                const json& list = cmd["bytes"];
                std::vector<uint8_t> bytes;
                if (!list.is_array()) error = "\"bytes\" must be an array";
                for (const auto& b : list) {
                    if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) {
                        error = "\"bytes\" must hold numbers 0-255";
                        break;
                    }
                    bytes.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
                }
                if (!error.empty()) {
                    Print({{"op", name}, {"error", error}});
                    return true;
                }
                ret = m_engine->sendMessage(u, bytes.data(), static_cast<uint32_t>(bytes.size()));
            } else if (name == "message") {
                ret = m_engine->sendMessage(u, text.c_str());
            } else if (name == "chat") {
                ret = m_engine->sendChat(u, hasName ? nameText.c_str() : nullptr, text.c_str());
            } else if (name == "subscribeAudio") {
                ret = m_engine->subscribeAudio(u);
            } else if (name == "subscribeVideo") {
                ret = m_engine->subscribeVideo(u, static_cast<mtg::MtgVideoProfileType>(profile), sourceId.c_str());
                // The camera is recorded as wanted, and not stopped, only when the subscription
                // succeeds.
                if (ret == 0)
                    m_wanted[{u, sourceId}] = {static_cast<mtg::MtgVideoProfileType>(profile), false};
            } else if (name == "unsubscribeVideo") {
                ret = m_engine->unsubscribeVideo(u, sourceId.c_str());
                // Forgotten whatever the engine answers, so no resubscribe follows.
                m_wanted.erase({u, sourceId});
            } else if (name == "peerRaw") {
                // The text goes out as it is, past the engine's own senders and their checks.
                auto* impl = dynamic_cast<mtg::MtgEngineImpl*>(m_engine);
                // The length includes the terminating zero byte; without an MtgEngineImpl, or
                // without its inner engine, the answer is 6.
                ret = impl && impl->tyxEngine()
                          ? impl->tyxEngine()->sendMessage(u, reinterpret_cast<const unsigned char*>(raw.c_str()),
                                                           static_cast<unsigned>(raw.size() + 1))
                          : 6;
            } else if (!m_control) {
                ret = 6;
            } else if (name == "kickout") {
                ret = m_control->kickOut(u);
            } else {
                ret = m_control->modifyDisplayName(u, nameText.c_str());
            }
        } else if (name == "handsUp" || name == "handsDown" || name == "background") {
            bool on = true;
            // "on" is checked for every one of these ops but used only by "background".
            if (!BoolMember(cmd, "on", on, error)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
            if (!m_control)
                ret = 6;
            else if (name == "handsUp")
                ret = m_control->handsUp();
            else if (name == "handsDown")
                ret = m_control->handsDown();
            else
                ret = m_control->setAppEnterBackground(on);
        } else if (name == "leave") {
            ret = m_engine->leaveMeeting();
        } else if (name == "close") {
            ret = m_engine->closeMeeting();
        } else if (name == "rejoin") {
            // Same pattern as join: inMeeting is set before the call and put back on failure.
            const bool was = m_printer.inMeeting.exchange(true);
            ret = m_engine->rejoinMeeting();
            if (ret != 0) m_printer.inMeeting = was;
        } else if (name == "ctrl") {
            bool printed = false;
            if (!RunControl(m_control, cmd, ret, error, printed)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
            // RunControl may have printed its own answer already; then no second line is printed.
            if (printed) return true;
            Print({{"op", name}, {"call", cmd.value("call", "")}, {"ret", ret}});
            return true;
        } else if (name == "media") {
            json answer{{"op", name}, {"call", cmd.value("call", "")}};
            if (!peermedia::RunMedia(m_engine, m_control, cmd, ret, answer, error)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
            answer["ret"] = ret;
            // Only after a successful media call is the own open state updated, for a later
            // restore.
            _noteOpened(cmd, ret);
            Print(answer);
            return true;
        } else if (name == "edu") {
            if (!RunEdu(m_control, m_edu, cmd, ret, error)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
            Print({{"op", name}, {"call", cmd.value("call", "")}, {"ret", ret}});
            return true;
        } else if (name == "recordRaw") {
            if (!RunRecordRaw(dynamic_cast<mtg::MtgEngineImpl*>(m_engine), cmd, ret, error)) {
                Print({{"op", name}, {"error", error}});
                return true;
            }
        } else if (dravonpeer::ModuleCommands::IsModuleOp(name)) {
            // Module ops print their own answers.
            m_modules.Handle(name, cmd);
            return true;
        } else {
            Print({{"op", name}, {"error", "unknown op"}});
            return true;
        }
        // The common answer for ops that fall through with a plain ret.
        Print({{"op", name}, {"ret", ret}});
        return true;
    }

private:
    // What this participant opened itself (and has not closed since): restored after a rejoin.
    struct Opened {
        // Whether audio is open by command; cameras are kept with the profile and mode they were
        // opened with.
        bool audio = false;
        struct Video {
            mtg::MtgVideoProfileType profile{};
            mtg::MtgVideoStreamMode mode{};
        };
        std::map<std::string, Video> videos;  // by source id
    };
    void _noteOpened(const json& cmd, int ret) {
        const std::string call = cmd.value("call", "");
        // Failed calls change nothing; a successful closeAudio also cancels a pending audio
        // restore.
        if (ret != 0) return;
        if (call == "openAudio") m_opened.audio = true;
        if (call == "closeAudio") m_opened.audio = m_restoring.audio = false;
        const auto source = cmd.find("sourceId");
        if (source == cmd.end() || !source->is_string()) return;
        const std::string id = source->get<std::string>();
        if (call == "openVideo") {
            // Checked by the command already: both fit.
            m_opened.videos[id] = {static_cast<mtg::MtgVideoProfileType>(cmd.value("profile", 4)),
                                   static_cast<mtg::MtgVideoStreamMode>(cmd.value("mode", 0))};
        } else if (call == "closeVideo") {
            // Closing a camera also drops it from a restore in progress.
            m_opened.videos.erase(id);
            m_restoring.videos.erase(id);
        }
    }
    // m_opened follows the commands; m_restoring is the copy being worked off after a rejoin.
    Opened m_opened, m_restoring;
    // The cameras subscribed by command and not unsubscribed since, by (uid, source id): the profile asked
    // for, and whether the camera stopped since it was last subscribed.
    struct Wanted {
        // Profile used for the resubscribe; stopped is set by any non-broadcast status.
        mtg::MtgVideoProfileType profile{};
        bool stopped = false;
    };
    std::map<std::pair<uint32_t, std::string>, Wanted> m_wanted;
    // The view last bound to each camera by command.
    std::map<std::pair<uint32_t, std::string>, CountingCanvas*> m_views;
    // Attempts since the restore began; it reaching 60 makes the current attempt the last.
    int m_restoreTries = 0;
    // When the next restore attempt is due, in steady milliseconds.
    int64_t m_restoreAtMs = 0;

    Printer m_printer;
    ControlPrinter m_controlPrinter;
    StatsPrinter m_statsPrinter;
    // Owns every canvas ever bound; m_views holds raw pointers into it.
    std::vector<std::unique_ptr<CountingCanvas>> m_canvases;
    mtg::IMtgControl* m_control = nullptr;
    EduPrinter m_eduPrinter;
    mtg::IEduControl* m_edu = nullptr;
    // Module commands answer through the same Print, under the same lock.
    dravonpeer::ModuleCommands m_modules{Print};
    mtg::IMtgEngine* m_engine;
    bool m_initialised = false;
};

void OnSignal(int) {
    // Only sets the flag; the main loop sees it within one poll timeout of 100 ms.
    g_stop = true;
}

const char kUsage[] =
    "usage: dravon_peer [--site-key KEY] [--server http://HOST:PORT] [--run COMMAND]... [--stay]\n"
    "       dravon_peer --help | -h | --version\n"
    "One meeting core driven by JSON lines on standard input; its events are printed as JSON lines.\n"
    "  --site-key KEY   initialise the core with this site key\n"
    "  --server URL     the meeting service (the devserver's http address)\n"
    "  --run COMMAND    a JSON command run before standard input is read (repeatable)\n"
    "  --stay           keep running after standard input closes (until SIGINT or SIGTERM)\n"
    "  -h, --help       this text\n"
    "  --version        the meeting core's version\n"
    "Example:\n"
    "  dravon_peer --site-key KEY --server http://127.0.0.1:17801 \\\n"
    "    --run '{\"op\":\"join\",\"meetingId\":5682709010,\"userName\":\"ann\",\"displayName\":\"Ann\"}'\n"
    "  (commands: mtgengine/README.md)\n";

}  // namespace

int main(int argc, char** argv) {
    std::string siteKey, server;
    std::vector<std::string> commands;
    bool haveKey = false, stay = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option whose value is missing falls through to the unknown-option branch and exits
        // with 2.
        if (a == "--site-key" && i + 1 < argc) {
            siteKey = argv[++i];
            haveKey = true;
        } else if (a == "--server" && i + 1 < argc) {
            server = argv[++i];
        } else if (a == "--run" && i + 1 < argc) {
            commands.push_back(argv[++i]);
        } else if (a == "--stay") {
            stay = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            // Prints the version's "ver" member, or "?" when it has none.
            std::printf("dravon_peer %s\n", json::parse(getMtgVersion()).value("ver", std::string("?")).c_str());
            return 0;
        } else {
            std::fprintf(stderr, "dravon_peer: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // sa is zero-initialised, so SA_RESTART is not set and a signal interrupts poll, which returns
    // below zero and sends the loop back to its g_stop test.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, a write to a closed stdout fails instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    // libcurl (and the TLS library under it) is set up once, here, before any thread runs: set up later by
    // whichever worker asks first, it could race with the TLS library's clean-up at exit.
    RestClient::init();

    Peer peer;
    Print(
        {{"ev", "started"}, {"pid", static_cast<int>(getpid())}, {"version", json::parse(getMtgVersion())}});
    // The init runs before the --run commands; an empty --server skips the server option.
    if (haveKey) Print({{"op", "init"}, {"ret", peer.init(siteKey, server)}});
    for (const auto& c : commands) {
        // Once g_stop is set, by a quit among them or by a signal, the remaining --run commands
        // are skipped.
        if (g_stop || !peer.handle(c)) g_stop = true;
    }
    bool inputOpen = true;

    std::string pending;
    bool overlong = false;
    char buf[4096];
    while (!g_stop) {
        // Runs on every pass, so rejoin, restore and resubscribe are checked at least every 100
        // ms, or sooner while input arrives.
        peer.rejoinWhenDue();
        peer.restoreWhenDue();
        peer.resubscribeWhenDue();
        pollfd pfd{0, POLLIN, 0};
        if (!inputOpen) {
            // Only once input has closed under --stay: it sleeps in 100 ms steps and reads
            // nothing.
            poll(nullptr, 0, 100);  // --stay: until a signal ends the peer
            continue;
        }
        int n = poll(&pfd, 1, 100);
        if (n < 0) continue;  // interrupted by a signal: the loop test decides
        if (n == 0) continue;
        ssize_t got = read(0, buf, sizeof buf);
        // A read error is treated like end of input.
        if (got <= 0) {  // end of input
            if (!stay) break;
            inputOpen = false;
            continue;
        }
        // Each newline ends a command; bytes after the last newline of a read stay in pending for
        // the next read.
        for (ssize_t i = 0; i < got && !g_stop; ++i) {
            if (buf[i] != '\n') {
                // Past the limit the extra bytes are dropped and the line is marked, answered with
                // an error once its newline arrives.
                if (pending.size() < kMaxLine) {
                    pending.push_back(buf[i]);
                } else {
                    overlong = true;
                }
                continue;
            }
            if (overlong) {
                Print({{"error", "line too long"}, {"limit", kMaxLine}});
            } else if (!pending.empty() && !peer.handle(pending)) {
                g_stop = true;
            }
            pending.clear();
            overlong = false;
        }
    }
    // Returning destroys the Peer, which leaves the meeting if one is still in force.
    return 0;
}
