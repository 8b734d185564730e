// The machine's microphones and speakers through the PulseAudio sound server.
#pragma once

#include <string>
#include <vector>

namespace ovrtc::detail {

struct PulseDeviceInfo {
    std::string id;      // "pulse-source:<server name>" or "pulse-sink:<server name>"
    std::string name;    // the server's description
    std::string server;  // the server's own name of the device
    bool microphone = false;
};

// Microphones (the server's sources that are not monitors of a sink) and speakers (its sinks). false, with
// an empty list, when no sound server answers within the time limit.
bool listPulseDevices(std::vector<PulseDeviceInfo>& out, int timeoutMs = 2000);

}  // namespace ovrtc::detail
