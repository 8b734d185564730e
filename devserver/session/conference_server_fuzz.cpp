// Fuzz target: the conference server's handling of what clients send, in-process (connections without
// sockets). The input is a script of steps; each starts with a byte whose low two bits pick one of four
// connections (opened on first use, two of them from one address) and whose next bits pick the step:
//   0  bytes from the client: a length byte, then that many bytes of the stream (frames may span steps)
//   1  the client reads: everything the server queued for it (JOIN_RSP tokens are remembered)
//   2  OPEN of the last token the server gave out, as the command (bit 4 clear) or data transport
//   3  the connection drops; the next step on it opens a new one
// The server's own answers are decoded as a client would and must be well formed.
#include <asio/io_context.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "oxem/OxemWire.h"
#include "rtutil/RtLog.h"
#include "session/ConferenceServer.h"

namespace {
class QuietLog : public IRtLogSink {
public:
    void OnLog(int, const char*) override {}
};

class Recorder : public devserver::IInvitedServer {
public:
    uint32_t OnInvite(uint64_t, uint8_t type) override { return type == 3 ? 0 : 119; }
};

// Checks the server's output as a client would read it; remembers the tokens it hands out.
void ReadOutput(const std::string& out, std::vector<uint64_t>& tokens) {
    using namespace oxemwire;
    FrameSplitter splitter;
    splitter.Feed(out.data(), out.size());
    std::string frame;
    for (;;) {
        auto r = splitter.Next(frame);
        if (r == FrameSplitter::kNeedMore) break;
        Message m;
        if (r == FrameSplitter::kMalformed || !Decode(frame, true, m)) __builtin_trap();
        if (m.type == JOIN_RSP && m.token != 0) tokens.push_back(m.token);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace oxemwire;
    using Server = devserver::CConferenceServer;
    static QuietLog quiet;
    static bool once = (CRtLogCenter::GetLog()->SetSink(&quiet), true);
    (void)once;
    asio::io_context io;  // polled after each step; no timer is started
    devserver::ServerOptions options;
    // Small bounds, so that inputs of a few kilobytes reach them.
    options.maxSendQueue = 16 * 1024;
    options.maxTreeBytes = 64 * 1024;
    options.maxParticipantTreeBytes = 16 * 1024;
    options.maxConnectionsPerAddress = 3;
    Server server(io, options);
    server.SetInvitedServer(3, std::make_shared<Recorder>());
    std::array<std::shared_ptr<Server::Connection>, 4> conns;
    std::vector<uint64_t> tokens;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t step = data[pos++];
        auto& c = conns[step & 3];
        if (!c || !Server::IsOpen(c)) c = server.AttachDetached((step & 3) < 2 ? "10.0.0.1" : "10.0.0.2");
        switch ((step >> 2) & 3) {
        case 0: {
            if (pos >= size) break;
            size_t n = data[pos++];
            if (n > size - pos) n = size - pos;
            server.Receive(c, std::string_view(reinterpret_cast<const char*>(data) + pos, n));
            pos += n;
            break;
        }
        case 1:
            ReadOutput(server.TakeOutput(c), tokens);
            break;
        case 2: {
            Message open;
            open.type = OPEN;
            open.token = tokens.empty() ? 1 : tokens.back();
            open.kind = (step & 0x10) ? kData : kCommand;
            server.Receive(c, Encode(open, false));
            break;
        }
        case 3:
            Server::Drop(c);
            c.reset();
            break;
        }
        io.poll();
        io.restart();
    }
    for (auto& c : conns)
        if (c) ReadOutput(server.TakeOutput(c), tokens);
    server.Close();
    return 0;
}
