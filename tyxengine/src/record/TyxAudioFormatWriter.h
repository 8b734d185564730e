// File writers of recorded audio: RIFF/WAVE and raw PCM.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tyx {

// The parts of an audio buffer's format the writers read.
struct TyxRecordAudioFormat {
    uint32_t reserved = 0;  // the media engine's leading word; copied, never read
    uint32_t channels = 0;
    uint32_t sampleRate = 0;      // Hz
    uint32_t bytesPerSample = 0;  // bits per sample = 8 x value
};

class CAbstractFormtAudio {
public:
    // Writes whatever the file needs before the samples; 0, or 3 when it cannot (or already did).
    virtual int addHeader(TyxRecordAudioFormat& format) = 0;
    // Appends samples; 0, or 3 without a file.
    virtual int addData(void* data, int len) = 0;
    virtual ~CAbstractFormtAudio() = default;
};

// A RIFF/WAVE file: a 44-byte header taken from the first buffer's format, then the samples. The two
// size fields are patched after every 100th buffer and when the writer is destroyed.
class CFmortWAV : public CAbstractFormtAudio {
public:
    // Format written when the recording ends without a single buffer, so the file is still a valid
    // (empty) WAVE file: mono, 48 kHz, 16 bits.
    static constexpr uint32_t kEmptyChannels = 1;
    static constexpr uint32_t kEmptySampleRate = 48000;
    static constexpr uint32_t kEmptyBytesPerSample = 2;

    explicit CFmortWAV(const char* path);
    ~CFmortWAV() override;
    int addHeader(TyxRecordAudioFormat& format) override;
    int addData(void* data, int len) override;

private:
    void _writeHeader(const TyxRecordAudioFormat& format);
    void _patchSizes();

    bool m_headerWritten = false;
    std::string m_path;
    uint32_t m_dataLength = 0;
    uint32_t m_count = 0;
    FILE* m_file = nullptr;
};

// A raw PCM file: the samples only, appended unchanged.
class CFmortPCM : public CAbstractFormtAudio {
public:
    explicit CFmortPCM(const char* path);
    ~CFmortPCM() override;
    int addHeader(TyxRecordAudioFormat& format) override;
    int addData(void* data, int len) override;

private:
    std::string m_path;
    FILE* m_file = nullptr;
    uint32_t m_dataLength = 0;
    uint32_t m_count = 0;
};

// Chooses the writer by the file name: ".pcm" anywhere gives raw PCM, else ".wav" anywhere gives WAVE,
// else none (also for names of fewer than 4 characters).
class CFormatAudioFactory {
public:
    CAbstractFormtAudio* createAudioFormat(const char* path);
    int destroyAudioFormat(CAbstractFormtAudio* writer);
};

}  // namespace tyx
