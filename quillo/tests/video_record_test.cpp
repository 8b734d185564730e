// The video controller's recording pass: the gate, the list from the tiles, sending only on change.
#include <nlohmann/json.hpp>

#include "MtgLiveMgr.h"
#include "video_test_support.h"

namespace videotest {
namespace {

class VideoRecord : public VideoFixture {
protected:
    void SetUp() override {
        VideoFixture::SetUp();
        video = std::make_unique<MtgUIAudioAndVideoImpl>(&calls, [this] {
            auto a = std::make_unique<FakeArea>();
            area = a.get();
            return a;
        });
        video->_recordSender.setLayout = [this](const QString& text) -> int64_t {
            sent.push_back(text);
            return 0;
        };
        video->_recordSender.updateLiveLayout = [this](const std::vector<SrvRecordItem>& l) { live.push_back(l); };
    }
    void TearDown() override {
        video.reset();
        MtgEngineMgr::shared()._hasStartRecord = false;
        MtgLiveMgr::shared()._liveStatus = 0;
        VideoFixture::TearDown();
    }
    FakeCalls calls;
    FakeArea* area = nullptr;
    std::unique_ptr<MtgUIAudioAndVideoImpl> video;
    std::vector<QString> sent;
    std::vector<std::vector<SrvRecordItem>> live;
};

TEST_F(VideoRecord, SendsTheTilesOnlyWhileRecordingAndOnlyOnChange) {
    QWidget window;
    window.resize(1280, 720);
    video->setParent(&window);
    for (qint64 uid : {100, 101}) {
        user(uid);
        video->onModifyVideoPermission(uid, "cam", 0, 2, false);
    }
    video->onMeetingReady();
    video->sorter().setVideoLayoutType(0, false);
    area->range = {0, 6};

    video->p_serverRecord();  // neither recording nor live: nothing
    EXPECT_TRUE(sent.empty());
    MtgEngineMgr::shared()._hasStartRecord = true;
    video->p_serverRecord();
    ASSERT_EQ(sent.size(), 1u);
    const auto doc = nlohmann::json::parse(sent[0].toStdString());
    // Float: the main tile whole at z 0; the strip tiles have no on-screen view here and are left out.
    ASSERT_EQ(doc["layout"].size(), 1u);
    EXPECT_EQ(doc["layout"][0]["z"], 0);
    EXPECT_DOUBLE_EQ(doc["layout"][0]["width"].get<double>(), 1.0);
    video->p_serverRecord();  // unchanged
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(live.empty());  // the local user does not share the screen

    // The sharer's list also goes to the live stream.
    MtgEngineMgr::shared()._screenShareInfo = {true, kSelf, 0, 0};
    video->_recordSender.clear();
    video->p_serverRecord();
    EXPECT_EQ(live.size(), 1u);
    EXPECT_EQ(sent.size(), 2u);
    MtgEngineMgr::shared()._screenShareInfo = {};

    // Without a parent view nothing is described.
    video->setParent(nullptr);
    video->_recordSender.clear();
    video->p_serverRecord();
    EXPECT_EQ(sent.size(), 2u);
}

}  // namespace
}  // namespace videotest
