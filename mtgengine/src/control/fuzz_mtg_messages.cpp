// Fuzz target: peer messages and roster data as any participant could send them, on the control object.
// The input is a sequence of items, each: u8 kind (bits 0-1: 0 a peer message from the host, 1 from an
// ordinary participant, 2 from a stranger, 3 a roster update of participant 7), u16 length (little-endian),
// the bytes. Peer messages are given as they are (with or without a NUL); roster texts end at their first NUL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FakeTyxEngine.h"
#include "MtgEventRecorder.h"
#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "rtutil/RtLog.h"
#include "user/MtgUserManagerImpl.h"

namespace {

class QuietLog : public IRtLogSink {
public:
    void OnLog(int, const char*) override {}
};

struct World {
    mtgtest::FakeTyxEngine fake;
    mtg::MtgConfig config;
    mtg::MtgUserManagerImpl users;
    mtgtest::MtgEventRecorder events;
    mtg::MtgControlImpl control{&config, &fake, &events, &users};
    World() {
        control.init(nullptr, nullptr);
        control.setMtgControlHandler(&events);
        control.setRoleLookup([](uint32_t uid, uint8_t& role) {
            role = uid == 20 ? 8 : 0;
            return uid == 20 || uid == 7;
        });
        users.onJoinRoom(10);
    }
    void reset() {
        users.clearData(true);
        users.onJoinRoom(10);
        for (uint32_t uid : {20u, 7u}) control.onUserExtendedData(users.onUserJoin(uid, "p"), "p", "{}", true);
        events.clear();
        fake.clearCalls();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietLog quiet;
    static bool once = [] {
        CRtLogCenter::GetLog()->SetSink(&quiet);
        return true;
    }();
    (void)once;
    static World world;
    world.reset();
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t kind = data[at] & 3;
        const size_t length = std::min<size_t>(data[at + 1] | size_t(data[at + 2]) << 8, size - at - 3);
        const uint8_t* bytes = data + at + 3;
        at += 3 + length;
        if (kind == 3) {
            const std::string text(reinterpret_cast<const char*>(bytes), length);
            world.control.onUserExtendedData(world.users.getUserInfo(7), "p", text.c_str(), false);
        } else {
            static const uint32_t senders[] = {20, 7, 99};
            world.control.onMessage(senders[kind], bytes, static_cast<uint32_t>(length));
        }
    }
    return 0;
}
