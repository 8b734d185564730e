// The settings page's decisions, free of widgets: clarity entries, camera pop-up entries, the level meter,
// the display-name pop-ups, the tab column and the scroll position, the heights that follow the camera
// count, the speaker choice and the help link. The page and its camera block apply them.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "MtgUIDevice.h"
#include "MtgUserDefaultUtils.h"

namespace mtgset {

// ----- clarity -----
// The number of clarity entries offered: the meeting's maximum profile when it is 2, 3 or 4, else 1.
int cameraClarityCount(std::optional<qint64> meetingMaximum);
// The clarity keys of the entries offered, smooth first.
QStringList cameraClarityKeys(std::optional<qint64> meetingMaximum);
// The entry shown for a camera: the last one when nothing is stored or the stored profile lies above the
// entries, else the stored profile − 1 (a stored 0 or less selects nothing: −1).
int cameraClarityIndex(std::optional<qint64> storedProfile, int count);

// ----- camera pop-ups -----
struct CameraEntry {
    QString title;       // "<position><name>", the position counted over the whole camera list
    QString deviceID;    // the none entry: the text of "set_btn_DeviceIsNone"
    QString sourceID;
    QString deviceName;
    bool isNone = false;
    bool selected = false;
};
// The first slot's entries: every camera but the one the second slot holds; the first slot's camera
// selected.
std::vector<CameraEntry> firstCameraEntries(const std::vector<MtgUIVideoDevicePtr>& cameras,
                                            const QString& firstHeld, const QString& secondHeld);
// The second slot's entries: the none entry, then every camera but the one the first slot holds. Selected:
// the second slot's camera, else the none entry (always the none entry when `resetToNone`).
std::vector<CameraEntry> secondCameraEntries(const std::vector<MtgUIVideoDevicePtr>& cameras,
                                             const QString& firstHeld, const QString& secondHeld,
                                             bool resetToNone);

// ----- microphone level meter -----
inline constexpr int kVolumeBarCount = 10;
// The bars lit for a level report: nothing for a negative level (ignored), else level / 100 × 10 truncated,
// at most all ten.
std::optional<int> litVolumeBars(qint64 level);
QColor volumeBarLitColor();   // (41, 239, 129)
QColor volumeBarIdleColor();  // (169, 169, 169)
QColor cameraCanvasColor();   // (63, 69, 74)
QColor selectedTabColor();    // (0, 95, 255)
// "60%".
QString volumeText(qint64 volume);
// A device pop-up title: "<position> <name>".
QString audioDeviceTitle(int position, const QString& name);

// ----- display name -----
// Font pop-up entries 12, 14, 16, 20, 24; colour entries GREEN, RED, YELLOW, BLUE, WHITE; position entries
// in their enumeration order.
std::optional<float> fontForEntry(int entry);
std::optional<int> entryForFont(float size);
std::optional<DISPLAYNAMECOLOR> colourForEntry(int entry);
int entryForColour(DISPLAYNAMECOLOR colour);
std::optional<DISPLAYNAMEPOSITION> positionForEntry(int entry);

// ----- tabs and scrolling -----
// Tab tags, top to bottom in the column: camera 5, microphone 4, speaker 3, video mode 2, display name 1,
// assistant 6.
enum SetTab : int { displayNameTab = 1, videoModeTab = 2, speakerTab = 3, microphoneTab = 4, cameraTab = 5,
                    assistantTab = 6 };
inline constexpr int kSetTabOrder[6] = {cameraTab, microphoneTab, speakerTab, videoModeTab, displayNameTab,
                                        assistantTab};
// Positions are measured upwards from the document's bottom edge to the visible area's lower edge, so the
// sections below the camera block keep their places whatever its height.
// The tab whose range holds y (closed ranges; none between them, below 0 or above 861).
std::optional<int> tabForVisibleOrigin(double y);
// Where a tab press scrolls: the document's top (height − visible height) for the camera tab, the section's
// constant for the others; nothing for any other tag.
std::optional<double> scrollTargetForTab(int tag, double documentHeight, double visibleHeight);
// The scroll value (top-down) that shows a section's title, from `top` to `bottom` in the document, whole:
// `value` itself when it does, else the value that puts the title `margin` inside the top edge (when it lay
// above) or the bottom edge (when below), within the scrollable range.
int scrollValueShowingTitle(int value, int top, int bottom, int margin, int documentHeight,
                            int visibleHeight);
// Between the bottom-up position and a top-down scroll value (y = document height − value − visible height).
double visibleOriginForScrollValue(double value, double documentHeight, double visibleHeight);
// The scroll value that shows position y, kept within the scrollable range.
int scrollValueForVisibleOrigin(double y, double documentHeight, double visibleHeight);
// 1580 / 450 with two or more cameras, else 1380 / 250.
int documentHeight(int cameraCount);
int cameraBlockHeight(int cameraCount);

// ----- audio -----
// The speaker refresh: which speaker ends up chosen (the stored one, else the first still marked chosen),
// with every stale mark cleared first so exactly one speaker is marked and told to the engine once.
// Returns its position, or −1 (nothing chosen, nothing told).
int chooseSpeaker(const std::vector<MtgUIAudioDevicePtr>& speakers, const QString& storedId);
// What an audio device change refreshes.
enum class AudioChange { speakers, microphoneRemoved, microphoneAdded };
AudioChange audioChangeFor(qint64 deviceType, qint64 deviceState);
// The help link is opened only when it is an http or https address.
bool isOpenableHelpUrl(const QString& text);

}  // namespace mtgset
