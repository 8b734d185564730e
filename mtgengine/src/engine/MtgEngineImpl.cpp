/*
 * Builds the meeting engine on top of the collaboration engine: `initialize` hops to the default
 * network thread, which becomes the engine thread, creates that engine through the factory, then
 * wraps its interfaces in device, screen share, recording, live and whiteboard objects next to the
 * config, user manager, control and web client. Public calls forward through `_onEngineThread` to
 * private underscore versions, which use `m_tyxEngine`, `m_config` and `m_rest` without null
 * checks, so they rely on a completed `initialize`. The control's four sync signals are wired to
 * the whiteboard during setup and cut before the control is deleted. Teardown runs on the engine
 * thread whenever it can.
 */
#include "engine/MtgEngineImpl.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "modules/MtgModuleCores.h"
#include "mtg/IMtgStats.h"
#include "mtg/MtgEngine.h"
#include "rest/MtgRestApiImpl.h"
#include "tyx/TyxEngine.h"
#include "tyx/TyxRoomTypes.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgJson.h"
#include "util/MtgLog.h"

namespace mtg {

namespace {

// Pairs `createTyxEngine` with `destroyTyxEngine`, so an engine is always released by the destroy
// that matches its create.
MtgTyxEngineFactory DefaultFactory() {
    return MtgTyxEngineFactory{[] { return createTyxEngine(); },
                               [](tyx::ITyxEngine* e) { destroyTyxEngine(e); }};
}

// Copies a text field of `size` bytes into a zeroed field of the same size, cut to stay NUL-terminated.
void CopyField(char* to, const char* from, size_t size) {
    // For the fixed-size text fields below, strnlen stops at size - 1, so the last byte stays
    // zero: with size 8 and "abcdefghij", 7 bytes "abcdefg" are copied and byte 7 is NUL.
    std::memset(to, 0, size);
    std::memcpy(to, from, strnlen(from, size - 1));
}

bool IsWebAddress(const std::string& uri) {
    return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0;
}

}  // namespace

MtgEngineImpl::MtgEngineImpl() : MtgEngineImpl(DefaultFactory()) {}

MtgEngineImpl::MtgEngineImpl(MtgTyxEngineFactory factory) : m_factory(std::move(factory)) {
    // If either callback is empty, both are replaced, so a custom create is never paired with the
    // default destroy.
    if (!m_factory.create || !m_factory.destroy) m_factory = DefaultFactory();
}

MtgEngineImpl::~MtgEngineImpl() {
    // The teardown runs on the engine thread, so no collaboration-engine event or web reply can reach a
    // half-destroyed engine from there while it runs.
    CRtThread* thread = m_engineThread;
    // With no engine thread, a stopped one, or a call already on it, the teardown runs right here;
    // otherwise it is run synchronously there.
    if (thread && !thread->IsStopped() && !CRtThreadManager::IsEqualCurrentThread(thread->GetThreadId())) {
        int r = RtRunOnThreadSyn(thread, [this] { _uninitialize(); });
        // A negative result means the teardown could not run on that thread, so it runs here
        // instead of being skipped.
        if (r < 0) _uninitialize();
    } else {
        _uninitialize();
    }
}

// Every pointer is nulled after release, so a second call only resets flags and clears the lists.
// The control's slots are cut before it is deleted, while the whiteboard connected to them still
// exists. The collaboration engine goes last, after every wrapper built on its interfaces.
void MtgEngineImpl::_uninitialize() {
    m_ready = false;
    m_initialized = false;
    m_kickedOut = false;
    m_selfUser = nullptr;
    if (m_rest) {
        m_rest->clearAllTask();
        m_rest->ReleaseReference();
        m_rest = nullptr;
    }
    if (m_control) {
        m_control->sigModifyMeetingSyncInfo.disconnect_all();
        m_control->sigModifyPresenter.disconnect_all();
        m_control->sigModifyMeetingSyncType.disconnect_all();
        m_control->sigModifyFollowPresenterType.disconnect_all();
        delete m_control;
        m_control = nullptr;
    }
    delete m_userManager;
    m_userManager = nullptr;
    delete m_videoDeviceManager;
    m_videoDeviceManager = nullptr;
    delete m_audioDeviceManager;
    m_audioDeviceManager = nullptr;
    delete m_config;
    m_config = nullptr;
    delete m_svrRecord;
    m_svrRecord = nullptr;
    if (m_live) {
        m_live->setLayoutHandler(nullptr);
        delete m_live;
        m_live = nullptr;
    }
    delete m_screenShare;
    m_screenShare = nullptr;
    delete m_whiteboard;
    m_whiteboard = nullptr;
    m_conferenceHandle = 0;
    m_evHandler = nullptr;
    m_statsObserver = nullptr;
    if (m_tyxEngine) {
        tyx::ITyxEngine* engine = m_tyxEngine;
        // The member is cleared before destroy is called, so nothing reached during destruction
        // sees a pointer to an engine being destroyed.
        m_tyxEngine = nullptr;
        m_factory.destroy(engine);
    }
    m_cameraBindings.clear();
    m_selectedRecordDevice.clear();
    m_selectedPlaybackDevice.clear();
    m_meetingInfo.clear();
}

int32_t MtgEngineImpl::initialize(const char* appKey, IMtgEngineEvHandler* handler) {
    // A quick refusal without the thread hop; `_initialize` repeats the test atomically.
    if (m_initialized) {
        MTG_ERROR("kErrorAlreadyInitialized");
        return kMtgErrAlreadyInitialized;
    }
    CRtThread* thread = CRtThreadManager::Instance()->GetDefaultNetworkThread();
    // A negative r, whether from the hop or from `_initialize` itself, is reported as
    // kMtgErrState.
    int r = RtRunOnThreadSyn(thread, [this, appKey, handler] { return _initialize(appKey, handler); });
    return r < 0 ? kMtgErrState : r;
}

int32_t MtgEngineImpl::_initialize(const char* appKey, IMtgEngineEvHandler* handler) {
    // Two callers racing past the first test: only one gets here first.
    if (m_initialized.exchange(true)) {
        MTG_ERROR("kErrorAlreadyInitialized");
        return kMtgErrAlreadyInitialized;
    }
    MTG_INFO_UP("mtg version:" << getMtgVersion() << ",appKey=" << MtgRedact(appKey));
    m_meetingState = 0;
    m_evHandler = handler;
    // An engine kept from an earlier setup is reused; one is created only when none exists.
    if (!m_tyxEngine) m_tyxEngine = m_factory.create();
    if (!m_tyxEngine) {
        MTG_ERROR("create tyxengine failed ");
        return kMtgErrNotCreated;
    }
    // A null appKey is passed on as an empty string, here and for the site key below.
    int r = m_tyxEngine->initialize(appKey ? appKey : "", static_cast<tyx::ITyxEngineEvHandler*>(this));
    if (r != 0) {
        MTG_ERROR_UP("tyxengine initialize failed, ret=" << r);
        return r;
    }
    // Reached through `initialize`, this is the default network thread; every module below is
    // initialized with it.
    m_engineThread = CRtThreadManager::GetCurrentThread();

    if (!m_config) m_config = new MtgConfig();
    // Each object is created only when missing. `_tyxInterface` may return null, and the wrapper
    // then receives that null.
    if (!m_audioDeviceManager)
        m_audioDeviceManager = new CMtgAudioDeviceManagerImpl(
            m_tyxEngine,
            static_cast<tyx::IAudioDeviceManager*>(_tyxInterface(tyx::TYX_IID_AUDIO_DEVICE_MANAGER)), this);
    if (!m_videoDeviceManager)
        m_videoDeviceManager = new CMtgVideoDeviceManagerImpl(
            static_cast<tyx::IVideoDeviceManager*>(_tyxInterface(tyx::TYX_IID_VIDEO_DEVICE_MANAGER)), this);
    if (!m_screenShare)
        m_screenShare = new CScreenShareImpl(
            static_cast<tyx::ITyxScreenShare*>(_tyxInterface(tyx::TYX_IID_SCREEN_SHARE)));
    if (!m_userManager) m_userManager = new MtgUserManagerImpl();
    if (!m_control) m_control = new MtgControlImpl(m_config, m_tyxEngine, m_evHandler, m_userManager);
    if (!m_svrRecord)
        m_svrRecord =
            new MtgSvrRecordImpl(static_cast<tyx::ITyxSvrRecord*>(_tyxInterface(tyx::TYX_IID_SVR_RECORD)));
    if (!m_live) m_live = new CMtgLiveImpl(static_cast<tyx::ITyxLive*>(_tyxInterface(tyx::TYX_IID_LIVE)));
    if (!m_whiteboard)
        m_whiteboard =
            new CMtgWhiteboardImpl(static_cast<tyx::ITyxWhiteboard*>(_tyxInterface(tyx::TYX_IID_WHITEBOARD)));
    if (!m_rest) {
        // The web client is reference counted: this reference is dropped with ReleaseReference in
        // `_uninitialize`, not by delete.
        m_rest = new CMtgRestApiImpl();
        m_rest->AddReference();
    }

    m_config->setSiteKey(appKey ? appKey : "");

    // The control gets the web client and thread here, after both exist; host tokens it receives
    // are handed to `_onHostToken`.
    m_control->init(m_rest, m_engineThread);
    m_control->setHostTokenHandler([this](const std::string& token) { _onHostToken(token); });
    m_svrRecord->init(m_engineThread);
    m_live->init(m_engineThread);
    m_live->setLayoutHandler(this);
    m_screenShare->init(m_engineThread);
    m_audioDeviceManager->init(m_engineThread);
    m_videoDeviceManager->init(m_engineThread);
    m_whiteboard->init(m_engineThread);

    m_selfUser = m_userManager->getSelfUserInfo();

    m_whiteboard->setControl(m_control);
    // Disconnecting before each connect keeps a slot from being connected twice when this setup
    // runs again.
    m_control->sigModifyMeetingSyncInfo.disconnect(m_whiteboard);
    m_control->sigModifyMeetingSyncInfo.connect(m_whiteboard, &CMtgWhiteboardImpl::onModifyMeetingSyncInfo);
    m_control->sigModifyPresenter.disconnect(m_whiteboard);
    m_control->sigModifyPresenter.connect(m_whiteboard, &CMtgWhiteboardImpl::onModifyPresenter);
    m_control->sigModifyMeetingSyncType.disconnect(m_whiteboard);
    m_control->sigModifyMeetingSyncType.connect(m_whiteboard, &CMtgWhiteboardImpl::onModifyMeetingSyncType);
    m_control->sigModifyFollowPresenterType.disconnect(m_whiteboard);
    m_control->sigModifyFollowPresenterType.connect(m_whiteboard,
                                                    &CMtgWhiteboardImpl::onModifyFollowPresenterType);

    // Set only after every module is wired, so early failures above leave it false.
    m_ready = true;
    return kMtgOk;
}

void* MtgEngineImpl::_tyxInterface(tyx::TYX_INTERFACE_ID_TYPE id) {
    void* p = nullptr;
    // A nonzero answer yields null with a warning, and the module constructed with it receives
    // that null.
    if (m_tyxEngine->getInterface(id, &p) != 0) {
        MTG_WARN("tyxengine has no interface " << static_cast<int>(id));
        return nullptr;
    }
    return p;
}

// The static_casts adjust the pointer to the requested interface, so the control answers two ids
// with two different pointers. After teardown the members are null, and *out receives null with
// kMtgOk.
int32_t MtgEngineImpl::getInterface(MtgInterfaceIdType iid, void** out) {
    if (!out) return kMtgErrInvalidArg;
    switch (iid) {
        case kMtgIidAudioDeviceManager:
            *out = static_cast<IMtgAudioDeviceManager*>(m_audioDeviceManager);
            return kMtgOk;
        case kMtgIidVideoDeviceManager:
            *out = static_cast<IMtgVideoDeviceManager*>(m_videoDeviceManager);
            return kMtgOk;
        case kMtgIidSvrRecord:
            *out = static_cast<IMtgSvrRecord*>(m_svrRecord);
            return kMtgOk;
        case kMtgIidScreenShare:
            *out = static_cast<IMtgScreenShare*>(m_screenShare);
            return kMtgOk;
        case kMtgIidMtgControl:
            *out = static_cast<IMtgControl*>(m_control);
            return kMtgOk;
        case kMtgIidLive:
            *out = static_cast<IMtgLive*>(m_live);
            return kMtgOk;
        case kMtgIidWhiteboard:
            *out = static_cast<IMtgWhiteboard*>(m_whiteboard);
            return kMtgOk;
        case kMtgIidEduControl:
            *out = static_cast<IEduControl*>(m_control);
            return kMtgOk;
    }
    MTG_ERROR("invalid iid " << static_cast<int>(iid));
    return kMtgErrInvalidArg;
}

int32_t MtgEngineImpl::setOption(MtgOptionType type, void* data, uint32_t size) {
    return _onEngineThread([this, type, data, size] { return _setOption(type, data, size); });
}

int32_t MtgEngineImpl::_setOption(MtgOptionType type, void* data, uint32_t size) {
    switch (type) {
        case kMtgOptionServerURI: {
            if (!data || size == 0) return kMtgErrInvalidArg;
            const char* text = static_cast<const char*>(data);
            // strnlen bounds the read to size, so a buffer without a NUL is still read only within
            // size bytes.
            std::string uri(text, strnlen(text, size));
            if (!IsWebAddress(uri)) {
                MTG_ERROR("setOption serverURI refused: not an http or https address");
                return kMtgErrInvalidArg;
            }
            m_config->setServerURI(uri.c_str());
            return kMtgOk;
        }
        case kMtgOptionLocalVideoMirror:
        case kMtgOptionRenderHardware: {
            if (!data || size == 0) return kMtgErrInvalidArg;
            auto tyxType =
                type == kMtgOptionLocalVideoMirror ? tyx::localVideoMirrorPreview : tyx::renderHardware;
            // Exactly one byte is passed on whatever size was given, so the caller's value is read
            // as a single-byte flag.
            int r = m_tyxEngine->setOption(tyxType, data, 1);
            if (r != 0)
                MTG_ERROR("setOption " << static_cast<int>(type) << " refused by tyxengine, ret=" << r);
            return r;
        }
        case kMtgOptionProxy: {
            // The size must equal the struct's exactly; a shorter or longer buffer is refused
            // before any field is read.
            if (!data || size != sizeof(MtgProxyInfo)) return kMtgErrInvalidArg;
            const auto* given = static_cast<const MtgProxyInfo*>(data);
            // The copy makes each text field NUL-terminated before it reaches either engine.
            MtgProxyInfo proxy;
            proxy.type = given->type;
            CopyField(proxy.address, given->address, sizeof proxy.address);
            CopyField(proxy.username, given->username, sizeof proxy.username);
            CopyField(proxy.password, given->password, sizeof proxy.password);
            tyx::TyxProxyInfo copy;
            copy.type = proxy.type;
            std::memcpy(copy.address, proxy.address, sizeof copy.address);
            std::memcpy(copy.username, proxy.username, sizeof copy.username);
            std::memcpy(copy.password, proxy.password, sizeof copy.password);
            int r = m_tyxEngine->setOption(tyx::proxy, &copy, sizeof copy);
            // The password is zeroed in the local copy as soon as the collaboration engine has
            // answered.
            std::memset(copy.password, 0, sizeof copy.password);
            if (r != 0) {
                // Refused: the web client keeps the proxy it had, so both engines stay alike.
                MTG_ERROR("setOption proxy refused by tyxengine, ret=" << r);
                return r;
            }
            // The web client gets the proxy only after the collaboration engine accepts it.
            m_rest->setProxyInfo(proxy);
            std::memset(proxy.password, 0, sizeof proxy.password);
            return kMtgOk;
        }
        case kMtgOptionArea: {
            if (!data || size == 0) return kMtgErrInvalidArg;
            // Unlike the flags above, the area buffer is passed with the caller's own size.
            int r = m_tyxEngine->setOption(tyx::area, data, size);
            if (r != 0) MTG_ERROR("setOption area refused by tyxengine, ret=" << r);
            return r;
        }
    }
    MTG_INFO("Not support option type: " << static_cast<int>(type));
    return kMtgErrNotSupported;
}

int32_t MtgEngineImpl::setStatsObserver(IMtgEngineMediaStatsObserver* observer) {
    return _onEngineThread([this, observer] { return _setStatsObserver(observer); });
}

int32_t MtgEngineImpl::_setStatsObserver(IMtgEngineMediaStatsObserver* observer) {
    m_statsObserver = observer;
    // The engine registers itself, not the caller's observer, so it can forward the statistics; a
    // null observer detaches it from the collaboration engine.
    return m_tyxEngine->setStatsObserver(observer ? static_cast<tyx::ITyxEngineMediaStatsObserver*>(this)
                                                  : nullptr);
}

// The meeting life cycle (the private operations are in MtgEngineLifecycle.cpp).

int32_t MtgEngineImpl::createMeeting(const char* topic, const char* userDisplayName, const char* userName,
                                     const char* /*option*/) {
    // The option text is ignored; only topic and the two names reach `_createMeeting`.
    return _onEngineThread(
        [this, topic, userDisplayName, userName] { return _createMeeting(topic, userDisplayName, userName); });
}

int32_t MtgEngineImpl::closeMeeting() {
    return _onEngineThread([this] { return _closeMeeting(); });
}

int32_t MtgEngineImpl::joinMeeting(const char* meetingToken, uint64_t meetingId, uint32_t uid,
                                   const char* userDisplayName, const char* userName, const char* option) {
    return _onEngineThread([=, this] {
        return _joinMeeting(meetingToken, meetingId, uid, userDisplayName, userName, option);
    });
}

int32_t MtgEngineImpl::leaveMeeting() {
    return _onEngineThread([this] { return _leaveMeeting(); });
}

int32_t MtgEngineImpl::rejoinMeeting() {
    return _onEngineThread([this] { return _rejoinMeeting(); });
}

// The media, canvas and message operations and the relay of the collaboration engine's events and
// statistics are in MtgEngineRelay.cpp.

}  // namespace mtg
