// The video area's core at meeting scale: 1,000 participants' tiles added after the meeting is ready (each
// placed by the ordering rules) and removed again, with the library's views and without them; and the
// once-a-second subscription pass over 100 tiles that are already subscribed as they should be (no engine
// call may follow).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "MtgEngineMgr.h"
#include "video/MtgUIAudioAndVideoImpl.h"
#include "video/MtgVideoSortImpl.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_quillo_video";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// A view module that shows nothing (the sorter's own cost).
class QuietArea : public MtgVideoAreaSink {
public:
    void updateLayout(qint64 t) override { _layoutType = t; }
    void insertVideoItem(qint64) override {}
    void reloadVideoItem(qint64) override {}
    void deleteItems(qint64) override {}
    void reloadItems(qint64) override {}
    void refreshFullViewTile() override {}
    void reloadAll(qint64) override {}
    void clearData() override { _layoutType = 0; }
    void updateTileTitle(const VideoItemPtr&) override {}
    bool isCollectionHidden() const override { return hidden; }
    void setCollectionHidden(bool h) override { hidden = h; }
    std::pair<qint64, qint64> visibleRange() override { return range; }
    bool hidden = false;
    std::pair<qint64, qint64> range{0, 100};
};

// Engine calls that only count.
class CountingCalls : public MtgVideoKitCalls {
public:
    int64_t addOrUpdateVideoCanvas(QWidget*, qint64, qint64, const QString&, const QString&) override { return ++calls, 0; }
    int64_t removeVideoCanvas(QWidget*) override { return ++calls, 0; }
    int64_t subscribeVideo(qint64, qint64, const QString&) override { return ++calls, 0; }
    int64_t unsubscribeVideo(qint64, const QString&) override { return ++calls, 0; }
    void openLocalVideo(const VideoItemPtr&) override { ++calls; }
    void closeLocalVideo(const VideoItemPtr&, qint64) override { ++calls; }
    void updateExcludeShareFilter() override {}
    int calls = 0;
};

std::vector<MtgUIUserPtr> participants(int n) {
    auto& store = MtgEngineMgr::shared();
    store._userListArr = std::make_shared<MtgUIUserList>();
    store._selfUid = 1;
    std::vector<MtgUIUserPtr> users;
    for (int i = 0; i < n; ++i) {
        auto u = std::make_shared<MtgUIUser>();
        u->uid = 1000 + i;
        u->displayName = "P";
        if (i % 3 == 0) u->permission = kMtgUIPermissionAudio;
        store._userListArr->push_back(u);
        users.push_back(u);
    }
    return users;
}

// Arg 0: without views (the tiles have no view either); arg 1: the library's views in an offscreen window.
void BM_ThousandTilesAfterReady(benchmark::State& state) {
    app();
    const bool views = state.range(0) != 0;
    const auto users = participants(1000);
    const MtgVideoTileFactory saved = VideoItem::tileFactory();
    if (!views) VideoItem::setTileFactory([](qint64) { return std::unique_ptr<MtgVideoTileSink>(); });
    double addMs = 0, removeMs = 0;
    int runs = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(1280, 720);
        MtgVideoSortImpl sort(views ? MtgVideoAreaFactory() : [] { return std::make_unique<QuietArea>(); });
        sort._isAudioSortPriority = true;  // the longest walks of the ordering rules
        sort.setParent(&window);
        sort.onMeetingReady(nullptr);
        sort.setVideoLayoutType(16, false);
        std::vector<VideoItemPtr> tiles;
        for (const auto& u : users) tiles.push_back(std::make_shared<VideoItem>(u, "cam", 0));
        QElapsedTimer t;
        t.start();
        // Each event in a turn of the main loop of its own, as the engine's events come.
        for (const auto& tile : tiles) {
            sort.onAddVideoPermission(tile->uid(), tile->sourceID, tile, nullptr);
            QCoreApplication::processEvents();
        }
        addMs += double(t.nsecsElapsed()) / 1e6;
        t.restart();
        for (const auto& tile : tiles) {
            sort.removeTile(tile);
            QCoreApplication::processEvents();
        }
        removeMs += double(t.nsecsElapsed()) / 1e6;
        ++runs;
        sort.clearAll(nullptr);
    }
    state.counters["add_1000_ms"] = addMs / runs;
    state.counters["remove_1000_ms"] = removeMs / runs;
    VideoItem::setTileFactory(saved);
}
BENCHMARK(BM_ThousandTilesAfterReady)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The tick over 100 remote tiles of a 100-tile page, all subscribed with their profile: no engine call.
void BM_TickUnchanged100(benchmark::State& state) {
    app();
    const auto users = participants(100);
    const MtgVideoTileFactory saved = VideoItem::tileFactory();
    VideoItem::setTileFactory([](qint64) { return std::unique_ptr<MtgVideoTileSink>(); });
    CountingCalls calls;
    MtgUIAudioAndVideoImpl video(&calls, [] { return std::make_unique<QuietArea>(); });
    for (const auto& u : users) video.onModifyVideoPermission(u->uid, "cam", 0, 2, false);
    video.onMeetingReady();
    video.sorter().setVideoLayoutType(11, false);  // sixteen positions; the quiet area shows 100 a page
    for (const auto& tile : video.sorter()._videoItemArr) tile->isAddCanvas = true;
    video.p_timer();  // subscribes them all once
    const int before = calls.calls;
    for (auto _ : state) video.p_timer();
    if (calls.calls != before) state.SkipWithError("an unchanged pass called the engine");
    state.counters["engine_calls"] = calls.calls - before;
    video.p_clearData();
    VideoItem::setTileFactory(saved);
}
BENCHMARK(BM_TickUnchanged100)->Unit(benchmark::kMicrosecond);

}  // namespace
