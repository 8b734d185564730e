// Server recording (interface id 7): requests, layout and the recording server's answer under "/rec" in the
// room's shared data tree. Every participant mirrors the subtree and raises the same events. Engine thread
// only; public operations called from another thread run there synchronously.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/MediaServerConn.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "svrrecord/SvrLayout.h"
#include "tyx/ITyxSvrRecord.h"

struct OxemUpdate;

namespace tyx {

inline constexpr const char* kServerPathRecRoot = "/rec";
inline constexpr const char* kServerPathRecReq = "/rec/req";
inline constexpr const char* kServerPathRecLayout = "/rec/layout";
inline constexpr const char* kServerPathRecResp = "/rec/resp";
// The server type of the recording server in invitations.
inline constexpr int kServerTypeRecord = 7;

// The resource callback registered for "/rec": resource updates go to OnRecvResourceUpdate of `user`.
int pfn_callback_svrrecord(void* user, uint64_t confId, short msg, uint64_t p1, uint64_t p2, void* data);

class CSvrRecordImpl : public ITyxSvrRecord,
                       public sigslot::has_slots<sigslot::single_threaded>,
                       public IRtTimerHandler {
public:
    CSvrRecordImpl();
    ~CSvrRecordImpl() override;

    // ITyxSvrRecord
    int setEventHandler(ITyxSvrRecordEvHandler* handler) override;
    int start(const char* videoProfile, TyxSvrRecordLayoutType layoutType) override;
    int pause() override;
    int resume() override;
    int stop() override;
    int setLayout(const char* jsonLayout) override;

    // The retry timer: while a request waits and no server answers, asks for the server again.
    void OnTimeout(const CRtTimeValue& now, void* argument) override;

    // From the engine object (engine thread).
    int onRoomJoin(uint64_t confId, uint32_t uid, CRtThread* thread);
    void onRoomReady() {}
    void onInviteServer(uint8_t, uint64_t) {}
    int onRoomLeave();
    int onRoomDisconnect();
    uint32_t getDefaultLayoutType() const { return m_defaultLayoutType; }
    int setDefaultLayoutInfo(std::vector<VideoItem>& users);
    int setDefaultLayoutType(uint32_t type);
    int setCustomLayoutInfo(const char* text, bool custom);
    void OnRecvResourceUpdate(const OxemUpdate& update);

    // Asks the engine to invite a server of this type again; connected to onCheckInviteServer.
    sigslot::signal_with_thread_policy<sigslot::single_threaded, int> m_sigInviteServer;
    // Asks the engine to rebuild the default layout; connected to onCheckSendDefaultSvrRecordLayout.
    sigslot::signal_with_thread_policy<sigslot::single_threaded> m_sigCheckDefaultLayout;

    // For tests (set before the room join).
    void setTreeOps(SvrTreeOps ops) { m_ops = std::move(ops); }
    void setRetryInterval(const CRtTimeValue& interval) { m_retryInterval = interval; }
    uint8_t state() const { return m_state; }
    uint8_t stateReq() const { return m_stateReq; }
    const std::string& layout() const { return m_layout; }
    const std::string& videoProfile() const { return m_videoProfile; }
    bool isConnected() const { return m_isConnected; }
    bool roomJoined() const { return m_roomJoined; }

private:
    template <class F>
    int _run(F&& fn);
    int _init(uint64_t confId);
    void _leave();
    // Whether the room allows a request; logs the refusal of `op` when not.
    bool _inRoom(const char* op) const;
    // Writes the request m_stateReq with the layout type; the tree's result.
    int _writeRequest(int32_t layoutType, bool alwaysUpdate, const char* op);
    int _setRequest(uint8_t request, const char* op);

    ITyxSvrRecordEvHandler* m_evHandler = nullptr;
    bool m_roomJoined = false;
    uint64_t m_oxemConfId = 0;
    CRtThread* m_thread = nullptr;
    bool m_isConnected = false;
    uint8_t m_stateReq = 0;
    uint8_t m_state = 0;
    std::string m_videoProfile;
    std::string m_layout;
    uint32_t m_defaultLayoutType = 0;
    bool m_registered = false;
    bool m_timerScheduled = false;
    SvrTreeOps m_ops;
    CRtTimeValue m_retryInterval{10, 0};
};

}  // namespace tyx
