// The meeting UI's settings: their keys and typed readers and writers over UserDefaults.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

#include "UserDefaults.h"

// The 18 setting keys; their texts are the keys in the store (letter case counts).
enum class MtgUserDefaultKey {
    userDefaultKeyVideoProfileFromServer,        // "videoProfileFromServer"
    userDefaultKeyVideoProfileForiOS,            // "videoProfileForiOS" (declared, unused)
    userDefaultKeyDeviceForFirstCamera,          // "firstCameraDeviceId"
    userDefaultKeyDeviceForSecondCamera,         // "secondCameraDeviceId"
    userDefaultKeyVideoRenderMode,               // "videoRenderMode"
    userDefaultKeyDisPlayNameFont,               // "disPlayNameFont"
    userDefaultKeyDisPlayNameColor,              // "disPlayNameColor"
    userDefaultKeyDisPlayNamePosition,           // "disPlayNamePosition"
    userDefaultKeyDeviceForAudioRecord,          // "audioRecordDeviceId"
    userDefaultKeyDeviceForPlaybackAudio,        // "audioPlaybackId"
    userDefaultKeyPlaybackAudioVolume,           // "audioPlaybackVolume"
    userDefaultKeyAudioRecordVolume,             // "audioRecordVolume"
    userDefaultKeyScreenShareVideoScreenStatus,  // "screenShareVideoScreenStatus"
    userDefaultKeyScreenShareFullScreenStatus,   // "screenShareFullScreenStatus"
    userDefaultKeySetShowNowSpeaker,             // "ShowNowSpeaker"
    userDefaultKeyVideoListSelectIndex,          // "videoListSelectIndex"
    userDefaultKeyVideoListOneFrame,             // "videoListOneFrame"
    userDefaultKeySSToolbarFrame,                // "sSToolbarFrame"
};

inline constexpr int kMtgUserDefaultKeyCount = 18;

// The key text of a key.
QString rawValue(MtgUserDefaultKey key);
// The key whose text is exactly `raw`; nothing for any other text.
std::optional<MtgUserDefaultKey> MtgUserDefaultKeyFromRawValue(const QString& raw);

// Colour and corner of the name drawn on a video tile (stored as their raw values).
enum class DISPLAYNAMECOLOR : qint64 { RED = 0, YELLOW = 1, BLUE = 2, WHITE = 3, GREEN = 4 };
enum class DISPLAYNAMEPOSITION : qint64 { LEFTTOP = 0, RIGHTTOP = 1, LEFTBOTTOM = 2, RIGHTBOTTOM = 3 };

class MtgUserDefaultUtils {
public:
    // The one instance, over UserDefaults::standard().
    static MtgUserDefaultUtils& shared();
    // An instance over another store (tests, tools).
    explicit MtgUserDefaultUtils(UserDefaults& store) : _store(store) {}

    UserDefaults& store() const { return _store; }

    // Readers; none of them writes.
    QString string(const QString& key) const;  // null when absent or not a text
    QString string(MtgUserDefaultKey key) const { return string(rawValue(key)); }
    QString firstCameraDeviceId() const;
    QString secondCameraDeviceId() const;
    QString audioRecordDeviceId() const;
    QString audioPlaybackId() const;
    std::optional<qint64> videoRenderMode() const;
    std::optional<qint64> videoProfileFromServer() const;
    std::optional<qint64> videoProfile(const QString& deviceId) const;
    float displayNameFont() const;                               // 16 unless a float is stored
    std::optional<DISPLAYNAMECOLOR> displayNameColor() const;        // WHITE when absent
    std::optional<DISPLAYNAMEPOSITION> displayNamePosition() const;  // LEFTTOP when absent
    quint64 audioPlaybackVolume() const;                         // 60 unless an unsigned number is stored
    quint64 audioRecordVolume() const;
    std::optional<QSizeF> videoListOneFrame() const;
    std::optional<QRectF> ssToolbarFrame() const;

    // Writers.
    void setVideoListOneFrame(double width, double height);
    void registerVideoListOneFrame(double width, double height);
    void setSSToolbarFrame(double x, double y, double width, double height);
    // Caps the camera's stored profile by the meeting's cap ("videoProfileFromServer"): a camera without a
    // stored profile, or with one above the cap, gets the cap; nothing changes without a cap.
    void limitVideoProfile(const QString& deviceId);  // a cap below 1 counts as 1

private:
    std::optional<qint64> p_exactInt(const QString& key) const;
    quint64 p_volume(MtgUserDefaultKey key) const;

    UserDefaults& _store;
};
