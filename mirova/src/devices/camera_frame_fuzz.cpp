// Fuzz target: camera frames (YUYV, MJPEG and damaged copies of a real JPEG) through the I420 conversion.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "V4l2Camera.h"

namespace {

// Size of the seed picture. Mode 2 always decodes at exactly this size, so only the patched bytes
// can make the decoder fail.
constexpr int kJpegWidth = 48, kJpegHeight = 32;
std::vector<uint8_t> g_jpeg;

// Fills g_jpeg with an RGB gradient of kJpegWidth x kJpegHeight, encoded with libjpeg defaults
// into memory. The buffer that jpeg_mem_dest allocates is copied out and then freed with free().
void encodeSeed() {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = kJpegWidth;
    cinfo.image_height = kJpegHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(kJpegWidth * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Each byte is x*5 + row*7 wrapped to 8 bits. For example, row 1 at x 2 gives 17.
        for (int x = 0; x < kJpegWidth * 3; ++x) row[x] = uint8_t(x * 5 + cinfo.next_scanline * 7);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    g_jpeg.assign(mem, mem + memSize);
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    encodeSeed();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ovrtc::detail;
    // Encodes the seed here too when the initializer hook never ran.
    if (g_jpeg.empty()) encodeSeed();
    if (size < 6) return 0;
    const int mode = data[0] % 3;
    // The first six bytes are a header: the mode, then source and destination sizes of 1..64 each.
    // For example, data[1] = 70 gives a width of 7.
    int sw = 1 + data[1] % 64, sh = 1 + data[2] % 64;
    const int dw = 1 + data[3] % 64, dh = 1 + data[4] % 64;
    // An odd byte gives stride 0, meaning 2*width. An even byte adds its low bits, which are even
    // and range 0..14, to 2*sw. For example, sw 10 with byte 6 gives 26.
    const int stride = data[5] % 2 ? 0 : sw * 2 + data[5] % 16;
    data += 6;
    size -= 6;
    std::vector<uint8_t> out;
    if (mode == 0) {
        convertCameraFrame(data, size, v4l2FourccYuyv(), sw, sh, stride, dw, dh, out);
    } else if (mode == 1) {
        convertCameraFrame(data, size, v4l2FourccMjpeg(), sw, sh, 0, dw, dh, out);
    } else {
        // The input patches a valid JPEG: (offset, value) pairs.
        std::vector<uint8_t> jpeg = g_jpeg;
        // Each whole triple is a big-endian 16-bit offset, taken modulo the seed length, followed
        // by the byte to store there. One or two leftover bytes are ignored.
        for (size_t i = 0; i + 2 < size; i += 3) jpeg[(size_t(data[i]) << 8 | data[i + 1]) % jpeg.size()] = data[i + 2];
        // An odd remaining length also cuts that many bytes off the end, but always leaves at
        // least 4 bytes.
        if (size % 2) jpeg.resize(jpeg.size() - std::min<size_t>(jpeg.size() - 4, size));
        convertCameraFrame(jpeg.data(), jpeg.size(), v4l2FourccMjpeg(), kJpegWidth, kJpegHeight, 0, dw, dh, out);
    }
    // Any output must be exactly I420 size: Y is dw*dh plus two chroma planes of rounded-up
    // halves. For example, 5x3 gives 15 + 2*3*2 = 27. abort() makes the fuzzer report the input.
    if (!out.empty() && out.size() != size_t(dw) * dh + 2 * size_t((dw + 1) / 2) * ((dh + 1) / 2)) std::abort();
    return 0;
}
