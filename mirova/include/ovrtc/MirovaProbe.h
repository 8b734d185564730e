// Data-centre probe: measures how fast each candidate area answers and names the best one.
//
// The areas text is either a JSON object {"area": "host:port", ...} (a value may also be an array of
// "host:port" texts, or an object with an "addr" text) or a plain text "area=host:port,area2=host:port".
// Each address is tried with a TCP connection; the area with the fastest successful connection wins.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ov_probe {

enum ProbeCode : int32_t {
    kProbeOk = 0,
    kProbeNoAreas = -1,       // the areas text names no usable address
    kProbeAllFailed = -2,     // no address answered within the time limit
    kProbeStopped = -3,       // not reported: a stopped probe reports nothing
};

struct ProbeResult {
    int32_t result;   // ProbeCode
    char area[256];   // the winning area, empty unless result is 0
    uint32_t rttMs;   // connection time of the winner
};

class IProbeControllerSink {
public:
    virtual ~IProbeControllerSink() = default;
    // Exactly once per successful StartProbe (unless stopped first), on a probe thread.
    virtual void OnProbeResult(const ProbeResult& result, const char* detail) = 0;
};

class ProbeController {
public:
    ProbeController(IProbeControllerSink* sink, const char* areas);
    ~ProbeController();  // stops the probe; no sink call follows
    ProbeController(const ProbeController&) = delete;
    ProbeController& operator=(const ProbeController&) = delete;

    // 0 when started; -1 when already started or without a sink.
    int StartProbe();
    // No sink call follows the return. 0.
    int StopProbe();

    // Time limit of one connection attempt (default 3000 ms); set before StartProbe.
    void SetTimeoutMs(uint32_t ms) { m_timeoutMs = ms; }

    struct State;

private:
    IProbeControllerSink* m_sink;
    std::string m_areas;
    uint32_t m_timeoutMs = 3000;
    std::shared_ptr<State> m_state;
};

}  // namespace ov_probe
