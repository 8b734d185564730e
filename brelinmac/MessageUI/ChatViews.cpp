/*
 * Builds the chat window's Qt widgets. A floating panel holds a root view with a tab strip and one
 * content view for each enabled conversation. The group chat and Q&A views host the one chat page
 * widget that the manager keeps. Group chat adds an input bar and a receiver popup, and notices
 * are drawn by a list delegate. The views read and write MessageManager::shared() state (webView,
 * receiverUser, userList, notifyMessageArr) and report actions through delegates. makeChatPanel
 * wires the tab strip to the manager, watches the meeting window for full-screen changes, and then
 * attaches the panel or floats it.
 */
#include "ChatViews.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "MUILog.h"

#include "FileChooser.h"
#include "LocalizedString.h"
#include "MessageManager.h"
#include "PlainText.h"
#include "QuilloClock.h"
#include "QuilloViewExtensions.h"


namespace {
// The chat receiver button: its width, the arrow and padding taking 40 of it.
constexpr int kReceiverButtonWidth = 150;
}  // namespace

// The chat's own small images (line images in the "MessageUIAssets" resource), read once.
QPixmap messageUIImage(const QString& name) {
    // Process-wide cache with no eviction; each name is loaded at most once.
    static std::map<QString, QPixmap> cache;
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    // Names that are empty or contain "/" give a null pixmap and are not cached, so lookups stay
    // within the images folder.
    if (name.isEmpty() || name.contains(u'/')) return QPixmap();
    return cache[name] = loadImageFile(QStringLiteral(":/MessageUIAssets/images/") + name + QStringLiteral(".svg"));
}

// ---- Badge and toast ----

MUIBageView::MUIBageView(QWidget* parent) : QWidget(parent) {
    // Clicks pass through the badge to the tab button under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MUIBageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::red);
    // The radius is capped at 8 and at half of each side, so a 10 by 10 badge becomes a circle of
    // radius 5.
    const qreal r = std::min<qreal>({8.0, width() / 2.0, height() / 2.0});
    p.drawRoundedRect(QRectF(rect()), r, r);
}

namespace {
QFont toastFont() {
    QFont f = QApplication::font();
    f.setPixelSize(systemFontPixels(14));
    return f;
}
}  // namespace

QSize MUIToast::boxSize(const QString& message, int hostWidth) {
    const QFontMetrics fm(toastFont());
    // Example: text 200 px wide on a 400 px host gives w = min(204, 320) = 204. On a 200 px host w
    // = 160, and the text wraps.
    const int fitted = fm.horizontalAdvance(message) + 4;
    const int w = std::min(fitted, int(0.8 * hostWidth));
    const int h =
        fm.boundingRect(QRect(0, 0, std::max(w, 1), 100000), Qt::TextWordWrap | Qt::AlignLeft, message)
            .height();
    // The extra 50 and 25 match the label's inset of 25 on each side and 10 top and bottom (plus
    // 5) set in show.
    return QSize(w + 50, h + 5 + 20);
}

void MUIToast::show(const QString& message, QWidget* host, std::function<void()> completion) {
    QPointer<QWidget> target(host);
    // The work is queued on the application object, so the toast appears only after the current
    // event returns. The host is checked again at that point, and completion still runs when the
    // host has gone.
    QMetaObject::invokeMethod(
        qApp,
        [target, message, completion] {
            if (!target) {
                if (completion) completion();
                return;
            }
            const QSize hostSize = target->size();
            const QSize box = boxSize(message, hostSize.width());
            auto* frame = new QWidget(target);
            frame->setObjectName("muiToast");
            frame->setAttribute(Qt::WA_TransparentForMouseEvents);
            frame->setAttribute(Qt::WA_StyledBackground);
            frame->setStyleSheet(
                QString("#muiToast { background: black; border-radius: %1px; }").arg(box.height() / 2));
            auto* label = quillo::plainLabel(message, frame);
            label->setFont(toastFont());
            label->setWordWrap(true);
            label->setStyleSheet("color: white; background: transparent;");
            label->setGeometry(25, 10, box.width() - 50, box.height() - 20);
            // The box is centred in the host.
            frame->setGeometry((hostSize.width() - box.width()) / 2, (hostSize.height() - box.height()) / 2,
                               box.width(), box.height());
            auto* opacity = new QGraphicsOpacityEffect(frame);
            opacity->setOpacity(1.0);
            frame->setGraphicsEffect(opacity);
            frame->show();
            frame->raise();
            // Two seconds shown, then ten steps to 0.01 within half a second, then gone.
            QPointer<QWidget> f(frame);
            auto& clock = QuilloClock::current();
            // Completion runs exactly once on each path: host gone, frame gone before fading, or
            // after the last fade step.
            clock.schedule(2000, [f, opacity, completion] {
                if (!f) {
                    if (completion) completion();
                    return;
                }
                auto step = std::make_shared<int>(0);
                // The timer id is shared so the repeating callback can cancel itself; it is filled
                // in once schedule returns.
                auto id = std::make_shared<QuilloClock::TimerId>(0);
                *id = QuilloClock::current().schedule(
                    50,
                    [f, opacity, completion, step, id] {
                        ++*step;
                        // Step k gives opacity 1 - 0.099k, so step 10 reaches 0.01. The effect
                        // belongs to the frame, so it is touched only while the frame lives.
                        if (f) opacity->setOpacity(1.0 - 0.99 * *step / 10.0);
                        if (*step < 10) return;
                        QuilloClock::current().cancel(*id);
                        if (f) f->deleteLater();
                        if (completion) completion();
                    },
                    true);
            });
        },
        Qt::QueuedConnection);
}

// ---- Tab strip ----

MUITitlebarAccessoryViewController::MUITitlebarAccessoryViewController(int hasGroupChat, int hasAskChat,
                                                                       int hasSystemNoti, QWidget* parent)
    : QWidget(parent) {
    setObjectName("chatTabBar");
    setFixedHeight(35);
    // Only a flag equal to 1 adds a tab. The tab fields are button, badge, wanted, normal icon and
    // selected icon; buttons and badges stay null until setupTabButtons.
    if (hasGroupChat == 1)
        m_tabs[ConversationType::groupChat] = {nullptr, nullptr, false, "mui_group_chat_tab_icon_normal",
                                               "mui_group_chat_tab_icon_selected"};
    if (hasAskChat == 1)
        m_tabs[ConversationType::askChat] = {nullptr, nullptr, false, "mui_ask_chat_tab_icon_normal",
                                             "mui_ask_chat_tab_icon_selected"};
    if (hasSystemNoti == 1)
        m_tabs[ConversationType::systemNotifi] = {nullptr, nullptr, false, "mui_system_noti_tab_icon_normal",
                                                  "mui_system_noti_tab_icon_selected"};
}

// Only records wanted for tabs that exist. It affects the badges only when called before
// setupTabButtons, which is the sole place that applies wanted.
void MUITitlebarAccessoryViewController::setBadgeFlags(bool chat, bool ask, bool notices) {
    for (auto& [type, tab] : m_tabs)
        tab.wanted = type == ConversationType::groupChat ? chat
                     : type == ConversationType::askChat ? ask
                                                         : notices;
}

// Must run once, after construction and after setBadgeFlags, delegate and viewDidLoadBlock are
// set, since it makes the buttons and reports the first selection. makeChatPanel keeps this order.
void MUITitlebarAccessoryViewController::setupTabButtons() {
    static const std::map<ConversationType, const char*> tips{
        {ConversationType::groupChat, "chat_title_im"},
        {ConversationType::askChat, "chat_title_qa"},
        {ConversationType::systemNotifi, "chat_title_noti"}};
    for (auto& [type, tab] : m_tabs) {
        tab.button = new QToolButton(this);
        tab.button->setObjectName(QString("chatTab_") + conversationTypeName(type));
        tab.button->setAutoRaise(true);
        tab.button->setCheckable(true);
        tab.button->setIcon(QIcon(messageUIImage(tab.normal)));
        tab.button->setIconSize(QSize(btnWidth, btnWidth));
        tab.button->setFixedSize(btnWidth, btnWidth);
        tab.button->setToolTip(messageUIText(tips.at(type)));
        const ConversationType t = type;
        // The type is copied into t so each lambda selects its own tab.
        connect(tab.button, &QToolButton::clicked, this, [this, t] { select(t); });
    }
    // First selection: group chat, else Q&A, else notices.
    for (ConversationType t :
         {ConversationType::groupChat, ConversationType::askChat, ConversationType::systemNotifi}) {
        auto it = m_tabs.find(t);
        if (it == m_tabs.end()) continue;
        it->second.button->setChecked(true);
        it->second.button->setIcon(QIcon(messageUIImage(it->second.selected)));
        // The same group chat, Q&A, notices order is used by MUIViewController for its first
        // content view, so the tab and the page shown agree.
        currentSelectedConversationType = t;
        break;
    }
    for (auto& [type, tab] : m_tabs) {
        tab.badge = new MUIBageView(tab.button);
        tab.badge->setGeometry(btnWidth - 2 - bageViewWidth, 2, bageViewWidth, bageViewWidth);
        // The selected tab never starts with a badge, even when one is wanted.
        tab.badge->setVisible(type != currentSelectedConversationType && tab.wanted);
    }
    p_layout();
    if (viewDidLoadBlock) viewDidLoadBlock(currentSelectedConversationType);
}

void MUITitlebarAccessoryViewController::p_layout() {
    // Centres 80 apart, the group centred: offsets 0, ±40 or ±80 from the middle.
    const int n = int(m_tabs.size());
    int i = 0;
    for (auto& [type, tab] : m_tabs) {  // ordered: group chat, Q&A, notices
        // resizeEvent can run before setupTabButtons has made the buttons.
        if (!tab.button) continue;
        // i - (n-1)/2 gives -1, 0, 1 for three tabs, -0.5 and 0.5 for two, and 0 for one. m_tabs
        // iterates in enum order.
        const double offset = (i - (n - 1) / 2.0) * (btnWidth + btnDistance);
        tab.button->move(int(width() / 2.0 + offset - btnWidth / 2.0), 0);
        ++i;
    }
}

void MUITitlebarAccessoryViewController::resizeEvent(QResizeEvent*) {
    p_layout();
}

void MUITitlebarAccessoryViewController::select(ConversationType type) {
    auto it = m_tabs.find(type);
    if (it == m_tabs.end() || !it->second.button) return;
    // A click on a checkable button unchecks it, so selecting the current tab only checks it again
    // and does not notify.
    if (type == currentSelectedConversationType) {
        it->second.button->setChecked(true);
        return;
    }
    for (auto& [t, tab] : m_tabs) {
        tab.button->setChecked(t == type);
        tab.button->setIcon(QIcon(messageUIImage(t == type ? tab.selected : tab.normal)));
    }
    // Selecting a tab clears its badge before the delegate hears of the change.
    it->second.wanted = false;
    it->second.badge->hide();
    currentSelectedConversationType = type;
    if (delegate) delegate->didSelectConversation(type);
}

void MUITitlebarAccessoryViewController::updateTabBtnBage(ConversationType type, bool isHidden) {
    auto it = m_tabs.find(type);
    if (it == m_tabs.end()) return;
    it->second.wanted = !isHidden;
    // Shows or hides the badge regardless of which tab is selected.
    if (it->second.badge) it->second.badge->setVisible(!isHidden);
}

QToolButton* MUITitlebarAccessoryViewController::tabButton(ConversationType type) const {
    auto it = m_tabs.find(type);
    return it == m_tabs.end() ? nullptr : it->second.button;
}

QWidget* MUITitlebarAccessoryViewController::badge(ConversationType type) const {
    auto it = m_tabs.find(type);
    return it == m_tabs.end() ? nullptr : it->second.badge;
}

bool MUITitlebarAccessoryViewController::badgeWanted(ConversationType type) const {
    auto it = m_tabs.find(type);
    return it != m_tabs.end() && it->second.wanted;
}

// ---- Input bar ----

QString MUIInputViewController::limitGraphemes(const QString& text, int max) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype pos = 0;
    while (count < max) {
        const qsizetype next = finder.toNextBoundary();
        // Fewer graphemes than max: the text is kept whole.
        if (next < 0) return text;
        pos = next;
        ++count;
    }
    // max 0 or less leaves pos 0 and gives an empty string for non-empty text.
    return pos >= text.size() ? text : text.left(pos);
}

MUIInputViewController::MUIInputViewController(ConversationType type, QWidget* parent)
    : QWidget(parent), conversationType(type) {
    setObjectName("chatInputBar");
    // Only the group chat bar starts from the receiver the manager kept.
    if (type == ConversationType::groupChat) selectedUser = MessageManager::shared().receiverUser;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 0, 5, 10);
    layout->setSpacing(0);
    auto* top = new QWidget(this);
    top->setFixedHeight(36);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(10, 0, 0, 0);
    fileButton = new QToolButton(top);
    fileButton->setObjectName("chatFileButton");
    fileButton->setAutoRaise(true);
    fileButton->setIcon(QIcon(messageUIImage("mui_file")));
    fileButton->setIconSize(QSize(26, 26));
    fileButton->setFixedSize(26, 26);
    topLayout->addWidget(fileButton);
    topLayout->addStretch();
    layout->addWidget(top);
    inputTextField = new QLineEdit(this);
    inputTextField->setObjectName("chatInputField");
    QFont f = inputTextField->font();
    f.setPixelSize(systemFontPixels(14));
    inputTextField->setFont(f);
    inputTextField->setFrame(false);
    inputTextField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    inputTextField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The filter catches Return and Enter before the line edit does; see eventFilter.
    inputTextField->installEventFilter(this);
    layout->addWidget(inputTextField, 1);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(10, 0, 10, 0);
    if (type == ConversationType::groupChat) {
        selectUserButton = new QPushButton(this);
        selectUserButton->setObjectName("chatReceiverButton");
        selectUserButton->setFlat(true);
        // Room for "Everyone" and a short name; a longer name ends in "…" (its whole text in the tooltip).
        selectUserButton->setFixedSize(kReceiverButtonWidth, 30);
        selectUserButton->setProperty("elidesOnPurpose", true);
        QFont bf = selectUserButton->font();
        bf.setPixelSize(systemFontPixels(12));
        selectUserButton->setFont(bf);
        selectUserButton->setIcon(QIcon(messageUIImage("mui_zhankai")));
        // Right-to-left puts the arrow icon after the title text.
        selectUserButton->setLayoutDirection(Qt::RightToLeft);
        // Falls back to the everybody user's name when no receiver is kept or its name is empty.
        const QString title = selectedUser && !selectedUser->displayName.isEmpty()
                                  ? selectedUser->displayName
                                  : MessageManager::allUser().displayName;
        setReceiverTitle(title);
        bottom->addWidget(selectUserButton);
        connect(selectUserButton, &QPushButton::clicked, this, [this] {
            if (delegate) delegate->toggleUserList();
        });
    }
    bottom->addStretch();
    sendMessageButton = new QPushButton(messageUIText("chat_send_btn_title"), this);
    sendMessageButton->setObjectName("chatSendButton");
    sendMessageButton->setFixedSize(70, 30);
    QFont sf = sendMessageButton->font();
    sf.setPixelSize(systemFontPixels(15));
    sendMessageButton->setFont(sf);
    bottom->addWidget(sendMessageButton);
    layout->addLayout(bottom);
    // Starts disabled; the content view sets the state again after restoring a draft.
    setSendButtonEnabled(false);
    connect(sendMessageButton, &QPushButton::clicked, this, &MUIInputViewController::send);
    connect(inputTextField, &QLineEdit::textChanged, this, &MUIInputViewController::p_textChanged);
    connect(fileButton, &QToolButton::clicked, this, [this] {
        // The panel leaves the floating level while the chooser is open. chooseUploadFiles
        // restores it once the choice comes back.
        if (auto* panel = qobject_cast<FloatingWindow*>(window())) panel->setFloatingLevel(false);
        if (delegate) delegate->chooseUploadFiles();
    });
}

void MUIInputViewController::setReceiverTitle(const QString& title) {
    if (!selectUserButton) return;
    // The 40 px taken off is the arrow and padding noted for kReceiverButtonWidth.
    quillo::setPlainText(selectUserButton,
                         QFontMetrics(selectUserButton->font())
                             .elidedText(title, Qt::ElideRight, kReceiverButtonWidth - 40));
    quillo::setPlainToolTip(selectUserButton, title);
}

void MUIInputViewController::setSelectedUser(const std::optional<MtgUser>& user) {
    selectedUser = user;
    // The title changes only when a user is given.
    if (user) setReceiverTitle(user->displayName);
}

void MUIInputViewController::setSendButtonEnabled(bool enabled) {
    sendMessageButton->setEnabled(enabled);
    sendMessageButton->setStyleSheet(
        QString("QPushButton { color: white; border: 0; border-radius: 4px; background: %1; }")
            .arg(enabled ? "#1e88e5" : "#9aa5b1"));
}

void MUIInputViewController::p_textChanged(const QString& text) {
    if (text.isEmpty()) {
        if (sendMessageButton->isEnabled()) setSendButtonEnabled(false);
        return;
    }
    if (!sendMessageButton->isEnabled()) setSendButtonEnabled(true);
    const QString limited = limitGraphemes(text, maxInputCount);
    // setText emits textChanged again with the limited text, which is within the limit, so the
    // second pass stops there.
    if (limited.size() != text.size()) inputTextField->setText(limited);
}

void MUIInputViewController::send() {
    const QString text = inputTextField->text();
    if (text.isEmpty()) return;
    if (selectedUser) {
        // The manager's send is reached through the delegate; without a delegate the send counts
        // as failed.
        if (!delegate || !delegate->sendMessage(text, selectedUser->senderId, selectedUser->displayName)) {
            // Not sent: the text stays for another try, and the user is told.
            auto& m = MessageManager::shared();
            QWidget* page = m.webView ? m.webView->view() : nullptr;
            MUIToast::show(messageUIText("chat_toast_msg_send_failed"),
                           page && page->isVisible() ? page : window());
            return;
        }
        inputTextField->clear();
        setSendButtonEnabled(false);
        return;
    }
    // The receiver chosen earlier has left: everybody from now on, the text kept.
    selectedUser = MessageManager::allUser();
    setReceiverTitle(selectedUser->displayName);
    if (auto* page = MessageManager::shared().webView ? MessageManager::shared().webView->view() : nullptr)
        MUIToast::show(messageUIText("chat_toast_msg_send_faild_user_exit"), page);
}

void MUIInputViewController::mousePressEvent(QMouseEvent*) {
    // A click on the bar outside its child widgets closes the receiver popup.
    if (delegate) delegate->hideUserList();
}

bool MUIInputViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == inputTextField && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            send();
            return true;  // Return is always the bar's
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Receiver popup ----

MUIUserListViewController::MUIUserListViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("chatUserList");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new QListWidget(this);
    m_table->setFrameShape(QFrame::Box);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setUniformItemSizes(true);
    m_table->setMouseTracking(true);
    m_table->setStyleSheet("QListWidget::item:hover { color: #1e88e5; }");
    layout->addWidget(m_table);
    connect(m_table, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { choose(m_table->row(item)); });
    reload();
}

void MUIUserListViewController::reload() {
    const auto& m = MessageManager::shared();
    m_table->clear();
    auto add = [this](const MtgUser& user, bool checked) {
        auto* item = new QListWidgetItem(checked ? QIcon(messageUIImage("mui_selected_icon")) : QIcon(),
                                         user.displayName);
        item->setSizeHint(QSize(0, tableCellHeight));
        item->setToolTip(quillo::plainToolTip(user.displayName));
        m_table->addItem(item);
    };
    bool ok = false;
    // No receiver, or one whose id parses to 0, checks the everybody row. An id that does not
    // parse checks neither that row nor, unless it matches a user, any other.
    const qint64 receiverId = m.receiverUser ? m.receiverUser->senderId.toLongLong(&ok) : 0;
    add(MessageManager::allUser(), !m.receiverUser || (ok && receiverId == 0));
    for (const MtgUser& u : m.userList) add(u, m.receiverUser && m.receiverUser->senderId == u.senderId);
}

void MUIUserListViewController::choose(int row) {
    const auto& m = MessageManager::shared();
    // row equal to userList.size() is valid: it is the last user.
    if (row < 0 || size_t(row) > m.userList.size() || !delegate) return;
    delegate->didSelectUser(row == 0 ? MessageManager::allUser() : m.userList[size_t(row - 1)]);
}

// ---- Notices ----

namespace {
QFont noticeFont(int px) {
    QFont f = QApplication::font();
    f.setPixelSize(systemFontPixels(px));
    return f;
}
}  // namespace

qreal SystemMessageTableViewCellSizeCaculator::contentHeight(const QString& text, int width) {
    const QFontMetricsF fm(noticeFont(14));
    // Wraps anywhere, as paint draws the content, so the measured height matches what is drawn.
    return fm.boundingRect(QRectF(0, 0, std::max(width, 1), 1e9), Qt::TextWrapAnywhere | Qt::AlignLeft, text)
        .height();
}

// The model reads the manager's notice list live and emits no row signals, so any change to the
// list needs reset().
class MUISystemMessageViewController::Model : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(MessageManager::shared().notifyMessageArr.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto& list = MessageManager::shared().notifyMessageArr;
        if (!index.isValid() || size_t(index.row()) >= list.size()) return {};
        if (role == Qt::DisplayRole) return list[size_t(index.row())].content;
        return {};
    }
    void reset() {
        beginResetModel();
        endResetModel();
    }
};

class MUISystemMessageViewController::Delegate : public QStyledItemDelegate {
public:
    int width = 0;
    // Heights by message id, for the width they were measured at.
    mutable std::map<QString, int> heights;
    // -1 ensures the first call clears the cache and records the width.
    mutable int heightsWidth = -1;

    int heightOf(const MtgMessage& m) const {
        // A new width makes every cached height stale, so all are dropped.
        if (heightsWidth != width) heights.clear(), heightsWidth = width;
        auto it = heights.find(m.messageId);
        if (it != heights.end()) return it->second;
        // Example: a width of 300 measures the text at 260 px. A 40 px text height gives a row of
        // 145.
        const int h =
            int(std::ceil(SystemMessageTableViewCellSizeCaculator::contentHeight(m.content, width - 40))) +
            105;
        // Messages with the same id share one cached height.
        return heights[m.messageId] = h;
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const auto& list = MessageManager::shared().notifyMessageArr;
        // A row beyond the list gets zero height rather than reading past it.
        if (size_t(index.row()) >= list.size()) return QSize(width, 0);
        return QSize(width, heightOf(list[size_t(index.row())]));
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto& list = MessageManager::shared().notifyMessageArr;
        if (size_t(index.row()) >= list.size()) return;
        const MtgMessage& m = list[size_t(index.row())];
        const QRect r = option.rect;
        p->save();
        p->drawPixmap(QRect(r.left() + 15, r.top() + 10, 30, 30), messageUIImage("mui_system_notify_icon"));
        p->setFont(noticeFont(16));
        const QString title = messageUIText("chat_system_message");
        const int titleWidth = QFontMetrics(p->font()).horizontalAdvance(title);
        p->setPen(option.palette.color(QPalette::Text));
        p->drawText(QRect(r.left() + 60, r.top() + 15, titleWidth + 2, 20), Qt::AlignVCenter, title);
        p->setFont(noticeFont(12));
        p->setPen(option.palette.color(QPalette::PlaceholderText));
        // The time starts 10 px after the title's measured width.
        p->drawText(QRect(r.left() + 70 + titleWidth, r.top() + 17, 200, 15), Qt::AlignVCenter,
                    QLocale().toString(m.sentDate.time(), QLocale::ShortFormat));
        p->setFont(noticeFont(14));
        p->setPen(option.palette.color(QPalette::Text));
        p->drawText(QRect(r.left() + 60, r.top() + 47, r.width() - 75, r.height() - 57), Qt::TextWrapAnywhere,
                    m.content);
        p->restore();
    }
};

MUISystemMessageViewController::MUISystemMessageViewController(QWidget* parent) : QWidget(parent) {
    setObjectName("chatNotices");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QListView(this);
    // The model and delegate are created without a parent and then given this one, so they are
    // deleted with the widget.
    m_model = new Model;
    m_model->setParent(this);
    m_delegate = new Delegate;
    m_delegate->setParent(this);
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(m_view);
    // Resizes of the viewport drive p_widthChanged, which measures the rows again.
    m_view->viewport()->installEventFilter(this);
    // The notice text is copied with the usual shortcut.
    auto* copy = new QAction(m_view);
    copy->setShortcut(QKeySequence::Copy);
    // The widget shortcut context means copying works only while the list view has focus.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] {
        const QModelIndex i = m_view->currentIndex();
        // The display role gives the notice content.
        if (i.isValid()) QApplication::clipboard()->setText(i.data().toString());
    });
    m_view->addAction(copy);
}

void MUISystemMessageViewController::reload() {
    m_model->reset();
    scrollToTop(m_view);
}

int MUISystemMessageViewController::rowHeight(int row) const {
    // Goes through the delegate's cache with a default style option.
    return m_delegate->sizeHint(QStyleOptionViewItem(), m_model->index(row)).height();
}

void MUISystemMessageViewController::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
}

bool MUISystemMessageViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view->viewport() && event->type() == QEvent::Resize) p_widthChanged();
    return QWidget::eventFilter(watched, event);
}

void MUISystemMessageViewController::p_widthChanged() {
    // Rows are measured again for a new width (a width of 0 is not one).
    const int w = m_view->viewport()->width();
    if (w == 0 || w == m_delegate->width) return;
    m_delegate->width = w;
    // Resetting makes the view ask every row's sizeHint again at the new width.
    m_model->reset();
}

// ---- Content ----

MUIContentViewController::MUIContentViewController(ConversationType type, QWidget* parent)
    : QWidget(parent), conversationType(type) {
    setObjectName(QString("chatContent_") + conversationTypeName(type));
    auto& m = MessageManager::shared();
    if (type == ConversationType::groupChat) {
        inputViewController = new MUIInputViewController(ConversationType::groupChat, this);
        inputViewController->delegate = this;
        // Restores the draft the manager kept from an earlier window.
        inputViewController->inputTextField->setText(m.inputViewControllerStoredText);
        inputViewController->setSendButtonEnabled(!m.inputViewControllerStoredText.isEmpty());
    } else if (type == ConversationType::systemNotifi) {
        systemMessagesVC = new MUISystemMessageViewController(this);
        systemMessagesVC->reload();
    }
    // Only group chat and Q&A show the chat page.
    if (type == ConversationType::groupChat || type == ConversationType::askChat) hostPage();
}

MUIContentViewController::~MUIContentViewController() {
    // The chat page lives as long as the meeting: it leaves with the window's views only as far as the
    // manager, and the next window takes it in again.
    if (m_page && m_page->parentWidget() == this) {
        m_page->hide();
        // Qt deletes children with their parent, so the page is unparented here to survive this
        // view.
        m_page->setParent(nullptr);
    }
}

void MUIContentViewController::hostPage() {
    auto& m = MessageManager::shared();
    // There is one page widget. Hosting it here takes it from whichever content view held it
    // before.
    QWidget* page = m.webView ? m.webView->view() : nullptr;
    m_page = page;
    if (!page) return;
    // Reparenting hides a widget, so it is shown again only after a move.
    if (page->parentWidget() != this) {
        page->setParent(this);
        page->show();
    }
    p_layout();
}

void MUIContentViewController::p_layout() {
    // The input bar takes the bottom 180 px and the page fills the rest.
    const int inputHeight = inputViewController ? 180 : 0;
    if (inputViewController)
        inputViewController->setGeometry(0, height() - inputHeight, width(), inputHeight);
    if (m_page && m_page->parentWidget() == this) m_page->setGeometry(0, 0, width(), height() - inputHeight);
    if (systemMessagesVC) systemMessagesVC->setGeometry(rect());
    if (usrListViewController && inputViewController && inputViewController->selectUserButton) {
        const QPoint buttonTop = inputViewController->selectUserButton->mapTo(this, QPoint(0, 0));
        const int h = popupHeight(MessageManager::shared().userList.size());
        // The popup sits 5 px above the receiver button, 150 px wide and popupHeight tall.
        usrListViewController->setGeometry(5, buttonTop.y() - 5 - h, 150, h);
    }
}

void MUIContentViewController::resizeEvent(QResizeEvent*) {
    p_layout();
}

void MUIContentViewController::showEvent(QShowEvent*) {
    // The other tab may have taken the page while this one was hidden.
    if (conversationType == ConversationType::groupChat || conversationType == ConversationType::askChat)
        hostPage();
    if (inputViewController) inputViewController->inputTextField->setFocus();
}

int MUIContentViewController::popupHeight(size_t users) {
    // One row per user plus two, capped at 500. Example: 3 users give 5 rows.
    return int(std::min<size_t>(500, MUIUserListViewController::tableCellHeight * (users + 2)));
}

void MUIContentViewController::reloadSystemMessages() {
    if (systemMessagesVC) systemMessagesVC->reload();
}

void MUIContentViewController::refreshUserList() {
    if (!usrListViewController) return;
    usrListViewController->reload();
    p_layout();
}

void MUIContentViewController::hideUserList() {
    // deleteLater, since this runs from the popup's own click handler through didSelectUser.
    if (usrListViewController) usrListViewController->deleteLater();
    usrListViewController = nullptr;
    if (inputViewController) {
        inputViewController->inputTextField->setReadOnly(false);
        inputViewController->inputTextField->setFocus();
    }
}

void MUIContentViewController::toggleUserList() {
    if (usrListViewController) return hideUserList();
    if (!inputViewController || !inputViewController->selectUserButton) return;
    usrListViewController = new MUIUserListViewController(this);
    usrListViewController->delegate = this;
    p_layout();
    usrListViewController->show();
    usrListViewController->raise();
    // While the popup is open the input is read-only and focus moves to the list, so keys reach
    // the popup.
    inputViewController->inputTextField->setReadOnly(true);
    usrListViewController->table()->setFocus();
}

void MUIContentViewController::didSelectUser(const MtgUser& user) {
    // The choice is written to the manager as well, so a later window and the popup's check mark
    // follow it.
    MessageManager::shared().receiverUser = user;
    if (inputViewController) {
        inputViewController->selectedUser = user;
        inputViewController->setReceiverTitle(user.displayName);
    }
    hideUserList();
}

bool MUIContentViewController::sendMessage(const QString& text, const QString& receiverId,
                                           const QString& receiverName) {
    return MessageManager::shared().sendMessage(text, receiverId, receiverName);
}

void MUIContentViewController::chooseUploadFiles() {
    QPointer<MUIContentViewController> self(this);
    FileChooser::Request request;
    request.mode = FileChooser::Mode::OpenFiles;
    // The chooser may answer after this view is gone; the QPointer guards every use of it.
    FileChooser::current().choose(window(), request, [self](const QList<QUrl>& chosen) {
        if (!self) return;
        for (const QUrl& url : chosen) {
            MUILog::logInfo("upload " + url.toString());
            if (!self) break;
            // Each file takes the receiver selected when it is sent; other tabs have no input bar
            // and send with none.
            const auto receiver =
                self->inputViewController ? self->inputViewController->selectedUser : std::nullopt;
            MessageManager::shared().uploadFile(url.toLocalFile(), receiver);
        }
        std::fflush(stdout);
        if (self)
            if (auto* panel = qobject_cast<FloatingWindow*>(self->window())) panel->setFloatingLevel(true);
    });
}

// ---- Root view ----

MUIViewController::MUIViewController(int chat, int ask, int notices, QWidget* parent) : QWidget(parent) {
    setObjectName("chatRoot");
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    tabBar = new MUITitlebarAccessoryViewController(chat, ask, notices, this);
    m_layout->addWidget(tabBar);
    if (chat == 1) chatViewController = new MUIContentViewController(ConversationType::groupChat, this);
    if (ask == 1) askViewController = new MUIContentViewController(ConversationType::askChat, this);
    if (notices == 1)
        systemNotiViewController = new MUIContentViewController(ConversationType::systemNotifi, this);
    // All content views start hidden; only the one added to the layout is shown.
    for (auto* c : {chatViewController, askViewController, systemNotiViewController})
        if (c) c->hide();
    MUIContentViewController* first = chatViewController  ? chatViewController
                                      : askViewController ? askViewController
                                                          : systemNotiViewController;
    showContentViewController(first);
}

void MUIViewController::showContentViewController(MUIContentViewController* content) {
    // A missing content view (tab not enabled) or the current one is ignored.
    if (!content || content == currentSelectViewController) return;
    if (currentSelectViewController) {
        // Only one content view is in the layout at a time. The old one is hidden, not deleted.
        m_layout->removeWidget(currentSelectViewController);
        currentSelectViewController->hide();
    }
    currentSelectViewController = content;
    m_layout->addWidget(content, 1);
    content->show();
    // The chat page belongs to the group chat and the Q&A; the notices list is drawn by its own view.
    if (content->conversationType == ConversationType::groupChat || content->conversationType == ConversationType::askChat)
        content->hostPage();
}

void MUIViewController::switchConversation(ConversationType type) {
    switch (type) {
        case ConversationType::groupChat:
            showContentViewController(chatViewController);
            break;
        case ConversationType::askChat:
        case ConversationType::systemNotifi:
            showContentViewController(type == ConversationType::askChat ? askViewController
                                                                        : systemNotiViewController);
            // Leaving group chat closes its receiver popup.
            if (chatViewController && chatViewController->usrListViewController)
                chatViewController->hideUserList();
            break;
        case ConversationType::undefine:
            break;
    }
}

// ---- Panel ----

ChatPanel::ChatPanel(int chat, int ask, int notices) : FloatingWindow("chatWindow") {
    setWindowTitle(messageUIText(QStringLiteral("chat_window_title")));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_root = new MUIViewController(chat, ask, notices, this);
    layout->addWidget(m_root);
}

void ChatPanel::show() {
    // An already visible panel keeps its place and is only raised and activated.
    if (!isVisible()) {
        // Centred on the screen each time it is shown.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(kWidth / 2, kHeight / 2));
        }
    }
    QWidget::show();
    raise();
    activateWindow();
}

ConversationType ChatPanel::selectedTab() const {
    return m_root->tabBar->currentSelectedConversationType;
}

std::optional<bool> ChatPanel::tabButtonOn(ConversationType type) const {
    QToolButton* b = m_root->tabBar->tabButton(type);
    if (!b) return std::nullopt;
    return b->isChecked();
}

void ChatPanel::setTabBadgeHidden(ConversationType type, bool hidden) {
    m_root->tabBar->updateTabBtnBage(type, hidden);
}

void ChatPanel::switchConversation(ConversationType type) {
    m_root->switchConversation(type);
}

void ChatPanel::refreshUserList() {
    // Without a group chat view these panel calls do nothing, and inputText gives an empty string.
    if (m_root->chatViewController) m_root->chatViewController->refreshUserList();
}

void ChatPanel::reloadSystemMessages() {
    if (m_root->systemNotiViewController) m_root->systemNotiViewController->reloadSystemMessages();
}

QString ChatPanel::inputText() const {
    auto* c = m_root->chatViewController;
    return c && c->inputViewController ? c->inputViewController->inputTextField->text() : QString();
}

void ChatPanel::setInputSelectedUser(const std::optional<MtgUser>& user) {
    auto* c = m_root->chatViewController;
    if (c && c->inputViewController) c->inputViewController->setSelectedUser(user);
}

// ---- The panel as the chat manager opens it ----

namespace {

class TabSelection : public MUITitlebarAccessoryViewControllerdDelegate {
public:
    void didSelectConversation(ConversationType type) override {
        MessageManager::shared().didSelectConversation(type);
    }
};

// On every desktop of an X11 session (_NET_WM_STATE_STICKY), as the window manager is asked to.
void setSticky(QWidget* window, bool on) {
    // Only an X11 (xcb) session gets the request; other platforms are left unchanged.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The window needs a native handle; makeChatPanel calls winId first.
    if (!x11 || !window->windowHandle()) return;
    xcb_connection_t* c = x11->connection();
    if (!c) return;
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        // An atom that cannot be interned gives XCB_ATOM_NONE.
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = xcb_window_t(window->winId());
    ev.type = atom("_NET_WM_STATE");
    // Per the EWMH _NET_WM_STATE message, data32[0] 1 adds the state and 0 removes it, and
    // data32[3] 1 marks the source as a normal application. The message goes to the root window
    // for the window manager.
    ev.data.data32[0] = on ? 1 : 0;
    ev.data.data32[1] = atom("_NET_WM_STATE_STICKY");
    ev.data.data32[3] = 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
}

// Reports the meeting window's full-screen changes to the chat.
class FullScreenWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange) {
            auto* w = qobject_cast<QWidget*>(watched);
            const bool full = w && w->isFullScreen();
            // m_full stores the last state per window, so only real changes reach the manager.
            if (w && full != m_full[w]) {
                m_full[w] = full;
                MessageManager::shared().meetingWindowFullScreen(w, full);
            }
        }
        // Returning false lets the event continue to the window.
        return false;
    }
    std::map<QObject*, bool> m_full;
};

}  // namespace

std::unique_ptr<ChatWindow> makeChatPanel(QWidget* parent, int chat, int ask, int notices, bool attach) {
    static TabSelection tabSelection;
    // One watch for the whole process, created on first use and never deleted.
    static FullScreenWatch* watch = new FullScreenWatch;
    if (parent) {
        QWidget* top = parent->window();
        // Removing before installing leaves one installation of the watch per window. The current
        // state is recorded so the first report is a real change.
        top->removeEventFilter(watch);
        top->installEventFilter(watch);
        watch->m_full[top] = top->isFullScreen();
    }
    auto& m = MessageManager::shared();
    auto panel = std::make_unique<ChatPanel>(chat, ask, notices);
    auto* tabBar = panel->root()->tabBar;
    // The badge flags must be set before setupTabButtons, which is the only place they take
    // effect.
    tabBar->setBadgeFlags(m.isChatTabBtnBageViewShow, m.isAskTabBtnBageViewShow,
                          m.isNotifyTabBtnBageViewShow);
    tabBar->delegate = &tabSelection;
    tabBar->viewDidLoadBlock = [](ConversationType selected) {
        MessageManager::shared().tabBarLoaded(selected);
    };
    // Runs after delegate and viewDidLoadBlock are set, so the manager hears of the first
    // selection.
    tabBar->setupTabButtons();
    ChatPanel* p = panel.get();
    // The panel is the connection context, so these connections end when the panel is deleted.
    QObject::connect(p, &FloatingWindow::willClose, p, [p] { MessageManager::shared().windowWillClose(p); });
    QObject::connect(p, &FloatingWindow::becameActive, p,
                     [p] { MessageManager::shared().windowBecameMain(p); });
    if (attach && parent) {
        p->attachTo(parent->window());
    } else {
        p->setFloatingLevel(true);
        // Creates the native window so setSticky has a handle to act on.
        p->winId();
        setSticky(p, true);
    }
    return panel;
}
