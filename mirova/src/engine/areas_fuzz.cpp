// Fuzz target: the areas text of a room (the web side's join answer carries it) as the probe reads it.
// Whatever parses is a usable target: an area name, a host and a port of 1 to 65535; 32 at most.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ProbeAreas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto targets = ov_probe::ParseProbeAreas(text);
    if (targets.size() > 32) __builtin_trap();
    for (const auto& t : targets) {
        if (t.area.empty() || t.area.size() > 255 || t.host.empty() || t.port.empty() || t.port.size() > 5)
            __builtin_trap();
        unsigned port = 0;
        for (char c : t.port) {
            if (c < '0' || c > '9') __builtin_trap();
            port = port * 10 + unsigned(c - '0');
        }
        if (port == 0 || port > 65535) __builtin_trap();
    }
    return 0;
}
