// The canvas view: a QWidget that shows the newest I420 frame the engine hands it, scaled, cropped,
// rotated and mirrored as asked, drawn in software (libyuv for conversion and scaling, QPainter to paint).
//
// Creator's side, on the main thread: make the view, set its uid and render mode, place it filling the
// canvas widget, and hand the engine `canvas()` (the TyxVideoRenderer interface as an untyped pointer).
// Remove the canvas from the engine before deleting the view.
//
// Threads: setBuffer from any thread (the media engine's render threads), setRenderMode and setMirror from
// any thread; everything else on the main thread. Frames are drawn at the screen's refresh by the shared
// display link, only when a new frame arrived or the geometry changed.
#pragma once

#include <QImage>
#include <QSizeF>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "TyxPlaneScaler.h"
#include "tyx/ITyxVideoRender.h"
#include "tyx/TyxExport.h"

namespace tyx {

class TyxVideoFrame;

// Told of video size changes (setSize), always on the main thread.
class TYX_API TyxVideoViewDelegate {
public:
    virtual ~TyxVideoViewDelegate() = default;
    virtual void videoViewDidChangeVideoSize(QWidget* view, QSizeF size) {
        (void)view;
        (void)size;
    }
};

class TYX_API RTCMTLNSVideoView : public QWidget, public TyxVideoRenderer {
    Q_OBJECT
public:
    explicit RTCMTLNSVideoView(QWidget* parent = nullptr);
    ~RTCMTLNSVideoView() override;

    // The pointer to hand to the engine for this canvas.
    TyxVideoRenderer* renderer() { return this; }
    void* canvas() { return static_cast<void*>(static_cast<TyxVideoRenderer*>(this)); }

    // TyxVideoRenderer
    void setRenderMode(int32_t mode) override;
    void setSize(double width, double height) override;
    void setBuffer(const void* data, uint64_t length, const TyxVideoFormat* format) override;

    int32_t renderMode() const { return _drawMode.load(); }
    // Shows the picture flipped left to right (the local user's own camera).
    void setMirror(bool mirror);
    bool mirror() const { return _mirror.load(); }
    void setUid(int64_t uid) { _uid.store(uid); }
    int64_t uid() const { return _uid.load(); }
    void setDelegate(std::weak_ptr<TyxVideoViewDelegate> delegate) { _delegate = std::move(delegate); }
    std::weak_ptr<TyxVideoViewDelegate> delegate() const { return _delegate; }
    // Frames are accepted and drawn while the display link runs.
    bool startDisplayLink() const { return _startDisplayLink.load(); }

    // One refresh of the display link: prepares the picture of the newest frame when there is a new one or
    // the geometry changed, and schedules a repaint. true when a picture was prepared.
    bool drawFrame();
    // The machine going to sleep (true) or waking (false): stops or restarts the display link.
    void receiveSleepNote(bool sleeping);

    // Live views.
    static int64_t liveCount();
    // CPU time spent preparing and painting pictures by every view of the process, in nanoseconds.
    static uint64_t drawNanoseconds();
    // New frames made ready for the screen by all views so far.
    static uint64_t framesDrawn();
    // Frames refused by this view because they did not fit their format.
    uint64_t refusedFrames() const { return _refusedFrames.load(); }
    // New frames this view made ready for the screen so far.
    uint64_t framesShown() const { return _framesShown.load(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_setupDisplayLink();
    void p_stopDisplayLink();
    bool p_preparePicture(const TyxVideoFrame& frame, QSize viewSize);

    std::atomic<int32_t> _drawMode{0};
    std::mutex m_Lock;       // guards _videoFrame and _arrivals
    std::mutex m_dirtyLock;  // guards _isDirty
    std::unique_ptr<TyxVideoFrame> _lastVideoFrame;
    std::unique_ptr<TyxVideoFrame> _videoFrame;
    uint64_t _arrivals = 0;
    QSize _RectSize;  // view size the picture was made for
    bool _isDirty = false;
    int _displayLink = 0;  // token in the shared display link; 0 when stopped
    int64_t _videoCountPerSec = 0;
    int64_t _videoFrameTimeStamp = 0;
    std::atomic<bool> _startDisplayLink{false};
    std::weak_ptr<TyxVideoViewDelegate> _delegate;
    std::atomic<int64_t> _uid{0};
    std::atomic<bool> _mirror{false};
    std::atomic<uint64_t> _refusedFrames{0};
    std::atomic<uint64_t> _framesShown{0};

    // The picture on screen and where it goes.
    QImage _picture;
    QRect _pictureRect;
    int32_t _pictureMode = 0;
    bool _pictureMirror = false;
    // Scratch planes for scaling and rotating.
    std::vector<uint8_t> _scaled;
    TyxPlaneScaler _lumaScaler, _chromaScaler;
    std::vector<uint8_t> _rotated;
    QImage _unmirrored;
};

}  // namespace tyx
