/*
 * Builds the default layout text that server recording and live streaming write to the room.
 * SvrLayoutCells splits the frame into regions for the user count. _items gives the users those
 * regions in list order. The two builders each wrap the items in their own envelope and serialise
 * them compactly through _dump.
 */
#include "svrrecord/SvrLayout.h"

#include <nlohmann/json.hpp>

#include "log/TyxLog.h"

namespace tyx {

std::vector<SvrLayoutCell> SvrLayoutCells(size_t n) {
    if (n <= 1) return {SvrLayoutCell{0.0, 0.0, 1.0, 1.0}};
    if (n == 2) return {SvrLayoutCell{0.0, 0.0, 0.5, 1.0}, SvrLayoutCell{0.5, 0.0, 0.5, 1.0}};
    // k is the grid side: 3 or 4 users get 2x2, 5 to 9 get 3x3, 10 or more get 4x4. For n=5, k=3
    // and user 4 lands at r=1, c=1, with x=y=1/3 and width=height=1/3; the last four cells go
    // unused.
    const int k = n < 5 ? 2 : (n < 10 ? 3 : 4);
    std::vector<SvrLayoutCell> cells;
    for (int r = 0; r < k; ++r)
        for (int c = 0; c < k; ++c)
            cells.push_back(SvrLayoutCell{static_cast<double>(c) / k, static_cast<double>(r) / k, 1.0 / k, 1.0 / k});
    return cells;
}

namespace {

// The placed users, each with its region; renderMode 2 (stretch) only in the recording's items.
nlohmann::json _items(const std::vector<VideoItem>& users, bool renderMode) {
    const std::vector<SvrLayoutCell> cells = SvrLayoutCells(users.size());
    nlohmann::json items = nlohmann::json::array();
    // Users beyond the last cell get no item. For example, 20 users still give k=4, so only the
    // first 16 are placed; the log below fires from 16 users on.
    for (size_t i = 0; i < users.size() && i < cells.size(); ++i) {
        const SvrLayoutCell& c = cells[i];
        nlohmann::json item = {{"content", kServerRecordContentVideo},
                               {"height", c.height},
                               {"sourceId", users[i].sourceId},
                               {"uid", users[i].uid},
                               {"width", c.width},
                               {"x", c.x},
                               {"y", c.y},
                               {"z", 0}};
        // Only the recording builder passes true, so live items never carry this key.
        if (renderMode) item["renderMode"] = 2;
        items.push_back(std::move(item));
    }
    if (users.size() >= kDefaultLayoutMaxUsers) TYX_INFO("enabledVideoUsers too much,count=" << users.size());
    return items;
}

std::string _dump(const nlohmann::json& j) {
    // Source ids come from peers: bytes that are not UTF-8 are replaced rather than thrown on.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string SvrRecordDefaultLayout(uint32_t defaultType, const std::vector<VideoItem>& users) {
    return _dump(nlohmann::json{{"default", defaultType}, {"layout", _items(users, true)}});
}

std::string LiveDefaultLayout(const std::vector<VideoItem>& users) {
    nlohmann::json one = {{"layout", _items(users, false)}, {"profileId", 0}};
    return _dump(nlohmann::json{{"layouts", nlohmann::json::array({one})}});
}

}  // namespace tyx
