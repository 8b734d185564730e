// Fuzz target: what the web side answers the client, on any body: the join answer (and the room token it
// carries, as the engine reads it next) and the log server's answer to an upload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "log/ServerLog.h"
#include "rest/RestApiImpl.h"
#include "room/RoomToken.h"
#include "rtutil/RtLog.h"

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
    const tyx::TyxJoinRoomReply reply = tyx::TyxParseJoinRoomReply(body);
    if (reply.error.empty() == false && !reply.token.empty()) __builtin_trap();  // the token is read last
    if (reply.code == 200 && !reply.token.empty()) {
        tyx::TyxRoom room;
        uint32_t uid = 0;
        tyx::TyxParseRoomToken(reply.token, "log", room, uid);
    }
    int code = 0;
    std::string msg, error;
    if (!tyx::TyxParseLogUploadReply(body, code, msg, error) && error.empty()) __builtin_trap();
    return 0;
}
