// Fuzz target: the media relay's handling of what participants send, in-process (connections without
// sockets). The input is a script of steps; each starts with a byte whose low two bits pick one of four
// connections (opened on first use) and whose next bits pick the step:
//   0  bytes from the participant: a length byte, then that many bytes of the stream (frames may span steps)
//   1  the participant reads: everything the relay queued for it
//   2  a JOIN with a valid ticket: room 1 + bit 4, uid 1 + bits 5-6, "two only" with bit 7
//   3  the connection drops; the next step on it opens a new one
// What the relay sends must decode as a participant reads it, and never name uid 0 as a sender.
#include <asio/io_context.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "media/MediaRelay.h"
#include "media/MediaTicket.h"
#include "ovrtc/MirovaWire.h"
#include "rtutil/RtLog.h"

namespace {
class QuietLog : public IRtLogSink {
public:
    void OnLog(int, const char*) override {}
};

void ReadOutput(const std::string& out) {
    using namespace ovrtc::wire;
    const auto* p = reinterpret_cast<const uint8_t*>(out.data());
    size_t pos = 0;
    while (pos < out.size()) {
        if (out.size() - pos < kLengthBytes) __builtin_trap();
        const uint32_t len = ReadLength(p + pos);
        pos += kLengthBytes;
        if (!LengthOk(len) || out.size() - pos < len) __builtin_trap();
        Message m;
        if (!Decode(p + pos, len, false, m)) __builtin_trap();
        if (m.type == kMediaOut && m.uid == 0) __builtin_trap();
        pos += len;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ovrtc::wire;
    using Relay = devserver::CMediaRelay;
    static QuietLog quiet;
    static bool once = (CRtLogCenter::GetLog()->SetSink(&quiet), true);
    (void)once;
    static const auto key = std::make_shared<const devserver::CMediaTicketKey>(std::string(32, 'k'));
    asio::io_context io;  // polled after each step; no timer is started
    devserver::RelayOptions options;
    // Small bounds, so that inputs of a few kilobytes reach them.
    options.maxMediaQueue = 8 * 1024;
    options.maxQueue = 32 * 1024;
    Relay relay(io, key, options);
    std::array<std::shared_ptr<Relay::Connection>, 4> conns;
    std::array<bool, 4> closing{};  // refused or failed: read once more, then a new connection
    size_t pos = 0;
    while (pos < size) {
        const uint8_t step = data[pos++];
        const int op = (step >> 2) & 3;
        auto& c = conns[step & 3];
        if (closing[step & 3] && op != 1) c.reset();
        if (!c) {
            c = relay.AttachDetached();
            closing[step & 3] = false;
        }
        switch (op) {
        case 0: {
            if (pos >= size) break;
            size_t n = data[pos++];
            if (n > size - pos) n = size - pos;
            closing[step & 3] = !relay.Receive(c, data + pos, n);
            pos += n;
            break;
        }
        case 1:
            ReadOutput(relay.TakeOutput(c));
            if (closing[step & 3]) c.reset();
            break;
        case 2: {
            Message j;
            j.type = kJoin;
            j.roomId = 1 + ((step >> 4) & 1);
            j.uid = 1 + ((step >> 5) & 3);
            j.flags = (step & 0x80) ? kJoinFlagTwoOnly : 0;
            j.name = "p" + std::to_string(j.uid);
            j.ticket = key->Issue(j.roomId, j.uid, devserver::NowUnixSeconds() + 3600);
            const std::string frame = Encode(j);
            closing[step & 3] = !relay.Receive(c, reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
            break;
        }
        case 3:
            relay.Drop(c);
            c.reset();
            break;
        }
        io.poll();
        io.restart();
    }
    for (auto& c : conns)
        if (c) ReadOutput(relay.TakeOutput(c));
    relay.Close();
    io.poll();
    return 0;
}
