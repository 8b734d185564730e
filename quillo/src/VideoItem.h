// A video tile's record and the least of its view that the state store needs: the canvas view the engine
// draws the local camera into, and the loading ring that goes when the camera closes. The video area
// module builds its tiles on these.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <unordered_map>
#include <vector>

#include "MtgUIUser.h"

// Engine value types as the UI passes them (their numbers are the engine's).
using MtgVideoProfileType = qint64;
using MtgVideoRenderMode = qint64;

// The view of one video tile.
class MtgUIVideoNormalView : public QWidget {
public:
    explicit MtgUIVideoNormalView(QWidget* parent = nullptr);
    ~MtgUIVideoNormalView() override;

    // The tile's canvas view: made on first read (background "#3F454A"), placed in the tile, and the same
    // view on every later read.
    QWidget* videoView();
    // The canvas view if it was made, else null (never makes it).
    QWidget* existingVideoView() const { return _videoView; }

    // Shows the loading ring (the tile waits for its first frame).
    void startLoadingAnimation();
    // Without a canvas view nothing; otherwise the loading ring goes, and the canvas view, when attached to
    // the tile, is detached from it (the tile keeps it for the next opening).
    void stopLoadingAnimation();

    // Redraws the microphone icon for the tile's participant and whether its audio is open.
    virtual void updateAudioIcon(const MtgUIUserPtr& user, bool audioOpen);
    // Shows (true) or removes the placeholder of a participant whose application is in the background.
    virtual void setBackground(bool inBackground);

    bool isLoading() const { return _isLoading; }
    bool isAudioOpen() const { return _isAudioOpen; }
    bool isInBackground() const { return _isInBackground; }
    bool isVideoViewDetached() const { return _isVideoViewDetached; }

private:
    QPointer<QWidget> _videoView;
    bool _isLoading = false;
    bool _isVideoViewDetached = false;
    bool _isAudioOpen = false;
    bool _isInBackground = false;
};

// One video tile. Shared by identity (std::shared_ptr) between the tile sorter and the state store.
class VideoItem {
public:
    QString sourceID;                  // the source the tile shows, compared as text with MtgUIUserVideo
    MtgVideoProfileType videoProfile = 0;  // the profile the stream was opened with
    bool isAddCanvas = false;          // a render canvas is registered for the tile
    bool isSubscribe = false;          // the stream is opened
    MtgUIUserPtr userInfo;             // the tile's participant, the same record as the store's
    MtgVideoRenderMode renderMode = 0;
    qint64 dataType = 0;               // 0 camera, 1 shared screen, 2 whiteboard
    bool isPause = false;              // the tile's stream is paused
    bool isPopUp = false;              // a shared screen shown over the whole meeting
    QPointer<MtgUIVideoNormalView> view;  // the tile's view (owned by the video area)
};

using VideoItemPtr = std::shared_ptr<VideoItem>;

// The tile sorter's tiles in their shown order, with an index of each participant's tiles so that finding
// them stays cheap in a meeting of thousands. It reads like a std::vector of tiles. A tile appended with
// push_back is indexed at once; any other writing access (a non-const iterator or element, insert, erase,
// assignment; re-sorting goes through these) marks the index stale and the next lookup rebuilds it from the
// list, so read the list through a const reference where nothing is written. A record given another uid in
// place is caught by MtgUIUser::uidChanges, and every tile a lookup answers with is checked against its
// participant (a mismatch rebuilds the index). Main thread only.
class MtgVideoItemList {
public:
    using Items = std::vector<VideoItemPtr>;
    using value_type = VideoItemPtr;
    using size_type = Items::size_type;
    using iterator = Items::iterator;
    using const_iterator = Items::const_iterator;

    MtgVideoItemList() = default;
    MtgVideoItemList(Items items) : _items(std::move(items)) {}
    MtgVideoItemList& operator=(Items items);

    const Items& items() const { return _items; }
    size_type size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }
    const_iterator cbegin() const { return _items.cbegin(); }
    const_iterator cend() const { return _items.cend(); }
    const VideoItemPtr& operator[](size_type i) const { return _items[i]; }
    const VideoItemPtr& front() const { return _items.front(); }
    const VideoItemPtr& back() const { return _items.back(); }

    // Writing access: the index is rebuilt on the next lookup.
    iterator begin() { return _touch().begin(); }
    iterator end() { return _touch().end(); }
    VideoItemPtr& operator[](size_type i) { return _touch()[i]; }
    VideoItemPtr& front() { return _touch().front(); }
    VideoItemPtr& back() { return _touch().back(); }
    iterator insert(const_iterator pos, VideoItemPtr item) { return _touch().insert(pos, std::move(item)); }
    iterator erase(const_iterator pos) { return _touch().erase(pos); }
    iterator erase(const_iterator first, const_iterator last) { return _touch().erase(first, last); }
    void pop_back() { _touch().pop_back(); }
    void reserve(size_type n) { _items.reserve(n); }

    void push_back(VideoItemPtr item);
    void clear();

    // The participant's tiles, in list order (tiles without a participant belong to nobody).
    std::vector<VideoItemPtr> tilesOf(qint64 uid) const;

private:
    Items& _touch() {
        _stale = true;
        return _items;
    }
    void _rebuild() const;
    bool _lookup(qint64 uid, std::vector<VideoItemPtr>& tiles) const;

    Items _items;
    mutable std::unordered_map<qint64, std::vector<size_type>> _index;  // positions, ascending
    mutable bool _stale = true;
    mutable quint64 _indexedUidChanges = 0;
};

Q_DECLARE_METATYPE(VideoItemPtr)
