// The meeting information window's texts and layout as pure functions of a snapshot (number, duration, rows,
// host rows, sizes, invitation), the rename dialog's text rules, and the QR code read back by zbarimg.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "LocalizedString.h"
#include "ui/meetinginfo/DisplayNameRules.h"
#include "ui/meetinginfo/MeetingInfoModel.h"
#include "ui/meetinginfo/MeetingInfoQrCode.h"

using namespace meetinginfo;

namespace {

// One application for the program (the views' tests in the same program need QApplication).
void app() {
    // QApplication keeps using argc and argv after construction, so both live in static storage
    // instead of on this function's stack.
    static int argc = 1;
    static char name[] = "quillo_meetinginfo_tests";
    static char* argv[] = {name, nullptr};
    // Only the first call in the program builds the application; later fixtures find the instance
    // and leave it alone. It is never deleted and lasts until the program exits.
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

// Every model test goes through this fixture, so the application exists before any test formats
// dates or builds images.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

// A meeting as the devserver hands it to the host.
MeetingInfoSnapshot hostMeeting() {
    // reset() runs before the fields are filled, so every field not set below keeps what reset
    // gives it; SettingsTextsFollowTheMeetingFields shows a reset value differs from a
    // default-constructed one.
    MtgUIMeetingInfo info;
    info.reset();
    info.meetingId = 123456789;
    info.meetingTopic = "Planning";
    info.hostDisplayName = "Ann";
    // Seconds since the epoch as text; InvitationGoldens formats the same number to build its
    // expected head.
    info.startTime = "1700000000";
    // 3600 seconds, which the rows and the invitation show as "1 h 0 min".
    info.duration = 3600;
    info.meetingHostPwd = "hp-secret";
    info.meetingPwd = "mp-secret";
    info.joinMeetingUrl = "http://127.0.0.1:8080/j/123456789";
    MeetingInfoSnapshot s;
    // The tests below reach into info with -> and clear it with reset(), which stands for a
    // snapshot with no meeting data.
    s.info = info;
    // True makes this the host's view: the host password row, the settings row and the host rows
    // all depend on it.
    s.hostOrAssist = true;
    s.industryWord = "meeting";
    s.selfDisplayName = "Ann";
    s.appDisplayName = "Brelin";
    return s;
}

// The settings row is swapped for "<settings>", so the expected lists compare titles without
// depending on that row's title.
QStringList titles(const std::vector<InfoRow>& rows) {
    QStringList out;
    for (const auto& r : rows) out << (r.isSetting() ? QStringLiteral("<settings>") : r.title);
    return out;
}

}  // namespace

TEST_F(ModelTest, MeetingNumberGroupsByThreesFromTheLeft) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0"},           {12, "12"},          {123, "123"}, {1234, "123 4"}, {12345, "123 45"},
        {123456789, "123 456 789"}, {1234567890, "123 456 789 0"}, {1234567890123, "123 456 789 012 3"},
    };
    // Grouping starts at the left, so the short group is last: 1234567890 gives "123 456 789 0",
    // not "1 234 567 890".
    for (const auto& [id, want] : cases) EXPECT_EQ(meetingNumberText(id), QString(want)) << id;
    // A missing id reads like id 0.
    EXPECT_EQ(meetingNumberText(std::nullopt), QString("0"));
}

TEST_F(ModelTest, DurationRoundsToWholeMinutesBeforeSplitting) {
    // Seconds are rounded to minutes first, then split: 3599 s is 59.98 min, which rounds to 60
    // and shows as "1 h 0 min"; 89 s is 1.48 min, giving "1 min". Half minutes go to the even
    // value: 90 s is 1.5, giving 2; 150 s is 2.5, also giving 2; 3690 s is 61.5, giving 62, or "1
    // h 2 min".
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 min"}, {2700, "45 min"}, {3599, "1 h 0 min"}, {3600, "1 h 0 min"}, {5400, "1 h 30 min"},
        {7199, "2 h 0 min"}, {89, "1 min"},
        // A half minute goes to the even number of minutes.
        {30, "0 min"}, {90, "2 min"}, {150, "2 min"}, {3570, "1 h 0 min"}, {3630, "1 h 0 min"}, {3690, "1 h 2 min"},
    };
    for (const auto& [seconds, want] : cases) EXPECT_EQ(durationText(seconds), QString(want)) << seconds;
}

TEST_F(ModelTest, StartTimeShowsATimeNeverARawNumber) {
    // Built in the machine's local zone, so the expected text holds in whatever zone the test
    // runs.
    const qint64 when = QDateTime(QDate(2026, 3, 4), QTime(9, 5)).toSecsSinceEpoch();
    EXPECT_EQ(startTimeText(QString::number(when)), QStringLiteral("2026-03-04 09:05"));
    // The same instant in milliseconds gives the same text, so startTimeText accepts both scales.
    EXPECT_EQ(startTimeText(QString::number(when * 1000)), QStringLiteral("2026-03-04 09:05"));
    // Zero and negative numbers give an empty text rather than a date.
    EXPECT_EQ(startTimeText(QStringLiteral("0")), QString());
    EXPECT_EQ(startTimeText(QStringLiteral("-3")), QString());
    // Text that is not a number is shown as it came.
    EXPECT_EQ(startTimeText(QStringLiteral("tomorrow 10:00")), QStringLiteral("tomorrow 10:00"));
    EXPECT_EQ(startTimeText(QString()), QString());
}

TEST_F(ModelTest, InfoRowsByRoleMeetingPasswordAndDuration) {
    struct Case {
        bool host;
        const char* meetingPwd;
        qint64 duration;
        QStringList titles;
        double ordinaryHeight;
    };
    const QString topic = "Topic", id = "Meeting ID", host = "Host", hostPwd = "Host password",
                  time = "Start time", during = "Duration", pwd = "Meeting password";
    // Heights follow the row count so the host's rows fill 290: five ordinary rows at 42 plus the
    // 80 settings row make 290, six at 35 plus 80 make 290, seven at 30 plus 80 make 290.
    // Participant rows stay at 30.
    const Case cases[] = {
        {false, "", 0, {topic, id, host, time}, 30},
        {false, "mp", 60, {topic, id, host, time, during}, 30},  // a participant never sees the password
        {true, "", 0, {topic, id, host, hostPwd, time, "<settings>"}, 42},
        {true, "mp", 0, {topic, id, pwd, host, hostPwd, time, "<settings>"}, 35},
        {true, "mp", 60, {topic, id, pwd, host, hostPwd, time, during, "<settings>"}, 30},
    };
    for (const Case& c : cases) {
        MeetingInfoSnapshot s = hostMeeting();
        s.hostOrAssist = c.host;
        s.info->meetingPwd = c.meetingPwd;
        s.info->duration = c.duration;
        const auto rows = infoRows(s);
        EXPECT_EQ(titles(rows), c.titles) << c.host << c.meetingPwd << c.duration;
        // The role is passed separately from the rows, because it chooses between the fixed
        // participant height and the host's filling heights.
        const auto heights = infoRowHeights(rows, c.host);
        double sum = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_DOUBLE_EQ(heights[i], rows[i].isSetting() ? 80.0 : c.ordinaryHeight) << i;
            sum += heights[i];
        }
        if (c.host) {
            EXPECT_DOUBLE_EQ(sum, 290.0);  // the rows fill the host's table exactly
        } else {
            // A participant's row values must hold neither password: the host's "secret" ones nor
            // the case's "mp".
            for (const auto& r : rows)
                EXPECT_FALSE(r.value.contains("secret") || r.value == "mp") << r.title.toStdString();
        }
    }
    // The values of the host's rows, in order.
    MeetingInfoSnapshot s = hostMeeting();
    const auto rows = infoRows(s);
    QStringList values;
    for (const auto& r : rows) values << r.value;
    // The meeting password follows the ID and the host password follows the host; kMeetingSetting
    // is the settings row's value.
    EXPECT_EQ(values, (QStringList{"Planning", "123 456 789", "mp-secret", "Ann", "hp-secret", startTimeText("1700000000"),
                                   "1 h 0 min", kMeetingSetting}));
}

TEST_F(ModelTest, NoMeetingDataStillShowsTheBasicRows) {
    // With no info set, this snapshot has no meeting data at all.
    MeetingInfoSnapshot s;
    s.hostOrAssist = false;
    const auto rows = infoRows(s);
    ASSERT_EQ(rows.size(), 4u);
    // Without an id the number row takes the nullopt path and shows "0"; the topic is empty.
    EXPECT_EQ(rows[1].value, "0");
    EXPECT_TRUE(rows[0].value.isEmpty());
    s.hostOrAssist = true;
    EXPECT_TRUE(hostRows(s).empty());
    // 373 high with no host rows. That is not 290 + 109, which is why the host-rows test checks
    // its height formula only when rows exist.
    EXPECT_EQ(windowContentSize(s), QSize(595, 373));
}

TEST_F(ModelTest, SettingsTextsFollowTheMeetingFields) {
    // No info gives the same three texts as a default-constructed info; a reset info flips each of
    // the three.
    EXPECT_EQ(settingTexts(std::nullopt),
              (QStringList{localizedString("meetingInfo_allow_beforeHostJoin"),
                           localizedString("meetingInfo_notAllow_audiovideo_on"),
                           localizedString("meetingInfo_notAllow_noLoginJoin")}));
    MtgUIMeetingInfo zero;
    zero.reset();
    EXPECT_EQ(settingTexts(zero), (QStringList{localizedString("meetingInfo_notAllow_beforeHostJoin"),
                                               localizedString("meetingInfo_allow_audiovideo_on"),
                                               localizedString("meetingInfo_allow_noLoginJoin")}));
    MtgUIMeetingInfo absent;  // fields absent count as "not 0"
    EXPECT_EQ(settingTexts(absent), settingTexts(std::nullopt));
}

TEST_F(ModelTest, HostRowsByLiveLivePasswordAndPullAddresses) {
    struct Case {
        bool live;
        const char* liveUrl;
        const char* livePwd;
        int rtmp;
        const char* join;
        QStringList captions;
        bool pwdCopyEnabled;
        QSize size;
    };
    const QString join = "Meeting link", liveUrl = "Live stream address", livePwd = "Live stream password",
                  rtmp = "Stream pull address";
    // The link row needs a non-empty link, even when not live. The live address row needs both
    // live mode and a non-empty live URL. The password row comes whenever live is on. Pull rows
    // come only when live, one per URL, and are numbered only when there are several. Heights are
    // 290 + 50 per row + 109, so 449 for one row, 549 for three, 599 for four.
    const Case cases[] = {
        {false, "", "", 0, "", {}, false, {595, 373}},
        {false, "http://l", "lp", 2, "http://j", {join}, false, {595, 449}},
        {true, "", "", 2, "http://j", {join, livePwd, rtmp + "1", rtmp + "2"}, false, {595, 599}},
        {true, "http://l", "lp", 1, "", {liveUrl, livePwd, rtmp}, true, {595, 549}},
        {true, "http://l", "lp", 0, "http://j", {join, liveUrl, livePwd}, true, {595, 549}},
    };
    for (const Case& c : cases) {
        MeetingInfoSnapshot s = hostMeeting();
        s.liveOn = c.live;
        s.info->liveUrl = c.liveUrl;
        s.info->livePwd = c.livePwd;
        s.info->joinMeetingUrl = c.join;
        QStringList urls;
        for (int i = 0; i < c.rtmp; ++i) urls << QString("http://127.0.0.1/live/%1").arg(i);
        s.rtmpUrls = urls;
        const auto rows = hostRows(s);
        QStringList captions;
        for (const auto& r : rows) {
            captions << r.caption;
            switch (r.kind) {
            case HostShouldShowType::joinMtgUrl:
            case HostShouldShowType::liveUrl:
                // Link rows use copy tag 105 and the password row uses 108. Only link rows offer
                // sharing, and only pull rows offer help.
                EXPECT_EQ(r.copyTag, 105);
                EXPECT_TRUE(r.shareShown && !r.helpShown && r.copyEnabled);
                break;
            case HostShouldShowType::password:
                EXPECT_EQ(r.copyTag, 108);
                EXPECT_EQ(r.copyTitle, localizedString("toolbar_meetinginfo_copyPwd"));
                // Copying the password is enabled only when a live password exists; otherwise the
                // row shows the no-password tip.
                EXPECT_EQ(r.copyEnabled, c.pwdCopyEnabled);
                EXPECT_EQ(r.value, *c.livePwd ? QString(c.livePwd)
                                              : localizedString("toolbar_meetinginfo_alive_nopwd_tip"));
                EXPECT_FALSE(r.shareShown || r.helpShown);
                break;
            case HostShouldShowType::rtmpUrl:
                EXPECT_EQ(r.copyTag, 105);
                EXPECT_TRUE(r.helpShown && !r.shareShown);
                break;
            }
        }
        EXPECT_EQ(captions, c.captions) << c.live << c.rtmp;
        EXPECT_EQ(windowContentSize(s), c.size) << c.live << c.rtmp;
        if (!rows.empty()) {
            EXPECT_EQ(c.size.height(), int(290 + 50 * rows.size() + 109));
        }
        // The same snapshot as a participant loses every host row, and the window takes the fixed
        // 507 x 220 whatever the live fields hold.
        s.hostOrAssist = false;  // a participant gets no host rows at all
        EXPECT_TRUE(hostRows(s).empty());
        EXPECT_EQ(windowContentSize(s), QSize(507, 220));
    }
}

TEST_F(ModelTest, InvitationGoldens) {
    // The start time is shown as a time (of the machine's time zone), never as the raw number.
    const QString head = "Welcome to Brelin,Ann invites you to a meeting\n\rTopic Planning\n\rStart time " +
                         QDateTime::fromSecsSinceEpoch(1700000000).toString("yyyy-MM-dd HH:mm") + "\n";
    struct Case {
        const char* name;
        std::function<void(MeetingInfoSnapshot&)> change;
        QString want;
    };
    const Case cases[] = {
        {"host, duration, link and password, no live", [](MeetingInfoSnapshot&) {},
         head + "Duration 1 h 0 min\nMeeting ID 123 456 789\n\rJoin the meeting:\nhttp://127.0.0.1:8080/j/123456789\n"
                "Meeting password mp-secret\n\r"},
        {"empty link still gives its piece, empty password none",
         [](MeetingInfoSnapshot& s) {
             // An empty link still writes "Join the meeting:" followed by an empty line. An empty
             // password writes no password line, and a zero duration writes no Duration line.
             s.info->joinMeetingUrl = "";
             s.info->meetingPwd = "";
             s.info->duration = 0;
         },
         head + "Meeting ID 123 456 789\n\rJoin the meeting:\n\n\r"},
        {"live link and password end without a line end",
         [](MeetingInfoSnapshot& s) {
             s.liveOn = true;
             s.info->liveUrl = "http://l/1";
             s.info->livePwd = "lp-secret";
             // -60 s rounds to -1 min and is still written.
             s.info->duration = -60;  // any duration but 0 is written
         },
         head + "Duration -1 min\nMeeting ID 123 456 789\n\rJoin the meeting:\nhttp://127.0.0.1:8080/j/123456789\n"
                "Meeting password mp-secret\n\rWatch the live stream:\nhttp://l/1\nLive stream password: lp-secret"},
        {"live with empty link and password ends in two line feeds",
         [](MeetingInfoSnapshot& s) {
             s.liveOn = true;
             s.info->liveUrl = "";
             s.info->livePwd = "";
             s.info->meetingPwd = "";
         },
         head + "Duration 1 h 0 min\nMeeting ID 123 456 789\n\rJoin the meeting:\nhttp://127.0.0.1:8080/j/123456789\n"
                "\rWatch the live stream:\n\n"},
        {"no meeting data and no application name",
         [](MeetingInfoSnapshot& s) {
             // Without info the topic and start time are blank and the ID is 0. The expected text
             // has no join or live pieces, even though liveOn is true.
             s.info.reset();
             // With no application name the welcome prefix is dropped, and the text starts at the
             // inviter.
             s.appDisplayName.clear();
             s.liveOn = true;
         },
         "Ann invites you to a meeting\n\rTopic \n\rStart time \nMeeting ID 0\n\r\r"},
    };
    for (const Case& c : cases) {
        MeetingInfoSnapshot s = hostMeeting();
        c.change(s);
        // Compared as std::string so a failure prints the whole text, separators included.
        EXPECT_EQ(inviteText(s).toStdString(), c.want.toStdString()) << c.name;
    }
}

TEST_F(ModelTest, DisplayNameRules) {
    const QString zwjFamily = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
    // Each built string counts as a single grapheme, and 50 repeats count as 50, although each
    // takes more than one UTF-16 unit.
    EXPECT_EQ(graphemeCount(zwjFamily), 1);
    EXPECT_EQ(graphemeCount(flag), 1);
    EXPECT_EQ(graphemeCount(QString(flag).repeated(50)), 50);
    struct Case {
        QString typed;
        QString trimmed;
        bool accepted;
    };
    // trimSpacesAndTabs also strips these two characters, as the third case shows, but never a
    // line break.
    const QString nbsp = QString(QChar(0x00A0)), ideographic = QString(QChar(0x3000));
    // Names over 50 graphemes are refused (51 'a'), as are names blank after trimming. Fifty
    // repeats of flag pass, although they are far longer than 50 UTF-16 units.
    const Case cases[] = {
        {"\t Gil \t", "Gil", true},
        {"\t \t", "", false},
        {nbsp + "Gil" + ideographic, "Gil", true},
        {"Gil\n", "Gil\n", true},       // a line break is not trimmed
        {"\n", "\n", true},             // nor counted as blank
        {QString(50, 'a'), QString(50, 'a'), true},
        {QString(51, 'a'), QString(51, 'a'), false},
        {" " + QString(50, 'a') + " ", QString(50, 'a'), true},
        {zwjFamily, zwjFamily, true},
        {QString(flag).repeated(50), QString(flag).repeated(50), true},
        {QString(flag).repeated(51), QString(flag).repeated(51), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimSpacesAndTabs(c.typed), c.trimmed) << c.typed.toStdString();
        // Acceptance is checked on the trimmed text, so the spaces around 50 'a' do not count
        // toward the limit.
        EXPECT_EQ(isAcceptableDisplayName(trimSpacesAndTabs(c.typed)), c.accepted) << c.typed.toStdString();
    }
    // Cutting never splits a cluster.
    EXPECT_EQ(firstGraphemes(QString(flag).repeated(60), 50), QString(flag).repeated(50));
    EXPECT_EQ(firstGraphemes("abc", 50), "abc");
    // Cutting to one grapheme keeps the whole zwjFamily cluster and drops the rest.
    EXPECT_EQ(firstGraphemes(zwjFamily + "x", 1), zwjFamily);
}

// ----- QR codes -----

namespace {

// The text zbarimg reads from an image file (without its final line feed); null when it read nothing.
QString zbarRead(const QString& file) {
    // Found on PATH; a missing tool fails the test instead of skipping it.
    const QString zbar = QStandardPaths::findExecutable("zbarimg");
    if (zbar.isEmpty()) {
        ADD_FAILURE() << "zbarimg is missing (Debian package zbar-tools, scripts/install-deps.sh)";
        return {};
    }
    QProcess p;
    // -Sbinary keeps zbar from converting the payload's character set, so the bytes read back are
    // decoded as UTF-8 here.
    p.start(zbar, {"--raw", "-q", "-Sbinary", file});
    // A timeout or a nonzero exit gives a null string, which never equals a non-empty case text.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    QByteArray out = p.readAllStandardOutput();
    // Only the one line feed zbarimg appends is removed, so the payload's own characters stay
    // intact.
    if (out.endsWith('\n')) out.chop(1);
    return QString::fromUtf8(out);
}

}  // namespace

TEST_F(ModelTest, QrCodeRoundTripThroughZbar) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cjk = QString::fromUtf8("\xE4\xBC\x9A\xE8\xAE\xAE\xE9\x93\xBE\xE6\x8E\xA5 http://127.0.0.1/j/42");
    // Exactly kQrMaxBytes ASCII bytes: the largest text that must still encode.
    const QString longest(kQrMaxBytes, 'x');
    const QString cases[] = {"http://127.0.0.1:8080/j/123456789", cjk, longest};
    int n = 0;
    for (const QString& text : cases) {
        const QImage image = makeQRCodeImage(text);
        ASSERT_FALSE(image.isNull()) << text.size();
        // The width must be a whole number of modules, each kQrModulePixels wide.
        EXPECT_EQ(image.width() % kQrModulePixels, 0);
        const QString file = dir.filePath(QString("qr%1.png").arg(n++));
        ASSERT_TRUE(saveQRImage(image, file));
        EXPECT_EQ(zbarRead(file), text) << text.left(40).toStdString();
    }
    // Nothing to show for an empty text or one over the capacity.
    EXPECT_TRUE(makeQRCodeImage("").isNull());
    // One byte over the capacity gives a null image.
    EXPECT_TRUE(makeQRCodeImage(QString(kQrMaxBytes + 1, 'x')).isNull());
    // 2331 bytes of UTF-8, not 2331 characters: three-byte characters overflow sooner.
    EXPECT_TRUE(makeQRCodeImage(QString(kQrMaxBytes / 3 + 1, QChar(0x4F1A))).isNull());
}

TEST_F(ModelTest, QrSaveFormatFollowsTheExtension) {
    QTemporaryDir dir;
    const QImage image = makeQRCodeImage("http://127.0.0.1/j/1");
    struct Case {
        const char* name;
        const char* format;
    };
    // TIFF writing depends on an image-format plugin, so its support is checked before the TIFF
    // cases.
    const bool tiff = QImageReader::supportedImageFormats().contains("tiff");
    // The extension is matched regardless of case. No extension, or one other than png, tif or
    // tiff (here .jpg), is written as PNG.
    const Case cases[] = {{"a.png", "png"}, {"b.PNG", "png"}, {"c.tif", "tiff"}, {"d.tiff", "tiff"}, {"e", "png"},
                          {"f.jpg", "png"}};
    for (const Case& c : cases) {
        const QString file = dir.filePath(c.name);
        // A missing TIFF writer fails that case, while the other cases still run.
        if (QString(c.format) == "tiff" && !tiff) {
            ADD_FAILURE() << "no TIFF writer (Debian package qt6-image-formats-plugins)";
            continue;
        }
        ASSERT_TRUE(saveQRImage(image, file)) << c.name;
        QImageReader reader(file);
        // The format is read from the bytes, not the name, so writing PNG bytes into c.tif would
        // show.
        reader.setDecideFormatFromContent(true);
        EXPECT_EQ(reader.format(), QByteArray(c.format)) << c.name;
    }
    // A file that cannot be written reports it and leaves nothing behind.
    EXPECT_FALSE(saveQRImage(image, dir.filePath("no/such/folder/x.png")));
    // A null image is refused, and no file is created for it.
    EXPECT_FALSE(saveQRImage(QImage(), dir.filePath("null.png")));
    EXPECT_FALSE(QFile::exists(dir.filePath("null.png")));
}
