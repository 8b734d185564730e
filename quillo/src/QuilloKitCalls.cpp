#include "QuilloKitCalls.h"

#include "MtgEngineKit.h"
#include "mtg/IMtgControl.h"

namespace quillokit {
namespace {
CallHook& hook() {
    static CallHook h;
    return h;
}

template <class Kit>
int64_t kickOutThrough(const std::shared_ptr<Kit>& kit, qint64 uid) {
    if constexpr (requires(Kit& k) { k.kickOut(uid); }) {
        if (kit) return kit->kickOut(uid);
    }
    // The engine's control object, as the kit would reach it.
    mtg::IMtgEngine* engine = MtgEngineKit::shareInstance()->engine();
    if (!engine) return 6;
    void* out = nullptr;
    if (engine->getInterface(mtg::kMtgIidMtgControl, &out) != 0 || !out) return 6;
    return static_cast<mtg::IMtgControl*>(out)->kickOut(static_cast<uint32_t>(uid));
}

template <class Kit>
int64_t excludeThrough(const std::shared_ptr<Kit>& kit) {
    if constexpr (requires(Kit& k) { k.updateExcludeShareFilter(); }) {
        if (kit) return kit->updateExcludeShareFilter();
    }
    return 6;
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
