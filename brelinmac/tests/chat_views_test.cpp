// The chat window's views offscreen: tab places and badges, notice heights, the receiver popup's height, the
// input bar's limit and Return, the toast's size and fade, the panel attached or floating, the kept draft,
// the file panel's start folder and whole columns.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>
#include <cmath>

#include "ChatViews.h"
#include "FileChooser.h"
#include "QuilloViewExtensions.h"
#include "MessageManager.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloClock.h"
#include "QuilloLanguage.h"

namespace {

// Records each conversation the bar reports as selected, in order, so a test can tell a click that
// notifies from one that does not.
struct Selections : MUITitlebarAccessoryViewControllerdDelegate {
    std::vector<ConversationType> picked;
    void didSelectConversation(ConversationType type) override { picked.push_back(type); }
};

TEST(ChatViews, TabPlacesSelectionAndBadges) {
    // One bar layout: how many of each tab to build (zero leaves that tab out), each built tab's
    // expected centre offset from the bar's middle, and the tab expected to be selected at build.
    struct Case {
        int chat, ask, notices;
        std::map<ConversationType, int> offsets;
        ConversationType selected;
    };
    // The tab selected at build is the first one present of group chat, then ask chat; two tabs
    // sit at −40 and 40, three at −80, 0 and 80, and a lone tab at 0.
    const std::vector<Case> cases{
        {1,
         1,
         1,
         {{ConversationType::groupChat, -80},
          {ConversationType::askChat, 0},
          {ConversationType::systemNotifi, 80}},
         ConversationType::groupChat},
        {1,
         1,
         0,
         {{ConversationType::groupChat, -40}, {ConversationType::askChat, 40}},
         ConversationType::groupChat},
        {1,
         0,
         1,
         {{ConversationType::groupChat, -40}, {ConversationType::systemNotifi, 40}},
         ConversationType::groupChat},
        {0,
         1,
         1,
         {{ConversationType::askChat, -40}, {ConversationType::systemNotifi, 40}},
         ConversationType::askChat},
        {0, 1, 0, {{ConversationType::askChat, 0}}, ConversationType::askChat},
    };
    for (const auto& c : cases) {
        MUITitlebarAccessoryViewController bar(c.chat, c.ask, c.notices);
        bar.resize(450, 35);
        ConversationType first = ConversationType::undefine;
        // setupTabButtons reports the tab it selects through viewDidLoadBlock; first stays
        // undefine if it never reports one.
        bar.viewDidLoadBlock = [&](ConversationType t) { first = t; };
        bar.setupTabButtons();
        EXPECT_EQ(first, c.selected);
        for (ConversationType t :
             {ConversationType::groupChat, ConversationType::askChat, ConversationType::systemNotifi}) {
            QToolButton* b = bar.tabButton(t);
            const auto want = c.offsets.find(t);
            // A button must exist exactly when the case lists an offset for its type, so a missing
            // or extra tab fails here before want is dereferenced.
            ASSERT_EQ(b != nullptr, want != c.offsets.end());
            if (!b) continue;
            // 225 is half the 450-wide bar. A 30-wide button at offset −80 spans x 130 to 159;
            // QRect::center rounds (130+159)/2 down to 144, the +1 makes it 145, and 145−225 gives
            // −80.
            EXPECT_EQ(b->geometry().center().x() + 1 - 225, want->second) << conversationTypeName(t);
            EXPECT_EQ(b->size(), QSize(30, 30));
            EXPECT_EQ(b->isChecked(), t == c.selected);
        }
    }
    // A badge wanted at build shows unless its tab is selected; a click clears it; clicking the selected tab
    // tells nobody.
    MUITitlebarAccessoryViewController bar(1, 1, 1);
    // The bar is shown below because isVisible is false for every child of a hidden widget, and
    // the badge checks would fail on a hidden bar.
    bar.resize(450, 35);
    Selections sel;
    bar.delegate = &sel;
    // The flags are set before setupTabButtons so the badges are placed while the tabs are built.
    bar.setBadgeFlags(true, true, false);
    bar.setupTabButtons();
    bar.show();
    EXPECT_FALSE(bar.badge(ConversationType::groupChat)->isVisible());
    EXPECT_TRUE(bar.badge(ConversationType::askChat)->isVisible());
    // The 8×8 badge is expected at (20, 2) in its parent's coordinates.
    EXPECT_EQ(bar.badge(ConversationType::askChat)->geometry(), QRect(20, 2, 8, 8));
    // Selecting the tab that is already selected must not reach the delegate.
    bar.select(ConversationType::groupChat);
    EXPECT_TRUE(sel.picked.empty());
    // A real click selects askChat, notifies once, clears that tab's badge and its wanted flag,
    // and unchecks the group tab.
    bar.tabButton(ConversationType::askChat)->click();
    EXPECT_EQ(sel.picked, std::vector<ConversationType>{ConversationType::askChat});
    EXPECT_FALSE(bar.badge(ConversationType::askChat)->isVisible());
    EXPECT_FALSE(bar.badgeWanted(ConversationType::askChat));
    EXPECT_FALSE(bar.tabButton(ConversationType::groupChat)->isChecked());
    // An undefine type is passed as well; after both calls the notices tab's badge is expected on
    // screen.
    bar.updateTabBtnBage(ConversationType::undefine, false);
    bar.updateTabBtnBage(ConversationType::systemNotifi, false);
    EXPECT_TRUE(bar.badge(ConversationType::systemNotifi)->isVisible());
}

TEST(ChatViews, InputBarLimitReturnAndPopupHeight) {
    // Plain ASCII has one grapheme per character, so 300 'a's are cut to exactly 255.
    EXPECT_EQ(MUIInputViewController::limitGraphemes(QString(300, 'a'), 255), QString(255, 'a'));
    QString thumbs;
    // 256 copies of one multi-unit grapheme is one more than the limit, so the cut has to fall
    // between whole graphemes.
    for (int i = 0; i < 256; ++i)
        thumbs += QString::fromUtf8("\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd");  // 👍🏽
    const QString limited = MUIInputViewController::limitGraphemes(thumbs, 255);
    // Each kept grapheme is four UTF-16 units, so 255 of them give 1020 units; a cut by code units
    // would split one.
    EXPECT_EQ(limited.size(), 255 * 4);
    // Text already within the limit comes back unchanged.
    EXPECT_EQ(MUIInputViewController::limitGraphemes(limited, 255), limited);

    // Records each send as text|id and always reports success, so the field is expected to clear
    // after every send.
    struct Recorder : MUIInputViewControllerDelegate {
        std::vector<QString> sent;
        int hides = 0;
        void hideUserList() override { ++hides; }
        void toggleUserList() override {}
        void chooseUploadFiles() override {}
        bool sendMessage(const QString& text, const QString& id, const QString&) override {
            sent.push_back(text + "|" + id);
            return true;
        }
    } rec;
    // The bar takes its receiver from the shared manager when it is built, so the receiver is set
    // first.
    MessageManager::shared().receiverUser = MessageManager::allUser();
    MUIInputViewController bar(ConversationType::groupChat);
    bar.delegate = &rec;
    bar.resize(450, 180);
    QLineEdit* field = bar.inputTextField;
    EXPECT_FALSE(bar.sendMessageButton->isEnabled());
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return goes straight to the field, the same path a typed key takes.
    QApplication::sendEvent(field, &ret);  // empty: nothing
    EXPECT_TRUE(rec.sent.empty());
    // setText passes through the same limit as typing, so pasted text arrives cut and enables the
    // button.
    field->setText(thumbs);  // pasted beyond the limit
    EXPECT_EQ(field->text(), limited);
    EXPECT_TRUE(bar.sendMessageButton->isEnabled());
    // Spaces alone count as text and are sent unchanged; the "|0" in the record is the id of the
    // everybody receiver.
    field->setText("   ");
    QKeyEvent ret2(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &ret2);
    EXPECT_EQ(rec.sent, std::vector<QString>{"   |0"});
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(bar.sendMessageButton->isEnabled());
    // The receiver has left: first send resets to everybody and keeps the text.
    bar.setSelectedUser(std::nullopt);
    field->setText("hi");
    // The first send only switches the receiver back to everybody and keeps the text, so sent
    // still holds one entry.
    bar.send();
    EXPECT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(field->text(), "hi");
    EXPECT_EQ(bar.selectedUser, MessageManager::allUser());
    bar.send();
    EXPECT_EQ(rec.sent.back(), "hi|0");

    struct P {
        size_t users;
        int height;
    };
    // The table fits 52 plus 26 per user, capped at 500: 3 users give 52+78=130, 17 give 494, and
    // 18 would give 520, so they get 500.
    for (const P& p : std::vector<P>{{0, 52}, {3, 130}, {17, 494}, {18, 500}, {20, 500}})
        EXPECT_EQ(MUIContentViewController::popupHeight(p.users), p.height) << p.users;
}

TEST(ChatViews, ToastSizeAndFade) {
    QWidget host;
    host.resize(400, 300);
    // These are the metrics of the font the toast is expected to use: the application font at
    // systemFontPixels(14).
    const QFontMetrics fm([] {
        QFont f = QApplication::font();
        f.setPixelSize(systemFontPixels(14));
        return f;
    }());
    const QSize word = MUIToast::boxSize("Hello", 400);
    // A short word fits on one line, so the width is its advance plus 54; a word 30 px wide gives
    // a box 84 wide.
    EXPECT_EQ(word.width(), fm.horizontalAdvance("Hello") + 4 + 50);
    const QSize longBox =
        MUIToast::boxSize(QString(200, 'w').replace(QRegularExpression("(w{9})"), "\\1 "), 400);
    // Wrapped text is expected to take a box 370 wide, within the 400 given, and to grow in height
    // instead.
    EXPECT_EQ(longBox.width(), 370);
    EXPECT_GT(longBox.height(), word.height());

    // With the manual clock, timers move only when advance is called, so the fade can be checked
    // to the millisecond.
    ScopedManualClock clock;
    bool done = false;
    MUIToast::show("Hello", &host, [&] { done = true; });
    // show posts its work, so the box exists only after the event loop turns.
    EXPECT_EQ(host.findChild<QWidget*>("muiToast"), nullptr);  // a turn later
    QApplication::processEvents();
    QWidget* box = host.findChild<QWidget*>("muiToast");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->size(), word);
    EXPECT_EQ(box->geometry().center(), QRect(0, 0, 400, 300).center());
    // 2400 ms is not enough; the completion runs by 2500 ms in total.
    clock.clock.advance(2400);
    EXPECT_FALSE(done);
    clock.clock.advance(100);
    EXPECT_TRUE(done);
    // The finished toast is deleted later, so deferred deletes are flushed before checking that it
    // is gone.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(host.findChild<QWidget*>("muiToast"), nullptr);
}

// Each test starts from a joined, ready meeting on the shared manager, with chat, ask and notice
// permission and panels built by makeChatPanel.
class ChatPanelTest : public ::testing::Test {
protected:
    // The manager is one shared instance for the whole process, so SetUp and TearDown must bring
    // it back to a known state between tests.
    MessageManager& m = MessageManager::shared();
    void SetUp() override {
        MessageManager::Environment env;
        env.makeWindow = makeChatPanel;
        m.setEnvironment(env);
        brelin::ConfigOption o;
        o.chatPermission = 1;
        o.askPermission = 2;
        o.hasSystemNotifyPermission = 1;
        m.configure(o);
        m.onMeetingJoined(7);
        m.onMeetingReady();
    }
    void TearDown() override {
        // Leaving the meeting and clearing the environment keep one test's window and page from
        // reaching the next test.
        m.onMeetingLeft();
        m.setEnvironment({});
    }
    // Null when no window is open or the controller is not a ChatPanel.
    ChatPanel* panel() const { return dynamic_cast<ChatPanel*>(m.windowController.get()); }
};

TEST_F(ChatPanelTest, AttachedOrFloatingAndTheDraftKept) {
    QWidget meeting;
    meeting.setObjectName("meetingWindow");
    meeting.resize(800, 600);
    meeting.show();
    m.presentChatWindow(&meeting);
    ASSERT_NE(panel(), nullptr);
    EXPECT_TRUE(panel()->isAttached());
    EXPECT_FALSE(panel()->isFloatingLevel());
    // Attached to an 800×600 meeting window, the panel is expected to be 450×595.
    EXPECT_EQ(panel()->size(), QSize(450, 595));
    EXPECT_EQ(panel()->selectedTab(), ConversationType::groupChat);
    // Typed, then closed by the user: kept and put back in the next panel.
    QLineEdit* field = panel()->findChild<QLineEdit*>("chatInputField");
    ASSERT_NE(field, nullptr);
    field->setText("draft");
    // A close by the user drops the controller at once; the stored draft is checked only after the
    // event loop turns.
    panel()->close();
    EXPECT_FALSE(m.hasWindowController());
    QApplication::processEvents();
    EXPECT_EQ(m.inputViewControllerStoredText, "draft");
    // closeChatWindow with no window open must not clear the kept draft.
    m.closeChatWindow();  // no window: still kept
    // A screen share started on this side makes the next panel float instead of attaching.
    NotificationCenter::defaultCenter().post(MtgUIEvent::SelfStartScreenShare, {}, {{"isStart", true}});
    m.presentChatWindow(&meeting);
    ASSERT_NE(panel(), nullptr);
    EXPECT_FALSE(panel()->isAttached());
    EXPECT_TRUE(panel()->isFloatingLevel());
    field = panel()->findChild<QLineEdit*>("chatInputField");
    EXPECT_EQ(field->text(), "draft");
    // The restored draft counts as typed text, so the send button is on.
    EXPECT_TRUE(panel()->findChild<QPushButton*>("chatSendButton")->isEnabled());
    // Notices list: newest first, a one-line notice is one line + 105 high.
    m.userJoined("8", "Bob");
    panel()->findChild<QToolButton*>("chatTab_systemNotifi")->click();
    QApplication::processEvents();
    auto* notices = panel()->findChild<MUISystemMessageViewController*>();
    ASSERT_NE(notices, nullptr);
    ASSERT_EQ(notices->tableView()->model()->rowCount(), 1);
    const int w = notices->tableView()->viewport()->width();
    ASSERT_GT(w, 0);
    QFont f = QApplication::font();
    f.setPixelSize(systemFontPixels(14));
    // A one-line notice row is the font's line height, rounded up, plus 105.
    EXPECT_EQ(notices->rowHeight(0), int(std::ceil(QFontMetricsF(f).height())) + 105);
    m.userJoined("9", QString(300, 'x'));
    // The newest notice, with the 300-character name, is row 0, and its wrapped text makes it
    // taller than row 1.
    EXPECT_EQ(notices->tableView()->model()->index(0, 0).data().toString().left(3), "xxx");
    EXPECT_GT(notices->rowHeight(0), notices->rowHeight(1));
    // Stopping the share closes the panel and keeps the text.
    NotificationCenter::defaultCenter().post(MtgUIEvent::SelfStartScreenShare, {}, {{"isStart", false}});
    EXPECT_FALSE(m.hasWindowController());
    EXPECT_EQ(m.inputViewControllerStoredText, "draft");
}

// The file button's panel starts in the home folder, not in the folder the application was started from, and
// its detail view shows each file's size, type and date whole; later panels start where the last file was
// chosen. The screen with the panel goes to FILE_PANEL_SHOT when set.
TEST_F(ChatPanelTest, FilePanelStartsAtHomeAndShowsWholeColumns) {
    const QString home = QDir::homePath();
    // A real file of 22000 bytes with a fixed date gives the size, type and date columns text to
    // measure.
    QFile file(home + "/quarterly figures.xlsx");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(22000, 'x'));  // "21.48 KiB"
    file.setFileTime(QDateTime(QDate(2023, 12, 15), QTime(10, 5, 5)), QFileDevice::FileModificationTime);
    file.close();
    const QString started = QDir::currentPath();
    QTemporaryDir elsewhere;
    // Moving the working directory away from home tells a panel that starts at home apart from one
    // that starts in the current folder.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));

    QWidget meeting;
    meeting.setObjectName("meetingWindow");
    meeting.resize(800, 600);
    meeting.show();
    m.presentChatWindow(&meeting);
    ASSERT_NE(panel(), nullptr);
    panel()->findChild<QToolButton*>("chatFileButton")->click();
    QFileDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath().toStdString(),
              QDir(home).canonicalPath().toStdString());
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->viewMode(), QFileDialog::Detail);
    auto* view = dialog->findChild<QTreeView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->isVisible());
    // The folder is read by a thread of the dialog's model: wait for the file's row with its texts.
    QModelIndex row;
    // Up to 3000 rounds of 10 ms, about 30 s; a row is not taken while its column 3 is still
    // empty.
    for (int i = 0; i < 3000 && !row.isValid(); ++i) {
        QApplication::processEvents();
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r) {
            const QModelIndex name = view->model()->index(r, 0, root);
            if (name.data().toString() == "quarterly figures.xlsx" &&
                !name.siblingAtColumn(3).data().toString().isEmpty())
                row = name;
        }
        if (!row.isValid()) QThread::msleep(10);
    }
    ASSERT_TRUE(row.isValid());
    // Ten more turns let the view lay out its columns after the model has filled.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    // A cell's text is cut when it and the item's margins are wider than the cell.
    const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    // Column 0, the name, is skipped here and checked for its own width below.
    for (int column = 1; column < view->model()->columnCount(view->rootIndex()); ++column) {
        const QModelIndex cell = row.siblingAtColumn(column);
        const QString text = cell.data().toString();
        EXPECT_FALSE(text.isEmpty()) << column;
        EXPECT_LE(view->fontMetrics().horizontalAdvance(text) + margins, view->visualRect(cell).width())
            << "column " << column << ": " << text.toStdString();
        const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
        // A header section narrower than its size hint would cut its title.
        EXPECT_LE(view->header()->sectionSizeHint(column), view->header()->sectionSize(column))
            << title.toStdString();
    }
    // The names keep a useful width beside them, and the panel is on its screen.
    EXPECT_GE(view->columnWidth(0), view->fontMetrics().horizontalAdvance("quarterly figures.xlsx") + 40);
    if (QScreen* s = dialog->screen()) {
        const QRect frame = dialog->frameGeometry();
        EXPECT_TRUE(s->availableGeometry().contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    }
    // The screen as it is shown (under Xvfb with QT_QPA_PLATFORM=xcb: the X server's picture).
    if (const QByteArray shot = qgetenv("FILE_PANEL_SHOT"); !shot.isEmpty() && dialog->screen()) {
        // Up to 200 rounds of 10 ms for the window to be exposed, so that the grab shows the
        // dialog already drawn.
        for (int i = 0; i < 200 && !(dialog->windowHandle() && dialog->windowHandle()->isExposed()); ++i) {
            QApplication::processEvents();
            QThread::msleep(10);
        }
        QApplication::processEvents();
        // grabWindow(0) takes the whole screen, not just the dialog.
        EXPECT_TRUE(dialog->screen()->grabWindow(0).save(QString::fromLocal8Bit(shot)));
    }

    dialog->reject();
    QApplication::processEvents();
    // After the dialog is cancelled, the panel is expected to be at the floating level.
    EXPECT_TRUE(panel()->isFloatingLevel());

    // A file chosen in another folder: the next panel whose caller names no folder starts there; one that
    // names a folder starts in it.
    ASSERT_TRUE(QDir(home).mkpath("Documents/reports"));
    const QString reports = QDir(home).filePath("Documents/reports");
    QFile(reports + "/notes.txt").open(QIODevice::WriteOnly);
    // Opens a panel through the shared FileChooser with no parent and returns the first visible
    // dialog, or null if none is up; the chosen URLs go to *chosen.
    const auto openPanel = [](const FileChooser::Request& request, QList<QUrl>* chosen) -> QFileDialog* {
        FileChooser::current().choose(nullptr, request, [chosen](const QList<QUrl>& c) { *chosen = c; });
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
        return nullptr;
    };
    QList<QUrl> chosen;
    // A single-file open with no folder named is steered to the reports folder by hand, so that
    // folder becomes the last choice.
    QFileDialog* first = openPanel({FileChooser::Mode::OpenFile, {}, {}, {}}, &chosen);
    ASSERT_NE(first, nullptr);
    first->setDirectory(reports);
    first->selectFile("notes.txt");
    QPushButton* open = first->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
    ASSERT_TRUE(open && open->isEnabled());
    open->click();
    QApplication::processEvents();
    ASSERT_EQ(chosen, QList<QUrl>{QUrl::fromLocalFile(reports + "/notes.txt")});
    // An open request that names no folder should start where the last file was chosen; a save
    // request that names home must still start at home.
    for (const auto& [request, where] : std::vector<std::pair<FileChooser::Request, QString>>{
             {{FileChooser::Mode::OpenFiles, {}, {}, {}}, reports},
             {{FileChooser::Mode::SaveFile, {}, home, "a.txt"}, home}}) {
        QFileDialog* next = openPanel(request, &chosen);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(QDir(next->directory()).canonicalPath().toStdString(),
                  QDir(where).canonicalPath().toStdString());
        next->reject();
        QApplication::processEvents();
    }
    // Restoring the working directory and removing the file return the home folder to its earlier
    // state for later tests.
    QDir::setCurrent(started);
    file.remove();
}

// A chat page whose view is a plain widget; it takes messages while `up`.
class WidgetPage : public ChatPage {
public:
    // QPointer turns null when the widget is deleted elsewhere, for example along with a window
    // that owned it, which the tests below watch for.
    QPointer<QWidget> widget = new QWidget;
    bool up = true;
    std::vector<std::string>* calls;
    explicit WidgetPage(std::vector<std::string>* c) : calls(c) { widget->setObjectName("testChatPage"); }
    // If the widget is already gone, data() is null and the delete does nothing.
    ~WidgetPage() override { delete widget.data(); }
    void registerHandler(const std::string&, brelin::BridgeHandler) override {}
    void callHandler(const std::string&, const brelin::BridgeValue& data, brelin::ResponseCallback) override {
        // Only string payloads are recorded, one per call.
        if (data && data->is_string()) calls->push_back(data->get<std::string>());
    }
    void load(const QUrl&) override {}
    QWidget* view() override { return widget; }
    // While up is false, the manager is expected to treat a send as undeliverable.
    bool canDeliver() const override { return up; }
};

// The chat page lives from the join to the end of the meeting: closing its window, by the chat button or by
// the window's own close button, hands it back, and the next window shows it and sends through it.
TEST(ChatPage, OutlivesEveryWindowUntilTheMeetingEnds) {
    auto& m = MessageManager::shared();
    std::vector<std::string> calls;
    MessageManager::Environment env;
    env.makeWindow = makeChatPanel;
    // Every page gets the same calls list, so sends through any window end up there.
    env.makePage = [&calls] { return std::make_unique<WidgetPage>(&calls); };
    m.setEnvironment(env);
    brelin::ConfigOption o;
    o.chatPermission = 1;
    m.configure(o);
    m.onMeetingJoined(7);
    m.onJsOverLoad();
    // The page exists after onJsOverLoad, before any window is open.
    auto* page = dynamic_cast<WidgetPage*>(m.webView.get());
    ASSERT_NE(page, nullptr);
    const QPointer<QWidget> view = page->widget;

    QWidget meeting;
    meeting.setObjectName("meetingWindow");
    meeting.resize(800, 600);
    meeting.show();
    auto panel = [&m] { return dynamic_cast<ChatPanel*>(m.windowController.get()); };
    // Types into the current panel's field, clicks send, and returns what the field holds
    // afterwards: empty when the text went out.
    auto sendTyped = [&](const QString& text) {
        QLineEdit* field = panel()->findChild<QLineEdit*>("chatInputField");
        field->setText(text);
        panel()->findChild<QPushButton*>("chatSendButton")->click();
        return field->text();
    };
    // Covers both ways a window can close: the manager's own toggle and the window's close button.
    const std::vector<std::pair<const char*, std::function<void()>>> closers{
        {"chat button", [&m] { m.closeChatWindow(); }},
        {"close button", [&panel] { panel()->close(); }},
    };
    for (const auto& [how, closeIt] : closers) {
        SCOPED_TRACE(how);
        m.presentChatWindow(&meeting);
        ASSERT_NE(panel(), nullptr);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->window(), panel());
        EXPECT_TRUE(view->isVisible());
        closeIt();
        EXPECT_FALSE(m.hasWindowController());
        ASSERT_TRUE(view) << "the page went with its window";
        QApplication::processEvents();
        // Deferred deletes are flushed so that a deleteLater on the window would have taken the
        // view with it before the check.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(view) << "the page went with its window, a turn later";
        EXPECT_FALSE(view->isVisible());

        m.presentChatWindow(&meeting);
        ASSERT_NE(panel(), nullptr);
        // The next window takes the same page, shows it and gives it a height.
        EXPECT_EQ(view->window(), panel());
        EXPECT_TRUE(view->isVisible());
        EXPECT_GT(view->height(), 0);
        calls.clear();
        EXPECT_EQ(sendTyped("hello"), "");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NE(calls[0].find("hello"), std::string::npos);
        m.closeChatWindow();
    }

    // A message that cannot go out keeps its text, says so, and sends nothing.
    m.presentChatWindow(&meeting);
    // With delivery off, the send fails: the text stays, nothing is called, and a toast with the
    // failure text appears a turn later.
    page->up = false;
    calls.clear();
    EXPECT_EQ(sendTyped("lost"), "lost");
    EXPECT_TRUE(calls.empty());
    QApplication::processEvents();
    auto* toast = panel()->findChild<QWidget*>("muiToast");
    ASSERT_NE(toast, nullptr);
    ASSERT_NE(toast->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(toast->findChild<QLabel*>()->text(), messageUIText("chat_toast_msg_send_failed"));
    page->up = true;
    EXPECT_EQ(sendTyped("lost"), "");
    EXPECT_EQ(calls.size(), 1u);

    // The end of the meeting ends the page.
    m.onMeetingLeft();
    // Leaving the meeting deletes the page's widget, which turns the QPointer null.
    EXPECT_FALSE(view);
    m.setEnvironment({});
}

// The notices tab shows the notices, not the chat page: a notice and a message that came while the window was
// closed light the chat button's dot; the window opens on the group chat (its messages shown, the notices tab's
// dot on); the notices tab shows the list with the page out of sight, and once both were seen the chat tells the
// meeting window to clear its dot. Back on the group chat the page is there again.
TEST(ChatPage, NoticesTabShowsTheNoticesAndEverySeenTabClearsTheDot) {
    auto& m = MessageManager::shared();
    std::vector<std::string> calls;
    MessageManager::Environment env;
    env.makeWindow = makeChatPanel;
    env.makePage = [&calls] { return std::make_unique<WidgetPage>(&calls); };
    m.setEnvironment(env);
    brelin::ConfigOption o;
    o.chatPermission = 1;
    o.hasSystemNotifyPermission = 1;
    m.configure(o);
    m.onMeetingJoined(7);
    m.onMeetingReady();
    m.onJsOverLoad();
    auto* page = dynamic_cast<WidgetPage*>(m.webView.get());
    ASSERT_NE(page, nullptr);
    const QPointer<QWidget> view = page->widget;
    int dotShown = 0, dotCleared = 0;
    QObject watcher;
    // Counts each new-message notification (dot lit) and each present-chat notification (dot
    // cleared).
    NotificationCenter::defaultCenter().observe(&watcher, MtgUIEvent::MessageUIHasNewMessageNotification,
                                                [&](const MtgNotification&) { ++dotShown; });
    NotificationCenter::defaultCenter().observe(&watcher, MtgUIEvent::PresentIMChat,
                                                [&](const MtgNotification&) { ++dotCleared; });

    m.userJoined("8", "Bob");
    // The join's notice and this group message post one notification each, two in total.
    m.onNewMessageAttention(ConversationType::groupChat);
    EXPECT_EQ(dotShown, 2);
    QWidget meeting;
    meeting.setObjectName("meetingWindow");
    meeting.resize(800, 600);
    meeting.show();
    m.presentChatWindow(&meeting);
    auto* panel = dynamic_cast<ChatPanel*>(m.windowController.get());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    // Opening on the group chat is not enough, because the notices tab has not been seen yet.
    EXPECT_EQ(dotCleared, 0) << "the notice is not seen yet";

    panel->findChild<QToolButton*>("chatTab_systemNotifi")->click();
    QApplication::processEvents();
    auto* notices = panel->findChild<MUISystemMessageViewController*>();
    ASSERT_NE(notices, nullptr);
    EXPECT_TRUE(notices->isVisible());
    EXPECT_FALSE(view->isVisible()) << "the chat page covers the notices";
    EXPECT_EQ(notices->tableView()->model()->rowCount(), 1);
    // Once both tabs have been seen, the clear is posted exactly once.
    EXPECT_EQ(dotCleared, 1);

    panel->findChild<QToolButton*>("chatTab_groupChat")->click();
    QApplication::processEvents();
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->window(), panel);
    // The watcher lives on the stack, so its callbacks are removed before it and the counters they
    // capture go out of scope.
    NotificationCenter::defaultCenter().unregister(&watcher);
    m.closeChatWindow();
    m.onMeetingLeft();
    m.setEnvironment({});
}

}  // namespace

int main(int argc, char** argv) {
    // Offscreen is the default platform; a platform already set, such as xcb for screen grabs, is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The tests compare English texts, so simplified Chinese is turned off before any test runs.
    QuilloLanguage::setSimplifiedChineseForTests(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
