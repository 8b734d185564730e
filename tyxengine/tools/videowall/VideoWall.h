// The video wall: a window of N canvas views, each fed by a synthetic camera of the media engine through the
// engine's view renderer, with a switch between the canvas view and the OpenGL view and between render
// modes. Main thread only.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QTimer;

namespace ovrtc {
class IMirova;
}

namespace tyxwall {

struct VideoWallOptions {
    int tiles = 16;
    int width = 640;  // camera frame size and rate
    int height = 360;
    int fps = 30;
    bool gl = false;    // OpenGL views instead of canvas views
    int mode = 1;       // render mode: 1 fit, 3 fill, 2 stretch
    int staggerFrames = 0;  // camera i + 1 starts once camera i has made this many frames
    uint32_t numberStep = 0;  // camera i's frame numbers start at i x numberStep
};

class TileFeed;

class VideoWall : public QWidget {
    Q_OBJECT
public:
    explicit VideoWall(const VideoWallOptions& options, QWidget* parent = nullptr);
    ~VideoWall() override;

    // Makes the media engine, finds or adds the cameras and starts their previews. false with a reason.
    bool start(std::string* error);
    void stop();

    void setViewKind(bool gl);
    void setRenderMode(int mode);
    bool usesGl() const { return m_options.gl; }
    int renderMode() const { return m_options.mode; }
    const VideoWallOptions& options() const { return m_options; }

    // Where each tile's view is, in this window's coordinates.
    std::vector<QRect> tileRects() const;
    // Frames the cameras of the wall have produced.
    uint64_t framesProduced() const;
    // Every camera has started and made at least `frames` frames.
    bool allCamerasRunning(uint64_t frames) const;

private:
    void _buildViews();
    void _clearViews();
    void _refreshStats();
    void _startNextCamera();

    VideoWallOptions m_options;
    ovrtc::IMirova* m_engine = nullptr;
    std::vector<std::string> m_cameras;
    std::vector<std::unique_ptr<TileFeed>> m_feeds;
    std::vector<QWidget*> m_tiles;  // the canvas widgets the views fill
    std::vector<QWidget*> m_views;
    QGridLayout* m_grid = nullptr;
    QComboBox* m_viewBox = nullptr;
    QComboBox* m_modeBox = nullptr;
    QLabel* m_stats = nullptr;
    bool m_started = false;
    size_t m_nextCamera = 0;
    std::vector<uint64_t> m_baseFrames;  // frames each camera had made before the wall started
    QTimer* m_staggerTimer = nullptr;
};

}  // namespace tyxwall
