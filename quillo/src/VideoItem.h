// A video tile's record and the ordered tile list of the video area. The tile's view is reached through
// MtgVideoTileSink (the library's view is MtgUIVideoNormalView, declared below for the modules that place it).
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <unordered_map>
#include <vector>

#include "MtgUIUser.h"
#include "video/MtgVideoTileSink.h"

// Engine value types as the UI passes them (their numbers are the engine's).
using MtgVideoProfileType = qint64;
using MtgVideoRenderMode = qint64;

// A record's hold on its tile view. A view the record made (owned) goes with the record; a view lent to it
// (a plain pointer, as tests and tools do) is never freed by it. A widget view that something else freed
// reads as none, so a record never reaches a dead view.
class MtgVideoTileRef {
public:
    MtgVideoTileRef() = default;
    MtgVideoTileRef(std::nullptr_t) {}
    MtgVideoTileRef(MtgVideoTileSink* lent) { _set(lent, false); }
    explicit MtgVideoTileRef(std::unique_ptr<MtgVideoTileSink> owned) { _set(owned.release(), true); }
    MtgVideoTileRef(MtgVideoTileRef&& other) noexcept { *this = std::move(other); }
    MtgVideoTileRef& operator=(MtgVideoTileRef&& other) noexcept;
    MtgVideoTileRef(const MtgVideoTileRef&) = delete;
    MtgVideoTileRef& operator=(const MtgVideoTileRef&) = delete;
    ~MtgVideoTileRef() { _release(); }

    MtgVideoTileSink* get() const { return (_isWidget && !_widget) ? nullptr : _tile; }
    MtgVideoTileSink* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool owned() const { return _owned; }
    // The tile as a widget (what share and whiteboard views are placed in); null without one.
    QWidget* widget() const;

private:
    void _set(MtgVideoTileSink* tile, bool owned);
    void _release();
    MtgVideoTileSink* _tile = nullptr;
    QPointer<QWidget> _widget;
    bool _isWidget = false;
    bool _owned = false;
};

// One tile of the video area: a participant's camera (kind 0), the shared screen (1), the whiteboard (2) or
// an empty placeholder (-1) that keeps a grid cell free. Shared by identity (std::shared_ptr) between the
// tile sorter, the video views and the state store; never copied.
class VideoItem {
public:
    // An empty placeholder: kind -1, a blank participant, no source, and a tile view for kind -1.
    VideoItem();
    // A real tile of `dataType` for the participant's source, with a tile view for that kind.
    VideoItem(MtgUIUserPtr user, const QString& sourceID, qint64 dataType);
    VideoItem(const VideoItem&) = delete;
    VideoItem& operator=(const VideoItem&) = delete;

    QString sourceID;                      // camera source id, "screen-default", "whiteboard-default", or empty
    QString sourceName;                    // the camera's source name
    MtgVideoProfileType videoProfile = 2;  // the profile of the last successful subscription
    bool isAddCanvas = false;              // a canvas is bound (camera) or the content is shown (shared)
    bool isSubscribe = false;              // the stream is subscribed
    bool isPause = false;                  // receiving paused from the tile menu: never subscribed
    qint64 dataType = -1;                  // -1 placeholder, 0 camera, 1 shared screen, 2 whiteboard
    MtgUIUserPtr userInfo;                 // the tile's participant; a blank user for placeholders
    MtgVideoRenderMode renderMode = 3;     // render mode of the tile's canvas
    MtgVideoTileRef view;                  // the tile's view
    bool isFullScreen = false;             // shown in the video area's main view
    bool isEmpetyItem = false;             // an empty placeholder
    bool isPopUp = false;                  // the shared screen is shown full screen outside the collection

    // The participant's uid (0 without a participant).
    qint64 uid() const { return userInfo ? userInfo->uid : 0; }

    // The maker of new tiles' views (the library's by default); tests install their own.
    static void setTileFactory(MtgVideoTileFactory factory);
    static const MtgVideoTileFactory& tileFactory();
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

#include "ui/audioAndVideo/MtgUIVideoNormalView.h"
