/*
 * Runs the engine's screen sharing: publishing the own screen, subscribing to other users' shares,
 * drawing them on canvases, and following shares through the conference resource tree under "/as".
 * The capture manager's frame signal reaches onVideoFrame on the capture thread, which hands each
 * frame, under m_frameLock, to the media engine's external capturer and to the own render sink. A
 * remote share is reported to the application only after both its media start and its "/as/info"
 * record have arrived, in either order; m_mediaStarted, m_infoKnown and m_shareInfos pair them.
 * Most public calls check the join and hand their body to _onEngineThread. Work from other threads
 * goes through _post, which drops tasks once m_alive is reset.
 */
#include "share/ScreenShareImpl.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "annotation/ShareAnnotation.h"
#include "devices/TyxRtcResult.h"
#include "log/ServerLog.h"
#include "pdu/TyxPdu.h"
#include "rtutil/RtTimeValue.h"
#include "share/ScreenCaptureMgr.h"
#include "share/ShareLog.h"

namespace tyx {

namespace {

// Values written into and compared against resource-tree records: a binary PDU payload, and the
// create, destroy and update actions that OnRecvResourceUpdate dispatches on.
constexpr uint8_t kDataTypeBinary = 3;
constexpr uint8_t kActionCreate = 1;
constexpr uint8_t kActionDestroy = 2;
constexpr uint8_t kActionUpdate = 3;

// Removes only the first equal entry. A uid is pushed into m_mediaStarted or m_infoKnown once per
// event, so each stop undoes one mark.
template <class T>
bool RemoveFirst(std::list<T>& list, const T& value) {
    auto it = std::find(list.begin(), list.end(), value);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

template <class T>
bool Contains(const std::list<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// An unsigned decimal number filling the whole text; false for anything else (sign, spaces, overflow).
bool ParseU64(const std::string& text, uint64_t& out) {
    // Twenty digits is the most a 64-bit value can have, so longer text is refused before the
    // loop.
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
        // If v * 10 + digit wrapped, dividing by 10 no longer gives v back. For example, v =
        // 1844674407370955162 wraps and is refused.
        if (next / 10 != v) return false;
        v = next;
    }
    out = v;
    return true;
}

// Encodes a PDU into a new block; null on failure.
CRtMessageBlock* EncodePdu(const CTyxPduBase& pdu) {
    // The block is sized from the PDU's own length. A failed encode destroys the whole chain, so
    // the caller gets a full block or null and owns it (callers hold it in CRtMessageBlockPtr).
    auto* block = new CRtMessageBlock(pdu.Length());
    if (pdu.Encode(*block) != 0) {
        block->DestroyChained();
        return nullptr;
    }
    return block;
}

template <class P>
bool DecodePdu(CRtMessageBlock* payload, P& pdu) {
    if (!payload) return false;
    // Decodes from a duplicate chain rather than the caller's block, and the smart pointer
    // releases the duplicate.
    CRtMessageBlockPtr copy(payload->DuplicateChained());
    return pdu.Decode(*copy) == 0;
}

// Per-second rate of a counter over dt milliseconds, rounded to the nearest integer: 150 more
// packets over 1500 ms gives 100. Callers pass a dt of at least 1500, so dt is never 0.
int32_t Rate(int64_t current, int64_t last, uint32_t dt) {
    double v = static_cast<double>(current - last) * 1000.0 / static_cast<double>(dt);
    return static_cast<int32_t>(std::llround(v));
}

}  // namespace

// Scores the available bandwidth v against the target t from 0 to 5; any v at or above t scores 5.
// Otherwise the first row whose upTo is at least t is used, and v is compared with its thresholds
// from highest to lowest. For t = 500000 the 800000 row applies: v = 400000 is above 299999 but
// not 499999, so it scores 3, and v = 90000 is above none, so it scores 0.
uint32_t ScreenShareQuality(uint32_t v, uint32_t t) {
    if (v >= t) return 5;
    struct Row {
        uint32_t upTo;
        uint32_t above[5];  // v above these gives 5, 4, 3, 2, 1
    };
    // Bits per second throughout, the first row as well.
    static constexpr Row kRows[] = {
        {64000, {63999, 59999, 54999, 49999, 44999}},
        {256000, {255999, 199999, 149999, 127999, 99999}},
        {800000, {649999, 499999, 299999, 199999, 99999}},
        {1800000, {1499999, 1199999, 799999, 199999, 99999}},
        {UINT32_MAX, {2199999, 1899999, 1499999, 199999, 99999}},
    };
    // The last row's upTo is UINT32_MAX, so every t finds a row.
    for (const Row& row : kRows) {
        if (t > row.upTo) continue;
        for (uint32_t i = 0; i < 5; ++i) {
            if (v > row.above[i]) return 5 - i;
        }
        return 0;
    }
    return 0;
}

// ---- stream record ----

void CScreenShareImpl::StreamInfo::clear() {
    uid = 0;
    // The render is destroyed first and only then the sink it was made with. The profile goes back
    // to 1080P, as in a fresh record.
    if (render) ovrtc::destroyRender(render);
    render = nullptr;
    delete renderSink;
    renderSink = nullptr;
    profile = kVideoProfileHD1080P;
    startTick = 0;
    lastUploadTick = 0;
    lastUpload = TyxEngineVideoRecvStats{};
    latestBytes = 0;
    latestWidth = 0;
    latestFramerate = 0;
    measuredBitrate = 0;
    targetBitrate = 0;
    availableBandwidth = 0;
    qualityFlag = false;
}

// ---- construction ----

CScreenShareImpl::CScreenShareImpl(ovrtc::IMirova* engine, TyxVideoProfileType maxProfile,
                                   CShareAnnotation* annotation)
    : m_engine(engine), m_shareAnt(annotation), m_maxProfile(maxProfile) {
    // Creates the capture manager up front; the destructor's release() ends it.
    CScreenCaptureMgr::instance();
    if (m_shareAnt) {
        // Annotation start and stop reach the application handler. The quality event marks a
        // subscription as full quality in onCalcRecvQuality.
        m_shareAnt->sigStartAnnotation.connect(this, &CScreenShareImpl::onAnnotationStart);
        m_shareAnt->sigStopAnnotation.connect(this, &CScreenShareImpl::onAnnotationStop);
        m_shareAnt->sigAnnotationQuality.connect(this, &CScreenShareImpl::onAnnotationQuality);
    }
}

CScreenShareImpl::~CScreenShareImpl() {
    CScreenCaptureMgr* mgr = CScreenCaptureMgr::instance();
    // Disconnected before release, so the manager has no slot of this object left to call while it
    // is being released.
    mgr->m_sigVideoFrame.disconnect(this);
    // The capture thread is joined before the objects it feeds go.
    CScreenCaptureMgr::release();
    // Registering a null callback ends "/as" updates before the state they touch is freed.
    if (m_confId != 0 && m_pathsRegistered) {
        oxem_conf_register(m_confId, "/as", nullptr, nullptr);
    }
    _releaseOwnMedia(false, nullptr);
    // Own media is released, then all remaining state is cleared, then every remaining signal
    // connection of this object goes, the annotation ones included.
    _clear();
    disconnect_all();
    // No capture thread and no render sink is left to post: what they posted finds this object gone.
    m_alive.reset();
    m_thread = nullptr;
    m_engine = nullptr;
}

void CScreenShareImpl::init(CRtThread* engineThread) {
    m_thread = engineThread;
}

void CScreenShareImpl::_post(std::function<void()> fn) {
    // Queues fn on the engine thread. The copied weak_ptr makes a task that runs after the
    // destructor reset m_alive do nothing. With no engine thread (before init or after
    // destruction), the task is dropped.
    CRtThread* thread = m_thread;
    if (!thread) return;
    std::weak_ptr<int> alive = m_alive;
    RtPostToThread(thread, [alive, f = std::move(fn)] {
        if (alive.lock()) f();
    });
}

// ---- room life ----

void CScreenShareImpl::onConferenceJoin(uint64_t confId) {
    // A repeated join of the same conference registers once. A new conference id registers the
    // callback again under that id.
    if (m_pathsRegistered && m_confId == confId) return;
    // Every join has a conference of its own: the writes and registrations follow the current one.
    m_confId = confId;
    // "/antimg/as" and "/ant/as" belong to the annotation of shared screens, which registers them itself.
    oxem_conf_register(m_confId, "/as", &CScreenShareImpl::network_callback, this);
    m_pathsRegistered = true;
}

void CScreenShareImpl::onRoomJoin(uint64_t confId, uint32_t ownUid) {
    onConferenceJoin(confId);
    m_ownUid = ownUid;
    uint32_t seconds = 0;
    // The value read into seconds (0 when the read fails) minus the local tick in seconds gives
    // the offset. For example, 1000 and a tick of 400000 ms give 600.
    if (oxem_get_option(m_confId, 13, &seconds, nullptr) != 0) seconds = 0;
    m_serverClockOffset = static_cast<int64_t>(seconds) - static_cast<int64_t>(GetTickCountEx() / 1000);
    // The capture manager learns of the join with the highest profile this share may use.
    CScreenCaptureMgr::instance()->onRoomJoin(m_maxProfile);
    m_joined = true;
    // Republishes a share interrupted by a disconnect if the room is also ready already; otherwise
    // onRoomReady does it.
    _resumeOwnShare();
}

void CScreenShareImpl::onRoomReady() {
    // The second of the two conditions for a resume; see _resumeOwnShare.
    m_roomReady = true;
    _resumeOwnShare();
}

void CScreenShareImpl::_resumeOwnShare() {
    // Once the room is joined and ready again, whichever of the two came last.
    if (!m_resume || !_joinedCheck() || !m_roomReady) return;
    // Copied and reset before the start, so a resume is tried once, even when the start fails.
    // Only screen shares are resumed, so the canvas is null.
    const Resume r = *m_resume;
    m_resume.reset();
    const int ret = _startScreenShare(nullptr, r.frameRate, r.rect ? &*r.rect : nullptr, r.profile, r.mode);
    SHARE_INFO("own share published again after the rejoin, ret=" << ret);
    // Not published again: the sharer is told that the share has ended (its viewers saw it go with the room).
    if (ret != 0 && m_evHandler) m_evHandler->onScreenShareStop(m_ownUid);
}

void CScreenShareImpl::onRoomLeave() {
    // Leaving drops a pending resume; only onRoomDisconnect sets it again, after this call
    // returns.
    m_resume.reset();
    m_joined = false;
    m_roomReady = false;
    // The frame connection goes before the manager is told of the leave, so no frame reaches the
    // media about to be released.
    CScreenCaptureMgr* mgr = CScreenCaptureMgr::instance();
    mgr->m_sigVideoFrame.disconnect(this);
    m_frameConnected = false;
    mgr->onRoomLeave();
    if (m_confId != 0 && m_pathsRegistered) {
        oxem_conf_register(m_confId, "/as", nullptr, nullptr);
    }
    m_pathsRegistered = false;
    _releaseOwnMedia(false, nullptr);
    _clear();
}

void CScreenShareImpl::onRoomDisconnect() {
    // The own share goes with the connection: a share of the screen is published again when the room is back
    // (onRoomReady); a share of a canvas ends here, and the sharer is told.
    const bool own = m_ownStream.uid == m_ownUid && m_ownUid != 0;
    std::optional<Resume> resume;
    // Saved before onRoomLeave clears the share. m_startRect is the rect as the caller gave it,
    // not the rounded one.
    if (own && !m_canvas) resume = Resume{m_frameRate.load(), m_startRect, m_profile, m_streamMode};
    onRoomLeave();
    // Set after onRoomLeave, because onRoomLeave resets m_resume.
    m_resume = resume;
    if (own && !resume && m_evHandler) m_evHandler->onScreenShareStop(m_ownUid);
}

void CScreenShareImpl::clearCapture() {
    // The media engine leaves the room next: the capturer we made goes with our share state.
    ovrtc::IRTCCapturer* capturer = nullptr;
    {
        // Swapped to null under m_frameLock, which onVideoFrame holds while it uses the capturer,
        // and destroyed only after the lock is released.
        std::lock_guard<std::mutex> lock(m_frameLock);
        capturer = m_rtcCapturer;
        m_rtcCapturer = nullptr;
    }
    // The external capturer drops its pointer before that capturer is destroyed.
    if (m_extCapturer) m_extCapturer->setRtcVideoCapturer(nullptr);
    if (capturer) ovrtc::destroyVideoExternalCapturer(capturer);
}

void CScreenShareImpl::_clear() {
    // Order matters here: the capturer goes first, then the subscriptions, canvases and own media,
    // then the pairing lists.
    m_captureWidth = 0;
    m_captureHeight = 0;
    m_sharing = false;
    clearCapture();
    // Every subscription is ended in the media engine, a failing one included (it is dropped all the same).
    while (!m_subscriptions.empty()) {
        const size_t before = m_subscriptions.size();
        _unsubscribeVideo(m_subscriptions.front().uid);
        // _unsubscribeVideo normally erases the front entry itself. The size check makes every
        // pass remove one entry, whatever it returned.
        if (m_subscriptions.size() == before) {
            m_subscriptions.front().clear();
            m_subscriptions.pop_front();
        }
    }
    // Every canvas renderer is destroyed, the own share's included, and the view map empties.
    for (auto& [view, canvas] : m_canvases) destroyTyxVideoRender(canvas.render);
    m_canvases.clear();
    // The own render and sink are freed without stopping the share in the media engine.
    _releaseOwnMedia(false, nullptr);
    // The pairing state of all remote shares starts over.
    m_shareInfos.clear();
    m_mediaStarted.clear();
    m_infoKnown.clear();
}

// ---- handlers and unsupported slots ----

int CScreenShareImpl::setEventHandler(ITyxScreenShareEvHandler* handler) {
    m_evHandler = handler;
    return 0;
}

int CScreenShareImpl::setAnnotationEventHandler(ITyxAnnotationEvHandler* handler) {
    m_antEvHandler = handler;
    // The annotation object gets the same handler, so its own events reach the application
    // directly.
    if (m_shareAnt) m_shareAnt->setAnnotationEventHandler(handler);
    return 0;
}

int CScreenShareImpl::updateScreenShareRect(const TyxRect*) {
    return _onEngineThread([] { return 5; });
}
// These three return 5 at once, without going through _onEngineThread.
int CScreenShareImpl::enableSpeakerCapture(bool) { return 5; }
int CScreenShareImpl::startWindowShare(void*) { return 5; }
int CScreenShareImpl::stopWindowShare(void*) { return 5; }

// Annotation on shared screens: the canvases and their annotation objects are the annotation's. Starting or
// stopping an annotation of the own shared screen is not supported.
int CScreenShareImpl::addAnnotationCanvas(void* view, unsigned long long antId) {
    return _onEngineThread([&] { return m_shareAnt ? m_shareAnt->addAnnotationCanvas(view, antId) : 5; });
}
int CScreenShareImpl::removeAnnotationCanvas(void* view) {
    return _onEngineThread([&] { return m_shareAnt ? m_shareAnt->removeAnnotationCanvas(view) : 5; });
}
int CScreenShareImpl::setCanvasRect(void* view, TyxRect rect) {
    return _onEngineThread([&] { return m_shareAnt ? m_shareAnt->setCanvasRect(view, rect) : 5; });
}
int CScreenShareImpl::setCanvasViewOrgin(void*, PointTrack) {
    return _onEngineThread([] { return 5; });
}
int CScreenShareImpl::startAnnotation(unsigned long long*) {
    // Returns 5 while sharing and 6 otherwise, and starts no annotation in either case.
    return _onEngineThread([this] {
        if (m_sharing) return 5;
        SHARE_INFO("please share the screen first");
        return 6;
    });
}
int CScreenShareImpl::stopAnnotation(unsigned long long) {
    return _onEngineThread([] { return 5; });
}
int CScreenShareImpl::getAnnotation(void* view, ITyxAnnotation** out) {
    return _onEngineThread([&] { return m_shareAnt ? m_shareAnt->getAnnotation(view, out) : 5; });
}

void CScreenShareImpl::onAnnotationStart(uint32_t uid, uint64_t antId, uint32_t width, uint32_t height) {
    if (m_evHandler) m_evHandler->onStartAnnotation(uid, antId, width, height);
}

void CScreenShareImpl::onAnnotationStop(uint32_t uid, uint64_t antId) {
    if (m_evHandler) m_evHandler->onStopAnnotation(uid, antId);
}

void CScreenShareImpl::onAnnotationQuality(uint32_t uid) {
    // A flagged subscription scores 5 in every later onCalcRecvQuality; the flag stays until the
    // record is cleared.
    auto it = std::find_if(m_subscriptions.begin(), m_subscriptions.end(), [&](auto& s) { return s.uid == uid; });
    if (it != m_subscriptions.end()) it->qualityFlag = true;
}

int CScreenShareImpl::startScreenControl(unsigned uid) {
    return _onEngineThread([this, uid] {
        SHARE_INFO("uid=" << uid << "local uid=" << m_ownUid);
        return 5;
    });
}

int CScreenShareImpl::stopScreenControl(unsigned uid) {
    return _onEngineThread([this, uid] {
        SHARE_INFO("uid=" << uid << "local uid=" << m_ownUid);
        return 5;
    });
}

int CScreenShareImpl::enableMediaDataCallback(bool enable) {
    if (!_joinedCheck()) return 6;
    return _onEngineThread([this, enable] {
        m_mediaDataCallback = enable;
        return 5;
    });
}

// ---- own share ----

int CScreenShareImpl::startScreenShare(unsigned frameRate, const TyxRect* rect, TyxVideoProfileType profile,
                                       TyxVideoStreamMode mode) {
    if (!_joinedCheck()) return 6;
    // These lambdas capture the arguments, rect included, by reference, which holds only while
    // _onEngineThread runs them before it returns.
    return _onEngineThread([&] { return _startScreenShare(nullptr, frameRate, rect, profile, mode); });
}

int CScreenShareImpl::startScreenShareByScreenRect(const TyxRect* rect, unsigned frameRate,
                                                   TyxVideoProfileType profile, TyxVideoStreamMode mode) {
    if (!_joinedCheck()) return 6;
    return _onEngineThread([&] { return _startScreenShare(nullptr, frameRate, rect, profile, mode); });
}

int CScreenShareImpl::startScreenShareByCanvas(void* canvas, unsigned frameRate, TyxVideoProfileType profile,
                                               TyxVideoStreamMode mode) {
    if (!_joinedCheck()) return 6;
    return _onEngineThread([&] { return _startScreenShare(canvas, frameRate, nullptr, profile, mode); });
}

void CScreenShareImpl::_getScreenSize() {
    // Starts from the current values, so a failed read keeps them. Each side is then rounded down
    // to a multiple of 4: 1366x768 becomes 1364x768.
    uint32_t w = m_screenWidth, h = m_screenHeight;
    CScreenCaptureMgr::instance()->getScreenSize(w, h);
    m_screenWidth = w / 4 * 4;
    m_screenHeight = h / 4 * 4;
}

int CScreenShareImpl::_startScreenShare(void* canvas, unsigned frameRate, const TyxRect* rect,
                                        TyxVideoProfileType profile, TyxVideoStreamMode mode) {
    // Profiles outside 480P to 1080P are refused with 3 before anything changes.
    if (profile < kVideoProfile480P || profile > kVideoProfileHD1080P) return 3;
    // A frame rate of 0 has no capture period; above 60 the capture would only spin.
    if (frameRate == 0 || frameRate > 60) {
        SHARE_ERROR("invalid frameRate=" << frameRate);
        return 3;
    }
    // With simulcast, 1080P is lowered to 720P rather than refused.
    if (profile == kVideoProfileHD1080P && m_useSimulcast) {
        SHARE_INFO("simucast not support kVideoProfileHD1080P");
        profile = kVideoProfileHD720P;
    }
    _getScreenSize();
    TyxRect shareRect{};
    uint32_t capW = m_screenWidth, capH = m_screenHeight;
    if (rect) {
        shareRect = *rect;
        // A rect with zero width or height means the whole screen. Otherwise each side is rounded
        // toward zero to a multiple of 4: left 10, right 1035 gives w = 1024, and the share rect's
        // right becomes 1034. A reversed rect gives a negative w or h, and the capture size uses
        // its absolute value.
        if (rect->left != rect->right && rect->top != rect->bottom) {
            int64_t w = (static_cast<int64_t>(rect->right) - rect->left) / 4 * 4;
            int64_t h = (static_cast<int64_t>(rect->bottom) - rect->top) / 4 * 4;
            capW = static_cast<uint32_t>(std::llabs(w));
            capH = static_cast<uint32_t>(std::llabs(h));
            shareRect.right = static_cast<int32_t>(rect->left + w);
            shareRect.bottom = static_cast<int32_t>(rect->top + h);
        }
    } else if (canvas) {
        // A canvas share announces a fixed 1920x1080 capture size.
        capW = 1920;
        capH = 1080;
    }
    auto logParams = [&](const char* head, void* c, unsigned fr, int p, int m, const TyxRect& r) {
        SHARE_TRACE(head << c << ", frameRate=" << fr << ", profile=" << p << ", mode=" << m
                         << ", shareRect.left=" << r.left << ", shareRect.top=" << r.top
                         << ", shareRect.right=" << r.right << ", shareRect.bottom=" << r.bottom);
    };
    logParams("start share, params canvas=", canvas, frameRate, profile, static_cast<int>(mode), shareRect);

    CScreenCaptureMgr* mgr = CScreenCaptureMgr::instance();
    // Already sharing. A new profile, rect, canvas or rate is applied to the running capture
    // without restarting the media, and an identical call returns 0. Only a new stream mode tears
    // the media down and continues into a full start below.
    if (m_ownStream.uid == m_ownUid && m_ownUid != 0) {
        logParams("device already start share, old params canvas=", m_canvas, m_frameRate.load(), m_profile,
                  static_cast<int>(m_streamMode), m_shareRect);
        if (profile != m_profile || shareRect.left != m_shareRect.left || shareRect.top != m_shareRect.top ||
            shareRect.right != m_shareRect.right || shareRect.bottom != m_shareRect.bottom || canvas != m_canvas ||
            frameRate != m_frameRate) {
            m_profile = profile;
            m_shareRect = shareRect;
            m_canvas = canvas;
            m_frameRate = frameRate;
            {
                std::lock_guard<std::mutex> lock(m_frameLock);
                m_announcedWidth = 0;  // the next frame announces its size with the new rate
            }
            // The new settings reach the capture manager; the media engine's startScreenShare is
            // not called again.
            mgr->startScreenCapture(canvas, frameRate, rect, profile);
            SHARE_INFO("ScreenShare frame change");
            return 0;
        }
        if (mode == m_streamMode) {
            SHARE_ERROR("has start screen share");
            return 0;
        }
        SHARE_INFO("ScreenShare stream mode change");
        // The old share's records go now, because _announceOwnShare gives the restarted share a
        // new share id.
        _destroyScreenInfoPath();
        mgr->m_sigVideoFrame.disconnect(this);
        m_frameConnected = false;
        _releaseOwnMedia(true, nullptr);
    }

    // Disconnecting first leaves a single connection even if the slot was already connected.
    mgr->m_sigVideoFrame.disconnect(this);
    mgr->m_sigVideoFrame.connect(this, &CScreenShareImpl::onVideoFrame);
    m_frameConnected = true;
    m_captureWidth = capW;
    m_captureHeight = capH;
    int r = mgr->startScreenCapture(canvas, frameRate, rect, profile);
    SHARE_TRACE("start capture result = " << r);
    if (r != 0) {
        // Only the frame connection exists yet, so it is all that needs undoing.
        mgr->m_sigVideoFrame.disconnect(this);
        m_frameConnected = false;
        return 1;
    }
    ovrtc::IRTCCapturer* capturer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        // An existing capturer, such as one set by setDevice, is reused.
        if (!m_rtcCapturer) m_rtcCapturer = ovrtc::createVideoExternalCapturer(false, false);
        capturer = m_rtcCapturer;
    }
    if (capturer) {
        std::lock_guard<std::mutex> lock(m_frameLock);
        // The capture size is announced and remembered, so onVideoFrame announces again only when
        // a frame's size differs.
        capturer->SetExternalFormat(static_cast<int>(capW), static_cast<int>(capH), static_cast<int>(frameRate));
        m_announcedWidth = static_cast<int>(capW);
        m_announcedHeight = static_cast<int>(capH);
    }
    SHARE_DETAIL("create rtcRender,width=" << capW << ",height=" << capH);
    r = m_engine ? m_engine->startScreenShare(capturer, static_cast<ovrtc::RTCVideoProfileType>(profile),
                                              static_cast<ovrtc::RTCVideoStreamMode>(mode))
                 : ovrtc::kRtcErrNotInitialized;
    SHARE_TRACE("start rtc result = " << r);
    if (r != 0) {
        // Nothing of a share stays behind: the capture stops and the capturer goes.
        mgr->m_sigVideoFrame.disconnect(this);
        m_frameConnected = false;
        mgr->stopScreenCapture();
        clearCapture();
        m_captureWidth = 0;
        m_captureHeight = 0;
        SHARE_ERROR("startScreenShare failed = " << r << ",profile=" << profile);
        return 1;
    }
    // The settings are stored only once the media engine has accepted, so a failed start keeps the
    // previous values.
    m_frameRate = frameRate;
    m_streamMode = mode;
    m_shareRect = shareRect;
    // m_startRect keeps the caller's rect, or none, for a resume; m_shareRect keeps the rounded
    // one used for comparisons.
    m_startRect = rect ? std::optional<TyxRect>(*rect) : std::nullopt;
    m_canvas = canvas;
    m_profile = profile;
    _announceOwnShare(profile);
    SHARE_TRACE("ITyxEngine startScreenShare,done,ret=" << 0 << ",profile=" << profile);
    return 0;
}

void CScreenShareImpl::_announceOwnShare(TyxVideoProfileType profile) {
    // The own stream gets its own sink and external render, so canvases set to the own uid show
    // the shared picture.
    auto* sink = new CVideoRenderSink(m_ownUid, nullptr, this);
    sink->m_sigFirstFrame.connect(this, &CScreenShareImpl::onFirstVideoFrame);
    sink->m_sigSizeChanged.connect(this, &CScreenShareImpl::onVideoSizeChanged);
    ovrtc::IRTCRender* render = ovrtc::createVideoExternalRender(sink);
    {
        // Set under m_frameLock because onVideoFrame reads the sink on the capture thread.
        std::lock_guard<std::mutex> lock(m_frameLock);
        m_ownStream.uid = m_ownUid;
        m_ownStream.profile = profile;
        m_ownStream.render = render;
        m_ownStream.renderSink = sink;
        m_ownStream.startTick = GetTickCountEx();
    }
    m_sharing = true;
    // Canvases added for the own uid before the share started are connected now.
    for (auto& [view, c] : m_canvases) {
        if (c.uid != m_ownUid || !c.render) continue;
        SHARE_DETAIL("tyxRender connect,uid=" << c.uid << ",renderSink=" << static_cast<void*>(sink)
                                              << ",tyxRender=" << static_cast<void*>(c.render));
        sink->m_sigRenderData.connect(c.render, &ITyxVideoRender::Rend);
    }
    // Also raised by counts read from "/as/info/count", so the new count is above every count this
    // object has seen.
    ++m_lastShareCount;
    _sendLastShareCount(m_lastShareCount);
    // Uid in the high 32 bits and count in the low: uid 7 with count 3 gives 0x700000003.
    m_ownShareId = (static_cast<uint64_t>(m_ownUid) << 32) | m_lastShareCount;
    _addOrUpdateScreenInfoPath();
}

// Detaches the own stream under m_frameLock first, so the capture thread stops reaching the sink.
// The share is stopped in the media engine only when asked and while m_sharing, and the capturer
// is cleared in that case. Render and sink are destroyed last.
void CScreenShareImpl::_releaseOwnMedia(bool stopInMediaEngine, int* result) {
    ovrtc::IRTCRender* render = nullptr;
    CVideoRenderSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        render = m_ownStream.render;
        sink = m_ownStream.renderSink;
        m_ownStream.render = nullptr;
        m_ownStream.renderSink = nullptr;
        m_ownStream.uid = 0;
        m_ownStream.profile = kVideoProfileHD1080P;
    }
    if (stopInMediaEngine && m_sharing) {
        m_sharing = false;
        int r = m_engine ? m_engine->stopScreenShare() : 0;
        if (r != 0) {
            SHARE_WARN("failed = " << r << ",uid=" << m_ownUid);
            // The media engine's error is mapped for the caller; the release still finishes.
            if (result) *result = _rtc2tyxResult(r);
        }
        clearCapture();
    }
    if (render) {
        SHARE_DETAIL("destroy rtcRender,rtcRender=" << static_cast<void*>(render));
        ovrtc::destroyRender(render);
    }
    delete sink;
}

int CScreenShareImpl::stopScreenShare() {
    // Out of the room only a share waiting to be published again can be stopped.
    return _onEngineThread([this] { return _joinedCheck() || m_resume ? _stopScreenShare() : 6; });
}

int CScreenShareImpl::_stopScreenShare() {
    if (m_resume) {
        // Stopped while the connection is away: the share is not published again.
        m_resume.reset();
        SHARE_INFO("own share stopped before it was published again");
        return 0;
    }
    // Returns 500 when there is no own share, changing nothing.
    if (m_ownStream.uid != m_ownUid || m_ownUid == 0) {
        SHARE_INFO("device not start ScreenShare");
        return 500;
    }
    CScreenCaptureMgr* mgr = CScreenCaptureMgr::instance();
    // Frames are disconnected and the capture thread stopped and waited for before the media is
    // released, so no frame arrives at a half-released stream.
    if (m_sharing) {
        mgr->m_sigVideoFrame.disconnect(this);
        m_frameConnected = false;
    }
    mgr->stopScreenCapture();
    int result = 0;
    _releaseOwnMedia(true, &result);
    // The send statistics baseline is reset, so the next share starts its rates afresh.
    m_sendInfo.lastUpload = TyxEngineVideoSendStats{};
    m_sendInfo.lastUploadTick = 0;
    m_screenWidth = 1;
    m_screenHeight = 1;
    m_sharing = false;
    // Runs while m_ownShareId still names this share, so its records are the ones removed.
    _destroyScreenInfoPath();
    SHARE_TRACE("ITyxEngine stopScreenShare,done,ret=" << result);
    return result;
}

int CScreenShareImpl::setExcludeShareFilter(int count, void** windows) {
    return _onEngineThread([&] {
        // A negative count, or a positive count with no array, is refused with 3; a count of 0
        // clears the filter.
        if (count < 0 || (count > 0 && !windows)) return 3;
        for (auto& info : m_shareInfos) {
            if (info.uid == m_ownUid) SHARE_INFO("already set exclude window  ");
        }
        CScreenCaptureMgr::instance()->setWindowFilterList(count, windows);
        return 0;
    });
}

void CScreenShareImpl::onVideoFrame(uint8_t* data, uint32_t length, TyxVideoFormat format, uint32_t width,
                                    uint32_t height) {
    // Frames with no data or an empty picture are dropped before any state changes.
    if (!data || format.width == 0 || format.height == 0) return;
    // width and height are the captured size before scaling, while format carries the scaled size
    // sent on. A change, such as a monitor switch, updates the capture size and the share
    // information.
    if (width != m_captureWidth || height != m_captureHeight) {
        m_captureWidth = width;
        m_captureHeight = height;
        _getScreenSize();
        // The share information is written on the engine thread, never waiting for it from here: the engine
        // thread may be joining this thread right now.
        _post([this] {
            if (m_sharing) _addOrUpdateScreenInfoPath();
        });
        SHARE_DETAIL("screen width=" << m_screenWidth << ",screen height=" << m_screenHeight
                                     << ", capture width=" << width << ",capture height=" << height);
    }
    // Converts the format for the media engine. mediaType 1 is the value onRenderData requires for
    // video, and the plane offsets and strides are copied as given.
    ovrtc::RTCMediaFormat media{};
    media.mediaType = 1;
    media.reserved = 0;
    media.width = static_cast<uint32_t>(format.width);
    media.height = static_cast<uint32_t>(format.height);
    media.count = static_cast<uint32_t>(format.type);
    for (int i = 0; i < 4; ++i) {
        media.offset[i] = static_cast<uint32_t>(format.planeOffset[i]);
        media.stride[i] = static_cast<uint32_t>(format.planeStride[i]);
    }
    media.rotation = static_cast<uint32_t>(format.rotation);
    media.timestamp = GetTickCountEx();
    // Held for the rest of the call: the capturer and the own sink are swapped or freed elsewhere
    // only under this lock.
    std::lock_guard<std::mutex> lock(m_frameLock);
    if (m_rtcCapturer) {
        // The media engine takes frames of the announced size only: a picture fitted to the profile (or a
        // monitor change) announces its own size first.
        if (format.width != m_announcedWidth || format.height != m_announcedHeight) {
            m_announcedWidth = format.width;
            m_announcedHeight = format.height;
            m_rtcCapturer->SetExternalFormat(format.width, format.height,
                                             m_frameRate.load() > 0 ? static_cast<int>(m_frameRate.load()) : 15);
        }
        m_rtcCapturer->PutVideoData(data, static_cast<int>(length), media);
    }
    // The own picture is also drawn locally through the own sink, on the canvases showing the own
    // uid.
    if (m_ownStream.renderSink) m_ownStream.renderSink->onRenderData(data, static_cast<int>(length), media);
}

// ---- external capturer ----

ITyxVideoExtCapturer* CScreenShareImpl::createVideoExternalCapturer() {
    // The caller owns the object and hands it back through destroyVideoExternalCapturer.
    return new CTyxVideoExtCapturer(this);
}

int CScreenShareImpl::destroyVideoExternalCapturer(ITyxVideoExtCapturer* capturer) {
    if (!capturer) return 3;
    // The device is detached first, so the engine-side capturer is cleared before the object is
    // deleted.
    if (capturer == m_extCapturer) setDevice(nullptr);
    delete capturer;
    return 0;
}

int CScreenShareImpl::setDevice(ITyxVideoExtCapturer* capturer) {
    return _onEngineThread([&] {
        if (capturer) {
            // Only one external capturer at a time, and only one of this engine's own type
            // (checked by dynamic_cast); other cases return 3.
            if (m_extCapturer) return 3;
            auto* ours = dynamic_cast<CTyxVideoExtCapturer*>(capturer);
            if (!ours) return 3;
            m_extCapturer = ours;
            ovrtc::IRTCCapturer* rtc = ovrtc::createVideoExternalCapturer(false, false);
            if (!rtc) return 2;
            ovrtc::IRTCCapturer* old = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_frameLock);
                old = m_rtcCapturer;
                m_rtcCapturer = rtc;
            }
            // The old media-engine capturer is destroyed only after the swap under the lock.
            if (old) ovrtc::destroyVideoExternalCapturer(old);
            m_extCapturer->setRtcVideoCapturer(rtc);
            return 0;
        }
        // Detaching unhooks the external capturer, then clearCapture destroys the media-engine
        // capturer.
        if (m_extCapturer) m_extCapturer->setRtcVideoCapturer(nullptr);
        m_extCapturer = nullptr;
        clearCapture();
        return 0;
    });
}

void CScreenShareImpl::onVideoExternalFormatChange(int width, int height, int) {
    // Width and height are captured by reference, which relies on _onEngineThread running the
    // lambda before it returns.
    _onEngineThread([&] { return _startRtcScreenCapture(width, height) ? 0 : 1; });
}

bool CScreenShareImpl::_startRtcScreenCapture(int width, int height) {
    // Already sharing: only the capture size changes, and the running media is left alone.
    if (m_sharing) {
        SHARE_WARN("screenshare already start");
        m_captureWidth = static_cast<uint32_t>(width);
        m_captureHeight = static_cast<uint32_t>(height);
        return true;
    }
    ovrtc::IRTCCapturer* capturer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        if (!m_rtcCapturer) m_rtcCapturer = ovrtc::createVideoExternalCapturer(false, false);
        capturer = m_rtcCapturer;
    }
    m_captureWidth = static_cast<uint32_t>(width);
    m_captureHeight = static_cast<uint32_t>(height);
    const int frameRate = m_frameRate.load() > 0 ? static_cast<int>(m_frameRate.load()) : 15;
    if (capturer) capturer->SetExternalFormat(width, height, frameRate);
    SHARE_DETAIL("create rtcRender,width=" << width << ",height=" << height);
    // The profile left in the own record, which is 1080P whenever the record has been released.
    const auto profile = static_cast<TyxVideoProfileType>(m_ownStream.profile);
    int r = m_engine ? m_engine->startScreenShare(capturer, static_cast<ovrtc::RTCVideoProfileType>(profile),
                                                  static_cast<ovrtc::RTCVideoStreamMode>(m_streamMode))
                     : ovrtc::kRtcErrNotInitialized;
    if (r != 0) {
        // A refused start leaves no sharing state behind.
        SHARE_WARN("startScreenShare failed = " << r << ",profile=" << profile);
        SHARE_DETAIL("start fail,destroy rtcRender,rtcRender=" << static_cast<void*>(m_ownStream.render));
        // A refused start frees the own record; the call still returns true.
        _releaseOwnMedia(false, nullptr);
        return true;
    }
    // Outside a room the media runs, but nothing is written to the resource tree and only
    // m_sharing is set.
    if (m_joined && m_confId != 0 && m_ownUid != 0) {
        // Announced under "/as" and stopped like a captured share: the others see it start and end.
        m_profile = profile;
        _announceOwnShare(profile);
        SHARE_TRACE("ITyxEngine startScreenShare,external source,done,ret=" << 0 << ",profile=" << profile);
    } else {
        m_sharing = true;
    }
    return true;
}

// ---- share resources ----

int CScreenShareImpl::_oxemSingleUpdate(uint8_t dataType, uint8_t action, uint8_t attrib, uint8_t priority,
                                        const char* path, uint32_t dw, uint32_t dw2, uint32_t dw3,
                                        CRtMessageBlock* payload) {
    // No conference means nothing is written, and -1 is returned.
    if (m_confId == 0) return -1;
    OxemUpdate update;
    update.data_type = dataType;
    update.action = action;
    update.attrib = attrib;
    update.priority = priority;
    update.path = path ? path : "";
    update.uid = m_ownUid;
    update.param_dw = dw;
    update.param_dw2 = dw2;
    update.param_dw3 = dw3;
    // The record gets a duplicate of the payload; the caller's block stays with the caller, who
    // holds it in CRtMessageBlockPtr.
    update.param_bs = payload ? payload->DuplicateChained() : nullptr;
    return oxem_conf_modify(m_confId, &update);
}

int CScreenShareImpl::_sendLastShareCount(uint32_t count) {
    char path[64];
    // Builds "/as/info/count".
    std::snprintf(path, sizeof path, "%s%s%s", "/as", "/info", "/count");
    CTyxPduScreenShareCount pdu(count);
    CRtMessageBlockPtr block(EncodePdu(pdu));
    uint8_t action = oxem_conf_check_path(m_confId, path) != 0 ? kActionCreate : kActionUpdate;
    int r = block ? _oxemSingleUpdate(kDataTypeBinary, action, 0, 0, path, 0, 0xFFFFFFFF, 0, block.get()) : -1;
    if (r != 0) {
        SHARE_ERROR("create false path=" << path);
        return -1;
    }
    return 0;
}

void CScreenShareImpl::_addOrUpdateScreenInfoPath() {
    char path[96];
    // For example, share id 0x700000003 gives "/as/info/30064771075".
    std::snprintf(path, sizeof path, "%s%s/%llu", "/as", "/info", static_cast<unsigned long long>(m_ownShareId));
    uint32_t seconds = 0;
    if (oxem_get_option(m_confId, 13, &seconds, nullptr) != 0) seconds = 0;
    CTyxPduScreenShareInfo pdu(seconds);
    // Carries the captured size before scaling, which receivers take as the share's screen size.
    pdu.setScreenWidth(m_captureWidth);
    pdu.setScreenHeight(m_captureHeight);
    CRtMessageBlockPtr block(EncodePdu(pdu));
    uint8_t action = oxem_conf_check_path(m_confId, path) != 0 ? kActionCreate : kActionUpdate;
    int r = block ? _oxemSingleUpdate(kDataTypeBinary, action, 2, 0, path, 0, 0xFFFFFFFF, 0, block.get()) : -1;
    if (r != 0) SHARE_ERROR("create fail, path=" << path);
}

void CScreenShareImpl::_destroyScreenInfoPath() {
    // Removes the info path and the two cursor paths of the current m_ownShareId, so it must run
    // before _announceOwnShare changes the id.
    char paths[3][96];
    std::snprintf(paths[0], sizeof paths[0], "%s%s/%llu", "/as", "/info",
                  static_cast<unsigned long long>(m_ownShareId));
    std::snprintf(paths[1], sizeof paths[1], "%s/%s/%llu/%s", "/as", "cursor",
                  static_cast<unsigned long long>(m_ownShareId), "mouse");
    std::snprintf(paths[2], sizeof paths[2], "%s/%s/%llu/%s", "/as", "cursor",
                  static_cast<unsigned long long>(m_ownShareId), "curs");
    for (auto& path : paths) {
        if (_oxemSingleUpdate(kDataTypeBinary, kActionDestroy, 2, 0, path, 0, 0xFFFFFFFF, 0, nullptr) != 0) {
            SHARE_INFO("nothing destroyed at " << path << " (never made or already gone)");
        }
    }
}

// ---- the "/as" subtree ----

int CScreenShareImpl::network_callback(void* user, uint64_t, short msg, uint64_t, uint64_t count, void* records) {
    // Other message types get 0. A resource update without its object or records gets 1.
    if (msg != OXEM_MSG_TYPE_RESOURCE_UPDATE) return 0;
    if (!user || !records || count == 0) return 1;
    auto* self = static_cast<CScreenShareImpl*>(user);
    auto* updates = static_cast<OxemUpdate*>(records);
    // records is an array of count OxemUpdate values, handled in order.
    for (uint64_t i = 0; i < count; ++i) self->OnRecvResourceUpdate(&updates[i]);
    return 0;
}

// Both slash kinds separate parts and empty parts are dropped: "/as//info/5" gives as, info, 5.
std::vector<std::string> CScreenShareImpl::_splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

void CScreenShareImpl::OnRecvResourceUpdate(OxemUpdate* update) {
    if (!update || update->path.compare(0, 3, "/as") != 0) return;
    std::vector<std::string> parts = _splitPath(update->path);
    // The prefix test alone would let "/assets" through; requiring parts[0] to be exactly "as"
    // refuses it.
    if (parts.size() < 2 || parts[0] != "as") return;
    // The writer's uid, compared below with the uid the path claims.
    const uint32_t writer = static_cast<uint32_t>(update->uid);
    if (parts[1] == "info" && parts.size() >= 3) {
        if (parts[2] == "count") {
            CTyxPduScreenShareCount pdu;
            // The count only grows: an equal or lower count is ignored, so the next own share id
            // is above every count seen.
            if (update->param_bs && DecodePdu(update->param_bs, pdu) && pdu.GetCount() > m_lastShareCount) {
                m_lastShareCount = pdu.GetCount();
            }
            return;
        }
        uint64_t shareId = 0;
        if (!ParseU64(parts[2], shareId)) {
            SHARE_WARN("share information with a bad share id dropped, path=" << update->path);
            return;
        }
        // The sharer is the high 32 bits of the share id, as _announceOwnShare builds it.
        const uint32_t uid = static_cast<uint32_t>(shareId >> 32);
        // Creates and updates must come from the sharer; a destroy is taken from any writer.
        if ((update->action == kActionCreate || update->action == kActionUpdate) && writer != uid) {
            SHARE_WARN("share information of uid=" << uid << " written by uid=" << writer << " dropped");
            return;
        }
        uint64_t startTime = 0;
        // Used when a record carries no payload.
        uint32_t width = 1920, height = 1080;
        if (update->param_bs) {
            CTyxPduScreenShareInfo pdu;
            if (DecodePdu(update->param_bs, pdu)) {
                startTime = pdu.GetStartTimestamp();
                width = pdu.getScreenWidth();
                height = pdu.getScreenHeight();
            } else {
                SHARE_WARN("share information not readable, path=" << update->path);
                // An unreadable update or destroy is dropped; an unreadable create still goes
                // ahead with whatever the PDU holds.
                if (update->action != kActionCreate) return;
            }
        }
        switch (update->action) {
        case kActionCreate:
            _onScreenShareStartTime(uid, shareId, startTime, width, height);
            break;
        case kActionDestroy:
            _onScreenShareStopTime(uid);
            break;
        case kActionUpdate:
            // Only the size of the matching share changes; an unknown share id changes nothing.
            for (auto& info : m_shareInfos) {
                if (info.uid == uid && info.shareId == shareId) {
                    info.width = width;
                    info.height = height;
                }
            }
            break;
        default:
            break;
        }
        return;
    }
    if (parts[1] == "control" && parts.size() >= 4) {
        // Paths are /as/control/<pair>/<shareId>. The pair holds the master in the high 32 bits
        // and the controlled uid in the low: 0x500000009 means 5 controls 9.
        uint64_t pair = 0, shareId = 0;
        if (!ParseU64(parts[2], pair) || !ParseU64(parts[3], shareId)) return;
        const uint32_t master = static_cast<uint32_t>(pair >> 32);
        const uint32_t controlled = static_cast<uint32_t>(pair);
        // Accepted for the own share while sharing, or for a known remote share with that share
        // id.
        bool accepted = (controlled == m_ownUid && m_sharing);
        for (auto& info : m_shareInfos) {
            if (info.uid == controlled && info.shareId == shareId) accepted = true;
        }
        if (!accepted) return;
        // Creates and updates must be written by one of the two parties; a destroy is taken from
        // anyone.
        if (update->action != kActionDestroy && writer != master && writer != controlled) {
            SHARE_WARN("control of uid=" << controlled << " written by uid=" << writer << " dropped");
            return;
        }
        if (update->action == kActionCreate || update->action == kActionUpdate) {
            SHARE_INFO("start control, Master=" << master << ", Controlled=" << m_ownUid);
            if (m_evHandler) m_evHandler->onStartScreenControl(master, controlled);
        } else if (update->action == kActionDestroy) {
            SHARE_INFO("stop control, Master=" << master << ", Controlled=" << m_ownUid);
            if (m_evHandler) m_evHandler->onStopScreenControl(master, controlled);
        }
        return;
    }
    if (parts[1] == "cursor" && parts.size() >= 4) {
        // Only /as/cursor/<id>/mouse with a payload on a create or update is read, and it is only
        // logged.
        if (parts[3] != "mouse") return;
        if ((update->action != kActionCreate && update->action != kActionUpdate) || !update->param_bs) return;
        CTyxPduScreenShareMouse pdu;
        if (!DecodePdu(update->param_bs, pdu)) return;
        for (auto& info : m_shareInfos) {
            if (info.uid == pdu.getUserId()) {
                SHARE_INFO("receive mouse");
                break;
            }
        }
    }
}

// ---- pairing media start and share information ----

void CScreenShareImpl::onUserScreenShareStart(uint64_t uid64, ovrtc::RTCVideoProfileType profile) {
    // Only the low 32 bits of the uid are kept.
    const uint32_t uid = static_cast<uint32_t>(uid64);
    // The second of the two events (this media start or the info create in
    // _onScreenShareStartTime) raises onScreenShareStart. The first caches its part in
    // m_shareInfos.
    m_mediaStarted.push_back(uid);
    if (!Contains(m_infoKnown, uid)) {
        SHARE_INFO("cache onUserScreenShareStart");
        ScreenShareInfo info;
        info.uid = uid;
        info.profile = static_cast<int32_t>(profile);
        m_shareInfos.push_back(info);
        return;
    }
    auto it = std::find_if(m_shareInfos.begin(), m_shareInfos.end(), [&](auto& i) { return i.uid == uid; });
    // Info is known but no record holds the uid, so nothing is reported.
    if (it == m_shareInfos.end()) return;
    it->profile = static_cast<int32_t>(profile);
    if (m_evHandler) {
        SHARE_TRACE("call tyx sink,onUserScreenShareStart,uid=" << uid);
        // The start time is the one cached from the info record.
        m_evHandler->onScreenShareStart(uid, it->startTime);
    }
}

void CScreenShareImpl::_onScreenShareStartTime(uint32_t uid, uint64_t shareId, uint64_t startTime, uint32_t width,
                                               uint32_t height) {
    // Marked before the check, so a later media start finds the info known.
    m_infoKnown.push_back(uid);
    auto it = std::find_if(m_shareInfos.begin(), m_shareInfos.end(), [&](auto& i) { return i.uid == uid; });
    if (!Contains(m_mediaStarted, uid)) {
        SHARE_INFO("cache onScreenShareStartTime");
        // With no record yet, one is made, so a later media start finds the size and start time on
        // it.
        if (it == m_shareInfos.end()) {
            ScreenShareInfo info;
            info.uid = uid;
            m_shareInfos.push_back(info);
            it = std::prev(m_shareInfos.end());
        }
        it->shareId = shareId;
        it->startTime = startTime;
        it->width = width;
        it->height = height;
        return;
    }
    // Both events have now arrived; the record is completed and the start reported.
    if (it == m_shareInfos.end()) return;
    it->shareId = shareId;
    it->startTime = startTime;
    it->width = width;
    it->height = height;
    if (m_evHandler) {
        SHARE_TRACE("call tyx sink,startTime, onUserScreenShareStart,uid=" << uid);
        m_evHandler->onScreenShareStart(uid, startTime);
    }
}

void CScreenShareImpl::onUserScreenShareProfileUpdate(uint64_t uid64, ovrtc::RTCVideoProfileType profile) {
    const uint32_t uid = static_cast<uint32_t>(uid64);
    for (auto& info : m_shareInfos) {
        if (info.uid == uid) {
            info.profile = static_cast<int32_t>(profile);
            break;
        }
    }
}

void CScreenShareImpl::_releaseFirstCanvasOf(uint32_t uid) {
    for (auto it = m_canvases.begin(); it != m_canvases.end(); ++it) {
        if (it->second.uid != uid) continue;
        destroyTyxVideoRender(it->second.render);
        m_canvases.erase(it);
        return;
    }
}

void CScreenShareImpl::_onScreenShareStopTime(uint32_t uid) {
    SHARE_INFO("onScreenShareStopTime,uid=" << uid);
    // Only a share the application was told of is ended here, with its subscription, first canvas
    // and record. For any other share, only the info mark is removed.
    if (Contains(m_mediaStarted, uid) && Contains(m_infoKnown, uid)) {
        auto it = std::find_if(m_shareInfos.begin(), m_shareInfos.end(), [&](auto& i) { return i.uid == uid; });
        if (it != m_shareInfos.end()) m_shareInfos.erase(it);
        SHARE_INFO("onScreenShareStopTime");
        _unsubscribeVideo(uid);
        _releaseFirstCanvasOf(uid);
        if (m_evHandler) {
            SHARE_INFO("call tyx sink,onScreenShareStopTime,uid=" << uid);
            m_evHandler->onScreenShareStop(uid);
        }
        RemoveFirst(m_mediaStarted, uid);
    }
    RemoveFirst(m_infoKnown, uid);
}

void CScreenShareImpl::onUserScreenShareStop(uint64_t uid64, bool notify) {
    const uint32_t uid = static_cast<uint32_t>(uid64);
    // Without `notify` the user left the media room: its share goes quietly only when its start never went
    // out. A share the application saw start always gets its stop, from whichever end comes first: this
    // media stop or the removal of its information (the sharer's leave brings both, in either order).
    const bool startTold = Contains(m_mediaStarted, uid) && Contains(m_infoKnown, uid);
    // A stop with notify for a share never reported only drops its media mark below; its cached
    // record stays in m_shareInfos.
    if (!notify || startTold) {
        auto it = std::find_if(m_shareInfos.begin(), m_shareInfos.end(), [&](auto& i) { return i.uid == uid; });
        if (it != m_shareInfos.end()) m_shareInfos.erase(it);
        _unsubscribeVideo(uid);
        _releaseFirstCanvasOf(uid);
        if (startTold && m_evHandler) {
            SHARE_INFO("call tyx sink,onScreenShareStop,uid=" << uid);
            m_evHandler->onScreenShareStop(uid);
        }
        RemoveFirst(m_infoKnown, uid);
    }
    RemoveFirst(m_mediaStarted, uid);
}

// ---- subscriptions ----

int CScreenShareImpl::subscribeScreenShare(unsigned uid, TyxVideoProfileType profile) {
    if (!_joinedCheck()) return 6;
    return _onEngineThread([&]() -> int {
        // Subscribing to uid 0 or to yourself is refused with 3.
        if (uid == 0 || uid == m_ownUid) return 3;
        if (!m_engine) return 6;
        auto existing = std::find_if(m_subscriptions.begin(), m_subscriptions.end(), [&](auto& s) { return s.uid == uid; });
        // A repeated subscribe reuses the render and only asks the media engine for the new
        // profile; the stored profile stays as first given.
        if (existing != m_subscriptions.end()) {
            SHARE_INFO("duplicate call,uid=" << uid << ",profile=" << profile << ",renderSink="
                                            << static_cast<void*>(existing->renderSink)
                                            << ",rtcRender=" << static_cast<void*>(existing->render));
            int r = m_engine->subscribeScreenShare(uid, existing->render, static_cast<ovrtc::RTCVideoProfileType>(profile));
            if (r != 0) {
                SHARE_WARN("failed=" << r << ",uid=" << uid);
                return _rtc2tyxResult(r);
            }
            return 0;
        }
        auto* sink = new CVideoRenderSink(uid, nullptr, this);
        sink->m_sigFirstFrame.connect(this, &CScreenShareImpl::onFirstVideoFrame);
        sink->m_sigSizeChanged.connect(this, &CScreenShareImpl::onVideoSizeChanged);
        ovrtc::IRTCRender* render = ovrtc::createVideoExternalRender(sink);
        SHARE_DETAIL("create rtcRender,uid=" << uid << ",renderSink=" << static_cast<void*>(sink)
                                             << ",rtcRender=" << static_cast<void*>(render));
        int r = m_engine->subscribeScreenShare(uid, render, static_cast<ovrtc::RTCVideoProfileType>(profile));
        // On failure the render is destroyed before its sink, and nothing is stored.
        if (r != 0) {
            SHARE_WARN("failed,ret=" << r << ",uid=" << uid);
            SHARE_DETAIL("subscribe fail,destroy rtcRender,rtcRender=" << static_cast<void*>(render));
            ovrtc::destroyRender(render);
            delete sink;
            return _rtc2tyxResult(r);
        }
        StreamInfo stream;
        stream.uid = uid;
        stream.profile = profile;
        stream.startTick = GetTickCountEx();
        stream.render = render;
        stream.renderSink = sink;
        m_subscriptions.push_back(stream);
        // Canvases added before the subscription are connected now; later ones connect in
        // addOrUpdateCanvas.
        for (auto& [view, c] : m_canvases) {
            if (c.uid != uid || !c.render) continue;
            SHARE_DETAIL("tyxRender connect,uid=" << uid << ",renderSink=" << static_cast<void*>(sink)
                                                  << ",tyxRender=" << static_cast<void*>(c.render));
            sink->m_sigRenderData.connect(c.render, &ITyxVideoRender::Rend);
        }
        SHARE_TRACE("ITyxEngine subscribeScreenShare,done,ret=" << 0 << ",uid=" << uid
                                                                << ",count=" << m_subscriptions.size());
        return 0;
    });
}

// Returns 3 when not subscribed. The record is cleared and removed even if the media engine
// refuses, and that error is returned.
int CScreenShareImpl::_unsubscribeVideo(uint32_t uid) {
    auto it = std::find_if(m_subscriptions.begin(), m_subscriptions.end(), [&](auto& s) { return s.uid == uid; });
    if (it == m_subscriptions.end()) return 3;
    int result = 0;
    if (m_engine) {
        int r = m_engine->unsubscribeScreenShare(uid);
        if (r != 0) {
            SHARE_WARN("failed = " << r << ",uid=" << uid);
            result = _rtc2tyxResult(r);
        }
    }
    // The external render goes with the sink: no frame reaches the sink once the render is destroyed.
    it->clear();
    m_subscriptions.erase(it);
    SHARE_INFO("subscribeVideo count=" << m_subscriptions.size());
    return result;
}

int CScreenShareImpl::unsubscribeScreenShare(unsigned uid) {
    if (!_joinedCheck()) return 6;
    return _onEngineThread([&] {
        if (!m_engine) return 6;
        int r = _unsubscribeVideo(uid);
        if (r != 0) SHARE_WARN("failed = " << r << ",uid=" << uid);
        SHARE_TRACE("ITyxEngine unsubscribeScreenShare,done,ret=" << r << ",uid=" << uid
                                                                  << ",count=" << m_subscriptions.size());
        return r;
    });
}

// ---- canvases ----

void CScreenShareImpl::_connectCanvas(ITyxVideoRender* render, uint32_t uid) {
    if (!render) return;
    // The own uid is served by the own stream's sink, under m_frameLock because the capture thread
    // uses it. A canvas added before the share starts is connected later by _announceOwnShare.
    if (uid == m_ownUid) {
        std::lock_guard<std::mutex> lock(m_frameLock);
        if (m_sharing && m_ownStream.renderSink) {
            SHARE_DETAIL("tyxRender connect,uid=" << uid << ",renderSink=" << static_cast<void*>(m_ownStream.renderSink)
                                                  << ",tyxRender=" << static_cast<void*>(render));
            m_ownStream.renderSink->m_sigRenderData.connect(render, &ITyxVideoRender::Rend);
        }
        return;
    }
    // A remote uid with no subscription leaves the renderer unconnected until
    // subscribeScreenShare.
    for (auto& s : m_subscriptions) {
        if (s.uid != uid || !s.renderSink) continue;
        SHARE_DETAIL("connect tyxRender,uid=" << uid << ",renderSink=" << static_cast<void*>(s.renderSink)
                                              << ",tyxRender=" << static_cast<void*>(render));
        s.renderSink->m_sigRenderData.connect(render, &ITyxVideoRender::Rend);
    }
}

void CScreenShareImpl::_disconnectCanvas(ITyxVideoRender* render, uint32_t uid) {
    if (!render) return;
    if (uid == m_ownUid) {
        std::lock_guard<std::mutex> lock(m_frameLock);
        // Done under m_frameLock, because the capture thread emits on this sink.
        if (m_ownStream.renderSink) m_ownStream.renderSink->m_sigRenderData.disconnect(render);
        return;
    }
    for (auto& s : m_subscriptions) {
        if (s.uid != uid || !s.renderSink) continue;
        SHARE_DETAIL("tyxRender disconnect,uid=" << uid << ",renderSink=" << static_cast<void*>(s.renderSink)
                                                 << ",tyxRender=" << static_cast<void*>(render));
        s.renderSink->m_sigRenderData.disconnect(render);
    }
}

int CScreenShareImpl::addOrUpdateCanvas(void* view, unsigned uid, TyxVideoRenderMode mode, const char* bkColor) {
    if (!_joinedCheck()) return 6;
    return _onEngineThread([&] {
        // A null view or uid 0 is refused with 3.
        if (!view || uid == 0) return 3;
        auto it = m_canvases.find(view);
        if (it == m_canvases.end()) {
            SHARE_INFO("add new canvas=" << view << ",uid=" << uid);
            ITyxVideoRender* render = createTyxVideoRender(view, mode, bkColor);
            // Shared screens are never mirrored.
            render->SetMirror(false);
            _connectCanvas(render, uid);
            // bkColor is copied, and null becomes an empty string.
            m_canvases[view] = _CanvasInfo{uid, mode, bkColor ? bkColor : "", render};
            return 0;
        }
        _CanvasInfo& c = it->second;
        c.mode = mode;
        c.bkColor = bkColor ? bkColor : "";
        // Same uid: only the style changes and the connection stays.
        if (c.uid == uid) {
            SHARE_INFO("update canvas rendMode or background, canvas=" << view << ",uid=" << uid
                                                                        << ",renderMode=" << mode
                                                                        << ",bgcolor=" << c.bkColor);
            if (c.render) c.render->SetStyle(mode, bkColor);
            return 0;
        }
        // The canvas switches to another share (the own one included): one renderer, moved between sinks.
        SHARE_INFO("update video source, canvas=" << view << ",uid=" << uid);
        // The canvas switches shares, the own share included: one renderer is moved from the old
        // uid's sink to the new one's.
        _disconnectCanvas(c.render, c.uid);
        _connectCanvas(c.render, uid);
        c.uid = uid;
        return 0;
    });
}

int CScreenShareImpl::removeCanvas(void* view) {
    if (!_joinedCheck()) return 6;
    return _onEngineThread([&] {
        SHARE_INFO("canvas=" << view);
        auto it = m_canvases.find(view);
        // An unknown view counts as removed and returns 0.
        if (it == m_canvases.end()) return 0;
        if (it->second.render) {
            // Disconnected before it is destroyed, so no sink keeps a pointer to it.
            _disconnectCanvas(it->second.render, it->second.uid);
            destroyTyxVideoRender(it->second.render);
        }
        m_canvases.erase(it);
        return 0;
    });
}

int CScreenShareImpl::setScreenShareCanvasRect(void* view, TyxRect rect) {
    if (!_joinedCheck()) return 6;
    return _onEngineThread([&] {
        SHARE_INFO("canvas=" << view << ", rect, left=" << rect.left << ", top=" << rect.top
                             << ", right=" << rect.right << ", bottom=" << rect.bottom);
        return 0;
    });
}

int CScreenShareImpl::setScreenShareCanvasViewOrgin(void* view, PointTrack point) {
    if (!_joinedCheck()) return 6;
    return _onEngineThread([&] {
        SHARE_INFO("canvas=" << view << ", ptOrgin, x=" << point.x << ", y=" << point.y);
        return 0;
    });
}

// ---- render-sink events ----

void CScreenShareImpl::onFirstVideoFrame(uint32_t uid, const char*, uint32_t width, uint32_t height,
                                         TyxVideoRotation rotation) {
    // Raised on the engine thread, directly when already there and posted otherwise, so a post
    // that lands after destruction is dropped by _post.
    auto raise = [this, uid, width, height, rotation] {
        SHARE_TRACE((uid == m_ownUid ? "onSsFirstVideoFrameLocal,uid=" : "onSsFirstVideoFrame,uid=")
                    << uid << ",width=" << width << ",height=" << height << ",rotation=" << rotation);
        if (m_evHandler) m_evHandler->onFirstVideoFrame(uid, width, height);
    };
    CRtThread* thread = m_thread;
    if (thread && CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId())) {
        raise();
    } else {
        _post(raise);
    }
}

void CScreenShareImpl::onVideoSizeChanged(uint32_t uid, const char*, uint32_t width, uint32_t height,
                                          TyxVideoRotation rotation) {
    auto raise = [this, uid, width, height, rotation] {
        if (m_evHandler) m_evHandler->onScreenSizeChanged(uid, width, height, rotation);
    };
    CRtThread* thread = m_thread;
    if (thread && CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId())) {
        raise();
    } else {
        _post(raise);
    }
}

int CScreenShareImpl::onRenderData(uint32_t uid, const char*, void* data, int length, ovrtc::RTCMediaFormat& format) {
    // Only video formats (mediaType 1) are passed on; the others also return 0.
    if (format.mediaType != 1) return 0;
    TyxVideoFormat f = TyxVideoFormatFromRtc(format);
    ITyxScreenShareEvHandler* handler = m_evHandler;
    if (handler) handler->onScreenVideoData(uid, data, static_cast<uint32_t>(length), f);
    return 0;
}

// ---- remote-control peer messages ----

void CScreenShareImpl::onMessage(uint32_t, uint8_t* data, uint32_t length) {
    if (!data || length == 0) return;
    // Parsing stops at the first NUL within length, and a parse error yields a discarded value
    // rather than an exception.
    size_t n = strnlen(reinterpret_cast<const char*>(data), length);
    nlohmann::json j = nlohmann::json::parse(reinterpret_cast<const char*>(data),
                                             reinterpret_cast<const char*>(data) + n, nullptr, false);
    if (!j.is_object()) {
        SHARE_WARN("screen control message is not a JSON object, dropped");
        return;
    }
    // Reads an unsigned integer field; a missing, negative or non-integer value reads as 0.
    auto u = [&](const char* key) -> uint64_t {
        auto it = j.find(key);
        return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
    };
    auto type = j.find("msgType");
    // msgType must be 0 to 3, handled as start, stop, mouse and keyboard below; each case is only
    // logged.
    if (type == j.end() || !type->is_number_unsigned() || type->get<uint64_t>() > 3) return;
    switch (type->get<uint64_t>()) {
    case 0:
        SHARE_INFO("start control, Master=" << u("uid") << ", Controlled=" << m_ownUid);
        break;
    case 1:
        SHARE_INFO("stop control, Master=" << u("uid") << ", Controlled=" << m_ownUid);
        break;
    case 2:
        SHARE_INFO("mouse control, msgType=" << u("mouseMsgType") << ", x=" << u("mouseX") << ", y=" << u("mouseY")
                                             << ", delta=" << static_cast<int16_t>(u("delta")));
        break;
    default:
        SHARE_INFO("keyboard control, keyUpDown=" << static_cast<uint16_t>(u("keyUpDown"))
                                                  << ", scanCode=" << static_cast<uint16_t>(u("scanCode"))
                                                  << ", vCode=" << static_cast<uint16_t>(u("vCode")));
        break;
    }
}

// ---- statistics and quality ----

uint32_t CScreenShareImpl::_targetBitrate(const StreamInfo& stream) const {
    for (auto& info : m_shareInfos) {
        // The lower of the sharer's announced profile and the subscribed profile. Without a share
        // record, the target follows the last received width.
        if (info.uid == stream.uid) return TyxTargetBitrateOfProfile(std::min<int32_t>(info.profile, stream.profile));
    }
    return TyxTargetBitrateOfWidth(stream.latestWidth);
}

void CScreenShareImpl::onScreenShareSendStats(TyxEngineVideoSendStats& s) {
    if (s.uid != m_ownUid) return;
    const uint32_t now = GetTickCountEx();
    // Unsigned subtraction keeps dt correct across a wrap of the tick counter.
    const uint32_t dt = now - m_sendInfo.lastUploadTick;
    TyxEngineVideoSendStats& last = m_sendInfo.lastUpload;
    // Under 1.5 s since the last upload, only size changes are noted. The counters keep their
    // uploaded values, so the next rate covers the whole interval.
    if (dt < 1500) {
        if (s.width != last.width || s.height != last.height) {
            last.width = s.width;
            last.height = s.height;
            last.framerate = s.framerate;
            SHARE_INFO("res change, uid = " << s.uid << ", sourceID = " << s.sourceID << ", frame = " << s.framerate
                                            << ", width = " << s.width << ", height = " << s.height);
        }
        return;
    }
    TyxEngineVideoSendStats copy = s;
    copy.packetsSent = Rate(s.packetsSent, last.packetsSent, dt);
    copy.packetsLost = Rate(s.packetsLost, last.packetsLost, dt);
    copy.plisReceived = Rate(s.plisReceived, last.plisReceived, dt);
    // Bytes over dt ms into bits per second: 375000 bytes in 1500 ms give 2000000.
    int64_t bitrate = (s.bytesSent - last.bytesSent) * 8000 / static_cast<int64_t>(dt);
    m_sendInfo.lastUpload = s;
    m_sendInfo.lastUploadTick = now;
    // A negative value means a counter is below its last value. That period is not logged, but the
    // new values still become the baseline.
    if (bitrate >= 0 && copy.packetsSent >= 0 && copy.packetsLost >= 0 && copy.plisReceived >= 0) {
        CServerLogImpl::instance()->statZipScreenshare(copy, bitrate, m_sendInfo.bwe);
    }
}

void CScreenShareImpl::onScreenShareRecvStats(TyxEngineVideoRecvStats& s) {
    auto it = std::find_if(m_subscriptions.begin(), m_subscriptions.end(), [&](auto& x) { return x.uid == s.uid; });
    if (it == m_subscriptions.end()) return;
    StreamInfo& stream = *it;
    const uint32_t now = GetTickCountEx();
    const uint32_t dt = now - stream.lastUploadTick;
    TyxEngineVideoRecvStats& last = stream.lastUpload;
    if (dt < 1500) {
        if (s.width != last.width || s.height != last.height) {
            last.width = s.width;
            last.height = s.height;
            last.framerate = s.framerate;
            SHARE_INFO("res change, uid = " << s.uid << ", sourceID = " << s.sourceID << ", frame = " << s.framerate
                                            << ", width = " << s.width << ", height = " << s.height);
        }
    } else {
        TyxEngineVideoRecvStats copy = s;
        copy.packetsReceived = Rate(s.packetsReceived, last.packetsReceived, dt);
        copy.packetsLost = Rate(s.packetsLost, last.packetsLost, dt);
        copy.plisSent = Rate(s.plisSent, last.plisSent, dt);
        int64_t bitrate = (s.bytesReceived - last.bytesReceived) * 8000 / static_cast<int64_t>(dt);
        stream.lastUpload = s;
        stream.lastUploadTick = now;
        if (bitrate >= 0 && copy.packetsReceived >= 0 && copy.packetsLost >= 0 && copy.plisSent >= 0) {
            CServerLogImpl::instance()->statZipScreenshare(m_ownUid, copy, bitrate, stream.targetBitrate,
                                                           stream.availableBandwidth);
        }
    }
    // The byte difference since the previous call, in bits, taken on every call and not only on
    // uploads.
    stream.measuredBitrate = static_cast<uint32_t>(s.bytesReceived - stream.latestBytes) * 8u;
    stream.latestBytes = s.bytesReceived;
    stream.latestWidth = s.width;
    stream.latestFramerate = s.framerate;
}

void CScreenShareImpl::onScreenShareSendBweStats(TyxEngineVideoSendBweStats& r) {
    if (r.uid == m_ownUid) m_sendInfo.bwe = r;
}

void CScreenShareImpl::onScreenShareRecvBweStats(TyxEngineVideoRecvBweStats& r) {
    auto it = std::find_if(m_subscriptions.begin(), m_subscriptions.end(), [&](auto& x) { return x.uid == r.uid; });
    if (it == m_subscriptions.end()) return;
    // The target is recomputed and written back into r, so the caller's record carries it.
    it->availableBandwidth = static_cast<uint32_t>(r.availableReceiveBandwidth);
    it->targetBitrate = _targetBitrate(*it);
    r.targetReceiveBandwidth = static_cast<int32_t>(it->targetBitrate);
}

void CScreenShareImpl::onCalcSendQuality(bool& active, uint32_t& quality) {
    // Without an own share, there is nothing to score.
    if (!m_sharing) {
        active = false;
        return;
    }
    active = true;
    const uint32_t a = static_cast<uint32_t>(m_sendInfo.bwe.availableSendBandwidth);
    const uint32_t t = static_cast<uint32_t>(m_sendInfo.bwe.targetSendBandwidth);
    // For example, a = 600000 and t = 1000000 use the 1800000 row and score 2. If the encoder's
    // actual bitrate is at most a fifth of a, say 100000, the score becomes 5.
    quality = ScreenShareQuality(a, t);
    const int32_t actual = m_sendInfo.bwe.actualEncBitrate;
    if (actual > 0 && a / static_cast<uint32_t>(actual) >= 5) quality = 5;
}

void CScreenShareImpl::onCalcRecvQuality(uint32_t& count, uint32_t& sum) {
    // Every subscription counts, and each adds its score to sum.
    count = static_cast<uint32_t>(m_subscriptions.size());
    sum = 0;
    const uint32_t now = GetTickCountEx();
    for (auto& s : m_subscriptions) {
        // Flagged subscriptions and those under 10 s old score 5 without a bandwidth check.
        if (s.qualityFlag || now - s.startTick <= 9999) {
            sum += 5;
            continue;
        }
        s.targetBitrate = _targetBitrate(s);
        // Prefers the reported available bandwidth; the measured bitrate stands in when none was
        // reported.
        const uint32_t v = s.availableBandwidth != 0 ? s.availableBandwidth : s.measuredBitrate;
        uint32_t q = ScreenShareQuality(v, s.targetBitrate);
        if (s.availableBandwidth != 0) {
            // With an estimate, using a quarter or less of it scores 5: 1000000 available over
            // 200000 measured is 5. With only the measured rate, a score of 0 or 1 becomes 2 while
            // more than 9 frames per second arrive.
            if (q != 5 && s.measuredBitrate != 0 && s.availableBandwidth / s.measuredBitrate > 4) q = 5;
        } else if (q <= 1 && s.latestFramerate > 9) {
            q = 2;
        }
        sum += q;
    }
}

}  // namespace tyx
