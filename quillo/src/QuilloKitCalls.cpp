/*
 * Wraps each call on the meeting control kit or the screen-share kit in a free function that
 * returns the kit's own result, or 6 when the kit pointer is null. Every wrapper first checks one
 * process-wide hook, kept in a function-local static. While the hook holds a target, the wrapper
 * builds a short text naming the call and its arguments and returns whatever the hook answers; the
 * kit is not called, even when it is present.
 */
#include "QuilloKitCalls.h"


namespace quillokit {
namespace {
// Built on first use, so setCallHook may run before or after any wrapper. It stays empty until
// set, and while empty every wrapper goes to its kit.
CallHook& hook() {
    static CallHook h;
    return h;
}

int64_t kickOutThrough(const std::shared_ptr<MtgControlObj>& kit, qint64 uid) {
    return kit ? kit->kickOut(uid) : 6;
}

int64_t excludeThrough(const std::shared_ptr<MtgScreenShareObj>& kit) {
    return kit ? kit->updateExcludeShareFilter() : 6;
}
}  // namespace

int64_t kickOut(const std::shared_ptr<MtgControlObj>& kit, qint64 uid) {
    if (hook()) return hook()("kickOut " + QString::number(uid));
    return kickOutThrough(kit, uid);
}

int64_t updateExcludeShareFilter(const std::shared_ptr<MtgScreenShareObj>& kit) {
    if (hook()) return hook()("updateExcludeShareFilter");
    return excludeThrough(kit);
}

int64_t handsUp(const std::shared_ptr<MtgControlObj>& kit) {
    if (hook()) return hook()("handsUp");
    return kit ? kit->handsUp() : 6;
}

int64_t handsDown(const std::shared_ptr<MtgControlObj>& kit) {
    if (hook()) return hook()("handsDown");
    return kit ? kit->handsDown() : 6;
}

int64_t addGlobalPermission(const std::shared_ptr<MtgControlObj>& kit, quint64 permission, bool only) {
    // Example: permission 8 with only true gives the text "addGlobalPermission 8 1"; the flag is
    // written as 1 or 0, never as true or false.
    if (hook()) return hook()(QString("addGlobalPermission %1 %2").arg(permission).arg(only ? 1 : 0));
    return kit ? kit->addGlobalPermission(permission, only) : 6;
}

int64_t removeGlobalPermission(const std::shared_ptr<MtgControlObj>& kit, quint64 permission, bool only) {
    if (hook()) return hook()(QString("removeGlobalPermission %1 %2").arg(permission).arg(only ? 1 : 0));
    return kit ? kit->removeGlobalPermission(permission, only) : 6;
}

int64_t setHost(const std::shared_ptr<MtgControlObj>& kit, qint64 uid) {
    if (hook()) return hook()("setHost " + QString::number(uid));
    return kit ? kit->setHost(uid) : 6;
}

int64_t setPresenter(const std::shared_ptr<MtgControlObj>& kit, qint64 uid) {
    if (hook()) return hook()("setPresenter " + QString::number(uid));
    return kit ? kit->setPresenter(uid) : 6;
}

int64_t modifyDisplayName(const std::shared_ptr<MtgControlObj>& kit, qint64 uid, const QString& name) {
    if (hook()) return hook()(QString("modifyDisplayName %1 %2").arg(uid).arg(name));
    return kit ? kit->modifyDisplayName(uid, name) : 6;
}

int64_t checkHostPwd(const std::shared_ptr<MtgControlObj>& kit, const QString& password) {
    if (hook()) return hook()("checkHostPwd " + password);
    return kit ? kit->checkHostPwd(password) : 6;
}

// Replaces the hook. Passing an empty std::function tests false in every wrapper, which sends the
// calls back to the kits.
void setCallHook(CallHook h) {
    hook() = std::move(h);
}

}  // namespace quillokit
