// The machine's cameras through V4L2: listing, capture (YUYV or MJPEG) and conversion to I420.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovrtc::detail {

struct V4l2Node {
    std::string id;    // "v4l2:" and the driver's bus address (stable across re-plugging into the same port)
    std::string name;  // the driver's card name
    std::string path;  // the device node, e.g. /dev/video0
};

struct V4l2ScanResult {
    std::vector<V4l2Node> cameras;
    int nodes = 0;         // video* nodes seen
    int noPermission = 0;  // of them, nodes we may not open
};

// Video capture nodes named video* under `dir` that offer YUYV or MJPEG. A missing directory, nodes that
// are not V4L2 devices or cannot be opened are skipped (counted in the result), never an error.
V4l2ScanResult scanV4l2Cameras(const std::string& dir = "/dev");

// Pixel formats a camera may deliver.
uint32_t v4l2FourccYuyv();
uint32_t v4l2FourccMjpeg();

// Converts one captured frame (`fourcc` YUYV with `stride` bytes a row, 0 for 2*width; or MJPEG) of
// srcWidth x srcHeight into a tightly packed I420 frame of dstWidth x dstHeight. The picture is cropped
// around its centre to the destination's aspect ratio, then scaled. false (out untouched) for a frame that
// is too short, corrupt or of another size, or for sizes that are not positive.
bool convertCameraFrame(const uint8_t* data, size_t length, uint32_t fourcc, int srcWidth, int srcHeight,
                        int stride, int dstWidth, int dstHeight, std::vector<uint8_t>& out);

}  // namespace ovrtc::detail
