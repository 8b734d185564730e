/*
 * Relays the meeting control engine's events to the user interface's delegate on the Qt main
 * thread. Each engine callback turns its arguments into Qt-side values on the calling thread
 * (texts through kitText, enums through fixed-width casts, the sync layout into a new value
 * object) and hands a closure to _deliver, which runs it at once on the main thread or posts it
 * there. The delegate sits in a shared slot that the posted closures hold themselves. So a closure
 * still queued when the bridge is deleted finds the slot emptied by the destructor and does
 * nothing.
 */
#include "MtgControlEvHandlerImpl.h"

#include "MtgKitMain.h"

using mtgkit::kitText;
using Delegate = MtgControlEvHandlerDelegate;

// The slot is shared so that closures posted by _deliver can keep it alive after the bridge itself
// is gone.
MtgControlEvHandlerImpl::MtgControlEvHandlerImpl()
    : m_slot(std::make_shared<mtgkit::DelegateSlot<MtgControlEvHandlerDelegate>>()) {}

MtgControlEvHandlerImpl::~MtgControlEvHandlerImpl() {
    mtgkit::consoleLog("~MtgControlEvHandlerImpl");
    // Emptying the slot turns every closure still queued for the main thread into a no-op, since
    // each one looks the delegate up only when it runs.
    m_slot->set({});
}

void MtgControlEvHandlerImpl::destroy(MtgControlEvHandlerImpl* impl) {
    // Deleting a null pointer does nothing, so destroy(nullptr) is harmless.
    delete impl;
}

template <class Fn>
void MtgControlEvHandlerImpl::_deliver(Fn&& fn) {
    // On the main thread the delegate is called before this method returns; from any other thread
    // the call waits for the main thread's event loop.
    if (mtgkit::isMainThread()) {
        // With no delegate in the slot, the event is dropped.
        if (auto d = m_slot->get()) fn(*d);
        return;
    }
    // The closure copies the slot pointer rather than this and fetches the delegate only when it
    // runs, so whatever delegate is set at that moment receives the event.
    mtgkit::postToMain([slot = m_slot, fn = std::forward<Fn>(fn)] {
        if (auto d = slot->get()) fn(*d);
    });
}

void MtgControlEvHandlerImpl::onModifyHost(uint32_t oldUid, uint32_t newUid) {
    // Captured by value: the closure may run after this call returns, so it must own its copies of
    // oldUid and newUid.
    _deliver([=](Delegate& d) { d.onModifyHost(oldUid, newUid); });
}

void MtgControlEvHandlerImpl::onModifyPresenter(uint32_t oldUid, uint32_t newUid) {
    _deliver([=](Delegate& d) { d.onModifyPresenter(oldUid, newUid); });
}

void MtgControlEvHandlerImpl::onModifySyncer(uint32_t oldUid, uint32_t newUid) {
    _deliver([=](Delegate& d) { d.onModifySyncer(oldUid, newUid); });
}

void MtgControlEvHandlerImpl::onModifyGlobalPermission(uint32_t oldPermission, uint32_t newPermission) {
    _deliver([=](Delegate& d) { d.onModifyGlobalPermission(oldPermission, newPermission); });
}

// The user interface tells the two global permissions apart by who it is; both arrive as one message.
void MtgControlEvHandlerImpl::onModifyGlobalPresenterPermission(uint32_t oldPermission,
                                                                uint32_t newPermission) {
    _deliver([=](Delegate& d) { d.onModifyGlobalPermission(oldPermission, newPermission); });
}

void MtgControlEvHandlerImpl::onModifyPermission(uint32_t uid, uint32_t oldPermission, uint32_t newPermission,
                                                 bool broadcast) {
    _deliver([=](Delegate& d) { d.onModifyPermission(uid, oldPermission, newPermission, broadcast); });
}

void MtgControlEvHandlerImpl::onModifyVideoPermission(uint32_t uid, const char* sourceId,
                                                      uint32_t oldPermission, uint32_t newPermission,
                                                      bool broadcast) {
    // kitText runs here on the engine's thread while sourceId is still valid; the closure carries
    // the resulting string, not the engine's pointer.
    _deliver([=, s = kitText(sourceId)](Delegate& d) {
        d.onModifyVideoPermission(uid, s, oldPermission, newPermission, broadcast);
    });
}

void MtgControlEvHandlerImpl::onModifyDisplayName(uint32_t uid, const char* oldName, const char* newName) {
    _deliver(
        [=, o = kitText(oldName), n = kitText(newName)](Delegate& d) { d.onModifyDisplayName(uid, o, n); });
}

void MtgControlEvHandlerImpl::onModifyReqVideoPermission(uint32_t uid, const char* sourceId,
                                                         uint32_t oldRequest, uint32_t newRequest) {
    _deliver([=, s = kitText(sourceId)](Delegate& d) {
        d.onModifyReqVideoPermission(uid, s, oldRequest, newRequest);
    });
}

void MtgControlEvHandlerImpl::onModifyReqPermission(uint32_t uid, uint32_t oldRequest, uint32_t newRequest) {
    _deliver([=](Delegate& d) { d.onModifyReqPermission(uid, oldRequest, newRequest); });
}

// The statuses are 32-bit values taken without sign; the third value is not passed on.
void MtgControlEvHandlerImpl::onModifyMeetingStatus(mtg::MtgMeetingStatus oldStatus,
                                                    mtg::MtgMeetingStatus newStatus, int64_t) {
    // Example: an enum whose underlying value is -1 arrives as 4294967295, never as a negative
    // number.
    const qint64 o = static_cast<uint32_t>(oldStatus), n = static_cast<uint32_t>(newStatus);
    _deliver([=](Delegate& d) { d.onModifyMeetingStatus(o, n); });
}

void MtgControlEvHandlerImpl::onModifyGlobalControl(uint32_t oldControl, uint32_t newControl) {
    _deliver([=](Delegate& d) { d.onModifyGlobalControl(oldControl, newControl); });
}

void MtgControlEvHandlerImpl::onModifyMeetingSyncType(mtg::MtgMeetingSyncType type) {
    // Same unsigned widening as the meeting status, so the delegate's qint64 always lies in
    // 0..4294967295.
    const qint64 t = static_cast<uint32_t>(type);
    _deliver([=](Delegate& d) { d.onModifyMeetingSyncType(t); });
}

void MtgControlEvHandlerImpl::onModifyFollowPresenterType(mtg::MtgMeetingSyncType type) {
    const qint64 t = static_cast<uint32_t>(type);
    _deliver([=](Delegate& d) { d.onModifyFollowPresenterType(t); });
}

// Converted on the calling thread: the engine's record is borrowed for the call only.
void MtgControlEvHandlerImpl::onModifyMeetingSyncLayout(mtg::MtgSyncLayout* layout) {
    std::shared_ptr<MtgSyncLayout> object;
    _convertMtgSyncLayoutC2Object(&object, layout);
    // Only the shared pointer is captured; the delegate receives the very object built before
    // posting.
    _deliver([object](Delegate& d) { d.onModifyMeetingSyncLayout(object); });
}

void MtgControlEvHandlerImpl::onKickOut(uint32_t uid) {
    _deliver([=](Delegate& d) { d.onKickOut(uid); });
}

void MtgControlEvHandlerImpl::onCheckHostPwdResult(int code) {
    _deliver([=](Delegate& d) { d.onCheckHostPwdResult(code); });
}

void MtgControlEvHandlerImpl::onLocalVideoToOpenByHost(uint32_t uid, const char* sourceId) {
    _deliver([=, s = kitText(sourceId)](Delegate& d) { d.onLocalVideoToOpenByHost(uid, s); });
}

void MtgControlEvHandlerImpl::onLocalVideoToCloseByHost(uint32_t uid, const char* sourceId) {
    _deliver([=, s = kitText(sourceId)](Delegate& d) { d.onLocalVideoToCloseByHost(uid, s); });
}

void MtgControlEvHandlerImpl::onLocalAudioToOpenByHost(uint32_t uid, bool force) {
    _deliver([=](Delegate& d) { d.onLocalAudioToOpenByHost(uid, force); });
}

void MtgControlEvHandlerImpl::onLocalAudioToCloseByHost(uint32_t uid, bool force) {
    _deliver([=](Delegate& d) { d.onLocalAudioToCloseByHost(uid, force); });
}

void MtgControlEvHandlerImpl::onHandsUpStatus(uint32_t uid, bool status, uint64_t timestamp) {
    // The engine's onHandsUpStatus and onAppEnterBackgroundStatus reach the delegate under
    // different names, onHandsUp and onAppEnterBackground.
    _deliver([=](Delegate& d) { d.onHandsUp(uid, status, timestamp); });
}

void MtgControlEvHandlerImpl::onAppEnterBackgroundStatus(uint32_t uid, bool status) {
    _deliver([=](Delegate& d) { d.onAppEnterBackground(uid, status); });
}

void MtgControlEvHandlerImpl::onModifyMeetingAntPermission(mtg::MtgDataType type, bool allowed) {
    // Data types go through int32_t, so unlike the statuses they keep their sign: an underlying -1
    // stays -1.
    const qint64 t = static_cast<int32_t>(type);
    _deliver([=](Delegate& d) { d.onModifyMeetingAntPermission(allowed, t); });
}

void MtgControlEvHandlerImpl::onModifyMeetingShareDataPermission(mtg::MtgDataType type, bool allowed) {
    const qint64 t = static_cast<int32_t>(type);
    _deliver([=](Delegate& d) { d.onModifyMeetingShareDataPermission(allowed, t); });
}

void MtgControlEvHandlerImpl::onLockMeetingStatus(bool locked) {
    _deliver([=](Delegate& d) { d.onLockMeetingStatus(locked); });
}

void MtgControlEvHandlerImpl::onLockMeeting(int code) {
    _deliver([=](Delegate& d) { d.onLockMeeting(code); });
}

void MtgControlEvHandlerImpl::onUnlockMeeting(int code) {
    _deliver([=](Delegate& d) { d.onUnlockMeeting(code); });
}

void MtgControlEvHandlerImpl::onSendSortedUserList(int code) {
    _deliver([=](Delegate& d) { d.onSendSortedUserList(code); });
}

void MtgControlEvHandlerImpl::onQuerySortedUserList(const char* json) {
    // The JSON is converted as text only; nothing here parses it.
    _deliver([j = kitText(json)](Delegate& d) { d.onQuerySortedUserList(j); });
}

void MtgControlEvHandlerImpl::_convertMtgSyncLayoutC2Object(std::shared_ptr<MtgSyncLayout>* out,
                                                            const mtg::MtgSyncLayout* layout) {
    // Without an output pointer there is nowhere to put the result, so nothing is built.
    if (!out) return;
    auto object = std::make_shared<MtgSyncLayout>();
    // A null layout still yields an object with MtgSyncLayout's default fields and no sub-items,
    // so the caller never receives null.
    if (layout) {
        object->layout = static_cast<int32_t>(layout->layout);
        object->bLayoutFixed = layout->bLayoutFixed;
        // Each record becomes its own new sub-item in the engine's order, and sourceID passes
        // through kitText like the event texts.
        for (const mtg::MtgSyncSubItem& record : layout->vctSyncSubItem) {
            auto item = std::make_shared<MtgSyncSubItem>();
            item->uid = record.uid;
            item->sourceID = kitText(record.sourceID.c_str());
            item->dataType = static_cast<int32_t>(record.dataType);
            item->fullScreen = record.fullScreen;
            item->pos = record.pos;
            object->vctSyncSubItem.push_back(std::move(item));
        }
    }
    *out = std::move(object);
}
