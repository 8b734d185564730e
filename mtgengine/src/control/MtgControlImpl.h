// The meeting control object: the meeting state kept under "/Mtg" in the shared data tree, roles,
// permissions and the synchronised layout. Seen as IMtgControl and, for the classroom controls, IEduControl.
#pragma once

#include <cstdint>
#include <string>

#include "mtg/IMtgControl.h"
#include "mtg/IMtgEngine.h"
#include "mtg/MtgTypes.h"
#include "rtutil/RtThread.h"
#include "rtutil/sigslot.h"
#include "tyx/ITyxEngine.h"

namespace mtg {

class MtgConfig;
class MtgUserManagerImpl;
class CMtgRestApiImpl;

template <class... Args>
using MtgSignal = sigslot::signal_with_thread_policy<sigslot::single_threaded, Args...>;

class MtgControlImpl : public IMtgControl, public IEduControl {
public:
    MtgControlImpl(MtgConfig* config, tyx::ITyxEngine* engine, IMtgEngineEvHandler* handler,
                   MtgUserManagerImpl* users)
        : m_config(config), m_engine(engine), m_handler(handler), m_users(users) {}
    ~MtgControlImpl() override = default;

    int init(CRtThread* thread, CMtgRestApiImpl* rest) {
        m_thread = thread;
        m_rest = rest;
        return 0;
    }

    // ----- Meeting life cycle (engine thread), called by the engine object. Minimal until the records and
    // the dispatcher arrive: they keep the conference handle and the meeting id and hand out the roster
    // data of the own participant.
    void registPath(uint64_t conference) { m_conference = conference; }
    void clearData() {
        m_meetingId = 0;
        m_joined = false;
    }
    void onJoinRoom(uint64_t meetingId, uint32_t /*uid*/, int result) {
        m_meetingId = meetingId;
        m_joined = result == 0;
    }
    void onRoomReady() {}
    void onLeaveRoom() { m_joined = false; }
    void onDisconnect(int /*reason*/) { m_joined = false; }
    void onCloseMeeting() { m_joined = false; }
    // The own participant's roster data: a compact JSON object, members in ascending order of their keys.
    void encodeMyRosterData(std::string& out);
    uint64_t conference() const { return m_conference; }
    bool joined() const { return m_joined; }
    // ----- end of the life-cycle block

    // Raised on the engine thread when the shared state changes.
    MtgSignal<MtgSyncInfo*> sigModifyMeetingSyncInfo;
    MtgSignal<uint32_t, uint32_t> sigModifyPresenter;  // old presenter, new presenter
    MtgSignal<MtgMeetingSyncType> sigModifyMeetingSyncType;
    MtgSignal<MtgMeetingSyncType> sigModifyFollowPresenterType;

private:
    MtgConfig* m_config;
    tyx::ITyxEngine* m_engine;
    IMtgEngineEvHandler* m_handler;
    MtgUserManagerImpl* m_users;
    CRtThread* m_thread = nullptr;
    CMtgRestApiImpl* m_rest = nullptr;
    uint64_t m_conference = 0;
    uint64_t m_meetingId = 0;
    bool m_joined = false;
};

}  // namespace mtg
