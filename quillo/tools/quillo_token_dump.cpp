// quillo_token_dump meeting.json: reads a meeting data file and prints, as JSON, what MtgToken makes of
// it. Passwords and the meeting token's content are not printed (only whether they are there).
// Exit status: 0 parsed, 1 the file is not a JSON object (the defaults are printed), 2 unreadable file.
#include <QFile>
#include <QStringDecoder>
#include <cstdio>
#include <iostream>

#include "MtgToken.h"
#include "MtgUserDefaultUtils.h"
#include "QuilloJson.h"
#include "UserDefaults.h"

using Json = nlohmann::ordered_json;
using quillo::toStdString;

namespace {

constexpr qint64 kMaxInput = 16 * 1024 * 1024;

bool isSecretKey(const QString& key) {
    const QString k = key.toLower();
    for (const char* word : {"pwd", "password", "passwd", "token", "key", "secret", "sign"}) {
        if (k.contains(QLatin1String(word))) return true;
    }
    return false;
}

Json text(const std::optional<QString>& v) { return v ? Json(toStdString(*v)) : Json(); }
Json secret(const std::optional<QString>& v) {
    if (!v) return Json();
    return v->isEmpty() ? Json("") : Json("***");
}
Json number(const std::optional<qint64>& v) { return v ? Json(static_cast<std::int64_t>(*v)) : Json(); }

const char* syncModeName(MtgUISyncModeShowControl m) {
    switch (m) {
        case MtgUISyncModeShowControl::syncModeShowControlUnknow: return "syncModeShowControlUnknow";
        case MtgUISyncModeShowControl::syncModeShowControlByLayout: return "syncModeShowControlByLayout";
        case MtgUISyncModeShowControl::syncModeShowControlBySort: return "syncModeShowControlBySort";
        case MtgUISyncModeShowControl::syncModeShowControlAll: return "syncModeShowControlAll";
    }
    return "?";
}

Json urls(const std::optional<QStringList>& list) {
    if (!list) return Json();
    Json out = Json::array();
    for (const QString& u : *list) out.push_back(toStdString(u));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fprintf(stderr, "usage: quillo_token_dump meeting.json\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "quillo_token_dump: cannot read %s: %s\n", argv[1], file.errorString().toLocal8Bit().constData());
        return 2;
    }
    if (file.size() > kMaxInput) {
        std::fprintf(stderr, "quillo_token_dump: %s is larger than %lld bytes\n", argv[1], static_cast<long long>(kMaxInput));
        return 2;
    }
    const QByteArray bytes = file.read(kMaxInput + 1);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString data = decoder.decode(bytes);
    if (decoder.hasError()) {
        std::fprintf(stderr, "quillo_token_dump: %s is not UTF-8 text\n", argv[1]);
        return 2;
    }

    // The token writes two settings (clarity cap, render mode): keep them in memory, away from the user's.
    UserDefaults settings{QString()};
    MtgToken token(settings);
    const bool parsed = token.parseMeetingData(data);
    const MtgUserDefaultUtils utils(settings);

    const MtgUIMeetingInfo& info = *token.mtgInfo();
    const MtgUIMsgInfo& msg = *token.msgInfo();
    Json out = Json::object();
    out["parsed"] = parsed;
    out["meetingInfo"] = {
        {"meetingId", number(info.meetingId)},         {"meetingTopic", text(info.meetingTopic)},
        {"displayName", text(info.displayName)},       {"userName", text(info.userName)},
        {"hostDisplayName", text(info.hostDisplayName)}, {"startTime", text(info.startTime)},
        {"duration", number(info.duration)},           {"meetingType", number(info.meetingType)},
        {"meetingHostPwd", secret(info.meetingHostPwd)}, {"meetingPwd", secret(info.meetingPwd)},
        {"livePwd", secret(info.livePwd)},             {"liveUrl", text(info.liveUrl)},
        {"joinMeetingUrl", text(info.joinMeetingUrl)}, {"meetingPrivacy", number(info.meetingPrivacy)},
        {"industryVersion", number(info.industryVersion)}, {"meetingStartRule", number(info.meetingStartRule)},
    };
    out["msgInfo"] = {{"hasChat", msg.hasChat}, {"hasLiveChatAsk", msg.hasLiveChatAsk},
                      {"hasNotify", msg.hasNotify}, {"hasLive", msg.hasLive}};
    out["syncModeShowControl"] = syncModeName(token.syncModeShowControl());
    out["videoProfileFromServer"] = number(utils.videoProfileFromServer());
    out["recordResolution"] = {{"width", token.recordResoluteWidth()}, {"height", token.recordResoluteHeight()}};
    out["broadcastStreams"] = token.broadcastStreamArr();
    out["rtmpPullUrl"] = {{"hd", urls(token.rtmpPullUrl(true))}, {"sd", urls(token.rtmpPullUrl(false))}};
    out["videoRenderMode"] = token.videoRenderMode();
    const QString tokenText = token.meetingTokenString();
    out["meetingToken"] = tokenText.isNull() ? Json() : Json{{"size", tokenText.toUtf8().size()}};
    Json options = Json::object();
    for (auto it = token.mtgParmDic().begin(); it != token.mtgParmDic().end(); ++it) {
        const bool hide = isSecretKey(quillo::toQString(it.key())) && !(it.value().is_string() && it.value().get<std::string>().empty());
        options[it.key()] = hide ? Json("***") : it.value();
    }
    out["options"] = options;
    std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << std::endl;
    return parsed ? 0 : 1;
}
