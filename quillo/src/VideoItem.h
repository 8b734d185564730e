// A video tile's record and the least of its view that the state store needs: the canvas view the engine
// draws the local camera into, and the loading ring that goes when the camera closes. The video area
// module builds its tiles on these.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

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
    QPointer<MtgUIVideoNormalView> view;  // the tile's view (owned by the video area)
};

using VideoItemPtr = std::shared_ptr<VideoItem>;

Q_DECLARE_METATYPE(VideoItemPtr)
