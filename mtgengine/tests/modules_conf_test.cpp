// The presenter's sync info on a real conference of the devserver: the whiteboard core and the control
// object in this process (the shared data tree library on its own thread), oxem_peer processes as the
// other participants.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DevServerProcess.h"
#include "FakeTyxEngine.h"
#include "OxemTestSupport.h"
#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "modules/MtgModuleCores.h"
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

std::string SyncHex(uint64_t doc, uint64_t page) {
    CMtgPduSyncInfo pdu;
    pdu.info.module = 2;
    pdu.info.documentId = doc;
    pdu.info.pageId = page;
    pdu.info.right = 1920;
    pdu.info.bottom = 1080;
    return Hex(pdu);
}

// The sync infos the whiteboard handed up, read from the test thread under a lock.
class SyncSeen : public IMtgWhiteboardEvHandler {
public:
    void onWhiteboardAdd(uint32_t, uint64_t, uint32_t, uint32_t, const char*, bool) override {}
    void onWhiteboardRemove(uint64_t) override {}
    void onMtgSyncInfo(MtgSyncInfo* info) override {
        std::lock_guard<std::mutex> g(m_mutex);
        m_pages.push_back(info->pageId);
    }
    std::vector<uint64_t> Pages() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_pages;
    }
    // Waits until `count` sync infos arrived (or gives up after 5 s).
    std::vector<uint64_t> WaitFor(size_t count) {
        for (int i = 0; i < 500 && Pages().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Pages();
    }

private:
    std::mutex m_mutex;
    std::vector<uint64_t> m_pages;
};

}  // namespace

TEST(MtgWhiteboardConference, ThePresentersSyncInfoIsPublishedAndOnlyThePresentersIsFollowed) {
    DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const int port = server.Port("session");
    InProcess lib;
    ASSERT_EQ(lib.initResult, 0);
    Peer ann, ben;
    ASSERT_EQ(ann.Join(port, 41, 1), 0);
    ASSERT_EQ(ben.Join(port, 41, 2), 0);

    // Cat (3): the control and the whiteboard core, wired as the engine object wires them.
    MtgConfig config;
    MtgUserManagerImpl users;
    users.getSelfUserInfo()->uid = 3;
    mtgtest::FakeTyxEngine fake;
    auto* control = new MtgControlImpl(&config, nullptr, nullptr, &users);
    auto* whiteboard = new CMtgWhiteboardImpl(&fake.whiteboard);
    SyncSeen seen;
    control->init(nullptr, lib.thread);
    whiteboard->init(lib.thread);
    whiteboard->setControl(control);
    control->sigModifyMeetingSyncInfo.connect(whiteboard, &CMtgWhiteboardImpl::onModifyMeetingSyncInfo);
    control->sigModifyPresenter.connect(whiteboard, &CMtgWhiteboardImpl::onModifyPresenter);
    ASSERT_EQ(whiteboard->setEventHandler(&seen), 0);
    uint64_t h = 0;
    void* joinUser = lib.User("join");
    lib.Run([&] {
        h = oxem_conf_join(("127.0.0.1:" + std::to_string(port)).c_str(), InProcess::Callback, joinUser, 1, "site",
                           41, 3, "", "key");
        whiteboard->registPath(h);
        whiteboard->onJoinRoom(41, 3, 0);
        return control->registPath(h);
    });
    ASSERT_NE(h, 0u);
    ASSERT_FALSE(lib.lines.WaitFor([](const oxemtest::json& j) { return j.value("msg", -1) == 1; }).is_null());

    // Cat shows page 1 before she presents: kept, not published; once she presents it goes to everyone as
    // the sync-info record (created, then updated).
    MtgSyncInfo info;
    info.module = 2;
    info.documentId = 5;
    info.pageId = 1;
    info.right = 1920;
    info.bottom = 1080;
    ASSERT_EQ(whiteboard->setMtgSyncInfo(&info), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ben.lines.Count(Update(kServerPathMtgSyncInfo, 1)), 0u);
    lib.Run([&] {
        control->sigModifyPresenter(0, 3);
        return 0;
    });
    auto created = ben.lines.WaitFor(Update(kServerPathMtgSyncInfo, 1));
    ASSERT_FALSE(created.is_null());
    EXPECT_EQ(created["updates"][0]["writer"], 3);
    info.pageId = 2;
    ASSERT_EQ(whiteboard->setMtgSyncInfo(&info), 0);
    auto updated = ann.lines.WaitFor(Update(kServerPathMtgSyncInfo, 3));
    ASSERT_FALSE(updated.is_null());
    CMtgPduSyncInfo read;
    CRtMessageBlockPtr block(CRtMessageBlock::FromString(oxemtest::Data(updated)));
    ASSERT_EQ(read.Decode(*block), 0);
    EXPECT_EQ(read.info.pageId, 2u);
    EXPECT_EQ(read.info.documentId, 5u);
    EXPECT_EQ(whiteboard->presenterSyncInfo().pageId, 2u);

    // Ben is not the presenter: his sync info is not followed.
    ASSERT_EQ(ben.Call({{"op", "modify"}, {"action", 3}, {"attrib", 32}, {"path", kServerPathMtgSyncInfo},
                        {"hex", SyncHex(5, 9)}}),
              0);
    ASSERT_FALSE(ann.lines.WaitFor(Update(kServerPathMtgSyncInfo, 3)).is_null()) << "Ben's write went through";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(seen.Pages().empty());

    // Ann becomes the presenter and turns the page: everyone follows her.
    lib.Run([&] {
        control->sigModifyPresenter(3, 1);
        return 0;
    });
    ASSERT_EQ(ann.Call({{"op", "modify"}, {"action", 3}, {"attrib", 32}, {"path", kServerPathMtgSyncInfo},
                        {"hex", SyncHex(5, 4)}}),
              0);
    EXPECT_EQ(seen.WaitFor(1), (std::vector<uint64_t>{4}));
    // Cat, no longer presenting, publishes nothing.
    info.pageId = 8;
    EXPECT_EQ(whiteboard->setMtgSyncInfo(&info), 0);
    EXPECT_EQ(lib.Run([&] { return whiteboard->_sendMtgSyncInfo(info); }), 10000);

    lib.Run([&] {
        control->sigModifyMeetingSyncInfo.disconnect_all();
        control->sigModifyPresenter.disconnect_all();
        delete whiteboard;
        delete control;
        oxem_conf_leave(h, 0);
        return 0;
    });
}
