/*
 * Converts each engine statistics record into a new kit value object and hands it to the
 * registered observer on the Qt main thread. The engine calls one of the on… overrides, possibly
 * from another thread. Each override builds its value with the matching make overload and passes
 * it to _deliver. _deliver calls the observer at once when already on the main thread, and
 * otherwise posts a closure there. The observer is held only weakly, behind a mutex, so
 * setObserver, observer() and the destructor may run on different threads from the reports.
 */
#include "MtgEngineMediaStats.h"

#include <cstring>

#include "MtgKitMain.h"

namespace {

// A record's 256-byte text: up to its first NUL (or the whole field), as UTF-8; null when not UTF-8.
QString fieldText(const char (&field)[256]) {
    // strnlen bounds the scan to the 256-byte array, so a field with no NUL gives all 256 bytes
    // rather than reading past it. For example, "cam1\0…" gives "cam1". The std::string then hands
    // kitText a NUL-terminated copy.
    std::string text(field, strnlen(field, sizeof(field)));
    return mtgkit::kitText(text.c_str());
}

// Copies field by field. Each call makes a new shared object, so a report already handed to the
// observer is never changed by a later report.
std::shared_ptr<MtgEngineVideoSendStats> make(const mtg::MtgEngineVideoSendStats& r) {
    auto v = std::make_shared<MtgEngineVideoSendStats>();
    v->uid = r.uid;
    v->sourceID = fieldText(r.sourceID);
    v->bytesSent = r.bytesSent;
    v->packetsSent = r.packetsSent;
    v->packetsLost = r.packetsLost;
    v->width = r.width;
    v->height = r.height;
    v->framerate = r.framerate;
    v->plisReceived = r.plisReceived;
    return v;
}

std::shared_ptr<MtgEngineVideoRecvStats> make(const mtg::MtgEngineVideoRecvStats& r) {
    auto v = std::make_shared<MtgEngineVideoRecvStats>();
    v->uid = r.uid;
    v->sourceID = fieldText(r.sourceID);
    v->bytesReceived = r.bytesReceived;
    v->packetsReceived = r.packetsReceived;
    v->packetsLost = r.packetsLost;
    v->width = r.width;
    v->height = r.height;
    v->framerate = r.framerate;
    v->plisSent = r.plisSent;
    return v;
}

// The kit's send-bandwidth value has no source id, so nothing here goes through fieldText.
std::shared_ptr<MtgEngineVideoSendBweStats> make(const mtg::MtgEngineVideoSendBweStats& r) {
    auto v = std::make_shared<MtgEngineVideoSendBweStats>();
    v->uid = r.uid;
    v->availableSendBandwidth = r.availableSendBandwidth;
    v->targetEncBitrate = r.targetEncBitrate;
    v->transmitBitrate = r.transmitBitrate;
    v->actualEncBitrate = r.actualEncBitrate;
    v->retransmitBitrate = r.retransmitBitrate;
    v->bucketDelay = r.bucketDelay;
    return v;
}

// Only the uid, the source id and the bandwidth are copied.
std::shared_ptr<MtgEngineVideoRecvBweStats> make(const mtg::MtgEngineVideoRecvBweStats& r) {
    auto v = std::make_shared<MtgEngineVideoRecvBweStats>();
    v->uid = r.uid;
    v->sourceID = fieldText(r.sourceID);
    v->availableReceiveBandwidth = r.availableReceiveBandwidth;
    return v;
}

std::shared_ptr<MtgEngineAudioSendStats> make(const mtg::MtgEngineAudioSendStats& r) {
    auto v = std::make_shared<MtgEngineAudioSendStats>();
    v->uid = r.uid;
    v->bytesSent = r.bytesSent;
    v->packetsSent = r.packetsSent;
    v->packetsLost = r.packetsLost;
    v->inputLevel = r.inputLevel;
    return v;
}

// The three decoding counters are copied unchanged alongside the packet counters.
std::shared_ptr<MtgEngineAudioRecvStats> make(const mtg::MtgEngineAudioRecvStats& r) {
    auto v = std::make_shared<MtgEngineAudioRecvStats>();
    v->uid = r.uid;
    v->bytesReceived = r.bytesReceived;
    v->packetsReceived = r.packetsReceived;
    v->packetsLost = r.packetsLost;
    v->outputLevel = r.outputLevel;
    v->decodingNormal = r.decodingNormal;
    v->decodingPLC = r.decodingPLC;
    v->decodingPLCCNG = r.decodingPLCCNG;
    return v;
}

// The other-data values carry no uid, so only the byte counts are copied.
std::shared_ptr<MtgEngineOtherDataSendStats> make(const mtg::MtgEngineOtherDataSendStats& r) {
    auto v = std::make_shared<MtgEngineOtherDataSendStats>();
    v->bytesSent = r.bytesSent;
    v->bytesLost = r.bytesLost;
    return v;
}

std::shared_ptr<MtgEngineOtherDataRecvStats> make(const mtg::MtgEngineOtherDataRecvStats& r) {
    auto v = std::make_shared<MtgEngineOtherDataRecvStats>();
    v->bytesReceived = r.bytesReceived;
    v->bytesLost = r.bytesLost;
    return v;
}

// Memory sizes go into unsigned fields and CPU and load figures into signed ones, as the kit value
// declares them.
std::shared_ptr<MtgEngineSystemStats> make(const mtg::MtgEngineSystemStats& r) {
    auto v = std::make_shared<MtgEngineSystemStats>();
    v->totalCpuUsage = r.totalCpuUsage;
    v->idleCpuUsage = r.idleCpuUsage;
    v->totalPhys = r.totalPhys;
    v->workingSetSize = r.workingSetSize;
    v->memoryLoad = r.memoryLoad;
    return v;
}

}  // namespace

// The lock keeps the reset from interleaving with a concurrent setObserver or observer() call on
// another thread.
MtgEngineMediaStatsObserverImpl::~MtgEngineMediaStatsObserverImpl() {
    mtgkit::consoleLog("~MtgEngineMediaStatsObserverImpl");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer.reset();
}

// Deletes the object; the caller must not use the pointer afterwards.
void MtgEngineMediaStatsObserverImpl::destroy(MtgEngineMediaStatsObserverImpl* impl) {
    delete impl;
}

// Stored weakly, so the bridge never keeps the observer alive. A closure already posted but not
// yet run reports to the new observer.
void MtgEngineMediaStatsObserverImpl::setObserver(std::weak_ptr<MtgEngineMediaStatsObserver> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

// Locks the weak pointer under the mutex. The strong pointer keeps the observer alive for the
// whole callback, even if it is released elsewhere meanwhile. It is null when none is set or it is
// gone.
std::shared_ptr<MtgEngineMediaStatsObserver> MtgEngineMediaStatsObserverImpl::observer() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_observer.lock();
}

template <class V>
void MtgEngineMediaStatsObserverImpl::_deliver(
    std::shared_ptr<V> value, void (MtgEngineMediaStatsObserver::*method)(std::shared_ptr<V>)) {
    // The value is moved into the closure. The observer is looked up when the closure runs, not
    // when it is posted, so a report posted before the observer is released is silently dropped.
    auto send = [this, value = std::move(value), method] {
        // The call through the member pointer is virtual, so an observer that overrides only some
        // methods gets the empty defaults for the rest.
        if (auto o = observer()) (o.get()->*method)(value);
    };
    // On the main thread the observer runs synchronously, inside the engine's own callback. Posted
    // closures run later, in posting order.
    if (mtgkit::isMainThread())
        send();
    else
        mtgkit::postToMain(std::move(send));
}

void MtgEngineMediaStatsObserverImpl::onVideoSendStats(mtg::MtgEngineVideoSendStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onVideoSendStats);
}
void MtgEngineMediaStatsObserverImpl::onVideoRecvStats(mtg::MtgEngineVideoRecvStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onVideoRecvStats);
}
void MtgEngineMediaStatsObserverImpl::onAudioSendStats(mtg::MtgEngineAudioSendStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onAudioSendStats);
}
void MtgEngineMediaStatsObserverImpl::onAudioRecvStats(mtg::MtgEngineAudioRecvStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onAudioRecvStats);
}
void MtgEngineMediaStatsObserverImpl::onVideoSendBweStats(mtg::MtgEngineVideoSendBweStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onVideoSendBweStats);
}
void MtgEngineMediaStatsObserverImpl::onVideoRecvBweStats(mtg::MtgEngineVideoRecvBweStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onVideoRecvBweStats);
}
void MtgEngineMediaStatsObserverImpl::onOtherDataSendStats(mtg::MtgEngineOtherDataSendStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onOtherDataSendStats);
}
void MtgEngineMediaStatsObserverImpl::onOtherDataRecvStats(mtg::MtgEngineOtherDataRecvStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onOtherDataRecvStats);
}
// Screen-share reports reuse the camera record types and make overloads. Only the observer method
// called differs, so that is how an observer tells the two apart.
void MtgEngineMediaStatsObserverImpl::onScreenShareSendStats(mtg::MtgEngineVideoSendStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onScreenShareSendStats);
}
void MtgEngineMediaStatsObserverImpl::onScreenShareRecvStats(mtg::MtgEngineVideoRecvStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onScreenShareRecvStats);
}
void MtgEngineMediaStatsObserverImpl::onScreenShareSendBweStats(mtg::MtgEngineVideoSendBweStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onScreenShareSendBweStats);
}
void MtgEngineMediaStatsObserverImpl::onScreenShareRecvBweStats(mtg::MtgEngineVideoRecvBweStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onScreenShareRecvBweStats);
}
void MtgEngineMediaStatsObserverImpl::onSystemStats(mtg::MtgEngineSystemStats& s) {
    _deliver(make(s), &MtgEngineMediaStatsObserver::onSystemStats);
}
