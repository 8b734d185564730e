/*
 * Builds a tile menu's content as plain data for the tile at one list index. The exchange
 * submenu's targets come first. The action entries are then chosen by the tile's kind (camera 0,
 * screen 1, whiteboard 2), by whether the tile is the viewer's own, by whether the viewer is host
 * or assistant, and by whether a synchronised layout is followed. Entries carry ids and
 * localisation keys together with the tile's uid and source; ids() lists the entries without
 * separators. A popped-out tile yields only the popUp flag, and a placeholder yields only the
 * exchange list.
 */
#include "video/MtgVideoTileMenu.h"

#include "LocalizedString.h"

namespace {

// In this layout shared screens are not offered as exchange targets.
constexpr qint64 kLayoutLinearVert4 = 13;

bool isOwn(const VideoItem& item, const MtgVideoMenuContext& ctx) {
    // Uid 0 never counts as the viewer's own, even when selfUid is 0.
    return item.uid() != 0 && item.uid() == ctx.selfUid;
}

}  // namespace

MtgUIUserVideoPtr mtgVideoTileVideoEntry(const VideoItem& item) {
    // The entry is the one in the participant's video list whose source matches the tile; there is
    // none without a user or a match.
    if (!item.userInfo) return nullptr;
    for (const auto& v : item.userInfo->vctVideoInfo)
        if (v && v->sourceID == item.sourceID) return v;
    return nullptr;
}

bool mtgVideoTileVideoOn(const VideoItem& item) {
    auto v = mtgVideoTileVideoEntry(item);
    // Tests the enable bit of that entry's status; a tile without an entry counts as off.
    return v && (v->status & qint64(MtgUIUserVideoStatus::meetingVideoUserStatusVideoEnable)) != 0;
}

std::vector<MtgUIVideoMenuItemId> MtgVideoTileMenuModel::ids() const {
    std::vector<MtgUIVideoMenuItemId> out;
    for (const auto& e : entries)
        if (e.kind != MtgVideoMenuEntry::Kind::separator) out.push_back(e.id);
    return out;
}

MtgVideoTileMenuModel MtgVideoTileMenuModel::build(const MtgVideoItemList& items, int index, bool hasAudioPermission,
                                                   bool showDisplayName, qint64 layout,
                                                   const MtgVideoMenuContext& ctx) {
    MtgVideoTileMenuModel m;
    // An index outside the list, or one at a null tile, gives an empty model.
    if (index < 0 || size_t(index) >= items.size() || !items[size_t(index)]) return m;
    const VideoItem& tile = *items[size_t(index)];
    if (tile.isPopUp) {
        m.popUp = true;
        return m;
    }

    // The exchange submenu: every real tile, shares left out in the linear layout.
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& it = items[i];
        if (!it || it->isEmpetyItem) continue;
        if (layout == kLayoutLinearVert4 && it->dataType == 1) continue;
        QString title;
        if (it->dataType == 1)
            title = (it->userInfo ? it->userInfo->displayName : QString()) +
                    localizedString(QStringLiteral("video_right_menu_screen_sharing"));
        else if (it->dataType == 2)
            title = localizedString(QStringLiteral("video_right_menu_whiteboard"));
        else
            title = it->view ? it->view->name() : QString();
        m.exchange.push_back({int(i), title, int(i) == index});
    }
    // A placeholder gets the exchange list but no actions.
    if (tile.isEmpetyItem) return m;

    auto action = [&](MtgUIVideoMenuItemId id, const QString& key, const QString& arg = {}) {
        return MtgVideoMenuEntry{MtgVideoMenuEntry::Kind::action, id, key, arg, tile.uid(), tile.sourceID};
    };
    const bool own = isOwn(tile, ctx);
    const bool share = tile.dataType == 1;
    MtgVideoMenuEntry video;
    // isAddCanvas chooses pause or start: for one's own tile it governs sending, and for others
    // receiving, with screen wording on a share.
    if (own)
        video = tile.isAddCanvas ? action(MtgUIVideoMenuItemId::pauseVideoSend, "video_right_menu_send_video_pause")
                                 : action(MtgUIVideoMenuItemId::startVideoSend, "video_right_menu_send_video_start");
    else if (tile.isAddCanvas)
        video = action(MtgUIVideoMenuItemId::pauseVideoRecv, share ? "video_right_menu_screen_sharing_pause"
                                                                   : "video_right_menu_recv_video_pause");
    else
        video = action(MtgUIVideoMenuItemId::startVideoRecv, share ? "video_right_menu_screen_sharing_start_recv"
                                                                   : "video_right_menu_recv_video_start");
    const auto name = showDisplayName ? action(MtgUIVideoMenuItemId::hideDisplayName, "video_right_menu_hide_displayname")
                                      : action(MtgUIVideoMenuItemId::showDisplayName, "video_right_menu_show_displayname");
    const auto audioPerm = hasAudioPermission
                               ? action(MtgUIVideoMenuItemId::closeAudioPermission, "video_right_menu_audio_permission_close")
                               : action(MtgUIVideoMenuItemId::openAudioPermission, "video_right_menu_audio_permission_open");
    const bool videoOn = mtgVideoTileVideoOn(tile);
    const auto sep = MtgVideoMenuEntry::separator();
    auto& e = m.entries;

    if (ctx.selfHostOrAssist) {
        // Camera tiles get the full host set. Mute or unmute appears only with audio permission,
        // and the video entry appears for one's own tile or a live video, else a request to open
        // it. Permissions and name entries follow, then, unless the tile is the host's, setting
        // host and removal, with removal left out for userType 2.
        if (tile.dataType == 0) {
            const MtgUIUser* user = tile.userInfo.get();
            if (user && (user->permission & kMtgUIPermissionAudio)) {
                const bool audioOn = (user->status & qint64(MtgUIUserStatus::meetingUserStatusAudioEnable)) != 0;
                e.push_back(audioOn ? action(MtgUIVideoMenuItemId::mute, "video_right_menu_mute")
                                    : action(MtgUIVideoMenuItemId::unmute, "video_right_menu_mute_cancel"));
            }
            e.push_back(own || videoOn ? video : action(MtgUIVideoMenuItemId::openVideo, "video_right_menu_open_video"));
            e.push_back(action(MtgUIVideoMenuItemId::closeVideoPermission, "video_right_menu_video_permission_close"));
            e.push_back(audioPerm);
            e.push_back(action(MtgUIVideoMenuItemId::closeAVPermission, "video_right_menu_video_audio_permission_close"));
            e.push_back(sep);
            e.push_back(name);
            e.push_back(action(MtgUIVideoMenuItemId::modifyDisplayName, "video_right_menu_modify_displayname"));
            e.push_back(sep);
            const bool hostTile = tile.uid() != 0 && tile.uid() == ctx.hostUid;
            if (!hostTile) {
                e.push_back(action(MtgUIVideoMenuItemId::setHost, "video_right_menu_set_as_host"));
                if (!(user && user->userType == 2))
                    e.push_back(action(MtgUIVideoMenuItemId::kickOut, "video_right_menu_get_out", ctx.industryTypeWording));
            }
        } else if (share) {
            e.push_back(video);
            e.push_back(sep);
        } else if (tile.dataType == 2) {
            e.push_back(sep);
        }
    } else {
        // Non-hosts see the video entry only on their own tile or a live video; whiteboards add
        // nothing.
        if (tile.dataType == 0) {
            if (own || videoOn) e.push_back(video);
            e.push_back(sep);
            e.push_back(name);
        } else if (share) {
            if (own || videoOn) e.push_back(video);
            e.push_back(sep);
        }
    }

    // The exchange entry shows when no followed layout dictates the order, or to a host or
    // assistant, who may change the order.
    if (!ctx.followSyncLayout || ctx.selfHostOrAssist) {
        e.push_back(sep);
        e.push_back({MtgVideoMenuEntry::Kind::exchange, MtgUIVideoMenuItemId::exchangeUsers,
                     "video_right_menu_exchange_user", {}, tile.uid(), tile.sourceID});
    }
    return m;
}
