// The control object's part of the meeting life cycle.
#include <nlohmann/json.hpp>

#include "control/MtgControlImpl.h"
#include "user/MtgUserManagerImpl.h"

namespace mtg {

void MtgControlImpl::encodeMyRosterData(std::string& out) {
    // Cleared first, so the caller gets an empty text when there is no user manager.
    out.clear();
    if (!m_users) return;
    const MtgUser* self = m_users->getSelfUserInfo();
    nlohmann::json videos = nlohmann::json::array();
    for (const auto& v : self->videos) {
        // One object per video source; the first-request flag goes out as 1 or 0 rather than as a
        // JSON boolean.
        videos.push_back({{"vId", v.sourceId},
                          {"vRp", v.requestPermission},
                          {"vart", v.autoRequestTime},
                          {"varf", v.firstAutoRequest ? 1 : 0},
                          {"vn", v.sourceName},
                          {"vp", v.permission},
                          {"vs", v.status}});
    }
    // nlohmann::json objects keep their keys sorted, which gives the ascending member order the
    // roster text promises.
    nlohmann::json j{{"s", self->status},          {"p", self->permission},   {"rp", self->requestPermission},
                     {"un", self->userName},       {"w", self->weight},       {"c", self->clientType},
                     {"ut", self->userType},       {"ht", self->handsUpTime}, {"art", self->autoRequestTime},
                     {"v", std::move(videos)}};
    // Indent -1 gives the compact form; with the replace handler, invalid UTF-8 in a name becomes
    // U+FFFD instead of throwing.
    out = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace mtg
