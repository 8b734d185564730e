// The server recording and live streaming cores.
#include "modules/MtgModuleCores.h"
#include "util/MtgLog.h"

namespace mtg {

// ----- server recording -----

MtgSvrRecordImpl::MtgSvrRecordImpl(tyx::ITyxSvrRecord* record) : m_record(record) {
    // Registers this core as the collaboration recording's event handler, so its events come back
    // through the onSvrRecord methods below. A null record is kept as it is, and every later
    // operation then answers kMtgErrState.
    if (m_record) m_record->setEventHandler(this);
}

MtgSvrRecordImpl::~MtgSvrRecordImpl() {
    // The handler is taken back before the members are cleared, so the collaboration recording
    // keeps no pointer to this object once it is destroyed.
    if (m_record) m_record->setEventHandler(nullptr);
    m_record = nullptr;
    m_handler = nullptr;
    m_thread = nullptr;
}

template <class F>
int32_t MtgSvrRecordImpl::_call(F&& fn) {
    // m_record is checked inside the lambda, on the engine thread, not on the caller's thread. The
    // lambdas capture by reference, which works because MtgOnEngineThread waits for the result
    // before returning.
    return MtgOnEngineThread(m_thread, [&]() -> int32_t { return m_record ? fn(m_record) : kMtgErrState; });
}

int32_t MtgSvrRecordImpl::setEventHandler(IMtgSvrRecordEvHandler* handler) {
    // Runs on the engine thread like every operation, so the swap is ordered with them. A null
    // handler turns the events off, because each onSvrRecord method checks m_handler before
    // calling it.
    return MtgOnEngineThread(m_thread, [&]() -> int32_t {
        m_handler = handler;
        return kMtgOk;
    });
}

int32_t MtgSvrRecordImpl::start(const char* profile, MtgSvrRecordLayoutType layoutType) {
    return _call([&](tyx::ITyxSvrRecord* r) { return r->start(profile, layoutType); });
}

int32_t MtgSvrRecordImpl::pause() {
    return _call([&](tyx::ITyxSvrRecord* r) { return r->pause(); });
}

int32_t MtgSvrRecordImpl::resume() {
    return _call([&](tyx::ITyxSvrRecord* r) { return r->resume(); });
}

int32_t MtgSvrRecordImpl::stop() {
    return _call([&](tyx::ITyxSvrRecord* r) { return r->stop(); });
}

int32_t MtgSvrRecordImpl::setLayout(const char* json) {
    return _call([&](tyx::ITyxSvrRecord* r) { return r->setLayout(json); });
}

void MtgSvrRecordImpl::onSvrRecordStart() {
    if (m_handler) m_handler->onSvrRecordStart();
}
void MtgSvrRecordImpl::onSvrRecordPause() {
    if (m_handler) m_handler->onSvrRecordPause();
}
void MtgSvrRecordImpl::onSvrRecordResume() {
    if (m_handler) m_handler->onSvrRecordResume();
}
void MtgSvrRecordImpl::onSvrRecordStop() {
    if (m_handler) m_handler->onSvrRecordStop();
}

// ----- live -----

CMtgLiveImpl::CMtgLiveImpl(tyx::ITyxLive* live) : m_live(live) {
    // The same registration as the recording core: the live events come back through the onLive
    // methods, and a null live makes every operation answer kMtgErrState.
    if (m_live) m_live->setEventHandler(this);
}

CMtgLiveImpl::~CMtgLiveImpl() {
    if (m_live) m_live->setEventHandler(nullptr);
    m_live = nullptr;
    m_handler = nullptr;
    m_layoutHandler = nullptr;
    m_thread = nullptr;
}

template <class F>
int32_t CMtgLiveImpl::_call(F&& fn) {
    // m_live is checked on the engine thread, and the call's result comes back unchanged.
    return MtgOnEngineThread(m_thread, [&]() -> int32_t { return m_live ? fn(m_live) : kMtgErrState; });
}

int32_t CMtgLiveImpl::setEventHandler(IMtgLiveEvHandler* handler) {
    return MtgOnEngineThread(m_thread, [&]() -> int32_t {
        m_handler = handler;
        return kMtgOk;
    });
}

int32_t CMtgLiveImpl::start(const char* profile, bool intranet) {
    return _call([&](tyx::ITyxLive* l) { return l->start(profile, intranet); });
}

int32_t CMtgLiveImpl::stop() {
    return _call([&](tyx::ITyxLive* l) { return l->stop(); });
}

int32_t CMtgLiveImpl::setLayoutType(MtgLiveLayoutType type) {
    return _call([&](tyx::ITyxLive* l) { return l->setLayoutType(type); });
}

int32_t CMtgLiveImpl::setLayoutInfo(const char* json) {
    return _call([&](tyx::ITyxLive* l) { return l->setLayoutInfo(json); });
}

void CMtgLiveImpl::onLiveConnecting() {
    if (m_handler) m_handler->onLiveConnecting();
}
void CMtgLiveImpl::onLiveStart() {
    if (m_handler) m_handler->onLiveStart();
}
void CMtgLiveImpl::onLiveStop() {
    if (m_handler) m_handler->onLiveStop();
}
void CMtgLiveImpl::onLiveProfile(const char* profile) {
    if (m_handler) m_handler->onLiveProfile(profile);
}
void CMtgLiveImpl::onLiveLayoutType(tyx::TyxLiveLayoutType type) {
    if (m_handler) m_handler->onLiveLayoutType(type);
}
void CMtgLiveImpl::onLiveLayoutInfo(const char* json) {
    // Both handlers get the same json pointer, and each is called whenever it is set, whether or
    // not the other one is.
    if (m_layoutHandler) m_layoutHandler->onLiveLayoutInfo(json);
    if (m_handler) m_handler->onLiveLayoutInfo(json);
}
void CMtgLiveImpl::onLiveWarning(int code) {
    if (m_handler) m_handler->onLiveWarning(code);
}

}  // namespace mtg
