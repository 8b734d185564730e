// States carried by the recording and live-streaming requests and answers in the shared data tree.
#pragma once

#include <cstdint>

namespace tyx {

// A recording request (in "/rec/req") or the recording server's answer (in "/rec/resp").
// Request: 0 none or withdrawn, 1 start, 2 pause, 3 resume, 4 stop.
// Answer: 0 no answer yet, 1 recording, 2 paused, 3 recording again, 4 stopped.
enum TyxRecordState : uint8_t {
    kRecordStateNone = 0,
    kRecordStateStart = 1,
    kRecordStatePause = 2,
    kRecordStateResume = 3,
    kRecordStateStop = 4,
};

// 0 custom layout given by the caller, 1 default layout built by the lowest-uid participant.
enum TyxSvrRecordLayoutType : int32_t {
    kSvrRecordLayoutCustom = 0,
    kSvrRecordLayoutDefault = 1,
};

// A live-streaming request: 0 none, 1 start, 4 stop.
enum TyxLiveReqState : int32_t {
    kLiveReqNone = 0,
    kLiveReqStart = 1,
    kLiveReqStop = 4,
};

// 0 custom layout given by the caller; any other value (1 in use) has the lowest-uid participant build it.
enum TyxLiveLayoutType : int32_t {
    kLiveLayoutCustom = 0,
    kLiveLayoutDefault = 1,
};

}  // namespace tyx
