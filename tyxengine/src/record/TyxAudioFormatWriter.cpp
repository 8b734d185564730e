/*
 * Writes recorded audio buffers to disk, either as raw PCM or as a RIFF/WAVE file, and picks the
 * writer by a substring of the path. A caller gets a writer from CFormatAudioFactory, calls
 * addHeader with each buffer's format and addData with its samples, and frees the writer through
 * destroyAudioFormat. The WAVE writer writes its 44-byte header once and appends samples at the
 * end of the file. It rewrites the two little-endian size fields every kPatchEvery buffers and in
 * its destructor, so the sizes on disk trail the data by at most 99 buffers.
 */
#include "record/TyxAudioFormatWriter.h"

#include <cstring>

#include "devices/TyxDevLog.h"

namespace tyx {

namespace {

// Buffers between size patches in the WAVE writer, and between flushes in the PCM writer.
constexpr uint32_t kPatchEvery = 100;

// These store little-endian, as RIFF requires, whatever the host byte order: putU32(p, 44100)
// writes 0x44 0xAC 0x00 0x00.
void putU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// ---- WAVE ----

CFmortWAV::CFmortWAV(const char* path) : m_path(path ? path : "") {
    m_file = std::fopen(m_path.c_str(), "wb+");
    if (!m_file) TYXDEV_ERROR("open fail " << m_path);
}

void CFmortWAV::_writeHeader(const TyxRecordAudioFormat& format) {
    // The channel count is masked to 16 bits because the header field holds only 16.
    const uint32_t channels = format.channels & 0xFFFF;
    const uint32_t bits = 8 * format.bytesPerSample;
    uint8_t h[44] = {};
    std::memcpy(h, "RIFF", 4);
    // Both size fields start at zero; _patchSizes fills them in later.
    putU32(h + 4, 0);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    putU32(h + 16, 16);
    putU16(h + 20, 1);
    putU16(h + 22, channels);
    putU32(h + 24, format.sampleRate);
    // Byte rate and block align are derived here: 2 channels of 2-byte samples at 48000 Hz give 16
    // bits, a byte rate of 192000 and a block align of 4.
    putU32(h + 28, format.sampleRate * channels * bits / 8);
    putU16(h + 32, channels * bits / 8);
    putU16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    putU32(h + 40, 0);
    std::fseek(m_file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, m_file);
    std::fflush(m_file);
}

void CFmortWAV::_patchSizes() {
    uint8_t v[4];
    // The RIFF size counts everything after its own 8-byte prefix, which is the 36 remaining
    // header bytes plus the data: 9600 data bytes give 9636.
    putU32(v, 36 + m_dataLength);
    std::fseek(m_file, 4, SEEK_SET);
    std::fwrite(v, 1, 4, m_file);
    putU32(v, m_dataLength);
    std::fseek(m_file, 40, SEEK_SET);
    std::fwrite(v, 1, 4, m_file);
    // The position is left at the end of the file, where the next append goes.
    std::fseek(m_file, 0, SEEK_END);
    std::fflush(m_file);
}

int CFmortWAV::addHeader(TyxRecordAudioFormat& format) {
    // Only the first call writes; later formats are ignored. The flag is set even without a file.
    if (m_headerWritten || !m_file) {
        m_headerWritten = true;
        return 3;
    }
    m_headerWritten = true;
    _writeHeader(format);
    TYXDEV_ERROR("write head end");
    return 0;
}

int CFmortWAV::addData(void* data, int len) {
    // Without a file the buffer is still counted before 3 is returned.
    if (!data || len <= 0) return 3;
    m_dataLength += static_cast<uint32_t>(len);
    ++m_count;
    if (!m_file) return 3;
    std::fseek(m_file, 0, SEEK_END);
    std::fwrite(data, 1, static_cast<size_t>(len), m_file);
    if (m_count % kPatchEvery == 0) _patchSizes();
    return 0;
}

CFmortWAV::~CFmortWAV() {
    TYXDEV_ERROR(" file size = " << m_dataLength << "bit,pacekageCount =" << m_count);
    if (!m_file) return;
    if (!m_headerWritten) {
        // No buffer arrived: still leave a well-formed, empty WAVE file.
        TyxRecordAudioFormat empty;
        empty.channels = kEmptyChannels;
        empty.sampleRate = kEmptySampleRate;
        empty.bytesPerSample = kEmptyBytesPerSample;
        _writeHeader(empty);
        m_headerWritten = true;
    }
    // The final patch makes both size fields match every byte appended.
    _patchSizes();
    std::fclose(m_file);
    m_file = nullptr;
}

// ---- PCM ----

CFmortPCM::CFmortPCM(const char* path) : m_path(path ? path : "") { m_file = std::fopen(m_path.c_str(), "wb+"); }

// Raw PCM has no header, so the format is ignored and every call succeeds.
int CFmortPCM::addHeader(TyxRecordAudioFormat& /*format*/) { return 0; }

int CFmortPCM::addData(void* data, int len) {
    if (!data || len <= 0) return 3;
    m_dataLength += static_cast<uint32_t>(len);
    ++m_count;
    if (!m_file) return 3;
    std::fwrite(data, 1, static_cast<size_t>(len), m_file);
    if (m_count % kPatchEvery == 0) std::fflush(m_file);
    return 0;
}

CFmortPCM::~CFmortPCM() {
    TYXDEV_ERROR(" file size = " << m_dataLength / 8192 << "KB");
    if (m_file) {
        std::fflush(m_file);
        std::fclose(m_file);
        m_file = nullptr;
    }
}

// ---- factory ----

CAbstractFormtAudio* CFormatAudioFactory::createAudioFormat(const char* path) {
    // strstr matches anywhere in the path, and ".pcm" is tested first, so "a.pcm.wav" gets the PCM
    // writer.
    if (!path || std::strlen(path) < 4) return nullptr;
    if (std::strstr(path, ".pcm")) return new CFmortPCM(path);
    if (std::strstr(path, ".wav")) return new CFmortWAV(path);
    return nullptr;
}

int CFormatAudioFactory::destroyAudioFormat(CAbstractFormtAudio* writer) {
    delete writer;
    return 0;
}

}  // namespace tyx
