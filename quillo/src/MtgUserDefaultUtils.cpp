/*
 * Maps the setting keys to their texts in the store and reads and writes typed settings through a
 * UserDefaults store. Readers look a key up and check the JSON value's kind. When the value is
 * absent or of the wrong kind, they fall back to a default or to nothing. Frames are also checked
 * for finite, in-range values. Writers build a JSON value, store it and synchronize, except the
 * default registration, which only registers. Camera profiles are kept per device id and capped by
 * the meeting's profile.
 */
#include "MtgUserDefaultUtils.h"

#include <array>
#include <cmath>

#include "QuilloJson.h"

namespace {
// Indexed by the enum's integer value, so the texts must stay in the enum's declaration order; a
// new key's text goes at the same position as its enumerator.
constexpr std::array<const char*, kMtgUserDefaultKeyCount> kKeyTexts = {
    "videoProfileFromServer", "videoProfileForiOS",  "firstCameraDeviceId",          "secondCameraDeviceId",
    "videoRenderMode",        "disPlayNameFont",     "disPlayNameColor",             "disPlayNamePosition",
    "audioRecordDeviceId",    "audioPlaybackId",     "audioPlaybackVolume",          "audioRecordVolume",
    "screenShareVideoScreenStatus", "screenShareFullScreenStatus", "ShowNowSpeaker", "videoListSelectIndex",
    "videoListOneFrame",      "sSToolbarFrame",
};

using Value = UserDefaults::Value;

// A JSON object whose values are all numbers; the named keys must all be present.
bool numberDictionary(const Value& v, std::initializer_list<const char*> keys) {
    // Extra keys are accepted as long as their values are numbers too; a frame with an extra text
    // value is refused, and so is one that lacks "height".
    if (!v.is_object()) return false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!quillo::jsonNumber(it.value())) return false;
    }
    for (const char* k : keys) {
        if (!v.contains(k)) return false;
    }
    return true;
}

// A stored frame is used only when it is one a window can take: every value finite and within the widget
// limit, width and height positive. Anything else (a hand-edited or damaged file) reads as no frame.
constexpr double kFrameLimit = 16777215.0;  // QWIDGETSIZE_MAX
// Negative positions pass, for example x = -200; NaN and the infinities do not.
bool saneCoordinate(double v) {
    return std::isfinite(v) && v >= -kFrameLimit && v <= kFrameLimit;
}
// Zero is refused, so a stored width of 0 reads as no frame.
bool saneSide(double v) {
    return std::isfinite(v) && v > 0.0 && v <= kFrameLimit;
}
}  // namespace

QString rawValue(MtgUserDefaultKey key) {
    return QString::fromLatin1(kKeyTexts[static_cast<size_t>(key)]);
}

// A linear search with exact comparison: "showNowSpeaker" gives nothing because the stored text is
// "ShowNowSpeaker".
std::optional<MtgUserDefaultKey> MtgUserDefaultKeyFromRawValue(const QString& raw) {
    for (size_t i = 0; i < kKeyTexts.size(); ++i) {
        if (raw == QLatin1String(kKeyTexts[i])) return static_cast<MtgUserDefaultKey>(i);
    }
    return std::nullopt;
}

MtgUserDefaultUtils& MtgUserDefaultUtils::shared() {
    // Built on the first call (the initialization of a function-local static is thread-safe) and
    // kept until the process exits.
    static MtgUserDefaultUtils utils(UserDefaults::standard());
    return utils;
}

QString MtgUserDefaultUtils::string(const QString& key) const {
    const auto v = _store.object(key);
    // A value of another JSON kind, such as a number, reads the same as an absent key.
    if (!v || !v->is_string()) return QString();
    return quillo::toQString(v->get<std::string>());
}

QString MtgUserDefaultUtils::firstCameraDeviceId() const {
    return string(MtgUserDefaultKey::userDefaultKeyDeviceForFirstCamera);
}
QString MtgUserDefaultUtils::secondCameraDeviceId() const {
    return string(MtgUserDefaultKey::userDefaultKeyDeviceForSecondCamera);
}
QString MtgUserDefaultUtils::audioRecordDeviceId() const {
    return string(MtgUserDefaultKey::userDefaultKeyDeviceForAudioRecord);
}
QString MtgUserDefaultUtils::audioPlaybackId() const {
    return string(MtgUserDefaultKey::userDefaultKeyDeviceForPlaybackAudio);
}

std::optional<qint64> MtgUserDefaultUtils::p_exactInt(const QString& key) const {
    const auto v = _store.object(key);
    // An absent key and a value that jsonExactInt64 refuses both give nothing, so callers cannot
    // tell the two apart.
    return v ? quillo::jsonExactInt64(*v) : std::nullopt;
}

std::optional<qint64> MtgUserDefaultUtils::videoRenderMode() const {
    return p_exactInt(rawValue(MtgUserDefaultKey::userDefaultKeyVideoRenderMode));
}

std::optional<qint64> MtgUserDefaultUtils::videoProfileFromServer() const {
    return p_exactInt(rawValue(MtgUserDefaultKey::userDefaultKeyVideoProfileFromServer));
}

std::optional<qint64> MtgUserDefaultUtils::videoProfile(const QString& deviceId) const {
    const auto v = _store.cameraProfile(deviceId);
    return v ? quillo::jsonExactInt64(*v) : std::nullopt;
}

float MtgUserDefaultUtils::displayNameFont() const {
    const auto v = _store.object(rawValue(MtgUserDefaultKey::userDefaultKeyDisPlayNameFont));
    if (v) {
        if (const auto f = quillo::jsonExactFloat(*v)) return *f;
    }
    return 16.0f;
}

std::optional<DISPLAYNAMECOLOR> MtgUserDefaultUtils::displayNameColor() const {
    const auto i = p_exactInt(rawValue(MtgUserDefaultKey::userDefaultKeyDisPlayNameColor));
    // So anything p_exactInt gives nothing for, not only a missing key, reads as WHITE. An integer
    // out of range, such as 7, gives nothing, while 2 gives BLUE.
    if (!i) return DISPLAYNAMECOLOR::WHITE;
    if (*i < 0 || *i > 4) return std::nullopt;
    return static_cast<DISPLAYNAMECOLOR>(*i);
}

std::optional<DISPLAYNAMEPOSITION> MtgUserDefaultUtils::displayNamePosition() const {
    const auto i = p_exactInt(rawValue(MtgUserDefaultKey::userDefaultKeyDisPlayNamePosition));
    if (!i) return DISPLAYNAMEPOSITION::LEFTTOP;
    // Same scheme as the colour with the range 0 to 3: 3 gives RIGHTBOTTOM, and 4 gives nothing.
    if (*i < 0 || *i > 3) return std::nullopt;
    return static_cast<DISPLAYNAMEPOSITION>(*i);
}

quint64 MtgUserDefaultUtils::p_volume(MtgUserDefaultKey key) const {
    const auto v = _store.object(rawValue(key));
    if (v) {
        if (const auto u = quillo::jsonExactUInt64(*v)) return *u;
    }
    return 60;
}

quint64 MtgUserDefaultUtils::audioPlaybackVolume() const {
    return p_volume(MtgUserDefaultKey::userDefaultKeyPlaybackAudioVolume);
}

quint64 MtgUserDefaultUtils::audioRecordVolume() const {
    return p_volume(MtgUserDefaultKey::userDefaultKeyAudioRecordVolume);
}

std::optional<QSizeF> MtgUserDefaultUtils::videoListOneFrame() const {
    const auto v = _store.object(rawValue(MtgUserDefaultKey::userDefaultKeyVideoListOneFrame));
    if (!v || !numberDictionary(*v, {"width", "height"})) return std::nullopt;
    // The dereferences hold because numberDictionary has already checked that both keys are
    // present and numeric.
    const double w = *quillo::jsonNumber((*v)["width"]), h = *quillo::jsonNumber((*v)["height"]);
    if (!saneSide(w) || !saneSide(h)) return std::nullopt;
    return QSizeF(w, h);
}

std::optional<QRectF> MtgUserDefaultUtils::ssToolbarFrame() const {
    const auto v = _store.object(rawValue(MtgUserDefaultKey::userDefaultKeySSToolbarFrame));
    if (!v || !numberDictionary(*v, {"x", "y", "width", "height"})) return std::nullopt;
    const double x = *quillo::jsonNumber((*v)["x"]), y = *quillo::jsonNumber((*v)["y"]);
    const double w = *quillo::jsonNumber((*v)["width"]), h = *quillo::jsonNumber((*v)["height"]);
    if (!saneCoordinate(x) || !saneCoordinate(y) || !saneSide(w) || !saneSide(h)) return std::nullopt;
    return QRectF(x, y, w, h);
}

// Values are stored unchecked, so a width of 0 written here reads back as no frame.
void MtgUserDefaultUtils::setVideoListOneFrame(double width, double height) {
    Value frame = Value::object();
    frame["width"] = width;
    frame["height"] = height;
    _store.setObject(rawValue(MtgUserDefaultKey::userDefaultKeyVideoListOneFrame), frame);
    _store.synchronize();
}

// Only registers a one-entry defaults object keyed by the setting's text; nothing is synchronized.
void MtgUserDefaultUtils::registerVideoListOneFrame(double width, double height) {
    Value frame = Value::object();
    frame["width"] = width;
    frame["height"] = height;
    Value defaults = Value::object();
    defaults[quillo::toStdString(rawValue(MtgUserDefaultKey::userDefaultKeyVideoListOneFrame))] = frame;
    _store.registerDefaults(defaults);
}

void MtgUserDefaultUtils::setSSToolbarFrame(double x, double y, double width, double height) {
    Value frame = Value::object();
    frame["x"] = x;
    frame["y"] = y;
    frame["width"] = width;
    frame["height"] = height;
    _store.setObject(rawValue(MtgUserDefaultKey::userDefaultKeySSToolbarFrame), frame);
    _store.synchronize();
}

void MtgUserDefaultUtils::limitVideoProfile(const QString& deviceId) {
    // A cap below the first profile (the meeting's clarity was not understood) counts as smooth: a camera
    // is never stored at profile 0, which would start no preview.
    auto cap = videoProfileFromServer();
    if (cap && *cap < 1) cap = 1;
    const auto stored = videoProfile(deviceId);
    // Keeps a stored profile of at least 1 that the cap does not undercut, for example stored 1
    // with cap 2.
    if (stored && *stored >= 1 && cap && *cap >= *stored) return;
    // Without a cap nothing is written, whether or not a profile is stored.
    if (stored && !cap) return;
    if (!cap) return;
    // Reached with a cap when the profile is absent, below 1 or above the cap: stored 3 with cap 2
    // becomes 2, and so does stored 0.
    _store.setCameraProfile(deviceId, *cap);
    _store.synchronize();
}
