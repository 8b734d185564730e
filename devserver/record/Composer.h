// The picture and the sound of a recording or a broadcast: the newest frame of each user's video drawn into
// its layout region of one canvas, and everyone's audio mixed. Frames and audio arrive on the media
// transport's threads; the canvas and the mix are taken on the server's media thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ServerPdu.h"
#include "ovrtc/MirovaTransport.h"

namespace devserver::media {

class CComposer {
public:
    static constexpr int kSampleRate = 48000;

    CComposer(int width, int height);
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // A new layout, for the next canvas.
    void SetLayout(std::vector<LayoutRegion> regions);
    std::vector<LayoutRegion> Layout() const;
    void PutVideo(uint32_t uid, const std::string& sourceId, const ovrtc::VideoFramePtr& frame);
    void PutAudio(uint32_t uid, const ovrtc::AudioFramePtr& frame);
    void ForgetUser(uint32_t uid);

    // The canvas with every region drawn (black where a region has no picture yet), tightly packed I420.
    void Compose(ovrtc::VideoFrame& canvas);
    // `samples` of mono audio at 48 kHz: the sum of every user's queued audio (silence where there is none).
    std::vector<int16_t> Mix(size_t samples);

    // Draws one I420 frame into the rectangle (x, y, w, h) of a canvas by a render mode: 1 fit (black bars),
    // 3 fill (cropped), any other value stretch.
    static void DrawInto(ovrtc::VideoFrame& canvas, const ovrtc::VideoFrame& frame, int x, int y, int w, int h,
                         int renderMode);

private:
    const int m_width, m_height;
    mutable std::mutex m_mutex;
    std::vector<LayoutRegion> m_layout;
    std::map<std::pair<uint32_t, std::string>, ovrtc::VideoFramePtr> m_frames;
    std::map<uint32_t, std::deque<int16_t>> m_audio;
};

}  // namespace devserver::media
