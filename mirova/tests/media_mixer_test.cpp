// Remote audio mixed for the speaker: the mixer on its own, then three engines of one loopback room.
#include <algorithm>
#include <cmath>
#include <vector>

#include "../src/engine/AudioMixer.h"
#include "media_test_util.h"

using namespace ovrtc;
using ovrtc::detail::AudioMixer;
using mt::Engine;
using mt::waitFor;

namespace {

AudioFrame frameOf(std::vector<int16_t> pcm, int channels = 1, int rate = 48000) {
    AudioFrame f;
    f.sampleRate = rate;
    f.channels = channels;
    f.pcm = std::move(pcm);
    return f;
}

AudioFrame level(int16_t v, size_t samples) { return frameOf(std::vector<int16_t>(samples, v)); }

TEST(AudioMixer, SumsParticipantsAndSaturatesWithoutWrapping) {
    struct Case {
        int16_t a, b, sum;
    };
    for (Case c : {Case{12000, 8000, 20000}, Case{30000, 20000, 32767}, Case{-30000, -20000, -32768},
                   Case{32767, 32767, 32767}, Case{-32768, 5, -32763}, Case{9000, -9000, 0}}) {
        AudioMixer m(48000, 1, 200);
        ASSERT_TRUE(m.push(1, level(c.a, 480)));
        ASSERT_TRUE(m.push(2, level(c.b, 480)));
        AudioFramePtr out = m.mix(480);
        ASSERT_TRUE(out) << c.a << "+" << c.b;
        ASSERT_EQ(480u, out->pcm.size());
        EXPECT_TRUE(std::all_of(out->pcm.begin(), out->pcm.end(), [&](int16_t s) { return s == c.sum; }))
            << c.a << "+" << c.b << " gave " << out->pcm[0];
        EXPECT_EQ(std::min(32767, std::abs(int(c.sum))), out->peak);
    }
}

TEST(AudioMixer, OneParticipantAlonePassesUnchanged) {
    AudioMixer m(48000, 1, 200);
    std::vector<int16_t> pcm(960);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
    ASSERT_TRUE(m.push(5, frameOf(pcm)));
    AudioFramePtr first = m.mix(480), second = m.mix(480);
    ASSERT_TRUE(first && second);
    std::vector<int16_t> played = first->pcm;
    played.insert(played.end(), second->pcm.begin(), second->pcm.end());
    EXPECT_EQ(pcm, played);
    EXPECT_EQ(nullptr, m.mix(480));  // nothing pending: nothing to play
}

TEST(AudioMixer, AParticipantThatStopsDoesNotHoldTheOthersBack) {
    AudioMixer m(48000, 1, 200);
    ASSERT_TRUE(m.push(1, level(1000, 960)));
    ASSERT_TRUE(m.push(2, level(2000, 240)));  // then stops
    AudioFramePtr out = m.mix(480);
    ASSERT_TRUE(out);
    EXPECT_EQ(3000, out->pcm[0]);
    EXPECT_EQ(3000, out->pcm[239]);
    EXPECT_EQ(1000, out->pcm[240]);
    EXPECT_EQ(1000, out->pcm[479]);
    out = m.mix(480);
    ASSERT_TRUE(out);
    EXPECT_EQ(1000, out->peak);
    EXPECT_EQ(0u, m.pending(1));
    // Forgotten participants go with their queue.
    ASSERT_TRUE(m.push(2, level(2000, 480)));
    m.retain({1});
    EXPECT_EQ(0u, m.pending(2));
    EXPECT_EQ(nullptr, m.mix(480));
}

TEST(AudioMixer, QueueIsBoundedDropsTheOldestAndCountsThem) {
    AudioMixer m(48000, 1, 40);  // 1920 samples
    ASSERT_TRUE(m.push(1, level(1, 960)));
    ASSERT_TRUE(m.push(1, level(2, 960)));
    ASSERT_TRUE(m.push(1, level(3, 960)));
    EXPECT_EQ(1920u, m.pending(1));
    EXPECT_EQ(960u, m.dropped(1));
    AudioFramePtr out = m.mix(1920);
    ASSERT_TRUE(out);
    EXPECT_EQ(2, out->pcm.front());
    EXPECT_EQ(3, out->pcm.back());
}

// A 440 Hz tone sent at another rate, in frames of an awkward size, comes out at 48 kHz: one second of
// input gives one second of output, and every output sample lies on the tone (frame boundaries included).
TEST(AudioMixer, ConvertsOtherSampleRatesSmoothlyAcrossFrames) {
    constexpr double kPi = 3.14159265358979323846, kAmp = 12000, kHz = 440;
    for (int rate : {8000, 16000, 22050, 44100, 96000}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
            AudioMixer m(48000, 1, 2000);
            std::vector<int16_t> in;
            for (int i = 0; i < rate; ++i) {
                const auto v = static_cast<int16_t>(std::lround(kAmp * std::sin(2 * kPi * kHz * i / rate)));
                for (int c = 0; c < channels; ++c) in.push_back(v);
            }
            const size_t groupsPerFrame = 137;
            for (size_t g = 0; g < static_cast<size_t>(rate); g += groupsPerFrame) {
                const size_t end = std::min<size_t>(rate, g + groupsPerFrame);
                ASSERT_TRUE(m.push(1, frameOf({in.begin() + g * channels, in.begin() + end * channels}, channels,
                                              rate)));
            }
            EXPECT_EQ(0u, m.dropped(1));
            // The last output sample needs the source sample after it: at most one step short of a second.
            EXPECT_LE(m.pending(1), 48000u);
            EXPECT_GE(m.pending(1), 48000u - 48000u / static_cast<unsigned>(rate) - 1);
            AudioFramePtr out = m.mix(m.pending(1));
            ASSERT_TRUE(out);
            // Linear interpolation of a 440 Hz tone sampled at 8 kHz is off by at most 1.5% of the amplitude.
            double worst = 0;
            for (size_t i = 0; i < out->pcm.size(); ++i) {
                const double want = kAmp * std::sin(2 * kPi * kHz * static_cast<double>(i) / 48000);
                worst = std::max(worst, std::abs(out->pcm[i] - want));
            }
            EXPECT_LT(worst, kAmp * 0.016 + 2);
        }
    }
}

TEST(AudioMixer, AChangeOfSampleRateStartsAfresh) {
    AudioMixer m(48000, 1, 200);
    ASSERT_TRUE(m.push(1, frameOf(std::vector<int16_t>(160, 1000), 1, 16000)));  // 480 out, less the tail
    const size_t first = m.pending(1);
    EXPECT_GE(first, 477u);
    EXPECT_LE(first, 480u);
    ASSERT_TRUE(m.push(1, frameOf(std::vector<int16_t>(441, -1000), 1, 44100)));
    ASSERT_TRUE(m.push(1, frameOf(std::vector<int16_t>(480, 5), 1, 48000)));
    AudioFramePtr out = m.mix(m.pending(1));
    ASSERT_TRUE(out);
    // No sample of the new rate blends with the old rate's last sample.
    for (size_t i = 0; i < out->pcm.size(); ++i) {
        const int16_t want = i < first ? 1000 : (out->pcm.size() - i <= 480 ? 5 : -1000);
        ASSERT_EQ(want, out->pcm[i]) << "sample " << i;
    }
}

TEST(AudioMixer, ConvertsChannelCountsAndRefusesUnplayableFrames) {
    AudioMixer mono(48000, 1, 200);
    ASSERT_TRUE(mono.push(1, frameOf({100, 300, -32768, -32768}, 2)));
    AudioFramePtr out = mono.mix(2);
    ASSERT_TRUE(out);
    EXPECT_EQ((std::vector<int16_t>{200, -32768}), out->pcm);

    AudioMixer stereo(48000, 2, 200);
    ASSERT_TRUE(stereo.push(1, frameOf({7, -9}, 1)));
    ASSERT_TRUE(stereo.push(2, frameOf({1, 2, 3, 4}, 2)));
    out = stereo.mix(2);
    ASSERT_TRUE(out);
    EXPECT_EQ(2, out->channels);
    EXPECT_EQ((std::vector<int16_t>{8, 9, -6, -5}), out->pcm);

    EXPECT_FALSE(mono.push(3, frameOf(std::vector<int16_t>(160), 1, 4000)));
    EXPECT_FALSE(mono.push(3, frameOf(std::vector<int16_t>(160), 1, 384000)));
    EXPECT_FALSE(mono.push(3, frameOf(std::vector<int16_t>(160), 1, -48000)));
    EXPECT_EQ(480u, mono.dropped(3));
    EXPECT_FALSE(mono.push(3, frameOf({1, 2, 3}, 2)));  // not whole sample pairs
    EXPECT_FALSE(mono.push(3, frameOf({1}, 0)));
    EXPECT_EQ(0u, mono.pending(3));
    EXPECT_EQ(nullptr, mono.mix(10));
}

// Three engines in one room: A and B talk at once with microphones of their own, C listens on a
// speaker of its own. The microphones give constant levels so the mix can be checked exactly.
class MixedRoom : public ::testing::Test {
protected:
    void SetUp() override {
        testctl::resetDevices();
        micA = testctl::addMicrophone("mic A");
        micB = testctl::addMicrophone("mic B");
        speakerC = testctl::addSpeaker("speaker C");
        testctl::setMicrophoneFrequency(nullptr, 0);
        std::string server = std::string("loop://") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(0, a->getAudioDeviceManager()->setRecordDevice(micA.c_str()));
        ASSERT_EQ(0, b->getAudioDeviceManager()->setRecordDevice(micB.c_str()));
        ASSERT_EQ(0, c->getAudioDeviceManager()->setPlayoutDevice(speakerC.c_str()));
        ASSERT_EQ(0, a.join(server.c_str(), 9, 1));
        ASSERT_EQ(0, b.join(server.c_str(), 9, 2));
        ASSERT_EQ(0, c.join(server.c_str(), 9, 3));
        ASSERT_TRUE(c.sink.waitFor("join 3 0"));
    }
    void TearDown() override { testctl::resetDevices(); }

    void talk(int16_t levelA, int16_t levelB) {
        testctl::setMicrophoneAmplitude(micA.c_str(), levelA);
        testctl::setMicrophoneAmplitude(micB.c_str(), levelB);
        ASSERT_EQ(0, a->startAudio());
        ASSERT_EQ(0, b->startAudio());
        ASSERT_TRUE(c.sink.waitFor("audioStart 1"));
        ASSERT_TRUE(c.sink.waitFor("audioStart 2"));
        ASSERT_EQ(0, c->subscribeAudio(1));
        ASSERT_EQ(0, c->subscribeAudio(2));
        ASSERT_TRUE(c.sink.waitFor("firstAudio 1"));
        ASSERT_TRUE(c.sink.waitFor("firstAudio 2"));
    }
    // The speaker's measure over a fresh span of playout.
    testctl::SpeakerMeasure listen(std::chrono::milliseconds span) {
        testctl::resetSpeakerMeasure(speakerC.c_str());
        std::this_thread::sleep_for(span);
        return testctl::speakerMeasure(speakerC.c_str());
    }

    std::string micA, micB, speakerC;
    Engine a, b, c;
};

TEST_F(MixedRoom, TwoSpeakersAtOnceArePlayedTogether) {
    talk(12000, 8000);
    // Both at once: the sum, at the pace of one stream (not one block after the other).
    ASSERT_TRUE(waitFor([&] { return listen(std::chrono::milliseconds(100)).peak == 20000; }));
    testctl::SpeakerMeasure m = listen(std::chrono::milliseconds(500));
    EXPECT_EQ(20000, m.peak);
    EXPECT_GT(m.samplesPlayed, 48000u * 500 / 1000 * 7 / 10);
    EXPECT_LT(m.samplesPlayed, 48000u * 500 / 1000 * 13 / 10);
    // Each participant keeps its own level in the statistics.
    ASSERT_TRUE(waitFor([&] {
        return c.observer.read([&] { return c.observer.lastAudioRecv.outputLevel != 0; });
    }));
    int16_t reported = c.observer.read([&] { return c.observer.lastAudioRecv.outputLevel; });
    EXPECT_TRUE(reported == 12000 || reported == 8000) << reported;
}

TEST_F(MixedRoom, ASumAboveTheRangeSaturates) {
    talk(30000, 20000);
    ASSERT_TRUE(waitFor([&] { return listen(std::chrono::milliseconds(100)).peak == 32767; }));
}

TEST_F(MixedRoom, OneAloneIsUnchangedAndAStoppedOneDoesNotStallTheOther) {
    talk(12000, 8000);
    ASSERT_TRUE(waitFor([&] { return listen(std::chrono::milliseconds(100)).peak == 20000; }));
    ASSERT_EQ(0, a->stopAudio());
    ASSERT_TRUE(c.sink.waitFor("audioStop 1"));
    ASSERT_TRUE(waitFor([&] { return listen(std::chrono::milliseconds(100)).peak == 8000; }));
    testctl::SpeakerMeasure m = listen(std::chrono::milliseconds(500));
    EXPECT_EQ(8000, m.peak);
    EXPECT_GT(m.samplesPlayed, 48000u * 500 / 1000 * 7 / 10);
    EXPECT_LT(m.samplesPlayed, 48000u * 500 / 1000 * 13 / 10);
}

}  // namespace
