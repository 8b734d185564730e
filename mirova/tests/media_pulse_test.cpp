// PulseAudio microphones and speakers against a private sound server: a daemon of our own with a sine
// source and a null sink (skipped where the pulseaudio daemon is not installed).
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "../src/devices/PulseDevices.h"
#include "media_test_util.h"

using namespace ovrtc;
using mt::Engine;
using mt::waitFor;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// Each test gets its own pulseaudio daemon under a temp directory named after this process's pid.
// XDG_RUNTIME_DIR, HOME and PULSE_SERVER are set for the whole process, so the engine and the
// pactl calls reach this daemon.
class PulseServer : public ::testing::Test {
protected:
    void SetUp() override {
        // PULSEAUDIO_BINARY comes from the build and may be empty.
        if (std::string(PULSEAUDIO_BINARY).empty() || !fs::exists(PULSEAUDIO_BINARY))
            GTEST_SKIP() << "no pulseaudio daemon on this machine";
        m_dir = fs::temp_directory_path() / ("ovrtc-pulse-" + std::to_string(::getpid()));
        fs::create_directories(m_dir / "runtime");
        fs::create_directories(m_dir / "home");
        // The runtime directory is made readable, writable and searchable by its owner only.
        fs::permissions(m_dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        m_socket = (m_dir / "runtime" / "native").string();
        ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
        ::setenv("HOME", (m_dir / "home").c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
        // auth-anonymous=1 lets clients connect on this socket without a cookie.
        std::string protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + m_socket;
        m_pid = ::fork();
        ASSERT_GE(m_pid, 0);
        // In the child, stdout and stderr go to /dev/null. The daemon runs in the foreground so
        // that m_pid is the daemon itself. It loads only the native protocol, a null sink and a
        // 440 Hz sine source. If execl fails, _exit(127) ends the child without running the
        // parent's exit handlers.
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that crashed
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execl(PULSEAUDIO_BINARY, "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=30",
                    "--use-pid-file=no", "--disallow-exit", "-F", "/dev/null", "--load", protocol.c_str(), "--load",
                    "module-null-sink sink_name=ovrtc_null", "--load",
                    "module-sine-source source_name=ovrtc_sine frequency=440", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::vector<detail::PulseDeviceInfo> list;
        // The daemon counts as up once its socket exists and a device listing succeeds, within 10
        // s.
        ASSERT_TRUE(waitFor([&] { return fs::exists(m_socket) && detail::listPulseDevices(list, 1000); }, 10000ms))
            << "the private sound server did not start";
    }

    void TearDown() override {
        stopServer();
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    // Blocking on waitpid reaps the daemon before the test goes on. Setting m_pid to -1 lets a
    // test stop the server early and TearDown call this again safely.
    void stopServer() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // The highest level recorded from a source over about `ms`.
    static int recordPeak(const char* source, int ms) {
        // This is 48 kHz mono 16-bit, so 480 samples are 10 ms per read. For ms = 400 that is 40
        // reads. -1 means no record stream could be opened.
        pa_sample_spec ss{PA_SAMPLE_S16LE, 48000, 1};
        int err = 0;
        pa_simple* s = pa_simple_new(nullptr, "test", PA_STREAM_RECORD, source, "probe", &ss, nullptr, nullptr, &err);
        if (!s) return -1;
        int peak = 0;
        std::vector<int16_t> buf(480);
        for (int i = 0; i < ms / 10; ++i) {
            if (pa_simple_read(s, buf.data(), buf.size() * 2, &err) < 0) break;
            // Widening to int before abs keeps -32768 from overflowing.
            for (int16_t v : buf) peak = std::max(peak, std::abs(int(v)));
        }
        pa_simple_free(s);
        return peak;
    }

    // The collection is released here, so the caller must not use c afterwards.
    static std::vector<std::string> ids(IRTCDeviceCollection* c) {
        std::vector<std::string> out;
        char id[256], name[256];
        for (uint16_t i = 0; i < c->getCount(); ++i)
            if (c->getDevice(i, id, name) == 0) out.push_back(id);
        c->release();
        return out;
    }

    fs::path m_dir;
    std::string m_socket;
    pid_t m_pid = -1;
};

TEST_F(PulseServer, MicrophoneAndSpeakerAreListedFirstAndCarrySound) {
    Engine en;
    auto* adm = en->getAudioDeviceManager();
    // The sink's monitor is no microphone.
    EXPECT_EQ((std::vector<std::string>{"pulse-source:ovrtc_sine", "synthetic-mic-0"}),
              ids(adm->enumerateRecordDevices()));
    EXPECT_EQ((std::vector<std::string>{"pulse-sink:ovrtc_null", "synthetic-speaker-0"}),
              ids(adm->enumeratePlayoutDevices()));
    char id[256];
    ASSERT_EQ(0, adm->getRecordDevice(id));
    EXPECT_STREQ("pulse-source:ovrtc_sine", id);
    ASSERT_EQ(0, adm->getPlayoutDevice(id));
    EXPECT_STREQ("pulse-sink:ovrtc_null", id);

    // The microphone test: the sine (half of full scale) is captured at 48 kHz and played on the sink.
    ASSERT_EQ(0, en->setLoopbackMode(1, 0));
    ASSERT_EQ(0, en->joinRoom(1, "loopback", 1, "testor", true));
    ASSERT_TRUE(en.sink.waitFor("join 1 0"));
    ASSERT_EQ(0, en->startAudio());
    ASSERT_TRUE(waitFor([&] { return en.observer.read([&] { return en.observer.lastAudioSend.inputLevel > 12000; }); }))
        << en.observer.read([&] { return en.observer.lastAudioSend.inputLevel; });
    EXPECT_GT(recordPeak("ovrtc_null.monitor", 400), 8000);
    // The device volume scales what is captured.
    ASSERT_EQ(0, adm->setRecordDeviceVolume(0));
    EXPECT_TRUE(waitFor([&] { return en.observer.read([&] { return en.observer.lastAudioSend.inputLevel == 0; }); }));
    EXPECT_EQ(0, en->stopAudio());
    EXPECT_EQ(0, en->leaveRoom());
}

TEST_F(PulseServer, DevicesComeAndGoWithTheServer) {
    Engine en;
    auto* adm = en->getAudioDeviceManager();
    // Two playout devices: the ovrtc_null sink and the synthetic speaker.
    ASSERT_EQ(2u, ids(adm->enumeratePlayoutDevices()).size());
    // This part runs only if PACTL_BINARY is set. pactl prints the new module's index, which is
    // read back to unload the same module. In these events, 2 marks a playout device and 1 a
    // record device; the last number is 0 when a device appears and 1 when it goes away.
    if (!std::string(PACTL_BINARY).empty()) {
        std::string pactl = PACTL_BINARY;
        FILE* p = ::popen((pactl + " load-module module-null-sink sink_name=ovrtc_extra").c_str(), "r");
        ASSERT_NE(nullptr, p);
        char line[64] = {};
        bool read = std::fgets(line, sizeof(line), p) != nullptr;
        ASSERT_EQ(0, ::pclose(p));
        ASSERT_TRUE(read);
        int module = std::atoi(line);
        EXPECT_TRUE(en.sink.waitFor("audioDevice pulse-sink:ovrtc_extra 2 0"));
        ASSERT_EQ(0, std::system((pactl + " unload-module " + std::to_string(module)).c_str()));
        EXPECT_TRUE(en.sink.waitFor("audioDevice pulse-sink:ovrtc_extra 2 1"));
    }
    // Recording from the real microphone when the server goes away: removed, and the capture moves to the
    // synthetic microphone.
    ASSERT_EQ(0, adm->setRecordDevice("pulse-source:ovrtc_sine"));
    ASSERT_EQ(0, en->setLoopbackMode(1, 0));
    ASSERT_EQ(0, en->joinRoom(1, "loopback", 1, "testor", true));
    ASSERT_TRUE(en.sink.waitFor("join 1 0"));
    ASSERT_EQ(0, en->startAudio());
    ASSERT_TRUE(waitFor([&] { return en.observer.read([&] { return en.observer.lastAudioSend.inputLevel > 12000; }); }));
    // The synthetic microphone's amplitude is set before the server stops, so after the fallback
    // the input level should settle within 2 of 3000.
    testctl::setMicrophoneAmplitude("synthetic-mic-0", 3000);
    stopServer();
    EXPECT_TRUE(en.sink.waitFor("audioDevice pulse-source:ovrtc_sine 1 1"));
    EXPECT_TRUE(en.sink.waitFor("audioDevice pulse-sink:ovrtc_null 2 1"));
    char id[256];
    ASSERT_EQ(0, adm->getRecordDevice(id));
    EXPECT_STREQ("synthetic-mic-0", id);
    EXPECT_TRUE(waitFor([&] {
        return en.observer.read([&] { return std::abs(en.observer.lastAudioSend.inputLevel - 3000) <= 2; });
    }));
    EXPECT_EQ(std::vector<std::string>{"synthetic-mic-0"}, ids(adm->enumerateRecordDevices()));
    // This uses the sink's own check on the threads that delivered its callbacks.
    EXPECT_TRUE(en.sink.allOnEngineThreads());
    EXPECT_EQ(0, en->leaveRoom());
}

}  // namespace
