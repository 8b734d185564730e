// The tile sorter's part of the tile menu: it opens the menu for a right-clicked tile, toggles the tile's
// name for the name entries, exchanges tiles for the exchange entries and passes every entry on to the
// video controller.
#include <optional>

#include "MtgEngineMgr.h"
#include "QuilloModules.h"
#include "ui/audioAndVideo/MtgUIVideoItemRightMenu.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"
#include "video/MtgVideoSortImpl.h"

void MtgVideoSortImpl::p_rightMenu(qint64 index, QPoint globalPos) {
    const MtgVideoItemList& list = std::as_const(_videoItemArr);
    if (index < 0 || index >= qint64(list.size()) || !list[size_t(index)]) return;
    const VideoItemPtr item = list[size_t(index)];
    auto& store = MtgEngineMgr::shared();
    const MtgVideoMenuContext ctx{store._selfUid, store._hostUid, store.isSelfHostOrAssist(),
                                  store.isFollowSyncLayout(), industryTypeWording()};
    const bool audioPermission = item->userInfo && (item->userInfo->permission & kMtgUIPermissionAudio);
    auto* view = dynamic_cast<MtgUIVideoNormalView*>(item->view.widget());
    const bool showsName = view && view->nameBtn() && !view->nameBtn()->isHidden();

    MtgUIVideoItemRightMenu menu;
    const std::weak_ptr<int> alive = _alive;
    // The choices arrive inside the menu's loop, where anything may have changed: each checks the sorter.
    menu.SelectedRightMenuItemClosure = [this, alive](MtgUIVideoMenuItemId id, const VideoItemPtr& tile) {
        if (alive.expired() || !tile) return;
        if (id == MtgUIVideoMenuItemId::hideDisplayName || id == MtgUIVideoMenuItemId::showDisplayName) {
            if (auto* v = dynamic_cast<MtgUIVideoNormalView*>(tile->view.widget())) {
                v->_isHideDisplayName = !v->_isHideDisplayName;
                v->scheduleLayout();  // restarts a pending one
            }
        }
        if (const auto handle = videoItemRightClickedClosure) handle(id, tile);
    };
    // The exchange entries name tiles by their places when the menu opened; participants may join or leave
    // while it is open, so the choice is resolved by participant and source when it is made.
    std::vector<std::optional<MtgVideoTileKey>> keys;
    keys.reserve(list.size());
    for (const auto& tile : list)
        keys.push_back(tile && !tile->isEmpetyItem ? std::optional<MtgVideoTileKey>({tile->uid(), tile->sourceID, tile->dataType})
                                                   : std::nullopt);
    menu.SelectedItemClosure = [this, alive, keys = std::move(keys)](qint64 chosen, qint64 own) {
        if (alive.expired()) return;
        const auto at = [&](qint64 i) -> qint64 {
            if (i < 0 || i >= qint64(keys.size()) || !keys[size_t(i)]) return -1;
            return indexOf(findItem(keys[size_t(i)]->uid, keys[size_t(i)]->sourceID, keys[size_t(i)]->dataType));
        };
        const qint64 to = at(chosen), from = at(own);
        if (to < 0 || from < 0) {
            p_log("p_rightMenu", QStringLiteral(",exchange of a tile that went,chosen=%1,own=%2").arg(chosen).arg(own));
            return;
        }
        exchangeFromMenu(to, from);
    };
    if (menuOpening) menuOpening(menu);
    // Nothing of the sorter is touched once the menu returns: the meeting may have ended meanwhile.
    menu.popUpMenu(list, int(index), audioPermission, showsName, globalPos, _videoLayout, ctx);
}
