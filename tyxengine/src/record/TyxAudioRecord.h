// Recording of one participant's audio into a file.
//
// Buffers arrive on the media engine's render thread through receiveData, are copied into events and
// written on the recorder's own task thread by the writer the file name chooses (".pcm" raw, ".wav" WAVE).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ovrtc/MirovaTypes.h"
#include "record/TyxAudioFormatWriter.h"
#include "rtutil/RtThread.h"

namespace tyx {

class TyxAudioRecord {
public:
    // Creates (or empties) the file at once, so it exists while the recording runs.
    explicit TyxAudioRecord(const char* path);
    ~TyxAudioRecord();

    TyxAudioRecord(const TyxAudioRecord&) = delete;
    TyxAudioRecord& operator=(const TyxAudioRecord&) = delete;

    // Starts the recorder thread and the writer; false when already running or the thread cannot start.
    bool run();
    // Stops taking buffers; the recorder thread writes every buffer already received, completes and closes
    // the file and ends. Waits for that at most kStopWaitMs: a slow disk finishes on the recorder's own
    // thread after stop returned. False when not running.
    bool stop();
    // Queues a copy of one buffer. Dropped (with a log line) before run or after stop, silently when empty,
    // and counted when kMaxPendingBuffers are already waiting (one log line per run of drops).
    void receiveData(void* data, int len, TyxRecordAudioFormat& format);
    // The same, with the format of the media engine's audio render.
    void receiveData(void* data, int len, ovrtc::RTCAudioFormat& format);

    static constexpr uint32_t kStopWaitMs = 500;
    static constexpr uint32_t kMaxPendingBuffers = 4096;  // about 40 s of 10 ms buffers

    bool isRunning() const { return m_running.load(); }
    // Buffers dropped because the queue was full, since the last run.
    uint64_t droppedBuffers() const { return m_dropped.load(); }
    const std::string& path() const { return m_path; }
    // The recorder thread while running (tests use it to hold the writer back).
    CRtThread* recorderThread() const { return m_recordAudioThread; }

private:
    CRtThread* m_recordAudioThread = nullptr;
    std::atomic<bool> m_running{false};
    std::string m_path;
    std::shared_ptr<CFormatAudioFactory> m_factory;  // shared with a finish still running after stop
    CAbstractFormtAudio* m_writer = nullptr;
    std::mutex m_postMutex;  // orders the running flag against posts to the recorder thread
    std::atomic<uint64_t> m_dropped{0};
    bool m_dropping = false;  // under m_postMutex: the last buffer was dropped
};

// One received buffer on its way to the recorder thread; owns its copy. The writer (null when the file
// name chose none) outlives the event: it is destroyed by an event posted after every buffer.
class CSendToRecordEvent : public IRtEvent {
public:
    CSendToRecordEvent(CAbstractFormtAudio* writer, const void* data, int len, const TyxRecordAudioFormat& format);
    ~CSendToRecordEvent() override;
    int OnEventFire() override;

private:
    CAbstractFormtAudio* m_writer;
    uint8_t* m_data;
    int m_len;
    TyxRecordAudioFormat m_format;
};

}  // namespace tyx
