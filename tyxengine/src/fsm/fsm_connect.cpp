/*
 * Runs a room join as a state machine on fsm::stack, with a single entry that set() replaces in
 * place. Each command goes to command(), which runs the callback registered for the current state
 * and that command. A command with no callback for the current state (a repeated join, or the
 * roster before both joins) finds none and changes nothing. The callbacks call set() before
 * emitting their signals, so a slot that reads get() sees the new state.
 */
#include "fsm/fsm_connect.h"

#include "log/TyxLog.h"

namespace tyx {

// The base starts at 'null'. Its (null, init) call finds no callback, because callbacks are
// registered only later, and initialize() then turns that entry into state 0.
fsm_connect::fsm_connect() : fsm::stack(fsm::state()) {
    on(kInit, kOvserverJoin, [this](const fsm::args&) {
        TYX_LOG_AT(RT_LOG_INFO, "ovserver_join", "CTyxEngineImpl::ovserver_join(), init->ovserver_join");
        set(kOnlyOvserverJoined);
        sigDataServerHeartbeatPause.emit();
    });
    on(kOnlyOvserverJoined, kMediaserverJoin, [this](const fsm::args&) {
        TYX_LOG_AT(RT_LOG_INFO, "mediaserver_join",
                   "CTyxEngineImpl::mediaserver_join(), onlyOvserverJoined->mediaserver_join");
        set(kBothJoined);
        sigMediaServerHeartbeatPause.emit();
        sigDataServerHeartbeatResume.emit();
    });
    on(kInit, kMediaserverJoin, [this](const fsm::args&) {
        TYX_LOG_AT(RT_LOG_INFO, "mediaserver_join", "CTyxEngineImpl::mediaserver_join(), init->mediaserver_join");
        set(kOnlyMediaserverJoined);
        sigMediaServerHeartbeatPause.emit();
    });
    // In either join order, the data server's heartbeat runs and the media server's is paused on
    // reaching kBothJoined, so this order emits nothing.
    on(kOnlyMediaserverJoined, kOvserverJoin, [this](const fsm::args&) {
        TYX_LOG_AT(RT_LOG_INFO, "ovserver_join",
                   "CTyxEngineImpl::ovserver_join(), onlyMediaserverJoined->ovserver_join");
        set(kBothJoined);
    });
    on(kBothJoined, kOvserverRosterRecv, [this](const fsm::args&) {
        TYX_LOG_AT(RT_LOG_INFO, "ovserver_roster_recv",
                   "CTyxEngineImpl::ovserver_roster_recv(), "
                   "ovserverJoined_mediaserverJoined->ovserver_roster_recv");
        set(kJoined);
        // While these slots run, trigger() still holds the 'null' state, because command() records
        // the trigger only after the callback returns.
        sigJoinSucceed.emit();
        sigMediaServerHeartbeatResume.emit();
        set(kInit);
    });
    initialize();
}

void fsm_connect::initialize() { set(kInit); }

}  // namespace tyx
