// What the meeting information window shows, without widgets: the meeting number and duration texts, the
// information rows, the host rows, the window's sizes and the invitation text, each a pure function of one
// snapshot of the meeting (MeetingInfoSnapshot). The views build themselves from these; tests check them as
// tables. Main thread only (the texts come from the library's bundle).
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "MtgToken.h"

// The kind of one host row.
enum class HostShouldShowType : int { joinMtgUrl = 0, liveUrl = 1, password = 2, rtmpUrl = 3 };

// Host-row button tags: the row's action codes.
namespace MeetingInfoTag {
inline constexpr int copyLink = 105;
inline constexpr int help = 106;
inline constexpr int qrCode = 107;
inline constexpr int copyPassword = 108;
}  // namespace MeetingInfoTag

// Everything the window and the invitation read, taken at one moment.
struct MeetingInfoSnapshot {
    std::optional<MtgUIMeetingInfo> info;  // absent: no meeting data
    bool hostOrAssist = false;
    bool liveOn = false;                   // the meeting data says "liveBroadcast"
    std::optional<QStringList> rtmpUrls;   // the hd pull addresses, when the meeting data names them
    QString industryWord;                  // the meeting word of the titles
    QString selfDisplayName;               // the inviting participant
    QString appDisplayName;                // the application's name; empty: no greeting

    // From MtgEngineMgr, the application and the library's meeting word.
    static MeetingInfoSnapshot current();
};

namespace meetinginfo {

// The marker of the meeting-settings row (its title and value).
inline const QString kMeetingSetting = QStringLiteral("meetingSetting");

// A blank after every third character from the left, none at the end ("123" stays, "1234" -> "123 4",
// "123456789" -> "123 456 789", "1234567890" -> "123 456 789 0"). The meeting window's title groups its own way.
QString groupedMeetingNumber(const QString& digits);
// The meeting id in decimal (0 when absent), grouped.
QString meetingNumberText(const std::optional<qint64>& meetingId);
// The start time as shown: seconds since 1970 in digits become the local "yyyy-MM-dd HH:mm" (0 or less: no
// time, an empty text); any other text is shown unchanged.
QString startTimeText(const QString& raw);
// Seconds as hours and minutes, rounded to the whole minute first: 5400 -> "1 h 30 min", 7199 -> "2 h 0 min",
// 2700 -> "45 min".
QString durationText(qint64 seconds);

struct InfoRow {
    QString title;
    QString value;
    bool isSetting() const { return value == kMeetingSetting; }
};
std::vector<InfoRow> infoRows(const MeetingInfoSnapshot& s);
// 290 for host or assistant, 200 otherwise.
double infoTableHeight(bool hostOrAssist);
// The height of each row: the settings row 80; the others 30, or for host or assistant what fills the table.
std::vector<double> infoRowHeights(const std::vector<InfoRow>& rows, bool hostOrAssist);

// The three texts of the settings row (joining before the host, audio and video on entry, joining without
// login).
QStringList settingTexts(const std::optional<MtgUIMeetingInfo>& info);

struct HostRow {
    HostShouldShowType kind = HostShouldShowType::joinMtgUrl;
    QString caption;
    QString value;
    QString copyTitle;
    int copyTag = MeetingInfoTag::copyLink;
    bool copyEnabled = true;
    bool shareShown = false;  // the QR-code button
    bool helpShown = false;
};
// Empty unless host or assistant.
std::vector<HostRow> hostRows(const MeetingInfoSnapshot& s);
inline constexpr double kHostRowHeight = 50.0;
// The bottom area under the information table: 50 per row + 109, or 0 without rows.
double bottomAreaHeight(size_t hostRowCount);
// The window's content size once shown: 507 x 220 for a participant; 595 x (290 + 50n + 109) for host or
// assistant with n host rows, 595 x 373 without.
QSize windowContentSize(const MeetingInfoSnapshot& s);
// The provisional size the opener gives a participant's window.
inline constexpr QSize kParticipantOpeningSize{507, 317};

// The invitation the copy-invitation button puts on the clipboard.
QString inviteText(const MeetingInfoSnapshot& s);

}  // namespace meetinginfo
