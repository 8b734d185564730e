// The recording and live servers' side of the engine's messages in the shared data tree: the requests and
// layouts participants write under "/rec" and "/live", and the answers the servers write back. Everything read
// here comes from participants: a malformed message reads as absent, never as a default request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devserver::media {

// "/rec/req" (type 3) and "/live/req" (type 8).
struct ServerRequest {
    int32_t state = 0;
    int32_t layoutType = 0;  // recording only
    bool intranet = false;   // live only
    std::string profile;
};
std::optional<ServerRequest> DecodeRecordRequest(const std::string& bytes);
std::optional<ServerRequest> DecodeLiveRequest(const std::string& bytes);
// "/rec/layout" and "/live/layout" (type 4): the layout text.
std::optional<std::string> DecodeLayout(const std::string& bytes);

// "/rec/resp" (type 5): the recording state. "/live/resp" (type 9): request state, live state, result.
std::string EncodeRecordAnswer(uint8_t state);
std::string EncodeLiveAnswer(int32_t requestState, int32_t liveState, int32_t result);
// For tests: the client's messages.
std::string EncodeRecordRequest(int32_t state, int32_t layoutType, const std::string& profile);
std::string EncodeLayout(const std::string& layout, int32_t layoutType);

// One region of a layout: a user's video at (x, y, width, height), fractions of the picture, drawn in z order.
struct LayoutRegion {
    uint32_t uid = 0;
    std::string sourceId;
    double x = 0, y = 0, width = 0, height = 0;
    int renderMode = 2;  // 1 fit, 3 fill, any other stretch
    int z = 0;
};
// The regions of a layout text: {"layout":[...]} or {"layouts":[{"layout":[...]}, ...]} (the first). Regions
// are clipped to the picture; those without a user or without area are left out; at most 64 are kept.
std::vector<LayoutRegion> ParseLayout(const std::string& text);

}  // namespace devserver::media
