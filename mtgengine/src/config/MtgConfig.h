// The configuration of one meeting: the meeting token's members flattened into a map from key to text,
// plus the site key and the meeting service's base address. Engine thread only; no I/O, no lock.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace mtg {

// Keys the meeting core reads.
inline constexpr const char* kMtgConfigKeyUserType = "userType";
inline constexpr const char* kMtgConfigTyxServerUrl = "tyxUrl";
inline constexpr const char* kMtgConfigMeetingKey = "meetingKey";
inline constexpr const char* kMtgConfigKeyVideoMode = "videoMode";
inline constexpr const char* kMtgConfigMeetingToken = "meetingToken";
inline constexpr const char* kMtgConfigMeetingType = "meetingType";
inline constexpr const char* kMtgConfigOpenVideo = "openVideo";
inline constexpr const char* kMtgConfigOpenAudio = "openAudio";
inline constexpr const char* kMtgConfigIsHost = "isHost";
inline constexpr const char* kMtgConfigKeySyncMode = "syncMode";
inline constexpr const char* kMtgConfigAudioCountLimiter = "audioNumber";
inline constexpr const char* kMtgConfigVideoCountLimiter = "videoNumber";
inline constexpr const char* kMtgConfigCountDownRepeatType = "repeatType";
inline constexpr const char* kMtgConfigCountDownRepeatCondition = "repeatCondition";
inline constexpr const char* kMtgConfigCountDownRepeatStartTime = "repeatStartTime";
inline constexpr const char* kMtgConfigCountDownRepeatDurationTime = "repeatDurationTime";

// The built-in meeting service address, replaced by engine option 0.
inline constexpr const char* kMtgDefaultServerURI = "https://127.0.0.1:8443";

class MtgConfig {
public:
    MtgConfig();
    ~MtgConfig();
    MtgConfig(const MtgConfig&) = delete;
    MtgConfig& operator=(const MtgConfig&) = delete;

    // Empties the parameter map; with `all` also empties the site key and the server address.
    void clear(bool all);

    // Adds the token's members to the map (a key already present keeps its value): 0, or 3 for an empty
    // token, text that is not one JSON object, or nesting deeper than the meeting core accepts. Members
    // added before a failure stay.
    int decodeMeetingTokenData(const std::string& token);

    bool findParamBool(const char* key, bool defaultValue) const;
    int findParamInt(const char* key, int defaultValue) const;
    // The key's text replaces `out` when the key is present; otherwise `out` is left as it was.
    std::string& findParamString(const char* key, std::string& out) const;

    void setSiteKey(const char* key) { m_siteKey = key ? key : ""; }
    const std::string& getSiteKey() const { return m_siteKey; }
    void setServerURI(const char* uri) { m_serverURI = uri ? uri : ""; }
    const std::string& getServerURI() const { return m_serverURI; }

    const std::map<std::string, std::string>& params() const { return m_params; }
    // Adds the entries of `earlier` whose keys the map lacks: the values decoded since keep theirs.
    void addMissing(const std::map<std::string, std::string>& earlier);

private:
    int _decodeJsonObject(const nlohmann::json& value, int depth = 0);

    std::map<std::string, std::string> m_params;
    std::string m_siteKey;
    std::string m_serverURI;
};

// Reads a text as a decimal integer: leading blanks skipped, an optional sign, digits up to the first other
// character; no digits give 0, values beyond the int range are clamped.
int MtgReadInt(const std::string& text);

}  // namespace mtg
