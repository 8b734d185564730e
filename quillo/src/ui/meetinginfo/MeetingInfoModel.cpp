/*
 * Reads the meeting state from MtgEngineMgr into one MeetingInfoSnapshot, then derives texts,
 * rows, heights and sizes from that snapshot and localized strings alone. The information table
 * gets infoRows and infoRowHeights. The bottom area gets hostRows, which is empty for a plain
 * participant and so gives a zero bottomAreaHeight. windowContentSize combines both heights, and
 * inviteText builds the clipboard invitation from the same fields.
 */
#include "MeetingInfoModel.h"

#include <QDateTime>
#include <algorithm>
#include <QGuiApplication>
#include <cmath>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "QuilloModules.h"

MeetingInfoSnapshot MeetingInfoSnapshot::current() {
    MeetingInfoSnapshot s;
    MtgEngineMgr& store = MtgEngineMgr::shared();
    // Without a token, info stays absent and liveOn stays false.
    if (const auto& token = store._mtgToken) {
        if (token->mtgInfo()) s.info = *token->mtgInfo();
        else s.info = MtgUIMeetingInfo{};
        s.liveOn = token->paramBool(QStringLiteral("liveBroadcast"), false);
        s.rtmpUrls = token->rtmpPullUrl(true);
    }
    // The host row names the host of now: after a change of host the meeting data still names the creator.
    if (s.info && store._hostUid != 0)
        if (const MtgUIUserPtr host = store.userForUid(store._hostUid); host && !host->displayName.isEmpty())
            s.info->hostDisplayName = host->displayName;
    s.hostOrAssist = store.isSelfHostOrAssist();
    s.industryWord = industryTypeWording();
    if (store._selfUser) s.selfDisplayName = store._selfUser->displayName;
    if (qApp) s.appDisplayName = QGuiApplication::applicationDisplayName();
    return s;
}

namespace meetinginfo {
namespace {

QString L(const char* key) {
    return localizedString(QString::fromLatin1(key));
}

// Passes the snapshot's meeting word to the localized text.
QString LW(const char* key, const MeetingInfoSnapshot& s) {
    return localizedString(QString::fromLatin1(key), s.industryWord);
}

QString text(const std::optional<QString>& v) {
    return v.value_or(QString());
}

// A field counts as 0 only when the meeting information exists and the field is present and 0.
bool isZero(const std::optional<MtgUIMeetingInfo>& info, std::optional<qint64> MtgUIMeetingInfo::*field) {
    // *info.*field is the optional member the pointer selects. Absent info or an absent field
    // gives false, so settingTexts falls to its second wording.
    return info && (*info.*field).has_value() && *(*info.*field) == 0;
}

}  // namespace

QString groupedMeetingNumber(const QString& digits) {
    // A blank after every third digit from the left, none at the end: ten digits are 123 456 789 0, three
    // or fewer stay as they are.
    const qsizetype length = digits.size();
    // 9 digits give 3 - 1 = 2 blanks, 10 give 3, and 3 give 0. An empty text gives -1, which the
    // reserve below clamps to 0.
    const qsizetype blanks = length / 3 - (length % 3 == 0 ? 1 : 0);
    QString out;
    out.reserve(length + std::max<qsizetype>(blanks, 0));
    for (qsizetype i = 0; i < length; ++i) {
        out += digits[i];
        // The blank count stops a trailing blank: with 9 digits, after the ninth (9 / 3 = 3 > 2)
        // none is added.
        if ((i + 1) % 3 == 0 && (i + 1) / 3 <= blanks) out += QLatin1Char(' ');
    }
    return out;
}

QString meetingNumberText(const std::optional<qint64>& meetingId) {
    // An absent id shows as "0".
    return groupedMeetingNumber(QString::number(meetingId.value_or(0)));
}

QString startTimeText(const QString& raw) {
    // The service sends seconds since 1970 as digits (0: no start time); other texts are shown as they are.
    bool isNumber = false;
    const qint64 n = raw.trimmed().toLongLong(&isNumber);
    if (!isNumber) return raw;
    if (n <= 0) return QString();
    // Values above 100000000000 are taken as milliseconds: 1700000000000 becomes 1700000000.
    const qint64 seconds = n > 100000000000LL ? n / 1000 : n;  // milliseconds from some services
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString durationText(qint64 seconds) {
    // Whole minutes first, then hours and the rest: 7199 s is 120 minutes, 2 h 0 min (never 1 h 60 min). A half
    // minute rounds to the even number, as printf's "%.0f" does: 30 s is 0 min, 90 s 2 min, 150 s 2 min.
    const double exact = double(seconds) / 60.0;
    double whole = std::round(exact);
    // std::round alone takes halves away from zero. For a tie the value is halved, rounded and
    // doubled: 2.5 becomes 2·round(1.25) = 2, and 1.5 becomes 2·round(0.75) = 2.
    if (std::fabs(exact - std::trunc(exact)) == 0.5) whole = 2.0 * std::round(exact / 2.0);
    const qint64 minutes = qint64(whole);
    const QString minuteWord = L("toolbar_meetinginfo_minutes");
    // 5400 s is 90 minutes: "1", the hour word, a blank, "30", the minute word.
    if (minutes >= 60) {
        return QString::number(minutes / 60) + L("toolbar_meetinginfo_hour") + QLatin1Char(' ') +
               QString::number(minutes % 60) + minuteWord;
    }
    return QString::number(minutes) + minuteWord;
}

std::vector<InfoRow> infoRows(const MeetingInfoSnapshot& s) {
    const auto& info = s.info;
    auto field = [&](std::optional<QString> MtgUIMeetingInfo::*f) { return info ? text(*info.*f) : QString(); };
    std::vector<InfoRow> rows;
    // The order is topic, number, host, the host password, start time, duration and settings. The
    // meeting password goes in at index 2, after the number.
    rows.push_back({LW("toolbar_meetinginfo_topic", s), field(&MtgUIMeetingInfo::meetingTopic)});
    rows.push_back({LW("toolbar_meetinginfo_meetingID", s),
                    meetingNumberText(info ? info->meetingId : std::optional<qint64>())});
    rows.push_back({L("toolbar_meetinginfo_hotName"), field(&MtgUIMeetingInfo::hostDisplayName)});
    if (s.hostOrAssist) rows.push_back({L("toolbar_meetinginfo_hostPwd"), field(&MtgUIMeetingInfo::meetingHostPwd)});
    rows.push_back({LW("toolbar_meetinginfo_meetingTime", s), startTimeText(field(&MtgUIMeetingInfo::startTime))});
    const qint64 duration = info ? info->duration.value_or(0) : 0;
    // An absent or zero duration leaves out the duration row.
    if (duration > 0) rows.push_back({LW("toolbar_meetinginfo_meetingDuring", s), durationText(duration)});
    // The marker fills both title and value; isSetting tests the value.
    if (s.hostOrAssist) rows.push_back({kMeetingSetting, kMeetingSetting});
    if (s.hostOrAssist && info && !text(info->meetingPwd).isEmpty())
        rows.insert(rows.begin() + 2, {LW("toolbar_meetinginfo_meetingPwd", s), *info->meetingPwd});
    return rows;
}

double infoTableHeight(bool hostOrAssist) {
    return hostOrAssist ? 290.0 : 200.0;
}

std::vector<double> infoRowHeights(const std::vector<InfoRow>& rows, bool hostOrAssist) {
    std::vector<double> heights;
    // For host or assistant, the other rows share 290 - 80 = 210: seven rows give 210 / 6 = 35
    // each.
    const double ordinary =
        hostOrAssist && rows.size() > 1 ? (infoTableHeight(true) - 80.0) / double(rows.size() - 1) : 30.0;
    for (const InfoRow& r : rows) heights.push_back(r.isSetting() ? 80.0 : ordinary);
    return heights;
}

// A field present and 0 picks the first wording of its pair; absent or nonzero picks the second.
QStringList settingTexts(const std::optional<MtgUIMeetingInfo>& info) {
    return {
        L(isZero(info, &MtgUIMeetingInfo::meetingStartRule) ? "meetingInfo_notAllow_beforeHostJoin"
                                                             : "meetingInfo_allow_beforeHostJoin"),
        L(isZero(info, &MtgUIMeetingInfo::meetingType) ? "meetingInfo_allow_audiovideo_on"
                                                        : "meetingInfo_notAllow_audiovideo_on"),
        L(isZero(info, &MtgUIMeetingInfo::meetingPrivacy) ? "meetingInfo_allow_noLoginJoin"
                                                           : "meetingInfo_notAllow_noLoginJoin"),
    };
}

std::vector<HostRow> hostRows(const MeetingInfoSnapshot& s) {
    std::vector<HostRow> rows;
    // A participant gets no host rows, so bottomAreaHeight gives 0.
    if (!s.hostOrAssist) return rows;
    const auto& info = s.info;
    auto field = [&](std::optional<QString> MtgUIMeetingInfo::*f) { return info ? text(*info.*f) : QString(); };
    auto linkRow = [](HostShouldShowType kind, const QString& caption, const QString& value, bool share) {
        HostRow r;
        r.kind = kind;
        r.caption = caption;
        r.value = value;
        r.copyTitle = L("toolbar_meetinginfo_copyLink");
        r.copyTag = MeetingInfoTag::copyLink;
        r.shareShown = share;
        // Help shows only on RTMP rows. The QR button shows on the join and live links, which pass
        // share true.
        r.helpShown = kind == HostShouldShowType::rtmpUrl;
        return r;
    };
    const QString joinUrl = field(&MtgUIMeetingInfo::joinMeetingUrl);
    if (!joinUrl.isEmpty())
        rows.push_back(linkRow(HostShouldShowType::joinMtgUrl, L("toolbar_meetinginfo_joinMtgUrl"), joinUrl, true));
    // Without a live broadcast, at most the join-link row is returned.
    if (!s.liveOn) return rows;
    const QString liveUrl = field(&MtgUIMeetingInfo::liveUrl);
    if (!liveUrl.isEmpty())
        rows.push_back(linkRow(HostShouldShowType::liveUrl, L("toolbar_meetinginfo_aliveURL"), liveUrl, true));
    const QString livePwd = field(&MtgUIMeetingInfo::livePwd);
    HostRow pwd;
    pwd.kind = HostShouldShowType::password;
    pwd.caption = L("toolbar_meetinginfo_alivepwd");
    // With live on, the password row always appears. With no password it shows a localized
    // no-password text and copying is disabled.
    pwd.value = livePwd.isEmpty() ? L("toolbar_meetinginfo_alive_nopwd_tip") : livePwd;
    pwd.copyTitle = L("toolbar_meetinginfo_copyPwd");
    pwd.copyTag = MeetingInfoTag::copyPassword;
    pwd.copyEnabled = !livePwd.isEmpty();
    rows.push_back(pwd);
    if (s.rtmpUrls && !s.rtmpUrls->isEmpty()) {
        const QStringList& urls = *s.rtmpUrls;
        for (qsizetype i = 0; i < urls.size(); ++i) {
            QString caption = L("toolbar_meetinginfo_rtmpURL");
            // One RTMP address gets a plain caption; several are numbered from 1.
            if (urls.size() != 1) caption += QString::number(i + 1);
            rows.push_back(linkRow(HostShouldShowType::rtmpUrl, caption, urls[i], false));
        }
    }
    return rows;
}

double bottomAreaHeight(size_t hostRowCount) {
    // Three rows give 150 + 83 + 26 = 259.
    return hostRowCount > 0 ? kHostRowHeight * double(hostRowCount) + 83.0 + 26.0 : 0.0;
}

QSize windowContentSize(const MeetingInfoSnapshot& s) {
    if (!s.hostOrAssist) return {507, 220};
    const size_t n = hostRows(s).size();
    const double table = infoTableHeight(true);
    // No host rows give 290 + 83 = 373; two rows give 290 + 100 + 109 = 499.
    const double height = n > 0 ? table + bottomAreaHeight(n) : table + 53.0 + 30.0;
    return {595, int(height)};
}

QString inviteText(const MeetingInfoSnapshot& s) {
    // Lines end in LF; the end of a section adds CR after it.
    const QChar LF(10), CR(13);
    const auto& info = s.info;
    auto field = [&](std::optional<QString> MtgUIMeetingInfo::*f) { return info ? text(*info.*f) : QString(); };
    QString out;
    // The greeting appears only when the application's name is known.
    if (!s.appDisplayName.isEmpty()) out += L("invite_welcomUse") + s.appDisplayName + QLatin1Char(',');
    out += s.selfDisplayName + LW("invite_invite_join_meeting", s) + LF + CR;
    out += LW("toolbar_meetinginfo_topic", s) + QLatin1Char(' ') + field(&MtgUIMeetingInfo::meetingTopic) + LF + CR;
    out += LW("toolbar_meetinginfo_meetingTime", s) + QLatin1Char(' ') + startTimeText(field(&MtgUIMeetingInfo::startTime)) + LF;
    // An absent duration counts as 0 and leaves out the duration line.
    const qint64 duration = info ? info->duration.value_or(0) : 0;
    if (duration != 0)
        out += LW("toolbar_meetinginfo_meetingDuring", s) + QLatin1Char(' ') + durationText(duration) + LF;
    out += LW("toolbar_meetinginfo_meetingID", s) + QLatin1Char(' ') +
           meetingNumberText(info ? info->meetingId : std::optional<qint64>()) + LF + CR;
    // The join link is written whenever the field is present, even when it is empty.
    if (info && info->joinMeetingUrl) out += LW("invite_joinMeetingByUrl", s) + LF + *info->joinMeetingUrl + LF;
    if (info && !text(info->meetingPwd).isEmpty())
        out += LW("toolbar_meetinginfo_meetingPwd", s) + QLatin1Char(' ') + *info->meetingPwd + LF;
    out += CR;
    // Live lines appear only when the snapshot has live on.
    if (s.liveOn && info && info->liveUrl) out += L("invite_joinLiveByUrl") + LF + *info->liveUrl + LF;
    if (s.liveOn && info && !text(info->livePwd).isEmpty())
        out += L("invite_live_password") + QLatin1Char(' ') + *info->livePwd;
    return out;
}

}  // namespace meetinginfo
