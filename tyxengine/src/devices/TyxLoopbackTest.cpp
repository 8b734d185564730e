/*
 * Runs the microphone test on a private media engine. init creates and initialises that engine
 * with this object as its sink and statistics observer. startAudioLoopbackTest sets loopback mode,
 * joins a room and starts the audio; when the engine refuses to start before the join completes,
 * onJoinRoom posts the result to the engine thread, which starts it there. Each audio send
 * report's input level becomes a 0..100 volume and reaches the handler on the engine thread.
 * stopAudioLoopbackTest or the destructor stops the audio, leaves the room and drops the handler.
 */
#include "devices/TyxLoopbackTest.h"

#include <cmath>
#include <cstring>

#include "devices/TyxDevLog.h"

namespace tyx {

// Worked example: level 16384 gives 16384/32767 ≈ 0.5, log10 ≈ -0.301, times 20 ≈ -6.02, rounded
// to -6 dB, then (-6 + 90) * 100 / 90 = 93.3, truncated to 93. Level 1 gives about -90.3 dB,
// rounded to -90, so the volume is 0.
unsigned Util_rtc2tyxAudioLevel(int16_t level) {
    constexpr double max_dBFS = 90.0;
    if (level <= 0) return 0;
    const double dB = std::round(20.0 * std::log10(static_cast<double>(level) / 32767.0));
    const double volume = (dB + max_dBFS) * 100.0 / max_dBFS;
    // The cast truncates toward zero, so 93.3 becomes 93. A non-positive result is returned as 0
    // before the cast.
    return volume <= 0 ? 0u : static_cast<unsigned>(volume);
}

CLoopbackTest::CLoopbackTest() = default;

// The observer is detached first, so no volume report runs during teardown. With a start still
// pending, the audio never started, so the room is only left. Otherwise the room is left only when
// stopAudio succeeds. The engine is destroyed in every case.
CLoopbackTest::~CLoopbackTest() {
    if (m_testEngine) {
        m_testEngine->setMediaStatsObserver(nullptr);
        if (m_audioPending) {
            m_audioPending = false;
            m_testEngine->leaveRoom();
            m_handler = nullptr;
        } else if (m_testEngine->stopAudio() == 0) {
            m_testEngine->leaveRoom();
            m_handler = nullptr;
        }
        _destroyEngine();
    }
}

void CLoopbackTest::_destroyEngine() {
    if (!m_testEngine) return;
    m_testEngine->setMediaStatsObserver(nullptr);
    ovrtc::destroyMirova(m_testEngine);
    m_testEngine = nullptr;
}

int CLoopbackTest::init(ITyxEngineEvHandler* handler, CRtThread* engineThread) {
    m_handler = handler;
    m_engineThread = engineThread;
    // Calling init again destroys the former engine before creating the new one, so at most one
    // test engine exists per object.
    _destroyEngine();
    ovrtc::IMirova* engine = ovrtc::createMirova();
    if (!engine) {
        TYXDEV_ERROR("create mirova failed");
        return 4;
    }
    ovrtc::MirovaConfig config;
    // The whole config is zeroed, so only flag2 differs from zero when the engine is initialised.
    std::memset(&config, 0, sizeof config);
    config.flag2 = 1;
    const int r = engine->initialize(&config, this);
    if (r != 0) {
        // The engine is destroyed here on failure. Because _destroyEngine already ran,
        // m_testEngine stays null and later calls answer 4 or 6.
        ovrtc::destroyMirova(engine);
        TYXDEV_ERROR("initialize mirova failed,ret=" << r);
        return 4;
    }
    m_testEngine = engine;
    m_testEngine->setMediaStatsObserver(this);
    return 0;
}

// Only forgets the engine, thread and handler; it makes no call into the engine. Afterwards every
// method, including the destructor, finds no test engine.
int CLoopbackTest::uninit() {
    m_testEngine = nullptr;
    m_engineThread = nullptr;
    m_handler = nullptr;
    return 0;
}

int CLoopbackTest::startAudioLoopbackTest() {
    if (!m_testEngine) return 4;
    if (m_testEngine->setLoopbackMode(1, 0) != 0) return 1;
    if (m_testEngine->joinRoom(1, "loopback", 1, "testor", true) != 0) return 1;
    const int r = m_testEngine->startAudio();
    // Only kRtcErrInvalidState defers the start; any other nonzero result gives 1. In the deferred
    // case the room stays joined, and _onTestJoined finishes the start.
    if (r == ovrtc::kRtcErrInvalidState) {
        // The join completes asynchronously: the audio starts when the engine reports the room joined.
        m_audioPending = true;
        return 0;
    }
    return r != 0 ? 1 : 0;
}

void CLoopbackTest::onJoinRoom(uint64_t /*uid*/, int result) {
    // Before init or after uninit there is no thread to post to, so the join report is dropped.
    if (!m_engineThread) return;
    // Only the weak pointer is captured. If the object is destroyed before the task runs, m_self's
    // control block is gone, lock fails and the task does nothing.
    std::weak_ptr<CLoopbackTest*> self = m_self;
    RtPostToThread(m_engineThread, [self, result] {
        if (auto alive = self.lock()) (*alive)->_onTestJoined(result);
    });
}

void CLoopbackTest::_onTestJoined(int result) {
    // Ignores any report when no start is waiting, so a second join report after the first does
    // nothing. A failed join clears the flag without starting the audio.
    if (!m_audioPending || !m_testEngine) return;
    m_audioPending = false;
    if (result != 0) {
        TYXDEV_ERROR("loopback join failed, ret=" << result);
        return;
    }
    const int r = m_testEngine->startAudio();
    if (r != 0) TYXDEV_ERROR("loopback startAudio failed, ret=" << r);
}

int CLoopbackTest::stopAudioLoopbackTest() {
    if (!m_testEngine) return 4;
    // A pending start means stopAudio has nothing to stop. If stopAudio is called and fails, 1 is
    // returned and both the room and the handler are kept.
    if (m_audioPending) {
        m_audioPending = false;  // the audio never started
    } else if (m_testEngine->stopAudio() != 0) {
        return 1;
    }
    m_testEngine->leaveRoom();
    m_handler = nullptr;
    return 0;
}

void CLoopbackTest::closeStats() {
    if (m_testEngine) m_testEngine->setMediaStatsObserver(nullptr);
}

int CLoopbackTest::setRecordDevice(const char* deviceId) {
    if (!m_testEngine) return 6;
    ovrtc::IAudioDeviceManager* devices = m_testEngine->getAudioDeviceManager();
    if (!devices) return 6;
    const int r = devices->setRecordDevice(deviceId);
    TYXDEV_INFO("deviceID=" << (deviceId ? deviceId : "") << ",rtcRet=" << r);
    // Every nonzero engine result collapses to 500; the engine's own code appears only in the log.
    return r != 0 ? 500 : 0;
}

int CLoopbackTest::setPlaybackDevice(const char* deviceId) {
    if (!m_testEngine) return 6;
    ovrtc::IAudioDeviceManager* devices = m_testEngine->getAudioDeviceManager();
    if (!devices) return 6;
    const int r = devices->setPlayoutDevice(deviceId);
    TYXDEV_INFO("deviceID=" << (deviceId ? deviceId : "") << ",rtcRet=" << r);
    return r != 0 ? 500 : 0;
}

int CLoopbackTest::onAudioSendStats(ovrtc::MirovaAudioSendStats& stats) {
    reportLevel(stats.inputLevel);
    return 0;
}

void CLoopbackTest::reportLevel(int16_t level) {
    // The level is converted even when there is no engine thread; the volume is then dropped.
    const unsigned volume = Util_rtc2tyxAudioLevel(level);
    if (!m_engineThread) return;
    // On the engine thread the volume is delivered at once. From any other thread it is switched
    // there asynchronously, so the handler is always called on the engine thread.
    if (CRtThreadManager::IsEqualCurrentThread(m_engineThread->GetThreadId())) {
        _raiseVolume(volume);
        return;
    }
    CThreadSwitch::SwitchToThreadAsyn(RtBindCallRef(this, &CLoopbackTest::_raiseVolume, volume),
                                      m_engineThread->GetThreadId());
}

void CLoopbackTest::_raiseVolume(unsigned volume) {
    // After a stop the handler is null, so volumes still queued are dropped.
    if (m_handler) m_handler->onRecordVolumeIndication(volume);
}

}  // namespace tyx
