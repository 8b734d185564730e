// Fuzz target: the room-token parser on arbitrary text, both as a token and as the JSON inside one.
#include <cstddef>
#include <cstdint>
#include <string>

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
    const std::string text(reinterpret_cast<const char*>(data), size);
    tyx::TyxRoom room;
    uint32_t uid = 0;
    const int r1 = tyx::TyxParseRoomToken(text, "log", room, uid);
    if (r1 == 0 && (room.serverAddress.empty() || room.roomKey.empty() || room.roomId == 0)) __builtin_trap();
    tyx::TyxParseRoomToken(tyx::TyxBase64Encode(text), "log", room, uid);
    if (tyx::TyxBase64Decode(tyx::TyxBase64Encode(text)) != text) __builtin_trap();
    return 0;
}
