/*
 * Shows a grid of tiles, each fed by its own synthetic camera of the media engine. The constructor
 * builds the toolbar, the tile grid and one video view per tile. start creates the engine, makes
 * sure one synthetic camera exists per tile, attaches a TileFeed from each camera to its tile's
 * view and starts the previews, optionally one after another. Switching the view kind rebuilds the
 * views and re-attaches the feeds, while a new render mode is applied to the existing views. A
 * one-second timer shows camera frames per second and the process's CPU use.
 */
#include "VideoWall.h"

#include <time.h>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "RTCMTLNSVideoView.h"
#include "TyxNSGLVideoView.h"
#include "ovrtc/Mirova.h"
#include "ovrtc/MirovaTesting.h"
#include "tyx/ITyxVideoRender.h"
#include "tyx/IVideoDeviceManager.h"

namespace tyxwall {

namespace {
const char kCameraPrefix[] = "synthetic-camera-";

// Picks the preview profile by height bracket; for example a height of 240 falls in the third
// bracket and gives kVideoProfile480P, and anything above 720 gives kVideoProfileHD1080P.
ovrtc::RTCVideoProfileType profileFor(int height) {
    if (height <= 90) return ovrtc::kVideoProfileMinimum;
    if (height <= 180) return ovrtc::kVideoProfile240P;
    if (height <= 360) return ovrtc::kVideoProfile480P;
    if (height <= 720) return ovrtc::kVideoProfileHD720P;
    return ovrtc::kVideoProfileHD1080P;
}

// The wall listens to no engine event.
class QuietSink : public ovrtc::IMirovaSink {};
QuietSink s_quietSink;

// The pointer the engine gets for a view: its TyxVideoRenderer interface.
void* canvasOf(QWidget* view) { return static_cast<void*>(dynamic_cast<tyx::TyxVideoRenderer*>(view)); }

// This is CPU time summed over all threads of the process; _refreshStats divides its change by
// monotonic time to get the share of one core.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
}  // namespace

// One camera's frames to one tile: a render sink of the media engine that hands every frame to the view
// renderer of the tile's canvas, as the engine's render sinks do.
class TileFeed : public ovrtc::IRTCRenderSink {
public:
    explicit TileFeed(std::string camera) : m_camera(std::move(camera)) {}
    ~TileFeed() override { detach(); }

    const std::string& camera() const { return m_camera; }

    // Frames other than video, or with a zero dimension, are dropped. The engine's format is
    // copied into a TyxVideoFormat with four plane offsets and strides. The renderer is called
    // under the mutex, so detach cannot destroy it while a frame is being rendered.
    void onRenderData(void* data, int length, ovrtc::RTCMediaFormat& f) override {
        if (f.mediaType != ovrtc::kMediaTypeVideo || f.width == 0 || f.height == 0) return;
        tyx::TyxVideoFormat t;
        t.width = static_cast<int32_t>(f.width);
        t.height = static_cast<int32_t>(f.height);
        t.type = tyx::kVideoTypeI420;
        for (int i = 0; i < 4; ++i) {
            t.planeOffset[i] = static_cast<int32_t>(f.offset[i]);
            t.planeStride[i] = static_cast<int32_t>(f.stride[i]);
        }
        t.rotation = static_cast<int32_t>(f.rotation);
        t.timeStampNs = static_cast<int64_t>(f.timestamp);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_render) m_render->Rend(0, tyx::kDefaultVideoSource, data, length, t);
    }

    // The tile's canvas (a TyxVideoRenderer as an untyped pointer) gets this camera's frames.
    void attach(void* canvas, int mode) {
        // The old renderer is removed first. The new one is created outside the lock and only
        // published under it; mode is passed through as the render mode.
        detach();
        tyx::ITyxVideoRender* render = tyx::createTyxVideoRender(canvas, static_cast<tyx::TyxVideoRenderMode>(mode),
                                                                 nullptr);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_render = render;
    }

    // After this returns no frame reaches the canvas.
    void detach() {
        // The renderer is swapped out under the lock, which waits for a running onRenderData to
        // finish, and then destroyed outside it.
        tyx::ITyxVideoRender* render = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::swap(render, m_render);
        }
        if (render) tyx::destroyTyxVideoRender(render);
    }

    int startPreview(ovrtc::IMirova* engine, ovrtc::RTCVideoProfileType profile) {
        // The external render wrapping this feed is created on first use and reused by later
        // previews.
        if (!m_rtcRender) m_rtcRender = ovrtc::createVideoExternalRender(this);
        return engine->getVideoDeviceManager()->startPreview(m_camera.c_str(), m_rtcRender, profile);
    }

    void stopPreview(ovrtc::IMirova* engine) {
        // Does nothing if no preview was ever started.
        if (!m_rtcRender) return;
        engine->getVideoDeviceManager()->stopPreview(m_camera.c_str());
        ovrtc::destroyRender(m_rtcRender);
        m_rtcRender = nullptr;
    }

private:
    std::string m_camera;
    std::mutex m_mutex;
    tyx::ITyxVideoRender* m_render = nullptr;
    ovrtc::IRTCRender* m_rtcRender = nullptr;
};

VideoWall::VideoWall(const VideoWallOptions& options, QWidget* parent) : QWidget(parent), m_options(options) {
    // A tile count below 1 is raised to 1.
    m_options.tiles = std::max(1, m_options.tiles);
    setWindowTitle(QStringLiteral("tyx_videowall"));
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(6, 4, 6, 4);
    m_viewBox = new QComboBox(this);
    m_viewBox->addItem(QStringLiteral("canvas view"));
    m_viewBox->addItem(QStringLiteral("OpenGL view"));
    m_viewBox->setCurrentIndex(m_options.gl ? 1 : 0);
    m_modeBox = new QComboBox(this);
    m_modeBox->addItem(QStringLiteral("fit"), 1);
    m_modeBox->addItem(QStringLiteral("fill"), 3);
    m_modeBox->addItem(QStringLiteral("stretch"), 2);
    // Each mode item carries its render mode as data. Here mode 3 selects fill, mode 1 selects
    // fit, and any other value selects stretch.
    m_modeBox->setCurrentIndex(m_options.mode == 3 ? 1 : m_options.mode == 1 ? 0 : 2);
    m_stats = new QLabel(this);
    m_stats->setTextFormat(Qt::PlainText);
    bar->addWidget(m_viewBox);
    bar->addWidget(m_modeBox);
    bar->addWidget(m_stats, 1);
    top->addLayout(bar);
    auto* wall = new QWidget(this);
    QPalette pal = wall->palette();
    pal.setColor(QPalette::Window, QColor(32, 32, 32));
    wall->setPalette(pal);
    wall->setAutoFillBackground(true);
    m_grid = new QGridLayout(wall);
    m_grid->setContentsMargins(2, 2, 2, 2);
    m_grid->setSpacing(2);
    // Columns are ceil(sqrt(tiles)); for example 5 tiles give 3 columns, and tile i goes to row
    // i/3, column i%3, so tiles 3 and 4 sit in row 1.
    const int cols = static_cast<int>(std::ceil(std::sqrt(double(m_options.tiles))));
    for (int i = 0; i < m_options.tiles; ++i) {
        auto* tile = new QWidget(wall);
        auto* fill = new QVBoxLayout(tile);
        fill->setContentsMargins(0, 0, 0, 0);
        m_grid->addWidget(tile, i / cols, i % cols);
        m_tiles.push_back(tile);
    }
    top->addWidget(wall, 1);
    // The combo boxes are connected only after their initial indexes are set, so construction does
    // not trigger a rebuild.
    connect(m_viewBox, &QComboBox::currentIndexChanged, this, [this](int index) { setViewKind(index == 1); });
    connect(m_modeBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { setRenderMode(m_modeBox->itemData(index).toInt()); });
    auto* statsTimer = new QTimer(this);
    connect(statsTimer, &QTimer::timeout, this, [this] { _refreshStats(); });
    statsTimer->start(1000);
    // The views exist from construction, so start can attach feeds to m_views by index.
    _buildViews();
}

VideoWall::~VideoWall() { stop(); }

bool VideoWall::start(std::string* error) {
    // A second call while started returns true and changes nothing. error is filled only when it
    // is non-null.
    if (m_started) return true;
    m_engine = ovrtc::createMirova();
    ovrtc::MirovaConfig config{};
    std::strncpy(config.appKey, "tyx_videowall", sizeof(config.appKey) - 1);
    if (int rc = m_engine->initialize(&config, &s_quietSink); rc != 0) {
        if (error) *error = "media engine initialize failed: " + std::to_string(rc);
        ovrtc::destroyMirova(m_engine);
        m_engine = nullptr;
        return false;
    }
    // The synthetic cameras the process has, then more until there is one per tile.
    ovrtc::IRTCDeviceCollection* list = m_engine->getVideoDeviceManager()->enumerateVideoDevices();
    for (uint16_t i = 0; list && i < list->getCount(); ++i) {
        char id[256] = {}, name[256] = {};
        // Only devices whose id begins with kCameraPrefix are taken.
        if (list->getDevice(i, id, name) == 0 && std::strncmp(id, kCameraPrefix, sizeof(kCameraPrefix) - 1) == 0)
            m_cameras.push_back(id);
    }
    if (list) list->release();
    while (static_cast<int>(m_cameras.size()) < m_options.tiles) m_cameras.push_back(ovrtc::testctl::addCamera());
    // Extra cameras beyond the tile count are dropped, so camera i feeds tile i.
    m_cameras.resize(static_cast<size_t>(m_options.tiles));

    for (int i = 0; i < m_options.tiles; ++i) {
        ovrtc::testctl::setCameraFormat(m_cameras[i].c_str(), m_options.width, m_options.height, m_options.fps);
        // With a nonzero numberStep, camera i's frame numbers start at i times the step; for
        // example a step of 1000 gives 0, 1000, 2000.
        if (m_options.numberStep)
            ovrtc::testctl::setCameraFrameNumber(m_cameras[i].c_str(), static_cast<uint32_t>(i) * m_options.numberStep);
        auto feed = std::make_unique<TileFeed>(m_cameras[i]);
        feed->attach(canvasOf(m_views[i]),
                     m_options.mode);
        m_feeds.push_back(std::move(feed));
    }
    m_started = true;
    m_nextCamera = 0;
    m_baseFrames.clear();
    // The frame counts at start are recorded, so the stagger and allCamerasRunning count only
    // frames made since this start.
    for (const auto& camera : m_cameras) m_baseFrames.push_back(ovrtc::testctl::cameraFramesProduced(camera.c_str()));
    _startNextCamera();
    return true;
}

// Cameras started one after the other show different frame numbers: each starts once the one before it has
// made the given number of frames.
void VideoWall::_startNextCamera() {
    const ovrtc::RTCVideoProfileType profile = profileFor(m_options.height);
    while (m_engine && m_nextCamera < m_feeds.size()) {
        // With staggerFrames 30, camera 1 waits until camera 0 has made 30 frames since start.
        // Meanwhile a 5 ms timer calls back here, and the loop resumes at m_nextCamera. With
        // staggerFrames 0, all cameras start in one pass.
        if (m_options.staggerFrames > 0 && m_nextCamera > 0 &&
            ovrtc::testctl::cameraFramesProduced(m_cameras[m_nextCamera - 1].c_str()) - m_baseFrames[m_nextCamera - 1] <
                static_cast<uint64_t>(m_options.staggerFrames)) {
            if (!m_staggerTimer) {
                m_staggerTimer = new QTimer(this);
                m_staggerTimer->setInterval(5);
                connect(m_staggerTimer, &QTimer::timeout, this, [this] { _startNextCamera(); });
            }
            if (!m_staggerTimer->isActive()) m_staggerTimer->start();
            return;
        }
        m_feeds[m_nextCamera]->startPreview(m_engine, profile);
        ++m_nextCamera;
    }
    if (m_staggerTimer) m_staggerTimer->stop();
}

// Previews stop before the renderers are detached, and camera formats are zeroed before the engine
// is destroyed.
void VideoWall::stop() {
    if (!m_started) return;
    if (m_staggerTimer) m_staggerTimer->stop();
    for (auto& feed : m_feeds) feed->stopPreview(m_engine);
    for (auto& feed : m_feeds) feed->detach();
    m_feeds.clear();
    for (const auto& camera : m_cameras) ovrtc::testctl::setCameraFormat(camera.c_str(), 0, 0, 0);
    ovrtc::destroyMirova(m_engine);
    m_engine = nullptr;
    m_started = false;
}

void VideoWall::_buildViews() {
    for (int i = 0; i < static_cast<int>(m_tiles.size()); ++i) {
        QWidget* view = nullptr;
        if (m_options.gl) {
            auto* gl = new tyx::TyxNSGLVideoView(m_tiles[i]);
            // The view uids run from 1 up to the tile count.
            gl->setUid(i + 1);
            gl->setRenderMode(m_options.mode);
            view = gl;
        } else {
            auto* sw = new tyx::RTCMTLNSVideoView(m_tiles[i]);
            sw->setUid(i + 1);
            sw->setRenderMode(m_options.mode);
            view = sw;
        }
        m_tiles[i]->layout()->addWidget(view);
        m_views.push_back(view);
    }
}

void VideoWall::_clearViews() {
    // Canvases leave the feeds before their views go.
    for (auto& feed : m_feeds) feed->detach();
    for (QWidget* view : m_views) delete view;
    m_views.clear();
}

void VideoWall::setViewKind(bool gl) {
    // Returns early for the current kind once views exist. This also ends the repeat call when the
    // setCurrentIndex below fires currentIndexChanged.
    if (gl == m_options.gl && !m_views.empty()) return;
    _clearViews();
    m_options.gl = gl;
    _buildViews();
    // Feeds exist only after start; before that the new views get attached later by start.
    for (size_t i = 0; i < m_feeds.size(); ++i)
        m_feeds[i]->attach(canvasOf(m_views[i]),
                           m_options.mode);
    if (m_viewBox->currentIndex() != (gl ? 1 : 0)) m_viewBox->setCurrentIndex(gl ? 1 : 0);
}

void VideoWall::setRenderMode(int mode) {
    // The stored mode is also what the next attach passes to a feed; the views already built get
    // it directly.
    m_options.mode = mode;
    for (QWidget* view : m_views)
        if (auto* r = dynamic_cast<tyx::TyxVideoRenderer*>(view)) r->setRenderMode(mode);
}

std::vector<QRect> VideoWall::tileRects() const {
    std::vector<QRect> out;
    // Each rect is the view's position and size in this window's coordinates, in tile order.
    for (QWidget* view : m_views) out.emplace_back(view->mapTo(this, QPoint(0, 0)), view->size());
    return out;
}

uint64_t VideoWall::framesProduced() const {
    uint64_t n = 0;
    for (const auto& camera : m_cameras) n += ovrtc::testctl::cameraFramesProduced(camera.c_str());
    return n;
}

bool VideoWall::allCamerasRunning(uint64_t frames) const {
    // Returns false until every camera has been started and each has produced at least the given
    // number of frames since start.
    if (!m_started || m_nextCamera < m_feeds.size()) return false;
    for (size_t i = 0; i < m_cameras.size(); ++i)
        if (ovrtc::testctl::cameraFramesProduced(m_cameras[i].c_str()) - m_baseFrames[i] < frames) return false;
    return true;
}

void VideoWall::_refreshStats() {
    // These statics are shared by every VideoWall in the process and start at the first refresh.
    // lastFrames starts at 0, so the first reading counts every frame produced so far over a dt
    // clamped to at least 1 ms.
    static double lastCpu = processCpuSeconds(), lastWall = monotonicSeconds();
    static uint64_t lastFrames = 0;
    const double cpu = processCpuSeconds(), now = monotonicSeconds();
    const uint64_t frames = framesProduced();
    const double dt = std::max(1e-3, now - lastWall);
    // Counters below lastFrames read as 0 new frames instead of wrapping. For example, 900 new
    // frames and 0.25 s of CPU over 1.0 s show 900 frames/s and CPU 25.0%.
    m_stats->setText(QStringLiteral("%1 tiles  %2x%3@%4  camera frames/s %5  CPU %6% of one core")
                         .arg(m_options.tiles)
                         .arg(m_options.width)
                         .arg(m_options.height)
                         .arg(m_options.fps)
                         .arg(double(frames - std::min(frames, lastFrames)) / dt, 0, 'f', 0)
                         .arg(100.0 * (cpu - lastCpu) / dt, 0, 'f', 1));
    lastCpu = cpu;
    lastWall = now;
    lastFrames = frames;
}

}  // namespace tyxwall
