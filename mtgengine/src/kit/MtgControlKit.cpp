/*
 * Forwards the control kit's calls to the engine's mtg::IMtgControl on the Qt main thread, and
 * owns the event bridge the engine calls back through. initWithMtgengine fetches the interface,
 * creates the bridge and registers it with the engine. After that, nearly every method goes
 * through _call, which runs the request on the main thread and returns a fixed detached value once
 * notifyDestroyMtgEngine has cleared the engine pointer. destroy and the destructor unregister the
 * bridge from a still-present engine before freeing it. Arguments are narrowed to the engine's
 * widths: uids and masks by u32, enumerations through int32_t, strings through Utf8.
 */
#include "MtgControlKit.h"

#include <cstring>
#include <vector>

#include "MtgKitMain.h"

using mtgkit::runOnMain;

namespace {

// Detached answer of every operation once the engine is gone or the call is refused. Queries use
// their own defaults instead: 0, false, the sync default or the caller's default.
constexpr int64_t kState = mtg::kMtgErrState;

// A text for the length of a call: a null string passes a null text.
struct Utf8 {
    // Nullness is taken from the QString itself, so a null string reaches the engine as nullptr
    // while an empty one reaches it as an empty text.
    explicit Utf8(const QString& s) : isNull(s.isNull()), bytes(s.toUtf8()) {}
    // The pointer lives only as long as this object, so each method builds its Utf8 inside the
    // engine call's lambda and keeps it until the engine returns.
    const char* get() const { return isNull ? nullptr : bytes.constData(); }
    bool isNull;
    QByteArray bytes;
};

// Uids and permission masks pass as their low 32 bits.
template <class T>
uint32_t u32(T v) {
    // Keeps the low 32 bits: 0x100000005 becomes 5, and an int64_t of -1 becomes 4294967295.
    return static_cast<uint32_t>(v);
}

// The engine copies a configuration text into a buffer, cut to the buffer: the buffer grows until the text
// fits, so long values come back whole. Beyond this size the value is not a configuration value any more.
constexpr size_t kFirstBuffer = 256;
// 16 MiB, reached from 256 after eight quadruplings (256, 1 KiB, 4 KiB, … 4 MiB, 16 MiB).
constexpr size_t kLargestBuffer = size_t(16) << 20;

}  // namespace

// Returns null for a null engine, or when getInterface leaves the out-pointer null. The bridge is
// created before setMtgControlHandler registers it, so the engine only ever receives a built
// bridge. m_engineExists is set here so _call lets requests through from the start.
std::shared_ptr<MtgControlObj> MtgControlObj::initWithMtgengine(mtg::IMtgEngine* engine) {
    if (!engine) return nullptr;
    void* module = nullptr;
    engine->getInterface(mtg::kMtgIidMtgControl, &module);
    if (!module) return nullptr;
    auto obj = std::make_shared<MtgControlObj>();
    obj->_mtgControl = static_cast<mtg::IMtgControl*>(module);
    obj->m_module = module;
    obj->m_engineExists = true;
    obj->_mtgContrlEvHanlderImpl = new MtgControlEvHandlerImpl();
    if (!obj->_mtgControlEvHanlderDelegate.expired())
        obj->_mtgContrlEvHanlderImpl->setDelegate(obj->_mtgControlEvHanlderDelegate);
    obj->_mtgControl->setMtgControlHandler(obj->_mtgContrlEvHanlderImpl);
    return obj;
}

// Also covers objects released without destroy. When destroy already ran, the bridge pointer is
// null and the engine unregistration below is skipped.
MtgControlObj::~MtgControlObj() {
    // Released while the engine still holds the bridge: take it back first.
    if (_mtgControl && _mtgContrlEvHanlderImpl) _mtgControl->setMtgControlHandler(nullptr);
    MtgControlEvHandlerImpl::destroy(_mtgContrlEvHanlderImpl);
    _mtgContrlEvHanlderImpl = nullptr;
    _mtgControlEvHanlderDelegate.reset();
    _mtgControl = nullptr;
    mtgkit::consoleLog("-[MtgControlObj dealloc]");
}

// After this, _call answers its detached value and setMtgControlHandler answers kState without
// touching the engine. The bridge is neither unregistered nor freed here; that waits for destroy
// or the destructor.
void MtgControlObj::notifyDestroyMtgEngine() {
    runOnMain([this] {
        m_engineExists = false;
        m_module = nullptr;
        _mtgControl = nullptr;
    });
}

// A second call finds the bridge pointer null and returns, so destroy can run more than once. The
// order is: unregister from the engine, drop the delegate, then free the bridge.
void MtgControlObj::destroy() {
    runOnMain([this] {
        if (!_mtgContrlEvHanlderImpl) return;
        // Destroyed while the engine is still there: the engine must not keep calling the bridge.
        if (_mtgControl) _mtgControl->setMtgControlHandler(nullptr);
        _mtgContrlEvHanlderImpl->setDelegate({});
        MtgControlEvHandlerImpl::destroy(_mtgContrlEvHanlderImpl);
        _mtgContrlEvHanlderImpl = nullptr;
    });
}

// `where` defaults to the caller's own site and is passed on to runOnMainOr unchanged.
template <class R, class Fn>
R MtgControlObj::_call(R detached, Fn&& fn, const tyxkit::KitCallSite& where) {
    // Refused on the engine thread, a call answers as once the engine is gone.
    return mtgkit::runOnMainOr(
        detached,
        [&]() -> R {
            // Both guards are cleared together by notifyDestroyMtgEngine; either one makes the
            // call return `detached` without reaching the engine. R is deduced from `detached`, so
            // fn's result converts to that type.
            if (!m_engineExists || !_mtgControl) return detached;
            return fn(*_mtgControl);
        },
        where);
}

// Uses runOnMain, not _call, so it checks only m_engineExists. After destroy the bridge is gone,
// but the delegate is still stored on the object and 0 is returned.
int64_t MtgControlObj::setMtgControlHandler(std::weak_ptr<MtgControlEvHandlerDelegate> delegate) {
    return runOnMain([&, this]() -> int64_t {
        if (!m_engineExists) return kState;
        _mtgControlEvHanlderDelegate = delegate;
        if (_mtgContrlEvHanlderImpl) _mtgContrlEvHanlderImpl->setDelegate(delegate);
        return 0;
    });
}

int64_t MtgControlObj::modifyMeetingStatus(int64_t status) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        // Cast through int32_t first, so only the low 32 bits reach the enumeration: 0x100000002
        // arrives as 2.
        return c.modifyMeetingStatus(static_cast<mtg::MtgMeetingStatus>(static_cast<int32_t>(status)));
    });
}

int64_t MtgControlObj::setMeetingProfile(int64_t profile) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        return c.setMeetingProfile(static_cast<mtg::MtgMeetingProfile>(static_cast<int32_t>(profile)));
    });
}

int64_t MtgControlObj::modifyMeetingControl(quint64 control, quint64 add) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        // Both masks are narrowed by u32, so bits above 31 of either are dropped before the engine
        // sees them.
        return c.modifyMeetingControl(u32(control), u32(add));
    });
}

int64_t MtgControlObj::setMeetingSyncType(int64_t type) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        return c.setMeetingSyncType(static_cast<mtg::MtgMeetingSyncType>(static_cast<int32_t>(type)));
    });
}

int64_t MtgControlObj::meetingSyncType() {
    // The detached answer is the free sync default, not kState, so callers always get a sync type
    // back.
    return _call(int64_t(mtg::kMtgSyncFreeDefault), [&](mtg::IMtgControl& c) -> int64_t {
        // Read as unsigned 32-bit, so the value widens into int64_t without becoming negative.
        return static_cast<uint32_t>(c.getMeetingSyncType());
    });
}

int64_t MtgControlObj::setFollowPresenterType(int64_t type) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        return c.setFollowPresenterType(static_cast<mtg::MtgMeetingSyncType>(static_cast<int32_t>(type)));
    });
}

int64_t MtgControlObj::followPresenterType() {
    // Same pattern as meetingSyncType: the free default when detached, and an unsigned read
    // otherwise.
    return _call(int64_t(mtg::kMtgSyncFreeDefault), [&](mtg::IMtgControl& c) -> int64_t {
        return static_cast<uint32_t>(c.getFollowPresenterType());
    });
}

int64_t MtgControlObj::setMeetingSyncInfo(const MtgSyncLayout* layout) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        // The record starts as layout 0, not fixed and with no regions; a null `layout` sends
        // exactly this.
        mtg::MtgSyncLayout record;
        record.layout = 0;
        record.bLayoutFixed = false;
        if (layout) {
            record.layout = static_cast<uint32_t>(layout->layout);
            record.bLayoutFixed = layout->bLayoutFixed;
            record.vctSyncSubItem.reserve(layout->vctSyncSubItem.size());
            for (const auto& item : layout->vctSyncSubItem) {
                // A null region stops the call before anything is sent, so the engine never
                // receives a partial region list.
                if (!item) return mtg::kMtgErrInvalidArg;
                mtg::MtgSyncSubItem region;
                region.uid = u32(item->uid);
                // toStdString yields UTF-8; a null sourceID becomes an empty id here, not a null
                // pointer as on the Utf8 path.
                region.sourceID = item->sourceID.toStdString();
                region.dataType = static_cast<mtg::MtgDataType>(static_cast<int32_t>(item->dataType));
                region.fullScreen = item->fullScreen;
                // pos is assigned as is, with no conversion between the two record types.
                region.pos = item->pos;
                record.vctSyncSubItem.push_back(std::move(region));
            }
        }
        return c.setMeetingSyncInfo(&record);
    });
}

int64_t MtgControlObj::kickOut(int64_t uid) {
    // The uid goes as its low 32 bits; a uid above 2^32 addresses a different participant.
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t { return c.kickOut(u32(uid)); });
}

int64_t MtgControlObj::handsUp() {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t { return c.handsUp(); });
}

int64_t MtgControlObj::handsDown() {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t { return c.handsDown(); });
}

int64_t MtgControlObj::setAppEnterBackground(bool background) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t { return c.setAppEnterBackground(background); });
}

int64_t MtgControlObj::reqPermission(quint64 permission) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t { return c.reqPermission(u32(permission)); });
}

int64_t MtgControlObj::giveupReqPermission(quint64 permission) {
    return _call(kState,
                 [&](mtg::IMtgControl& c) -> int64_t { return c.giveupReqPermission(u32(permission)); });
}

int64_t MtgControlObj::refuseReqPermission(int64_t uid, quint64 permission) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        return c.refuseReqPermission(u32(uid), u32(permission));
    });
}

int64_t MtgControlObj::reqVideoPermission(const QString& sourceID) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        Utf8 s(sourceID);
        // The false flag makes the request the user's own; the engine issues automatic requests
        // itself.
        return c.reqVideoPermission(s.get(), false);
    });
}

int64_t MtgControlObj::giveupReqVideoPermission(const QString& sourceID) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        Utf8 s(sourceID);
        return c.giveupReqVideoPermission(s.get());
    });
}

int64_t MtgControlObj::refuseReqVideoPermission(int64_t uid, const QString& sourceID) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        Utf8 s(sourceID);
        return c.refuseReqVideoPermission(u32(uid), s.get());
    });
}

int64_t MtgControlObj::addGlobalPermission(quint64 permission, bool onlyMdfCurPermssions) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        return c.addGlobalPermission(u32(permission), onlyMdfCurPermssions);
    });
}

int64_t MtgControlObj::removeGlobalPermission(quint64 permission, bool onlyMdfCurPermssions) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        return c.removeGlobalPermission(u32(permission), onlyMdfCurPermssions);
    });
}

int64_t MtgControlObj::addGlobalPresenterPermission(quint64 permission) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        return c.addGlobalPresenterPermission(u32(permission));
    });
}

int64_t MtgControlObj::removeGlobalPresenterPermission(quint64 permission) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        return c.removeGlobalPresenterPermission(u32(permission));
    });
}

int64_t MtgControlObj::addPermission(int64_t uid, quint64 permission) {
    return _call(kState,
                 [&](mtg::IMtgControl& c) -> int64_t { return c.addPermission(u32(uid), u32(permission)); });
}

int64_t MtgControlObj::removePermission(int64_t uid, quint64 permission) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        return c.removePermission(u32(uid), u32(permission));
    });
}

int64_t MtgControlObj::addVideoPermission(int64_t uid, const QString& sourceID) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        Utf8 s(sourceID);
        // The false flag is passed as is, matching reqVideoPermission's call shape.
        return c.addVideoPermission(u32(uid), s.get(), false);
    });
}

int64_t MtgControlObj::removeVideoPermission(int64_t uid, const QString& sourceID) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        Utf8 s(sourceID);
        return c.removeVideoPermission(u32(uid), s.get());
    });
}

int64_t MtgControlObj::modifyDisplayName(int64_t uid, const QString& name) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        Utf8 n(name);
        return c.modifyDisplayName(u32(uid), n.get());
    });
}

bool MtgControlObj::isHost(int64_t uid) {
    // Role queries answer false once the engine is gone, the same as a "no" from the engine.
    return _call(false, [&](mtg::IMtgControl& c) { return c.isHost(u32(uid)); });
}

bool MtgControlObj::isPresenter(int64_t uid) {
    return _call(false, [&](mtg::IMtgControl& c) { return c.isPresenter(u32(uid)); });
}

bool MtgControlObj::isSyncer(int64_t uid) {
    return _call(false, [&](mtg::IMtgControl& c) { return c.isSyncer(u32(uid)); });
}

int64_t MtgControlObj::hostUid() {
    // 0 is also the detached answer, so a 0 here can mean no engine as well as the engine's own 0.
    return _call(int64_t(0), [&](mtg::IMtgControl& c) -> int64_t { return c.getHostUid(); });
}

int64_t MtgControlObj::presenterUid() {
    return _call(int64_t(0), [&](mtg::IMtgControl& c) -> int64_t { return c.getPresenterUid(); });
}

int64_t MtgControlObj::syncerUid() {
    return _call(int64_t(0), [&](mtg::IMtgControl& c) -> int64_t { return c.getSyncerUid(); });
}

bool MtgControlObj::isSelfHost() {
    return _call(false, [&](mtg::IMtgControl& c) { return c.isSelfHost(); });
}

bool MtgControlObj::isSelfPresenter() {
    return _call(false, [&](mtg::IMtgControl& c) { return c.isSelfPresenter(); });
}

bool MtgControlObj::isSelfSyncer() {
    return _call(false, [&](mtg::IMtgControl& c) { return c.isSelfSyncer(); });
}

int64_t MtgControlObj::setHost(int64_t uid) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t { return c.setHost(u32(uid)); });
}

int64_t MtgControlObj::setPresenter(int64_t uid) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t { return c.setPresenter(u32(uid)); });
}

int64_t MtgControlObj::setSyncer(int64_t uid) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t { return c.setSyncer(u32(uid)); });
}

int64_t MtgControlObj::checkHostPwd(const QString& password) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        Utf8 p(password);
        return c.checkHostPwd(p.get());
    });
}

quint64 MtgControlObj::curServerTimestamp() {
    // Timestamps come back as 0 once the engine is gone.
    return _call(quint64(0), [&](mtg::IMtgControl& c) -> quint64 { return c.getCurServerTimestamp(); });
}

int64_t MtgControlObj::countDown() {
    return _call(int64_t(0), [&](mtg::IMtgControl& c) -> int64_t { return c.getCountDown(); });
}

quint64 MtgControlObj::mtgOpenTimestamp() {
    return _call(quint64(0), [&](mtg::IMtgControl& c) -> quint64 { return c.getMtgOpenTimestamp(); });
}

bool MtgControlObj::findParamBool(const QString& key, bool defaultValue) {
    // The detached answer is the caller's own default, so callers see no difference between "no
    // engine" and "key unset".
    return _call(defaultValue, [&](mtg::IMtgControl& c) {
        Utf8 k(key);
        return c.findParamBool(k.get(), defaultValue);
    });
}

int64_t MtgControlObj::findParamInt(const QString& key, int64_t defaultValue) {
    return _call(defaultValue, [&](mtg::IMtgControl& c) -> int64_t {
        Utf8 k(key);
        // The engine reads 32 bits. A default of 5000000000 reaches it as 705032704, while the
        // detached path returns 5000000000 whole.
        return c.findParamInt(k.get(), static_cast<int32_t>(defaultValue));
    });
}

QString MtgControlObj::findParamString(const QString& key, const QString& defaultValue) {
    return _call(defaultValue, [&](mtg::IMtgControl& c) -> QString {
        Utf8 k(key);
        // The first attempt gives the engine 256 bytes, including the terminator.
        std::vector<char> buffer(kFirstBuffer);
        for (;;) {
            // Zeroed each round so strnlen finds the text's end even when the engine wrote fewer
            // bytes than the buffer holds.
            std::fill(buffer.begin(), buffer.end(), '\0');
            // A false answer means the key has no value. A null default then turns into an empty,
            // non-null QString, whereas the detached path returns the default unchanged.
            if (!c.findParamString(k.get(), buffer.data(), static_cast<int32_t>(buffer.size())))
                return defaultValue.isNull() ? QStringLiteral("") : defaultValue;
            // strnlen stays inside the buffer even if no terminator was written.
            const size_t length = strnlen(buffer.data(), buffer.size());
            // Shorter than the room there was: the whole value.
            if (length + 1 < buffer.size() || buffer.size() >= kLargestBuffer)
                return mtgkit::kitText(std::string(buffer.data(), length).c_str());
            // Quadrupling keeps the number of engine calls small: a 5000-byte value is read on the
            // fourth try, at 16384 bytes.
            buffer.resize(buffer.size() * 4);
        }
    });
}

int64_t MtgControlObj::setAnnotationPermission(bool allowed, int64_t dataType) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        return c.setAnnotationPermission(static_cast<mtg::MtgDataType>(static_cast<int32_t>(dataType)),
                                         allowed);
    });
}

int64_t MtgControlObj::annotationPermission(bool* allowed, int64_t dataType) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        // `allowed` goes to the engine as given, with no null check here; on the detached path
        // nothing is written to it.
        return c.getAnnotationPermission(static_cast<mtg::MtgDataType>(static_cast<int32_t>(dataType)),
                                         allowed);
    });
}

int64_t MtgControlObj::setShareDataPermission(bool allowed, int64_t dataType) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        return c.setShareDataPermission(static_cast<mtg::MtgDataType>(static_cast<int32_t>(dataType)),
                                        allowed);
    });
}

int64_t MtgControlObj::shareDataPermission(bool* allowed, int64_t dataType) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        // Same contract as annotationPermission: the flag comes back through the pointer, and the
        // return value is the engine's code.
        return c.getShareDataPermission(static_cast<mtg::MtgDataType>(static_cast<int32_t>(dataType)),
                                        allowed);
    });
}

int64_t MtgControlObj::lockMeeting() {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t { return c.lockMeeting(); });
}

int64_t MtgControlObj::unlockMeeting() {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t { return c.unlockMeeting(); });
}

int64_t MtgControlObj::sendSortedUserList(const QString& json) {
    return _call(kState, [&](mtg::IMtgControl& c) -> int64_t {
        Utf8 j(json);
        // The JSON text goes as UTF-8 and is not parsed here; a null QString passes nullptr.
        return c.sendSortedUserList(j.get());
    });
}
