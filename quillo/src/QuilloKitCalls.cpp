#include "QuilloKitCalls.h"


namespace quillokit {
namespace {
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

void setCallHook(CallHook h) {
    hook() = std::move(h);
}

}  // namespace quillokit
