/*
 * Finds the machine's V4L2 capture nodes, keeps them in the DeviceHub as cameras, and turns their
 * YUYV or MJPEG frames into I420 pictures cropped and scaled to each consumer's size.
 * scanV4l2Cameras lists the /dev video nodes that offer capture, streaming and a convertible
 * format. V4l2Provider publishes what a scan finds and removes the ids it published that are gone;
 * it scans at start, on refresh, after /dev changes seen through inotify, and when a camera's
 * Waker reports a failure. Each V4l2Camera opens its node only in tick on its device thread, for
 * the largest size and rate its consumers ask for, and closes it when that wish changes, on a
 * failure, or when no consumer is left. A captured frame goes through decodeToI420 once, then
 * through cropScale once per distinct consumer size.
 */
#include "V4l2Camera.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include "SyntheticDevices.h"

namespace ovrtc::detail {

uint32_t v4l2FourccYuyv() { return V4L2_PIX_FMT_YUYV; }
uint32_t v4l2FourccMjpeg() { return V4L2_PIX_FMT_MJPEG; }

namespace {

// Steady-clock nanoseconds, used as frame timestamps: monotonic, not wall-clock time.
uint64_t nowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Retries an ioctl cut short by a signal (EINTR), so a negative result with errno always means the
// request itself failed.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// V4L2 text fields are fixed arrays that need not end in a zero byte; strnlen stops at n, so a
// completely full field yields n characters and nothing past it is read.
std::string fieldText(const uint8_t* p, size_t n) {
    size_t len = strnlen(reinterpret_cast<const char*>(p), n);
    return std::string(reinterpret_cast<const char*>(p), len);
}

// The capture formats we can convert that the node offers.
std::set<uint32_t> convertibleFormats(int fd) {
    std::set<uint32_t> out;
    // Asks for at most 64 format indices; the driver fails VIDIOC_ENUM_FMT past its last format,
    // which ends the loop early.
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_fmtdesc d{};
        d.index = i;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_ENUM_FMT, &d) < 0) break;
        if (d.pixelformat == V4L2_PIX_FMT_YUYV || d.pixelformat == V4L2_PIX_FMT_MJPEG) out.insert(d.pixelformat);
    }
    return out;
}

// "video12" -> 12, for ordering the nodes as the kernel numbered them.
long nodeNumber(const std::string& name) { return std::strtol(name.c_str() + 5, nullptr, 10); }

// A full-size I420 picture of one captured frame.
bool decodeToI420(const uint8_t* data, size_t length, uint32_t fourcc, int w, int h, int stride,
                  std::vector<uint8_t>& out) {
    // Bounding both sides to 1..16384 keeps the plane sizes computed below in a sane range.
    if (!data || w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
    // Chroma planes are half size rounded up: 641x481 gives 321x241 U and V planes, stored after Y
    // in one buffer.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    out.resize(size_t(w) * h + 2 * size_t(cw) * ch);
    uint8_t* y = out.data();
    uint8_t* u = y + size_t(w) * h;
    uint8_t* v = u + size_t(cw) * ch;
    if (fourcc == V4L2_PIX_FMT_YUYV) {
        // YUYV packs two pixels in four bytes, so a row needs ceil(w/2)*4 bytes (640 wide: 1280);
        // a stride of 0 is taken as packed rows.
        const int minStride = ((w + 1) / 2) * 4;
        if (stride == 0) stride = minStride;
        if (stride < minStride) return false;
        // The last row needs only minStride bytes: packed 640x480 needs 1280*479 + 1280 = 614400
        // bytes. A shorter, truncated frame is rejected instead of read past its end.
        if (length < size_t(stride) * (h - 1) + minStride) return false;
        return libyuv::YUY2ToI420(data, stride, y, w, u, cw, v, cw, w, h) == 0;
    }
    if (fourcc == V4L2_PIX_FMT_MJPEG) {
        int jw = 0, jh = 0;
        // The JPEG header's size must match the negotiated one, since the output planes were sized
        // for w x h.
        if (length < 4 || libyuv::MJPGSize(data, length, &jw, &jh) != 0) return false;
        if (jw != w || jh != h) return false;
        return libyuv::MJPGToI420(data, length, y, w, u, cw, v, cw, w, h, w, h) == 0;
    }
    return false;
}

// Crops the I420 picture around its centre to the aspect of the destination and scales it.
void cropScale(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh, std::vector<uint8_t>& out) {
    int64_t cropW = sw, cropH = sh;
    // A source wider than the destination's aspect loses width: 1280x720 to 640x480 gives 1280*480
    // > 640*720, so cropW = 720*640/480 = 960. Crop sides are at least 2 and even so chroma
    // offsets line up.
    if (int64_t(sw) * dh > int64_t(dw) * sh) cropW = std::max<int64_t>(2, int64_t(sh) * dw / dh) & ~int64_t(1);
    else if (int64_t(sw) * dh < int64_t(dw) * sh) cropH = std::max<int64_t>(2, int64_t(sw) * dh / dw) & ~int64_t(1);
    // Keeps the crop inside the source even where the minimum of 2 is larger than a 1-pixel side.
    cropW = std::min<int64_t>(cropW, sw);
    cropH = std::min<int64_t>(cropH, sh);
    // Centres the crop with even offsets so cy/2 and cx/2 land on the matching chroma sample: 960
    // of 1280 gives cx = 160.
    const int cx = int((sw - cropW) / 2) & ~1, cy = int((sh - cropH) / 2) & ~1;
    const int scw = (sw + 1) / 2, sch = (sh + 1) / 2;
    const uint8_t* sy = src.data();
    const uint8_t* su = sy + size_t(sw) * sh;
    const uint8_t* sv = su + size_t(scw) * sch;
    const int dcw = (dw + 1) / 2, dch = (dh + 1) / 2;
    out.resize(size_t(dw) * dh + 2 * size_t(dcw) * dch);
    uint8_t* y = out.data();
    uint8_t* u = y + size_t(dw) * dh;
    uint8_t* v = u + size_t(dcw) * dch;
    // The chroma pointers move by half the luma offsets while the strides stay the full source
    // plane widths; box filtering averages the pixels a destination pixel covers.
    libyuv::I420Scale(sy + size_t(cy) * sw + cx, sw, su + size_t(cy / 2) * scw + cx / 2, scw,
                      sv + size_t(cy / 2) * scw + cx / 2, scw, int(cropW), int(cropH), y, dw, u, dcw, v, dcw, dw,
                      dh, libyuv::kFilterBox);
}

}  // namespace

// Counts every character device named videoN in nodes, those refused for permission in
// noPermission, and lists the usable ones in cameras.
V4l2ScanResult scanV4l2Cameras(const std::string& dir) {
    V4l2ScanResult result;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return result;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        // Keeps only "video" followed by digits alone, so nodeNumber always parses a number.
        if (n.size() > 5 && n.compare(0, 5, "video") == 0 &&
            std::all_of(n.begin() + 5, n.end(), [](char c) { return c >= '0' && c <= '9'; }))
            names.push_back(n);
    }
    ::closedir(d);
    // Numeric order puts video2 before video10, which plain string order would reverse.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return nodeNumber(a) < nodeNumber(b);
    });
    std::set<std::string> ids;
    for (const std::string& n : names) {
        std::string path = dir + "/" + n;
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
        ++result.nodes;
        // Opened non-blocking only for the queries below and closed at once.
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // Permission failures are counted so the provider can say why no camera is usable.
            if (errno == EACCES || errno == EPERM) ++result.noPermission;
            continue;
        }
        v4l2_capability cap{};
        bool ok = xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        // With V4L2_CAP_DEVICE_CAPS, device_caps describes this node rather than the whole device,
        // so a camera's non-capture nodes fail the check below.
        uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        ok = ok && (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING) && !convertibleFormats(fd).empty();
        ::close(fd);
        if (!ok) continue;
        V4l2Node node;
        std::string bus = fieldText(cap.bus_info, sizeof(cap.bus_info));
        // An id from bus_info does not depend on the node number, so a camera keeps its id when
        // the kernel gives it a different node; without bus info the path is used.
        node.id = "v4l2:" + (bus.empty() ? path : bus);
        // A later node with the same id gets its node name appended, as "v4l2:<bus>:video2", so
        // ids stay unique within one scan.
        if (!ids.insert(node.id).second) {  // a second capture node of one device
            node.id += ":" + n;
            ids.insert(node.id);
        }
        node.name = fieldText(cap.card, sizeof(cap.card));
        if (node.name.empty()) node.name = n;
        node.path = path;
        result.cameras.push_back(std::move(node));
    }
    return result;
}

// On false, out is left untouched; on true it holds dstWidth x dstHeight I420.
bool convertCameraFrame(const uint8_t* data, size_t length, uint32_t fourcc, int srcWidth, int srcHeight,
                        int stride, int dstWidth, int dstHeight, std::vector<uint8_t>& out) {
    // The destination size is checked here because cropScale checks nothing itself.
    if (dstWidth <= 0 || dstHeight <= 0 || dstWidth > 16384 || dstHeight > 16384) return false;
    std::vector<uint8_t> full;
    if (!decodeToI420(data, length, fourcc, srcWidth, srcHeight, stride, full)) return false;
    cropScale(full, srcWidth, srcHeight, dstWidth, dstHeight, out);
    return true;
}

// ===================================================================================================
// A camera being captured

namespace {

// Wakes the watcher thread (a camera lost its device, or the provider stops).
class Waker {
public:
    // If eventfd fails, fd() is -1, wake and drain do nothing, and the provider starts no watcher
    // thread.
    Waker() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Waker() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int fd() const { return m_fd; }
    void wake() {
        uint64_t one = 1;
        // Each write adds to the eventfd counter, so several wakes before one drain are read
        // together and cause one rescan.
        if (m_fd >= 0) [[maybe_unused]] auto n = ::write(m_fd, &one, sizeof(one));
    }
    void drain() {
        uint64_t v;
        if (m_fd >= 0) [[maybe_unused]] auto n = ::read(m_fd, &v, sizeof(v));
    }

private:
    int m_fd;
};

// Captures one V4L2 node; the members below are touched only on the device thread.
class V4l2Camera final : public Camera {
public:
    V4l2Camera(const V4l2Node& node, std::shared_ptr<Waker> waker)
        : Camera(node.id, node.name), m_path(node.path), m_waker(std::move(waker)) {}
    // shutdown ends the device thread first, so closeDevice cannot run at the same time as tick.
    ~V4l2Camera() override {
        shutdown();
        closeDevice();
    }
    bool isReal() const override { return true; }
    const std::string& path() const { return m_path; }

private:
    struct Want {
        int width = 0, height = 0, fps = 0;
        bool operator==(const Want&) const = default;
    };
    struct Buffer {
        void* start = MAP_FAILED;
        size_t length = 0;
    };

    // Takes each maximum separately: consumers at 1280x720@15 and 640x480@30 make the node open
    // for 1280x720@30.
    int64_t tick(const std::vector<std::shared_ptr<Consumer>>& consumers) override {
        Want want;
        for (auto& c : consumers) {
            want.width = std::max(want.width, c->width);
            want.height = std::max(want.height, c->height);
            want.fps = std::max(want.fps, c->fps);
        }
        // A changed wish closes the node so the open below negotiates the new format.
        if (m_fd >= 0 && !(want == m_want)) closeDevice();
        if (m_fd < 0 && !openDevice(want)) {
            closeDevice();
            // Another open is tried after 500000 microseconds; failed() logs only the first of a
            // run of failures.
            return 500000;
        }
        pollfd p{m_fd, POLLIN, 0};
        // Waits at most 200 ms so tick returns often enough for consumer changes and stop to be
        // seen; 0 asks for the next tick without a pause.
        int r = ::poll(&p, 1, 200);
        if (r == 0 || (r < 0 && errno == EINTR)) return 0;
        if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return lost("poll");
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        // EAGAIN means no filled buffer was ready despite the poll, which is not a failure.
        if (xioctl(m_fd, VIDIOC_DQBUF, &buf) < 0) return errno == EAGAIN ? 0 : lost("VIDIOC_DQBUF");
        // Out-of-range or error-flagged buffers are not delivered but are still requeued below, so
        // the driver keeps all its buffers.
        if (buf.index < m_buffers.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR)) {
            const Buffer& b = m_buffers[buf.index];
            // A bytesused of 0 is taken as the whole buffer, and the clamp keeps decoding inside
            // the mapping.
            size_t used = std::min<size_t>(buf.bytesused ? buf.bytesused : b.length, b.length);
            deliver(static_cast<const uint8_t*>(b.start), used, consumers);
        }
        if (xioctl(m_fd, VIDIOC_QBUF, &buf) < 0) return lost("VIDIOC_QBUF");
        return 0;
    }

    // The node is closed as soon as no consumer remains; the next consumer's tick opens it again.
    void idle() override { closeDevice(); }

    void deliver(const uint8_t* data, size_t used, const std::vector<std::shared_ptr<Consumer>>& consumers) {
        if (!decodeToI420(data, used, m_fourcc, m_width, m_height, m_stride, m_full)) {
            // Only the first undecodable frame of this camera's life is logged; the counter is
            // never reset.
            if (m_badFrames++ == 0)
                OVRTC_LOG(kRtcLogWarning, "camera " << id() << ": a frame could not be converted, dropped");
            return;
        }
        const uint32_t n = m_frameNumber++;
        const uint64_t ts = nowNs();
        // One frame is made per distinct size and shared, so two consumers at 640x480 cost one
        // scale.
        std::map<std::pair<int, int>, VideoFramePtr> made;
        for (auto& c : consumers) {
            if (c->width <= 0 || c->height <= 0 || c->width > 16384 || c->height > 16384) continue;
            auto key = std::make_pair(c->width, c->height);
            auto it = made.find(key);
            if (it == made.end()) {
                auto f = std::make_shared<VideoFrame>();
                f->width = c->width;
                f->height = c->height;
                f->timestampNs = ts;
                f->frameNumber = n;
                cropScale(m_full, m_width, m_height, c->width, c->height, f->data);
                it = made.emplace(key, std::move(f)).first;
            }
            const VideoFramePtr& frame = it->second;
            c->gate.call([&] { c->fn(frame); });
        }
        // Counts captured frames, once each whatever the number of consumers; dropped frames are
        // not counted.
        m_produced.fetch_add(1);
    }

    // Every capture error closes the node and wakes the watcher, which removes the camera if its
    // node is gone or otherwise keeps it for the next open attempt.
    int64_t lost(const char* what) {
        OVRTC_LOG(kRtcLogInfo, "camera " << id() << " (" << m_path << ") stopped: " << what << " failed: "
                                         << std::strerror(errno));
        closeDevice();
        m_waker->wake();  // the watcher looks whether the node is gone
        return 500000;
    }

    bool openDevice(const Want& want) {
        m_want = want;
        m_fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) return failed("open");
        auto formats = convertibleFormats(m_fd);
        if (formats.empty()) return failed("no YUYV or MJPEG format");
        // YUYV for small pictures; large ones as MJPEG, which USB cameras deliver at full frame rate.
        bool large = int64_t(want.width) * want.height > 640 * 480;
        // YUYV unless the picture is larger than 640*480 = 307200 pixels and MJPEG is offered; a
        // node offering only MJPEG uses it at every size.
        uint32_t fourcc = formats.count(V4L2_PIX_FMT_YUYV) && (!large || !formats.count(V4L2_PIX_FMT_MJPEG))
                              ? V4L2_PIX_FMT_YUYV
                              : V4L2_PIX_FMT_MJPEG;
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // At least 16 on each side, so a consumer asking 0x0 still makes a valid request; the
        // driver writes back the size it chose, and that is what is stored.
        fmt.fmt.pix.width = uint32_t(std::max(want.width, 16));
        fmt.fmt.pix.height = uint32_t(std::max(want.height, 16));
        fmt.fmt.pix.pixelformat = fourcc;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        if (xioctl(m_fd, VIDIOC_S_FMT, &fmt) < 0) return failed("VIDIOC_S_FMT");
        m_fourcc = fmt.fmt.pix.pixelformat;
        m_width = int(fmt.fmt.pix.width);
        m_height = int(fmt.fmt.pix.height);
        // Only YUYV has a row pitch; MJPEG frames are compressed data.
        m_stride = m_fourcc == V4L2_PIX_FMT_YUYV ? int(fmt.fmt.pix.bytesperline) : 0;
        if ((m_fourcc != V4L2_PIX_FMT_YUYV && m_fourcc != V4L2_PIX_FMT_MJPEG) || m_width <= 0 || m_height <= 0)
            return failed("unusable format");
        if (want.fps > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (xioctl(m_fd, VIDIOC_G_PARM, &parm) == 0 && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
                parm.parm.capture.timeperframe.numerator = 1;
                parm.parm.capture.timeperframe.denominator = uint32_t(want.fps);
                xioctl(m_fd, VIDIOC_S_PARM, &parm);  // the driver picks the nearest rate it has
            }
        }
        v4l2_requestbuffers req{};
        // The driver may grant another count; fewer than 2 is refused.
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_fd, VIDIOC_REQBUFS, &req) < 0 || req.count < 2) return failed("VIDIOC_REQBUFS");
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (xioctl(m_fd, VIDIOC_QUERYBUF, &buf) < 0) return failed("VIDIOC_QUERYBUF");
            Buffer b;
            b.length = buf.length;
            // Each buffer is mapped and queued at once; after a failure midway the buffers already
            // kept in m_buffers are unmapped by tick's closeDevice call.
            b.start = ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buf.m.offset);
            if (b.start == MAP_FAILED) return failed("mmap");
            m_buffers.push_back(b);
            if (xioctl(m_fd, VIDIOC_QBUF, &buf) < 0) return failed("VIDIOC_QBUF");
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(m_fd, VIDIOC_STREAMON, &type) < 0) return failed("VIDIOC_STREAMON");
        m_streaming = true;
        // Reset so the next failure after a good open is logged again.
        m_failLogged = false;
        OVRTC_LOG(kRtcLogInfo, "camera " << id() << " capturing " << m_width << "x" << m_height << " "
                                         << (m_fourcc == V4L2_PIX_FMT_YUYV ? "YUYV" : "MJPEG") << " for "
                                         << want.width << "x" << want.height << "@" << want.fps);
        return true;
    }

    bool failed(const char* what) {
        if (!m_failLogged)
            OVRTC_LOG(kRtcLogWarning, "camera " << id() << " (" << m_path << ") cannot capture: " << what << ": "
                                                << std::strerror(errno));
        m_failLogged = true;
        return false;
    }

    // Stops streaming, unmaps, then closes; calling it with no open node does nothing.
    void closeDevice() {
        if (m_fd < 0) return;
        if (m_streaming) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(m_fd, VIDIOC_STREAMOFF, &type);
            m_streaming = false;
        }
        for (auto& b : m_buffers)
            if (b.start != MAP_FAILED) ::munmap(b.start, b.length);
        m_buffers.clear();
        ::close(m_fd);
        m_fd = -1;
    }

    const std::string m_path;
    std::shared_ptr<Waker> m_waker;
    // Used on the device thread only (and by the destructor after it has ended).
    int m_fd = -1;
    bool m_streaming = false;
    bool m_failLogged = false;
    Want m_want;
    uint32_t m_fourcc = 0;
    int m_width = 0, m_height = 0, m_stride = 0;
    std::vector<Buffer> m_buffers;
    std::vector<uint8_t> m_full;
    uint32_t m_frameNumber = 0;
    uint64_t m_badFrames = 0;
};

// ===================================================================================================
// Keeps the hub's V4L2 cameras in step with /dev: at start, when /dev changes, when a camera is lost and
// when a list is asked for.

class V4l2Provider final : public RealDeviceProvider {
public:
    // The first scan runs here, so cameras present at start are in the hub when the provider is
    // returned.
    explicit V4l2Provider(DeviceHub& hub) : m_hub(hub), m_waker(std::make_shared<Waker>()) {
        V4l2ScanResult first = rescan();
        if (first.cameras.empty()) {
            if (first.nodes == 0)
                OVRTC_LOG(kRtcLogInfo, "no V4L2 camera (no /dev/video* device): only synthetic cameras offered");
            else
                OVRTC_LOG(kRtcLogInfo, "no usable V4L2 camera (" << first.nodes << " video devices, "
                                                                  << first.noPermission
                                                                  << " without permission): only synthetic cameras offered");
        } else {
            OVRTC_LOG(kRtcLogInfo, first.cameras.size() << " V4L2 camera(s), first " << first.cameras.front().id
                                                        << " \"" << first.cameras.front().name << "\"");
        }
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Without the /dev watch, new cameras are found only by refresh or a Waker rescan.
        if (m_inotify >= 0 &&
            ::inotify_add_watch(m_inotify, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
            ::close(m_inotify);
            m_inotify = -1;
        }
        if (m_inotify < 0)
            OVRTC_LOG(kRtcLogInfo, "cameras plugged in later are found when the list is asked for (no /dev watch)");
        if (m_waker->fd() >= 0) m_thread = std::thread([this] { watch(); });
    }

    ~V4l2Provider() override {
        // m_stop is set before the wake so the woken poll sees it; the join precedes closing
        // m_inotify because the thread polls it.
        m_stop = true;
        m_waker->wake();
        if (m_thread.joinable()) m_thread.join();
        if (m_inotify >= 0) ::close(m_inotify);
    }

    void refresh() override { rescan(); }

private:
    // The scan mutex serialises refresh callers and the watcher thread, keeping m_published in
    // step with the hub.
    V4l2ScanResult rescan() {
        std::lock_guard<std::mutex> lock(m_scanMutex);
        V4l2ScanResult found = scanV4l2Cameras("/dev");
        std::set<std::string> present;
        for (const V4l2Node& node : found.cameras) {
            present.insert(node.id);
            auto current = m_hub.camera(node.id);
            auto* cam = dynamic_cast<V4l2Camera*>(current.get());
            // Same id on the same path: the existing camera and its consumers are kept.
            if (cam && cam->path() == node.path) continue;
            // Any other camera holding this id is removed first because publish refuses a taken
            // id.
            if (current) m_hub.remove(node.id);  // re-plugged under another node
            m_hub.publish(std::make_shared<V4l2Camera>(node, m_waker));
        }
        // Only ids this provider published are removed when absent; other devices are left alone.
        for (const std::string& id : m_published)
            if (!present.count(id)) m_hub.remove(id);
        m_published = std::move(present);
        return found;
    }

    void watch() {
        bool pending = false;
        while (!m_stop) {
            pollfd fds[2] = {{m_waker->fd(), POLLIN, 0}, {m_inotify, POLLIN, 0}};
            // Without pending changes poll waits indefinitely; after a video change it waits 300
            // ms, and each new event restarts that wait, so a burst ends in one rescan.
            int n = ::poll(fds, m_inotify >= 0 ? 2 : 1, pending ? 300 : -1);
            if (m_stop) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (n == 0) {  // /dev settled (udev sets the permissions just after the node appears)
                pending = false;
                rescan();
                continue;
            }
            // A woken scan keeps a lost camera whose node is still there, so its tick retries the
            // open.
            if (fds[0].revents & POLLIN) {
                m_waker->drain();
                rescan();
            }
            if (m_inotify >= 0 && (fds[1].revents & POLLIN)) {
                alignas(inotify_event) char buf[4096];
                ssize_t len;
                // The non-blocking descriptor is read until empty, so every queued event is
                // consumed.
                while ((len = ::read(m_inotify, buf, sizeof(buf))) > 0) {
                    for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= len;) {
                        auto* ev = reinterpret_cast<inotify_event*>(buf + off);
                        // Any named event beginning with "video" counts; nodes that are not
                        // cameras are filtered out by the scan.
                        if (ev->len > 0 && std::strncmp(ev->name, "video", 5) == 0) pending = true;
                        if (ev->mask & IN_Q_OVERFLOW) pending = true;
                        // Each record is a header followed by len bytes of name, padding included.
                        off += ssize_t(sizeof(inotify_event)) + ev->len;
                    }
                }
            }
        }
    }

    DeviceHub& m_hub;
    std::shared_ptr<Waker> m_waker;
    std::mutex m_scanMutex;
    std::set<std::string> m_published;
    int m_inotify = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

// The provider's first scan and its watcher thread both start inside this call.
std::unique_ptr<RealDeviceProvider> makeV4l2Provider(DeviceHub& hub) { return std::make_unique<V4l2Provider>(hub); }

}  // namespace ovrtc::detail
