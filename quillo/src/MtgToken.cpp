/*
 * Turns one join's meeting data text into the values other modules ask for. parseMeetingData
 * stores the parsed object and flattens every nested non-object value into the flat option table
 * _mtgParmDic. It then runs the parse steps that read that table (sync mode, clarity cap,
 * recording resolution) and fills the shared meeting and message records. Stream ids, the token
 * text and pull addresses are read from the stored object's "meetingToken" instead. paramBool,
 * paramInt and paramString accept loosely typed values and fall back to the caller's default; the
 * clarity cap and render mode are also written to the settings store given at construction.
 */
#include "MtgToken.h"

#include <QDebug>
#include <cmath>

#include "MtgUserDefaultUtils.h"
#include "QuilloJson.h"
#include "UserDefaults.h"

using quillo::toQString;
using quillo::toStdString;

std::optional<MtgUISyncModeShowControl> MtgUISyncModeShowControlFromRawValue(qint64 raw) {
    // Only -1 through 2 map to the enum; 3, for example, gives nullopt.
    if (raw < -1 || raw > 2) return std::nullopt;
    return static_cast<MtgUISyncModeShowControl>(raw);
}

void MtgUIMeetingInfo::reset() {
    // userName is left alone. Every other field becomes present again, so readers see 0 or empty
    // text rather than an absent value.
    meetingId = 0;
    meetingTopic = QString();
    displayName = QString();
    hostDisplayName = QString();
    startTime = QString();
    duration = 0;
    meetingType = 0;
    meetingHostPwd = QString();
    meetingPwd = QString();
    livePwd = QString();
    liveUrl = QString();
    joinMeetingUrl = QString();
    meetingPrivacy = 0;
    industryVersion = 0;
    meetingStartRule = 0;
}

MtgToken::MtgToken() : MtgToken(UserDefaults::standard()) {}

// Only a reference is kept, so the settings object must outlive the token.
MtgToken::MtgToken(UserDefaults& settings) : _settings(settings) {}

void MtgToken::reset() {
    // The meeting record is changed in place, so every holder of the shared pointer sees the
    // reset. The message record is replaced by its defaults, in which hasNotify is true.
    _mtgInfo->reset();
    *_msgInfo = MtgUIMsgInfo{};
    // The next meeting's recording request reads these before any meeting data says otherwise: they go
    // back to the usual size rather than to an unusable 0x0.
    _recordResoluteWidth = 1280.0;
    _recordResoluteHeight = 720.0;
    _syncModeShowControl = MtgUISyncModeShowControl::syncModeShowControlUnknow;
    // Absent meeting data stays absent; present data becomes an empty object.
    if (_meetingDataDic) *_meetingDataDic = Json::object();
    _mtgParmDic = Json::object();
    _broadcastStreamArr.clear();
}

bool MtgToken::parseMeetingData(const QString& meetingData) {
    QString why;
    // A parse failure and a non-object both leave doc empty, with a reason in `why`.
    auto doc = quillo::parseJsonLimited(meetingData.toUtf8(), &why);
    if (doc && !doc->is_object()) {
        doc.reset();
        why = QStringLiteral("not a JSON object");
    }
    if (doc) {
        _meetingDataDic = std::move(*doc);
    } else {
        // On failure the stored data is dropped, so meetingTokenString, rtmpPullUrl and
        // parseBroadcastStreams find none afterwards.
        _meetingDataDic.reset();
        // The reason only: the data holds passwords and the meeting token.
        qWarning().noquote() << "[app],parseMeetingData(_:),meeting data unreadable:" << why
                             << ",size=" << meetingData.size();
    }
    // flattenParams writes into the table without clearing it, so after a failure the steps and
    // fields below read whatever the table already holds. The parse steps must run after it
    // because they read the table.
    const bool ok = flattenParams(_meetingDataDic);

    parseSyncMode();
    parseClarity();
    parseRecordResolution();
    parseBroadcastStreams();

    MtgUIMeetingInfo& info = *_mtgInfo;
    // Every field is assigned, so after a parse each is present even when its key is missing.
    info.meetingId = p_meetingId();
    info.meetingTopic = paramString(QStringLiteral("meetingTopic"), QString());
    info.displayName = paramString(QStringLiteral("displayName"), QString());
    info.userName = paramString(QStringLiteral("userName"), QString());
    info.startTime = paramString(QStringLiteral("meetingStartTime"), QString());
    info.hostDisplayName = paramString(QStringLiteral("hostDisplayName"), QString());
    info.duration = paramInt(QStringLiteral("duration"), 0);
    info.meetingType = paramInt(QStringLiteral("meetingType"), 0);
    info.meetingHostPwd = paramString(QStringLiteral("hostPwd"), QString());
    info.meetingPwd = paramString(QStringLiteral("meetingPwd"), QString());
    info.livePwd = paramString(QStringLiteral("livePwd"), QString());
    info.liveUrl = paramString(QStringLiteral("liveUrl"), QString());
    info.joinMeetingUrl = paramString(QStringLiteral("joinMeetingUrl"), QString());
    info.meetingPrivacy = paramInt(QStringLiteral("meetingPrivacy"), 0);
    info.industryVersion = paramInt(QStringLiteral("industryVersion"), 0);
    info.meetingStartRule = paramInt(QStringLiteral("meetingStartRule"), 0);

    MtgUIMsgInfo& msg = *_msgInfo;
    // Each switch goes through paramBool: "0", 0 and false turn it off, "1" or 2 turn it on, and a
    // missing key gives false.
    msg.hasChat = paramBool(QStringLiteral("mcChat"), false);
    msg.hasLiveChatAsk = paramBool(QString::fromLatin1(kMtgTokenKeyLiveChatAsk), false);
    msg.hasNotify = paramBool(QStringLiteral("chatSystem"), false);
    msg.hasLive = paramBool(QStringLiteral("liveBroadcast"), false);
    return ok;
}

bool MtgToken::flattenParams(const std::optional<Json>& dic) {
    if (!dic || !dic->is_object()) return false;
    // Walked with a stack of our own: the depth of the data is the sender's choice.
    std::vector<std::pair<const Json*, Json::const_iterator>> stack;
    stack.emplace_back(&*dic, dic->cbegin());
    while (!stack.empty()) {
        auto& top = stack.back();
        if (top.second == top.first->cend()) {
            stack.pop_back();
            continue;
        }
        const auto it = top.second++;
        if (it.value().is_object()) {
            stack.emplace_back(&it.value(), it.value().cbegin());  // `top` is not used past this point
        } else {
            _mtgParmDic[it.key()] = it.value();
        }
    }
    return true;
}

qint64 MtgToken::p_meetingId() const {
    // The top-level "meetingId" names the meeting; without one, a "meetingId" nested in another object
    // (the option table's) does. Only a whole number is a meeting id: true, "7" or 1.5 would join another
    // meeting than the one meant, so they give 0, which the join refuses as bad meeting data.
    const Json* v = nullptr;
    if (_meetingDataDic && _meetingDataDic->is_object()) {
        const auto it = _meetingDataDic->find("meetingId");
        if (it != _meetingDataDic->end()) v = &*it;
    }
    if (!v) v = p_param(QStringLiteral("meetingId"));
    if (!v) return 0;
    const auto id = quillo::jsonExactInt64(*v);
    if (!id) qWarning().noquote() << "[app],parseMeetingData(_:),meetingId is not a whole number:" << v->type_name();
    return id.value_or(0);
}

const MtgToken::Json* MtgToken::p_param(const QString& key) const {
    // An empty key never matches, even when the data holds a "" key.
    if (key.isEmpty()) return nullptr;
    const auto it = _mtgParmDic.find(toStdString(key));
    return it == _mtgParmDic.end() ? nullptr : &*it;
}

bool MtgToken::paramBool(const QString& key, bool defaultValue) const {
    const Json* v = p_param(key);
    if (!v) return defaultValue;
    if (v->is_boolean()) return v->get<bool>();
    // Unsigned is tested first because is_number_integer is also true for unsigned values, and
    // values above the int64 range need the unsigned read.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // A fractional or non-finite double such as 0.5 gives the default rather than a rounded
        // guess.
        if (!std::isfinite(d) || d != std::trunc(d)) return defaultValue;
        return d != 0.0;
    }
    if (v->is_string()) {
        const QString s = toQString(v->get<std::string>());
        // Empty text gives the default. Text that reads as the integer 0 gives false, and any
        // other text, a non-number included, gives true.
        if (s.isEmpty()) return defaultValue;
        const auto n = quillo::parseDecimalInt64(s);
        return !(n && *n == 0);
    }
    return defaultValue;
}

qint64 MtgToken::paramInt(const QString& key, qint64 defaultValue) const {
    const Json* v = p_param(key);
    if (!v) return defaultValue;
    // true and false read as 1 and 0; then an exact whole number is taken; then decimal text such
    // as "12". Anything else, such as 2.5 or an array, gives the default.
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (const auto i = quillo::jsonExactInt64(*v)) return *i;
    if (v->is_string()) {
        if (const auto n = quillo::parseDecimalInt64(toQString(v->get<std::string>()))) return *n;
    }
    return defaultValue;
}

QString MtgToken::paramString(const QString& key, const QString& defaultValue) const {
    const Json* v = p_param(key);
    if (!v) return defaultValue;
    QString text;
    if (v->is_string()) {
        text = toQString(v->get<std::string>());
    } else if (v->is_boolean()) {
        text = v->get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    } else if (v->is_number_float()) {
        const double d = v->get<double>();
        // An integral double prints as the whole number it is (a server may send 3 as 3.0).
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
            text = QString::number(static_cast<qint64>(d));
        } else {
            text = toQString(v->dump());
        }
    } else if (v->is_number() || v->is_array()) {
        // The replace handler swaps bytes that are not UTF-8 for a replacement character, so this
        // dump does not throw. Objects match no branch and so give the default.
        text = toQString(v->dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    // null (and anything printing as nothing) reads as absent
    return text.isEmpty() ? defaultValue : text;
}

void MtgToken::parseSyncMode() {
    // split always yields at least one part, so front() is valid. Any text with a comma, such as
    // "0,1", selects All; exactly "0" or "1" selects by layout or by sort. Anything else, such as
    // "2", keeps the previous value, and a missing key counts as "0".
    const QStringList parts = paramString(QStringLiteral("syncMode"), QStringLiteral("0")).split(u',');
    if (parts.size() >= 2) {
        _syncModeShowControl = MtgUISyncModeShowControl::syncModeShowControlAll;
    } else if (parts.front() == QLatin1String("0")) {
        _syncModeShowControl = MtgUISyncModeShowControl::syncModeShowControlByLayout;
    } else if (parts.front() == QLatin1String("1")) {
        _syncModeShowControl = MtgUISyncModeShowControl::syncModeShowControlBySort;
    }
}

qint64 MtgToken::profileForClarity(const QString& clarity) {
    // Exact text only: "1920x1080" or "1920*1080 " gives 0.
    if (clarity == QLatin1String("1920*1080")) return 4;
    if (clarity == QLatin1String("1280*720")) return 3;
    if (clarity == QLatin1String("640*360") || clarity == QLatin1String("640*480")) return 2;
    if (clarity == QLatin1String("320*180") || clarity == QLatin1String("320*240")) return 1;
    return 0;
}

void MtgToken::parseClarity() {
    // A missing key counts as 1920*1080, which is cap 4; an unknown text stores 0. The value is
    // synchronized to the store at once.
    const qint64 cap = profileForClarity(paramString(QStringLiteral("clarity"), QStringLiteral("1920*1080")));
    _settings.setInteger(rawValue(MtgUserDefaultKey::userDefaultKeyVideoProfileFromServer), cap);
    _settings.synchronize();
}

void MtgToken::parseRecordResolution() {
    const QStringList parts = paramString(QStringLiteral("recordResolution"), QStringLiteral("1280*720")).split(u'*');
    // Text without exactly one '*', such as "1920" or "1*2*3", keeps the previous width and
    // height.
    if (parts.size() != 2) return;
    // A side that is not a positive finite number is no size: the usual one stands in for it.
    auto side = [](const QString& text, double fallback) {
        bool ok = false;
        const double d = text.toDouble(&ok);
        return ok && std::isfinite(d) && d > 0 ? d : fallback;
    };
    // Each side falls back on its own: "abc*1080" gives 1280x1080, and "0*720" gives 1280x720.
    _recordResoluteWidth = side(parts[0], 1280.0);
    _recordResoluteHeight = side(parts[1], 720.0);
}

void MtgToken::parseBroadcastStreams() {
    // Ids are appended to _broadcastStreamArr, which only reset clears.
    if (!_meetingDataDic) return;
    const auto token = _meetingDataDic->find("meetingToken");
    if (token == _meetingDataDic->end() || !token->is_object()) return;
    const auto cdn = token->find("cdnConfig");
    if (cdn == token->end() || !cdn->is_array()) return;
    for (const Json& entry : *cdn) {
        // Every cdnConfig entry adds one id. The id is 0 when the entry is not an object or its
        // "id" is missing or not a whole number, so the count matches the array and layoutInfoJSON
        // writes one layout per entry.
        qint64 id = 0;
        if (entry.is_object()) {
            const auto idIt = entry.find("id");
            if (idIt != entry.end()) id = quillo::jsonExactInt64(*idIt).value_or(0);
        }
        _broadcastStreamArr.push_back(id);
    }
}

QString MtgToken::meetingTokenString() const {
    // Absent data, or a token that is a string or number, gives a null QString.
    if (!_meetingDataDic) return QString();
    const auto token = _meetingDataDic->find("meetingToken");
    if (token == _meetingDataDic->end() || !(token->is_object() || token->is_array())) return QString();
    try {
        // dump throws on a string that is not valid UTF-8; that case also gives the null text.
        return toQString(token->dump());
    } catch (const Json::exception&) {
        return QString();
    }
}

std::optional<QStringList> MtgToken::rtmpPullUrl(bool hd) const {
    if (!_meetingDataDic) return std::nullopt;
    const auto token = _meetingDataDic->find("meetingToken");
    if (token == _meetingDataDic->end() || !token->is_object()) return std::nullopt;
    const auto cdn = token->find("cdnConfig");
    if (cdn == token->end() || !cdn->is_array()) return std::nullopt;
    const char* wanted = hd ? "hd" : "sd";
    // The first entry with the wanted suffix decides. If its "rtmpPullUrl" is not an array of
    // strings, the answer is nullopt, and later matching entries are not tried.
    for (const Json& entry : *cdn) {
        if (!entry.is_object()) continue;
        const auto suffix = entry.find("suffix");
        if (suffix == entry.end() || !suffix->is_string() || suffix->get<std::string>() != wanted) continue;
        const auto urls = entry.find("rtmpPullUrl");
        if (urls == entry.end() || !urls->is_array()) return std::nullopt;
        QStringList list;
        for (const Json& u : *urls) {
            if (!u.is_string()) return std::nullopt;
            list << toQString(u.get<std::string>());
        }
        return list;
    }
    return std::nullopt;
}

qint64 MtgToken::videoRenderMode() {
    const MtgUserDefaultUtils utils(_settings);
    // A stored mode wins over the meeting data, so once written, later calls return it whatever
    // the meeting option says.
    if (const auto stored = utils.videoRenderMode()) return *stored;
    // Option 1 gives 3; 0, a missing key or any other value gives 1.
    const qint64 mode = paramInt(QStringLiteral("videoRenderMode"), 0) == 1 ? 3 : 1;
    _settings.setInteger(rawValue(MtgUserDefaultKey::userDefaultKeyVideoRenderMode), mode);
    _settings.synchronize();
    return mode;
}
