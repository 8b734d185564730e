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

// The caller deletes its widget while the canvas is in place, for each kind of canvas: the engine lets go
// of the video view before the widget frees it (under ASan the engine's later draw would show a freed
// view), the record goes, and a later remove of the dead widget answers 0 without touching anything.
TEST_F(KitTest, DeletingTheCallersWidgetFirstDetachesTheCanvasFromTheEngine) {
    Console console;
    auto video = kitObject<MtgVideoDeviceManagerObj>(mtg::kMtgIidVideoDeviceManager);
    auto share = kitObject<MtgScreenShareObj>(mtg::kMtgIidScreenShare);
    ASSERT_TRUE(video && share);
    struct Kind {
        const char* name;
        std::function<int64_t(QWidget*)> add;
        std::function<int64_t(QWidget*)> remove;
        std::function<size_t()> records;
        std::function<size_t()> held;
        std::function<void()> touch;
        const char* dealloc;
    } kinds[] = {
        {"video canvas", [&](QWidget* w) { return kit->addOrUpdateVideoCanvas(w, 4, 0, {}, "video-default"); },
         [&](QWidget* w) { return kit->removeVideoCanvas(w); }, [&] { return kit->canvases().size(); },
         [&] { return engine->canvasCount(); }, [&] { engine->touchCanvases(); }, "-[MtgCanvas dealloc]"},
        {"camera preview", [&](QWidget* w) { return video->addOrUpdatePreviewCanvas(w, "cam-0", 1, {}); },
         [&](QWidget* w) { return video->removePreviewCanvas(w); }, [&] { return video->previewCanvases().size(); },
         [&] { return engine->video.previews.size(); }, [&] { engine->video.touchPreviews(); },
         "-[MtgPreviewCanvas dealloc]"},
        {"shared screen", [&](QWidget* w) { return share->addOrUpdateVideoCanvas(w, 4, 1, "#000000"); },
         [&](QWidget* w) { return share->removeCanvas(w); }, [&] { return share->canvases().size(); },
         [&] { return engine->share.canvasCount(); }, [&] { engine->share.touchCanvases(); },
         "-[MtgScreenShareCanvas dealloc]"},
    };
    for (auto& k : kinds) {
        SCOPED_TRACE(k.name);
        // Nested, as a tile in a grid: the grid goes, and the tile with it.
        auto* grid = new QWidget;
        auto* tile = new QWidget(grid);
        auto* kept = new QWidget(grid);  // a canvas in the same grid, removed properly afterwards
        QWidget alone;
        ASSERT_EQ(k.add(tile), 0);
        ASSERT_EQ(k.add(&alone), 0);
        ASSERT_EQ(k.add(kept), 0);
        ASSERT_EQ(k.held(), 3u);
        ASSERT_EQ(k.remove(kept), 0);
        const int before = console.count(k.dealloc);
        QWidget* deadTile = tile;
        delete grid;
        EXPECT_EQ(k.held(), 1u) << "the engine let go of the dead widget's view";
        EXPECT_EQ(k.records(), 1u);
        EXPECT_EQ(console.count(k.dealloc), before + 1);
        k.touch();  // the engine draws into what it still holds
        EXPECT_EQ(k.remove(deadTile), 0);
        EXPECT_EQ(k.held(), 1u);
        EXPECT_EQ(k.remove(&alone), 0);
        EXPECT_EQ(k.held(), 0u);
        EXPECT_EQ(k.records(), 0u);
    }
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
