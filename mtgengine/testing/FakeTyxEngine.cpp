/*
 * Implements a recording test double for the tyx engine and each of its sub-interfaces, used in
 * place of a real engine. Every interface method records a named call with its arguments formatted
 * as one comma-separated string, plus the calling thread id, and returns a result the test chose
 * with setResult or 0 by default. The handlers the code under test registers are kept in a shared
 * FakeTyxState behind one mutex; raise, post and raiseStats later call back into them on the
 * network thread. Sub-objects reach the engine through m_owner and record under prefixed names
 * such as "audio." or "wb.", so results and queries use those prefixed names.
 */
#include "FakeTyxEngine.h"

#include <cstring>
#include <sstream>

#include "rtutil/RtThread.h"
#include "tyx/TyxRoomTypes.h"

namespace mtgtest {

namespace {

// Returns 0 when the caller is not a thread known to CRtThreadManager, so tests can tell
// managed-thread calls from others by the recorded id.
unsigned long long CurrentThreadId() {
    CRtThread* t = CRtThreadManager::GetCurrentThread();
    return t ? t->GetThreadId() : 0;
}

// Generic case: anything with an ostream operator, including integers, enums already cast to int
// and void* (streamed as an address).
template <class T>
void Append(std::ostringstream& out, const T& v) {
    out << v;
}
// Goes through Arg so a null C string is written as "null" rather than streamed as a null char
// pointer; a real string "null" looks the same in the record.
inline void Append(std::ostringstream& out, const char* v) {
    out << Arg(v);
}
// Writes words rather than 1/0 so recorded bools read as "true" or "false".
inline void Append(std::ostringstream& out, bool v) {
    out << (v ? "true" : "false");
}

// Joins any number of values with commas, e.g. Args("room", 7u, true) gives "room,7,true" and
// Args((const char*)nullptr) gives "null".
template <class... A>
std::string Args(const A&... a) {
    std::ostringstream out;
    // The fold expression below writes a comma before every item except the first, using this
    // flag, and evaluates left to right so the argument order is kept.
    bool first = true;
    ((out << (first ? "" : ","), Append(out, a), first = false), ...);
    return out.str();
}

// All raised events run on the default network thread; the fake's own destructor comment assumes
// the engine is torn down there too.
CRtThread* EngineThread() {
    return CRtThreadManager::Instance()->GetDefaultNetworkThread();
}

}  // namespace

// Used by the record format and by tests that build the expected argument strings themselves.
std::string Arg(const char* text) {
    return text ? std::string(text) : std::string("null");
}

// The create function returns the same fake pointer on every call and sets the taken flag; the
// destroy function deletes whatever engine pointer it is given.
mtg::MtgTyxEngineFactory FakeTyxFactory(FakeTyxEngine* fake) {
    // The factory owns the fake until the engine takes it; an engine never initialised never takes it.
    struct Holder {
        FakeTyxEngine* fake = nullptr;
        bool taken = false;
        ~Holder() {
            if (!taken) delete fake;
        }
    };
    // Shared by both lambdas and every copy of the factory, so Holder's destructor, and with it
    // the delete of an untaken fake, runs only when the last copy goes away.
    auto holder = std::make_shared<Holder>();
    holder->fake = fake;
    return mtg::MtgTyxEngineFactory{[holder]() -> tyx::ITyxEngine* {
                                        holder->taken = true;
                                        return holder->fake;
                                    },
                                    [](tyx::ITyxEngine* engine) { delete engine; }};
}

// State and alive flag are each held by shared_ptr so closures copied out of the fake can still
// read them after the fake is deleted.
FakeTyxEngine::FakeTyxEngine()
    : m_state(std::make_shared<FakeTyxState>()), m_aliveFlag(std::make_shared<std::atomic<bool>>(true)) {}

// Under the lock, marking the state dead and dropping every handler means a raise or post already
// queued finds alive false and calls nothing.
FakeTyxEngine::~FakeTyxEngine() {
    std::lock_guard<std::mutex> g(m_state->mutex);
    m_state->alive = false;
    m_state->handler = nullptr;
    m_state->statsObserver = nullptr;
    m_state->mediaExHandler = nullptr;
    // Separate atomic flag for holders of m_aliveFlag that need to check liveness without taking
    // the state mutex.
    m_aliveFlag->store(false);
}

// Keyed by the exact recorded name, including sub-object prefixes, e.g.
// setResult("audio.getRecordDevicesCount", 2) makes that count return 2; a later call for the same
// name replaces the value.
void FakeTyxEngine::setResult(const std::string& name, int result) {
    std::lock_guard<std::mutex> g(m_state->mutex);
    m_state->results[name] = result;
}

// Returns a copy taken under the lock, so the caller can inspect it while other threads keep
// recording.
std::vector<FakeCall> FakeTyxEngine::calls() const {
    std::lock_guard<std::mutex> g(m_state->mutex);
    return m_state->calls;
}

// Linear scan keeping recording order; an unknown name gives an empty vector.
std::vector<FakeCall> FakeTyxEngine::calls(const std::string& name) const {
    std::lock_guard<std::mutex> g(m_state->mutex);
    std::vector<FakeCall> out;
    for (const auto& c : m_state->calls)
        if (c.name == name) out.push_back(c);
    return out;
}

// Counts by filtering a full copy, so it costs a scan of every recorded call.
int FakeTyxEngine::count(const std::string& name) const {
    return static_cast<int>(calls(name).size());
}

// Empty string both when the name was never called and when its last call had no arguments; count
// tells these apart.
std::string FakeTyxEngine::lastArgs(const std::string& name) const {
    auto all = calls(name);
    return all.empty() ? std::string() : all.back().args;
}

// Only the call log is cleared; configured results and registered handlers stay.
void FakeTyxEngine::clearCalls() {
    std::lock_guard<std::mutex> g(m_state->mutex);
    m_state->calls.clear();
}

// Read under the lock; becomes null after the destructor runs.
tyx::ITyxEngineEvHandler* FakeTyxEngine::handler() const {
    std::lock_guard<std::mutex> g(m_state->mutex);
    return m_state->handler;
}

tyx::ITyxEngineMediaStatsObserver* FakeTyxEngine::statsObserver() const {
    std::lock_guard<std::mutex> g(m_state->mutex);
    return m_state->statsObserver;
}

// Every interface method ends here. The call is logged before the result is looked up, so calls
// that the test made fail still appear in calls().
int FakeTyxEngine::record_(const std::string& name, const std::string& args) {
    std::lock_guard<std::mutex> g(m_state->mutex);
    m_state->calls.push_back(FakeCall{name, args, CurrentThreadId()});
    auto it = m_state->results.find(name);
    return it == m_state->results.end() ? 0 : it->second;
}

// Delivers an event through RtRunOnThreadSyn on the network thread; with no live handler
// registered, fn is not called at all.
void FakeTyxEngine::raise(std::function<void(tyx::ITyxEngineEvHandler*)> fn) {
    // Captures the shared state instead of this, so the closure never touches the fake object
    // itself.
    std::shared_ptr<FakeTyxState> state = m_state;
    RtRunOnThreadSyn(EngineThread(), [state, fn] {
        tyx::ITyxEngineEvHandler* h = nullptr;
        {
            std::lock_guard<std::mutex> g(state->mutex);
            if (state->alive) h = state->handler;
        }
        // Called after the lock is released: the handler may call back into the fake, and record_
        // takes the same non-recursive mutex.
        if (h) fn(h);
    });
}

// Same lookup as raise, but queued with RtPostToThread instead of RtRunOnThreadSyn.
void FakeTyxEngine::post(std::function<void(tyx::ITyxEngineEvHandler*)> fn) {
    std::shared_ptr<FakeTyxState> state = m_state;
    RtPostToThread(EngineThread(), [state, fn] {
        // The engine thread runs events one at a time, and the fake is destroyed on that thread too (the
        // engine object tears down there), so a fake found alive here stays alive during the call.
        tyx::ITyxEngineEvHandler* h = nullptr;
        {
            std::lock_guard<std::mutex> g(state->mutex);
            if (state->alive) h = state->handler;
        }
        if (h) fn(h);
    });
}

// Same pattern as raise, for the stats observer set through setStatsObserver.
void FakeTyxEngine::raiseStats(std::function<void(tyx::ITyxEngineMediaStatsObserver*)> fn) {
    std::shared_ptr<FakeTyxState> state = m_state;
    RtRunOnThreadSyn(EngineThread(), [state, fn] {
        tyx::ITyxEngineMediaStatsObserver* o = nullptr;
        {
            std::lock_guard<std::mutex> g(state->mutex);
            if (state->alive) o = state->statsObserver;
        }
        if (o) fn(o);
    });
}

// --- tyx::ITyxEngine ---

int FakeTyxEngine::initialize(const char* appKey, tyx::ITyxEngineEvHandler* handler) {
    // A nonzero configured result returns before any state check, so the handler is not stored.
    int r = record_("initialize", Args(appKey));
    if (r != 0) return r;
    std::lock_guard<std::mutex> g(m_state->mutex);
    // A handler is already set: a second initialize is rejected with 8 and the first handler is
    // kept.
    if (m_state->handler) return 8;
    // A null handler returns 3 and leaves the engine uninitialised, so a later initialize can
    // still succeed.
    if (!handler) return 3;
    m_state->handler = handler;
    return 0;
}

// Forwards to the two-argument form, so this is recorded once as "initialize" with only the app
// key.
int FakeTyxEngine::initialize(const tyx::TyxEngineConfig& config) {
    return initialize(config.appKey, config.eventHandler);
}

// Hands out pointers to members of this fake (or the fake itself), so they remain valid only while
// the fake lives and must not be deleted by the caller.
int FakeTyxEngine::getInterface(tyx::TYX_INTERFACE_ID_TYPE id, void** out) {
    int r = record_("getInterface", Args(static_cast<int>(id)));
    // Checked after recording but before the configured result, so a null out returns 3 even when
    // a result was set for getInterface.
    if (!out) return 3;
    if (r != 0) return r;
    switch (id) {
        case tyx::TYX_IID_AUDIO_DEVICE_MANAGER:
            *out = static_cast<tyx::IAudioDeviceManager*>(&audio);
            return 0;
        case tyx::TYX_IID_VIDEO_DEVICE_MANAGER:
            *out = static_cast<tyx::IVideoDeviceManager*>(&video);
            return 0;
        // The media-ex interface is implemented by the engine fake itself, so its calls go to
        // setEventHandler and enableMediaDataCallback below.
        case tyx::TYX_IID_MEDIA_EX:
            *out = static_cast<tyx::ITyxMediaEx*>(this);
            return 0;
        case tyx::TYX_IID_SCREEN_SHARE:
            *out = static_cast<tyx::ITyxScreenShare*>(&share);
            return 0;
        case tyx::TYX_IID_WHITEBOARD:
            *out = static_cast<tyx::ITyxWhiteboard*>(&whiteboard);
            return 0;
        case tyx::TYX_IID_SVR_RECORD:
            *out = static_cast<tyx::ITyxSvrRecord*>(&record);
            return 0;
        case tyx::TYX_IID_LIVE:
            *out = static_cast<tyx::ITyxLive*>(&live);
            return 0;
        // This reserved id returns 5 and leaves out unchanged.
        case tyx::TYX_IID_RESERVED_6:
            return 5;
    }
    // Any id not in the switch returns 3 with out unchanged.
    return 3;
}

int FakeTyxEngine::joinRoom(const char* roomToken, const char* roomName, unsigned uid,
                            const char* userDisplayName, const char* userData) {
    // E.g. joinRoom("tok", nullptr, 42, "Ann", nullptr) records "tok,null,42,Ann,null".
    return record_("joinRoom", Args(roomToken, roomName, uid, userDisplayName, userData));
}
int FakeTyxEngine::leaveRoom() {
    // Calls without parameters record an empty args string.
    return record_("leaveRoom", "");
}
int FakeTyxEngine::rejoinRoom() {
    return record_("rejoinRoom", "");
}
int FakeTyxEngine::modifyDisplayName(const char* name) {
    return record_("modifyDisplayName", Args(name));
}
int FakeTyxEngine::sendExtendedUserData(const char* data) {
    return record_("sendExtendedUserData", Args(data));
}
int FakeTyxEngine::setAudioMode(tyx::TyxAudioMode mode) {
    // Enums are cast to int so the record holds their numeric value.
    return record_("setAudioMode", Args(static_cast<int>(mode)));
}
int FakeTyxEngine::enableLocalAudio(bool enable) {
    return record_("enableLocalAudio", Args(enable));
}
int FakeTyxEngine::startAudio() {
    return record_("startAudio", "");
}
int FakeTyxEngine::stopAudio() {
    return record_("stopAudio", "");
}
int FakeTyxEngine::muteAudio() {
    return record_("muteAudio", "");
}
int FakeTyxEngine::unmuteAudio() {
    return record_("unmuteAudio", "");
}
int FakeTyxEngine::startVideo(tyx::TyxVideoProfileType profile, const char* sourceId,
                              tyx::TyxVideoStreamMode mode) {
    return record_("startVideo", Args(static_cast<int>(profile), sourceId, static_cast<int>(mode)));
}
int FakeTyxEngine::stopVideo(const char* sourceId) {
    return record_("stopVideo", Args(sourceId));
}
int FakeTyxEngine::muteVideo(const char* sourceId) {
    return record_("muteVideo", Args(sourceId));
}
int FakeTyxEngine::unmuteVideo(const char* sourceId) {
    return record_("unmuteVideo", Args(sourceId));
}
int FakeTyxEngine::subscribeAudio(unsigned uid) {
    return record_("subscribeAudio", Args(uid));
}
int FakeTyxEngine::unsubscribeAudio(unsigned uid) {
    return record_("unsubscribeAudio", Args(uid));
}
int FakeTyxEngine::startAudioRecording(unsigned uid, const char* path, int quality) {
    return record_("startAudioRecording", Args(uid, path, quality));
}
int FakeTyxEngine::stopAudioRecording(unsigned uid) {
    return record_("stopAudioRecording", Args(uid));
}
int FakeTyxEngine::startAudioDump(const char* path, long long maxFileSize) {
    return record_("startAudioDump", Args(path, maxFileSize));
}
int FakeTyxEngine::stopAudioDump() {
    return record_("stopAudioDump", "");
}
int FakeTyxEngine::subscribeVideo(unsigned uid, tyx::TyxVideoProfileType profile, const char* sourceId) {
    return record_("subscribeVideo", Args(uid, static_cast<int>(profile), sourceId));
}
int FakeTyxEngine::unsubscribeVideo(unsigned uid, const char* sourceId) {
    return record_("unsubscribeVideo", Args(uid, sourceId));
}
int FakeTyxEngine::addOrUpdateVideoCanvas(void* canvas, unsigned uid, tyx::TyxVideoRenderMode mode,
                                          const char* bkColor, const char* sourceId) {
    // The canvas pointer is recorded as its streamed address, so tests compare against the same
    // pointer formatted the same way.
    return record_("addOrUpdateVideoCanvas", Args(canvas, uid, static_cast<int>(mode), bkColor, sourceId));
}
int FakeTyxEngine::removeVideoCanvas(void* canvas) {
    return record_("removeVideoCanvas", Args(canvas));
}
int FakeTyxEngine::snapshot(unsigned uid, const char* sourceId) {
    return record_("snapshot", Args(uid, sourceId));
}
int FakeTyxEngine::sendMessage(unsigned uid, const unsigned char* data, unsigned length) {
    // The payload is copied as raw bytes of the given length, so it may hold commas or NUL
    // characters; a null data pointer records "null".
    std::string bytes = data ? std::string(reinterpret_cast<const char*>(data), length) : std::string("null");
    // Payload goes after uid and length, e.g. uid 7, data "hi", length 2 records "7,2,hi".
    return record_("sendMessage", Args(uid, length) + "," + bytes);
}
int FakeTyxEngine::setStatsObserver(tyx::ITyxEngineMediaStatsObserver* observer) {
    // Only whether an observer was given is recorded, not its address.
    int r = record_("setStatsObserver", observer ? "set" : "null");
    // A nonzero configured result leaves the previous observer in place.
    if (r != 0) return r;
    std::lock_guard<std::mutex> g(m_state->mutex);
    m_state->statsObserver = observer;
    return 0;
}
// Records "type,size,shown", where shown depends on the option kind; options matching no branch
// record an empty shown, leaving a trailing comma.
int FakeTyxEngine::setOption(tyx::TyxEngineOptionType type, void* value, unsigned size) {
    std::string shown;
    // String options are tested first, so a one-byte string such as "a" records as "a" rather than
    // as the number 97.
    if (value && (type == tyx::serverURI || type == tyx::area || type == tyx::logServerURI ||
                  type == tyx::clientTag)) {
        // Copies at most size bytes and stops at the first NUL, so an unterminated buffer is still
        // read within size.
        shown = std::string(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
    } else if (value && size == 1) {
        // Any other one-byte value is recorded as its unsigned numeric value, e.g. a byte 1 gives
        // "1".
        shown = std::to_string(static_cast<int>(*static_cast<const unsigned char*>(value)));
    } else if (value && type == tyx::proxy && size == sizeof(tyx::TyxProxyInfo)) {
        const auto* p = static_cast<const tyx::TyxProxyInfo*>(value);
        shown = std::to_string(p->type) + "," + p->address + "," + p->username + "," + p->password;
    }
    return record_("setOption", Args(static_cast<int>(type), size) + "," + shown);
}

// --- tyx::ITyxMediaEx ---

int FakeTyxEngine::setEventHandler(tyx::ITyxMediaExEvHandler* handler) {
    // Unlike setStatsObserver, the handler is stored whatever the configured result, and that
    // result is then returned.
    int r = record_("mediaEx.setEventHandler", handler ? "set" : "null");
    std::lock_guard<std::mutex> g(m_state->mutex);
    m_state->mediaExHandler = handler;
    return r;
}
int FakeTyxEngine::enableMediaDataCallback(bool enable) {
    return record_("mediaEx.enableMediaDataCallback", Args(enable));
}

// --- devices ---

#define FAKE_CALL(prefix, name, ...) m_owner->record_(prefix name, Args(__VA_ARGS__))
// FAKE_CALL and FAKE_CALL0 join the prefix and name literals into one name, e.g. "audio." "setAGC"
// becomes "audio.setAGC", and record through the owning engine.
#define FAKE_CALL0(prefix, name) m_owner->record_(prefix name, "")

// The configured result doubles as the device count; it is truncated to 16 bits, so 70000 would
// come out as 4464.
uint16_t FakeAudioDeviceManager::getRecordDevicesCount() {
    return static_cast<uint16_t>(FAKE_CALL0("audio.", "getRecordDevicesCount"));
}
// Output buffers are cleared first so callers see empty strings whatever result is returned.
int FakeAudioDeviceManager::getRecordDeviceInfo(uint16_t index, char* deviceId, char* deviceName) {
    if (deviceId) deviceId[0] = 0;
    if (deviceName) deviceName[0] = 0;
    return FAKE_CALL("audio.", "getRecordDeviceInfo", index);
}
int FakeAudioDeviceManager::setRecordDevice(const char* deviceId) {
    return FAKE_CALL("audio.", "setRecordDevice", deviceId);
}
int FakeAudioDeviceManager::getRecordDevice(char* deviceId) {
    if (deviceId) deviceId[0] = 0;
    return FAKE_CALL0("audio.", "getRecordDevice");
}
uint16_t FakeAudioDeviceManager::getPlaybackDevicesCount() {
    return static_cast<uint16_t>(FAKE_CALL0("audio.", "getPlaybackDevicesCount"));
}
int FakeAudioDeviceManager::getPlaybackDeviceInfo(uint16_t index, char* deviceId, char* deviceName) {
    if (deviceId) deviceId[0] = 0;
    if (deviceName) deviceName[0] = 0;
    return FAKE_CALL("audio.", "getPlaybackDeviceInfo", index);
}
int FakeAudioDeviceManager::setPlaybackDevice(const char* deviceId) {
    return FAKE_CALL("audio.", "setPlaybackDevice", deviceId);
}
int FakeAudioDeviceManager::getPlaybackDevice(char* deviceId) {
    if (deviceId) deviceId[0] = 0;
    return FAKE_CALL0("audio.", "getPlaybackDevice");
}
int FakeAudioDeviceManager::setRecordDeviceVolume(uint32_t volume) {
    return FAKE_CALL("audio.", "setRecordDeviceVolume", volume);
}
int FakeAudioDeviceManager::getRecordDeviceVolume(uint32_t* volume) {
    // Out-parameters are set to zero before recording, so callers never read an uninitialised
    // value.
    if (volume) *volume = 0;
    return FAKE_CALL0("audio.", "getRecordDeviceVolume");
}
int FakeAudioDeviceManager::setRecordDeviceMute(bool mute) {
    return FAKE_CALL("audio.", "setRecordDeviceMute", mute);
}
bool FakeAudioDeviceManager::getRecordDeviceMute() {
    // Mute getters report the configured result as the state: any nonzero value reads as muted.
    return FAKE_CALL0("audio.", "getRecordDeviceMute") != 0;
}
int FakeAudioDeviceManager::setPlaybackDeviceVolume(uint32_t volume) {
    return FAKE_CALL("audio.", "setPlaybackDeviceVolume", volume);
}
int FakeAudioDeviceManager::getPlaybackDeviceVolume(uint32_t* volume) {
    if (volume) *volume = 0;
    return FAKE_CALL0("audio.", "getPlaybackDeviceVolume");
}
int FakeAudioDeviceManager::setPlaybackDeviceMute(bool mute) {
    return FAKE_CALL("audio.", "setPlaybackDeviceMute", mute);
}
bool FakeAudioDeviceManager::getPlaybackDeviceMute() {
    return FAKE_CALL0("audio.", "getPlaybackDeviceMute") != 0;
}
int FakeAudioDeviceManager::setLoudspeakerStatus(bool on) {
    return FAKE_CALL("audio.", "setLoudspeakerStatus", on);
}
int FakeAudioDeviceManager::getLoudspeakerStatus(bool* on) {
    if (on) *on = false;
    return FAKE_CALL0("audio.", "getLoudspeakerStatus");
}
int FakeAudioDeviceManager::startRecordDeviceTest() {
    return FAKE_CALL0("audio.", "startRecordDeviceTest");
}
int FakeAudioDeviceManager::stopRecordDeviceTest() {
    return FAKE_CALL0("audio.", "stopRecordDeviceTest");
}
int FakeAudioDeviceManager::startPlaybackDeviceTest(const char* filePath, bool loop) {
    return FAKE_CALL("audio.", "startPlaybackDeviceTest", filePath, loop);
}
int FakeAudioDeviceManager::stopPlaybackDeviceTest() {
    return FAKE_CALL0("audio.", "stopPlaybackDeviceTest");
}
int FakeAudioDeviceManager::setAGC(bool enable) {
    return FAKE_CALL("audio.", "setAGC", enable);
}
int FakeAudioDeviceManager::setAEC(bool enable) {
    return FAKE_CALL("audio.", "setAEC", enable);
}
int FakeAudioDeviceManager::setNS(bool enable) {
    return FAKE_CALL("audio.", "setNS", enable);
}
int FakeAudioDeviceManager::setHPF(bool enable) {
    return FAKE_CALL("audio.", "setHPF", enable);
}
int FakeAudioDeviceManager::setLocalAudioShare(bool enable) {
    return FAKE_CALL("audio.", "setLocalAudioShare", enable);
}

uint16_t FakeVideoDeviceManager::getDevicesCount() {
    return static_cast<uint16_t>(FAKE_CALL0("video.", "getDevicesCount"));
}
int FakeVideoDeviceManager::getDeviceInfo(uint16_t index, char* deviceId, char* deviceName) {
    if (deviceId) deviceId[0] = 0;
    if (deviceName) deviceName[0] = 0;
    return FAKE_CALL("video.", "getDeviceInfo", index);
}
int FakeVideoDeviceManager::setDevice(const char* deviceId, const char* sourceId) {
    return FAKE_CALL("video.", "setDevice", deviceId, sourceId);
}
int FakeVideoDeviceManager::getDevice(char* deviceId, const char* sourceId) {
    if (deviceId) deviceId[0] = 0;
    // Only the source id is recorded; the output buffer is cleared, not filled.
    return FAKE_CALL("video.", "getDevice", sourceId);
}
int FakeVideoDeviceManager::startPreview(const char* deviceId, tyx::TyxVideoProfileType profile) {
    return FAKE_CALL("video.", "startPreview", deviceId, static_cast<int>(profile));
}
int FakeVideoDeviceManager::stopPreview(const char* deviceId) {
    return FAKE_CALL("video.", "stopPreview", deviceId);
}
int FakeVideoDeviceManager::addOrUpdatePreviewCanvas(void* view, const char* deviceId,
                                                     tyx::TyxVideoRenderMode mode, const char* bkColor) {
    return FAKE_CALL("video.", "addOrUpdatePreviewCanvas", view, deviceId, static_cast<int>(mode), bkColor);
}
int FakeVideoDeviceManager::removePreviewCanvas(void* view) {
    return FAKE_CALL("video.", "removePreviewCanvas", view);
}
int FakeVideoDeviceManager::switchDevice(const char* deviceId) {
    return FAKE_CALL("video.", "switchDevice", deviceId);
}
int FakeVideoDeviceManager::getDevicePosition(tyx::TyxVideoDevicePosition*, const char* deviceId) {
    return FAKE_CALL("video.", "getDevicePosition", deviceId);
}
// Records the call and always returns null, so no external capturer object ever exists in tests.
tyx::ITyxVideoExtCapturer* FakeVideoDeviceManager::createVideoExternalCapturer() {
    FAKE_CALL0("video.", "createVideoExternalCapturer");
    return nullptr;
}
int FakeVideoDeviceManager::destroyVideoExternalCapturer(tyx::ITyxVideoExtCapturer* capturer) {
    return FAKE_CALL("video.", "destroyVideoExternalCapturer", static_cast<void*>(capturer));
}
int FakeVideoDeviceManager::setDevice(tyx::ITyxVideoExtCapturer* capturer, const char* sourceId) {
    // Recorded under "video.setDeviceExternal" so it stays distinct from the device-id overload of
    // setDevice.
    return FAKE_CALL("video.", "setDeviceExternal", static_cast<void*>(capturer), sourceId);
}
int FakeVideoDeviceManager::addOrUpdateExternalVideoCanvas(void* view, tyx::ITyxVideoExtCapturer* capturer,
                                                           tyx::TyxVideoRenderMode mode,
                                                           const char* bkColor) {
    return FAKE_CALL("video.", "addOrUpdateExternalVideoCanvas", view, static_cast<void*>(capturer),
                     static_cast<int>(mode), bkColor);
}
int FakeVideoDeviceManager::removeExternalVideoCanvas(void* view) {
    return FAKE_CALL("video.", "removeExternalVideoCanvas", view);
}

// --- feature modules ---

namespace {

// Nested into an outer Args call the four fields become four comma-separated items, e.g. frame
// rate 15 with rect {0,0,100,50} records "15,0,0,100,50,..."; a null rect takes a single "null"
// field instead.
std::string RectArgs(const tyx::TyxRect* rect) {
    return rect ? Args(rect->left, rect->top, rect->right, rect->bottom) : std::string("null");
}
std::string PointArgs(const tyx::PointTrack& p) {
    return Args(p.x, p.y);
}
// Records the stroke's scalar fields, its content and only the number of points, not the points
// themselves.
std::string StrokeArgs(const tyx::TyxStroke* s) {
    if (!s) return "null";
    return Args(s->strokeType, s->strokeOwnerId, s->strokeIndex, s->attr1, s->attr2, s->attr3, s->attr4,
                s->content.c_str(), s->points.size());
}

}  // namespace

// The handler is stored on this sub-object, not in the shared state, so raise and post never reach
// it, and it is set even when the configured result is nonzero.
int FakeScreenShare::setEventHandler(tyx::ITyxScreenShareEvHandler* h) {
    handler = h;
    return FAKE_CALL("share.", "setEventHandler", h ? "set" : "null");
}
int FakeScreenShare::setAnnotationEventHandler(tyx::ITyxAnnotationEvHandler* h) {
    annotationHandler = h;
    return FAKE_CALL("share.", "setAnnotationEventHandler", h ? "set" : "null");
}
int FakeScreenShare::startScreenShare(unsigned frameRate, const tyx::TyxRect* rect,
                                      tyx::TyxVideoProfileType profile, tyx::TyxVideoStreamMode mode) {
    return FAKE_CALL("share.", "startScreenShare", frameRate, RectArgs(rect), static_cast<int>(profile),
                     static_cast<int>(mode));
}
int FakeScreenShare::startScreenShareByScreenRect(const tyx::TyxRect* rect, unsigned frameRate,
                                                  tyx::TyxVideoProfileType profile,
                                                  tyx::TyxVideoStreamMode mode) {
    return FAKE_CALL("share.", "startScreenShareByScreenRect", RectArgs(rect), frameRate,
                     static_cast<int>(profile), static_cast<int>(mode));
}
int FakeScreenShare::startScreenShareByCanvas(void* canvas, unsigned frameRate, tyx::TyxVideoProfileType profile,
                                              tyx::TyxVideoStreamMode mode) {
    return FAKE_CALL("share.", "startScreenShareByCanvas", canvas, frameRate, static_cast<int>(profile),
                     static_cast<int>(mode));
}
int FakeScreenShare::stopScreenShare() {
    return FAKE_CALL0("share.", "stopScreenShare");
}
// Only the count is recorded; the pointer list is not read.
int FakeScreenShare::setExcludeShareFilter(int count, void**) {
    return FAKE_CALL("share.", "setExcludeShareFilter", count);
}
int FakeScreenShare::updateScreenShareRect(const tyx::TyxRect* rect) {
    return FAKE_CALL("share.", "updateScreenShareRect", RectArgs(rect));
}
int FakeScreenShare::enableSpeakerCapture(bool enable) {
    return FAKE_CALL("share.", "enableSpeakerCapture", enable);
}
int FakeScreenShare::startWindowShare(void* window) {
    return FAKE_CALL("share.", "startWindowShare", window);
}
int FakeScreenShare::stopWindowShare(void* window) {
    return FAKE_CALL("share.", "stopWindowShare", window);
}
int FakeScreenShare::addOrUpdateCanvas(void* view, unsigned uid, tyx::TyxVideoRenderMode mode,
                                       const char* bkColor) {
    return FAKE_CALL("share.", "addOrUpdateCanvas", view, uid, static_cast<int>(mode), bkColor);
}
int FakeScreenShare::removeCanvas(void* view) {
    return FAKE_CALL("share.", "removeCanvas", view);
}
int FakeScreenShare::setScreenShareCanvasRect(void* view, tyx::TyxRect rect) {
    return FAKE_CALL("share.", "setScreenShareCanvasRect", view, RectArgs(&rect));
}
int FakeScreenShare::setScreenShareCanvasViewOrgin(void* view, tyx::PointTrack point) {
    return FAKE_CALL("share.", "setScreenShareCanvasViewOrgin", view, PointArgs(point));
}
int FakeScreenShare::subscribeScreenShare(unsigned uid, tyx::TyxVideoProfileType profile) {
    return FAKE_CALL("share.", "subscribeScreenShare", uid, static_cast<int>(profile));
}
int FakeScreenShare::unsubscribeScreenShare(unsigned uid) {
    return FAKE_CALL("share.", "unsubscribeScreenShare", uid);
}
int FakeScreenShare::addAnnotationCanvas(void* view, unsigned long long antId) {
    return FAKE_CALL("share.", "addAnnotationCanvas", view, antId);
}
int FakeScreenShare::removeAnnotationCanvas(void* view) {
    return FAKE_CALL("share.", "removeAnnotationCanvas", view);
}
int FakeScreenShare::setCanvasRect(void* view, tyx::TyxRect rect) {
    return FAKE_CALL("share.", "setCanvasRect", view, RectArgs(&rect));
}
int FakeScreenShare::setCanvasViewOrgin(void* view, tyx::PointTrack point) {
    return FAKE_CALL("share.", "setCanvasViewOrgin", view, PointArgs(point));
}
int FakeScreenShare::startAnnotation(unsigned long long* antId) {
    // The annotation id out-parameter is set to 0 before recording, whatever result is configured.
    if (antId) *antId = 0;
    return FAKE_CALL0("share.", "startAnnotation");
}
int FakeScreenShare::stopAnnotation(unsigned long long antId) {
    return FAKE_CALL("share.", "stopAnnotation", antId);
}
// On success both screen share and whiteboard hand out the single FakeAnnotation owned by the
// engine, so its calls are recorded under "ant." whichever canvas was named.
int FakeScreenShare::getAnnotation(void* view, tyx::ITyxAnnotation** out) {
    int r = FAKE_CALL("share.", "getAnnotation", view);
    // A nonzero configured result returns null through out, so callers see no annotation.
    if (out) *out = r == 0 ? &m_owner->annotation : nullptr;
    return r;
}
int FakeScreenShare::startScreenControl(unsigned uid) {
    return FAKE_CALL("share.", "startScreenControl", uid);
}
int FakeScreenShare::stopScreenControl(unsigned uid) {
    return FAKE_CALL("share.", "stopScreenControl", uid);
}
int FakeScreenShare::enableMediaDataCallback(bool enable) {
    return FAKE_CALL("share.", "enableMediaDataCallback", enable);
}
tyx::ITyxVideoExtCapturer* FakeScreenShare::createVideoExternalCapturer() {
    FAKE_CALL0("share.", "createVideoExternalCapturer");
    return nullptr;
}
int FakeScreenShare::destroyVideoExternalCapturer(tyx::ITyxVideoExtCapturer* capturer) {
    return FAKE_CALL("share.", "destroyVideoExternalCapturer", static_cast<void*>(capturer));
}
int FakeScreenShare::setDevice(tyx::ITyxVideoExtCapturer* capturer) {
    return FAKE_CALL("share.", "setDevice", static_cast<void*>(capturer));
}

// As in screen share, the handler lives on this sub-object and is stored before the result is
// known.
int FakeWhiteboard::setEventHandler(tyx::ITyxWhiteboardEvHandler* h) {
    handler = h;
    return FAKE_CALL("wb.", "setEventHandler", h ? "set" : "null");
}
int FakeWhiteboard::setAnnotationEventHandler(tyx::ITyxAnnotationEvHandler* h) {
    annotationHandler = h;
    return FAKE_CALL("wb.", "setAnnotationEventHandler", h ? "set" : "null");
}
int FakeWhiteboard::getWhiteboardCount(uint32_t* count) {
    // Reports zero whiteboards through the out-parameter; only the return code follows setResult.
    if (count) *count = 0;
    return FAKE_CALL0("wb.", "getWhiteboardCount");
}
int FakeWhiteboard::getWhiteboardIdByIdx(uint32_t index, uint64_t* id) {
    if (id) *id = 0;
    return FAKE_CALL("wb.", "getWhiteboardIdByIdx", index);
}
int FakeWhiteboard::addWhiteboard(uint64_t* id, const char* name, bool share) {
    // The new id is always 0, so tests cannot tell created whiteboards apart by id.
    if (id) *id = 0;
    return FAKE_CALL("wb.", "addWhiteboard", name, share);
}
int FakeWhiteboard::removeWhiteboard(uint64_t id) {
    return FAKE_CALL("wb.", "removeWhiteboard", id);
}
int FakeWhiteboard::addCanvas(void* canvas) {
    return FAKE_CALL("wb.", "addCanvas", canvas);
}
int FakeWhiteboard::setCanvasWhiteboard(void* canvas, uint64_t id, const char* bkgColor) {
    return FAKE_CALL("wb.", "setCanvasWhiteboard", canvas, id, bkgColor);
}
int FakeWhiteboard::setCanvasRect(void* canvas, tyx::TyxRect rect) {
    return FAKE_CALL("wb.", "setCanvasRect", canvas, RectArgs(&rect));
}
int FakeWhiteboard::setCanvasViewOrgin(void* canvas, tyx::PointTrack origin) {
    return FAKE_CALL("wb.", "setCanvasViewOrgin", canvas, PointArgs(origin));
}
int FakeWhiteboard::removeCanvas(void* canvas) {
    return FAKE_CALL("wb.", "removeCanvas", canvas);
}
int FakeWhiteboard::getAnnotation(void* canvas, tyx::ITyxAnnotation** out) {
    int r = FAKE_CALL("wb.", "getAnnotation", canvas);
    if (out) *out = r == 0 ? &m_owner->annotation : nullptr;
    return r;
}
int FakeWhiteboard::setWatermarkWhiteboard(uint64_t id, const char* text, const char* color, int size,
                                           tyx::WatermarkPos pos) {
    return FAKE_CALL("wb.", "setWatermarkWhiteboard", id, text, color, size, static_cast<int>(pos));
}

int FakeAnnotation::setCurType(tyx::TyxAnnotationType type) {
    return FAKE_CALL("ant.", "setCurType", static_cast<int>(type));
}
int FakeAnnotation::getCurType(tyx::TyxAnnotationType* type) {
    // Reports kAnnotationTypeNone whatever type was last set with setCurType; set calls are only
    // recorded.
    if (type) *type = tyx::kAnnotationTypeNone;
    return FAKE_CALL0("ant.", "getCurType");
}
int FakeAnnotation::setBrushWidth(uint32_t width) {
    return FAKE_CALL("ant.", "setBrushWidth", width);
}
int FakeAnnotation::getBrushWidth(uint32_t* width) {
    if (width) *width = 0;
    return FAKE_CALL0("ant.", "getBrushWidth");
}
int FakeAnnotation::setBrushColor(const char* color) {
    return FAKE_CALL("ant.", "setBrushColor", color);
}
int FakeAnnotation::getBrushColor(char* color) {
    if (color) color[0] = 0;
    return FAKE_CALL0("ant.", "getBrushColor");
}
int FakeAnnotation::setZoom(uint32_t zoom) {
    return FAKE_CALL("ant.", "setZoom", zoom);
}
int FakeAnnotation::getZoom(uint32_t* zoom) {
    if (zoom) *zoom = 0;
    return FAKE_CALL0("ant.", "getZoom");
}
int FakeAnnotation::undo() {
    return FAKE_CALL0("ant.", "undo");
}
int FakeAnnotation::redo() {
    return FAKE_CALL0("ant.", "redo");
}
int FakeAnnotation::clear(uint32_t uid) {
    return FAKE_CALL("ant.", "clear", uid);
}
int FakeAnnotation::saveAnnotation(const char* path) {
    return FAKE_CALL("ant.", "saveAnnotation", path);
}
int FakeAnnotation::addStroke(tyx::TyxStroke* stroke) {
    return FAKE_CALL("ant.", "addStroke", StrokeArgs(stroke));
}
int FakeAnnotation::removeStroke(uint32_t uid, uint32_t index) {
    return FAKE_CALL("ant.", "removeStroke", uid, index);
}
int FakeAnnotation::modifyStroke(tyx::TyxStroke* stroke) {
    return FAKE_CALL("ant.", "modifyStroke", StrokeArgs(stroke));
}
int FakeAnnotation::appendStroke(tyx::TyxStroke* stroke) {
    return FAKE_CALL("ant.", "appendStroke", StrokeArgs(stroke));
}
int FakeAnnotation::removeAllStroke() {
    return FAKE_CALL0("ant.", "removeAllStroke");
}
int FakeAnnotation::addImage(const char* path, tyx::TyxRect rect, uint32_t* index) {
    // The returned image index is always 0; the rect is recorded as four fields.
    if (index) *index = 0;
    return FAKE_CALL("ant.", "addImage", path, RectArgs(&rect));
}

// Stores the record event handler locally, like the other feature modules, and records only "set"
// or "null".
int FakeSvrRecord::setEventHandler(tyx::ITyxSvrRecordEvHandler* h) {
    handler = h;
    return FAKE_CALL("record.", "setEventHandler", h ? "set" : "null");
}
// The text is recorded through Arg, so a null pointer appears as "null" next to the numeric
// layout.
int FakeSvrRecord::start(const char* text, tyx::TyxSvrRecordLayoutType layout) {
    return FAKE_CALL("record.", "start", text, static_cast<int>(layout));
}
int FakeSvrRecord::pause() {
    return FAKE_CALL0("record.", "pause");
}
int FakeSvrRecord::resume() {
    return FAKE_CALL0("record.", "resume");
}
int FakeSvrRecord::stop() {
    return FAKE_CALL0("record.", "stop");
}
int FakeSvrRecord::setLayout(const char* layoutJson) {
    return FAKE_CALL("record.", "setLayout", layoutJson);
}

int FakeLive::setEventHandler(tyx::ITyxLiveEvHandler* h) {
    handler = h;
    return FAKE_CALL("live.", "setEventHandler", h ? "set" : "null");
}
// Records the text and the intranet flag as "true" or "false".
int FakeLive::start(const char* text, bool intranet) {
    return FAKE_CALL("live.", "start", text, intranet);
}
int FakeLive::stop() {
    return FAKE_CALL0("live.", "stop");
}
int FakeLive::setLayoutType(tyx::TyxLiveLayoutType type) {
    return FAKE_CALL("live.", "setLayoutType", static_cast<int>(type));
}
int FakeLive::setLayoutInfo(const char* layoutJson) {
    return FAKE_CALL("live.", "setLayoutInfo", layoutJson);
}

#undef FAKE_CALL
#undef FAKE_CALL0

}  // namespace mtgtest
