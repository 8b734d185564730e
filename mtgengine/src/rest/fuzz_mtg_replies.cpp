// Fuzz target: what the meeting service answers, on any body: the reading of "code" and "msg" (and a join
// reply's "permissionsInfo" as the engine decodes it), the redaction of the body for the log, and the form
// decoding of a text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "config/MtgConfig.h"
#include "rest/MtgRestApiImpl.h"
#include "rtutil/RtLog.h"
#include "util/MtgRedact.h"

namespace {
class QuietLog : public IRtLogSink {
public:
    void OnLog(int, const char*) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietLog quiet;
    static bool once = (CRtLogCenter::GetLog()->SetSink(&quiet), true);
    (void)once;
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::string permissions;
    const mtg::MtgRestReply reply = mtg::MtgReadReply(body, [&](const nlohmann::json& j) {
        permissions = j.at("permissionsInfo").dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
    if (!reply.haveCode && !permissions.empty()) __builtin_trap();  // "code" is read first
    const int32_t result = mtg::MtgInterpretReply(200, body);
    if (result != 0 && result != 3 && result != 100 && result != 205) __builtin_trap();
    if (!permissions.empty()) {
        mtg::MtgConfig config;
        if (config.decodeMeetingTokenData(permissions) == 0) {
            std::string token;
            config.findParamString(mtg::kMtgConfigMeetingToken, token);
            config.decodeMeetingTokenData(token);
        }
    }
    const std::string shown = mtg::MtgRedactJson(body);
    // A text that names no secret (in any case) has nothing to hide: it is shown unchanged.
    std::string lower = body;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool namesSecret = false;
    for (const char* name : {"pwd", "password", "token", "meetingkey", "roomkey", "signkey", "mediaticket",
                             "accesscode", "secret"})
        namesSecret = namesSecret || lower.find(name) != std::string::npos;
    if (!namesSecret && shown != body) __builtin_trap();
    mtg::MtgRedactQuery(body);
    if (mtg::urldecode(mtg::urlencode(body)) != body) __builtin_trap();
    mtg::urldecode_ex(body);
    return 0;
}
