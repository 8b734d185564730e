// The engine object and the library's entry points.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "SilentServer.h"
#include "TyxTestHandlers.h"
#include "engine/TyxEngineImpl.h"
#include "log/ServerLog.h"
#include "ovrtc/MirovaTesting.h"
#include "tyx/IAudioDeviceManager.h"
#include "tyx/IVideoDeviceManager.h"
#include "tyx/TyxEngine.h"

namespace {

using NullHandler = tyxtest::NullEngineHandler;

// Each test gets its own home folder, so the server log and the temporary folder stay inside it.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() /
               ("tyx-engine-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::filesystem::path home;
    NullHandler handler;
};

}  // namespace

TEST_F(EngineTest, EntryPoints) {
    EXPECT_EQ(3, destroyTyxEngine(nullptr));
    const char* v = getVersion();
    EXPECT_EQ(v, getVersion());
    EXPECT_STREQ("{\"date\":\"20200911.9e9d3f52\",\"ver\":\"2.9.11\"}", v);
    EXPECT_EQ(0, setLogFilePath(nullptr));
    EXPECT_EQ(0, setLogLevel(ovrtc::kRtcLogWarning));
    EXPECT_EQ(3, setLocalTempDirPath(nullptr));
    EXPECT_EQ(3, setLocalTempDirPath(""));
    EXPECT_EQ(3, setLocalTempDirPath((home / "missing/").c_str()));
    std::string folder = home.string() + "/";
    EXPECT_EQ(0, setLocalTempDirPath(folder.c_str()));
    EXPECT_EQ(folder, tyx::g_tempPath);
    // Never initialised: destroying it is fine.
    EXPECT_EQ(0, destroyTyxEngine(createTyxEngine()));
}

TEST_F(EngineTest, InitialiseOnceAndHandOutInterfaces) {
    tyx::ITyxEngine* engine = createTyxEngine();
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(3, engine->getInterface(tyx::TYX_IID_AUDIO_DEVICE_MANAGER, nullptr));
    EXPECT_EQ(6, engine->getInterface(tyx::TYX_IID_MEDIA_EX, &p));
    EXPECT_EQ(6, engine->sendExtendedUserData("{}"));
    EXPECT_EQ(6, engine->setStatsObserver(nullptr));
    EXPECT_EQ(6, engine->startAudio());

    EXPECT_EQ(3, engine->initialize("site", nullptr));
    EXPECT_EQ(6, engine->leaveRoom());
    ASSERT_EQ(0, engine->initialize("site", &handler));
    EXPECT_EQ(8, engine->initialize("site", &handler));

    // The device managers sit on the media engine's synthetic devices.
    void* audio = nullptr;
    void* video = nullptr;
    ASSERT_EQ(0, engine->getInterface(tyx::TYX_IID_AUDIO_DEVICE_MANAGER, &audio));
    ASSERT_EQ(0, engine->getInterface(tyx::TYX_IID_VIDEO_DEVICE_MANAGER, &video));
    ASSERT_NE(nullptr, audio);
    ASSERT_NE(nullptr, video);
    EXPECT_GE(static_cast<tyx::IVideoDeviceManager*>(video)->getDevicesCount(), 1);
    EXPECT_GE(static_cast<tyx::IAudioDeviceManager*>(audio)->getRecordDevicesCount(), 1);

    ASSERT_EQ(0, engine->getInterface(tyx::TYX_IID_MEDIA_EX, &p));
    EXPECT_EQ(static_cast<tyx::ITyxMediaEx*>(static_cast<tyx::CTyxEngineImpl*>(engine)), p);
    void* record = nullptr;
    void* live = nullptr;
    ASSERT_EQ(0, engine->getInterface(tyx::TYX_IID_SVR_RECORD, &record));
    ASSERT_EQ(0, engine->getInterface(tyx::TYX_IID_LIVE, &live));
    EXPECT_NE(nullptr, record);
    EXPECT_NE(nullptr, live);
    void* untouched = reinterpret_cast<void*>(0x2);
    EXPECT_EQ(5, engine->getInterface(tyx::TYX_IID_RESERVED_6, &untouched));
    EXPECT_EQ(reinterpret_cast<void*>(0x2), untouched);
    EXPECT_EQ(3, engine->getInterface(static_cast<tyx::TYX_INTERFACE_ID_TYPE>(9), &untouched));
    EXPECT_EQ(3, engine->getInterface(static_cast<tyx::TYX_INTERFACE_ID_TYPE>(0), &untouched));

    // The temporary folder is in the user's cache folder, not made before something is written there; the
    // home folder itself gets nothing of the engine's.
    std::string bg = home.string() + "/cache/brelin/bg/";
    EXPECT_EQ(bg, tyx::g_tempPath);
    struct stat st {};
    EXPECT_NE(0, stat(bg.c_str(), &st));
    for (const auto& e : std::filesystem::directory_iterator(home))
        EXPECT_TRUE(e.path().filename() == "cache" || e.path().filename() == "state") << e.path();

    // Out of a room: the room operations refuse, the others pass through.
    EXPECT_EQ(203, engine->modifyDisplayName("x"));
    const unsigned char byte = 1;
    EXPECT_EQ(203, engine->sendMessage(2, &byte, 1));
    EXPECT_EQ(203, engine->sendExtendedUserData("{}"));  // the data-server connection is not joined
    EXPECT_EQ(0, engine->setStatsObserver(nullptr));
    EXPECT_EQ(0, destroyTyxEngine(engine));

    // After a teardown the library can start afresh.
    tyx::ITyxEngine* again = createTyxEngine();
    EXPECT_EQ(0, again->initialize("site", &handler));
    EXPECT_EQ(0, destroyTyxEngine(again));
}

TEST_F(EngineTest, OneEngineAtATimePerProcess) {
    tyx::ITyxEngine* first = createTyxEngine();
    tyx::ITyxEngine* second = createTyxEngine();
    ASSERT_EQ(0, first->initialize("a", &handler));
    EXPECT_EQ(4, second->initialize("b", &handler));  // the shared data tree library is taken
    EXPECT_EQ(6, second->sendExtendedUserData("{}"));
    EXPECT_EQ(0, destroyTyxEngine(second));
    EXPECT_EQ(0, destroyTyxEngine(first));
}

// Device names come from drivers as bytes: a name that is not UTF-8 must not bring the engine down when the
// device list is written to the log.
TEST_F(EngineTest, DeviceNameThatIsNotUtf8) {
    const std::string camera = ovrtc::testctl::addCamera("cam\xff\xfe\xc3");
    const std::string mic = ovrtc::testctl::addMicrophone("mic\x80");
    tyx::ITyxEngine* engine = createTyxEngine();
    EXPECT_EQ(0, engine->initialize("site", &handler));
    EXPECT_EQ(0, destroyTyxEngine(engine));
    ovrtc::testctl::removeDevice(camera.c_str());
    ovrtc::testctl::removeDevice(mic.c_str());
}

// Destroying the last engine does not wait on a log server that took the upload and never answers: the
// uploader ends at once and the unsent file stays for the next one.
TEST_F(EngineTest, DestroyDoesNotWaitOnASilentLogServer) {
#if defined(BRELIN_SANITIZED)
    constexpr double kSlowBuild = 3.0;
#else
    constexpr double kSlowBuild = 1.0;
#endif
    tyxtest::SilentServer silent;
    ASSERT_FALSE(silent.Url().empty());
    tyx::CServerLogImpl* log = tyx::CServerLogImpl::instance();
    tyx::ITyxEngine* engine = createTyxEngine();
    tyx::TyxEngineConfig config;
    config.eventHandler = &handler;
    std::strcpy(config.appKey, "site");
    std::strcpy(config.logServerURI, silent.Url().c_str());
    ASSERT_EQ(0, engine->initialize(config));
    const std::string file = log->persistent().currentPath();
    log->logZip("t", "never answered");
    log->persistent().sendCurrentLogFile();  // finished: the uploader's next step sends it
    ASSERT_TRUE(silent.WaitForRequest(static_cast<int>(10000 * kSlowBuild)));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, destroyTyxEngine(engine));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 2.0 * kSlowBuild);
    EXPECT_EQ(nullptr, log->logThread());
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find("never answered"));
}

TEST_F(EngineTest, ConfigRecordAndOptions) {
    auto* engine = new tyx::CTyxEngineImpl();
    tyx::TyxEngineConfig config;
    config.eventHandler = &handler;
    std::strcpy(config.appKey, "site");
    config.serverTranscoding = true;
    config.onlyTwoParticipants = true;
    ASSERT_EQ(0, engine->initialize(config));
    EXPECT_FALSE(engine->useSimulcast());
    EXPECT_TRUE(engine->onlyTwoParticipants());
    EXPECT_EQ(tyx::kDefaultServerAddress, engine->serverAddress());  // empty serverURI keeps it

    using O = tyx::TyxEngineOptionType;
    auto opt = [&](int type, const void* value, unsigned size) {
        return engine->setOption(static_cast<O>(type), const_cast<void*>(value), size);
    };
    tyx::TyxProxyInfo proxy;
    proxy.type = 1;
    EXPECT_EQ(3, opt(9, &proxy, sizeof proxy));  // SOCKS5 without an address
    EXPECT_EQ(3, opt(9, &proxy, sizeof proxy - 1));
    EXPECT_EQ(3, opt(9, &proxy, sizeof proxy + 1));
    std::strcpy(proxy.address, "127.0.0.1:1080");
    std::strcpy(proxy.username, "u");
    std::strcpy(proxy.password, "secret");
    EXPECT_EQ(0, opt(9, &proxy, sizeof proxy));
    EXPECT_EQ(1, engine->signalServerConn()->getProxyRecord().on);
    // The web client's requests take the same proxy.
    EXPECT_EQ(1, engine->restApi()->proxyInfo().type);
    EXPECT_STREQ("127.0.0.1:1080", engine->restApi()->proxyInfo().address);
    EXPECT_STREQ("secret", engine->restApi()->proxyInfo().password);
    proxy.type = 0;
    EXPECT_EQ(0, opt(9, &proxy, sizeof proxy));
    EXPECT_EQ(0, engine->signalServerConn()->getProxyRecord().on);
    EXPECT_EQ(0, engine->restApi()->proxyInfo().type);

    // The log server's address reaches the server log.
    EXPECT_EQ(0, opt(3, "http://127.0.0.1:7/logs", 23));
    EXPECT_EQ("http://127.0.0.1:7/logs", tyx::CServerLogImpl::instance()->serverURI());

    int32_t refine[4] = {1, 2, 0, 0};
    EXPECT_EQ(3, opt(12, refine, 16));
    EXPECT_EQ(0, opt(12, refine, 8));
    EXPECT_EQ(5, opt(10, "x", 1));
    EXPECT_EQ(5, opt(13, "x", 1));
    EXPECT_EQ(3, opt(0, nullptr, 5));
    EXPECT_EQ(tyx::kDefaultServerAddress, engine->serverAddress());
    EXPECT_EQ(0, opt(0, "http://127.0.0.1:9", 18));
    EXPECT_EQ("http://127.0.0.1:9", engine->serverAddress());

    // Evaluate off then on leaves the maximum profile where it was.
    auto before = engine->maxVideoProfile();
    const unsigned char off = 0, on = 1;
    EXPECT_EQ(0, opt(6, &off, 1));
    EXPECT_EQ(tyx::kVideoProfileHD720P, engine->maxVideoProfile());
    EXPECT_EQ(0, opt(6, &on, 1));
    EXPECT_EQ(before, engine->maxVideoProfile());
    EXPECT_EQ(0, opt(4, &off, 1));
    EXPECT_TRUE(engine->useSimulcast());
    EXPECT_EQ(3, opt(4, &on, 0));
    EXPECT_EQ(3, opt(1, refine, 8));  // the 16-byte block needs 16 bytes
    EXPECT_EQ(0, opt(1, refine, 16));
    delete engine;
}

// The options the engine forwards arrive at the media engine with the values given.
TEST_F(EngineTest, OptionsReachTheMediaEngine) {
    auto* engine = new tyx::CTyxEngineImpl();
    using O = tyx::TyxEngineOptionType;
    auto opt = [&](int type, const void* value, unsigned size) {
        return engine->setOption(static_cast<O>(type), const_cast<void*>(value), size);
    };
    tyx::TyxProxyInfo socks;
    socks.type = 1;
    std::strcpy(socks.address, "127.0.0.1:1080");
    std::strcpy(socks.username, "u");
    std::strcpy(socks.password, "secret");
    // Before initialize the engine takes no option at all, the proxy included: the caller is told.
    EXPECT_EQ(6, opt(9, &socks, sizeof socks));

    tyx::TyxEngineConfig config;
    config.eventHandler = &handler;
    std::strcpy(config.appKey, "site");
    config.serverTranscoding = true;
    ASSERT_EQ(0, engine->initialize(config));
    ASSERT_NE(nullptr, engine->mediaServerConn());
    ovrtc::IMirova* media = engine->mediaServerConn()->getMirova();
    auto held = [&] {
        ovrtc::testctl::OptionsHeld h;
        EXPECT_TRUE(ovrtc::testctl::optionsHeld(media, h));
        return h;
    };
    // The configuration's transcoding choice is there from the start; no proxy was taken before.
    EXPECT_EQ(0, held().simulcast);
    EXPECT_EQ(1, held().transcoding);
    EXPECT_TRUE(held().proxy.empty());

    auto bytesOf = [](const tyx::TyxProxyInfo& p) {
        const auto* b = reinterpret_cast<const uint8_t*>(&p);
        return std::vector<uint8_t>(b, b + sizeof p);
    };
    tyx::TyxProxyInfo none;
    const unsigned char zero = 0, one = 1;
    const int32_t refine[2] = {3, 1};
    struct Case {
        const char* what;
        int type;
        const void* value;
        unsigned size;
        std::function<void(const ovrtc::testctl::OptionsHeld&)> check;
    };
    const Case cases[] = {
        {"SOCKS5 proxy", 9, &socks, sizeof socks,
         [&](const auto& h) { EXPECT_EQ(bytesOf(socks), h.proxy); }},
        {"proxy off", 9, &none, sizeof none, [&](const auto& h) { EXPECT_EQ(bytesOf(none), h.proxy); }},
        {"resolution refine", 12, refine, sizeof refine,
         [&](const auto& h) {
             EXPECT_EQ(3, h.refine[0]);
             EXPECT_EQ(1, h.refine[1]);
         }},
        {"simulcast", 4, &zero, 1,
         [&](const auto& h) {
             EXPECT_EQ(1, h.simulcast);
             EXPECT_EQ(0, h.transcoding);
         }},
        {"server transcoding", 4, &one, 1,
         [&](const auto& h) {
             EXPECT_EQ(0, h.simulcast);
             EXPECT_EQ(1, h.transcoding);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, opt(c.type, c.value, c.size));
        c.check(held());
    }
    delete engine;
}

TEST(EngineProfile, CapacityToMaximumProfile) {
    const std::pair<int, tyx::TyxVideoProfileType> table[] = {
        {-2, tyx::kVideoProfile240P}, {-1, tyx::kVideoProfile480P},   {0, tyx::kVideoProfile240P},
        {1, tyx::kVideoProfile240P},  {2, tyx::kVideoProfile480P},    {3, tyx::kVideoProfileHD720P},
        {4, tyx::kVideoProfileHD1080P}, {9, tyx::kVideoProfileHD1080P}};
    for (auto [level, profile] : table) EXPECT_EQ(profile, tyx::CTyxEngineImpl::MaxProfileForCapacity(level)) << level;
}
