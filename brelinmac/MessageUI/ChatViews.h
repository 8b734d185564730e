// The chat window's views: the badge and the toast, the tab strip atop the panel, the root view with one
// content view per tab, the input bar, the notices list, the receiver popup, and the panel itself.
// Main thread only; the state they show and change is MessageManager::shared()'s.
#pragma once

#include <QAbstractListModel>
#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <map>

#include "ChatModels.h"
#include "ui/FloatingWindow.h"

class QListView;
class QListWidget;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The chat's images ("MessageUIAssets"): a null icon when there is none.
QPixmap messageUIImage(const QString& name);

// A red dot marking a tab with unseen items.
class MUIBageView : public QWidget {
    Q_OBJECT
public:
    explicit MUIBageView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A short message over a view: shown a main-loop turn later, for two seconds, then faded out in half a
// second.
class MUIToast {
public:
    static void show(const QString& message, QWidget* host, std::function<void()> completion = nullptr);
    // The box of a message (for tests): its size for a host width.
    static QSize boxSize(const QString& message, int hostWidth);
};

class MUITitlebarAccessoryViewController;
class MUITitlebarAccessoryViewControllerdDelegate {
public:
    virtual ~MUITitlebarAccessoryViewControllerdDelegate() = default;
    virtual void didSelectConversation(ConversationType type) = 0;
};

// The tab strip: up to three 30 x 30 tab buttons, 80 apart, centred, each with its badge.
class MUITitlebarAccessoryViewController : public QWidget {
    Q_OBJECT
public:
    MUITitlebarAccessoryViewController(int hasGroupChat, int hasAskChat, int hasSystemNoti,
                                       QWidget* parent = nullptr);
    void setBadgeFlags(bool chat, bool ask, bool notices);
    // Builds the buttons and calls viewDidLoadBlock with the first selection.
    void setupTabButtons();
    void updateTabBtnBage(ConversationType type, bool isHidden);
    void select(ConversationType type);  // a click on that tab

    ConversationType currentSelectedConversationType = ConversationType::undefine;
    MUITitlebarAccessoryViewControllerdDelegate* delegate = nullptr;
    std::function<void(ConversationType)> viewDidLoadBlock;
    QToolButton* tabButton(ConversationType type) const;
    QWidget* badge(ConversationType type) const;
    bool badgeWanted(ConversationType type) const;
    static constexpr int btnDistance = 50, btnWidth = 30, bageViewWidth = 8;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    struct Tab {
        QToolButton* button = nullptr;
        MUIBageView* badge = nullptr;
        bool wanted = false;
        const char* normal = "";
        const char* selected = "";
    };
    void p_layout();
    std::map<ConversationType, Tab> m_tabs;
};

class MUIInputViewController;
class MUIUserListViewController;
class MUISystemMessageViewController;

class MUIInputViewControllerDelegate {
public:
    virtual ~MUIInputViewControllerDelegate() = default;
    virtual void hideUserList() = 0;
    virtual void toggleUserList() = 0;
    virtual void chooseUploadFiles() = 0;
    // false when the message did not go out.
    virtual bool sendMessage(const QString& text, const QString& receiverId, const QString& receiverName) = 0;
};

// The message field: Return sends (and is always consumed); the text is cut to 255 user-perceived characters.
class MUIInputViewController : public QWidget {
    Q_OBJECT
public:
    explicit MUIInputViewController(ConversationType type, QWidget* parent = nullptr);
    static constexpr int maxInputCount = 255;
    // The first `max` grapheme clusters of a text.
    static QString limitGraphemes(const QString& text, int max);

    void setSendButtonEnabled(bool enabled);
    void send();
    void setSelectedUser(const std::optional<MtgUser>& user);
    void setReceiverTitle(const QString& title);

    MUIInputViewControllerDelegate* delegate = nullptr;
    ConversationType conversationType;
    std::optional<MtgUser> selectedUser;
    QLineEdit* inputTextField = nullptr;
    QPushButton* selectUserButton = nullptr;
    QPushButton* sendMessageButton = nullptr;
    QToolButton* fileButton = nullptr;

protected:
    void mousePressEvent(QMouseEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void p_textChanged(const QString& text);
};

class MUIUserListViewControllerDelegate {
public:
    virtual ~MUIUserListViewControllerDelegate() = default;
    virtual void didSelectUser(const MtgUser& user) = 0;
};

// The receiver popup: everybody first, then the participants; a check on the current receiver.
class MUIUserListViewController : public QWidget {
    Q_OBJECT
public:
    explicit MUIUserListViewController(QWidget* parent = nullptr);
    static constexpr int tableCellHeight = 26;
    void reload();
    void choose(int row);
    QListWidget* table() const { return m_table; }
    MUIUserListViewControllerDelegate* delegate = nullptr;

private:
    QListWidget* m_table = nullptr;
};

// The notices: newest first, each row's height measured once per width.
class SystemMessageTableViewCellSizeCaculator {
public:
    static qreal contentHeight(const QString& text, int width);
};

class MUISystemMessageViewController : public QWidget {
    Q_OBJECT
public:
    explicit MUISystemMessageViewController(QWidget* parent = nullptr);
    void reload();
    QListView* tableView() const { return m_view; }
    int rowHeight(int row) const;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void p_widthChanged();
    QListView* m_view = nullptr;
    class Model;
    class Delegate;
    Model* m_model = nullptr;
    Delegate* m_delegate = nullptr;
};

// One tab's content: the chat page (with the input bar for the group chat) or the notices.
class MUIContentViewController : public QWidget,
                                 public MUIInputViewControllerDelegate,
                                 public MUIUserListViewControllerDelegate {
    Q_OBJECT
public:
    explicit MUIContentViewController(ConversationType type, QWidget* parent = nullptr);
    ~MUIContentViewController() override;
    // Puts the page's view into this tab (it leaves the other one).
    void hostPage();
    void reloadSystemMessages();
    void refreshUserList();
    static int popupHeight(size_t users);

    void hideUserList() override;
    void toggleUserList() override;
    void chooseUploadFiles() override;
    bool sendMessage(const QString& text, const QString& receiverId, const QString& receiverName) override;
    void didSelectUser(const MtgUser& user) override;

    ConversationType conversationType;
    MUIInputViewController* inputViewController = nullptr;
    MUISystemMessageViewController* systemMessagesVC = nullptr;
    QPointer<MUIUserListViewController> usrListViewController;

protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void p_layout();
    QPointer<QWidget> m_page;
};

// The root view: the tab strip atop, then the shown tab's content. 450 x 595.
class MUIViewController : public QWidget {
    Q_OBJECT
public:
    MUIViewController(int chat, int ask, int notices, QWidget* parent = nullptr);
    void switchConversation(ConversationType type);
    void showContentViewController(MUIContentViewController* content);

    MUITitlebarAccessoryViewController* tabBar = nullptr;
    MUIContentViewController* chatViewController = nullptr;
    MUIContentViewController* askViewController = nullptr;
    MUIContentViewController* systemNotiViewController = nullptr;
    MUIContentViewController* currentSelectViewController = nullptr;

private:
    QVBoxLayout* m_layout = nullptr;
};

// The chat panel: a tool window beside the meeting window, attached to it or floating on top.
class ChatPanel : public FloatingWindow, public ChatWindow {
    Q_OBJECT
public:
    ChatPanel(int chat, int ask, int notices);
    MUIViewController* root() const { return m_root; }

    // ChatWindow
    ConversationType selectedTab() const override;
    std::optional<bool> tabButtonOn(ConversationType type) const override;
    void setTabBadgeHidden(ConversationType type, bool hidden) override;
    void switchConversation(ConversationType type) override;
    void refreshUserList() override;
    void reloadSystemMessages() override;
    QString inputText() const override;
    void setInputSelectedUser(const std::optional<MtgUser>& user) override;
    bool isPanel(const QWidget* window) const override { return window == this; }
    bool isAttached() const override { return FloatingWindow::isAttached(); }
    void attach(QWidget* parent) override { attachTo(parent); }
    void detach() override { FloatingWindow::detach(); }
    void show() override;
    void close() override { QWidget::close(); }

    static constexpr int kWidth = 450, kHeight = 595;

private:
    MUIViewController* m_root = nullptr;
};

// A new panel for the chat manager: tab strip wired to it, attached to `parent` or floating on top.
std::unique_ptr<ChatWindow> makeChatPanel(QWidget* parent, int chat, int ask, int notices, bool attach);

// Installs the chat's real environment into MessageManager::shared() (web page, transfers, panel, toasts).
void installChatEnvironment();
