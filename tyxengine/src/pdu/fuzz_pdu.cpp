// Fuzz target: every PDU decoder on arbitrary bytes; what decodes must encode again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pdu/TyxPdu.h"
#include "rtutil/RtLog.h"

namespace {

// Log sink that discards every line, so decoder errors on random input print nothing.
class QuietLog : public IRtLogSink {
public:
    void OnLog(int, const char*) override {}
};

// Values 1 to 13 each build one PDU class; any other value, including the 14 the caller can pass,
// builds a CTyxPduScreenShareMouse.
std::unique_ptr<tyx::CTyxPduBase> Make(int type) {
    using namespace tyx;
    switch (type) {
    case 1: return std::make_unique<CTyxPduRoster>();
    case 2: return std::make_unique<CTyxPduMessage>();
    case 3: return std::make_unique<CTyxPduSvrRecReq>();
    case 4: return std::make_unique<CTyxPduLayout>();
    case 5: return std::make_unique<CTyxPduSvrRecResp>();
    case 6: return std::make_unique<CTyxPduScreenShareCount>();
    case 7: return std::make_unique<CTyxPduScreenShareInfo>();
    case 8: return std::make_unique<CTyxPduLiveReq>();
    case 9: return std::make_unique<CTyxPduLiveResp>();
    case 10: return std::make_unique<CTyxPduWhiteboardInfo>();
    case 11: return std::make_unique<CTyxPduWhiteboardID>();
    case 12: return std::make_unique<CTyxPduScreenShareAntBKImg>();
    case 13: return std::make_unique<CTyxPduScreenShareCursor>();
    default: return std::make_unique<CTyxPduScreenShareMouse>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietLog quiet;
    // The static initialiser runs once, on the first input, and installs the quiet sink for the
    // whole process; the comma expression only yields true.
    static bool once = (CRtLogCenter::GetLog()->SetSink(&quiet), true);
    (void)once;
    // An empty input has no selector byte.
    if (size == 0) return 0;
    // The first byte picks the reader, as the resource path does in the engine.
    auto pdu = Make(data[0] % 14 + 1);
    // The bytes after the selector, possibly none, form the block the decoder reads.
    CRtMessageBlockPtr block(CRtMessageBlock::FromBytes(data + 1, size - 1));
    if (pdu->Decode(*block) == 0) {
        // Encoding must succeed and produce exactly Length() bytes, or the input traps and the
        // fuzzer keeps it.
        const uint32_t len = pdu->Length();
        CRtMessageBlock out(len);
        if (pdu->Encode(out) != 0 || out.GetChainedLength() != len) __builtin_trap();
        // What was encoded decodes again.
        auto again = Make(data[0] % 14 + 1);
        // The second object comes from the same selector byte, so it has the same type as the
        // first.
        if (again->Decode(out) != 0) __builtin_trap();
    }
    return 0;
}
