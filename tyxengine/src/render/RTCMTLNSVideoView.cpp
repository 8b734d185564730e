/*
 * A Qt widget that shows decoded I420 video frames. A producer calls setBuffer, which fills the
 * pending frame under m_Lock and stamps it with an arrival number. A shared display-link callback
 * runs drawFrame, which swaps the pending and shown frames when a newer number waits. drawFrame
 * then crops, scales, rotates and mirrors the shown frame into an RGB32 QImage, following
 * TyxComputePixelLayout, and schedules a repaint. paintEvent only draws that image and fills the
 * black bars around it. m_dirtyLock guards a flag that forces a redraw after a resize or a mirror
 * change, and the display link is removed while the system sleeps.
 */
#include "render/RTCMTLNSVideoView.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>
#include <sys/time.h>

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <ctime>

#include "render/TyxVideoFrame.h"
#include "render/TyxVideoGeometry.h"
#include "render/TyxViewSupport.h"

namespace tyx {

namespace {
// Live view count, plus process-wide totals of drawing CPU time and of new frames drawn, read by
// the static accessors.
std::atomic<int64_t> sCount{0};
std::atomic<uint64_t> s_drawNs{0};
std::atomic<uint64_t> s_framesDrawn{0};

int64_t wallClockMs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// CPU time of the calling thread: what drawing costs, whatever else the machine runs.
int64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool onMainThread() {
    auto* app = QCoreApplication::instance();
    // Without an application object, every thread counts as the main one.
    return !app || QThread::currentThread() == app->thread();
}
}  // namespace

RTCMTLNSVideoView::RTCMTLNSVideoView(QWidget* parent)
    : QWidget(parent), _lastVideoFrame(std::make_unique<TyxVideoFrame>()), _videoFrame(std::make_unique<TyxVideoFrame>()) {
    sCount.fetch_add(1);
    // The view paints every pixel itself; bars show black, as the clear colour of a video surface.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    connect(&TyxSleepWatcher::instance(), &TyxSleepWatcher::sleepChanged, this,
            [this](bool sleeping) { receiveSleepNote(sleeping); });
    p_setupDisplayLink();
    _videoCountPerSec = 0;
    _videoFrameTimeStamp = 0;
}

RTCMTLNSVideoView::~RTCMTLNSVideoView() {
    // fetch_sub returns the old value, so subtracting one gives the count without this view.
    const int64_t count = sCount.fetch_sub(1) - 1;
    if (!onMainThread()) {
        TyxRenderLog("dealloc not in main thread," + TyxPtrText(this) + ", count = " + std::to_string(count));
        TyxRenderConsole("-[RTCMTLNSVideoView dealloc]");
    }
    TyxRenderLog("dealloc," + TyxPtrText(this) + ", count = " + std::to_string(count) +
                 ", uid = " + std::to_string(_uid.load()));
    // Clearing the flag first means a callback that runs before the removal below skips drawFrame.
    _startDisplayLink.store(false);
    _videoCountPerSec = 0;
    _videoFrameTimeStamp = 0;
    p_stopDisplayLink();
    std::lock_guard<std::mutex> lock(m_dirtyLock);
    _isDirty = false;
}

int64_t RTCMTLNSVideoView::liveCount() { return sCount.load(); }

uint64_t RTCMTLNSVideoView::drawNanoseconds() { return s_drawNs.load(); }

uint64_t RTCMTLNSVideoView::framesDrawn() { return s_framesDrawn.load(); }

void RTCMTLNSVideoView::p_setupDisplayLink() {
    // A second call while registered, such as a wake without a sleep before it, keeps the existing
    // registration and flag.
    if (_displayLink) return;
    _displayLink = TyxDisplayLink::instance().add(this, [this] {
        if (_startDisplayLink.load()) drawFrame();
    });
    _startDisplayLink.store(true);
}

void RTCMTLNSVideoView::p_stopDisplayLink() {
    if (!_displayLink) return;
    TyxDisplayLink::instance().remove(_displayLink);
    // Zero means not registered, which lets p_setupDisplayLink register again.
    _displayLink = 0;
}

void RTCMTLNSVideoView::receiveSleepNote(bool sleeping) {
    TyxRenderLog(std::string("receiveSleepNote: ") + (sleeping ? "sleep" : "wake"));
    if (sleeping) {
        // _startDisplayLink is cleared as well, so setBuffer drops frames until wake.
        if (_displayLink && _startDisplayLink.load()) {
            p_stopDisplayLink();
            _startDisplayLink.store(false);
        }
    } else {
        p_setupDisplayLink();
    }
}

void RTCMTLNSVideoView::setRenderMode(int32_t mode) { _drawMode.store(mode); }

void RTCMTLNSVideoView::setMirror(bool mirror) {
    // exchange returns the previous value, so setting the same mirror again does not force a
    // redraw.
    if (_mirror.exchange(mirror) == mirror) return;
    std::lock_guard<std::mutex> lock(m_dirtyLock);
    _isDirty = true;
}

void RTCMTLNSVideoView::setSize(double width, double height) {
    const QSizeF size(width, height);
    // The call is queued to the widget's thread, so the delegate and drawFrame run there whichever
    // thread called setSize.
    QMetaObject::invokeMethod(
        this,
        [this, size] {
            if (auto d = _delegate.lock()) d->videoViewDidChangeVideoSize(this, size);
            drawFrame();
        },
        Qt::QueuedConnection);
}

void RTCMTLNSVideoView::setBuffer(const void* data, uint64_t length, const TyxVideoFormat* format) {
    // Frames are discarded while the display link is stopped, for example during sleep.
    if (!_startDisplayLink.load() || !format) return;
    std::string why;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!_videoFrame->setBuffer(data, length, *format, &why)) {
        const uint64_t refused = _refusedFrames.fetch_add(1) + 1;
        // Only the 1st, 100th, 200th and later hundredths of refused frames are logged, so a bad
        // stream does not flood the log.
        if (refused == 1 || refused % 100 == 0)
            TyxRenderLog("setbuffer refused,uid = " + std::to_string(_uid.load()) + ", " + why +
                         ", width = " + std::to_string(format->width) + ", height = " + std::to_string(format->height) +
                         ", length = " + std::to_string(length) + ", refused = " + std::to_string(refused));
        return;
    }
    // A frame counts as new by its arrival: frames of external sources all carry the same time stamp.
    _videoFrame->setSequence(++_arrivals);
}

bool RTCMTLNSVideoView::drawFrame() {
    uint64_t newest = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        newest = _videoFrame->sequence();
    }
    // Arrival numbers only grow, so a pending number above the shown one means a frame not yet
    // drawn.
    const bool isNew = newest > _lastVideoFrame->sequence();
    const QSize viewSize = size();
    bool dirty = false;
    {
        std::lock_guard<std::mutex> lock(m_dirtyLock);
        dirty = _isDirty || viewSize != _RectSize;
    }
    // Work is needed only when a new frame waits, or when the layout changed and there is a shown
    // frame to lay out again.
    if (!isNew && !(dirty && _lastVideoFrame->hasFrame())) return false;
    // The dirty flag stays set here, so the next tick tries again.
    if (viewSize.isEmpty()) {
        TyxRenderLog("draw empty rect," + TyxPtrText(this));
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_dirtyLock);
        _isDirty = false;
    }
    const int64_t now = wallClockMs();
    // Frame-rate log: every 10 s the draw count divided by 10 is logged, so 300 draws give
    // frame=30.
    if (_videoCountPerSec == 0) _videoFrameTimeStamp = now;
    ++_videoCountPerSec;
    if (now - _videoFrameTimeStamp >= 10000) {
        TyxRenderLog("video render,uid = " + std::to_string(_uid.load()) +
                     ", frame=" + std::to_string(_videoCountPerSec / 10));
        _videoFrameTimeStamp = now;
        _videoCountPerSec = 0;
    }
    if (isNew) {
        // The newest frame becomes the one on screen; the old one's buffer takes the next arrival.
        std::lock_guard<std::mutex> lock(m_Lock);
        // The swap takes m_Lock because setBuffer may be writing into _videoFrame at the same
        // time.
        std::swap(_videoFrame, _lastVideoFrame);
    }
    const int64_t start = threadCpuNs();
    const QRect lastRect = _pictureRect;
    const bool ok = p_preparePicture(*_lastVideoFrame, viewSize);
    // This is compared before _RectSize is updated: the same view size and picture rectangle mean
    // the bars are unchanged.
    const bool sameArea = viewSize == _RectSize && _pictureRect == lastRect;
    _RectSize = viewSize;
    s_drawNs.fetch_add(static_cast<uint64_t>(threadCpuNs() - start));
    if (ok && isNew) {
        s_framesDrawn.fetch_add(1);
        _framesShown.fetch_add(1);
    }
    // The bars stay as they were while the picture keeps its place: only the picture is painted again.
    if (ok) sameArea ? update(_pictureRect) : update();
    return ok;
}

bool RTCMTLNSVideoView::p_preparePicture(const TyxVideoFrame& f, QSize viewSize) {
    if (f.width() <= 0 || f.height() <= 0) {
        TyxRenderConsole("errorVideoSize frame.width " + std::to_string(f.width()) + " , frame.height" +
                         std::to_string(f.height()));
        return false;
    }
    const int32_t mode = _drawMode.load();
    const bool mirrored = _mirror.load();
    const TyxVideoPixelLayout L = TyxComputePixelLayout(viewSize.width(), viewSize.height(), f.width(), f.height(),
                                                        f.rotation(), mode, mirrored);
    if (L.empty()) return false;

    // Crop offsets into the planes; the chroma planes are half size, so cropX 101 and cropY 40
    // start chroma at column 50, row 20.
    const uint8_t* y = f.dataY() + size_t(L.cropY) * f.strideY() + L.cropX;
    const uint8_t* u = f.dataU() + size_t(L.cropY / 2) * f.strideU() + L.cropX / 2;
    const uint8_t* v = f.dataV() + size_t(L.cropY / 2) * f.strideV() + L.cropX / 2;
    int sy = f.strideY(), su = f.strideU(), sv = f.strideV();

    const bool sideways = L.rotation == kVideoRotation90 || L.rotation == kVideoRotation270;
    // For a 90 or 270 rotation the source is scaled to the transposed size first: a 360x640
    // picture is scaled to 640x360 and then rotated.
    const int w = sideways ? L.height : L.width;  // size before the rotation
    const int h = sideways ? L.width : L.height;
    const int pictureWidth = L.width, pictureHeight = L.height;
    if (w != L.cropWidth || h != L.cropHeight) {
        // Scaled in YUV, so that only the pixels shown are converted.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        _scaled.resize(size_t(w) * h + 2 * size_t(cw) * ch);
        uint8_t* dy = _scaled.data();
        uint8_t* du = dy + size_t(w) * h;
        uint8_t* dv = du + size_t(cw) * ch;
        // Scaling a 1280x720 crop to 640x360 divides evenly and takes the box path; 600x338 uses
        // the separate luma and chroma scalers.
        if (L.cropWidth % w == 0 && L.cropHeight % h == 0) {
            // Whole-number reductions: libyuv's box filter is fast and exact.
            libyuv::I420Scale(y, sy, u, su, v, sv, L.cropWidth, L.cropHeight, dy, w, du, cw, dv, cw, w, h,
                              libyuv::kFilterBox);
        } else {
            const int scw = (L.cropWidth + 1) / 2, sch = (L.cropHeight + 1) / 2;
            _lumaScaler.scale(y, sy, L.cropWidth, L.cropHeight, dy, w, w, h);
            _chromaScaler.scale(u, su, scw, sch, du, cw, cw, ch);
            _chromaScaler.scale(v, sv, scw, sch, dv, cw, cw, ch);
        }
        y = dy, u = du, v = dv, sy = w, su = cw, sv = cw;
    }
    if (L.rotation != kVideoRotation0) {
        const int cw = (pictureWidth + 1) / 2, ch = (pictureHeight + 1) / 2;
        _rotated.resize(size_t(pictureWidth) * pictureHeight + 2 * size_t(cw) * ch);
        uint8_t* dy = _rotated.data();
        uint8_t* du = dy + size_t(pictureWidth) * pictureHeight;
        uint8_t* dv = du + size_t(cw) * ch;
        // w and h are the sizes before rotation; the rotated planes have the picture's width as
        // their stride.
        libyuv::I420Rotate(y, sy, u, su, v, sv, dy, pictureWidth, du, cw, dv, cw, w, h,
                           static_cast<libyuv::RotationMode>(L.rotation));
        y = dy, u = du, v = dv, sy = pictureWidth, su = cw, sv = cw;
    }
    if (_picture.width() != pictureWidth || _picture.height() != pictureHeight)
        _picture = QImage(pictureWidth, pictureHeight, QImage::Format_RGB32);
    if (L.mirror) {
        if (_unmirrored.size() != _picture.size()) _unmirrored = QImage(_picture.size(), QImage::Format_RGB32);
        // This converts full-range (JPEG) YUV into the scratch image, then ARGBMirror writes the
        // flipped rows into _picture.
        libyuv::J420ToARGB(y, sy, u, su, v, sv, _unmirrored.bits(), int(_unmirrored.bytesPerLine()), pictureWidth,
                           pictureHeight);
        libyuv::ARGBMirror(_unmirrored.constBits(), int(_unmirrored.bytesPerLine()), _picture.bits(),
                           int(_picture.bytesPerLine()), pictureWidth, pictureHeight);
    } else {
        libyuv::J420ToARGB(y, sy, u, su, v, sv, _picture.bits(), int(_picture.bytesPerLine()), pictureWidth,
                           pictureHeight);
    }
    // The rectangle is used by paintEvent and by drawFrame's same-area check.
    _pictureRect = QRect(L.x, L.y, L.width, L.height);
    _pictureMode = mode;
    _pictureMirror = L.mirror;
    return true;
}

void RTCMTLNSVideoView::paintEvent(QPaintEvent* event) {
    const int64_t start = threadCpuNs();
    QPainter p(this);
    const QRect area = event->rect();
    // Before the first picture the whole area is black.
    if (_picture.isNull()) {
        p.fillRect(area, Qt::black);
    } else {
        // Bars around the picture, then the picture itself, unscaled.
        const QRegion bars = QRegion(area).subtracted(QRegion(_pictureRect));
        for (const QRect& r : bars) p.fillRect(r, Qt::black);
        p.drawImage(_pictureRect.topLeft(), _picture);
    }
    s_drawNs.fetch_add(static_cast<uint64_t>(threadCpuNs() - start));
}

void RTCMTLNSVideoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a real size change marks the view dirty; drawFrame picks it up on the next tick.
    if (size() != _RectSize) {
        std::lock_guard<std::mutex> lock(m_dirtyLock);
        _isDirty = true;
    }
}

}  // namespace tyx
