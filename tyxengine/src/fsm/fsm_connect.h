// The room join's state machine: waits for the data-server join, the media-server join and the roster,
// in either join order, and paces the two connections' event delivery meanwhile.
#pragma once

#include "fsm/fsm.h"
#include "rtutil/sigslot.h"

namespace tyx {

class fsm_connect : public fsm::stack {
public:
    // States.
    enum : int {
        kInit = 0,                 // nothing joined
        kOnlyOvserverJoined = 1,   // data server joined, media server not yet
        kOnlyMediaserverJoined = 2,
        kBothJoined = 3,           // waiting for the roster
        kJoined = 4,               // held while the success signals run
    };
    // Commands.
    enum : int {
        kOvserverJoin = 5,
        kOvserverRosterRecv = 6,
        kMediaserverJoin = 7,
    };

    fsm_connect();
    // Back to state 0 without any signal: before a join, after a failure or a disconnect.
    void initialize();

    sigslot::signal_with_thread_policy<sigslot::single_threaded> sigDataServerHeartbeatPause;
    sigslot::signal_with_thread_policy<sigslot::single_threaded> sigDataServerHeartbeatResume;
    sigslot::signal_with_thread_policy<sigslot::single_threaded> sigMediaServerHeartbeatPause;
    sigslot::signal_with_thread_policy<sigslot::single_threaded> sigMediaServerHeartbeatResume;
    sigslot::signal_with_thread_policy<sigslot::single_threaded> sigJoinSucceed;
};

}  // namespace tyx
