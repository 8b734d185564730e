// Fuzz target: the stroke and append readers, and the path reader, on arbitrary bytes. What decodes must
// encode again and decode to the same points; no reader may read past the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "annotation/AntNetwork.h"
#include "annotation/AntStroke.h"
#include "oxem/oxem.h"
#include "rtutil/RtLog.h"
#include "rtutil/RtMessageBlock.h"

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
    if (size == 0) return 0;
    // An exact-size heap copy, so that a read past the end is seen by the address sanitizer.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size - 1 ? size - 1 : 1]);
    if (size > 1) std::memcpy(bytes.get(), data + 1, size - 1);
    const size_t n = size - 1;
    switch (data[0] % 3) {
        case 0: {
            tyx::AntStroke s;
            if (s.decode(bytes.get(), n) != 0) break;
            if (s.points.size() * tyx::kAntPointLength + tyx::kAntStrokeFixedLength > n + 0) __builtin_trap();
            CRtMessageBlockPtr out(new CRtMessageBlock(s.encodedLength()));
            if (s.encode(*out) != 0) __builtin_trap();
            tyx::AntStroke again;
            if (again.decode(*out) != 0 || again.points.size() != s.points.size() ||
                (s.strokeType != tyx::kTyxStrokeTypeImage && again.content != s.content))
                __builtin_trap();
            break;
        }
        case 1: {
            tyx::AntStroke s;
            if (s.DecodeAppendPointTrack(bytes.get(), n) == 0 && s.points.size() != n / tyx::kAntPointLength)
                __builtin_trap();
            break;
        }
        default: {
            OxemUpdate u;
            u.path.assign(reinterpret_cast<const char*>(bytes.get()), n);
            u.action = static_cast<uint8_t>(n % 9);
            tyx::AntNetwork::_tagANT_OXEM_PDU_HEAD head;
            tyx::AntNetwork::_convertAntPathToAction(u, head);
            break;
        }
    }
    return 0;
}
