// Video from a hostile participant against a whole collaboration engine (tyx_demo --service) in a process of
// its own: crafted and flooding streams from a raw client of the media relay, an honest engine's camera beside
// them. The receiving engine stays within its memory bound and keeps showing the honest camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "DevServerProcess.h"
#include "HostileVideo.h"
#include "TyxDemoProcess.h"
#include "oxem/oxem.h"
#include "pdu/TyxPdu.h"
#include "signal/SignalServerConn.h"

namespace {

using namespace std::chrono_literals;
using tyxtest::DemoProcess;

class HostileVideoAtACollaborationEngine : public ::testing::TestWithParam<hostilevideo::Attack> {};

TEST_P(HostileVideoAtACollaborationEngine, HonestCameraArrivesAndMemoryStaysBounded) {
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string service = "http://127.0.0.1:" + std::to_string(server.Port("http"));
    const std::string dir = ::testing::TempDir();
    setenv("HOME", dir.c_str(), 1);  // the engines' log and temporary folders go under the test's folder
    const std::string name = GetParam().name;
    DemoProcess receiver(service, 2, "Ann", dir + "/tyx-hostile-" + name + "-ann.jsonl");
    DemoProcess camera(service, 1, "Ben", dir + "/tyx-hostile-" + name + "-ben.jsonl");
    ASSERT_TRUE(receiver.Started() && camera.Started());

    hostilevideo::Receiver r;
    r.pid = receiver.Pid();
    // The receiver's views report every 30th frame with the count so far.
    r.honestFrames = [&] {
        uint64_t frames = 0;
        for (const auto& l : receiver.Events("videoFrame", 1)) frames = std::max(frames, l.value("frames", uint64_t(0)));
        return frames;
    };
    r.hostileStarts = [&] { return int(receiver.Events("userVideoStart", 3).size()); };
    r.hostileStops = [&] { return int(receiver.Events("userVideoStop", 3).size()); };
    // The engine shows the video of the participants in its roster: the attacker enters it as any engine does.
    r.announce = [](rawclient::Session& session, uint64_t uid) {
        tyx::CTyxPduRoster pdu(static_cast<uint32_t>(uid), "Mallory");
        CRtMessageBlock block(pdu.Length());
        if (pdu.Encode(block) != 0) return;
        std::string bytes(block.GetTopLevelLength(), '\0');
        block.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        session.Change(OXEM_ACTION_CREATE, std::string(tyx::kServerPathRoster) + "/" + std::to_string(uid), bytes, 2,
                       OXEM_DATA_TYPE_BINARY);
    };
    r.dump = [&] {
        std::string s;
        for (const auto& l : receiver.Lines())
            if (l.value("ev", "") != "videoFrame") s += l.dump() + "\n";
        return s;
    };
    ASSERT_TRUE(hostilevideo::waitFor([&] { return r.honestFrames() > 1; }, 60s)) << r.dump();
    hostilevideo::runAttack(server, 3, GetParam(), r);
}

// The attacks that reach the decoder with sizes of their own choosing, and the costliest flood.
std::vector<hostilevideo::Attack> attacks() {
    std::vector<hostilevideo::Attack> out;
    for (auto& a : hostilevideo::attacks()) {
        const std::string n = a.name;
        if (n == "CraftedSize" || n == "SizeChangesEveryFrame" || n == "CostlyFramesFromFourCameras") out.push_back(a);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileVideoAtACollaborationEngine, ::testing::ValuesIn(attacks()),
                         [](const ::testing::TestParamInfo<hostilevideo::Attack>& i) { return std::string(i.param.name); });

}  // namespace
