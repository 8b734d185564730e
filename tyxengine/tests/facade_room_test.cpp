// The engine's object facade over the real engine: its device objects, and a room of the devserver with a
// tyx_demo participant whose camera the facade shows while the room is left and lost.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QThread>
#include <atomic>
#include <thread>

#include "DevServerProcess.h"
#include "TyxDemoProcess.h"
#include "TyxEngineKit.h"
#include "ovrtc/MirovaTesting.h"
#include "render_test_support.h"

using rendertest::waitFor;

namespace {

class RealFacade : public ::testing::Test {
protected:
    void SetUp() override {
        rendertest::qtApp();
        setenv("HOME", ::testing::TempDir().c_str(), 1);
        kit = TyxEngineKit::shareInstance();
        ASSERT_TRUE(kit->teardownDone());
    }
    void TearDown() override {
        if (kit->engineCreated()) kit->destroy();
        EXPECT_TRUE(waitFor([&] { return kit->teardownDone(); }, 5000));
    }
    template <typename T>
    std::shared_ptr<T> module(int id) {
        std::shared_ptr<TyxKitModule> out;
        kit->interface(id, &out);
        return std::dynamic_pointer_cast<T>(out);
    }
    TyxEngineKit* kit = nullptr;
};

TEST_F(RealFacade, DeviceObjectsAnswerForTheEngineAndSixAfterIt) {
    ASSERT_EQ(kit->create("facade-test"), 0);
    auto audio = module<TyxAudioDeviceManagerObj>(1);
    auto video = module<TyxVideoDeviceManagerObj>(2);
    ASSERT_TRUE(audio && video);
    // The count runs on the caller's thread; the rest from a worker wait for the main thread.
    std::atomic<int> count{-1};
    std::atomic<int64_t> emptyPlayback{-1};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        count = audio->recordDevicesCount();
        emptyPlayback = audio->setPlaybackDevice("");
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_GT(count.load(), 0);
    EXPECT_EQ(emptyPlayback.load(), 3);
    QString id = "x", name = "y";
    EXPECT_NE(audio->recordDeviceInfo(999, &id, &name), 0);
    EXPECT_TRUE(id.isEmpty());
    EXPECT_TRUE(name.isEmpty());
    EXPECT_EQ(audio->recordDeviceInfo(0, nullptr, &name), 3);
    EXPECT_EQ(audio->startPlaybackDeviceTest(""), 3);

    ASSERT_EQ(video->deviceInfo(0, &id, &name), 0);
    EXPECT_FALSE(id.isEmpty());
    QWidget view;
    view.resize(320, 180);
    view.show();
    EXPECT_EQ(video->addOrUpdatePreviewCanvas(&view, id, 1, "#000000ff"), 0);
    EXPECT_EQ(video->addOrUpdatePreviewCanvas(&view, id, 3, "#000000ff"), 0);
    EXPECT_EQ(video->canvasCount(), 1u);
    EXPECT_EQ(video->startPreview(id, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QString bound;
    EXPECT_EQ(video->device(&bound, ""), 3);
    EXPECT_EQ(kit->destroy(), 0);
    EXPECT_EQ(audio->setRecordDevice(id), 6);
    EXPECT_EQ(video->startPreview(id, 1), 6);
    EXPECT_EQ(audio->recordDevicesCount(), 0);
    EXPECT_EQ(video->canvasCount(), 0u);
}

// Joins, sees the participant's video start, and hears the disconnect with the canvas count at that moment.
class RoomDelegate : public TyxEngineEvHandlerDelegete {
public:
    void onJoinRoom(uint64_t, uint32_t, int result) override { joins.push_back(result); }
    void onUserVideoStart(uint32_t uid, const QString& s) override {
        videoUid = uid;
        source = s;
    }
    void onDisconnect(int reason) override {
        disconnects.push_back(reason);
        canvasesAtDisconnect = int(TyxEngineKit::shareInstance()->canvasCount());
    }
    std::vector<int> joins, disconnects;
    uint32_t videoUid = 0;
    QString source;
    int canvasesAtDisconnect = -1;
};

// The frame number drawn in the view, -1 while there is none.
int64_t numberShown(QWidget* view) {
    const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.width() < 64) return -1;
    std::vector<uint8_t> luma(size_t(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            luma[size_t(y) * image.width() + x] =
                uint8_t((299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000);
        }
    return ovrtc::testctl::readFrameNumber(luma.data(), image.width(), image.height(), image.width());
}

TEST_F(RealFacade, LeaveAndDisconnectWithCanvasesInPlace) {
    setenv("OVRTC_TRANSPORT", "network", 1);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const std::string room = "facade-" + std::to_string(getpid());
    tyxtest::DemoProcess demo(service, 42, "Demo", ::testing::TempDir() + "/facade-room-demo.jsonl", room);
    ASSERT_TRUE(demo.Started());

    ASSERT_EQ(kit->create("facade-test"), 0);
    auto delegate = std::make_shared<RoomDelegate>();
    kit->setEngineHandler(delegate);
    ASSERT_EQ(kit->setOption(0, QVariant(QString::fromStdString(service))), 0);
    QWidget view;
    view.resize(640, 360);
    view.show();
    // Joins, shows the participant's camera (the synthetic camera's pattern, 16:9 like the view) and checks
    // that it is drawn.
    auto joinAndShow = [&] {
        delegate->videoUid = 0;
        ASSERT_EQ(kit->joinRoom(QString(), QString::fromStdString(room), 41, "Kit", QString()), 0);
        ASSERT_TRUE(waitFor([&] { return !delegate->joins.empty() && delegate->videoUid == 42; }, 30000));
        EXPECT_EQ(delegate->joins.back(), 0);
        EXPECT_EQ(kit->localUid(), 41u);
        ASSERT_EQ(kit->subscribeVideo(42, 2, delegate->source), 0);
        ASSERT_EQ(kit->addOrUpdateVideoCanvas(&view, 42, 2, "#000000ff", delegate->source), 0);
        TyxKitVideoView* render = kit->renderViewOf(&view);
        ASSERT_NE(render, nullptr);
        EXPECT_TRUE(waitFor([&] { return numberShown(render) >= 0; }, 20000))
            << "no camera picture in the view";
    };

    joinAndShow();
    if (HasFatalFailure()) return;
    // Leaving with the canvas in place: the engine has dropped it before the view goes.
    EXPECT_EQ(kit->leaveRoom(), 0);
    EXPECT_EQ(kit->canvasCount(), 0u);
    EXPECT_TRUE(view.findChildren<TyxKitVideoView*>().isEmpty());
    EXPECT_EQ(kit->localUid(), 0u);
    // Let frames that were on their way arrive at nothing.
    waitFor([] { return false; }, 300);

    delegate->joins.clear();
    joinAndShow();
    if (HasFatalFailure()) return;
    // The service goes away: the disconnect clears the canvases before the delegate hears of it.
    // A sanitizer build's server checks for leaks as it ends: on a loaded machine that outlasts the usual wait.
    EXPECT_EQ(server.Stop(30000), 0);
    EXPECT_TRUE(waitFor([&] { return !delegate->disconnects.empty(); }, 30000));
    EXPECT_EQ(delegate->canvasesAtDisconnect, 0);
    EXPECT_TRUE(view.findChildren<TyxKitVideoView*>().isEmpty());
    waitFor([] { return false; }, 300);
}

}  // namespace
