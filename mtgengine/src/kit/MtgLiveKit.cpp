/*
 * Connects the engine's live-streaming module to the user interface in both directions. MtgLiveObj
 * forwards start, stop and layout calls on the main thread. MtgLiveEvHandlerImpl, registered with
 * the module at creation, receives the module's events and passes each one through hop to the
 * delegate, which it holds as a weak reference. Teardown is notifyDestroyMtgEngine, which drops
 * the module so later calls answer kState, then destroy, which detaches and frees the bridge; the
 * destructor detaches and frees the bridge itself if destroy never ran.
 */
#include "MtgLiveKit.h"

using mtgkit::runOnMain;
using mtgkit::Utf8Arg;

namespace {
constexpr int64_t kState = mtg::kMtgErrState;
}

// The bridge.

MtgLiveEvHandlerImpl::~MtgLiveEvHandlerImpl() {
    mtgkit::consoleLog("~MtgLiveEvHandlerImpl");
    delegate.reset();
}

void MtgLiveEvHandlerImpl::onLiveConnecting() {
    // The delegate is locked inside the closure, so an event that arrives after the interface
    // released its delegate is dropped.
    hop([this] {
        if (auto d = delegate.lock()) d->onLiveConnecting();
    });
}

void MtgLiveEvHandlerImpl::onLiveStart() {
    hop([this] {
        if (auto d = delegate.lock()) d->onLiveStart();
    });
}

void MtgLiveEvHandlerImpl::onLiveStop() {
    hop([this] {
        if (auto d = delegate.lock()) d->onLiveStop();
    });
}

void MtgLiveEvHandlerImpl::onLiveProfile(const char* profile) {
    // kitText converts the engine's text before the hop, so the closure holds its own QString, not
    // the engine's pointer.
    hop([this, text = mtgkit::kitText(profile)] {
        if (auto d = delegate.lock()) d->onLiveProfile(text);
    });
}

void MtgLiveEvHandlerImpl::onLiveLayoutType(mtg::MtgLiveLayoutType type) {
    hop([this, type] {
        // The enum goes through uint32_t before widening, so the delegate always sees it as an
        // unsigned 32-bit value.
        if (auto d = delegate.lock()) d->onLiveLayoutType(quint64(static_cast<uint32_t>(type)));
    });
}

void MtgLiveEvHandlerImpl::onLiveLayoutInfo(const char* json) {
    hop([this, text = mtgkit::kitText(json)] {
        if (auto d = delegate.lock()) d->onLiveLayoutInfo(text);
    });
}

void MtgLiveEvHandlerImpl::onLiveWarning(int code) {
    hop([this, code] {
        if (auto d = delegate.lock()) d->onLiveWarning(qint64(code));
    });
}

// The kit object.

std::shared_ptr<MtgLiveObj> MtgLiveObj::initWithMtgengine(mtg::IMtgEngine* engine) {
    void* module = nullptr;
    // A getInterface that succeeds but leaves the module null counts as failure too.
    if (!engine || engine->getInterface(mtg::kMtgIidLive, &module) != 0 || !module) return nullptr;
    auto obj = std::make_shared<MtgLiveObj>();
    obj->_mtgLive = static_cast<mtg::IMtgLive*>(module);
    obj->_createEngine = true;
    obj->m_engineExists = true;
    // The bridge is held by a raw pointer and freed only through MtgLiveEvHandlerImpl::destroy,
    // here or in destroy().
    obj->_mtgLiveEvHanlderImpl = new MtgLiveEvHandlerImpl;
    obj->_mtgLive->setEventHandler(obj->_mtgLiveEvHanlderImpl);
    return obj;
}

MtgLiveObj::~MtgLiveObj() {
    if (_mtgLiveEvHanlderImpl) {
        // Detaches the bridge from the module before deleting it; when the module is already gone
        // there is nothing to detach.
        if (_mtgLive) _mtgLive->setEventHandler(nullptr);
        MtgLiveEvHandlerImpl::destroy(_mtgLiveEvHanlderImpl);
        _mtgLiveEvHanlderImpl = nullptr;
    }
    _mtgLiveEvHanlderDelegate.reset();
    mtgkit::consoleLog("-[MtgLiveObj dealloc]");
}

int64_t MtgLiveObj::setEventHandler(std::weak_ptr<MtgLiveEvHandlerDelegate> delegate) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine) return kState;
        // Stored in both places: the bridge's copy serves the events, and after destroy only this
        // object's copy remains.
        _mtgLiveEvHanlderDelegate = delegate;
        if (_mtgLiveEvHanlderImpl) _mtgLiveEvHanlderImpl->delegate = delegate;
        return 0;
    });
}

int64_t MtgLiveObj::start(const QString& profile) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgLive) return kState;
        Utf8Arg text(profile);
        return _mtgLive->start(text.get(), false);
    });
}

int64_t MtgLiveObj::stop() {
    return runOnMain([this]() -> int64_t {
        if (!_createEngine || !_mtgLive) return kState;
        return _mtgLive->stop();
    });
}

int64_t MtgLiveObj::setLayoutType(int64_t type) {
    return runOnMain([=, this]() -> int64_t {
        if (!_createEngine || !_mtgLive) return kState;
        return _mtgLive->setLayoutType(static_cast<mtg::MtgLiveLayoutType>(static_cast<int32_t>(type)));
    });
}

int64_t MtgLiveObj::setLayoutInfo(const QString& json) {
    return runOnMain([&, this]() -> int64_t {
        if (!_createEngine || !_mtgLive) return kState;
        Utf8Arg text(json);
        return _mtgLive->setLayoutInfo(text.get());
    });
}

void MtgLiveObj::notifyDestroyMtgEngine() {
    runOnMain([this] {
        // Every operation checks _createEngine and the module pointer, so they answer kState from
        // now on.
        _createEngine = false;
        m_engineExists = false;
        _mtgLive = nullptr;
    });
}

void MtgLiveObj::destroy() {
    runOnMain([this] {
        // A second call finds the bridge already freed and returns.
        if (!_mtgLiveEvHanlderImpl) return;
        _mtgLiveEvHanlderImpl->delegate.reset();
        // When notifyDestroyMtgEngine ran first the module is null, so only the bridge is freed.
        if (_mtgLive) _mtgLive->setEventHandler(nullptr);
        MtgLiveEvHandlerImpl::destroy(_mtgLiveEvHanlderImpl);
        _mtgLiveEvHanlderImpl = nullptr;
    });
}
