/*
 * Implements the classroom kit in two halves. EduControlObj runs each UI call on the main thread
 * against the engine's IEduControl. EduControlEvHandlerImpl is registered as the engine's handler
 * and relays each engine event to the UI delegate on the main thread. Calls go through _call,
 * which returns kMtgErrState once the engine is gone; events go through _deliver, which reads the
 * delegate from a shared slot when the call runs. initWithMtgengine must come first, and both
 * notifyDestroyMtgEngine and destroy make their changes on the main thread.
 */
#include "EduControlKit.h"

#include "MtgKitMain.h"

using mtgkit::kitText;
using mtgkit::runOnMain;
using Delegate = EduControlEvHandlerDelegate;

namespace {

// A text for the length of a call: a null string passes a null text.
struct Utf8 {
    // isNull is recorded apart because toUtf8 of a null QString is just an empty array. get
    // therefore yields nullptr for a null string, and otherwise bytes that stay valid only while
    // this Utf8 lives.
    explicit Utf8(const QString& s) : isNull(s.isNull()), bytes(s.toUtf8()) {}
    const char* get() const { return isNull ? nullptr : bytes.constData(); }
    bool isNull;
    QByteArray bytes;
};

}  // namespace

// The bridge.

EduControlEvHandlerImpl::EduControlEvHandlerImpl()
    : m_slot(std::make_shared<mtgkit::DelegateSlot<EduControlEvHandlerDelegate>>()) {}

EduControlEvHandlerImpl::~EduControlEvHandlerImpl() {
    mtgkit::consoleLog("~EduControlEvHandlerImpl");
    // Emptying the slot, rather than only deleting the bridge, makes any lambda already posted by
    // _deliver, which holds its own reference to the slot, find no delegate and skip the call.
    m_slot->set({});
}

void EduControlEvHandlerImpl::destroy(EduControlEvHandlerImpl* impl) {
    delete impl;
}

template <class Fn>
void EduControlEvHandlerImpl::_deliver(Fn&& fn) {
    // On the main thread the delegate is called at once; from other threads the call is posted
    // with a copy of the slot pointer, so it can still run after the bridge is deleted.
    if (mtgkit::isMainThread()) {
        if (auto d = m_slot->get()) fn(*d);
        return;
    }
    mtgkit::postToMain([slot = m_slot, fn = std::forward<Fn>(fn)] {
        if (auto d = slot->get()) fn(*d);
    });
}

void EduControlEvHandlerImpl::onCallRollHostOpen(uint32_t uid, const char* hostUrl) {
    // The C string is converted with kitText into the lambda's capture here, so the posted call
    // never reads the engine's char pointer later.
    _deliver([=, h = kitText(hostUrl)](Delegate& d) { d.onCallRollHostOpen(uid, h); });
}

void EduControlEvHandlerImpl::onCallRollStart(uint32_t uid, const char* hostUrl, const char* attendeeUrl) {
    _deliver(
        [=, h = kitText(hostUrl), a = kitText(attendeeUrl)](Delegate& d) { d.onCallRollStart(uid, h, a); });
}

void EduControlEvHandlerImpl::onCallRollStop(uint32_t uid) {
    _deliver([=](Delegate& d) { d.onCallRollStop(uid); });
}

void EduControlEvHandlerImpl::onExaminationHostOpen(uint32_t uid, const char* hostUrl) {
    _deliver([=, h = kitText(hostUrl)](Delegate& d) { d.onExaminationHostOpen(uid, h); });
}

void EduControlEvHandlerImpl::onExaminationStart(uint32_t uid, const char* hostUrl, const char* attendeeUrl) {
    _deliver([=, h = kitText(hostUrl), a = kitText(attendeeUrl)](Delegate& d) {
        d.onExaminationStart(uid, h, a);
    });
}

void EduControlEvHandlerImpl::onExaminationStop(uint32_t uid) {
    _deliver([=](Delegate& d) { d.onExaminationStop(uid); });
}

void EduControlEvHandlerImpl::onMeetingState(mtg::MtgState state, uint64_t timestamp) {
    // The enum is converted through uint32_t before widening to qint64, so the delegate always
    // receives a non-negative number.
    const qint64 s = static_cast<uint32_t>(state);
    _deliver([=](Delegate& d) { d.onMeetingState(s, timestamp); });
}

void EduControlEvHandlerImpl::onLockScreen(bool locked) {
    _deliver([=](Delegate& d) { d.onLockScreen(locked); });
}

void EduControlEvHandlerImpl::onChatPermission(mtg::MtgChatPermission permission) {
    const qint64 p = static_cast<uint32_t>(permission);
    _deliver([=](Delegate& d) { d.onChatPermission(p); });
}

// The kit object.

std::shared_ptr<EduControlObj> EduControlObj::initWithMtgengine(mtg::IMtgEngine* engine) {
    if (!engine) return nullptr;
    void* module = nullptr;
    // getInterface fills module through the out pointer; if it stays null, no classroom interface
    // exists and the caller gets nullptr.
    engine->getInterface(mtg::kMtgIidEduControl, &module);
    if (!module) return nullptr;
    auto obj = std::make_shared<EduControlObj>();
    obj->_eduControl = static_cast<mtg::IEduControl*>(module);
    obj->m_module = module;
    obj->m_engineExists = true;
    // The bridge is owned by this object and registered with the engine; it is released either by
    // destroy() or by the destructor.
    obj->_eduContrlEvHanlderImpl = new EduControlEvHandlerImpl();
    obj->_eduControl->setEduControlHandler(obj->_eduContrlEvHanlderImpl);
    return obj;
}

EduControlObj::~EduControlObj() {
    // Released while the engine still holds the bridge: take it back first.
    if (_eduControl && _eduContrlEvHanlderImpl) _eduControl->setEduControlHandler(nullptr);
    // destroy accepts null, so this line does nothing when destroy() already released the bridge.
    EduControlEvHandlerImpl::destroy(_eduContrlEvHanlderImpl);
    _eduContrlEvHanlderImpl = nullptr;
    _eduControlEvHanlderDelegate.reset();
    _eduControl = nullptr;
    mtgkit::consoleLog("-[EduControlObj dealloc]");
}

void EduControlObj::notifyDestroyMtgEngine() {
    // Only the engine pointers are dropped here and the bridge is not unregistered; every later
    // _call and setEduControlHandler returns kMtgErrState.
    runOnMain([this] {
        m_engineExists = false;
        m_module = nullptr;
        _eduControl = nullptr;
    });
}

void EduControlObj::destroy() {
    runOnMain([this] {
        // A second destroy finds the bridge null and returns. The handler is taken back from the
        // engine and the delegate emptied before deletion, so posted events skip the call.
        if (!_eduContrlEvHanlderImpl) return;
        if (_eduControl) _eduControl->setEduControlHandler(nullptr);
        _eduContrlEvHanlderImpl->setDelegate({});
        EduControlEvHandlerImpl::destroy(_eduContrlEvHanlderImpl);
        _eduContrlEvHanlderImpl = nullptr;
    });
}

template <class Fn>
int64_t EduControlObj::_call(Fn&& fn, const tyxkit::KitCallSite& where) {
    return mtgkit::runOnMain(
        [&]() -> int64_t {
            // The state check runs inside the main-thread lambda, on the same thread where
            // notifyDestroyMtgEngine clears these fields.
            if (!m_engineExists || !_eduControl) return mtg::kMtgErrState;
            return fn(*_eduControl);
        },
        where);
}

int64_t EduControlObj::setEduControlHandler(std::weak_ptr<EduControlEvHandlerDelegate> delegate) {
    return runOnMain([&, this]() -> int64_t {
        if (!m_engineExists) return mtg::kMtgErrState;
        // The delegate is kept on the object and also pushed into the bridge; once the bridge is
        // destroyed, only the stored copy changes.
        _eduControlEvHanlderDelegate = delegate;
        if (_eduContrlEvHanlderImpl) _eduContrlEvHanlderImpl->setDelegate(delegate);
        return 0;
    });
}

int64_t EduControlObj::openCallRoll(const QString& hostUrl) {
    return _call([&](mtg::IEduControl& c) -> int64_t {
        // The UTF-8 buffer is built inside the lambda, so it lives until the engine call returns;
        // a null QString reaches the engine as a null pointer.
        Utf8 h(hostUrl);
        return c.openCallRoll(h.get());
    });
}

int64_t EduControlObj::startCallRoll(const QString& hostUrl, const QString& attendeeUrl) {
    return _call([&](mtg::IEduControl& c) -> int64_t {
        Utf8 h(hostUrl), a(attendeeUrl);
        return c.startCallRoll(h.get(), a.get());
    });
}

int64_t EduControlObj::stopCallRoll() {
    return _call([&](mtg::IEduControl& c) -> int64_t { return c.stopCallRoll(); });
}

int64_t EduControlObj::openExamination(const QString& hostUrl) {
    return _call([&](mtg::IEduControl& c) -> int64_t {
        Utf8 h(hostUrl);
        return c.openExamination(h.get());
    });
}

int64_t EduControlObj::startExamination(const QString& hostUrl, const QString& attendeeUrl) {
    return _call([&](mtg::IEduControl& c) -> int64_t {
        Utf8 h(hostUrl), a(attendeeUrl);
        return c.startExamination(h.get(), a.get());
    });
}

int64_t EduControlObj::stopExamination() {
    return _call([&](mtg::IEduControl& c) -> int64_t { return c.stopExamination(); });
}

int64_t EduControlObj::setMeetingState(int64_t state) {
    return _call([&](mtg::IEduControl& c) -> int64_t {
        // The value is narrowed to 32 bits before becoming an MtgState, so for example 2^32 + 1
        // arrives as 1.
        return c.setMeetingState(static_cast<mtg::MtgState>(static_cast<int32_t>(state)));
    });
}

int64_t EduControlObj::lockScreen(bool lock) {
    return _call([&](mtg::IEduControl& c) -> int64_t { return c.lockScreen(lock); });
}
