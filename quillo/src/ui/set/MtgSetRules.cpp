/*
 * Pure rules of the settings page: how many camera clarity choices a meeting allows and which one
 * is selected, the lists for the two camera slots, and lit volume bars. They also cover the
 * display-name font, colour and position menus, and the mapping between scroll positions and tabs
 * in a bottom-up coordinate system. The rest pick the speaker to select, the kind of audio device
 * change and whether a help address may be opened. Only chooseSpeaker changes anything, by
 * rewriting the speakers' selection flags.
 */
#include "ui/set/MtgSetRules.h"

#include <QUrl>
#include <algorithm>
#include <cmath>

#include "LocalizedString.h"

namespace mtgset {

int cameraClarityCount(std::optional<qint64> meetingMaximum) {
    // Only 2 to 4 choices are offered; no maximum, or any other value, leaves just the first.
    if (meetingMaximum && *meetingMaximum >= 2 && *meetingMaximum <= 4) return static_cast<int>(*meetingMaximum);
    return 1;
}

QStringList cameraClarityKeys(std::optional<qint64> meetingMaximum) {
    static const QStringList all = {QStringLiteral("set_btn_definition_smooth"),
                                    QStringLiteral("set_btn_definition_standard"),
                                    QStringLiteral("set_btn_definition_high"),
                                    QStringLiteral("set_btn_definition_veryHigh")};
    return all.mid(0, cameraClarityCount(meetingMaximum));
}

int cameraClarityIndex(std::optional<qint64> storedProfile, int count) {
    // The stored profile counts from 1: with 4 choices, 2 gives index 1, a missing profile or 5
    // gives 3 (the last), and 0 or below gives -1.
    if (!storedProfile || *storedProfile > count) return count - 1;
    if (*storedProfile < 1) return -1;
    return static_cast<int>(*storedProfile - 1);
}

namespace {
CameraEntry cameraEntry(int position, const MtgUIVideoDevice& camera) {
    CameraEntry e;
    e.title = QString::number(position) + camera.deviceName;  // "0Cam": nothing between, unlike the microphones
    e.deviceID = camera.deviceID;
    e.sourceID = camera.sourceID;
    e.deviceName = camera.deviceName;
    return e;
}
// An empty held ID never matches, so a camera with an empty ID is never treated as held.
bool holds(const QString& held, const MtgUIVideoDevice& camera) { return !held.isEmpty() && held == camera.deviceID; }
}  // namespace

std::vector<CameraEntry> firstCameraEntries(const std::vector<MtgUIVideoDevicePtr>& cameras,
                                            const QString& firstHeld, const QString& secondHeld) {
    std::vector<CameraEntry> out;
    for (size_t i = 0; i < cameras.size(); ++i) {
        // A camera used by the second slot is left out, but titles keep their position in the full
        // list: with B held second, cameras A, B, C give 0A and 2C.
        if (!cameras[i] || holds(secondHeld, *cameras[i])) continue;
        CameraEntry e = cameraEntry(static_cast<int>(i), *cameras[i]);
        e.selected = holds(firstHeld, *cameras[i]);
        out.push_back(e);
    }
    return out;
}

std::vector<CameraEntry> secondCameraEntries(const std::vector<MtgUIVideoDevicePtr>& cameras,
                                             const QString& firstHeld, const QString& secondHeld,
                                             bool resetToNone) {
    std::vector<CameraEntry> out;
    CameraEntry none;
    none.title = localizedString(QStringLiteral("set_btn_DeviceIsNone"));
    none.deviceID = none.title;
    none.isNone = true;
    // None starts selected and loses it only when a listed camera matches the second slot and
    // resetToNone is false.
    none.selected = true;
    out.push_back(none);
    for (size_t i = 0; i < cameras.size(); ++i) {
        if (!cameras[i] || holds(firstHeld, *cameras[i])) continue;
        CameraEntry e = cameraEntry(static_cast<int>(i), *cameras[i]);
        if (!resetToNone && holds(secondHeld, *cameras[i])) {
            e.selected = true;
            out.front().selected = false;
        }
        out.push_back(e);
    }
    return out;
}

std::optional<int> litVolumeBars(qint64 level) {
    if (level < 0) return std::nullopt;
    // Each bar stands for 10 of the level: 57 gives 5 bars, while 250 would give 25 and is capped
    // at kVolumeBarCount.
    const double lit = std::trunc(static_cast<double>(level) / 100.0 * 10.0);
    return static_cast<int>(std::min<double>(lit, kVolumeBarCount));
}

QColor volumeBarLitColor() { return QColor(41, 239, 129); }
QColor volumeBarIdleColor() { return QColor(169, 169, 169); }
QColor cameraCanvasColor() { return QColor(63, 69, 74); }
QColor selectedTabColor() { return QColor(0, 95, 255); }

QString volumeText(qint64 volume) { return QString::number(volume) + QLatin1Char('%'); }

QString audioDeviceTitle(int position, const QString& name) { return QString::number(position) + QLatin1Char(' ') + name; }

namespace {
constexpr float kFonts[] = {12, 14, 16, 20, 24};
constexpr DISPLAYNAMECOLOR kColours[] = {DISPLAYNAMECOLOR::GREEN, DISPLAYNAMECOLOR::RED, DISPLAYNAMECOLOR::YELLOW,
                                         DISPLAYNAMECOLOR::BLUE, DISPLAYNAMECOLOR::WHITE};
}  // namespace

std::optional<float> fontForEntry(int entry) {
    if (entry < 0 || entry >= 5) return std::nullopt;
    return kFonts[entry];
}

std::optional<int> entryForFont(float size) {
    // Exact float match; a size outside the five gives none.
    for (int i = 0; i < 5; ++i)
        if (kFonts[i] == size) return i;
    return std::nullopt;
}

std::optional<DISPLAYNAMECOLOR> colourForEntry(int entry) {
    if (entry < 0 || entry >= 5) return std::nullopt;
    return kColours[entry];
}

int entryForColour(DISPLAYNAMECOLOR colour) {
    for (int i = 0; i < 5; ++i)
        if (kColours[i] == colour) return i;
    return -1;
}

std::optional<DISPLAYNAMEPOSITION> positionForEntry(int entry) {
    if (entry < 0 || entry >= 4) return std::nullopt;
    return static_cast<DISPLAYNAMEPOSITION>(entry);
}

std::optional<int> tabForVisibleOrigin(double y) {
    struct Range {
        int tab;
        double low, high;
    };
    static constexpr Range ranges[] = {{assistantTab, 0, 13},   {displayNameTab, 130, 143}, {videoModeTab, 160, 300},
                                       {speakerTab, 313, 416},  {microphoneTab, 456, 600},  {cameraTab, 619, 861}};
    // Bounds are inclusive and the ranges leave gaps, such as 14 to 129, which give none.
    for (const Range& r : ranges)
        if (y >= r.low && y <= r.high) return r.tab;
    return std::nullopt;
}

std::optional<double> scrollTargetForTab(int tag, double documentHeight, double visibleHeight) {
    switch (tag) {
        // The camera tab scrolls to the end, which depends on the document and visible heights.
        case cameraTab: return documentHeight - visibleHeight;
        case microphoneTab: return 586;
        case speakerTab: return 400;
        case videoModeTab: return 290;
        case displayNameTab: return 130;
        case assistantTab: return 0;
        default: return std::nullopt;
    }
}

int scrollValueShowingTitle(int value, int top, int bottom, int margin, int documentHeight,
                            int visibleHeight) {
    const int maximum = std::max(0, documentHeight - visibleHeight);
    // A title above the view is brought to margin below the top, and one below it to margin above
    // the bottom. With visible 400, margin 10 and value 100, a title at top 50 gives 40, and a
    // title at 550 to 600 gives 210.
    if (top < value)
        value = top - margin;
    else if (bottom > value + visibleHeight)
        value = bottom + margin - visibleHeight;
    return std::clamp(value, 0, maximum);
}

double visibleOriginForScrollValue(double value, double documentHeight, double visibleHeight) {
    // The origin is counted from the bottom: a document of 1380, visible 400 and value 0 give 980.
    return documentHeight - value - visibleHeight;
}

int scrollValueForVisibleOrigin(double y, double documentHeight, double visibleHeight) {
    const double maximum = std::max(0.0, documentHeight - visibleHeight);
    const double value = documentHeight - y - visibleHeight;
    // The inverse of visibleOriginForScrollValue, rounded and clamped to the range from 0 to the
    // document height minus the visible height.
    return static_cast<int>(std::lround(std::clamp(value, 0.0, maximum)));
}

// A second camera adds 200 to the document, the same amount the camera block grows.
int documentHeight(int cameraCount) { return cameraCount > 1 ? 1580 : 1380; }
int cameraBlockHeight(int cameraCount) { return cameraCount > 1 ? 450 : 250; }

int chooseSpeaker(const std::vector<MtgUIAudioDevicePtr>& speakers, const QString& storedId) {
    int chosen = -1;
    for (size_t i = 0; i < speakers.size(); ++i) {
        // A null stored ID skips this pass. Otherwise the first speaker with a matching ID wins,
        // and failing that the first one already marked selected.
        if (speakers[i] && !storedId.isNull() && speakers[i]->deviceID == storedId) {
            chosen = static_cast<int>(i);
            break;
        }
    }
    if (chosen < 0) {
        for (size_t i = 0; i < speakers.size(); ++i) {
            if (speakers[i] && speakers[i]->isSelected) {
                chosen = static_cast<int>(i);
                break;
            }
        }
    }
    for (size_t i = 0; i < speakers.size(); ++i)
        if (speakers[i]) speakers[i]->isSelected = static_cast<int>(i) == chosen;
    return chosen;
}

AudioChange audioChangeFor(qint64 deviceType, qint64 deviceState) {
    if (deviceType != 1) return AudioChange::speakers;
    // Type 1 is the microphone list and any other type refreshes the speakers; for microphones a
    // nonzero state means removal.
    return deviceState != 0 ? AudioChange::microphoneRemoved : AudioChange::microphoneAdded;
}

bool isOpenableHelpUrl(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // The trimmed text is parsed strictly; a URL without a host, or with a scheme other than http
    // or https in any letter case, is refused.
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace mtgset
