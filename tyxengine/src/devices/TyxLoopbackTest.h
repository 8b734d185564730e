// The microphone test: a private media engine in loopback mode plays the microphone on the speaker and
// reports the captured level as onRecordVolumeIndication on the engine thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ovrtc/Mirova.h"
#include "rtutil/RtReferenceControl.h"
#include "rtutil/RtThread.h"
#include "tyx/ITyxEngine.h"

namespace tyx {

// Level 0..32767 to a volume 0..100 on a 90 dB scale: 32767 gives 100, 16384 gives 93, 3277 gives 77,
// 328 gives 55, 1 and less give 0.
unsigned Util_rtc2tyxAudioLevel(int16_t level);

class CLoopbackTest : public ovrtc::IMirovaSink,
                      public ovrtc::IMirovaMediaStatsObserver,
                      public CRtReferenceControlT<> {
public:
    CLoopbackTest();

    // Creates and initialises the test engine; 4 when it cannot.
    int init(ITyxEngineEvHandler* handler, CRtThread* engineThread);
    int uninit();
    // 4 without a test engine; 1 when the engine refuses a step; else 0.
    int startAudioLoopbackTest();
    int stopAudioLoopbackTest();
    // 6 without a test engine or its device manager; 500 when the engine refuses the device.
    int setRecordDevice(const char* deviceId);
    int setPlaybackDevice(const char* deviceId);
    // Stops the statistics (and so the volume events) before the owner lets the object go.
    void closeStats();

    // Engine sink: the test room's join result starts the audio when the engine would not start it before.
    void onJoinRoom(uint64_t uid, int result) override;

    // Statistics observer: only the audio send report does work.
    int onAudioSendStats(ovrtc::MirovaAudioSendStats& stats) override;
    int onAudioRecvStats(ovrtc::MirovaAudioRecvStats&) override { return 0; }
    int onVideoSendStats(ovrtc::MirovaVideoSendStats&) override { return 0; }
    int onVideoRecvStats(ovrtc::MirovaVideoRecvStats&) override { return 0; }
    int onVideoSendBweStats(ovrtc::MirovaVideoSendBweStats&) override { return 0; }
    int onVideoRecvBweStats(ovrtc::MirovaVideoRecvBweStats&) override { return 0; }

    // The level as the statistics carry it; used by onAudioSendStats and by tests.
    void reportLevel(int16_t level);

    ovrtc::IMirova* testEngine() const { return m_testEngine; }

protected:
    ~CLoopbackTest() override;
    // Deletes through the most derived type (the counter is not the first base).
    void OnReferenceDestory() override { delete this; }

private:
    void _raiseVolume(unsigned volume);
    void _destroyEngine();
    void _onTestJoined(int result);

    ovrtc::IMirova* m_testEngine = nullptr;
    CRtThread* m_engineThread = nullptr;
    ITyxEngineEvHandler* m_handler = nullptr;
    // The audio start waits for the test room's join (engine thread only).
    bool m_audioPending = false;
    // Lets a join report posted to the engine thread find out whether this object still exists.
    const std::shared_ptr<CLoopbackTest*> m_self = std::make_shared<CLoopbackTest*>(this);
};

}  // namespace tyx
