// The engine's link to the data server: the shared data tree library's heartbeat, the room's conference,
// the roster under "/roster", peer messages, server invitations, proxy and areas, other-data statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "oxem/oxem.h"
#include "room/TyxRoom.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "tyx/ITyxEngine.h"
#include "tyx/TyxRoomTypes.h"
#include "tyx/TyxStats.h"

namespace tyx {

inline constexpr const char* kServerPathRoster = "/roster";

// Peer-message channels inside the engine's message PDU.
enum : uint32_t {
    kPeerMsgIdApplication = 0,
    kPeerMsgIdScreenControl = 1,
};

// Limits of what the connection sends.
inline constexpr size_t kMaxDisplayNameBytes = 256;
inline constexpr size_t kMaxExtendedDataBytes = 10240;
inline constexpr uint32_t kMaxPeerMessageBytes = 10240;
inline constexpr uint32_t kPeerMessageWindowMs = 60001;
inline constexpr uint32_t kPeerMessagesPerWindow = 601;

// Read by the media-server connection: is this user in the room?
class IUSersManager {
public:
    virtual bool findUser(uint32_t uid) = 0;
    virtual ~IUSersManager() = default;
};

// Once a second: the data connection's byte rates and lost-byte counters, as running totals.
class CSignalSvrBitrateStats : public IRtTimerHandler {
public:
    CSignalSvrBitrateStats(ITyxEngineMediaStatsObserver* observer, uint64_t confHandle, CRtThread* thread);
    ~CSignalSvrBitrateStats() override;
    void setStatsObserver(ITyxEngineMediaStatsObserver* observer) { m_observer = observer; }
    void OnTimeout(const CRtTimeValue& now, void* argument) override;
    // One second's reading: the rates (options 9 and 7) are this second's bytes and are added; the lost
    // counts (options 10 and 8) are the library's running totals, of which only the growth is added.
    void addSample(uint32_t sendRate, uint32_t recvRate, uint32_t sendLostTotal, uint32_t recvLostTotal);
    const TyxEngineOtherDataSendStats& sendStats() const { return m_send; }
    const TyxEngineOtherDataRecvStats& recvStats() const { return m_recv; }

private:
    ITyxEngineMediaStatsObserver* m_observer;
    uint64_t m_confHandle;
    CRtThread* m_thread;
    TyxEngineOtherDataSendStats m_send;
    TyxEngineOtherDataRecvStats m_recv;
    uint32_t m_lastSendLost = 0;
    uint32_t m_lastRecvLost = 0;
};

// The library's callback for the room's conference; `user` is the connection.
int pfn_callback_conf_join(void* user, uint64_t conf, short msg, uint64_t p1, uint64_t p2, void* data);

class CSignalServerConn : public IRtTimerHandler,
                          public sigslot::has_slots<sigslot::single_threaded>,
                          public IUSersManager {
public:
    enum ServerState : uint32_t { kIdle = 0, kJoining = 1, kJoined = 2, kLeaving = 3 };

    CSignalServerConn();
    ~CSignalServerConn() override;

    // The heartbeat.
    void OnTimeout(const CRtTimeValue& now, void* argument) override;
    bool findUser(uint32_t uid) override;

    int init(ITyxEngineEvHandler* handler);
    int joinRoom(const char* roomKey, const char* serverUri, uint64_t roomId, const char* roomName, uint64_t siteId,
                 const char* host, uint64_t uid, const char* displayName);
    int rejoinRoom();
    int leaveRoom(uint8_t type);
    int forceLeaveRoom();
    int modifyDisplayName(const char* name);
    int setExtendedUserData(const char* data);
    int sendExtendedUserData(const char* data);
    void sendCreateMyRosterData();
    int sendMessage(uint32_t uid, const uint8_t* data, uint32_t length);
    int inviteServer(int type);
    int setProxyInfo(TyxProxyInfo* info);
    void setClusterDomainInfo(const char* areas);
    int setStatsObserver(ITyxEngineMediaStatsObserver* observer);
    void setHeartbeartPause();
    void setHeartbeartResume();

    uint64_t getConfHandle() const { return m_confHandle; }
    uint32_t getMinimumUid() const { return m_minimumUid; }
    const std::vector<uint32_t>& getUsers() const { return m_users; }
    uint32_t getServerState() const { return m_serverState; }
    bool isRosterReady() const { return m_rosterReady; }
    const TyxRoom& getRoom() const { return m_room; }
    const TyxUser& getLocalUser() const { return m_localUser; }
    const OxemProxyRecord& getProxyRecord() const { return m_proxyRecord; }
    CSignalSvrBitrateStats* getBitrateStats() const { return m_bitrateStats; }

    sigslot::signal_with_thread_policy<sigslot::single_threaded, uint32_t, int> m_sigJoinRoom;
    sigslot::signal_with_thread_policy<sigslot::single_threaded, int> m_sigLeaveRoom;
    sigslot::signal_with_thread_policy<sigslot::single_threaded> m_sigRosterReceived;
    sigslot::signal_with_thread_policy<sigslot::single_threaded> m_sigRoomReady;
    sigslot::signal_with_thread_policy<sigslot::single_threaded, int, int64_t> m_sigDisconnect;
    sigslot::signal_with_thread_policy<sigslot::single_threaded> m_sigUsersChanged;
    sigslot::signal_with_thread_policy<sigslot::single_threaded, uint32_t> m_sigUserJoin;
    sigslot::signal_with_thread_policy<sigslot::single_threaded, uint8_t, uint64_t> m_sigInviteServerResult;
    sigslot::signal_with_thread_policy<sigslot::single_threaded, uint32_t, uint8_t*, uint32_t>
        m_sigScreenControlMessage;

    // Starts the process-wide message window afresh (tests).
    static void ResetMessageWindow();
    // Counts one peer message sent at tick `now` against the process-wide window: 0, or 105 when the window
    // is full.
    static int PassMessageWindow(uint32_t now);
    // Maps a library join result to the engine's join failure code (0 stays 0).
    static int MapJoinResult(int result);

private:
    friend int pfn_callback_conf_join(void*, uint64_t, short, uint64_t, uint64_t, void*);

    void _onJoinResult(int result);
    void _onConferenceLeft(int reason);
    void _onResourceUpdate(const OxemUpdate& update);
    void _onServerMessage(uint64_t sender, CRtMessageBlock* block);
    void _onInviteServerResult(uint8_t type, uint64_t result);
    void _onRosterCreate(const std::string& path, CRtMessageBlock* payload);
    void _onRosterReplace(const std::string& path, CRtMessageBlock* payload);
    void _onRosterDestroy(uint32_t uid, TyxUserLeaveCause cause);
    void _firstReady();
    void _recomputeMinimum();
    void _clearUsers();
    void _deleteBitrateStats();
    bool _writeMyRoster(uint8_t action);
    void _SendModifyMyRosterData();
    std::string _rosterPath(uint32_t uid) const;

    ITyxEngineEvHandler* m_evHandler = nullptr;
    ITyxEngineMediaStatsObserver* m_statsObserver = nullptr;
    uint64_t m_confHandle = 0;
    CSignalSvrBitrateStats* m_bitrateStats = nullptr;
    std::string m_serverUri;
    bool m_rosterReady = false;
    uint32_t m_serverState = kIdle;
    TyxRoom m_room;
    std::string m_clusterDomainInfo;
    TyxUser m_localUser;
    std::string m_extendedData;
    std::vector<uint32_t> m_users;
    uint32_t m_minimumUid = 0;
    OxemProxyRecord m_proxyRecord{};
    CRtThread* m_thread = nullptr;
    bool m_libraryInitialised = false;
    // The heartbeat runs when the library has something to deliver (posted once until it ran), with a slow
    // timer behind it; `m_alive` tells a posted run whether the connection still exists. The library calls
    // _onNotesWaiting on its own thread: the two flags are shared with this connection's thread.
    static void _onNotesWaiting(void* self);
    void _postHeartbeat();
    std::atomic<bool> m_heartbeatOn{false};
    std::atomic<bool> m_heartbeatPosted{false};
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace tyx
