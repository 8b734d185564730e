// The control object on a real conference of the devserver: the in-process shared data tree library with
// the control registered on "/Mtg", and oxem_peer processes as the other participants.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "OxemTestSupport.h"
#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "records/MtgPdu.h"
#include "user/MtgUserManagerImpl.h"

using namespace mtg;
using devserver::testing::DevServerProcess;
using oxemtest::InProcess;
using oxemtest::Peer;
using oxemtest::Update;

namespace {

std::string Hex(CMtgPduJson& record) {
    CRtMessageBlock block(static_cast<uint32_t>(record.Length()));
    EXPECT_EQ(record.Encode(block), 0);
    std::string out;
    char two[3];
    for (unsigned char c : block.FlattenChained()) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// The control with what its handlers saw; read from the test thread under a lock.
class SeenControl : public MtgControlImpl, public IEduControlEvHandler {
public:
    using MtgControlImpl::MtgControlImpl;
    struct Seen {
        std::string what;
        uint64_t value;
        uint64_t writer;
    };
    std::vector<Seen> Copy() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_seen;
    }
    // Waits for a line with that name; the last one seen, or what "missing".
    Seen WaitFor(const std::string& what) {
        for (int i = 0; i < 1000; ++i) {
            for (auto& s : Copy())
                if (s.what == what) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {"missing", 0, 0};
    }
    void acquiring(const std::string& sourceId) { m_acquiringVideoSources.push_back(sourceId); }

    void onCallRollHostOpen(uint32_t uid, const char*) override { add("callRollOpen", uid, dispatchWriter()); }
    void onCallRollStart(uint32_t, const char*, const char*) override {}
    void onCallRollStop(uint32_t) override {}
    void onExaminationHostOpen(uint32_t, const char*) override {}
    void onExaminationStart(uint32_t, const char*, const char*) override {}
    void onExaminationStop(uint32_t) override {}
    void onMeetingState(MtgState, uint64_t) override {}
    void onLockScreen(bool lock) override { add("lockScreen", lock, dispatchWriter()); }
    void onChatPermission(MtgChatPermission) override {}

protected:
    void onRemoteModifyHost(uint32_t uid, uint64_t writer) override { add("host", uid, writer); }
    int modifyVideoPermission(uint32_t, uint32_t addBits, const std::string& sourceId) override {
        add("granted:" + sourceId, addBits, 0);
        return 0;
    }
    void _notifyAppOpenLocalVideoResult(const std::string& sourceId) override { add("refused:" + sourceId, 0, 0); }

private:
    void add(const std::string& what, uint64_t value, uint64_t writer) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_seen.push_back({what, value, writer});
    }
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

}  // namespace

TEST(MtgControlConference, RecordsReachTheDispatcherWithTheirWriterAndWritesReachTheOthers) {
    DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int port = server.Port("session");
    InProcess lib;
    ASSERT_EQ(lib.initResult, 0);

    // Ann (1) makes the host record naming herself; Ben (2) rewrites it naming himself.
    Peer ann, ben;
    ASSERT_EQ(ann.Join(port, 31, 1), 0);
    ASSERT_EQ(ben.Join(port, 31, 2), 0);
    CMtgPduMtgRole role;
    role.uid = 1;
    ASSERT_EQ(ann.Call({{"op", "modify"}, {"action", 1}, {"attrib", 32}, {"path", "/Mtg/Host"}, {"hex", Hex(role)}}), 0);
    ASSERT_FALSE(ben.lines.WaitFor(Update("/Mtg/Host", 1)).is_null());
    role.uid = 2;
    ASSERT_EQ(ben.Call({{"op", "modify"}, {"action", 3}, {"attrib", 32}, {"path", "/Mtg/Host"}, {"hex", Hex(role)}}), 0);
    ASSERT_FALSE(ann.lines.WaitFor(Update("/Mtg/Host", 3)).is_null());

    // The control joins late as Cat (3): the snapshot's host record names Ben as its writer, not its owner Ann.
    MtgConfig config;
    MtgUserManagerImpl users;
    users.getSelfUserInfo()->uid = 3;
    users.getSelfUserInfo()->videos.resize(2);
    users.getSelfUserInfo()->videos[0].sourceId = "cam";
    users.getSelfUserInfo()->videos[1].sourceId = "cam2";
    auto* control = new SeenControl(&config, nullptr, nullptr, &users);
    control->init(nullptr, lib.thread);
    control->setEduControlHandler(control);
    uint64_t h = 0;
    void* joinUser = lib.User("join");
    lib.Run([&] {
        h = oxem_conf_join(("127.0.0.1:" + std::to_string(port)).c_str(), InProcess::Callback, joinUser, 1, "site",
                           31, 3, "", "key");
        // Registered before the next heartbeat: the snapshot reaches the dispatcher.
        return control->registPath(h);
    });
    ASSERT_NE(h, 0u);
    auto host = control->WaitFor("host");
    EXPECT_EQ(host.value, 2u);
    EXPECT_EQ(host.writer, 2u) << "the last writer, from the snapshot";

    // A live change names its writer.
    CMtgPduLockScreen lock;
    lock.lock = true;
    ASSERT_EQ(ann.Call({{"op", "modify"}, {"action", 1}, {"attrib", 32}, {"path", "/Mtg/LockScreen"}, {"hex", Hex(lock)}}),
              0);
    auto locked = control->WaitFor("lockScreen");
    EXPECT_EQ(locked.value, 1u);
    EXPECT_EQ(locked.writer, 1u);

    // The control's own write goes through the server to everyone, itself included, with its id as writer.
    CMtgPduCallRoll callRoll;
    callRoll.state = 1;
    callRoll.hostUrl = "https://roll";
    callRoll.sendUid = 3;
    EXPECT_EQ(lib.Run([&] {
        CRtMessageBlock* block = new CRtMessageBlock(static_cast<uint32_t>(callRoll.Length()));
        callRoll.Encode(*block);
        return control->_updateOxemData(OXEM_DATA_TYPE_BINARY, OXEM_ACTION_CREATE, OXEM_ATTRIB_SERVER_DECIDES,
                                        kServerPathCallRoll, block, 0, 0, 0);
    }),
              0);
    auto open = control->WaitFor("callRollOpen");
    EXPECT_EQ(open.value, 3u);
    EXPECT_EQ(open.writer, 3u);
    auto atBen = ben.lines.WaitFor(Update("/Mtg/CallRoll", 1));
    ASSERT_FALSE(atBen.is_null());
    EXPECT_EQ(atBen["updates"][0]["writer"], 3);
    EXPECT_EQ(atBen["updates"][0]["dw2"], 0xFFFFFFFFu) << "0 goes out as 0xFFFFFFFF";

    // A video limiter of one place: the first source is granted, the second refused.
    auto limiter = [&](uint8_t action, uint32_t dw, uint32_t dw2) {
        return lib.Run([&] {
            return control->_updateOxemData(OXEM_DATA_TYPE_LIMITER, action, OXEM_ATTRIB_SERVER_DECIDES,
                                            kServerPathVideoLimiter, nullptr, 0, dw, dw2);
        });
    };
    ASSERT_EQ(limiter(OXEM_ACTION_CREATE, 1, 0), 0);
    lib.Run([&] {
        control->acquiring("cam");
        control->acquiring("cam2");
        return 0;
    });
    ASSERT_EQ(limiter(OXEM_ACTION_UPDATE, 0, MtgLimiterTag("cam")), 0);
    EXPECT_EQ(control->WaitFor("granted:cam").value, 2u);
    ASSERT_EQ(limiter(OXEM_ACTION_UPDATE, 0, MtgLimiterTag("cam2")), 0);
    EXPECT_EQ(control->WaitFor("refused:cam2").what, "refused:cam2");

    lib.Run([&] {
        delete control;  // takes its registration back
        oxem_conf_leave(h, 0);
        return 0;
    });
}
