// The whole state of the in-meeting chat: the chat page and its bridge, the participants and the receiver,
// the notices, the unread state of the three tabs, the open chat window, and the bookkeeping of transfers.
// One instance, MessageManager::shared(), on the main thread. The meeting join configures it before every
// join; the meeting delegate forwards every meeting event.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ChatModels.h"
#include "ConfigOption.h"
#include "MUIJavascriptBridgeManager.h"

class MessageManager : public QObject, public MUIJavascriptBridgeDelegate {
    Q_OBJECT
public:
    static MessageManager& shared();
    static const MtgUser& allUser();

    // What the manager makes and calls outside itself; the application installs the real ones, tests theirs.
    struct Environment {
        std::function<std::unique_ptr<ChatPage>()> makePage;
        ChatTransfers* transfers = nullptr;
        // Opens a chat window with the permissions and badges; attached to `parent` when `attach`.
        std::function<std::unique_ptr<ChatWindow>(QWidget* parent, int chat, int ask, int notices,
                                                  bool attach)>
            makeWindow;
        std::function<void(const QString& key)> toast;  // a chat text key, over the page
        std::function<void(const QString& path)> revealFile;
        std::function<QString()> downloadsFolder;
    };
    void setEnvironment(Environment environment);

    // The meeting site's address. The chat page is loaded (with its bridge) only from an http(s) address on
    // the site's host whose origin (scheme, host, port) is the site's own, or the file service's that the
    // same join data names for both its download and its upload address. Join data naming any other page
    // (another port of the host, another host) gets no chat page.
    QString siteAddress;
    bool chatPageAllowed(const QString& chatUrl) const;

    // Meeting events.
    void configure(const brelin::ConfigOption& option);
    void onMeetingJoined(int64_t selfUid);
    void onMeetingReady();
    void userJoined(const QString& uid, const QString& displayName);
    void userLeft(int64_t uid, RemoveUserReason reason);
    void userUpdated(int64_t uid, const QString& displayName);
    void changeHost(int64_t uid);
    void resetUserList();
    // The connection to the meeting was lost: not ready, nobody listed, the chat window closed. A window that
    // was open opens again by itself, on the tab it showed, once the meeting is ready again.
    void onMeetingDisconnected();
    void onMeetingLeft();

    // The chat window.
    void presentChatWindow(QWidget* parentWindow);
    void closeChatWindow();
    bool hasWindowController() const { return windowController != nullptr; }
    // The window's events (the panel and the meeting window's event filter report them).
    void windowWillClose(QWidget* window);
    void windowBecameMain(QWidget* window);
    void meetingWindowFullScreen(QWidget* window, bool entering);
    void screenShareChanged(const QVariant& isStart);
    void didSelectConversation(ConversationType type);
    // The tab bar's first selection, once its view is there.
    void tabBarLoaded(ConversationType selected);

    bool isAskChatEnabled() const;
    bool isGroupChatEnabled() const;
    bool isSelfHost() const;
    void addNotifyMessage(const QString& text);
    void setMessageOpen(bool chatOpen, bool askOpen);
    void updateChatTabBadge();
    void updateAskTabBadge();

    // The input bar's sending and uploads (the chat content calls these). false when the message did not go
    // out (an empty text, no page, or a page that is not loaded and listening).
    bool sendMessage(const QString& text, const QString& receiverId, const QString& receiverName);
    // Starts an upload to `receiver` (none: the chosen receiver has left); false with a toast when refused.
    bool uploadFile(const QString& filePath, const std::optional<MtgUser>& receiver);
    static QString uploadFileId(const QString& filePath, uint64_t serial);

    // MUIJavascriptBridgeDelegate
    void onNewMessageAttention(ConversationType type) override;
    void onDownloadFile(const QString& sorvId, const QString& token, const QString& fileName,
                        uint64_t fileSize) override;
    void onCancelDownloadFile(const QString& sorvId, const QString& fileName) override;
    void onCancelUploadFile(const QString& fileId, const QString& fileName) override;
    void onOpenFile(const QString& sorvId) override;
    void onJsOverLoad() override;

    const brelin::ConfigOption& option() const { return configOption ? *configOption : m_noOption; }
    bool inMeeting() const { return jsbridgeManager != nullptr || configOption.has_value(); }

    std::optional<brelin::ConfigOption> configOption;
    int64_t selfOvuid = 0;
    std::unique_ptr<MUIJavascriptBridgeManager> jsbridgeManager;
    std::unique_ptr<ChatPage> webView;
    bool jsIMOverLoad = false;
    std::map<QString, QString> filePathMap;
    std::map<QString, std::shared_ptr<ChatTask>> sessionTaskMap;
    QString inputViewControllerStoredText;
    std::vector<MtgUser> userList;
    std::vector<MtgMessage> notifyMessageArr;
    std::optional<MtgUser> receiverUser;
    bool meetingReady = false;
    bool isMeetingWindowFullScreen = false;
    bool isOpenScreenShare = false;
    bool isChatTabBtnBageViewShow = false;
    bool isAskTabBtnBageViewShow = false;
    bool isNotifyTabBtnBageViewShow = false;
    std::unique_ptr<ChatWindow> windowController;

    // At most this many progress messages a second per transfer (the last one always goes).
    static constexpr int kProgressPerSecond = 10;

private:
    MessageManager() = default;
    void p_markTab(ConversationType type, bool& flag, bool skipped);
    void p_registerObservers();
    void p_unregisterObservers();
    bool p_progressDue(const QString& key, uint64_t completed, uint64_t total);
    void p_startDownload(const QString& sorvId, const QString& token, const QString& fileName, uint64_t fileSize,
                         const QString& target);
    bool m_savePanelOpen = false;
    static bool p_validUrl(const QString& text);
    QString p_text(const char* key) const;

    Environment m_env;
    brelin::ConfigOption m_noOption;
    bool m_observing = false;
    uint64_t m_uploadSerial = 0;
    std::map<QString, qint64> m_lastProgressMs;
    QPointer<QWidget> m_meetingWindow;
    // The window that a lost connection closed, to open again when the meeting is back: its tab, and the
    // meeting window it was opened for (none: it floated on its own).
    struct Reopen {
        ConversationType tab{};
        QPointer<QWidget> parent;
        bool hadParent = false;
    };
    std::optional<Reopen> m_reopenOnReady;
    // The window closed by a change of the meeting window in this turn of the event loop.
    std::optional<Reopen> m_closedJustNow;
    void p_closeForMeetingWindow();
};

// The chat's texts (the "MessageUIAssets" strings): the wording of a key, the key itself when it has none.
QString messageUIText(const QString& key);
