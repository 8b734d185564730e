// Kit calls of the meeting window: the removal of a participant (control kit) and the screen capture's
// exclusion list (screen-share kit); 6 without the kit. A hook lets tests see the calls. Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "MtgControlKit.h"
#include "MtgKitObjects.h"
#include "MtgScreenShareKit.h"

namespace quillokit {

// kickOut: of the meeting control kit: the kit's result, 6 without an engine.
int64_t kickOut(const std::shared_ptr<MtgControlObj>& kit, qint64 uid);
// updateExcludeShareFilter of the screen-share kit: its result, 6 without one.
int64_t updateExcludeShareFilter(const std::shared_ptr<MtgScreenShareObj>& kit);

// While set, every call above goes to the hook ("kickOut <uid>", "updateExcludeShareFilter") instead.
using CallHook = std::function<int64_t(const QString& call)>;
void setCallHook(CallHook hook);

}  // namespace quillokit
