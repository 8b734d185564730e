// MtgVideoSortImpl: the tile sorter. It keeps every tile of the video area in display order (placeholders
// included), chooses the layout by tile count or keeps the user's fixed one, pads the list with placeholders
// to the layout's positions, inserts and removes tiles with the exact inserts, deletes and reloads it sends
// its view module, and posts "videoLayoutType" and "videoCountChange". It owns the view module (made by an
// injected factory) and shares its tile list with it by identity. Main thread only.
#pragma once

#include <QPoint>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "MtgSyncLayout.h"
#include "QuilloModules.h"
#include "video/AudioUser.h"
#include "video/MtgVideoAreaSink.h"

class MtgUIVideoItemRightMenu;

// A tile named by what it shows (its participant, its source and its kind), not by its place.
struct MtgVideoTileKey {
    qint64 uid = 0;
    QString sourceID;
    qint64 dataType = 0;
};

class MtgVideoSortImpl : public MtgVideoSort {
public:
    // `makeArea` makes the view module; empty: the library's.
    explicit MtgVideoSortImpl(MtgVideoAreaFactory makeArea = {});
    ~MtgVideoSortImpl() override;
    MtgVideoSortImpl(const MtgVideoSortImpl&) = delete;
    MtgVideoSortImpl& operator=(const MtgVideoSortImpl&) = delete;

    // The library's view module maker (set by the views; tests install their own through the constructor).
    static MtgVideoAreaFactory& defaultAreaFactory();

    MtgVideoAreaSink* area() const { return _area.get(); }

    // ---- MtgVideoSort ----
    void setParent(QWidget* parent) override;
    void onMeetingFailover(qint64 state) override;
    void onUserLeave(qint64 uid) override;
    void updateAudioLevel(qint64 uid, qint64 level) override;
    void onUserFirstVideoFrame(qint64 uid, const QString& sourceID) override;
    void setVideoLayoutType(qint64 layout, bool forceLayout) override;
    void onModifyPresenter(qint64 uid) override;
    void onModifyPermission(qint64 uid) override;
    void onActiveSpeaker(const std::vector<quint32>& uids) override;
    void sortWhenReceiveSyncLayout(const std::shared_ptr<MtgSyncLayout>& syncLayout) override;

    // ---- layout ----
    void applyLayout(qint64 layout);
    void saveLayoutBeforeFullScreenShare();
    void showCollectionIfHidden();
    void hideCollectionIfShown();
    // The strip's fold around a share: the first shared screen or whiteboard tile notes whether the strip of
    // the float layout was folded before it; once the last such tile went (or the meeting was cleared) the
    // strip is folded or unfolded as it was, so a fold the share forced does not outlive it. A fold the user
    // chose during the share (the fold button) stays: it drops the note.
    void noteFoldBeforeShare();
    void restoreFoldAfterShare();
    // Whether a shared-screen or whiteboard tile is listed.
    bool hasSharedTile() const;
    // The first layout when the meeting becomes ready, with the last received synchronised layout (or none).
    void onMeetingReady(const std::shared_ptr<MtgSyncLayout>& syncLayout);

    // ---- adding and removing ----
    void onAddVideoPermission(qint64 uid, const QString& sourceID, const VideoItemPtr& item,
                              const std::shared_ptr<MtgSyncLayout>& syncInfo);
    void removeTile(const VideoItemPtr& item);
    void removeItem(const VideoItemPtr& item);
    VideoItemPtr findItem(qint64 uid, const QString& sourceID, qint64 dataType) const;
    // The first placeholder and its index, or none and -1.
    std::pair<VideoItemPtr, qint64> firstPlaceholder() const;
    // Every tile's callback, then an empty list, a reset view module and the counts back to 0.
    void clearAll(const std::function<void(const VideoItemPtr&)>& each);

    // ---- ordering ----
    qint64 targetIndex(const VideoItem& item) const;
    qint64 syncPosition(const VideoItem& item, const std::shared_ptr<MtgSyncLayout>& syncLayout) const;
    // Exchanges two tiles (both indexes inside the list) and refreshes the views.
    void exchangeItems(qint64 i, qint64 j, bool reloadFirst, bool reloadSecond);
    void resortAll();
    void resortWhiteboards();
    // The tile menu's exchange of two list indexes (unconverted, also in float): only for those who may change
    // the order, who become the syncer first. False when nothing was exchanged.
    bool exchangeFromMenu(qint64 i, qint64 j);
    // The list index of the first tile a received sub-item names, or -1.
    qint64 indexOfSyncSubItem(const MtgSyncSubItem& sub) const;
    // The visible count S that received positions are judged by.
    qint64 syncVisibleCount() const;

    // ---- the tile menu ----
    // Opens the context menu of the tile at list index `index` at `globalPos` and runs it until it closes (the
    // view module's right click). The choice is handled here (names, exchange) and passed on.
    void p_rightMenu(qint64 index, QPoint globalPos);
    // Every chosen entry with its tile; the video controller installs it when the meeting becomes ready.
    std::function<void(MtgUIVideoMenuItemId, const VideoItemPtr&)> videoItemRightClickedClosure;
    // Hears each tile menu before it runs (tools and tests look at it or choose in it).
    std::function<void(MtgUIVideoItemRightMenu&)> menuOpening;

    // ---- tile indicators ----
    void addAudioUser(qint64 uid);
    void setCloseReason(qint64 uid, const QString& sourceID, qint64 status);

    // The index of a tile in the list (by identity), or -1.
    qint64 indexOf(const VideoItemPtr& item) const;

    // ---- fields ----
    // Hears every camera tile whose stream showed its first frame (after its ring went); for tools.
    std::function<void(const VideoItemPtr&)> firstFrameShown;
    std::function<void()> exitAudioOnlyByLocal;
    // Hears each shared-screen or whiteboard tile just before it leaves the list (the video controller ends
    // its showing, so the module whose view sits in the tile takes it out first).
    std::function<void(const VideoItemPtr&)> sharedTileLeaving;
    bool _isAudioSortPriority = false;
    qint64 _videoLayout = 0;
    bool _bFixLayout = false;
    qint64 _videoLayoutBeforeFullScreenShare = 0;
    bool _bShowVideoCollectionBeforeScreenShareFullScreen = false;
    std::optional<bool> _collectionHiddenBeforeShare;  // see noteFoldBeforeShare()
    qint64 _videoSyncLayoutDuringScreenShare = 0;
    bool _bFixSyncLayoutDuringScreenShare = false;
    qint64 _videoLayoutBeforeScreenShare = 0;
    bool _bFixLayoutBeforeScreenShare = false;
    qint64 _currentRealVideoItem = 0;
    qint64 _currentAllVideoItem = 0;
    bool _meetingReady = false;
    std::vector<AudioUser> _audioUserArr;  // the speakers of the last report, in report order

private:
    void p_deleteFromView(qint64 listIndex);
    void p_log(const char* operation, const QString& text) const;
    bool p_isPresenterTile(const VideoItem& item) const;
    // Moves each tile (collected first, in list order) to its target, one exchange each.
    void p_moveTiles(const std::vector<VideoItemPtr>& tiles);
    std::unique_ptr<MtgVideoAreaSink> _area;
    // Gone with the sorter: callbacks that may outlive it (a copy running in a menu's loop) check it.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
