// The tile sorter's re-sorts on meeting events, the received synchronised layout, and the speaker, level and
// failover relays to the view module.
#include <algorithm>
#include <unordered_map>

#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "QuilloKitCalls.h"
#include "video/MtgVideoLayout.h"
#include "video/MtgVideoSortImpl.h"

using namespace mtgvideo;

namespace {

// Spells a flag as text for the log lines below.
QString tf(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// Kind 1 is a shared screen and kind 2 a whiteboard, as the menu titles them; camera tiles are
// kind 0.
bool isShared(const VideoItem& item) {
    return item.dataType == 1 || item.dataType == 2;
}

// Where each participant's tiles and the whiteboards stand during one pass over a received layout: built once,
// kept up to date across the pass's exchanges (a pass of 49 positions over 1,000 tiles looks up 49 times).
class PassIndex {
public:
    // Holds a reference to the list, so the index stays right only while the list changes through
    // exchanges reported to exchanged(). Null tiles are left out of both tables.
    explicit PassIndex(const MtgVideoItemList& list) : _list(list) {
        for (size_t i = 0; i < list.size(); ++i) {
            const VideoItemPtr& t = list[i];
            if (!t) continue;
            _byUid[t->uid()].push_back(qint64(i));
            if (t->dataType == 2) _boards.push_back(qint64(i));
        }
    }
    // Answers the lowest matching position, because the stored positions lose list order after
    // exchanges. A whiteboard entry takes the first whiteboard of anyone, a screen entry any
    // screen of its uid whatever the source, and other kinds need the same kind and a non-null,
    // equal source.
    qint64 find(const MtgSyncSubItem& sub) const {
        qint64 best = -1;
        auto take = [&best](qint64 p) { best = best < 0 ? p : std::min(best, p); };
        if (sub.dataType == 2) {
            for (qint64 p : _boards) take(p);
            return best;
        }
        const auto it = _byUid.find(sub.uid);
        if (it == _byUid.end()) return -1;
        for (qint64 p : it->second) {
            const VideoItem& t = *_list[size_t(p)];
            const bool screen = t.dataType == 1 && sub.dataType == 1;
            const bool same = t.dataType == sub.dataType && !sub.sourceID.isNull() && t.sourceID == sub.sourceID;
            if (screen || same) take(p);
        }
        return best;
    }
    // The tiles at i and j were just exchanged.
    void exchanged(qint64 i, qint64 j) {
        const VideoItemPtr& atI = _list[size_t(i)];
        const VideoItemPtr& atJ = _list[size_t(j)];
        if (!atI || !atJ) return;
        // When both tiles belong to one uid, that uid's table already holds both positions, so
        // nothing moves. The board table changes only when exactly one of the two is a whiteboard.
        if (atI->uid() != atJ->uid()) {
            p_move(_byUid[atI->uid()], j, i);
            p_move(_byUid[atJ->uid()], i, j);
        }
        if ((atI->dataType == 2) != (atJ->dataType == 2)) p_move(_boards, atI->dataType == 2 ? j : i, atI->dataType == 2 ? i : j);
    }

private:
    // Rewrites the first match only; a position occurs at most once per table, since a tile sits
    // at one index.
    static void p_move(std::vector<qint64>& positions, qint64 from, qint64 to) {
        for (auto& p : positions)
            if (p == from) {
                p = to;
                return;
            }
    }
    const MtgVideoItemList& _list;
    std::unordered_map<qint64, std::vector<qint64>> _byUid;
    std::vector<qint64> _boards;
};

}  // namespace

// Any value outside the range from floatLayout to defaultLayout becomes autoLayout.
qint64 mtgvideo::validSyncLayout(qint64 layout) {
    return (layout >= floatLayout && layout <= defaultLayout) ? layout : qint64(autoLayout);
}

// ----- re-sorts on meeting events -----

void MtgVideoSortImpl::p_moveTiles(const std::vector<VideoItemPtr>& tiles) {
    // Each tile is looked up by identity at every step, because each exchange shifts indexes. A
    // target outside the list is logged and the tile stays where it is.
    for (const auto& tile : tiles) {
        const qint64 from = indexOf(tile);
        if (from < 0) continue;  // an earlier move's reload took it out
        const qint64 to = targetIndex(*tile);
        if (from == to) continue;
        const qint64 n = qint64(_videoItemArr.size());
        if (to < 0 || to >= n) {
            p_log("p_moveTiles", QStringLiteral(",error,newIndex=%1,oldIndex=%2,videoItemCount=%3").arg(to).arg(from).arg(n));
            continue;
        }
        exchangeItems(from, to, true, true);
    }
}

// Nothing moves when the presenter already heads the list. Otherwise only the presenter's camera
// tiles move to where targetIndex now places them; placeholders, screens and whiteboards stay.
void MtgVideoSortImpl::onModifyPresenter(qint64 uid) {
    if (!_meetingReady || _videoItemArr.empty()) return;
    const VideoItemPtr& first = _videoItemArr.front();
    if (first && first->uid() == uid) return;
    std::vector<VideoItemPtr> tiles;
    for (const auto& t : _videoItemArr.tilesOf(uid))
        if (!t->isEmpetyItem && !isShared(*t)) tiles.push_back(t);
    p_moveTiles(tiles);
}

void MtgVideoSortImpl::onModifyPermission(qint64 uid) {
    // Permission changes reorder tiles only under the audio-priority sort and only while no
    // synchronised layout is followed, since a followed layout sets the order itself.
    if (!_meetingReady || MtgEngineMgr::shared().isFollowSyncLayout() || !_isAudioSortPriority) return;
    p_moveTiles(_videoItemArr.tilesOf(uid));
}

void MtgVideoSortImpl::resortWhiteboards() {
    if (!_meetingReady || MtgEngineMgr::shared().isFollowSyncLayout()) return;
    std::vector<VideoItemPtr> boards;
    for (const auto& t : _videoItemArr)
        if (t && t->dataType == 2) boards.push_back(t);
    p_moveTiles(boards);
}

// ----- the received synchronised layout -----

qint64 MtgVideoSortImpl::indexOfSyncSubItem(const MtgSyncSubItem& sub) const {
    // Whiteboards match by kind alone, so the first whiteboard in the list answers for any
    // received whiteboard entry, whatever its uid.
    if (sub.dataType == 2) {
        for (size_t i = 0; i < _videoItemArr.size(); ++i)
            if (_videoItemArr[i] && _videoItemArr[i]->dataType == 2) return qint64(i);
        return -1;
    }
    for (const auto& t : _videoItemArr.tilesOf(sub.uid)) {
        const bool screen = t->dataType == 1 && sub.dataType == 1;
        const bool same = t->dataType == sub.dataType && !sub.sourceID.isNull() && t->sourceID == sub.sourceID;
        if (screen || same) return indexOf(t);
    }
    return -1;
}

qint64 MtgVideoSortImpl::syncVisibleCount() const {
    // Float counts only real tiles, while other layouts count placeholders too: with 3 real tiles
    // padded to 9, S is 3 in float and 9 otherwise.
    return _videoLayout == floatLayout ? _currentRealVideoItem : _currentAllVideoItem;
}

void MtgVideoSortImpl::sortWhenReceiveSyncLayout(const std::shared_ptr<MtgSyncLayout>& syncLayout) {
    auto& store = MtgEngineMgr::shared();
    if (!syncLayout || !_meetingReady || !store.isFollowSyncLayout() || syncLayout->vctSyncSubItem.empty()) return;
    // With needSortSync only the order is taken: the received layout is neither stored nor
    // applied.
    const bool orderOnly = store.needSortSync();
    // Another participant's value: anything outside the table stands for the automatic layout.
    const qint64 received = validSyncLayout(syncLayout->layout);
    if (received != syncLayout->layout)
        p_log("sortWhenReceiveSyncLayout", QStringLiteral(",sync,error,layout=%1").arg(syncLayout->layout));
    if (!orderOnly) {
        _videoSyncLayoutDuringScreenShare = received;
        _bFixSyncLayoutDuringScreenShare = syncLayout->bLayoutFixed;
    }
    const auto& share = store._screenShareInfo;
    p_log("sortWhenReceiveSyncLayout", QStringLiteral(",sortSync=%1, layout=%2,fix=%3,hasScreen=%4")
                                           .arg(tf(orderOnly)).arg(received).arg(tf(syncLayout->bLayoutFixed), tf(share.isExist)));
    const bool selfSharer = share.uid != 0 && store._selfUid != 0 && share.uid == store._selfUid;
    // When false, each entry's target is its place in the list rather than its pos, and S bounds
    // nothing. This happens for the sharer, for order-only syncs, and while a share is shown with
    // the meeting window full screen.
    const bool adopt = !selfSharer && !orderOnly && (!share.isExist || !store.meetingWindowIsFullScreen);

    // `pos` is eight bits wide: a list longer than its range is not one the syncer could have sent.
    const auto& subs = syncLayout->vctSyncSubItem;
    const size_t count = std::min<size_t>(subs.size(), 256);
    if (adopt) {
        qint64 layout = received;
        // An unfixed layout other than float becomes automatic, while a fixed one keeps its
        // validated value.
        if (!syncLayout->bLayoutFixed && syncLayout->layout != floatLayout) layout = autoLayout;
        else if (syncLayout->layout == -1) layout = floatLayout;  // a fixed "none", as at meeting ready
        setVideoLayoutType(layout, false);
    }
    // Read after the layout is applied, because S depends on _videoLayout.
    const qint64 s = syncVisibleCount();
    p_log("sortWhenReceiveSyncLayout", QStringLiteral(",%1,videoLayout=%2,realCount=%3,allCount=%4")
                                           .arg(adopt ? QStringLiteral("sync") : QStringLiteral("sort"))
                                           .arg(_videoLayout).arg(_currentRealVideoItem).arg(_currentAllVideoItem));
    // Built after the layout change, so it indexes the list the exchanges will act on.
    PassIndex index(std::as_const(_videoItemArr));
    qint64 skipped = 0;
    for (size_t k = 0; k < count; ++k) {
        const auto& sub = subs[k];
        // Each source not found earlier moves later targets up by one. With pos values 0, 1 and 2
        // where the source at pos 1 is missing, the entry with pos 2 lands at index 1.
        const qint64 target = (adopt && sub ? qint64(sub->pos) : qint64(k)) - skipped;
        if (adopt) {
            // A target beyond S is logged and dropped without counting as skipped.
            if (target > s - 1) {
                p_log("sortWhenReceiveSyncLayout", QStringLiteral(",sync,error,newIndex=%1,currentShowItem=%2").arg(target).arg(s));
                continue;
            }
        }
        const qint64 current = sub ? index.find(*sub) : -1;
        if (current == -1) {
            ++skipped;
            continue;
        }
        // A `pos` below the sources skipped before it: no place in the list, never an exchange.
        if (target < 0) {
            p_log("sortWhenReceiveSyncLayout", QStringLiteral(",sync,error,newIndex=%1,skipped=%2").arg(target).arg(skipped));
            continue;
        }
        if (current == target) continue;
        const qint64 last = qint64(_videoItemArr.size()) - 1;
        // A target past the list's end stops the whole pass, not only this entry.
        if (target > last || current > last) {
            p_log("sortWhenReceiveSyncLayout", QStringLiteral(",sync,error,newIndex=%1,oldIndex=%2,videoItemCount=%3")
                                                   .arg(target).arg(current).arg(last + 1));
            return;
        }
        // Only a side landing inside S is reloaded. With S = 4, exchanging index 6 into index 2
        // passes false for the first side and true for the second.
        exchangeItems(current, target, current < s, target < s);
        // Keeps the index in step, so later finds see the tiles' new positions.
        index.exchanged(current, target);
    }
}

// ----- speakers and failover -----

void MtgVideoSortImpl::addAudioUser(qint64 uid) {
    const MtgUIUserPtr user = MtgEngineMgr::shared().userForUid(uid);
    // Uids the store does not know are dropped, so the list can be shorter than the report.
    if (!user) return;
    _audioUserArr.push_back({uid, user->displayName, 0});
}

void MtgVideoSortImpl::onActiveSpeaker(const std::vector<quint32>& uids) {
    // Rebuilt on every report even when the speaker view is hidden; the names are pushed to the
    // view only while it shows.
    _audioUserArr.clear();
    for (const quint32 uid : uids) addAudioUser(qint64(uid));
    if (_area->isShowSpeakerViewWindow()) _area->setSpeakerName(_audioUserArr);
}

void MtgVideoSortImpl::onMeetingFailover(qint64 state) {
    // Only state 0 (show) and state 1 (close) act; any other state returns before the share filter
    // is updated.
    if (state == 0) _area->showFailoverWindow();
    else if (state == 1) _area->closeFailoverWindow();
    else return;
    quillokit::updateExcludeShareFilter(MtgEngineMgr::shared().mtgScreenShareKit());
}

// ----- the tile menu's exchange -----

bool MtgVideoSortImpl::exchangeFromMenu(qint64 i, qint64 j) {
    auto& store = MtgEngineMgr::shared();
    if (!store.canChangeVideoOrder()) return false;
    // Becoming the syncer comes before the range check, so a permitted caller with bad indexes
    // still becomes the syncer but gets false.
    store.setSelfAsSyncer();
    const qint64 n = qint64(_videoItemArr.size());
    if (i < 0 || j < 0 || i >= n || j >= n) return false;
    exchangeItems(i, j, true, true);
    return true;
}
