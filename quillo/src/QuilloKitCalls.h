// Kit calls of the meeting window and the main module: the removal of a participant, hands, global
// permissions and roles (control kit) and the screen capture's exclusion list (screen-share kit); 6 without
// the kit. A hook lets tests see the calls. Main thread only.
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

// handsUp / handsDown of the control kit.
int64_t handsUp(const std::shared_ptr<MtgControlObj>& kit);
int64_t handsDown(const std::shared_ptr<MtgControlObj>& kit);
// addGlobalPermission / removeGlobalPermission of the control kit.
int64_t addGlobalPermission(const std::shared_ptr<MtgControlObj>& kit, quint64 permission, bool onlyMdfCurPermssions);
int64_t removeGlobalPermission(const std::shared_ptr<MtgControlObj>& kit, quint64 permission,
                               bool onlyMdfCurPermssions);
// setHost / setPresenter of the control kit.
int64_t setHost(const std::shared_ptr<MtgControlObj>& kit, qint64 uid);
int64_t setPresenter(const std::shared_ptr<MtgControlObj>& kit, qint64 uid);
// modifyDisplayName / checkHostPwd of the control kit.
int64_t modifyDisplayName(const std::shared_ptr<MtgControlObj>& kit, qint64 uid, const QString& name);
int64_t checkHostPwd(const std::shared_ptr<MtgControlObj>& kit, const QString& password);

// While set, every call above goes to the hook ("kickOut <uid>", "updateExcludeShareFilter", "handsUp",
// "handsDown", "addGlobalPermission <bits> <0|1>", "removeGlobalPermission <bits> <0|1>", "setHost <uid>",
// "setPresenter <uid>", "modifyDisplayName <uid> <name>", "checkHostPwd <password>") instead. The hook is
// for tests: the password reaches it, so it never goes to a log.
using CallHook = std::function<int64_t(const QString& call)>;
void setCallHook(CallHook hook);

}  // namespace quillokit
