// Live streaming (interface id 8): requests, layout and the live server's answer under "/live" in the room's
// shared data tree; the twin of server recording (svrrecord/SvrRecordImpl.h) with start and stop only, live
// states (connecting, live, not live) and warnings 700 and 701. Engine thread only; public operations called
// from another thread run there synchronously.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/MediaServerConn.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "svrrecord/SvrLayout.h"
#include "tyx/ITyxLive.h"

struct OxemUpdate;

namespace tyx {

inline constexpr const char* kServerPathLiveRoot = "/live";
inline constexpr const char* kServerPathLiveReq = "/live/req";
inline constexpr const char* kServerPathLiveLayout = "/live/layout";
inline constexpr const char* kServerPathLiveResp = "/live/resp";
// The server type of the live server in invitations.
inline constexpr int kServerTypeLive = 6;

int pfn_callback_Live(void* user, uint64_t confId, short msg, uint64_t p1, uint64_t p2, void* data);

class CLiveImpl : public ITyxLive, public sigslot::has_slots<sigslot::single_threaded>, public IRtTimerHandler {
public:
    CLiveImpl();
    ~CLiveImpl() override;

    // ITyxLive
    int setEventHandler(ITyxLiveEvHandler* handler) override;
    int start(const char* videoProfile, bool intranet) override;
    int stop() override;
    int setLayoutType(TyxLiveLayoutType type) override;
    int setLayoutInfo(const char* json) override;

    void OnTimeout(const CRtTimeValue& now, void* argument) override;

    // From the engine object (engine thread).
    int onRoomJoin(uint64_t confId, uint32_t uid, CRtThread* thread);
    void onRoomReady() {}
    int onRoomLeave();
    int onRoomDisconnect();
    void onInviteServer(uint8_t serverType, uint64_t result);
    uint32_t getDefaultLayoutType() const { return m_layoutType; }
    int setDefaultLayoutInfo(std::vector<VideoItem>& users);
    int setCustomLayoutInfo(const char* text, uint32_t type);
    void OnRecvResourceUpdate(const OxemUpdate& update);

    sigslot::signal_with_thread_policy<sigslot::single_threaded, int> m_sigInviteServer;
    // Connected to onCheckSendDefaultLiveLayout.
    sigslot::signal_with_thread_policy<sigslot::single_threaded> m_sigCheckDefaultLayout;

    // For tests (set before the room join).
    void setTreeOps(SvrTreeOps ops) { m_ops = std::move(ops); }
    void setRetryInterval(const CRtTimeValue& interval) { m_retryInterval = interval; }
    uint32_t stateReq() const { return m_stateReq; }
    uint32_t curState() const { return m_curState; }
    int result() const { return m_result; }
    const std::string& layout() const { return m_layout; }
    bool isConnected() const { return m_isConnected; }
    bool roomJoined() const { return m_roomJoined; }

private:
    template <class F>
    int _run(F&& fn);
    int _init(uint64_t confId);
    int _leave();
    bool _inRoom(const char* op) const;

    ITyxLiveEvHandler* m_evHandler = nullptr;
    bool m_roomJoined = false;
    uint64_t m_oxemConfId = 0;
    CRtThread* m_thread = nullptr;
    bool m_isConnected = false;
    bool m_intranet = false;
    uint32_t m_stateReq = 0;
    uint32_t m_curState = 0;
    int32_t m_result = 0;
    std::string m_videoProfile;
    std::string m_layout;
    uint32_t m_layoutType = 0;
    bool m_registered = false;
    bool m_timerScheduled = false;
    CRtThread* m_timerThread = nullptr;
    SvrTreeOps m_ops;
    CRtTimeValue m_retryInterval{10, 0};
};

}  // namespace tyx
