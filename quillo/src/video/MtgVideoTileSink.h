// What the video core and the state store ask of one tile's view: its canvas, its loading ring, its
// placeholder state, its name pill and audio icon, and its delayed re-layout. The library's tile view
// (MtgUIVideoNormalView) implements it; the core's tests use recording fakes. Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "MtgUIUser.h"
#include "MtgUserDefaultUtils.h"

class QWidget;

class MtgVideoTileSink {
public:
    virtual ~MtgVideoTileSink() = default;

    // The canvas the engine draws into: made on first use, put back into the tile when it was taken out.
    virtual QWidget* videoView() = 0;
    // The canvas if it was ever made, else null (never makes it).
    virtual QWidget* existingVideoView() const = 0;
    // With true: a new loading ring over the canvas (the tile waits for its first frame).
    virtual void startLoadingAnimation(bool start = true) = 0;
    // The ring goes and the canvas is taken out of the tile (kept for the next videoView()).
    virtual void stopLoadingAnimation() = 0;
    // The first frame arrived: the ring goes, the canvas stays.
    virtual void dropLoadingRing() {}
    // The participant's application went to (true) or came back from (false) the background.
    virtual void setBackground(bool inBackground) = 0;
    // The microphone icon for the participant and whether the microphone is open.
    virtual void updateAudioIcon(const MtgUIUserPtr& user, bool audioOpen) = 0;
    // The level meter of the audio icon, 0 to 1.
    virtual void setAudioLevel(float level) { (void)level; }
    // The display-name style (`nameSetTuple`) and its redraw.
    virtual void setNameStyle(DISPLAYNAMEPOSITION position, float fontSize, DISPLAYNAMECOLOR color) {
        (void)position, (void)fontSize, (void)color;
    }
    virtual void updateNameButton() {}
    // The camera-closed flag (`_isReasonCloseLocal`).
    virtual void setReasonCloseLocal(bool closed) { (void)closed; }
    // The name (`_name` and the name button's title).
    virtual void setName(const QString& name) { (void)name; }
    virtual QString name() const { return {}; }
    // Re-lays the tile out 0.8 s after the last request (earlier requests are dropped).
    virtual void scheduleLayout() {}
    // The tile as a widget, for the video area's views; null for a view that is not a widget.
    virtual QWidget* widget() { return nullptr; }
};

// Makes the tile view of a new record for its kind (-1 placeholder, 0 camera, 1 screen, 2 whiteboard). The
// library's maker builds MtgUIVideoNormalView (none without a QApplication); tests install their own.
using MtgVideoTileFactory = std::function<std::unique_ptr<MtgVideoTileSink>(qint64 dataType)>;
