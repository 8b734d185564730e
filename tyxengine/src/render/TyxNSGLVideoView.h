// The OpenGL canvas view: the same contract as RTCMTLNSVideoView (frames from any thread, newest wins,
// fit / fill / stretch with rotation, mirror), drawn by GLSL 150 shaders in an OpenGL 3.2 core context.
// Frames are accepted once the context exists (the view has been shown).
#pragma once

#include <QOpenGLWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tyx/ITyxVideoRender.h"
#include "tyx/TyxExport.h"

class QOpenGLExtraFunctions;

namespace tyx {

class TyxVideoFrame;

// Declared for callers of the OpenGL view; the view does not call it.
class TYX_API RTCNSGLVideoViewDelegate {
public:
    virtual ~RTCNSGLVideoViewDelegate() = default;
};

// A drawing program for frames.
class TYX_API TyxShader {
public:
    virtual ~TyxShader() = default;
    virtual bool setDrawMode(int32_t mode) = 0;
    virtual bool setMirror(bool mirror) = 0;
    // Draws the frame into the current framebuffer, whose size is `width` x `height`.
    virtual bool drawFrame(const TyxVideoFrame& frame, int width, int height) = 0;
};

// Shader routines (the context must be current). 0 or false on failure.
uint32_t RTCCreateShader(QOpenGLExtraFunctions* gl, uint32_t type, const char* source);
uint32_t RTCCreateProgram(QOpenGLExtraFunctions* gl, uint32_t vertexShader, uint32_t fragmentShader);
uint32_t RTCCreateProgramFromFragmentSource(QOpenGLExtraFunctions* gl, const char* fragmentSource);
bool RTCSetupVerticesForProgram(QOpenGLExtraFunctions* gl, uint32_t program, uint32_t* vertexBuffer,
                                uint32_t* vertexArray);
// Writes the quad in triangle-fan order into the bound array buffer.
void RTCSetVertexData(QOpenGLExtraFunctions* gl, int32_t rotation, float videoRatio, float viewRatio, int32_t mode,
                      bool mirror);

class TYX_API TyxI420Shader : public TyxShader {
public:
    // Null when the program, the textures or the vertex set-up cannot be made. The context must be current.
    static std::unique_ptr<TyxI420Shader> initWithContext(QOpenGLExtraFunctions* gl);
    ~TyxI420Shader() override;  // the context must be current

    bool setDrawMode(int32_t mode) override;
    bool setMirror(bool mirror) override;
    bool drawFrame(const TyxVideoFrame& frame, int width, int height) override;

    int currentTextureSet() const { return _currentTextureSet; }
    // Row length used by the last upload of each plane (0: the plane was tight).
    int lastUnpackRowLength(int plane) const { return _lastRowLength[plane]; }
    static int liveCount();

private:
    explicit TyxI420Shader(QOpenGLExtraFunctions* gl);
    bool setupI420Program();
    bool setupTextures();
    bool updateTextureDataForFrame(const TyxVideoFrame& frame);
    void uploadPlane(const uint8_t* plane, int32_t sampler, int offset, int width, int height, int stride, int index);

    QOpenGLExtraFunctions* _gl;
    bool _hasUnpackRowLength = true;
    int _currentTextureSet = 0;
    uint32_t _textures[6] = {0, 0, 0, 0, 0, 0};
    int _textureSize[6][2] = {};
    uint32_t _i420Program = 0;
    uint32_t _vertexArray = 0;
    uint32_t _vertexBuffer = 0;
    int32_t _ySampler = -1, _uSampler = -1, _vSampler = -1;
    int32_t _currentRotation = 0;
    int32_t _currentDrawMode = 3;
    bool _currentMirror = false;
    bool _hasChangedDrawMode = true;
    float _currentVideoRatio = 0, _currentViewRatio = 0;
    std::vector<uint8_t> _planeBuffer;
    int _lastRowLength[3] = {0, 0, 0};
};

class TYX_API TyxNSGLVideoView : public QOpenGLWidget, public TyxVideoRenderer {
    Q_OBJECT
public:
    explicit TyxNSGLVideoView(QWidget* parent = nullptr);
    ~TyxNSGLVideoView() override;

    TyxVideoRenderer* renderer() { return this; }
    void* canvas() { return static_cast<void*>(static_cast<TyxVideoRenderer*>(this)); }

    void setRenderMode(int32_t mode) override;
    void setSize(double width, double height) override;  // no effect
    void setBuffer(const void* data, uint64_t length, const TyxVideoFormat* format) override;

    int32_t renderMode() const { return _drawMode.load(); }
    void setMirror(bool mirror);
    bool mirror() const { return _mirror.load(); }
    void setUid(int64_t uid) { _uid.store(uid); }
    int64_t uid() const { return _uid.load(); }
    void setDelegate(std::weak_ptr<RTCNSGLVideoViewDelegate> delegate) { _delegate = std::move(delegate); }
    bool startDisplayLink() const { return _startDisplayLink.load(); }
    // Stops the display link for good (frames are refused from then on).
    void setStartDisplayLink(bool start);
    TyxI420Shader* i420Shader() const { return _i420Shader.get(); }

    // One refresh of the display link: schedules a repaint when a new frame arrived. true when it did.
    bool drawFrame();

    static int64_t liveCount();
    uint64_t refusedFrames() const { return _refusedFrames.load(); }

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void setupDisplayLink();
    void releaseDisplayLink();

private Q_SLOTS:
    void _releaseShader();

private:

    int _displayLink = 0;
    std::atomic<int32_t> _drawMode{0};
    std::mutex m_Lock;
    std::unique_ptr<TyxVideoFrame> _lastVideoFrame;
    std::unique_ptr<TyxVideoFrame> _videoFrame;
    uint64_t _arrivals = 0;
    int64_t _videoCountPerSec = 0;
    int64_t _videoFrameTimeStamp = 0;
    std::atomic<bool> _startDisplayLink{false};
    std::weak_ptr<RTCNSGLVideoViewDelegate> _delegate;
    std::atomic<int64_t> _uid{0};
    std::atomic<bool> _mirror{false};
    std::atomic<uint64_t> _refusedFrames{0};
    std::unique_ptr<TyxI420Shader> _i420Shader;
    bool _linkReleased = false;  // setStartDisplayLink released the link; it is not made again
};

}  // namespace tyx
