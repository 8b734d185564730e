// Fuzz target: the client's conference state machine on what a server sends. The first byte sets the
// client's side (bit 0: a callback registered on "/roster"; bit 1: an invitation of server type 3 once
// joined; bit 2: a change of its own once joined; bit 3: leave after the last frame); the rest is a byte
// stream of server frames as they arrive on the transports. Each frame is split and decoded as the client
// does, then goes to the conference's real handling (the session is started with no server, so nothing
// touches the network), with a heartbeat after each that delivers the notifications to the callbacks.
#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Conference.h"
#include "oxem/OxemWire.h"
#include "rtutil/RtLog.h"
#include "rtutil/RtMessageBlock.h"

namespace {
class QuietLog : public IRtLogSink {
public:
    void OnLog(int, const char*) override {}
};

// Reads what a callback is handed, as an application would.
int Callback(void* user, uint64_t, short msg, uint64_t, uint64_t, void* data) {
    auto* seen = static_cast<size_t*>(user);
    ++*seen;
    if (!data) return 0;
    if (msg == OXEM_MSG_TYPE_RESOURCE_UPDATE || msg == OXEM_MSG_TYPE_LIMITER_RESULT ||
        msg == OXEM_MSG_TYPE_INVITE_SERVER_RESULT) {
        const auto* u = static_cast<const OxemUpdate*>(data);
        *seen += u->path.size();
        if (u->param_bs) *seen += u->param_bs->FlattenChained().size();
    } else if (msg == OXEM_MSG_TYPE_PEER_MESSAGE || msg == OXEM_MSG_TYPE_SERVER_MESSAGE) {
        *seen += static_cast<CRtMessageBlock*>(data)->FlattenChained().size();
    }
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace oxemwire;
    static QuietLog quiet;
    static bool once = (CRtLogCenter::GetLog()->SetSink(&quiet), true);
    (void)once;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    asio::io_context io;  // never run: no timer fires and no connection is made
    size_t seen = 0;
    oxem::CConference conf(io, 1);
    conf.SetCallback(Callback, &seen);
    if (flags & 1) conf.Register("/roster", Callback, &seen);
    oxem::ZolmJoinParams params;
    params.confId = 5;
    params.uid = 7;
    conf.Join(params);
    conf.OnSessionReady(1000, 2000);
    bool acted = false;
    FrameSplitter splitter;
    splitter.Feed(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string frame;
    while (splitter.Next(frame) == FrameSplitter::kFrame) {
        Message m;
        if (!Decode(frame, true, m)) break;  // the client closes the transport here
        if (m.type == JOIN_RSP)
            for (const auto& s : m.servers) seen += ParseServerList(s).size();
        if (m.type == OPEN_RSP || m.type == JOIN_RSP) continue;  // handled by the session transport
        conf.OnSessionFrame(m);
        conf.Heartbeat();
        if (!acted && conf.GetState() == oxem::CConference::kJoined) {
            acted = true;
            if (flags & 2) conf.InviteServer(3);
            if (flags & 4) {
                OxemUpdate u;
                u.data_type = OXEM_DATA_TYPE_BINARY;
                u.action = OXEM_ACTION_CREATE;
                u.path = "/roster/7";
                u.param_bs = CRtMessageBlock::FromBytes("me", 2);
                conf.Modify(u);
            }
        }
        if (conf.Finished()) break;
    }
    if (flags & 8) conf.Leave(0);
    conf.Heartbeat();
    uint32_t v = 0;
    conf.GetOption(4, &v);
    conf.MarkDead();
    return 0;
}
