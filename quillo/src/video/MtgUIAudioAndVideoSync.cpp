// The video controller's side of the synchronised layout: what it receives goes to the sorter, what the
// syncer shows goes out once a second.
#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "video/MtgUIAudioAndVideoImpl.h"
#include "video/MtgVideoLayout.h"

namespace {

// Source path written into this file's log lines.
const char kFile[] = "quillo/src/video/MtgUIAudioAndVideoSync.cpp";

}  // namespace

// Stores the received layout before handing it to the sorter, so `_syncLayout` already holds it
// while the sorter re-sorts.
void MtgUIAudioAndVideoImpl::onModifyMeeting(const std::shared_ptr<MtgSyncLayout>& syncLayout) {
    _syncLayout = syncLayout;
    _videoSortModule.sortWhenReceiveSyncLayout(syncLayout);
}

// Runs the recording step for every participant, then publishes only when the local participant is
// the syncer; `_syncLayout` changes only when the publish call returns 0.
void MtgUIAudioAndVideoImpl::p_sendMeetingSyncInfo() {
    const auto& store = MtgEngineMgr::shared();
    const qint64 self = store._selfUid, host = store._hostUid, syncer = store._syncerUid;
    const auto& share = store._screenShareInfo;
    // A zero uid never counts as the sharer, so an unset local uid cannot match an unset share
    // uid.
    const bool selfSharer = share.uid != 0 && self != 0 && share.uid == self;
    // The host records only while nobody shares; the sharer records regardless of role.
    if ((self != 0 && host != 0 && self == host && !share.isExist) || selfSharer) p_serverRecord();
    else _recordSender.clear();  // whoever publishes next sends its first list
    // Returns when the local uid or the syncer uid is zero, or when they differ.
    if (self == 0 || syncer == 0 || self != syncer) return;

    auto& sort = _videoSortModule;
    auto layout = std::make_shared<MtgSyncLayout>();
    // During a share, the share-time layout and fix flag are used only by the sharer or a
    // full-screen meeting window; everyone else uses the normal ones.
    if (share.isExist && (selfSharer || store.meetingWindowIsFullScreen)) {
        layout->layout = sort._videoSyncLayoutDuringScreenShare;
        layout->bLayoutFixed = sort._bFixSyncLayoutDuringScreenShare;
    } else {
        layout->layout = sort._videoLayout;
        layout->bLayoutFixed = sort._bFixLayout;
    }
    const auto& list = sort._videoItemArr;
    const qint64 count = qint64(list.size());
    // The float layout uses the list's length; grids use their capacity. Example: nineLayout with
    // 7 tiles gives 9 positions, and positions 7 and 8 are logged and skipped.
    const qint64 positions = layout->layout == mtgvideo::floatLayout ? count : mtgvideo::positionsForLayout(layout->layout);
    sort._currentAllVideoItem = positions;
    // A position is eight bits wide: a float strip of more tiles publishes its first 256.
    for (qint64 i = 0; i < positions && i < 256; ++i) {
        if (i >= count) {
            MtgLogLocal::debug(QStringLiteral("[app],%1,p_sendMeetingSyncInfo(),sync error,item is empty,count=%2,layout=%3")
                                   .arg(QLatin1String(kFile)).arg(positions).arg(layout->layout));
            continue;
        }
        const VideoItemPtr& tile = list[size_t(i)];
        // Null and placeholder tiles publish nothing, so `pos` keeps the list index and can leave
        // gaps.
        if (!tile || tile->isEmpetyItem) continue;
        auto sub = std::make_shared<MtgSyncSubItem>();
        sub->uid = tile->uid();
        sub->sourceID = tile->sourceID;
        sub->dataType = tile->dataType;
        sub->fullScreen = false;
        sub->pos = quint8(i);
        layout->vctSyncSubItem.push_back(std::move(sub));
    }
    // A nonzero result (6 from the library's calls when there is no control kit) leaves the
    // previous `_syncLayout` in place.
    if (_calls.setMeetingSyncInfo(*layout) != 0) return;
    _syncLayout = layout;
    MtgLogLocal::debug(QStringLiteral("[app],%1,p_sendMeetingSyncInfo(),sync success,fix=%2,count=%3,type=%4")
                           .arg(QLatin1String(kFile), layout->bLayoutFixed ? QStringLiteral("true") : QStringLiteral("false"))
                           .arg(layout->vctSyncSubItem.size()).arg(layout->layout));
}
