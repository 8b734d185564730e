// MtgUISpeakerViewWindowController: the small floating strip of the video area, used twice: the now-speaking
// window ("audioSpeakerWindow": "Speaking: " and the speakers' names) and the failover notice
// ("failoverViewWindow": an icon and the reconnecting text). A frameless tool window that takes no focus, kept
// above the window it follows and moved with it. Its frames are computed in the parent's bottom-left terms by
// the pure functions below and then mapped onto the screen. Main thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QRect>
#include <functional>
#include <optional>
#include <vector>

#include "ui/FloatingWindow.h"
#include "video/AudioUser.h"

namespace speakerview {

// Height of the video list's top bar, kept free above the now-speaking strip over the list.
constexpr int videoListTopBarHeight = 30;

// The name shortened to `maxWidth`: user-perceived characters counted 2 when their UTF-8 form is exactly three
// bytes (CJK) and 1 otherwise; the characters before the one that overflows, then "...". A name exactly as wide
// stays whole.
QString truncatedName(const QString& name, int maxWidth);
// The now-speaking text: the prefix, then each name shortened by the number of speakers, the names parted by
// "; ".
QString speakerText(const QString& prefix, const std::vector<AudioUser>& users);
// Width of the measuring sample in the 14-point system font (decides both windows' widths).
double sampleWidth();

// A rectangle with its origin at the bottom left (x, y, w, h).
struct BLRect {
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const BLRect&) const = default;
};
// The now-speaking window over `parent` (its frame, title allowance `title`): a full-width strip under the
// video list's top bar, or centred under the parent's title bar.
BLRect speakerWindowFrame(const BLRect& parent, bool videolistParent, double title, double s);
// The failover window: centred under the parent's title bar, or at the main screen's top right (`screen` w, h)
// over the video list and without a parent.
BLRect failoverWindowFrame(const std::optional<BLRect>& parent, bool videolistParent, double title, double s,
                           QSizeF screen);

}  // namespace speakerview

class MtgUISpeakerViewWindowController : public FloatingWindow {
public:
    // `identifier`: "audioSpeakerWindow" or "failoverViewWindow".
    explicit MtgUISpeakerViewWindowController(const QString& identifier);
    ~MtgUISpeakerViewWindowController() override;

    std::function<void(bool)> trackAreaClosure;
    bool isVideolistParent = false;
    QLabel* tipLabel() const { return _tipLabel; }
    QLabel* tipImage() const { return _tipImage; }

    // The names of those speaking now; the strip stays hidden while nobody speaks (an empty "Speaking:" bar
    // says nothing) and comes back when someone does, if it is meant to be shown.
    void setSpeakerName(const std::vector<AudioUser>& users);
    void setVisible(bool visible) override;
    void updateSpeakerWindowFrame();
    void updateFailoverWindowFrame();
    void updateCornerRadius();
    void updateBackgroundColor(bool opaque);
    // The title allowance of a parent: its frame's top above its content (0 without a window manager, and while
    // Qt does not know the window manager's frame extents yet).
    static double titleAllowance(const QRect& parentFrame, const QRect& parentContent);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // `frame` mapped onto the screen from the parent's frame `parentFrame` (the main screen without one).
    void p_setFrame(const speakerview::BLRect& frame, const std::optional<QRect>& parentFrame);
    QLabel* _tipLabel = nullptr;
    QLabel* _tipImage = nullptr;
    QColor _background = QColor(0, 0, 0, 128);
    int _cornerRadius = 5;
    bool _wantsVisible = false;
    bool _nobodySpeaks = false;  // the failover notice never names speakers
};
