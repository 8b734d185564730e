// The meeting control object: the meeting state kept under "/Mtg" in the shared data tree, roles,
// permissions and the synchronised layout. Seen as IMtgControl and, for the classroom controls, IEduControl.
#pragma once

#include <cstdint>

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
};

}  // namespace mtg
