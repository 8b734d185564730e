/*
 * Keeps one queue per participant uid. push() first brings a frame to the output channel count.
 * _append() then either copies it or resamples it into that uid's queue, and push() trims the
 * oldest whole sample groups beyond m_maxSamples. mix() drains the same span from every queue into
 * an int32 accumulator and clamps the sums. Resampling state lives in each Queue and carries from
 * one push() to the next, so one uid's frames must be pushed in playing order. A rate change or a
 * same-rate frame resets that state.
 */
#include "AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace ovrtc::detail {

// Arguments below 1 become 1. The queue limit counts sample groups per channel; for example, 48000
// Hz and 200 ms give 9600.
AudioMixer::AudioMixer(int sampleRate, int channels, int maxQueuedMs)
    : m_rate(std::max(1, sampleRate)),
      m_channels(std::max(1, channels)),
      m_maxSamples(static_cast<size_t>(std::max(1, maxQueuedMs)) * static_cast<size_t>(m_rate) / 1000) {}

bool AudioMixer::push(uint64_t uid, const AudioFrame& frame) {
    // The queue is created even for a refused frame, so its drop count can be read back.
    Queue& q = m_queues[uid];
    const int in = frame.channels;
    if (in <= 0 || frame.pcm.size() % static_cast<size_t>(in) != 0 || frame.sampleRate < kMinRate ||
        frame.sampleRate > kMaxRate) {
        // Whole groups of a refused frame are counted as dropped. With a channel count of 0 or
        // less nothing can be counted.
        if (in > 0) q.dropped += frame.pcm.size() / static_cast<size_t>(in);
        return false;
    }
    const size_t groups = frame.pcm.size() / static_cast<size_t>(in);
    std::vector<int16_t> converted;
    const int16_t* src = frame.pcm.data();
    if (in != m_channels) {
        converted.reserve(groups * static_cast<size_t>(m_channels));
        for (size_t g = 0; g < groups; ++g) {
            const int16_t* s = &frame.pcm[g * static_cast<size_t>(in)];
            if (m_channels == 1) {  // down to mono: the average of all channels
                int sum = 0;
                for (int c = 0; c < in; ++c) sum += s[c];
                // Integer division truncates toward zero; for example, the stereo pair 3, 4
                // becomes 3.
                converted.push_back(static_cast<int16_t>(sum / in));
            } else {  // mono spread to every channel; otherwise channel by channel, the last one repeated
                // For example, stereo to 4 channels gives L, R, R, R, and mono to stereo gives M,
                // M.
                for (int c = 0; c < m_channels; ++c) converted.push_back(s[std::min(c, in - 1)]);
            }
        }
        src = converted.data();
    }
    _append(q, src, groups, frame.sampleRate);
    const size_t have = q.samples.size() / static_cast<size_t>(m_channels);
    // Only whole groups are cut from the front, so the interleaving stays aligned.
    if (have > m_maxSamples) {
        const size_t extra = have - m_maxSamples;
        q.samples.erase(q.samples.begin(), q.samples.begin() + static_cast<std::ptrdiff_t>(extra * m_channels));
        q.dropped += extra;
    }
    return true;
}

void AudioMixer::_append(Queue& q, const int16_t* s, size_t groups, int rate) {
    const size_t ch = static_cast<size_t>(m_channels);
    if (rate == m_rate) {
        q.samples.insert(q.samples.end(), s, s + groups * ch);
        q.sourceRate = 0;  // a later change of rate starts afresh
        q.last.clear();
        return;
    }
    // An empty frame at another rate leaves the carried state untouched. It also returns before
    // `last` would read group -1.
    if (groups == 0) return;
    if (q.sourceRate != rate) {  // first frame at this rate: start at its first sample
        q.sourceRate = rate;
        q.last.clear();
        q.phase = 0.0;
    }
    // Source timeline: index 0 is the previous frame's last group when there is one, then this frame.
    const bool hasLast = !q.last.empty();
    auto at = [&](size_t i, size_t c) -> int32_t {
        if (hasLast) return i == 0 ? q.last[c] : s[(i - 1) * ch + c];
        return s[i * ch + c];
    };
    // Worked example, 32000 to 48000 Hz with step 2/3, 4 groups and no `last`: t takes the values
    // 0, 0.67, 1.33, 2, 2.67, giving 5 samples. t ends at 3.33, so phase is 0.33 past the final
    // group.
    const size_t length = groups + (hasLast ? 1 : 0);
    const double step = static_cast<double>(rate) / m_rate;
    double t = q.phase;
    while (t < static_cast<double>(length - 1)) {
        const size_t i = static_cast<size_t>(t);
        const double f = t - static_cast<double>(i);
        for (size_t c = 0; c < ch; ++c) {
            const double a = at(i, c), b = at(i + 1, c);
            // Each value lies between two int16 samples, so the rounded result always fits in
            // int16.
            q.samples.push_back(static_cast<int16_t>(std::lround(a + (b - a) * f)));
        }
        t += step;
    }
    q.phase = t - static_cast<double>(length - 1);
    // Stores the final group, which becomes index 0 of the next frame's timeline. The next frame's
    // first output then interpolates across the boundary between the two frames.
    q.last.assign(s + (groups - 1) * ch, s + groups * ch);
}

void AudioMixer::retain(const std::set<uint64_t>& uids) {
    for (auto it = m_queues.begin(); it != m_queues.end();) {
        if (uids.count(it->first)) ++it;
        else it = m_queues.erase(it);
    }
}

// A queue shorter than `total` adds only what it has, so the tail of the sum holds only the longer
// queues. Empty queues are skipped. When every queue is empty, nothing is drained and null is
// returned.
AudioFramePtr AudioMixer::mix(size_t samplesPerChannel) {
    const size_t total = samplesPerChannel * static_cast<size_t>(m_channels);
    std::vector<int32_t> acc(total, 0);
    bool any = false;
    for (auto& [uid, q] : m_queues) {
        const size_t n = std::min(total, q.samples.size());
        if (n == 0) continue;
        any = true;
        for (size_t i = 0; i < n; ++i) acc[i] += q.samples[i];
        q.samples.erase(q.samples.begin(), q.samples.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (!any) return nullptr;
    auto out = std::make_shared<AudioFrame>();
    out->sampleRate = m_rate;
    out->channels = m_channels;
    out->pcm.resize(total);
    int peak = 0;
    for (size_t i = 0; i < total; ++i) {
        const int32_t v = std::clamp<int32_t>(acc[i], -32768, 32767);
        out->pcm[i] = static_cast<int16_t>(v);
        // abs(-32768) is 32768, which is capped so the peak still fits in int16.
        peak = std::max(peak, std::min(32767, std::abs(v)));
    }
    out->peak = static_cast<int16_t>(peak);
    return out;
}

size_t AudioMixer::pending(uint64_t uid) const {
    auto it = m_queues.find(uid);
    // Counts whole sample groups per channel, not raw int16 values.
    return it == m_queues.end() ? 0 : it->second.samples.size() / static_cast<size_t>(m_channels);
}

uint64_t AudioMixer::dropped(uint64_t uid) const {
    auto it = m_queues.find(uid);
    return it == m_queues.end() ? 0 : it->second.dropped;
}

}  // namespace ovrtc::detail
