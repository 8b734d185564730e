/*
 * Keeps per-user settings and per-camera profiles as two JSON objects in memory, filled from one
 * file at construction or on reload() and written back whole by synchronize(). _load hands any
 * content it refuses to _setAside and leaves the store on empty maps: a file that is too large or
 * unparseable, one that is not an object, or one whose "settings" or "cameraProfiles" member is
 * not an object. Setters change only memory and set _dirty. Removes set _dirty only when a key
 * existed. Reads of settings fall back to registered defaults, which are never written.
 */
#include "UserDefaults.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "QuilloJson.h"

using quillo::toStdString;

namespace {
constexpr int kFormatVersion = 1;
// A settings file is a few kilobytes; anything far larger is not ours.
constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;
}  // namespace

QString UserDefaults::standardFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/quillo-settings.json");
}

UserDefaults& UserDefaults::standard() {
    // Function-local static: built, and its file loaded, on the first call only; every later call
    // returns the same instance.
    static UserDefaults store(standardFilePath());
    return store;
}

UserDefaults::UserDefaults(const QString& filePath) : _filePath(filePath) { _load(); }

void UserDefaults::reload() {
    // Every map is emptied first, registrations included, because _load assigns only the members
    // the file holds; without this, keys missing from the new file would survive.
    _settings = Value::object();
    _cameraProfiles = Value::object();
    _registered = Value::object();
    _dirty = false;
    _lastError.clear();
    _setAsidePath.clear();
    _load();
}

void UserDefaults::_load() {
    // An empty path or a missing file is not an error: the store keeps its empty maps and
    // _lastError stays empty.
    if (_filePath.isEmpty()) return;
    QFile file(_filePath);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable but present: keep it where it is (it may be fine for another user) and run on defaults.
        _lastError = QStringLiteral("cannot read ") + _filePath + QStringLiteral(": ") + file.errorString();
        qWarning().noquote() << "[app],UserDefaults,load," << _lastError;
        return;
    }
    // The size is checked before readAll, so an oversized file is never read into memory. For
    // example, 5 MiB exceeds 4 * 1024 * 1024 = 4194304 bytes. The file is closed before _setAside
    // renames it.
    if (file.size() > kMaxFileSize) {
        file.close();
        _setAside(QStringLiteral("file too large"));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QString why;
    const auto doc = quillo::parseJsonLimited(bytes, &why);
    if (!doc) {
        _setAside(why);
        return;
    }
    if (!doc->is_object()) {
        _setAside(QStringLiteral("not a JSON object"));
        return;
    }
    const auto settings = doc->find("settings");
    const auto cameras = doc->find("cameraProfiles");
    // A missing member is accepted and leaves its map empty, but a present member of the wrong
    // kind rejects the whole file; {"settings": []} is set aside, not half-loaded. "version" is
    // not read.
    if ((settings != doc->end() && !settings->is_object()) || (cameras != doc->end() && !cameras->is_object())) {
        _setAside(QStringLiteral("unexpected layout"));
        return;
    }
    // Assigned only after every check passed, so a rejected file leaves no partial contents in
    // memory.
    if (settings != doc->end()) _settings = *settings;
    if (cameras != doc->end()) _cameraProfiles = *cameras;
}

void UserDefaults::_setAside(const QString& why) {
    const QString aside =
        _filePath + QStringLiteral(".corrupt-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    _lastError = QStringLiteral("unreadable settings file ") + _filePath + QStringLiteral(" (") + why + QStringLiteral(")");
    // _setAsidePath is set only when the rename succeeds, while _lastError is set either way.
    if (QFile::rename(_filePath, aside)) {
        _setAsidePath = aside;
        qWarning().noquote() << "[app],UserDefaults,load," << _lastError << ",kept as" << aside << ",defaults used";
    } else {
        // Could not move it: leave it alone; the next synchronize replaces it only after a successful write.
        qWarning().noquote() << "[app],UserDefaults,load," << _lastError << ",could not be moved aside, defaults used";
    }
}

std::optional<UserDefaults::Value> UserDefaults::storedObject(const QString& key) const {
    const auto it = _settings.find(toStdString(key));
    if (it == _settings.end()) return std::nullopt;
    return *it;
}

std::optional<UserDefaults::Value> UserDefaults::object(const QString& key) const {
    // A stored value wins even when it is JSON null; the registered default answers only when the
    // key is absent from _settings.
    if (auto v = storedObject(key)) return v;
    const auto it = _registered.find(toStdString(key));
    if (it == _registered.end()) return std::nullopt;
    return *it;
}

void UserDefaults::setObject(const QString& key, const Value& value) {
    _settings[toStdString(key)] = value;
    _dirty = true;
}

void UserDefaults::setString(const QString& key, const QString& value) { setObject(key, Value(toStdString(value))); }

void UserDefaults::removeObject(const QString& key) {
    // erase returns the number removed, so removing an absent key leaves _dirty unchanged.
    if (_settings.erase(toStdString(key)) > 0) _dirty = true;
}

void UserDefaults::registerDefaults(const Value& defaults) {
    if (!defaults.is_object()) return;
    // Input that is not an object is ignored. Each key overwrites an earlier registration, and
    // _dirty is untouched because registrations are never written.
    for (auto it = defaults.begin(); it != defaults.end(); ++it) _registered[it.key()] = it.value();
}

std::optional<UserDefaults::Value> UserDefaults::cameraProfile(const QString& deviceId) const {
    const auto it = _cameraProfiles.find(toStdString(deviceId));
    if (it == _cameraProfiles.end()) return std::nullopt;
    return *it;
}

void UserDefaults::setCameraProfile(const QString& deviceId, qint64 profile) {
    _cameraProfiles[toStdString(deviceId)] = static_cast<std::int64_t>(profile);
    _dirty = true;
}

void UserDefaults::removeCameraProfile(const QString& deviceId) {
    if (_cameraProfiles.erase(toStdString(deviceId)) > 0) _dirty = true;
}

bool UserDefaults::synchronize() {
    // A memory-only store reports success and clears _dirty without touching disk; _lastError is
    // left as it was.
    if (_filePath.isEmpty()) {
        _dirty = false;
        return true;
    }
    auto fail = [this](const QString& why) {
        _lastError = QStringLiteral("cannot write settings file ") + _filePath + QStringLiteral(": ") + why;
        qWarning().noquote() << "[app],UserDefaults,synchronize," << _lastError;
        return false;
    };
    const QFileInfo info(_filePath);
    if (!QDir().mkpath(info.absolutePath())) return fail(QStringLiteral("cannot create the folder"));

    Value doc = Value::object();
    // The version is written fresh on every save.
    doc["version"] = kFormatVersion;
    doc["settings"] = _settings;
    doc["cameraProfiles"] = _cameraProfiles;
    // Texts come from outside (device ids, names): invalid UTF-8 is replaced rather than thrown on.
    const std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    // write() only fills Qt's buffer: flush() is where a full disk shows, and commit() does not always
    // notice a short write on its own, so both are checked before the new file replaces the old one.
    const qint64 written = file.write(text.data(), static_cast<qint64>(text.size()));
    // If any check fails, cancelWriting discards the new file: the old file stays as it was and
    // _dirty stays true, so the changes remain for the next attempt.
    if (written != static_cast<qint64>(text.size()) || !file.flush() || file.error() != QFileDevice::NoError ||
        file.size() != static_cast<qint64>(text.size())) {
        const QString why = file.errorString();
        file.cancelWriting();
        // errorString can be empty when only the size comparison failed, hence the fallback text.
        return fail(why.isEmpty() ? QStringLiteral("short write") : why);
    }
    // Only after commit has put the new file in place are _dirty and _lastError cleared.
    if (!file.commit()) return fail(file.errorString());
    _dirty = false;
    _lastError.clear();
    return true;
}
