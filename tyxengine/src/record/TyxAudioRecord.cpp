/*
 * Records a stream of audio buffers to a file away from the caller's thread. run creates a task
 * thread and a writer. Each receiveData call copies the buffer into a CSendToRecordEvent posted to
 * that thread, where the event calls addHeader and then addData. stop takes the same m_postMutex
 * as receiveData, clears the running flag and posts a last event that destroys the writer, so the
 * file is completed after every queued buffer. It waits up to kStopWaitMs; if that is not enough,
 * a detached thread does the waiting and ends the recorder thread.
 */
#include "record/TyxAudioRecord.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "devices/TyxDevLog.h"

namespace tyx {

namespace {
// Above this many pending events each post logs an error, but posting goes on until
// kMaxPendingBuffers.
constexpr uint32_t kMaxQueuedEvents = 10;
// A longer buffer is only logged; it is still queued whole.
constexpr int kMaxBufferLength = 1536;
constexpr uint32_t kThreadJoinMs = 500;
}  // namespace

// The bytes are copied now, so the caller may reuse its buffer once receiveData returns;
// receiveData ensures data is non-null and len is positive.
CSendToRecordEvent::CSendToRecordEvent(CAbstractFormtAudio* writer, const void* data, int len,
                                       const TyxRecordAudioFormat& format)
    : m_writer(writer), m_data(new uint8_t[static_cast<size_t>(len)]), m_len(len), m_format(format) {
    std::memcpy(m_data, data, static_cast<size_t>(len));
}

CSendToRecordEvent::~CSendToRecordEvent() { delete[] m_data; }

int CSendToRecordEvent::OnEventFire() {
    if (m_writer) {
        // addHeader runs for every buffer: the WAVE writer acts on the first and returns 3
        // afterwards, and the PCM writer ignores it.
        m_writer->addHeader(m_format);
        m_writer->addData(m_data, m_len);
    }
    return 0;
}

TyxAudioRecord::TyxAudioRecord(const char* path) : m_path(path ? path : "") {
    // Opening with "wb+" creates or empties the file; the writer made in run opens it again.
    if (FILE* f = std::fopen(m_path.c_str(), "wb+")) std::fclose(f);
    // The factory is shared so that a finish event still queued after stop keeps it alive, even if
    // this object is gone.
    m_factory = std::make_shared<CFormatAudioFactory>();
}

TyxAudioRecord::~TyxAudioRecord() {
    TYXDEV_INFO("");
    // stop hands the thread to the finish path and nulls m_recordAudioThread, so the block below
    // only runs when stop did not.
    if (m_running.load()) stop();
    if (m_recordAudioThread) {
        m_recordAudioThread->Stop();
        m_recordAudioThread->Join(kThreadJoinMs);
        m_recordAudioThread->Destory(0);
        m_recordAudioThread = nullptr;
    }
    if (m_writer) m_factory->destroyAudioFormat(m_writer);
}

bool TyxAudioRecord::run() {
    TYXDEV_INFO("");
    if (m_running.load()) {
        TYXDEV_ERROR("has run,status error");
        return false;
    }
    if (m_recordAudioThread) return false;
    CRtThread* thread = nullptr;
    if (CRtThreadManager::Instance()->CreateUserTaskThread(thread, 0, "network") != 0 || !thread) {
        TYXDEV_ERROR("create thread failed");
        return false;
    }
    // The thread and the writer are set under the lock before the flag turns true, so receiveData
    // never sees running with a null thread.
    std::lock_guard<std::mutex> guard(m_postMutex);
    m_recordAudioThread = thread;
    m_writer = m_factory->createAudioFormat(m_path.c_str());
    m_dropped.store(0);
    m_dropping = false;
    m_running.store(true);
    return true;
}

bool TyxAudioRecord::stop() {
    TYXDEV_INFO("");
    std::future<void> drained;
    CRtThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_postMutex);
        if (!m_running.load()) {
            TYXDEV_ERROR("not run,status error");
            return false;
        }
        m_running.store(false);
        if (const uint64_t dropped = m_dropped.load()) TYXDEV_WARN("record buffers dropped, count = " << dropped);
        // Every buffer posted so far is ahead of this event: when it runs, all of them are written. It then
        // completes and closes the file on the recorder thread, where the writer lives.
        auto done = std::make_shared<std::promise<void>>();
        drained = done->get_future();
        // Taking the writer out of the object keeps the destructor from destroying it again; from
        // here only the finish event or the fallback below frees it.
        CAbstractFormtAudio* writer = std::exchange(m_writer, nullptr);
        std::shared_ptr<CFormatAudioFactory> factory = m_factory;
        IRtEvent* finish = RtMakeEvent([writer, factory, done]() {
            if (writer) factory->destroyAudioFormat(writer);
            done->set_value();
        });
        thread = std::exchange(m_recordAudioThread, nullptr);
        if (thread->GetEventQueue()->PostEvent(finish) != 0) {
            // The thread is gone: nothing is queued any more, so the file is completed here.
            if (writer) factory->destroyAudioFormat(writer);
            // An empty future is not valid(), so the wait below is skipped and the thread is ended
            // at once.
            drained = std::future<void>();
        }
    }
    auto endThread = [](CRtThread* t) {
        t->Stop();
        t->Join(kThreadJoinMs);
        t->Destory(0);
    };
    // In the usual case the finish event completes within kStopWaitMs and the thread is ended on
    // the calling thread.
    if (drained.valid() && drained.wait_for(std::chrono::milliseconds(kStopWaitMs)) != std::future_status::ready) {
        // The disk is slow: the caller (the engine thread) does not wait for it. The recorder thread writes
        // what it holds, completes the file and is ended once it has.
        TYXDEV_WARN("recorder still writing after " << kStopWaitMs << " ms, the file is completed in the background");
        // The detached thread holds only copies of the thread pointer and the future, never this
        // object, which may be destroyed before it finishes.
        std::thread([thread, endThread, drained = std::move(drained)]() mutable {
            drained.wait();
            endThread(thread);
        }).detach();
        return true;
    }
    endThread(thread);
    return true;
}

void TyxAudioRecord::receiveData(void* data, int len, ovrtc::RTCAudioFormat& format) {
    // Only the three fields the writers read are copied; reserved stays 0.
    TyxRecordAudioFormat f;
    f.channels = format.channels;
    f.sampleRate = format.sampleRate;
    f.bytesPerSample = format.bytesPerSample;
    receiveData(data, len, f);
}

void TyxAudioRecord::receiveData(void* data, int len, TyxRecordAudioFormat& format) {
    // The lock is held for the whole post, so stop cannot queue its finish event between the
    // running check and PostEvent; that would let a buffer reach a destroyed writer.
    std::lock_guard<std::mutex> guard(m_postMutex);
    if (!m_running.load()) {
        TYXDEV_ERROR("not start");
        return;
    }
    if (!data || len <= 0) return;
    CRtEventQueue* queue = m_recordAudioThread->GetEventQueue();
    const uint32_t pending = queue->GetPendingNum();
    // With 4096 events pending, each new buffer only raises m_dropped. The first drop in a run
    // logs, m_dropping silences the rest, and the next successful post clears it.
    if (pending >= kMaxPendingBuffers) {
        // The writer is stuck (a slow or full disk): the queue does not grow without end.
        ++m_dropped;
        if (!m_dropping) TYXDEV_ERROR("record queue full, buffers dropped until it drains, pending = " << pending);
        m_dropping = true;
        return;
    }
    m_dropping = false;
    if (pending > kMaxQueuedEvents) {
        TYXDEV_ERROR("Max Node Number , record thread may be blocked, count = " << kMaxQueuedEvents);
    }
    if (len > kMaxBufferLength) TYXDEV_ERROR("out of max buffer length = " << len);
    TYXDEV_INFO("test m_recordAudioThread-" << static_cast<void*>(m_recordAudioThread));
    TYXDEV_INFO("test m_recordAudioThread->GetEventQueue()-" << static_cast<void*>(queue));
    // m_writer is null when the path chose no writer; the event then only frees its copy.
    queue->PostEvent(new CSendToRecordEvent(m_writer, data, len, format));
}

}  // namespace tyx
