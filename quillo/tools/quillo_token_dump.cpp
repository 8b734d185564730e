// quillo_token_dump meeting.json: reads a meeting data file and prints, as JSON, what MtgToken makes of
// it. Passwords and the meeting token's content are not printed (only whether they are there).
//
// quillo_token_dump --server http://127.0.0.1:PORT --meeting ID [--user NAME]: takes the meeting data from
// the devserver's meeting service instead, as the application gets it when it joins (joinMeeting with
// "getPermissions", the answer's "permissionsInfo"); run.sh and "devserver --ready-meeting T" print a
// meeting's id.
//
// Exit status: 0 parsed, 1 the file is not a JSON object (the defaults are printed), 2 unreadable file or no
// answer from the service.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <cstdio>
#include <iostream>

#include "site/SiteSecret.h"

#include "MtgToken.h"
#include "MtgUserDefaultUtils.h"
#include "QuilloJson.h"
#include "UserDefaults.h"

using Json = nlohmann::ordered_json;
using quillo::toStdString;

namespace {

// Upper bound on the meeting data taken from a file or from the service's answer: 16 MiB, that is
// 16,777,216 bytes.
constexpr qint64 kMaxInput = 16 * 1024 * 1024;

// Matches by substring on the lower-cased key, so "meetingPwd" matches "pwd", and so does any key
// that merely contains one of the words, such as "designMode" through "sign".
bool isSecretKey(const QString& key) {
    const QString k = key.toLower();
    for (const char* word : {"pwd", "password", "passwd", "token", "key", "secret", "sign"}) {
        if (k.contains(QLatin1String(word))) return true;
    }
    return false;
}

// An absent value becomes JSON null; a present one, even an empty string, becomes a string, so the
// output tells missing from empty.
Json text(const std::optional<QString>& v) { return v ? Json(toStdString(*v)) : Json(); }
// Reports only presence: null when absent, "" when empty, "***" for any other content.
Json secret(const std::optional<QString>& v) {
    if (!v) return Json();
    return v->isEmpty() ? Json("") : Json("***");
}
Json number(const std::optional<qint64>& v) { return v ? Json(static_cast<std::int64_t>(*v)) : Json(); }

// The switch returns for each of the four enumerators; any other value stored in the enum falls
// through to "?".
const char* syncModeName(MtgUISyncModeShowControl m) {
    switch (m) {
        case MtgUISyncModeShowControl::syncModeShowControlUnknow: return "syncModeShowControlUnknow";
        case MtgUISyncModeShowControl::syncModeShowControlByLayout: return "syncModeShowControlByLayout";
        case MtgUISyncModeShowControl::syncModeShowControlBySort: return "syncModeShowControlBySort";
        case MtgUISyncModeShowControl::syncModeShowControlAll: return "syncModeShowControlAll";
    }
    return "?";
}

// Null when the list is absent, otherwise an array that may be empty.
Json urls(const std::optional<QStringList>& list) {
    if (!list) return Json();
    Json out = Json::array();
    for (const QString& u : *list) out.push_back(toStdString(u));
    return out;
}


// The meeting data a participant of the meeting gets from the meeting service's signed joinMeeting: the
// answer's "permissionsInfo" as JSON text; empty with `error` set when there is none.
QByteArray fetchMeetingData(int argc, char** argv, const QString& server, qint64 meetingId, const QString& user,
                            std::string& error) {
    // The application object exists only in server mode and only for this call; the network
    // manager and the event loop below need one.
    QCoreApplication app(argc, argv);
    // Nonce drawn from [0, 0x7fffffff).
    const qint64 nonce = QRandomGenerator::system()->bounded(0x7fffffff);
    const qint64 curTime = QDateTime::currentSecsSinceEpoch();
    const std::string secret = brelin::SiteSecretFromEnvironment();
    // The site token is the MD5 of the secret followed by the decimal nonce and time; with nonce
    // 42 and curTime 100 the hashed text is secret + "42" + "100", sent as lower-case hex.
    const QByteArray sign = QCryptographicHash::hash(
        QByteArray::fromStdString(secret + std::to_string(nonce) + std::to_string(curTime)), QCryptographicHash::Md5);
    // Both user names carry the same value; "getPermissions" 1 is what makes the answer carry
    // "permissionsInfo".
    const nlohmann::json body{{"meetingId", meetingId},      {"userName", toStdString(user)},
                              {"userDisplayName", toStdString(user)}, {"getPermissions", 1},
                              {"siteKey", "quillo-token-dump"}, {"nonce", nonce},
                              {"curTime", curTime},           {"siteToken", sign.toHex().toStdString()},
                              {"site", 1}};
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(server + "/api/v5.0/joinMeeting"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // After 10 s without transfer the reply finishes with an error, so the loop below still quits.
    request.setTransferTimeout(10000);
    QNetworkReply* reply = manager.post(request, QByteArray::fromStdString(body.dump()));
    // Blocks until finished; the signal is delivered from inside exec, so connecting after post
    // still catches it.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Reads before deleting the reply; at most kMaxInput + 1 bytes are taken.
    const QByteArray bytes = reply->read(kMaxInput + 1);
    const bool failed = reply->error() != QNetworkReply::NoError;
    if (failed) error = toStdString(reply->errorString());
    delete reply;
    if (failed) return {};
    // Parsing with exceptions off yields a discarded value on bad JSON, which is not an object and
    // so reaches the error branch.
    const nlohmann::json answer = nlohmann::json::parse(bytes.toStdString(), nullptr, false);
    if (!answer.is_object() || !answer.contains("permissionsInfo") || !answer["permissionsInfo"].is_object()) {
        // Only the first 200 bytes of the answer go into the message.
        error = "no meeting data in the answer: " + bytes.left(200).toStdString();
        return {};
    }
    // Re-serialised compactly; invalid UTF-8 inside is replaced instead of throwing. An empty
    // object gives "{}", never empty bytes.
    return QByteArray::fromStdString(answer["permissionsInfo"].dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Returns 2 so callers can return it directly as the exit status.
int usage() {
    std::fprintf(stderr,
                 "usage: quillo_token_dump meeting.json\n"
                 "       quillo_token_dump --server http://127.0.0.1:PORT --meeting ID [--user NAME]\n"
                 "  (the second asks the devserver's meeting service for the meeting data of a participant;\n"
                 "   scripts/run.sh and devserver --ready-meeting print a meeting's id)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments without the program name.
    const std::vector<std::string> args(argv + 1, argv + argc);
    QByteArray bytes;
    std::string source;
    // Exactly one argument not starting with '-' selects file mode; every other argument list goes
    // to server mode.
    if (args.size() == 1 && args[0].rfind("-", 0) != 0) {
        source = args[0];
        QFile file(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "quillo_token_dump: cannot read %s: %s\n", argv[1], file.errorString().toLocal8Bit().constData());
            return 2;
        }
        // The size is checked before reading, so a larger file exits 2 without being read.
        if (file.size() > kMaxInput) {
            std::fprintf(stderr, "quillo_token_dump: %s is larger than %lld bytes\n", argv[1], static_cast<long long>(kMaxInput));
            return 2;
        }
        bytes = file.read(kMaxInput + 1);
    } else {
        QString server, user = "quillo-token-dump";
        qint64 meetingId = 0;
        // Options are taken in flag/value pairs; an unknown flag exits through usage, and a
        // trailing flag without value is left to the check below.
        for (size_t i = 0; i + 1 < args.size(); i += 2) {
            const QString value = QString::fromLocal8Bit(args[i + 1].c_str());
            if (args[i] == "--server") {
                server = value;
            } else if (args[i] == "--meeting") {
                // A value that is not a number gives 0, which the check below rejects.
                meetingId = value.toLongLong();
            } else if (args[i] == "--user") {
                user = value;
            } else {
                return usage();
            }
        }
        if (args.size() % 2 != 0 || server.isEmpty() || meetingId <= 0) return usage();
        source = "the meeting service";
        std::string error;
        bytes = fetchMeetingData(argc, argv, server, meetingId, user, error);
        // Empty bytes mean failure here, and error holds the reason.
        if (bytes.isEmpty()) {
            std::fprintf(stderr, "quillo_token_dump: %s: %s\n", server.toLocal8Bit().constData(), error.c_str());
            return 2;
        }
    }
    // Strict UTF-8 decoding: invalid bytes exit 2 before the token sees anything.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString data = decoder.decode(bytes);
    if (decoder.hasError()) {
        std::fprintf(stderr, "quillo_token_dump: %s is not UTF-8 text\n", source.c_str());
        return 2;
    }

    // The token writes two settings (clarity cap, render mode): keep them in memory, away from the user's.
    UserDefaults settings{QString()};
    // The token writes into settings while parsing; utils reads videoProfileFromServer from the
    // same settings afterwards, so it must be built after parseMeetingData.
    MtgToken token(settings);
    // Everything below is printed whether or not parsing succeeded; the result decides only the
    // exit status.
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
    // A null token string gives null; any other, even an empty one, gives only its UTF-8 byte
    // count.
    out["meetingToken"] = tokenText.isNull() ? Json() : Json{{"size", tokenText.toUtf8().size()}};
    Json options = Json::object();
    for (auto it = token.mtgParmDic().begin(); it != token.mtgParmDic().end(); ++it) {
        // A value under a secret-looking key is masked unless it is an empty string; numbers and
        // objects under such keys are masked too.
        const bool hide = isSecretKey(quillo::toQString(it.key())) && !(it.value().is_string() && it.value().get<std::string>().empty());
        options[it.key()] = hide ? Json("***") : it.value();
    }
    out["options"] = options;
    // Indented by 2; invalid UTF-8 in any text is replaced rather than throwing.
    std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << std::endl;
    // 0 when parseMeetingData succeeded, 1 otherwise.
    return parsed ? 0 : 1;
}
