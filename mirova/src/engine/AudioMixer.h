// Mixes the audio of remote participants for one speaker.
//
// Each participant's decoded frames wait in a queue of their own, bounded in time: beyond the limit the
// oldest samples go and are counted. Every playout period takes the same span from every queue and sums
// it, saturating at the 16-bit range. A participant with fewer samples pending adds what it has, so one
// that stops or lags never holds the others back. Frames of another sample rate are converted to the
// output rate by linear interpolation that carries its position from one frame to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "ovrtc/MirovaTransport.h"

namespace ovrtc::detail {

class AudioMixer {
public:
    // Output format: `sampleRate` Hz, `channels` interleaved; at most `maxQueuedMs` waiting per participant.
    AudioMixer(int sampleRate, int channels, int maxQueuedMs);

    static constexpr int kMinRate = 8000;
    static constexpr int kMaxRate = 192000;

    // Queues a participant's frame, converted to the output channel count and sample rate. A frame with a
    // sample rate outside kMinRate..kMaxRate or without whole sample groups is refused (false) and
    // counted as dropped.
    bool push(uint64_t uid, const AudioFrame& frame);
    // Forgets every participant not in `uids` (unsubscribed or gone).
    void retain(const std::set<uint64_t>& uids);
    void clear() { m_queues.clear(); }

    // Mixes `samplesPerChannel` samples of every participant. Null when nobody had anything pending.
    AudioFramePtr mix(size_t samplesPerChannel);

    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }
    // Samples per channel waiting / dropped for a participant (0 when unknown).
    size_t pending(uint64_t uid) const;
    uint64_t dropped(uint64_t uid) const;

private:
    struct Queue {
        std::deque<int16_t> samples;  // interleaved, output channel count
        uint64_t dropped = 0;         // samples per channel
        // Rate conversion state: the source rate, the last source sample group (output channel count)
        // and the position of the next output sample past it, in source samples.
        int sourceRate = 0;
        std::vector<int16_t> last;
        double phase = 0.0;
    };
    // Appends `groups` sample groups (output channel count) at `rate` to the queue at the output rate.
    void _append(Queue& q, const int16_t* s, size_t groups, int rate);
    int m_rate, m_channels;
    size_t m_maxSamples;  // per channel
    std::map<uint64_t, Queue> m_queues;
};

}  // namespace ovrtc::detail
