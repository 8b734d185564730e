// The settings page's and the camera preview's rules as tables, and the view extensions.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include "KitFixture.h"
#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "QuilloViewExtensions.h"
#include "ui/cameraPreview/CameraPreviewRules.h"
#include "ui/set/MtgSetRules.h"

using namespace mtgset;

// Covers the background-colour helpers and scrollToTop, including their handling of a null widget.
// backgroundColor reports white both for a widget that was never given a colour and for one whose
// autoFillBackground was switched on directly. A colour set through setBackgroundColor reads back
// exactly, even a fully transparent one.
TEST(ViewExtensions, BackgroundColourAndScrollToTop) {
    // Called before any QWidget is built, since Qt widgets need the application object in place
    // first.
    kittest::app();
    QWidget fresh;
    EXPECT_EQ(backgroundColor(&fresh), QColor(Qt::white));
    fresh.setAutoFillBackground(true);  // filled by other means: still white
    EXPECT_EQ(backgroundColor(&fresh), QColor(Qt::white));
    EXPECT_EQ(backgroundColor(nullptr), QColor(Qt::white));

    QWidget view;
    setBackgroundColor(&view, QColor(Qt::transparent));
    EXPECT_EQ(backgroundColor(&view).alpha(), 0);  // clear reads back clear, not white
    EXPECT_TRUE(view.autoFillBackground());
    // This grey is the same value that cameraCanvasColor returns in LevelBarsAndColours.
    setBackgroundColor(&view, QColor(63, 69, 74));
    EXPECT_EQ(backgroundColor(&view), QColor(63, 69, 74));
    // setBackgroundColor writes the colour into the palette's Window role, so it shows through
    // plain palette reads too, not only through backgroundColor.
    EXPECT_EQ(view.palette().color(QPalette::Window), QColor(63, 69, 74));
    setBackgroundColor(nullptr, Qt::red);  // no effect, no failure

    QScrollArea empty;
    scrollToTop(&empty);  // no content: nothing happens
    // A null area is also accepted and returns without effect, like a null widget above.
    scrollToTop(nullptr);

    QScrollArea area;
    // A 200×200 view over a 150×1000 document gives the vertical bar a range. The area is shown so
    // that the scroll bar's range is in place before the value is set.
    area.resize(200, 200);
    auto* doc = new QWidget;
    doc->setFixedSize(150, 1000);
    area.setWidget(doc);
    area.show();
    area.verticalScrollBar()->setValue(600);
    // Guards the check at the end: if the bar could not move, a reset to 0 would pass without
    // proving anything.
    ASSERT_GT(area.verticalScrollBar()->value(), 0);
    scrollToTop(&area);
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);
    doc->setFixedSize(150, 50);  // shorter than the view: still at its top
    scrollToTop(&area);
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);
}

// The table encodes these rules. The count equals the maximum only for 2 to 4; an absent maximum,
// 0, 1 or 5 gives 1. The index is -1 for a stored 0 and count − 1 for an absent profile. A stored
// k gives k − 1, capped at count − 1. Example: maximum 3 gives count 3, and a stored 4 gives
// min(3, 2) = 2.
TEST(SettingsRules, ClarityIndexByMaximumAndStoredProfile) {
    // The meeting maximum 0 to 5 gives the entry count; the stored profile (absent, 0, 1..4) the entry.
    const std::optional<qint64> stored[] = {std::nullopt, 0, 1, 2, 3, 4};
    // One row per maximum. expected[i] is the index for stored[i], in the same order as the stored
    // array above.
    struct Row {
        std::optional<qint64> maximum;
        int count;
        int expected[6];
    } const rows[] = {
        {std::nullopt, 1, {0, -1, 0, 0, 0, 0}},
        {0, 1, {0, -1, 0, 0, 0, 0}},
        {1, 1, {0, -1, 0, 0, 0, 0}},
        {2, 2, {1, -1, 0, 1, 1, 1}},
        {3, 3, {2, -1, 0, 1, 2, 2}},
        {4, 4, {3, -1, 0, 1, 2, 3}},
        {5, 1, {0, -1, 0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        const int count = cameraClarityCount(r.maximum);
        EXPECT_EQ(count, r.count);
        // The key list always has exactly one key per counted entry.
        EXPECT_EQ(cameraClarityKeys(r.maximum).size(), count);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(cameraClarityIndex(stored[i], count), r.expected[i])
                << "maximum " << r.maximum.value_or(-1) << " stored " << stored[i].value_or(-1);
    }
    // With three entries, the last and highest key is the high-definition one.
    EXPECT_EQ(cameraClarityKeys(3).last(), QStringLiteral("set_btn_definition_high"));
}

namespace {
// Builds n cameras with device ids "cam 0", "cam 1", and so on. The source id is the
// percent-encoded device id, which matches the mtgUrlQueryEncoded check at the end of the pop-up
// test.
std::vector<MtgUIVideoDevicePtr> cameras(int n) {
    std::vector<MtgUIVideoDevicePtr> out;
    for (int i = 0; i < n; ++i) {
        auto c = std::make_shared<MtgUIVideoDevice>();
        c->deviceID = QStringLiteral("cam %1").arg(i);
        c->sourceID = QStringLiteral("cam%20%1").arg(i);
        c->deviceName = QStringLiteral("Cam");  // same names: titles stay distinct by position
        out.push_back(c);
    }
    return out;
}
// Flattens pop-up entries into text for table comparison. Each entry is its title, or "none" for
// the empty choice, with "*" when selected. Entries are comma-joined, so a selected none entry
// followed by camera 0 reads "none*,0Cam". Titles put the position before the name.
QString describe(const std::vector<CameraEntry>& entries) {
    QStringList parts;
    for (const auto& e : entries) parts << (e.isNone ? QStringLiteral("none") : e.title) + (e.selected ? "*" : "");
    return parts.join(QLatin1Char(','));
}
}  // namespace

// The first pop-up lists every camera except the one held in the second slot, and marks the first
// slot's holding. The second pop-up starts with none and leaves out the first slot's camera. It
// marks the second holding, or none when nothing is held or reset is set. For example, with cam 1
// first and cam 0 second, the first reads "1Cam*" and the second reads "none,0Cam*".
TEST(SettingsRules, CameraPopUpsByCountAndSlotHoldings) {
    // first and second are the device ids held by the two slots, with an empty string meaning
    // nothing held. reset asks the second pop-up to fall back to none.
    struct Row {
        int count;
        const char* first;
        const char* second;
        bool reset;
        const char* firstPopUp;
        const char* secondPopUp;
    } const rows[] = {
        {0, "", "", false, "", "none*"},
        {1, "", "", false, "0Cam", "none*,0Cam"},
        {1, "cam 0", "", false, "0Cam*", "none*"},
        {2, "cam 0", "", false, "0Cam*,1Cam", "none*,1Cam"},
        {2, "cam 1", "cam 0", false, "1Cam*", "none,0Cam*"},
        {2, "cam 1", "cam 0", true, "1Cam*", "none*,0Cam"},
        {3, "cam 0", "cam 2", false, "0Cam*,1Cam", "none,1Cam,2Cam*"},
        {3, "cam 9", "", false, "0Cam,1Cam,2Cam", "none*,0Cam,1Cam,2Cam"},  // a held id not in the list
    };
    for (const Row& r : rows) {
        const auto list = cameras(r.count);
        const QString f = QString::fromLatin1(r.first), s = QString::fromLatin1(r.second);
        EXPECT_EQ(describe(firstCameraEntries(list, f, s)), QString::fromLatin1(r.firstPopUp)) << r.count << r.first;
        EXPECT_EQ(describe(secondCameraEntries(list, f, s, r.reset)), QString::fromLatin1(r.secondPopUp))
            << r.count << r.first << r.second;
    }
    // A camera's source id is its device id percent-encoded for a URL query.
    EXPECT_EQ(mtgUrlQueryEncoded(QStringLiteral("cam A#1")), QStringLiteral("cam%20A%231"));
    // Characters such as ":", "/", "?", "=", "&" and "." pass through unencoded.
    EXPECT_EQ(mtgUrlQueryEncoded(QStringLiteral("usb-0:1.2/video?x=1&y")), QStringLiteral("usb-0:1.2/video?x=1&y"));
    // Entry 0 is the none choice. It carries the localized none text as its device id and an empty
    // source id, while real cameras carry their encoded source ids.
    const auto entries = secondCameraEntries(cameras(1), QString(), QString(), false);
    EXPECT_EQ(entries[0].deviceID, localizedString(QStringLiteral("set_btn_DeviceIsNone")));
    EXPECT_TRUE(entries[0].sourceID.isEmpty());
    EXPECT_EQ(entries[1].sourceID, QStringLiteral("cam%200"));
}

// The number of lit bars is the level divided by ten, rounded down and capped at 10. Negative
// levels give no value. For example, 55 lights 5 bars, 9 lights none, and 250 still lights 10.
TEST(SettingsRules, LevelBarsAndColours) {
    struct Row {
        qint64 level;
        std::optional<int> lit;
    } const rows[] = {{-1, std::nullopt}, {0, 0}, {9, 0}, {10, 1}, {19, 1}, {55, 5}, {99, 9}, {100, 10}, {250, 10}};
    for (const Row& r : rows) EXPECT_EQ(litVolumeBars(r.level), r.lit) << r.level;
    EXPECT_EQ(volumeBarLitColor(), QColor(41, 239, 129));
    EXPECT_EQ(volumeBarIdleColor(), QColor(169, 169, 169));
    EXPECT_EQ(cameraCanvasColor(), QColor(63, 69, 74));
    // The volume text is the number followed by "%". An audio device title is its number, a space,
    // then its name.
    EXPECT_EQ(volumeText(60), QStringLiteral("60%"));
    EXPECT_EQ(audioDeviceTitle(2, QStringLiteral("Desk")), QStringLiteral("2 Desk"));
}

// Font entries map both ways: entry 2 is 16 points and 24 points is entry 4. An entry past the
// list, or a size not in it, gives no value.
TEST(SettingsRules, DisplayNameEntries) {
    EXPECT_EQ(fontForEntry(2), 16.0f);
    EXPECT_EQ(fontForEntry(5), std::nullopt);
    EXPECT_EQ(entryForFont(24), 4);
    EXPECT_EQ(entryForFont(15), std::nullopt);
    // GREEN is entry 0 though it is 4 in the enumeration; RED 0 sits at entry 1.
    EXPECT_EQ(colourForEntry(0), DISPLAYNAMECOLOR::GREEN);
    EXPECT_EQ(entryForColour(DISPLAYNAMECOLOR::RED), 1);
    EXPECT_EQ(entryForColour(DISPLAYNAMECOLOR::WHITE), 4);
    // Every one of the five colour entries survives the round trip through colourForEntry and
    // entryForColour.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(entryForColour(*colourForEntry(i)), i);
    // Position entries stop at 3, so 4 has no position.
    EXPECT_EQ(positionForEntry(3), DISPLAYNAMEPOSITION::RIGHTBOTTOM);
    EXPECT_EQ(positionForEntry(4), std::nullopt);
}

// Visible origins map to tabs only inside fixed bands, and the rows probe the band edges. For
// example, 13 still counts as the assistant tab but 13.5 falls in a gap. 150 and 870 also fall
// between bands, and a negative origin has no tab.
TEST(SettingsRules, TabsAndScrolling) {
    struct Row {
        double y;
        std::optional<int> tab;
    } const rows[] = {{0, assistantTab},  {13, assistantTab},   {13.5, std::nullopt}, {130, displayNameTab},
                      {143, displayNameTab}, {150, std::nullopt}, {160, videoModeTab}, {300, videoModeTab},
                      {400, speakerTab},   {586, microphoneTab}, {619, cameraTab},    {861, cameraTab},
                      {870, std::nullopt}, {-5, std::nullopt}};
    for (const Row& r : rows) EXPECT_EQ(tabForVisibleOrigin(r.y), r.tab) << r.y;

    // Both document heights: the five lower targets are the same positions and land in their own ranges;
    // the camera target is the top.
    for (int count : {1, 2}) {
        const double doc = documentHeight(count), visible = 500;
        // The part of the page outside the camera block stays at 1130 whatever the count, so only
        // the camera block changes height.
        EXPECT_EQ(documentHeight(count) - cameraBlockHeight(count), 1130);
        for (int tag : kSetTabOrder) {
            const auto target = scrollTargetForTab(tag, doc, visible);
            ASSERT_TRUE(target);
            // Turning a target origin into a scroll value and back must give the same origin, or a
            // tab tap would land off its band.
            const int value = scrollValueForVisibleOrigin(*target, doc, visible);
            EXPECT_EQ(visibleOriginForScrollValue(value, doc, visible), *target);
            // The camera tab's target is the top of the page, which gives scroll value 0, so it is
            // not checked against the origin bands.
            if (tag == cameraTab) EXPECT_EQ(value, 0);
            else EXPECT_EQ(tabForVisibleOrigin(*target), tag);
        }
    }
    // Tags that are not in the tab order, here 7 and 0, have no scroll target.
    EXPECT_EQ(scrollTargetForTab(7, 1380, 500), std::nullopt);
    EXPECT_EQ(scrollTargetForTab(0, 1380, 500), std::nullopt);
    // Targets outside the range are kept within it.
    EXPECT_EQ(scrollValueForVisibleOrigin(2000, 1380, 500), 0);
    EXPECT_EQ(scrollValueForVisibleOrigin(-50, 1380, 500), 880);
    EXPECT_EQ(documentHeight(0), 1380);
    // Three cameras give a 450-high camera block.
    EXPECT_EQ(cameraBlockHeight(3), 450);
}

// chooseSpeaker returns the index of the chosen speaker and leaves at most that one marked. A
// stored id that matches wins and clears every other mark. With nothing stored, the first marked
// speaker stays. A stored id that matches nothing gives -1 and clears all marks. An empty list
// also gives -1.
TEST(SettingsRules, SpeakerChoiceClearsStaleMarks) {
    // Makes speakers with ids spk-0, spk-1, and so on, each with the given selection mark.
    auto speakers = [](std::initializer_list<bool> marks) {
        std::vector<MtgUIAudioDevicePtr> out;
        int i = 0;
        for (bool m : marks) {
            auto d = std::make_shared<MtgUIAudioDevice>();
            d->deviceID = QStringLiteral("spk-%1").arg(i++);
            d->isSelected = m;
            out.push_back(d);
        }
        return out;
    };
    struct Row {
        std::initializer_list<bool> marks;
        const char* stored;
        int chosen;
    } const rows[] = {
        {{true, false, false}, "spk-2", 2},  // the stored one wins; the stale mark goes
        {{false, true, false}, nullptr, 1},  // nothing stored: the marked one stays
        {{true, true, false}, nullptr, 0},   // two stale marks: only the first
        {{false, false}, "gone", -1},
        {{}, "spk-0", -1},
    };
    for (const Row& r : rows) {
        auto list = speakers(r.marks);
        EXPECT_EQ(chooseSpeaker(list, r.stored ? QString::fromLatin1(r.stored) : QString()), r.chosen);
        int marked = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            marked += list[i]->isSelected;
            // Each speaker must be marked only when it is the chosen one, which also checks that
            // stale marks were cleared.
            EXPECT_EQ(list[i]->isSelected, int(i) == r.chosen);
        }
        EXPECT_LE(marked, 1);
    }
    // Type 2 is always a speaker change. For type 1, state 0 is an added microphone and every
    // other state shown, here 1 and 7, is a removal.
    EXPECT_EQ(audioChangeFor(2, 0), AudioChange::speakers);
    EXPECT_EQ(audioChangeFor(1, 1), AudioChange::microphoneRemoved);
    EXPECT_EQ(audioChangeFor(1, 7), AudioChange::microphoneRemoved);
    EXPECT_EQ(audioChangeFor(1, 0), AudioChange::microphoneAdded);
}

TEST(SettingsRules, HelpLinkOnlyWeb) {
    EXPECT_TRUE(isOpenableHelpUrl(QStringLiteral("https://help.example/audio")));
    EXPECT_TRUE(isOpenableHelpUrl(QStringLiteral("HTTP://127.0.0.1:8080/a")));
    for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "/tmp/x",
                            "help.example", "http://"})
        EXPECT_FALSE(isOpenableHelpUrl(QString::fromLatin1(bad))) << bad;
}

using namespace camerapreview;

TEST(CameraPreviewRules, StatusesFromReports) {
    // refused keeps its default fields. Only a permission of 2 reads as permitted, and only a
    // reqPermission of 2 reads as a request in progress.
    MtgUIUserVideo permitted, refused, requesting;
    permitted.permission = 2;
    requesting.reqPermission = 2;
    struct Row {
        qint64 status;
        const MtgUIUserVideo* record;
        std::optional<VideoPreviewStatus> expected;
    } const rows[] = {
        {0, &permitted, std::nullopt},
        {1, &permitted, VideoPreviewStatus::closeVideo},
        {1, &refused, VideoPreviewStatus::noPermission},
        {1, nullptr, std::nullopt},
        {2, nullptr, VideoPreviewStatus::request},
        {3, &refused, VideoPreviewStatus::openVideo},
        {4, &permitted, std::nullopt},
    };
    // Status 1 depends on the record: permitted gives closeVideo, otherwise noPermission, and no
    // record gives nothing. Status 2 gives request and 3 gives openVideo, even without a record or
    // permission. Statuses 0 and 4 give nothing.
    for (const Row& r : rows) EXPECT_EQ(statusForLocalVideoStatus(r.status, r.record), r.expected) << r.status;
    EXPECT_EQ(statusAfterPermission(&permitted), VideoPreviewStatus::closeVideo);
    // After a permission report, a missing record is treated like a permitted one. After a request
    // report, a missing record is treated like a refused one.
    EXPECT_EQ(statusAfterPermission(nullptr), VideoPreviewStatus::closeVideo);
    EXPECT_EQ(statusAfterPermission(&refused), VideoPreviewStatus::noPermission);
    EXPECT_EQ(statusAfterRequest(&requesting), VideoPreviewStatus::request);
    EXPECT_EQ(statusAfterRequest(&permitted), VideoPreviewStatus::openVideo);
    EXPECT_EQ(statusAfterRequest(&refused), VideoPreviewStatus::noPermission);
    EXPECT_EQ(statusAfterRequest(nullptr), VideoPreviewStatus::noPermission);

    // The host flag only changes the tooltip key: the host gets its own key for the no-permission
    // state.
    EXPECT_EQ(lookFor(VideoPreviewStatus::noPermission, true).tooltipKey,
              QStringLiteral("video_preview_tips_video_permisson_apply_host"));
    EXPECT_EQ(lookFor(VideoPreviewStatus::noPermission, false).tooltipKey,
              QStringLiteral("video_preview_tips_video_permisson_apply"));
    EXPECT_TRUE(lookFor(VideoPreviewStatus::noPermission, false).coverShown);
    EXPECT_TRUE(lookFor(VideoPreviewStatus::request, false).requestAnimation);
    EXPECT_EQ(lookFor(VideoPreviewStatus::openVideo, false).image, QStringLiteral("ovui_video_preview_open"));
    EXPECT_FALSE(lookFor(VideoPreviewStatus::closeVideo, false).coverShown);
    EXPECT_EQ(lookFor(VideoPreviewStatus::closeVideo, false).image, QStringLiteral("ovui_video_preview_close"));
}

// Chooses the preview button's action from the status, the host role, the records at the position
// and under the click, and whether the item exists. enabled has status bit 0x20 set, and pending
// has reqPermission 2.
TEST(CameraPreviewRules, ButtonActionsByStatusRoleAndRequestBit) {
    MtgUIUserVideo plain, pending, enabled;
    pending.reqPermission = 2;
    enabled.status = 0x20;
    using S = VideoPreviewStatus;
    using A = ButtonAction;
    struct Row {
        S status;
        bool host;
        const MtgUIUserVideo* atIndex;
        const MtgUIUserVideo* clicked;
        bool itemExists;
        A expected;
    } const rows[] = {
        {S::noPermission, true, &pending, &pending, false, A::grantSelf},
        {S::noPermission, false, &plain, &plain, false, A::request},
        {S::noPermission, false, &pending, &pending, false, A::showRequestingTip},
        {S::noPermission, false, nullptr, &plain, false, A::none},  // no source at the position: nothing
        {S::request, false, &pending, &pending, false, A::giveUpRequest},
        {S::request, true, &plain, &plain, false, A::none},
        {S::openVideo, false, &plain, &plain, true, A::closeLocalVideo},
        {S::openVideo, false, &plain, &plain, false, A::none},
        {S::closeVideo, false, &plain, &plain, false, A::recoverLocalVideo},
        {S::closeVideo, false, &enabled, &enabled, false, A::none},
        {S::closeVideo, false, nullptr, nullptr, false, A::recoverLocalVideo},
    };
    // Indexed so that a failure message names the row.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(buttonAction(r.status, r.host, r.atIndex, r.clicked, r.itemExists), r.expected) << "row " << i;
    }
}

TEST(CameraPreviewRules, SizesAndPlace) {
    // Zero or one camera give the same height, 146.
    EXPECT_EQ(windowHeight(0), 146);
    EXPECT_EQ(windowHeight(1), 146);
    EXPECT_EQ(windowHeight(2), 252);
    // Filling the window, each preview is 101 high with one or two cameras.
    EXPECT_EQ(itemSize(QSizeF(240, 146), 1), QSizeF(220, 101));
    EXPECT_EQ(itemSize(QSizeF(240, 252), 2), QSizeF(220, 101));
    // The argument 1 gives 10 above and 10 below, while 3 gives only the top 10.
    EXPECT_EQ(sectionInsets(1), QMargins(0, 10, 0, 10));
    EXPECT_EQ(sectionInsets(3), QMargins(0, 10, 0, 0));
    const QRect screen(0, 0, 1920, 1080);
    // x from the key window's own right edge, not from the screen's left.
    EXPECT_EQ(windowOrigin(QRect(300, 100, 1000, 700), screen, QSize(240, 146)), QPoint(1100, 100 + 700 - 56 - 146));
    // Kept on the screen.
    EXPECT_EQ(windowOrigin(QRect(1700, 900, 1000, 700), screen, QSize(240, 146)).x(), 1920 - 240);
    EXPECT_EQ(windowOrigin(QRect(1700, 900, 1000, 700), screen, QSize(240, 146)).y(), 1080 - 146);
}

// Every image name the settings and preview windows use must resolve to a non-null image in the
// resource bundle.
TEST(SettingsRules, EveryImageTheWindowsNameIsInTheBundle) {
    kittest::app();
    QStringList names = {"ovui_set_ic_voice", "ovui_set_btn_play_audio", "ovui_set_ic_fit_mode", "ovui_set_ic_full_mode",
                         "ovui_video_logo_nor_close_mac", "ovui_video_preview_normal", "ovui_video_preview_open",
                         "ovui_video_preview_close"};
    // Each tab needs both a normal icon and a "_selected" icon.
    for (const char* tab : {"camera", "mic", "speaker", "video_mode", "displayName", "assistant"})
        names << QStringLiteral("ovui_set_btn_%1").arg(tab) << QStringLiteral("ovui_set_btn_%1_selected").arg(tab);
    // One font-colour icon for each of the five colour entries.
    for (const char* colour : {"green", "red", "yellow", "blue", "white"})
        names << QStringLiteral("ovui_set_ic_font_color_%1").arg(colour);
    for (const QString& name : names) EXPECT_FALSE(resourceBundle().image(name).isNull()) << name.toStdString();
}
