// The areas text of a room (from the web side's join answer): which data centres the probe tries.
#pragma once

#include <string>
#include <vector>

namespace ov_probe {

struct ProbeTarget {
    std::string area;  // at most 255 bytes
    std::string host;
    std::string port;  // digits, 1 to 65535
};

// A JSON object {"area": "host:port" | ["host:port", ...] | {"addr": "host:port"}} or the plain form
// "area=host:port,area=host:port". Entries that do not parse are skipped; 32 targets at most.
std::vector<ProbeTarget> ParseProbeAreas(const std::string& text);

}  // namespace ov_probe
