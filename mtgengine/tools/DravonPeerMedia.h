// dravon_peer's media and request commands: the own microphone and cameras, the host's commands to another
// participant's media, raising and giving up hands for audio and video, the host's refusal, and the counts
// of broadcast holders this core knows of. Included by dravon_peer.cpp inside its own namespace, after
// Print (the member readers below are its own, defined further down).
//
//   {"op":"media","call":"openAudio"}   also closeAudio
//   {"op":"media","call":"setRecordMute","on":true}
//   {"op":"media","call":"openVideo","sourceId":"cam","profile":4,"mode":0}
//   {"op":"media","call":"closeVideo","sourceId":"cam","cause":0}      (cause 1: poor network)
//   {"op":"media","call":"openRemoteAudio","uid":N,"force":false}      also closeRemoteAudio
//   {"op":"media","call":"openRemoteVideo","uid":N,"sourceId":"cam","profile":4}
//   {"op":"media","call":"closeRemoteVideo","uid":N,"sourceId":"cam"}
//   {"op":"media","call":"reqPermission","bits":1}    also giveupReqPermission
//   {"op":"media","call":"refuseReqPermission","uid":N,"bits":1}
//   {"op":"media","call":"reqVideoPermission","sourceId":"cam","auto":false}
//   {"op":"media","call":"giveupReqVideoPermission","sourceId":"cam"}
//   {"op":"media","call":"refuseReqVideoPermission","uid":N,"sourceId":"cam"}
//   {"op":"media","call":"cameraFrameNumber","next":N,"deviceId":"synthetic-camera-0"}   the number the
//        synthetic camera draws on its next frame (and counts on from), so that each peer's video is told
//        apart; "deviceId" defaults to the first synthetic camera; ret 3 for a device that is not one
//   {"op":"media","call":"counts"}     answers "audio" and "video": the holders of permission this core
//   counts
//   {"op":"media","call":"autoOpen","on":true}   act as the meeting window does: open the own audio or a
//        camera when its permission arrives with "broadcast" set or when the host asks, close it when the
//        permission goes
// Each answers {"op":"media","call":..,"ret":..}.
#pragma once

// Needs <atomic>, control/MtgControlImpl.h, engine/MtgEngineImpl.h and ovrtc/MirovaTesting.h, included by
// dravon_peer.cpp.

bool TextMember(const json& cmd, const char* key, std::string& out, std::string& error);
bool UIntMember(const json& cmd, const char* key, uint64_t max, uint64_t& out, std::string& error);
bool BoolMember(const json& cmd, const char* key, bool& out, std::string& error);

namespace peermedia {

// What the meeting window would do with the own permission events.
struct AutoOpen {
    std::atomic<bool> on{false};
    std::atomic<uint32_t> self{0};
    mtg::IMtgEngine* engine = nullptr;

    void onPermission(uint32_t uid, uint32_t o, uint32_t n, bool broadcast) {
        if (!on || !engine || uid != self) return;
        if (!(o & 1) && (n & 1) && broadcast) engine->openAudio();
        if ((o & 1) && !(n & 1)) engine->closeAudio();
    }
    void onVideoPermission(uint32_t uid, const char* sourceId, uint32_t o, uint32_t n, bool broadcast) {
        if (!on || !engine || uid != self || !sourceId) return;
        if (!(o & 2) && (n & 2) && broadcast)
            engine->openVideo(static_cast<mtg::MtgVideoProfileType>(4), sourceId,
                              static_cast<mtg::MtgVideoStreamMode>(0));
        if ((o & 2) && !(n & 2)) engine->closeVideo(sourceId);
    }
    void onVideoToOpenByHost(const char* sourceId) {
        if (on && engine && sourceId)
            engine->openVideo(static_cast<mtg::MtgVideoProfileType>(4), sourceId,
                              static_cast<mtg::MtgVideoStreamMode>(0));
    }
};

inline AutoOpen& Auto() {
    static AutoOpen a;
    return a;
}

// Runs one "media" command. False with `error` for a bad command; `ret` is the operation's result; extra
// members of the answer go to `answer`.
inline bool RunMedia(mtg::IMtgEngine* e, mtg::IMtgControl* c, const json& cmd, int& ret, json& answer,
                     std::string& error) {
    if (!e || !c) {
        error = "not initialised";
        return false;
    }
    std::string call, sourceId;
    uint64_t uid = 0, bits = 0, profile = 4, mode = 0, cause = 0;
    bool on = true, force = false, bAuto = false;
    if (!TextMember(cmd, "call", call, error) || !TextMember(cmd, "sourceId", sourceId, error) ||
        !UIntMember(cmd, "uid", UINT32_MAX, uid, error) ||
        !UIntMember(cmd, "bits", UINT32_MAX, bits, error) ||
        !UIntMember(cmd, "profile", 255, profile, error) || !UIntMember(cmd, "mode", 255, mode, error) ||
        !UIntMember(cmd, "cause", 1, cause, error) || !BoolMember(cmd, "on", on, error) ||
        !BoolMember(cmd, "force", force, error) || !BoolMember(cmd, "auto", bAuto, error))
        return false;
    const auto u = static_cast<uint32_t>(uid);
    const auto b = static_cast<uint32_t>(bits);
    const auto p = static_cast<mtg::MtgVideoProfileType>(profile);
    const char* s = cmd.contains("sourceId") ? sourceId.c_str() : nullptr;
    if (call == "openAudio") {
        ret = e->openAudio();
    } else if (call == "closeAudio") {
        ret = e->closeAudio();
    } else if (call == "setRecordMute") {
        ret = e->setRecordMute(on);
    } else if (call == "openVideo") {
        ret = e->openVideo(p, s, static_cast<mtg::MtgVideoStreamMode>(mode));
    } else if (call == "closeVideo") {
        ret = cmd.contains("cause")
                  ? e->closeVideoWithReason(s, static_cast<mtg::MtgOperateVideoCause>(cause))
                  : e->closeVideo(s);
    } else if (call == "openRemoteAudio") {
        ret = e->openRemoteAudio(u, force);
    } else if (call == "closeRemoteAudio") {
        ret = e->closeRemoteAudio(u, force);
    } else if (call == "openRemoteVideo") {
        ret = e->openRemoteVideo(u, s, p);
    } else if (call == "closeRemoteVideo") {
        ret = e->closeRemoteVideo(u, s);
    } else if (call == "reqPermission") {
        ret = c->reqPermission(b);
    } else if (call == "giveupReqPermission") {
        ret = c->giveupReqPermission(b);
    } else if (call == "refuseReqPermission") {
        ret = c->refuseReqPermission(u, b);
    } else if (call == "reqVideoPermission") {
        ret = c->reqVideoPermission(s, bAuto);
    } else if (call == "giveupReqVideoPermission") {
        ret = c->giveupReqVideoPermission(s);
    } else if (call == "refuseReqVideoPermission") {
        ret = c->refuseReqVideoPermission(u, s);
    } else if (call == "cameraFrameNumber") {
        std::string device = "synthetic-camera-0";
        uint64_t next = 0;
        if (!TextMember(cmd, "deviceId", device, error) || !UIntMember(cmd, "next", UINT32_MAX, next, error))
            return false;
        if (!cmd.contains("next")) {
            error = "missing \"next\"";
            return false;
        }
        ret = ovrtc::testctl::setCameraFrameNumber(device.c_str(), static_cast<uint32_t>(next)) ? 0 : 3;
    } else if (call == "counts") {
        auto* impl = dynamic_cast<mtg::MtgEngineImpl*>(e);
        if (!impl || !impl->control()) {
            ret = 6;
        } else {
            uint32_t audio = 0, video = 0;
            impl->control()->broadcastCounts(audio, video);
            answer["audio"] = audio;
            answer["video"] = video;
            ret = 0;
        }
    } else if (call == "autoOpen") {
        Auto().engine = e;
        Auto().on = on;
        ret = 0;
    } else {
        error = "unknown call";
        return false;
    }
    return true;
}

}  // namespace peermedia
