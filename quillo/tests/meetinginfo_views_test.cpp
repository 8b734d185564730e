// The meeting information window, its rows and the rename and become-host dialogs as widgets (offscreen):
// copying with its tips, the QR popover, hover, dark mode, the more menu's window steps and the dialogs'
// rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include "LocalizedString.h"
#include "MtgEngineMgr.h"
#include "MtgLiveMgr.h"
#include "MtgUIEventNames.h"
#include "PlainText.h"
#include "QuilloKitCalls.h"
#include "QuilloLanguage.h"
#include "QuilloModules.h"
#include "ui/meetinginfo/BehostWindowController.h"
#include "ui/meetinginfo/MeetingInfoQrCode.h"
#include "ui/meetinginfo/MeetingInfoRowViews.h"
#include "ui/meetinginfo/MeetingInfoWindowCntroller.h"
#include "ui/meetinginfo/ModifyDNWindowController.h"
#include "ui/meetinginfo/MtgMeetingInfoButton.h"
#include "ui/toolbar/MtgUIButton.h"
#include "ui/toolbar/MtgUIImageButton.h"

using namespace meetinginfo;

namespace {

// Creates the one QApplication for the process on the first call. Later calls find the instance
// and return, so every SetUp can call it. argc and argv are static because QApplication keeps
// references to them for as long as it lives.
void app() {
    static int argc = 1;
    static char name[] = "quillo_meetinginfo_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

// Each test starts from the same state. Tips are captured into shownTips and kit calls are
// recorded into calls. Self and host share uid 5, so the test user is the host. The window is not
// full screen, no broadcast is live, and the default dark mode provider is in use. TearDown
// removes the global hooks and uids again.
class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        shownTips().clear();
        // Tips are recorded here rather than displayed, so tests can compare them through tips().
        MtgUITipManager::shared().presenter = [](const MessageItem& item) { shownTips().push_back(item); };
        // The hook captures this, so TearDown must clear it before the fixture is destroyed. Each
        // call text is recorded and answered with 0.
        quillokit::setCallHook([this](const QString& call) {
            calls.push_back(call);
            return int64_t{0};
        });
        MtgEngineMgr& store = MtgEngineMgr::shared();
        // Equal self and host uids make the current user the host. Tests set _hostUid to 9 to make
        // somebody else host.
        store._selfUid = 5;
        store._hostUid = 5;
        store.meetingWindowIsFullScreen = false;
        MtgLiveMgr::shared()._liveStatus = 0;
        // Clears any provider a test installed. The one in the dark mode test captures a local
        // variable.
        MeetingInfoAppearance::setDarkModeProviderForTests(nullptr);
    }
    void TearDown() override {
        MtgUITipManager::shared().presenter = nullptr;
        quillokit::setCallHook(nullptr);
        MtgEngineMgr::shared()._selfUid = 0;
        MtgEngineMgr::shared()._hostUid = 0;
        // Undoes the language chosen by the Chinese layout test.
        QuilloLanguage::setSimplifiedChineseForTests(std::nullopt);
    }
    // The tips shown since the test began (or since the last clear), as the tip manager presents them.
    static std::vector<MessageItem>& shownTips() {
        static std::vector<MessageItem> shown;
        return shown;
    }
    static QStringList tips() {
        QStringList out;
        // Renders each tip as "text imageTag time", so a whole sequence of tips compares as one
        // list.
        for (const auto& t : shownTips()) out << QString("%1 %2 %3").arg(t.text).arg(int(t.imageTag)).arg(t.time);
        return out;
    }
    static QString tip(const char* key, TipImageType type) {
        // Builds an expected tip in the same format with the time fixed at 5. For example,
        // tip("invite_info_success", TipImageType::obtain) gives the localized text, then the
        // integer of obtain, then 5.
        return QString("%1 %2 5").arg(localizedString(key)).arg(int(type));
    }
    // A host snapshot with a live broadcast on, a live link, no live password and two pull
    // addresses. The tests expect five host rows from it.
    static MeetingInfoSnapshot liveHost() {
        MtgUIMeetingInfo info;
        // reset first, so fields not set here, such as meetingType, keep their reset values.
        info.reset();
        info.meetingId = 1234567890;
        info.meetingTopic = "Planning";
        info.meetingHostPwd = "hp-1";
        info.joinMeetingUrl = "http://127.0.0.1/j/1234567890";
        info.liveUrl = "http://127.0.0.1/live/7";
        info.livePwd = "";
        MeetingInfoSnapshot s;
        s.info = info;
        s.hostOrAssist = true;
        s.liveOn = true;
        s.rtmpUrls = QStringList{"rtmp-a", "rtmp-b"};
        s.selfDisplayName = "Ann";
        return s;
    }
    std::vector<QString> calls;
};

// Sends an enter event at (2,2), or a Leave event, straight to the widget. No real pointer is
// needed, so this works offscreen.
void hover(QWidget* w, bool in) {
    if (in) {
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(w, &e);
    } else {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
}

}  // namespace

TEST_F(ViewsTest, ButtonHighlightsOnHoverOnlyWhenTrackedAndEnabled) {
    QWidget parent;
    // This button never had addTrackArea called, so entering it must not highlight it.
    auto* untracked = new MtgMeetingInfoButton("a", &parent);
    hover(untracked, true);
    EXPECT_FALSE(untracked->isHighlighted());

    auto* b = new MtgMeetingInfoButton("b", &parent);
    b->addTrackArea();
    hover(b, true);
    EXPECT_TRUE(b->isHighlighted());
    hover(b, false);
    EXPECT_FALSE(b->isHighlighted());
    // Disabled: no highlight; enabled while inside: only on the next entry.
    b->setEnabled(false);
    hover(b, true);
    EXPECT_FALSE(b->isHighlighted());
    b->setEnabled(true);
    EXPECT_FALSE(b->isHighlighted());
    hover(b, false);
    hover(b, true);
    EXPECT_TRUE(b->isHighlighted());
}

TEST_F(ViewsTest, TipPopoverIsAsWideAsItsTextAnd20High) {
    QWidget owner;
    MtgUIMeetingInfoPopoverVC shortTip(&owner), longTip(&owner);
    shortTip.dismissPopover();  // never shown: nothing
    shortTip.showPopover("Live", &owner, Qt::black);
    longTip.showPopover("A much longer tip text than the first", &owner, Qt::black);
    EXPECT_EQ(shortTip.height(), 20);
    EXPECT_LT(shortTip.width(), longTip.width());
    // The popover is at most 10 pixels wider than the bounding width of its text.
    EXPECT_LE(longTip.width(), longTip.tipLabel()->fontMetrics().boundingRect(longTip.tipLabel()->text()).width() + 10);
    // Plain text format, so any markup in a tip is shown literally.
    EXPECT_EQ(longTip.tipLabel()->textFormat(), Qt::PlainText);
    longTip.dismissPopover();
    EXPECT_FALSE(longTip.isVisible());
    // A second dismiss of an already hidden popover must just return.
    longTip.dismissPopover();
}

TEST_F(ViewsTest, InfoRowsShowSettingsTextsAndANarrowerTitleInChinese) {
    // The same checks run in English and then in Chinese. Only the title width differs between
    // them, 100 against 85.
    for (bool zh : {false, true}) {
        // Set before the row is built, so the row's texts and widths follow this language.
        QuilloLanguage::setSimplifiedChineseForTests(zh);
        MeetingInfoTableRowView row;
        row.resize(595, 80);
        MtgUIMeetingInfo zero;
        zero.reset();
        row.setTip("x", kMeetingSetting, true, zero);
        EXPECT_EQ(row._tipLable->text(), localizedString("meetingInfo_meetingsetting"));
        EXPECT_TRUE(row._infoLable->isHidden());
        EXPECT_EQ(row.hostLabel->text(), localizedString("meetingInfo_notAllow_beforeHostJoin"));
        EXPECT_EQ(row.loginLabel->text(), localizedString("meetingInfo_allow_noLoginJoin"));
        // Every setting text lies inside the row, whole.
        for (const qint64 meetingType : {0, 1}) {
            MtgUIMeetingInfo info;
            info.reset();
            info.meetingType = meetingType;
            row.setTip("x", kMeetingSetting, true, info);
            for (QLabel* l : {row.hostLabel, row.permissionLabel, row.loginLabel}) {
                EXPECT_TRUE(row.rect().contains(l->geometry())) << l->text().toStdString();
                // An advance no wider than the label means the text is not clipped.
                EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width())
                    << l->text().toStdString();
            }
        }
        row.setTip("x", kMeetingSetting, true, zero);
        EXPECT_EQ(row._tipLable->width(), zh ? 85 : 100);
        // The info label starts 25 pixels after the title. geometry().right() is the title's last
        // pixel, so +1 is the first free one. For example, a title at x=0 that is 100 wide ends at
        // 99, so the info label sits at x=125.
        EXPECT_EQ(row._infoLable->x(), row._tipLable->geometry().right() + 1 + 25);
        const QString longValue(200, 'v');
        // The value form of setTip hides the setting labels.
        row.setTip("Topic", longValue, false);
        EXPECT_TRUE(row.hostLabel->isHidden());
        // The info label is capped at 340 pixels even for a 200-character value.
        EXPECT_EQ(row._infoLable->width(), 340);
        EXPECT_EQ(row._infoLable->toolTip(),
                  quillo::plainToolTip(longValue));  // the whole value stays reachable
    }
}

TEST_F(ViewsTest, HostRowsCopyShowQrAndHelp) {
    MeetingInfoViewController content;
    content.reloadData(liveHost());
    const auto& rows = content.hostRowViews();
    ASSERT_EQ(rows.size(), 5u);  // link, live link, live password, two pull addresses
    // Height is 290, plus 50 per host row, plus 109. Five rows give 290 + 250 + 109 = 649, so the
    // size is 595 x 649.
    EXPECT_EQ(content.requestedContentSize(), QSize(595, 290 + 5 * 50 + 109));
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Copy link (105): the value and its tip.
    clipboard->setText("before");
    rows[0]->copyBtn->click();
    EXPECT_EQ(clipboard->text(), "http://127.0.0.1/j/1234567890");
    // The live password row: without a password its copy button is off and shows the hint.
    MeetingInfoHostRowView* pwd = rows[2];
    EXPECT_EQ(pwd->copyBtn->tag, 108);
    EXPECT_FALSE(pwd->copyBtn->isEnabled());
    EXPECT_EQ(pwd->_titleTextField->text(), localizedString("toolbar_meetinginfo_alive_nopwd_tip"));
    EXPECT_TRUE(pwd->shareBtn->isHidden() && pwd->helpBtn->isHidden());
    // With one, the click copies it with its own tip.
    MeetingInfoSnapshot withPwd = liveHost();
    withPwd.info->livePwd = "lp-9";
    content.reloadData(withPwd);
    ASSERT_EQ(content.hostRowViews().size(), 5u);
    // Read again after reloadData rather than reusing rows[2].
    pwd = content.hostRowViews()[2];
    EXPECT_TRUE(pwd->copyBtn->isEnabled());
    pwd->copyBtn->click();
    EXPECT_EQ(clipboard->text(), "lp-9");
    // Tips are not cleared between the two copies, so the link copy tip comes first and the
    // password tip second.
    EXPECT_EQ(tips(), (QStringList{tip("toolbar_meetinginfo_copySuccess", TipImageType::obtain),
                                   tip("toolbar_meetinginfo_copyPWDSucess", TipImageType::obtain)}));
    // Other tags do nothing.
    shownTips().clear();
    // Called directly with a tag the row does not handle and no sender.
    content.hostRowViews()[0]->clickedWithTag(104, nullptr);
    EXPECT_TRUE(tips().isEmpty());

    // The pull-address rows carry the help button only, with numbered captions.
    MeetingInfoHostRowView* rtmp = content.hostRowViews()[4];
    // Pull-address captions are numbered from 1. The fifth row is the second address, so its
    // caption ends in "2".
    EXPECT_EQ(rtmp->_titlelable->text(), localizedString("toolbar_meetinginfo_rtmpURL") + "2");
    EXPECT_TRUE(rtmp->shareBtn->isHidden());
    EXPECT_FALSE(rtmp->helpBtn->isHidden());
    rtmp->helpBtn->click();
    ASSERT_NE(rtmp->helpPopover(), nullptr);
    EXPECT_EQ(rtmp->helpPopover()->tipLabel()->text(), localizedString("toolbar_meetinginfo_alive_tip"));

    // The QR popover is made once and reused, with a fresh QR view each time.
    MeetingInfoHostRowView* link = content.hostRowViews()[0];
    link->shareBtn->click();
    QPointer<QWidget> popover = link->sharePopOver();
    QPointer<QrcodeViewController> first = link->qrcodeViewController();
    ASSERT_TRUE(popover && first);
    EXPECT_EQ(first->qrCodeString(), "http://127.0.0.1/j/1234567890");
    EXPECT_FALSE(first->qrCodeImage().isNull());
    EXPECT_TRUE(first->saveButton()->isEnabled());
    link->shareBtn->click();
    // The second click reuses the same popover. The first QR controller is gone (its QPointer is
    // null) and a new one has taken its place.
    EXPECT_EQ(link->sharePopOver(), popover.data());
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(link->qrcodeViewController(), nullptr);
    popover->close();
}

TEST_F(ViewsTest, ManyPullAddressesScrollInsideAScreenHighWindow) {
    MeetingInfoSnapshot many = liveHost();
    QStringList urls;
    // 1000 pull addresses plus the link, the live link and the password rows make 1003 rows.
    for (int i = 0; i < 1000; ++i) urls << QString("rtmp://127.0.0.1/live/%1").arg(i);
    many.rtmpUrls = urls;
    MeetingInfoViewController content;
    content.reloadData(many);
    content.show();
    ASSERT_EQ(content.hostRowViews().size(), 1003u);
    const int screenHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
    // The window is never taller than the screen's available height. The rows scroll inside
    // hostRowsScroll instead.
    EXPECT_LE(content.requestedContentSize().height(), screenHeight);
    auto* scroll = content.findChild<QScrollArea*>("hostRowsScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->widget(), content.bottomTableView());
    // The table keeps its full height of 1003 * 50 = 50150 pixels. Only the scroll area around it
    // is shorter.
    EXPECT_EQ(content.bottomTableView()->height(), 1003 * 50);
    EXPECT_LT(scroll->height(), content.bottomTableView()->height());
    // The scroll area's bottom edge, mapped into content coordinates, lies within the requested
    // size, so the window does not cut it off.
    EXPECT_LE(scroll->mapTo(&content, QPoint(0, scroll->height())).y(), content.requestedContentSize().height());
    // The last address is reachable.
    scroll->ensureWidgetVisible(content.hostRowViews().back());
    // A value above 0 proves the view scrolled to reach the last row.
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    // A few fit whole, without scrolling.
    content.reloadData(liveHost());
    // With five rows the scroll area is exactly the table's 250 pixels, so no scrolling is needed.
    EXPECT_EQ(scroll->height(), 5 * 50);
    EXPECT_EQ(content.bottomTableView()->height(), 5 * 50);
}

TEST_F(ViewsTest, PopoversCloseWithTheWindow) {
    MeetingInfoViewController content;
    content.reloadData(liveHost());
    content.show();
    MeetingInfoHostRowView* link = content.hostRowViews()[0];
    MeetingInfoHostRowView* rtmp = content.hostRowViews()[4];
    link->shareBtn->click();
    rtmp->helpBtn->click();
    QPointer<QWidget> qr = link->sharePopOver();
    QPointer<QWidget> help = rtmp->helpPopover();
    ASSERT_TRUE(qr && help);
    EXPECT_TRUE(qr->isVisible());
    EXPECT_TRUE(help->isVisible());
    // Hiding the window must take both popovers down. A popover that was deleted instead of hidden
    // also passes, through the QPointer checks.
    content.hide();
    EXPECT_FALSE(qr && qr->isVisible()) << "the QR code stayed up";
    EXPECT_FALSE(help && help->isVisible()) << "the help stayed up";
}

TEST_F(ViewsTest, QrViewWithoutAnImageCannotSaveAndAFailedSaveSaysSo) {
    // One character over kQrMaxBytes yields no image, so saving is switched off.
    QrcodeViewController tooLong(QString(kQrMaxBytes + 1, 'x'));
    EXPECT_TRUE(tooLong.qrCodeImage().isNull());
    EXPECT_FALSE(tooLong.saveButton()->isEnabled());
    QrcodeViewController ok("http://127.0.0.1/j/1");
    QTemporaryDir dir;
    // A good save shows no tip. A save into a directory that does not exist fails and shows the
    // saveFailed tip with the lose image.
    EXPECT_TRUE(ok.saveTo(dir.filePath("qr.png")));
    EXPECT_TRUE(tips().isEmpty());
    EXPECT_FALSE(ok.saveTo(dir.filePath("missing/qr.png")));
    EXPECT_EQ(tips(), QStringList{tip("toolbar_meetinginfo_saveFailed", TipImageType::lose)});
}

TEST_F(ViewsTest, InvitationButtonForHostsCopiesAndFollowsDarkMode) {
    bool dark = false;
    // The provider reads dark by reference, so flipping the local variable changes the reported
    // appearance.
    MeetingInfoAppearance::setDarkModeProviderForTests([&] { return dark; });
    MeetingInfoViewController content;
    MeetingInfoSnapshot host = liveHost();
    content.reloadData(host);
    MtgUIImageButton* button = content.copyInviteButton();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisibleTo(&content));
    EXPECT_EQ(titleColorOf(button), QColor(59, 122, 227));
    dark = true;
    QApplication::setPalette(QApplication::palette());  // the appearance changed: every widget hears it
    QEvent change(QEvent::ApplicationPaletteChange);
    // The palette change is sent straight to the content, which then reads the provider again and
    // restyles the button.
    QApplication::sendEvent(&content, &change);
    EXPECT_EQ(titleColorOf(button), QColor(255, 255, 255));

    button->click();
    // The clipboard holds exactly the invitation text built from the same snapshot.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), inviteText(host));
    EXPECT_EQ(tips(), QStringList{tip("invite_info_success", TipImageType::obtain)});

    // A participant has no button, no host rows and a 507 x 220 window.
    MeetingInfoSnapshot guest = host;
    guest.hostOrAssist = false;
    content.reloadData(guest);
    EXPECT_TRUE(content.copyInviteButton()->isHidden());
    // For a participant the button is detached from its parent as well as hidden.
    EXPECT_EQ(content.copyInviteButton()->parentWidget(), nullptr);
    EXPECT_TRUE(content.hostRowViews().empty());
    EXPECT_EQ(content.requestedContentSize(), QSize(507, 220));
    // No empty band over the table, and the table whole inside the window.
    EXPECT_EQ(content.infoTableView()->y(), 0);
    EXPECT_LE(content.infoTableView()->geometry().bottom(), 220 - 1);
    EXPECT_EQ(content.infoRowViews().size(), 4u);
    content.p_clickForInviteCopyInfo();  // nothing for a participant
    // Only the earlier invitation tip is present.
    EXPECT_EQ(tips().size(), 1);
}

TEST_F(ViewsTest, MoreMenuWindowStepsOpenToggleRefreshAndClose) {
    MtgEngineMgr& store = MtgEngineMgr::shared();
    QWidget meeting;
    meeting.setObjectName("meetingWindow");
    // The meeting window is registered in the store so the info window can attach to it.
    store._meetingWindow = &meeting;
    meeting.show();
    MtgUIMoreWindows more;

    // The host's window: attached above the meeting window; a second request closes it; a third opens a
    // fresh controller.
    more.showMeetingInfoWindow();
    MeetingInfoWindowCntroller* first = more.meetingInfoWindowController();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isWindowVisible());
    EXPECT_EQ(first->window()->objectName(), "meetingInfoWindow");
    EXPECT_EQ(first->window()->attachedParent(), &meeting);
    EXPECT_EQ(first->window()->width(), 595);
    // A second request while the window is visible hides it and detaches it from the meeting
    // window.
    more.showMeetingInfoWindow();
    EXPECT_FALSE(first->isWindowVisible());
    EXPECT_EQ(first->window()->attachedParent(), nullptr);
    more.showMeetingInfoWindow();
    EXPECT_TRUE(more.meetingInfoWindowController()->isWindowVisible());

    // The host role goes: a refresh shrinks it to the participant's window.
    store._hostUid = 9;
    // With host uid 9 the user is no longer host, so the refresh lays the window out at the
    // participant's size.
    more.onModifyHost();
    EXPECT_EQ(more.meetingInfoWindowController()->window()->size(), QSize(507, 220));
    more.clearData();
    EXPECT_FALSE(more.meetingInfoWindowController()->isWindowVisible());

    // A participant's window in full screen stands alone, at 507 x 220 once laid out.
    store.meetingWindowIsFullScreen = true;
    more.showMeetingInfoWindow();
    EXPECT_EQ(more.meetingInfoWindowController()->window()->attachedParent(), nullptr);
    EXPECT_EQ(more.meetingInfoWindowController()->window()->size(), QSize(507, 220));
    more.clearData();
    // Cleared because meeting is a local that is about to go, and TearDown does not reset this
    // pointer.
    store._meetingWindow = nullptr;
}

TEST_F(ViewsTest, BecomeHostDialogChecksThePasswordAndReopensEmpty) {
    MtgEngineMgr& store = MtgEngineMgr::shared();
    store._hostUid = 9;  // somebody else is host
    MtgUIMoreWindows more;
    // During a live broadcast a tip instead of the window.
    MtgLiveMgr::shared()._liveStatus = 2;
    more.p_beHost();
    // The window stays hidden and a single lose tip is shown.
    EXPECT_FALSE(more.behostWindowController()->isWindowVisible());
    EXPECT_EQ(tips(), QStringList{tip("more_toast_onlive_can_not_be_host", TipImageType::lose)});
    MtgLiveMgr::shared()._liveStatus = 0;

    more.p_beHost();
    BehostWindowController* wc = more.behostWindowController();
    ASSERT_TRUE(wc->isWindowVisible());
    EXPECT_EQ(wc->window()->objectName(), "beHostWindow");
    BehostViewController* dialog = wc->behostViewController();
    // An empty field leaves confirm disabled.
    EXPECT_FALSE(dialog->_sureBtn->isEnabled());
    EXPECT_EQ(dialog->_hostPWDTextField->echoMode(), QLineEdit::Password);
    // Sets the text, then runs controlTextDidChange explicitly. That is the step that applies the
    // 20-character cap and updates the confirm button.
    auto type = [&](const QString& text) {
        dialog->_hostPWDTextField->setText(text);
        dialog->controlTextDidChange();
    };
    type(QString(25, 'p'));  // a paste of 25 keeps 20
    EXPECT_EQ(dialog->_hostPWDTextField->text(), QString(20, 'p'));
    EXPECT_TRUE(dialog->_sureBtn->isEnabled());
    type("");
    EXPECT_FALSE(dialog->_sureBtn->isEnabled());
    dialog->sureToBehost();  // empty: nothing sent
    EXPECT_TRUE(calls.empty());
    type("12345678");
    dialog->_sureBtn->click();
    // The password is sent as one call of the form "checkHostPwd <password>".
    EXPECT_EQ(calls, std::vector<QString>{"checkHostPwd 12345678"});
    // A refusal shows the error; typing removes it.
    MtgUIEvent::postCheckHostPwdResult(100);
    EXPECT_TRUE(dialog->isErrorShown());
    type("123456789");
    EXPECT_FALSE(dialog->isErrorShown());
    // As host already nothing is sent.
    store._hostUid = 5;
    // Self uid 5 equals host uid 5, so the user is already host and the count stays at one.
    dialog->sureToBehost();
    EXPECT_EQ(calls.size(), 1u);
    // A close empties the password and disables confirm, so the next opening starts clean.
    MtgUIEvent::postCheckHostPwdResult(3);
    wc->close();
    EXPECT_FALSE(dialog->isErrorShown());
    store._hostUid = 9;
    more.p_beHost();
    EXPECT_TRUE(wc->isWindowVisible());
    EXPECT_TRUE(dialog->_hostPWDTextField->text().isEmpty());
    EXPECT_FALSE(dialog->_sureBtn->isEnabled());
    // The host change closes it.
    more.onModifyHost();
    EXPECT_FALSE(wc->isWindowVisible());
}

TEST_F(ViewsTest, RenameDialogRules) {
    ModifyDNWindowController wc;
    auto* content = new ModifyDNViewController;
    // The content is given to the window controller before showWindow.
    wc.setContentViewController(content);
    auto user = std::make_shared<MtgUIUser>();
    user->uid = 77;
    user->displayName = QString(60, 'n');  // longer than allowed: shown whole, refused unchanged
    content->setUser(user);
    wc.showWindow();
    EXPECT_EQ(content->textField()->text(), QString(60, 'n'));
    // Confirming the unchanged over-long name shows the warning, sends nothing and keeps the
    // window open.
    content->confirmButton()->click();
    EXPECT_TRUE(content->isWarningShown());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(wc.window()->isVisible());
    // Typing cuts to 50; the warning stays until the window closes.
    content->textField()->setText(QString(60, 'x'));
    content->controlTextDidChange();
    EXPECT_EQ(content->textField()->text(), QString(50, 'x'));
    EXPECT_TRUE(content->isWarningShown());
    // A participant who is not host or assistant: nothing sent, the dialog stays.
    MtgEngineMgr::shared()._hostUid = 9;
    // The leading tab and trailing space are there to show trimming: the name is later sent as
    // "Gil2".
    content->textField()->setText("\tGil2 ");
    content->sureToModifyDisplayName();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(wc.window()->isVisible());
    // The host sends the trimmed name and the dialog closes.
    MtgEngineMgr::shared()._hostUid = 5;
    content->confirmButton()->click();
    // A rename is sent as "modifyDisplayName <uid> <trimmed name>".
    EXPECT_EQ(calls, std::vector<QString>{"modifyDisplayName 77 Gil2"});
    EXPECT_FALSE(wc.window()->isVisible());
    // A name of spaces and tabs only is refused.
    wc.showWindow();
    content->textField()->setText(" \t ");
    // Cancel closes the window without sending anything.
    content->cancelButton()->click();
    EXPECT_FALSE(wc.window()->isVisible());
    wc.showWindow();
    content->sureToModifyDisplayName();
    EXPECT_EQ(calls.size(), 1u);
}

// Return (or Enter on the keypad) in the name field presses confirm: a refused name shows the warning, a good
// one is sent and closes the dialog.
TEST_F(ViewsTest, RenameDialogReturnInTheFieldConfirms) {
    MtgEngineMgr::shared()._hostUid = 5;
    ModifyDNWindowController wc;
    auto* content = new ModifyDNViewController;
    wc.setContentViewController(content);
    auto user = std::make_shared<MtgUIUser>();
    user->uid = 78;
    user->displayName = "Bob";
    content->setUser(user);
    wc.showWindow();
    // Sends both a press and a release to the field, as a real keystroke would.
    const auto press = [&](int key, Qt::KeyboardModifiers mods) {
        QKeyEvent down(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(content->textField(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(content->textField(), &up);
    };
    // Two spaces count as an empty name after trimming, so the name is refused.
    content->textField()->setText("  ");
    press(Qt::Key_Return, Qt::NoModifier);
    EXPECT_TRUE(content->isWarningShown());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(wc.window()->isVisible());
    content->textField()->setText("Bobby");
    press(Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(calls, std::vector<QString>{"modifyDisplayName 78 Bobby"});
    EXPECT_FALSE(wc.window()->isVisible());
    wc.showWindow();
    content->textField()->setText("Robert");
    // Keypad Enter, sent with KeypadModifier, confirms just as Return does.
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(calls, (std::vector<QString>{"modifyDisplayName 78 Bobby", "modifyDisplayName 78 Robert"}));
    EXPECT_FALSE(wc.window()->isVisible());
}

TEST_F(ViewsTest, DialogInFullScreenLeavesItsParentWhenItBecomesKey) {
    QWidget meeting;
    meeting.setObjectName("meetingWindow");
    MtgEngineMgr::shared()._meetingWindow = &meeting;
    meeting.show();
    BehostWindowController wc;
    wc.showWindow();
    // When shown, the dialog is attached to the meeting window registered in the store.
    EXPECT_EQ(wc.window()->parentWindow(), &meeting);
    wc.window()->windowDidBecomeKey();
    EXPECT_EQ(wc.window()->parentWindow(), &meeting);  // attached again, above the meeting window
    MtgEngineMgr::shared().meetingWindowIsFullScreen = true;
    // In full screen, becoming key detaches the dialog from its parent window while leaving it
    // visible.
    wc.window()->windowDidBecomeKey();
    EXPECT_EQ(wc.window()->parentWindow(), nullptr);
    EXPECT_TRUE(wc.window()->isVisible());
    // The rename opener's child window (a widget parent) leaves it too.
    ModifyDNWindowController dn;
    // A widget parent with the Qt::Tool flag. Becoming key drops it as well.
    dn.window()->setParent(&meeting, Qt::Tool);
    dn.showWindow();
    dn.dialogWindow()->windowDidBecomeKey();
    EXPECT_EQ(dn.window()->parentWidget(), nullptr);
    EXPECT_TRUE(dn.window()->isVisible());
    // Cleared because meeting is a local variable.
    MtgEngineMgr::shared()._meetingWindow = nullptr;
}
