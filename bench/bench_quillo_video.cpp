// The video area's core at meeting scale: 1,000 participants' tiles added after the meeting is ready (each
// placed by the ordering rules) and removed again, with the library's views and without them; and the
// once-a-second subscription pass over 100 tiles that are already subscribed as they should be (no engine
// call may follow).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <time.h>

#include "FakeMtgEngine.h"
#include "codec/MediaCodecs.h"
#include "media/VideoRenderSink.h"
#include "MtgEngineKit.h"
#include "MtgEngineMgr.h"
#include "ovrtc/MirovaTesting.h"
#include "ovrtc/MirovaTransport.h"
#include "render/RTCMTLNSVideoView.h"
#include "tyx/ITyxVideoRender.h"
#include "video/MtgUIAudioAndVideoImpl.h"
#include "video/MtgVideoSortImpl.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_quillo_video";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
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

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A remote camera's stream as it comes over the wire: five seconds of a moving 360p30 picture coded as VP8
// at 600 kbit/s, a key frame first (each loop starts on it).
struct EncodedStream {
    std::vector<std::string> frames;
    std::vector<bool> keys;
};

const EncodedStream& encoded360p30() {
    static const EncodedStream stream = [] {
        EncodedStream s;
        ovrtc::detail::Vp8Encoder encoder;
        encoder.setBitrate(600);
        ovrtc::VideoFrame frame;
        frame.width = 640;
        frame.height = 360;
        frame.data.resize(ovrtc::VideoFrame::bufferSize(640, 360));
        for (uint32_t n = 0; n < 150; ++n) {
            ovrtc::testctl::drawTestPattern(frame.data.data(), 640, 360, n);
            frame.timestampNs = uint64_t(n) * 33333333u;
            frame.frameNumber = n;
            std::string out;
            bool key = false;
            if (!encoder.encode(frame, n == 0, out, key) || out.empty()) continue;
            s.frames.push_back(std::move(out));
            s.keys.push_back(key);
        }
        return s;
    }();
    return stream;
}

// 25 remote cameras of 360p30 in the twenty-five layout of one 1280 x 760 window: the library's controller and
// views, canvases bound through the meeting kit over its fake engine. Each camera arrives as a remote stream
// does: its coded frames paced at 30 a second on a thread of its own, decoded by the media engine's VP8
// decoder and handed to the engine's render sink for the stream, whose renderer feeds the canvas the engine
// got. 5 seconds after one to settle. cpu_share: the process's CPU over the span (1.0 is one core), decoding
// included; draw_share: the render views' conversion, scaling and painting alone.
void BM_TwentyFiveTiles360p30(benchmark::State& state) {
    app();
    const EncodedStream& stream = encoded360p30();
    if (stream.frames.empty() || !stream.keys.front()) {
        state.SkipWithError("no coded stream");
        return;
    }
    MtgEngineKit::setEngineFactory(&kittest::FakeMtgEngine::make, &kittest::FakeMtgEngine::destroy);
    MtgEngineKit* kit = MtgEngineKit::shareInstance();
    if (kit->create("bench") != 0) {
        state.SkipWithError("no engine");
        return;
    }
    const auto users = participants(25);
    for (auto _ : state) {
        QWidget window;
        window.resize(1280, 760);
        window.show();
        MtgUIAudioAndVideoImpl video;
        video.videoSortModule()->setParent(&window);
        for (const auto& u : users) video.onModifyVideoPermission(u->uid, "cam", 0, 2, false);
        for (const auto& u : users) video.onRemoteVideoStatus(u->uid, "cam", 3, 0);
        video.onMeetingReady();
        video.sorter().setVideoLayoutType(12, false);
        video.p_timer();
        QCoreApplication::processEvents();
        const auto canvases = kittest::FakeMtgEngine::current->canvases();
        state.counters["canvases"] = double(canvases.size());
        // Per stream, what the engine makes for a subscription: a render sink and a renderer over the canvas.
        struct Stream {
            std::unique_ptr<tyx::CVideoRenderSink> sink;
            tyx::ITyxVideoRender* renderer = nullptr;
        };
        std::vector<Stream> streams;
        for (size_t i = 0; i < canvases.size(); ++i) {
            Stream st;
            st.sink = std::make_unique<tyx::CVideoRenderSink>(uint32_t(i + 2), "cam", nullptr);
            st.renderer = tyx::createTyxVideoRender(canvases[i], tyx::kVideoRenderModeFit, nullptr);
            st.sink->m_sigRenderData.connect(st.renderer, &tyx::ITyxVideoRender::Rend);
            streams.push_back(std::move(st));
        }
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> decoded{0};
        std::vector<std::thread> feeders;
        for (size_t i = 0; i < streams.size(); ++i)
            feeders.emplace_back([&, i] {
                tyx::CVideoRenderSink* sink = streams[i].sink.get();
                ovrtc::detail::Vp8Decoder decoder;
                // The streams started at different times: each begins at a frame of its own (on a key frame
                // the decoder asks for first, as a subscriber does).
                size_t k = 0;
                auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(1333 * int(i));
                while (!stop) {
                    std::this_thread::sleep_until(next);
                    next += std::chrono::microseconds(33333);
                    const std::string& coded = stream.frames[k];
                    auto frame = decoder.decode(reinterpret_cast<const uint8_t*>(coded.data()), coded.size(),
                                                stream.keys[k]);
                    k = (k + 1) % stream.frames.size();
                    if (!frame) continue;
                    ++decoded;
                    ovrtc::RTCMediaFormat format = frame->format();
                    sink->onRenderData(frame->data.data(), int(frame->data.size()), format);
                }
            });
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        // The engine's first-frame events (the fake engine raises none): the loading rings go.
        for (const auto& u : users) video.sorter().onUserFirstVideoFrame(u->uid, "cam");
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu0 = cpuSeconds();
        const uint64_t draw0 = tyx::RTCMTLNSVideoView::drawNanoseconds();
        const uint64_t decoded0 = decoded.load();
        QElapsedTimer span;
        span.start();
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = double(span.nsecsElapsed()) / 1e9;
        state.counters["cpu_share"] = (cpuSeconds() - cpu0) / seconds;
        state.counters["draw_share"] = double(tyx::RTCMTLNSVideoView::drawNanoseconds() - draw0) / 1e9 / seconds;
        state.counters["decoded_fps"] = double(decoded.load() - decoded0) / seconds;
        stop = true;
        for (auto& t : feeders) t.join();
        for (auto& st : streams) {
            tyx::destroyTyxVideoRender(st.renderer);
            st.sink.reset();
        }
        video.p_clearData();
    }
    kit->destroy();
    QCoreApplication::processEvents();
    MtgEngineKit::setEngineFactory(nullptr, nullptr);
}
BENCHMARK(BM_TwentyFiveTiles360p30)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// resortAll over 1,000 tiles, half of them audio-permitted, audio priority on.
void BM_ResortAll1000(benchmark::State& state) {
    app();
    const auto users = participants(1000);
    for (size_t i = 0; i < users.size(); ++i) users[i]->permission = (i % 2) ? kMtgUIPermissionAudio : 0;
    const MtgVideoTileFactory saved = VideoItem::tileFactory();
    VideoItem::setTileFactory([](qint64) { return std::unique_ptr<MtgVideoTileSink>(); });
    MtgVideoSortImpl sort([] { return std::make_unique<QuietArea>(); });
    sort._isAudioSortPriority = true;
    for (const auto& u : users) sort._videoItemArr.push_back(std::make_shared<VideoItem>(u, "cam", 0));
    sort._meetingReady = true;
    for (auto _ : state) sort.resortAll();
    sort._videoItemArr.clear();
    VideoItem::setTileFactory(saved);
}
BENCHMARK(BM_ResortAll1000)->Unit(benchmark::kMillisecond);

// A received layout of 49 positions applied to 1,000 tiles (float, the layout adopted): the named tiles go
// from the end of the list to its front and back again, alternately.
void BM_ReceivedLayout49On1000(benchmark::State& state) {
    app();
    const auto users = participants(1000);
    auto& store = MtgEngineMgr::shared();
    store._syncerUid = 2;
    store._syncType = 0;  // follow the syncer's layout and order
    const MtgVideoTileFactory saved = VideoItem::tileFactory();
    VideoItem::setTileFactory([](qint64) { return std::unique_ptr<MtgVideoTileSink>(); });
    MtgVideoSortImpl sort([] { return std::make_unique<QuietArea>(); });
    for (const auto& u : users) sort.onAddVideoPermission(u->uid, "cam", std::make_shared<VideoItem>(u, "cam", 0), nullptr);
    sort.onMeetingReady(nullptr);
    auto layoutOf = [&](int first) {
        auto l = std::make_shared<MtgSyncLayout>();
        l->layout = 0;
        for (int k = 0; k < 49; ++k) {
            auto sub = std::make_shared<MtgSyncSubItem>();
            sub->uid = users[size_t(first + k)]->uid;
            sub->sourceID = "cam";
            sub->dataType = 0;
            sub->pos = quint8(k);
            l->vctSyncSubItem.push_back(sub);
        }
        return l;
    };
    const auto tail = layoutOf(1000 - 49), head = layoutOf(0);
    bool flip = false;
    for (auto _ : state) {
        sort.sortWhenReceiveSyncLayout(flip ? head : tail);
        flip = !flip;
    }
    sort.clearAll(nullptr);
    store._syncerUid = 0;
    store._syncType = 2;
    VideoItem::setTileFactory(saved);
}
BENCHMARK(BM_ReceivedLayout49On1000)->Unit(benchmark::kMicrosecond);

// One second of volume reports: 100 speakers at 5 Hz over a list of 1,000 tiles with their level meters.
class LevelTile : public MtgVideoTileSink {
public:
    QWidget* videoView() override { return nullptr; }
    QWidget* existingVideoView() const override { return nullptr; }
    void startLoadingAnimation(bool) override {}
    void stopLoadingAnimation() override {}
    void setBackground(bool) override {}
    void updateAudioIcon(const MtgUIUserPtr&, bool) override {}
    void setAudioLevel(float l) override { level = l; }
    float level = 0;
};

void BM_VolumeReportsOneSecond(benchmark::State& state) {
    app();
    const auto users = participants(1000);
    const MtgVideoTileFactory saved = VideoItem::tileFactory();
    VideoItem::setTileFactory([](qint64) { return std::make_unique<LevelTile>(); });
    MtgVideoSortImpl sort([] { return std::make_unique<QuietArea>(); });
    for (const auto& u : users) sort._videoItemArr.push_back(std::make_shared<VideoItem>(u, "cam", 0));
    sort._meetingReady = true;
    int level = 0;
    for (auto _ : state)
        for (int report = 0; report < 5; ++report)
            for (int i = 0; i < 100; ++i) sort.updateAudioLevel(users[size_t(i * 10)]->uid, (level++) % 101);
    sort._videoItemArr.clear();
    VideoItem::setTileFactory(saved);
}
BENCHMARK(BM_VolumeReportsOneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace
