// Canvases and camera previews of the object interface: the video views placed in the caller's widgets, their
// records, mirroring, and their end with the meeting, on the fake engine that keeps the render targets it was
// given. Run under ASan: a view freed while the engine still holds it shows up there.
#include "KitFixture.h"
#include "RTCMTLNSVideoView.h"

namespace {

using namespace kittest;

// Canvases.

TEST_F(KitTest, CanvasAddUpdateRemove) {
    Console console;
    QWidget view;
    view.resize(320, 180);
    ASSERT_EQ(kit->addOrUpdateVideoCanvas(&view, 7, 1, "#000000", "video-default"), 0);
    ASSERT_EQ(kit->canvases().size(), 1u);
    auto* render = kit->canvases()[0]->render.data();
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->parentWidget(), &view);
    EXPECT_EQ(render->geometry(), view.rect());
    view.show();
    view.resize(640, 360);
    QCoreApplication::processEvents();
    EXPECT_EQ(render->size(), QSize(640, 360));
    EXPECT_EQ(engine->canvasCount(), 1u);

    // The same view again: only the render mode changes, the engine sees one add.
    EXPECT_EQ(kit->addOrUpdateVideoCanvas(&view, 8, 2, {}, "other"), 0);
    EXPECT_EQ(render->renderMode(), 2);
    EXPECT_EQ(kit->canvases()[0]->uid, 7u);
    EXPECT_EQ(kit->canvases()[0]->videoSourceId, "video-default");
    engine->touchCanvases();

    EXPECT_EQ(kit->removeVideoCanvas(&view), 0);
    EXPECT_EQ(engine->canvasCount(), 0u);
    EXPECT_TRUE(view.findChildren<tyx::RTCMTLNSVideoView*>().isEmpty());
    EXPECT_EQ(console.count("-[MtgCanvas dealloc]"), 1);
    EXPECT_EQ(kit->removeVideoCanvas(&view), 0);
    auto calls = engine->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "addOrUpdateVideoCanvas 7 video-default"), 1);
}

TEST_F(KitTest, OwnCanvasIsMirroredOnlyForTheFrontCameraAndOption2) {
    QWidget own, other;
    engine->video.position = 2;
    engine->raise([](mtg::IMtgEngineEvHandler* h) {
        h->onJoinMeeting(5, mtg::kMtgClientDesktop, "d", "u", mtg::kMtgUserNormal, 0);
    });
    ASSERT_TRUE(spinUntil([&] { return kit->selfUid() == 5; }));
    kit->addOrUpdateVideoCanvas(&own, 5, 0, {}, "video-default");
    kit->addOrUpdateVideoCanvas(&other, 6, 0, {}, "video-default");
    EXPECT_TRUE(kit->canvases()[0]->render->mirror());
    EXPECT_FALSE(kit->canvases()[1]->render->mirror());
    EXPECT_EQ(kit->setOption(2, 2), 0);  // only 1 turns it on
    EXPECT_FALSE(kit->localVideoPreviewMirror());
    EXPECT_FALSE(kit->canvases()[0]->render->mirror());
    EXPECT_EQ(kit->setOption(2, "1"), 3);
    EXPECT_EQ(kit->setOption(2, 1), 0);
    EXPECT_TRUE(kit->canvases()[0]->render->mirror());
    engine->video.position = 0;
    kit->setOption(2, 0);
    kit->setOption(2, 1);
    EXPECT_FALSE(kit->canvases()[0]->render->mirror()) << "no position reported: no mirroring";
}

// Leave, close and disconnect with canvases in place: the engine has let go of them before the views go.
TEST_F(KitTest, MeetingEndsDropTheCanvasesAfterTheEngineDid) {
    Console console;
    struct Case {
        const char* name;
        std::function<void(MtgEngineKit*, FakeMtgEngine*)> end;
    } cases[] = {
        {"leaveMeeting", [](MtgEngineKit* k, FakeMtgEngine*) { EXPECT_EQ(k->leaveMeeting(), 0); }},
        {"leaveMeeting failing",
         [](MtgEngineKit* k, FakeMtgEngine* e) {
             e->leaveResult = 204;
             EXPECT_EQ(k->leaveMeeting(), 204);
             e->leaveResult = 0;
         }},
        {"disconnect",
         [](MtgEngineKit*, FakeMtgEngine* e) {
             e->raise([e](mtg::IMtgEngineEvHandler* h) {
                 e->removeVideoCanvasAll();
                 h->onDisconnect(3);
             });
         }},
        {"close",
         [](MtgEngineKit*, FakeMtgEngine* e) {
             e->raise([e](mtg::IMtgEngineEvHandler* h) {
                 e->removeVideoCanvasAll();
                 h->onCloseMeeting(0);
             });
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget a, b;
        kit->addOrUpdateVideoCanvas(&a, 1, 0, {}, "video-default");
        kit->addOrUpdateVideoCanvas(&b, 2, 0, {}, "video-default");
        mtgkit::setConsoleHook([this](const std::string& line) {
            if (line == "-[MtgCanvas dealloc]") {
                EXPECT_EQ(engine->canvasCount(), 0u);
            }
        });
        c.end(kit, engine);
        ASSERT_TRUE(spinUntil([&] { return kit->canvases().empty(); }));
        engine->touchCanvases();
        EXPECT_TRUE(a.findChildren<tyx::RTCMTLNSVideoView*>().isEmpty());
        // A view that was a canvas is added afresh.
        EXPECT_EQ(kit->addOrUpdateVideoCanvas(&a, 1, 0, {}, "video-default"), 0);
        EXPECT_EQ(kit->removeVideoCanvas(&a), 0);
        mtgkit::setConsoleHook(nullptr);
    }
}

TEST_F(KitTest, DestroyWithCanvasesInPlaceLeavesNoViewTheEngineStillHolds) {
    QWidget view;
    kit->addOrUpdateVideoCanvas(&view, 1, 0, {}, "video-default");
    EXPECT_EQ(kit->destroy(), 0);
    drainMain();
    ASSERT_EQ(kit->canvases().size(), 1u);  // the records stay until the next meeting ends or a remove
    EXPECT_EQ(kit->create("k"), 0);
    engine = FakeMtgEngine::current;
    EXPECT_EQ(kit->leaveMeeting(), 0);
    EXPECT_TRUE(kit->canvases().empty());
}

TEST_F(KitTest, VideoDeviceKitAndPreviews) {
    Console console;
    auto video = kitObject<MtgVideoDeviceManagerObj>(2);
    ASSERT_TRUE(video);
    QString id = "untouched", name;
    EXPECT_EQ(video->device(&id, ""), 3);
    EXPECT_EQ(id, "untouched");
    EXPECT_EQ(video->deviceInfo(0, &id, &name), 0);
    EXPECT_EQ(name, "Synthetic camera");
    EXPECT_EQ(video->setDevice("cam-0", QString(), "Synthetic camera"), 0);
    EXPECT_EQ(engine->video.calls.back(), "setDevice cam-0 null");
    QWidget canvas;
    canvas.resize(160, 90);
    EXPECT_EQ(video->addOrUpdatePreviewCanvas(&canvas, "cam-0", 1, {}), 0);
    EXPECT_EQ(video->addOrUpdatePreviewCanvas(&canvas, "cam-1", 1, {}), 0);
    ASSERT_EQ(video->previewCanvases().size(), 1u);
    EXPECT_EQ(video->previewCanvases()[0]->deviceId, "cam-1");
    EXPECT_EQ(canvas.findChildren<tyx::RTCMTLNSVideoView*>().size(), 1);
    EXPECT_EQ(engine->video.previews.size(), 1u);
    QWidget stranger;
    EXPECT_EQ(video->removePreviewCanvas(&stranger), 0);
    EXPECT_EQ(video->removePreviewCanvas(&canvas), 0);
    EXPECT_TRUE(engine->video.previews.empty());
    EXPECT_EQ(console.count("-[MtgPreviewCanvas dealloc]"), 1);
}

}  // namespace
