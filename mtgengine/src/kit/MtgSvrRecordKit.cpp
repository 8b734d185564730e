/*
 * Forwards server-recording commands from the user interface to the engine's recording module and
 * carries the module's four recording events back to a weakly held delegate. initWithMtgengine
 * fetches the module by interface id and installs a heap-allocated bridge as its event handler.
 * Every command then runs its body through runOnMain and answers kState once
 * notifyDestroyMtgEngine has cleared _createEngine. destroy, or the destructor when destroy was
 * not called, detaches the bridge from the module before deleting it, so the module is not left
 * pointing at a freed handler.
 */
#include "MtgSvrRecordKit.h"

using mtgkit::runOnMain;
using mtgkit::Utf8Arg;

namespace {
constexpr int64_t kState = mtg::kMtgErrState;
}

// The bridge.

MtgSvrRecordEvHandlerImpl::~MtgSvrRecordEvHandlerImpl() {
    mtgkit::consoleLog("~MtgSvrRecordEvHandlerImpl");
    delegate.reset();
}

void MtgSvrRecordEvHandlerImpl::onSvrRecordStart() {
    // The delegate is locked when the hopped call runs, not when the core reports the event, so a
    // delegate released in between is skipped; the call captures this, not a copy of the bridge.
    hop([this] {
        if (auto d = delegate.lock()) d->onSvrRecordStart();
    });
}

void MtgSvrRecordEvHandlerImpl::onSvrRecordPause() {
    hop([this] {
        if (auto d = delegate.lock()) d->onSvrRecordPause();
    });
}

void MtgSvrRecordEvHandlerImpl::onSvrRecordResume() {
    hop([this] {
        if (auto d = delegate.lock()) d->onSvrRecordResume();
    });
}

void MtgSvrRecordEvHandlerImpl::onSvrRecordStop() {
    hop([this] {
        if (auto d = delegate.lock()) d->onSvrRecordStop();
    });
}

// The kit object.

std::shared_ptr<MtgSvrRecordObj> MtgSvrRecordObj::initWithMtgengine(mtg::IMtgEngine* engine) {
    void* module = nullptr;
    // Null comes back when there is no engine, getInterface reports non-zero, or it yields no
    // module; no bridge is made in those cases.
    if (!engine || engine->getInterface(mtg::kMtgIidSvrRecord, &module) != 0 || !module) return nullptr;
    auto obj = std::make_shared<MtgSvrRecordObj>();
    obj->_mtgSvrRecord = static_cast<mtg::IMtgSvrRecord*>(module);
    obj->_createEngine = true;
    obj->m_engineExists = true;
    obj->_mtgSvrRecordEvHanlderImpl = new MtgSvrRecordEvHandlerImpl;
    // The bridge starts with an empty delegate, so events arriving before setEventHandler fail the
    // lock and are dropped.
    obj->_mtgSvrRecord->setEventHandler(obj->_mtgSvrRecordEvHanlderImpl);
    return obj;
}

MtgSvrRecordObj::~MtgSvrRecordObj() {
    // Reached with a live bridge only when destroy did not run first; after notifyDestroyMtgEngine
    // the module pointer is null and the bridge is deleted without detaching.
    if (_mtgSvrRecordEvHanlderImpl) {
        if (_mtgSvrRecord) _mtgSvrRecord->setEventHandler(nullptr);
        MtgSvrRecordEvHandlerImpl::destroy(_mtgSvrRecordEvHanlderImpl);
        _mtgSvrRecordEvHanlderImpl = nullptr;
    }
    _mtgSvrRecordEvHanlderDelegate.reset();
    mtgkit::consoleLog("-[MtgSvrRecordObj dealloc]");
}

int64_t MtgSvrRecordObj::setEventHandler(std::weak_ptr<MtgSvrRecordEvHandlerDelegate> delegate) {
    return runOnMain([&, this]() -> int64_t {
        // Only _createEngine is checked, so after destroy a delegate is still stored on the object
        // but no bridge receives it.
        if (!_createEngine) return kState;
        _mtgSvrRecordEvHanlderDelegate = delegate;
        if (_mtgSvrRecordEvHanlderImpl) _mtgSvrRecordEvHanlderImpl->delegate = delegate;
        return 0;
    });
}

int64_t MtgSvrRecordObj::start(const QString& profile, int64_t layoutType) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgSvrRecord) return kState;
        Utf8Arg text(profile);
        // The layout type is cut to 32 bits before the enum cast, so only its low 32 bits reach
        // the core.
        return _mtgSvrRecord->start(text.get(),
                                    static_cast<mtg::MtgSvrRecordLayoutType>(static_cast<int32_t>(layoutType)));
    });
}

int64_t MtgSvrRecordObj::pause() {
    return runOnMain([this]() -> int64_t {
        if (!_createEngine || !_mtgSvrRecord) return kState;
        return _mtgSvrRecord->pause();
    });
}

int64_t MtgSvrRecordObj::resume() {
    return runOnMain([this]() -> int64_t {
        if (!_createEngine || !_mtgSvrRecord) return kState;
        return _mtgSvrRecord->resume();
    });
}

int64_t MtgSvrRecordObj::stop() {
    return runOnMain([this]() -> int64_t {
        if (!_createEngine || !_mtgSvrRecord) return kState;
        return _mtgSvrRecord->stop();
    });
}

int64_t MtgSvrRecordObj::setLayout(const QString& json) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgSvrRecord) return kState;
        Utf8Arg text(json);
        return _mtgSvrRecord->setLayout(text.get());
    });
}

void MtgSvrRecordObj::notifyDestroyMtgEngine() {
    runOnMain([this] {
        // Only the flags and the module pointer change; the bridge stays alive until destroy or
        // the destructor, which both skip the detach once the pointer is null.
        _createEngine = false;
        m_engineExists = false;
        _mtgSvrRecord = nullptr;
    });
}

void MtgSvrRecordObj::destroy() {
    runOnMain([this] {
        // A second call finds no bridge and does nothing.
        if (!_mtgSvrRecordEvHanlderImpl) return;
        // The delegate is dropped before the detach, so events handled from here on find no
        // delegate.
        _mtgSvrRecordEvHanlderImpl->delegate.reset();
        if (_mtgSvrRecord) _mtgSvrRecord->setEventHandler(nullptr);
        MtgSvrRecordEvHandlerImpl::destroy(_mtgSvrRecordEvHanlderImpl);
        _mtgSvrRecordEvHanlderImpl = nullptr;
    });
}
