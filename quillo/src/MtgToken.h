// The meeting data of one join, parsed once and asked about by every module.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class UserDefaults;

// Which synchronisation controls the meeting offers.
enum class MtgUISyncModeShowControl : qint64 {
    syncModeShowControlUnknow = -1,
    syncModeShowControlByLayout = 0,
    syncModeShowControlBySort = 1,
    syncModeShowControlAll = 2,
};
std::optional<MtgUISyncModeShowControl> MtgUISyncModeShowControlFromRawValue(qint64 raw);

// The meeting's description. A new record has every field absent; after a parse every field is present.
struct MtgUIMeetingInfo {
    std::optional<qint64> meetingId;
    std::optional<QString> meetingTopic;
    std::optional<QString> displayName;
    std::optional<QString> userName;
    std::optional<QString> hostDisplayName;
    std::optional<QString> startTime;
    std::optional<qint64> duration;
    std::optional<qint64> meetingType;
    std::optional<QString> meetingHostPwd;
    std::optional<QString> meetingPwd;
    std::optional<QString> livePwd;
    std::optional<QString> liveUrl;
    std::optional<QString> joinMeetingUrl;
    std::optional<qint64> meetingPrivacy;
    std::optional<qint64> industryVersion;
    std::optional<qint64> meetingStartRule;

    // Every field present again with 0 or the empty text, except userName, which keeps its value.
    void reset();
};

// Which message features the meeting has.
struct MtgUIMsgInfo {
    bool hasChat = false;         // "mcChat"
    bool hasLiveChatAsk = false;  // "liveChatAsk"
    bool hasNotify = true;        // "chatSystem"
    bool hasLive = false;         // "liveBroadcast"
};

// Key of the meeting data's switch for questions in the live chat.
inline constexpr char kMtgTokenKeyLiveChatAsk[] = "liveChatAsk";

class MtgToken {
public:
    using Json = nlohmann::ordered_json;

    // Over the standard settings store (the clarity cap and the render mode are settings).
    MtgToken();
    explicit MtgToken(UserDefaults& settings);

    // Field access.
    const std::optional<Json>& meetingDataDic() const { return _meetingDataDic; }
    void setMeetingDataDic(std::optional<Json> v) { _meetingDataDic = std::move(v); }
    const Json& mtgParmDic() const { return _mtgParmDic; }
    void setMtgParmDic(Json v) { _mtgParmDic = std::move(v); }
    MtgUISyncModeShowControl syncModeShowControl() const { return _syncModeShowControl; }
    void setSyncModeShowControl(MtgUISyncModeShowControl v) { _syncModeShowControl = v; }
    const std::shared_ptr<MtgUIMeetingInfo>& mtgInfo() const { return _mtgInfo; }
    void setMtgInfo(std::shared_ptr<MtgUIMeetingInfo> v) { _mtgInfo = std::move(v); }
    const std::shared_ptr<MtgUIMsgInfo>& msgInfo() const { return _msgInfo; }
    void setMsgInfo(std::shared_ptr<MtgUIMsgInfo> v) { _msgInfo = std::move(v); }
    double recordResoluteWidth() const { return _recordResoluteWidth; }
    void setRecordResoluteWidth(double v) { _recordResoluteWidth = v; }
    double recordResoluteHeight() const { return _recordResoluteHeight; }
    void setRecordResoluteHeight(double v) { _recordResoluteHeight = v; }
    const std::vector<qint64>& broadcastStreamArr() const { return _broadcastStreamArr; }
    std::vector<qint64>& broadcastStreamArr() { return _broadcastStreamArr; }

    // Forgets the meeting: descriptions, options, passwords, streams. The user name of the meeting
    // information stays; the recording resolution goes back to 1280x720.
    void reset();
    // True when the text is a JSON object; the fields are filled from the option table either way.
    bool parseMeetingData(const QString& meetingData);
    // The "meetingToken" value as compact JSON; null when there is none or it is not an object or array.
    QString meetingTokenString() const;
    // Pull addresses of the first "cdnConfig" entry whose "suffix" is "hd" (or "sd").
    std::optional<QStringList> rtmpPullUrl(bool hd) const;
    void parseBroadcastStreams();
    bool paramBool(const QString& key, bool defaultValue) const;
    qint64 paramInt(const QString& key, qint64 defaultValue) const;
    QString paramString(const QString& key, const QString& defaultValue) const;

    bool flattenParams(const std::optional<Json>& dic);
    void parseSyncMode();
    void parseClarity();
    void parseRecordResolution();
    // The render mode of the local tiles: the stored setting, else 3 for the meeting option 1 and 1 for
    // anything else, which is then stored.
    qint64 videoRenderMode();

    // The camera profile cap a "clarity" text stands for (0 for a text outside the list).
    static qint64 profileForClarity(const QString& clarity);

private:
    const Json* p_param(const QString& key) const;
    // The meeting id of the meeting data (0 when it has none or it is not a whole number).
    qint64 p_meetingId() const;

    UserDefaults& _settings;
    std::optional<Json> _meetingDataDic;
    Json _mtgParmDic = Json::object();
    MtgUISyncModeShowControl _syncModeShowControl = MtgUISyncModeShowControl::syncModeShowControlUnknow;
    std::shared_ptr<MtgUIMeetingInfo> _mtgInfo = std::make_shared<MtgUIMeetingInfo>();
    std::shared_ptr<MtgUIMsgInfo> _msgInfo = std::make_shared<MtgUIMsgInfo>();
    double _recordResoluteWidth = 1280.0;
    double _recordResoluteHeight = 720.0;
    std::vector<qint64> _broadcastStreamArr;
};
