/*
 * Draws I420 video frames in an OpenGL 3.2 core widget. Any thread can hand in a frame with
 * setBuffer, which fills a back frame under the lock and gives it a rising sequence number. On
 * each refresh the shared display link calls drawFrame, which asks for a repaint only when that
 * sequence is newer than the frame on screen. paintGL then swaps the two frames, creates the
 * TyxI420Shader on first use, and passes it the current mode and mirror flag. The shader uploads
 * the Y, U and V planes into one of two texture sets and converts them to RGB in its fragment
 * shader.
 */
#include "render/TyxNSGLVideoView.h"

#include <sys/time.h>

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>
#include <QThread>
#include <cstring>

#include "render/TyxVideoFrame.h"
#include "render/TyxVideoGeometry.h"
#include "render/TyxViewSupport.h"

#ifndef GL_RED
// These token values are defined only when the OpenGL headers in use leave them out.
#define GL_RED 0x1903
#endif
#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace tyx {

namespace {
// Live view count; s_shaderCount counts live TyxI420Shader objects, and each is logged as it
// changes.
std::atomic<int64_t> SCount{0};
std::atomic<int> s_shaderCount{0};

// Passes clip-space positions through unchanged and hands the texture coordinate to the fragment
// shader.
const char kVertexShaderSource[] =
    "#version 150\n"
    "in vec2 position;\n"
    "in vec2 texcoord;\n"
    "out vec2 v_texcoord;\n"
    "void main() {\n"
    "    gl_Position = vec4(position.x, position.y, 0.0, 1.0);\n"
    "    v_texcoord = texcoord;\n"
    "}\n";

// Full-range BT.601, the same conversion as the canvas view's.
const char kI420FragmentShaderSource[] =
    "#version 150\n"
    "precision highp float;\n"
    "in vec2 v_texcoord;\n"
    "uniform lowp sampler2D s_textureY;\n"
    "uniform lowp sampler2D s_textureU;\n"
    "uniform lowp sampler2D s_textureV;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "    float y, u, v, r, g, b;\n"
    "    y = texture(s_textureY, v_texcoord).r;\n"
    "    u = texture(s_textureU, v_texcoord).r;\n"
    "    v = texture(s_textureV, v_texcoord).r;\n"
    "    u = u - 0.5;\n"
    "    v = v - 0.5;\n"
    "    r = y + 1.403 * v;\n"
    "    g = y - 0.344 * u - 0.714 * v;\n"
    "    b = y + 1.770 * u;\n"
    "    fragColor = vec4(r, g, b, 1.0);\n"
    "}\n";

// Milliseconds since the epoch, with the microseconds truncated: tv_sec 2 and tv_usec 500999 give
// 2500.
int64_t wallClockMs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// With no QCoreApplication, any thread counts as the main one.
bool onMainThread() {
    auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}
}  // namespace

// ----- shader routines -----

uint32_t RTCCreateShader(QOpenGLExtraFunctions* gl, uint32_t type, const char* source) {
    // Returns 0 when the shader cannot be created or does not compile; a failed shader is deleted
    // after its log is printed.
    GLuint shader = gl->glCreateShader(type);
    if (!shader) return 0;
    gl->glShaderSource(shader, 1, &source, nullptr);
    gl->glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_FALSE) {
        GLint len = 0;
        gl->glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
        if (len > 0) {
            // The reported length includes the terminating NUL, and c_str() stops the log text at
            // the first NUL.
            std::string log(static_cast<size_t>(len), '\0');
            gl->glGetShaderInfoLog(shader, len, nullptr, log.data());
            TyxRenderConsole(std::string("RTCCreateShader") + " Shader compile error: " + log.c_str());
        }
        gl->glDeleteShader(shader);
        return 0;
    }
    return shader;
}

uint32_t RTCCreateProgram(QOpenGLExtraFunctions* gl, uint32_t vertexShader, uint32_t fragmentShader) {
    // A 0 from a failed RTCCreateShader carries through here, so one check on the final program
    // covers every step.
    if (!vertexShader || !fragmentShader) return 0;
    GLuint program = gl->glCreateProgram();
    if (!program) return 0;
    gl->glAttachShader(program, vertexShader);
    gl->glAttachShader(program, fragmentShader);
    gl->glLinkProgram(program);
    GLint ok = GL_FALSE;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_FALSE) {
        gl->glDeleteProgram(program);
        return 0;
    }
    return program;
}

uint32_t RTCCreateProgramFromFragmentSource(QOpenGLExtraFunctions* gl, const char* fragmentSource) {
    const uint32_t vs = RTCCreateShader(gl, GL_VERTEX_SHADER, kVertexShaderSource);
    const uint32_t fs = RTCCreateShader(gl, GL_FRAGMENT_SHADER, fragmentSource);
    const uint32_t program = RTCCreateProgram(gl, vs, fs);
    // The linked program keeps the attached shaders, so deleting them here only frees them once
    // the program itself is deleted.
    if (vs) gl->glDeleteShader(vs);
    if (fs) gl->glDeleteShader(fs);
    return program;
}

bool RTCSetupVerticesForProgram(QOpenGLExtraFunctions* gl, uint32_t program, uint32_t* vertexBuffer,
                                uint32_t* vertexArray) {
    // These names must match the vertex shader's inputs; a missing or unused input gives -1 and
    // fails the set-up.
    const GLint position = gl->glGetAttribLocation(program, "position");
    const GLint texcoord = gl->glGetAttribLocation(program, "texcoord");
    // On an early return, any ids already generated stay in the out parameters, and the owner
    // deletes them.
    if (position < 0 || texcoord < 0) return false;
    gl->glGenVertexArrays(1, vertexArray);
    if (*vertexArray == 0) return false;
    gl->glBindVertexArray(*vertexArray);
    gl->glGenBuffers(1, vertexBuffer);
    if (*vertexBuffer == 0) return false;
    gl->glBindBuffer(GL_ARRAY_BUFFER, *vertexBuffer);
    // Room for four vertices with no data yet; RTCSetVertexData fills it. Each vertex is two
    // position floats followed by two texcoord floats, so texcoord starts 8 bytes in.
    gl->glBufferData(GL_ARRAY_BUFFER, 4 * sizeof(TyxVideoVertex), nullptr, GL_DYNAMIC_DRAW);
    gl->glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, sizeof(TyxVideoVertex), nullptr);
    gl->glEnableVertexAttribArray(position);
    gl->glVertexAttribPointer(texcoord, 2, GL_FLOAT, GL_FALSE, sizeof(TyxVideoVertex),
                              reinterpret_cast<const void*>(2 * sizeof(float)));
    gl->glEnableVertexAttribArray(texcoord);
    return true;
}

void RTCSetVertexData(QOpenGLExtraFunctions* gl, int32_t rotation, float videoRatio, float viewRatio, int32_t mode,
                      bool mirror) {
    const TyxVideoQuad q = TyxComputeVideoQuad(videoRatio, viewRatio, rotation, mode, mirror);
    // Four vertices of four floats at 4 bytes each make 64 bytes, the size of the buffer allocated
    // above.
    static_assert(sizeof(q.fan) == 64);
    // Writes into whichever array buffer is bound, so the caller must bind the vertex buffer
    // first.
    gl->glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(q.fan), q.fan);
}

// ----- TyxI420Shader -----

TyxI420Shader::TyxI420Shader(QOpenGLExtraFunctions* gl) : _gl(gl) {}

std::unique_ptr<TyxI420Shader> TyxI420Shader::initWithContext(QOpenGLExtraFunctions* gl) {
    std::unique_ptr<TyxI420Shader> s(new TyxI420Shader(gl));
    // Counted before set-up, so the destructor that runs when a failed set-up returns nullptr
    // keeps the count balanced.
    s_shaderCount.fetch_add(1);
    // Rows arrive with no padding: a 161-byte chroma row would otherwise be read as if padded to
    // 4-byte alignment.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!s->setupI420Program() || !s->setupTextures() ||
        !RTCSetupVerticesForProgram(gl, s->_i420Program, &s->_vertexBuffer, &s->_vertexArray))
        return nullptr;
    return s;
}

TyxI420Shader::~TyxI420Shader() {
    // fetch_sub returns the value before the decrement, so subtracting 1 gives the count that
    // remains.
    const int count = s_shaderCount.fetch_sub(1) - 1;
    TyxRenderConsole("-[TyxI420Shader dealloc],count=" + std::to_string(count));
    if (_i420Program) _gl->glDeleteProgram(_i420Program);
    // Deletes both texture sets; a zero id is ignored by OpenGL.
    _gl->glDeleteTextures(6, _textures);
    if (_vertexBuffer) _gl->glDeleteBuffers(1, &_vertexBuffer);
    if (_vertexArray) _gl->glDeleteVertexArrays(1, &_vertexArray);
}

int TyxI420Shader::liveCount() { return s_shaderCount.load(); }

bool TyxI420Shader::setupI420Program() {
    _i420Program = RTCCreateProgramFromFragmentSource(_gl, kI420FragmentShaderSource);
    if (!_i420Program) return false;
    _ySampler = _gl->glGetUniformLocation(_i420Program, "s_textureY");
    _uSampler = _gl->glGetUniformLocation(_i420Program, "s_textureU");
    _vSampler = _gl->glGetUniformLocation(_i420Program, "s_textureV");
    // All three samplers must be found; one the compiler dropped would leave its plane unbound.
    return _ySampler >= 0 && _uSampler >= 0 && _vSampler >= 0;
}

bool TyxI420Shader::setupTextures() {
    // Six textures form two sets of Y, U and V. Clamping stops linear filtering from blending in
    // the opposite edge.
    _gl->glGenTextures(6, _textures);
    for (GLuint t : _textures) {
        _gl->glBindTexture(GL_TEXTURE_2D, t);
        _gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        _gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        _gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        _gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    return true;
}

// The flag is raised only on a real change, so the vertex data is rewritten once rather than on
// every frame. It starts true, so the first draw always writes vertices.
bool TyxI420Shader::setDrawMode(int32_t mode) {
    if (mode != _currentDrawMode) {
        _currentDrawMode = mode;
        _hasChangedDrawMode = true;
    }
    return true;
}

bool TyxI420Shader::setMirror(bool mirror) {
    if (mirror != _currentMirror) {
        _currentMirror = mirror;
        _hasChangedDrawMode = true;
    }
    return true;
}

// The program is made current before the upload because uploadPlane sets the sampler uniforms, and
// glUniform1i acts on the current program.
bool TyxI420Shader::drawFrame(const TyxVideoFrame& frame, int width, int height) {
    if (!frame.hasFrame() || width <= 0 || height <= 0) return false;
    _gl->glUseProgram(_i420Program);
    if (!updateTextureDataForFrame(frame)) return false;
    _gl->glBindVertexArray(_vertexArray);
    _gl->glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);
    // For example, a 640x360 frame gives 1.777…; the view ratio is computed in double and then
    // narrowed to float.
    const float videoRatio = static_cast<float>(frame.width()) / static_cast<float>(frame.height());
    const float viewRatio = static_cast<float>(static_cast<double>(width) / static_cast<double>(height));
    const int32_t rotation = TyxNormalizeRotation(frame.rotation());
    // The quad is recomputed only when rotation, either ratio, the mode or the mirror flag
    // changed; the ratios are compared exactly.
    if (_hasChangedDrawMode || rotation != _currentRotation || videoRatio != _currentVideoRatio ||
        viewRatio != _currentViewRatio) {
        _currentRotation = rotation;
        _currentVideoRatio = videoRatio;
        _currentViewRatio = viewRatio;
        _hasChangedDrawMode = false;
        // Writes into the buffer bound just above.
        RTCSetVertexData(_gl, rotation, videoRatio, viewRatio, _currentDrawMode, _currentMirror);
    }
    _gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    return true;
}

bool TyxI420Shader::updateTextureDataForFrame(const TyxVideoFrame& frame) {
    // set is 0 or 3, so the planes go to units 0–2 or 3–5. Each frame switches to the set the
    // previous draw did not upload into.
    const int set = _currentTextureSet * 3;
    const int cw = frame.chromaWidth(), ch = frame.chromaHeight();
    // Sized for the luma plane, which also holds either chroma plane. For example, a 640x360 frame
    // with strideY 704 gives 230400 bytes; only the row-copy path in uploadPlane reads it.
    if (frame.strideY() != frame.width() || frame.strideU() != cw || frame.strideV() != cw)
        _planeBuffer.resize(size_t(frame.width()) * frame.height());
    uploadPlane(frame.dataY(), _ySampler, set, frame.width(), frame.height(), frame.strideY(), 0);
    uploadPlane(frame.dataU(), _uSampler, set + 1, cw, ch, frame.strideU(), 1);
    uploadPlane(frame.dataV(), _vSampler, set + 2, cw, ch, frame.strideV(), 2);
    _currentTextureSet = 1 - _currentTextureSet;
    return true;
}

void TyxI420Shader::uploadPlane(const uint8_t* plane, int32_t sampler, int offset, int width, int height, int stride,
                                int index) {
    // Texture unit, texture and sampler value all use offset: for set 1's U plane, offset 4 binds
    // GL_TEXTURE4 and sets s_textureU to 4.
    _gl->glActiveTexture(GL_TEXTURE0 + offset);
    _gl->glBindTexture(GL_TEXTURE_2D, _textures[offset]);
    _gl->glUniform1i(sampler, offset);
    const uint8_t* src = plane;
    _lastRowLength[index] = 0;
    // For padded rows, one byte per pixel lets the stride serve directly as the row length in
    // pixels. Without that option, the rows are copied tight into _planeBuffer.
    if (stride != width) {
        if (_hasUnpackRowLength) {
            _gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, stride);
            _lastRowLength[index] = stride;
        } else {
            for (int r = 0; r < height; ++r)
                std::memcpy(_planeBuffer.data() + size_t(r) * width, plane + size_t(r) * stride, size_t(width));
            src = _planeBuffer.data();
        }
    }
    int* size = _textureSize[offset];
    // Storage is reallocated only when this texture's size changes; a same-sized frame is updated
    // in place.
    if (size[0] != width || size[1] != height) {
        _gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, src);
        size[0] = width;
        size[1] = height;
    } else {
        _gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, src);
    }
    // Resets the row length so that a later tight upload is not read with the old stride.
    if (stride != width && _hasUnpackRowLength) _gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// ----- TyxNSGLVideoView -----

TyxNSGLVideoView::TyxNSGLVideoView(QWidget* parent) : QOpenGLWidget(parent) {
    // The GLSL 150 shaders need a 3.2 core context; swap interval 1 ties buffer swaps to the
    // screen refresh.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setSwapInterval(1);
    setFormat(format);
    const int64_t count = SCount.fetch_add(1) + 1;
    TyxRenderLog("init," + TyxPtrText(this) + ", count = " + std::to_string(count));
}

TyxNSGLVideoView::~TyxNSGLVideoView() {
    const int64_t count = SCount.fetch_sub(1) - 1;
    // This only logs; the teardown below runs the same way on any thread.
    if (!onMainThread()) {
        TyxRenderLog("dealloc not in main thread," + TyxPtrText(this) + ", count = " + std::to_string(count));
        TyxRenderConsole("-[TyxNSGLVideoView dealloc]");
    }
    const auto line = [&] {
        return TyxPtrText(this) + ", count = " + std::to_string(count) + ", uid = " + std::to_string(_uid.load()) +
               "," + TyxPtrText(context()) + "," + std::to_string(_startDisplayLink.load() ? 1 : 0);
    };
    TyxRenderLog("setStartDisplayLink," + line());
    // The flag is cleared and the callback removed before the shader goes, so the display link no
    // longer calls drawFrame on this object.
    _startDisplayLink.store(false);
    releaseDisplayLink();
    _releaseShader();
    // The base class destroys the context after this part of the object is gone: no call back into it.
    if (context()) disconnect(context(), nullptr, this, nullptr);
    TyxRenderLog("leave dealloc," + line());
}

int64_t TyxNSGLVideoView::liveCount() { return SCount.load(); }

// The shader's GL objects can only be deleted with their context current.
void TyxNSGLVideoView::_releaseShader() {
    if (!_i420Shader) return;
    if (context()) makeCurrent();
    _i420Shader.reset();
    if (context()) doneCurrent();
}

void TyxNSGLVideoView::initializeGL() {
    // A context made again (the view moved to another window) starts with no shader: the old one was
    // released with the old context.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &TyxNSGLVideoView::_releaseShader,
            Qt::UniqueConnection);
    {
        // The frames are made on first initialization and kept when the context is made again.
        // Until then, setBuffer refuses frames because _videoFrame is null.
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!_lastVideoFrame) _lastVideoFrame = std::make_unique<TyxVideoFrame>();
        if (!_videoFrame) _videoFrame = std::make_unique<TyxVideoFrame>();
    }
    context()->functions()->glDisable(GL_DITHER);
    // The link starts only once a context exists, which is why frames are taken only after the
    // view has been shown.
    setupDisplayLink();
}

void TyxNSGLVideoView::resizeGL(int w, int h) {
    // The viewport is in device pixels: 400x300 at a ratio of 2 gives 800x600.
    const qreal dpr = devicePixelRatioF();
    context()->functions()->glViewport(0, 0, static_cast<int>(w * dpr), static_cast<int>(h * dpr));
}

void TyxNSGLVideoView::setupDisplayLink() {
    // This never registers twice, and never again once setStartDisplayLink has released the link.
    if (_displayLink || _linkReleased) return;
    _displayLink = TyxDisplayLink::instance().add(this, [this] {
        if (_startDisplayLink.load()) {
            drawFrame();
        } else {
            TyxRenderLog("OnDisplayLinkFired not stop,uid = " + std::to_string(_uid.load()) + "," + TyxPtrText(this));
        }
    });
    _startDisplayLink.store(true);
}

void TyxNSGLVideoView::releaseDisplayLink() {
    if (!_displayLink) return;
    TyxDisplayLink::instance().remove(_displayLink);
    _displayLink = 0;
}

// Whatever value is passed, an existing link is removed and _linkReleased stops setupDisplayLink
// from adding a new one.
void TyxNSGLVideoView::setStartDisplayLink(bool start) {
    _startDisplayLink.store(start);
    if (_displayLink) {
        releaseDisplayLink();
        _linkReleased = true;
    }
}

void TyxNSGLVideoView::setRenderMode(int32_t mode) {
    _drawMode.store(mode);
    TyxRenderLog("renderMode," + TyxPtrText(this) + ", count = " + std::to_string(SCount.load()) +
                 ", uid = " + std::to_string(_uid.load()));
}

void TyxNSGLVideoView::setMirror(bool mirror) { _mirror.store(mirror); }

void TyxNSGLVideoView::setSize(double, double) {}

void TyxNSGLVideoView::setBuffer(const void* data, uint64_t length, const TyxVideoFormat* format) {
    // Frames are dropped before initializeGL starts the link and after it has been stopped.
    if (!_startDisplayLink.load()) {
        TyxRenderLog("setbuffer not stop,uid = " + std::to_string(_uid.load()));
        return;
    }
    if (!format) return;
    std::string why;
    std::lock_guard<std::mutex> lock(m_Lock);
    // Holding the lock keeps this write from overlapping paintGL's swap. The reason for a refusal
    // comes back in why.
    if (!_videoFrame || !_videoFrame->setBuffer(data, length, *format, &why)) {
        const uint64_t refused = _refusedFrames.fetch_add(1) + 1;
        // Logs only the first refusal and every hundredth after it (1, 100, 200 and so on).
        if (refused == 1 || refused % 100 == 0)
            TyxRenderLog("setbuffer refused,uid = " + std::to_string(_uid.load()) + ", " + why +
                         ", width = " + std::to_string(format->width) + ", height = " + std::to_string(format->height) +
                         ", length = " + std::to_string(length) + ", refused = " + std::to_string(refused));
        return;
    }
    // Sequences only rise. A frame that comes before a paint replaces the one still waiting, so
    // the newest frame wins.
    _videoFrame->setSequence(++_arrivals);
}

bool TyxNSGLVideoView::drawFrame() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A sequence no newer than the one on screen means nothing new arrived; update() then lets
        // Qt schedule paintGL.
        if (!_videoFrame || !_lastVideoFrame || _videoFrame->sequence() <= _lastVideoFrame->sequence()) return false;
    }
    update();
    return true;
}

void TyxNSGLVideoView::paintGL() {
    if (!_startDisplayLink.load()) TyxRenderLog("drawRect not stop," + TyxPtrText(this));
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    // Both frames are null until initializeGL runs, and the view stays cleared to black.
    if (!_lastVideoFrame || !_videoFrame) return;
    const qreal dpr = devicePixelRatioF();
    const int w = static_cast<int>(width() * dpr), h = static_cast<int>(height() * dpr);
    if (w <= 0 || h <= 0) {
        TyxRenderLog("draw empty rect," + TyxPtrText(this));
        return;
    }
    bool isNew = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Swapping the pointers shows the new frame with no copy, and the old one becomes the
        // buffer for the next setBuffer.
        if (_videoFrame->sequence() > _lastVideoFrame->sequence()) {
            std::swap(_videoFrame, _lastVideoFrame);
            isNew = true;
        }
    }
    if (isNew) {
        // Counts new frames in a window that restarts after 10000 ms. With a start at 0, a frame
        // at 10005 sets the count back to 0.
        const int64_t now = wallClockMs();
        if (_videoCountPerSec == 0) _videoFrameTimeStamp = now;
        ++_videoCountPerSec;
        if (now - _videoFrameTimeStamp >= 10000) {
            _videoFrameTimeStamp = now;
            _videoCountPerSec = 0;
        }
    }
    // With no frame received yet, the cleared black view stays.
    if (!_lastVideoFrame->hasFrame()) return;
    if (!_i420Shader) {
        // Made on the first frame in each context; _releaseShader drops it when that context is
        // destroyed.
        _i420Shader = TyxI420Shader::initWithContext(gl);
    }
    if (!_i420Shader) {
        TyxRenderConsole("Failed to draw frame.");
        return;
    }
    // Set again on every paint, in device pixels.
    gl->glViewport(0, 0, w, h);
    // The mode and the mirror flag may be set from other threads; the shader takes them here.
    _i420Shader->setDrawMode(_drawMode.load());
    _i420Shader->setMirror(_mirror.load());
    // A failed draw leaves the black clear on screen.
    if (!_i420Shader->drawFrame(*_lastVideoFrame, w, h)) TyxRenderConsole("Failed to draw frame.");
}

}  // namespace tyx
