#pragma once

#include <atomic>
#include <mutex>

#include "Internal.h"
#include "ovrtc/MirovaTransport.h"

namespace ovrtc::detail {

class Capturer final : public IRTCCapturer {
public:
    int SetExternalFormat(int width, int height, int frameRate) override;
    int PutVideoData(const void* data, int length, const RTCMediaFormat& format) override;
    using Consumers = CallbackList<VideoFramePtr>;
    // Shared so that a holder can still remove its entry after the capturer is destroyed.
    std::shared_ptr<Consumers> consumers() { return m_consumers; }
    // The capturer behind a live handle, or null.
    static Capturer* from(IRTCCapturer* c);
    ~Capturer() override = default;

private:
    std::mutex m_mutex;
    int m_width = 0;
    int m_height = 0;
    int m_frameRate = 0;
    std::atomic<uint32_t> m_frames{0};
    std::shared_ptr<Consumers> m_consumers = std::make_shared<Consumers>();
};

}  // namespace ovrtc::detail
