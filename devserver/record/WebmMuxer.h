// A small WebM (Matroska) muxer for one VP8 video track and one Opus audio track, with millisecond timestamps.
// The stream is a header (EBML header, a segment of unknown size, segment information and the tracks) and
// whole clusters: a cluster starts at every video key frame (and when the timestamps would leave a cluster's
// 16-bit reach), so a reader that joins a live stream at any cluster can decode from there on.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace devserver::media {

class CWebmMuxer {
public:
    struct Tracks {
        int width = 640;
        int height = 360;
        int sampleRate = 48000;
        int channels = 1;
        bool withDuration = true;  // a file gets its duration at the end; a live stream has none
    };
    // `out` receives the header once, then each cluster once it is complete.
    CWebmMuxer(const Tracks& tracks, std::function<void(const std::string& bytes, bool header)> out);
    // Video: one VP8 frame. Audio: one Opus packet. Timestamps in milliseconds from the stream's start,
    // never decreasing per track.
    void AddVideo(const std::string& frame, uint64_t ms, bool keyFrame);
    void AddAudio(const std::string& packet, uint64_t ms);
    // Writes the cluster under way.
    void Flush();

    // Where the header's segment size (8 bytes) and duration (an 8-byte float) lie, for a file to patch.
    size_t SegmentSizeOffset() const { return m_segmentSizeOffset; }
    size_t SegmentDataOffset() const { return m_segmentDataOffset; }
    size_t DurationOffset() const { return m_durationOffset; }
    uint64_t LastMs() const { return m_lastMs; }

private:
    void _block(int track, const std::string& data, uint64_t ms, bool key);
    void _startCluster(uint64_t ms);
    std::function<void(const std::string&, bool)> m_out;
    std::string m_cluster;  // the blocks of the cluster under way
    bool m_inCluster = false;
    uint64_t m_clusterMs = 0;
    uint64_t m_lastMs = 0;
    size_t m_segmentSizeOffset = 0, m_segmentDataOffset = 0, m_durationOffset = 0;
};

// A WebM file: the muxer's output written to disk, the segment's size and the duration filled in at Close.
class CWebmFile {
public:
    CWebmFile() = default;
    ~CWebmFile();
    CWebmFile(const CWebmFile&) = delete;
    CWebmFile& operator=(const CWebmFile&) = delete;
    // Creates the file (never over an existing one). false with `error`.
    bool Open(const std::string& path, const CWebmMuxer::Tracks& tracks, std::string& error);
    CWebmMuxer* Muxer() { return m_muxer.get(); }
    // Finishes the file; its size in bytes, or -1 when it could not be written.
    int64_t Close();
    bool IsOpen() const { return m_file != nullptr; }
    // A write failed (a full disk, say): nothing more is written. Any thread.
    bool Failed() const { return m_failed.load(); }

private:
    FILE* m_file = nullptr;
    std::atomic<bool> m_failed{false};
    std::unique_ptr<CWebmMuxer> m_muxer;
};

// A recording file its writer never closed (the devserver died while recording): the segment's size is still
// "unknown". The file is cut after its last whole cluster and gets its segment size and duration, so it plays.
// Skips (false, `what` empty) a file that is not such a recording or that a writer still holds (locked);
// false with `what` set when it cannot be repaired; true with `what` telling what was kept.
bool FinishInterruptedWebm(const std::string& path, std::string& what);

}  // namespace devserver::media
