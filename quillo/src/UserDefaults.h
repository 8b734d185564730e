// The per-user settings store of the meeting UI: typed values in a JSON file.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// Values keep their JSON kind (bool, integer, unsigned, double, text, object), so readers can tell a
// number from a text or a flag. The file lives under the application's configuration folder:
//
//   {"version": 1, "settings": {key: value, ...}, "cameraProfiles": {deviceId: integer, ...}}
//
// Per-camera video profiles sit in their own map, so a camera whose device id happens to equal a
// setting's key can never overwrite that setting. A registration domain (in memory, never written)
// answers reads of keys that hold nothing. Changes stay in memory until synchronize() writes the whole
// file atomically (QSaveFile: a new file renamed over the old one), so a failed write leaves the previous
// file whole and keeps the changes for the next attempt. A file that cannot be read on start is moved
// aside ("<file>.corrupt-<time>") and the store starts from its defaults.
//
// Main thread only, like every user of it.
class UserDefaults {
public:
    using Value = nlohmann::ordered_json;

    // The store of the logged-in user: "<AppConfigLocation>/quillo-settings.json".
    static UserDefaults& standard();
    static QString standardFilePath();

    // A store kept in the given file (created on the first synchronize). An empty path keeps the store
    // in memory only (synchronize() then succeeds without writing).
    explicit UserDefaults(const QString& filePath);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The stored value, else the registered default, else nothing.
    std::optional<Value> object(const QString& key) const;
    // The stored value alone (registration ignored).
    std::optional<Value> storedObject(const QString& key) const;
    void setObject(const QString& key, const Value& value);
    void setBool(const QString& key, bool value) { setObject(key, Value(value)); }
    void setInteger(const QString& key, qint64 value) { setObject(key, Value(static_cast<std::int64_t>(value))); }
    void setUnsigned(const QString& key, quint64 value) { setObject(key, Value(static_cast<std::uint64_t>(value))); }
    void setDouble(const QString& key, double value) { setObject(key, Value(value)); }
    void setString(const QString& key, const QString& value);
    void removeObject(const QString& key);

    // Registers defaults (a JSON object of key -> value) consulted when a key holds nothing; nothing is
    // written. A later registration of the same key replaces the earlier one.
    void registerDefaults(const Value& defaults);

    // Per-camera video profiles, by device id.
    std::optional<Value> cameraProfile(const QString& deviceId) const;
    void setCameraProfile(const QString& deviceId, qint64 profile);
    void removeCameraProfile(const QString& deviceId);

    // Writes the pending changes to the file at once. False (and lastError() says why, and a line is
    // logged) when the folder or the file cannot be written; the old file is then left as it was.
    bool synchronize();
    bool hasUnsavedChanges() const { return _dirty; }

    const QString& filePath() const { return _filePath; }
    const QString& lastError() const { return _lastError; }
    // Where an unreadable file was moved on start; empty when none was.
    const QString& setAsidePath() const { return _setAsidePath; }

    // Drops every value and registration in memory and reads the file again (tests, and a store whose
    // file was replaced from outside).
    void reload();

private:
    void _load();
    void _setAside(const QString& why);

    QString _filePath;
    Value _settings = Value::object();
    Value _cameraProfiles = Value::object();
    Value _registered = Value::object();
    bool _dirty = false;
    QString _lastError;
    QString _setAsidePath;
};
