/*
 * Builds WebM streams with one VP8 video track and one Opus audio track. CWebmMuxer emits the
 * header once, at construction, then gathers SimpleBlocks into clusters and passes each finished
 * cluster to its output callback (the flag is true only for the header). CWebmFile writes that
 * output to a new file and on Close overwrites the segment size and duration at the offsets the
 * muxer noted. FinishInterruptedWebm takes a file whose segment size was never written, keeps its
 * whole clusters, cuts the rest, and writes the size and duration.
 */
#include "WebmMuxer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devserver::media {

namespace {

// Element ids.
constexpr uint32_t kEbml = 0x1A45DFA3, kEbmlVersion = 0x4286, kEbmlReadVersion = 0x42F7, kEbmlMaxIdLength = 0x42F2,
                   kEbmlMaxSizeLength = 0x42F3, kDocType = 0x4282, kDocTypeVersion = 0x4287,
                   kDocTypeReadVersion = 0x4285;
constexpr uint32_t kSegment = 0x18538067, kInfo = 0x1549A966, kTimecodeScale = 0x2AD7B1, kMuxingApp = 0x4D80,
                   kWritingApp = 0x5741, kDuration = 0x4489;
constexpr uint32_t kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackUid = 0x73C5,
                   kTrackType = 0x83, kCodecId = 0x86, kCodecPrivate = 0x63A2, kCodecDelay = 0x56AA,
                   kSeekPreRoll = 0x56BB, kFlagLacing = 0x9C, kVideo = 0xE0, kPixelWidth = 0xB0, kPixelHeight = 0xBA,
                   kAudio = 0xE1, kSamplingFrequency = 0xB5, kChannels = 0x9F;
constexpr uint32_t kCluster = 0x1F43B675, kTimecode = 0xE7, kSimpleBlock = 0xA3;
// Each track's number doubles as its track UID.
constexpr int kVideoTrack = 1, kAudioTrack = 2;
// Written both into the OpusHead pre-skip and, as nanoseconds at 48 kHz, into CodecDelay.
constexpr uint16_t kOpusPreSkip = 312;

// EBML ids carry their own length marker, so the fewest big-endian bytes suffice: kEbml takes 4,
// kTrackEntry 1.
void Id(std::string& out, uint32_t id) {
    int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((id >> (8 * i)) & 0xFF));
}
// A size as an 8-byte EBML number.
void Size8(std::string& out, uint64_t size) {
    // Marker byte 0x01 then seven big-endian bytes, so any size below 2^56 fits and the width
    // never changes when the size is overwritten later.
    out.push_back(0x01);
    for (int i = 6; i >= 0; --i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
}
void Size(std::string& out, uint64_t size) {
    // Strict bounds keep clear of all-ones values, which EBML reserves for unknown size: 0x7F
    // would become 0xFF. 100 is written 0xE4, 200 as 0x40 0xC8.
    if (size < 0x7F) {
        out.push_back(static_cast<char>(0x80 | size));
    } else if (size < 0x3FFF) {
        out.push_back(static_cast<char>(0x40 | (size >> 8)));
        out.push_back(static_cast<char>(size & 0xFF));
    } else {
        Size8(out, size);
    }
}
void Element(std::string& out, uint32_t id, const std::string& body) {
    Id(out, id);
    Size(out, body.size());
    out += body;
}
// Fewest big-endian bytes, at least one: 0 is one zero byte, 1000000 is three.
void Uint(std::string& out, uint32_t id, uint64_t v) {
    std::string b;
    int n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) ++n;
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    Element(out, id, b);
}
// The double's IEEE bits, big-endian, always eight bytes.
std::string Float8(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::string b;
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    return b;
}

}  // namespace

CWebmMuxer::CWebmMuxer(const Tracks& tracks, std::function<void(const std::string&, bool)> out)
    : m_out(std::move(out)) {
    std::string ebml;
    Uint(ebml, kEbmlVersion, 1);
    Uint(ebml, kEbmlReadVersion, 1);
    Uint(ebml, kEbmlMaxIdLength, 4);
    Uint(ebml, kEbmlMaxSizeLength, 8);
    Element(ebml, kDocType, "webm");
    Uint(ebml, kDocTypeVersion, 4);
    Uint(ebml, kDocTypeReadVersion, 2);
    std::string header;
    Element(header, kEbml, ebml);

    // The segment is opened with the 8-byte unknown size; its offset is kept so Close or
    // FinishInterruptedWebm can overwrite those eight bytes with the real length counted from the
    // segment's data offset.
    Id(header, kSegment);
    m_segmentSizeOffset = header.size();
    header.push_back(0x01);  // unknown size until a file fills it in
    header.append(7, static_cast<char>(0xFF));
    m_segmentDataOffset = header.size();

    std::string info;
    // One million nanoseconds per tick, so every time in clusters and blocks is in milliseconds.
    Uint(info, kTimecodeScale, 1000000);
    Element(info, kMuxingApp, "brelin devserver");
    Element(info, kWritingApp, "brelin devserver");
    size_t durationAt = 0;
    // A placeholder 0.0 written as an 8-byte float, so the real duration can later replace it in
    // place; `durationAt` is its offset inside Info.
    if (tracks.withDuration) {
        Id(info, kDuration);
        Size(info, 8);
        durationAt = info.size();
        info += Float8(0);
    }
    Id(header, kInfo);
    Size(header, info.size());
    // Info's id and size are already in `header`, so its current length plus `durationAt` is the
    // value's offset in the file.
    if (tracks.withDuration) m_durationOffset = header.size() + durationAt;
    header += info;

    std::string video;
    Uint(video, kTrackNumber, kVideoTrack);
    Uint(video, kTrackUid, kVideoTrack);
    Uint(video, kTrackType, 1);
    Uint(video, kFlagLacing, 0);
    Element(video, kCodecId, "V_VP8");
    std::string picture;
    Uint(picture, kPixelWidth, static_cast<uint64_t>(tracks.width));
    Uint(picture, kPixelHeight, static_cast<uint64_t>(tracks.height));
    Element(video, kVideo, picture);

    std::string audio;
    Uint(audio, kTrackNumber, kAudioTrack);
    Uint(audio, kTrackUid, kAudioTrack);
    Uint(audio, kTrackType, 2);
    Uint(audio, kFlagLacing, 0);
    Element(audio, kCodecId, "A_OPUS");
    // OpusHead: magic, version 1, channel count, pre-skip and input sample rate little-endian,
    // then gain and mapping family.
    std::string opusHead = "OpusHead";
    opusHead.push_back(1);
    opusHead.push_back(static_cast<char>(tracks.channels));
    opusHead.push_back(static_cast<char>(kOpusPreSkip & 0xFF));
    opusHead.push_back(static_cast<char>(kOpusPreSkip >> 8));
    for (int i = 0; i < 4; ++i) opusHead.push_back(static_cast<char>((static_cast<uint32_t>(tracks.sampleRate) >> (8 * i)) & 0xFF));
    opusHead.append(3, '\0');  // output gain 0, channel mapping family 0
    Element(audio, kCodecPrivate, opusHead);
    // 312 samples at 48 kHz: 6500000 ns.
    Uint(audio, kCodecDelay, uint64_t{kOpusPreSkip} * 1000000000ull / 48000);
    // 80 ms in nanoseconds.
    Uint(audio, kSeekPreRoll, 80000000);
    std::string sound;
    Element(sound, kSamplingFrequency, Float8(tracks.sampleRate));
    Uint(sound, kChannels, static_cast<uint64_t>(tracks.channels));
    Element(audio, kAudio, sound);

    std::string entries;
    Element(entries, kTrackEntry, video);
    Element(entries, kTrackEntry, audio);
    Element(header, kTracks, entries);
    // The only call with the header flag set; everything after it is clusters.
    m_out(header, true);
}

// Any open cluster is emitted first; the Timecode element is always the new cluster's first child.
void CWebmMuxer::_startCluster(uint64_t ms) {
    Flush();
    m_inCluster = true;
    m_clusterMs = ms;
    Uint(m_cluster, kTimecode, ms);
}

void CWebmMuxer::_block(int track, const std::string& data, uint64_t ms, bool key) {
    // A cluster at 5000 ms given audio at 4990 ms writes that block at 5000, relative 0, so the
    // relative time is never negative.
    if (m_inCluster && ms < m_clusterMs) ms = m_clusterMs;  // a late packet: kept at the cluster's start
    // A span over 30000 ms opens a new cluster, which keeps relative times well inside int16
    // (32767): at cluster 0, a block at 30001 starts a cluster at 30001.
    if (!m_inCluster || ms - m_clusterMs > 30000) _startCluster(ms);
    const int16_t relative = static_cast<int16_t>(ms - m_clusterMs);
    std::string block;
    // SimpleBlock: track number as a one-byte EBML number, big-endian signed 16-bit relative time,
    // flags with 0x80 marking a keyframe.
    block.push_back(static_cast<char>(0x80 | track));
    block.push_back(static_cast<char>((static_cast<uint16_t>(relative) >> 8) & 0xFF));
    block.push_back(static_cast<char>(static_cast<uint16_t>(relative) & 0xFF));
    block.push_back(static_cast<char>(key ? 0x80 : 0x00));
    block += data;
    Element(m_cluster, kSimpleBlock, block);
    // The latest time seen, later written as the duration.
    if (ms > m_lastMs) m_lastMs = ms;
}

void CWebmMuxer::AddVideo(const std::string& frame, uint64_t ms, bool keyFrame) {
    // A keyframe at a new time opens a cluster; one at the open cluster's own start joins it.
    if (keyFrame && (!m_inCluster || ms != m_clusterMs)) _startCluster(ms);
    _block(kVideoTrack, frame, ms, keyFrame);
}

// Audio blocks are always flagged as keyframes.
void CWebmMuxer::AddAudio(const std::string& packet, uint64_t ms) { _block(kAudioTrack, packet, ms, true); }

// Nothing happens without an open cluster; otherwise the size is known now and written in the
// fixed 8-byte form.
void CWebmMuxer::Flush() {
    if (!m_inCluster) return;
    std::string cluster;
    Id(cluster, kCluster);
    Size8(cluster, m_cluster.size());
    cluster += m_cluster;
    m_cluster.clear();
    m_inCluster = false;
    m_out(cluster, false);
}

// ---- file ----

CWebmFile::~CWebmFile() { Close(); }

// O_EXCL fails on an existing file and O_NOFOLLOW on a symbolic link; the muxer's constructor
// writes the header at once through the callback.
bool CWebmFile::Open(const std::string& path, const CWebmMuxer::Tracks& tracks, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Held while it is written: a devserver finishing interrupted recordings leaves a file in writing alone.
    if (fd >= 0) (void)::flock(fd, LOCK_EX | LOCK_NB);
    if (fd < 0 || !(m_file = fdopen(fd, "wb"))) {
        error = path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    m_failed = false;
    // After one failed write or flush the rest are skipped and Close reports -1; each piece is
    // flushed as it is written.
    m_muxer = std::make_unique<CWebmMuxer>(tracks, [this](const std::string& bytes, bool) {
        if (!m_file || m_failed) return;
        if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size() || std::fflush(m_file) != 0)
            m_failed = true;
    });
    return true;
}

// Returns the file's length in bytes, or -1 when nothing is open or anything failed; an open file
// is closed either way.
int64_t CWebmFile::Close() {
    if (!m_file) return -1;
    m_muxer->Flush();
    long end = std::ftell(m_file);
    bool ok = !m_failed && end > 0;
    if (ok) {
        // The segment's real size and the duration, now that they are known.
        std::string size;
        // Counted from the segment's data offset to the end of the last cluster.
        Size8(size, static_cast<uint64_t>(end) - m_muxer->SegmentDataOffset());
        ok = std::fseek(m_file, static_cast<long>(m_muxer->SegmentSizeOffset()), SEEK_SET) == 0 &&
             std::fwrite(size.data(), 1, size.size(), m_file) == size.size();
        if (ok && m_muxer->DurationOffset() != 0) {
            std::string d = Float8(static_cast<double>(m_muxer->LastMs()));
            ok = std::fseek(m_file, static_cast<long>(m_muxer->DurationOffset()), SEEK_SET) == 0 &&
                 std::fwrite(d.data(), 1, d.size(), m_file) == d.size();
        }
    }
    // fclose runs even after an earlier failure, and its own failure also makes the result -1.
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    // With `m_file` null a second Close, such as the destructor's, returns -1 at once.
    m_muxer.reset();
    return ok ? static_cast<int64_t>(end) : -1;
}

namespace {

// An EBML number (id or size) at `at`: its length in bytes (0 when there is none) and its value without the
// length marker (for a size) in `value`.
size_t VarInt(const std::string& b, size_t at, uint64_t& value) {
    // The length comes from the leading zero bits of the first byte: 0x1A gives 4 bytes. A zero
    // first byte or a number running past the end gives 0.
    if (at >= b.size()) return 0;
    const unsigned char first = static_cast<unsigned char>(b[at]);
    size_t len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
    if (len > 8 || at + len > b.size()) return 0;
    // The length marker is masked off, so ids read here must have it put back before comparing.
    value = first & (0xFF >> len);
    for (size_t i = 1; i < len; ++i) value = value << 8 | static_cast<unsigned char>(b[at + i]);
    return len;
}

}  // namespace

// False with an empty `what` means the file is not one to repair; false with `what` set means
// repairing it failed.
bool FinishInterruptedWebm(const std::string& path, std::string& what) {
    what.clear();
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // CWebmFile::Open holds this lock while writing; `closer` closes the descriptor, and so drops
    // the lock, on every return.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;  // still written by a devserver
    struct stat st {};
    // The whole file is read into memory below, hence the 2^40-byte bound.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > (int64_t{1} << 40))
        return false;
    // The header as this muxer writes it: the file must begin with it, its segment size still unknown.
    std::string header;
    // A reference muxer built with default tracks gives the header bytes; only the part before the
    // segment size and the still-unknown size itself are compared.
    CWebmMuxer reference(CWebmMuxer::Tracks{}, [&header](const std::string& bytes, bool h) {
        if (h) header = bytes;
    });
    const size_t sizeAt = reference.SegmentSizeOffset(), dataAt = reference.SegmentDataOffset(),
                 durationAt = reference.DurationOffset();
    std::string head(header.size(), '\0');
    if (static_cast<size_t>(st.st_size) < header.size() ||
        ::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        head.compare(0, sizeAt, header, 0, sizeAt) != 0 || head.compare(sizeAt, 8, header, sizeAt, 8) != 0)
        return false;  // not ours, or closed properly (its size is known)
    // The clusters that were written whole; the last block's time is the duration.
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        what = "cannot be read";
        return false;
    }
    // `end` is the end of the last whole cluster; the scan starts just past the header.
    size_t end = header.size(), clusters = 0;
    uint64_t lastMs = 0;
    for (;;) {
        uint64_t id = 0, size = 0;
        const size_t idLen = VarInt(bytes, end, id);
        // The marker is put back: VarInt gives 0x0F43B675 for a cluster, and with it 0x1F43B675.
        if (idLen != 4 || (id | 0x10000000) != kCluster) break;
        const size_t sizeLen = VarInt(bytes, end + idLen, size);
        const size_t body = end + idLen + sizeLen;
        // A cluster running past the file's end marks where writing stopped.
        if (sizeLen == 0 || size > bytes.size() - body) break;  // cut inside this cluster
        uint64_t clusterMs = 0, blockMs = 0;
        bool whole = true;
        for (size_t at = body; at < body + size;) {
            uint64_t eid = 0, esize = 0;
            const size_t il = VarInt(bytes, at, eid), sl = il ? VarInt(bytes, at + il, esize) : 0;
            // A child running past its cluster makes the cluster incomplete, and it is cut with
            // everything after it.
            if (il == 0 || sl == 0 || esize > body + size - (at + il + sl)) {
                whole = false;
                break;
            }
            const size_t data = at + il + sl;
            // The marker is restored for the id's length: 0x67 read in one byte becomes 0xE7, the
            // Timecode id.
            const uint64_t fullId = eid | (uint64_t{0x80} << (8 * (il - 1)));
            if (fullId == kTimecode) {
                clusterMs = 0;
                for (size_t i = 0; i < esize; ++i) clusterMs = clusterMs << 8 | static_cast<unsigned char>(bytes[data + i]);
            } else if (fullId == kSimpleBlock && esize >= 4) {
                // Bytes 1 and 2 are the relative time, given the one-byte track number written by
                // this muxer.
                const int16_t rel = static_cast<int16_t>(static_cast<unsigned char>(bytes[data + 1]) << 8 |
                                                         static_cast<unsigned char>(bytes[data + 2]));
                const int64_t ms = static_cast<int64_t>(clusterMs) + rel;
                // Negative or zero times never raise the duration.
                if (ms > 0 && static_cast<uint64_t>(ms) > blockMs) blockMs = static_cast<uint64_t>(ms);
            }
            at = data + esize;
        }
        if (!whole) break;
        end = body + size;
        ++clusters;
        if (blockMs > lastMs) lastMs = blockMs;
    }
    std::string segmentSize;
    Size8(segmentSize, end - dataAt);
    const std::string duration = Float8(static_cast<double>(lastMs));
    // Truncation drops the partly written cluster before the size and duration are written and
    // synced.
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0 ||
        ::pwrite(fd, segmentSize.data(), segmentSize.size(), static_cast<off_t>(sizeAt)) != 8 ||
        (durationAt != 0 &&
         ::pwrite(fd, duration.data(), duration.size(), static_cast<off_t>(durationAt)) != 8) ||
        ::fsync(fd) != 0) {
        what = std::string("cannot be repaired: ") + std::strerror(errno);
        return false;
    }
    what = std::to_string(clusters) + " clusters, " + std::to_string(lastMs) + " ms, " + std::to_string(end) +
           " of " + std::to_string(st.st_size) + " bytes kept";
    return true;
}

}  // namespace devserver::media
