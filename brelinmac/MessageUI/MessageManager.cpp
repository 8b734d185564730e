/*
 * Drives the meeting's chat: it owns the bridge manager, the chat page and the chat window, and it
 * serves as the bridge's delegate. configure resets the per-meeting state and subscribes to the
 * own screen-share notice. onMeetingJoined creates the bridge and page and loads the chat address
 * only when chatPageAllowed passes. Only after onJsOverLoad marks the page loaded do
 * setMessageOpen and sendMessage reach it, and onMeetingLeft tears it all down. Transfers run
 * through m_env.transfers, with sessionTaskMap (upload file ids, download sorvIds) as the record
 * of live ones: every callback first checks its entry, so ended or cancelled transfers stay
 * silent.
 */
#include "MessageManager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <utility>

#include "AppHelpers.h"
#include "ChatFileRules.h"
#include "FileChooser.h"
#include "MUILog.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "QuilloClock.h"
#include "bridge/JstBridgeUtils.h"

namespace {
const char* boolText(bool v) {
    return v ? "true" : "false";
}
// Posts a bare named notification, with no user info.
void post(const char* name) {
    NotificationCenter::defaultCenter().post(QString::fromLatin1(name));
}
// Base 10 only. A non-numeric text such as "abc" fails, and such an id then never matches a
// numeric uid.
bool parseUid(const QString& text, int64_t& out) {
    bool ok = false;
    out = text.toLongLong(&ok, 10);
    return ok;
}
}  // namespace

MessageManager& MessageManager::shared() {
    static MessageManager* instance = new MessageManager;  // kept for the life of the process
    return *instance;
}

// The pseudo-user with id "0" stands for everyone. sendMessage treats receiver id 0 as a message
// to all, and receiverUser falls back to this user whenever a chosen receiver goes.
const MtgUser& MessageManager::allUser() {
    static const MtgUser user{QStringLiteral("0"), messageUIText("chat_all_user")};
    return user;
}

void MessageManager::setEnvironment(Environment environment) {
    m_env = std::move(environment);
}

QString MessageManager::p_text(const char* key) const {
    return messageUIText(QString::fromLatin1(key));
}

bool MessageManager::isGroupChatEnabled() const {
    // Without a configuration group chat is off; otherwise any non-zero chatPermission enables it.
    return configOption && configOption->chatPermission != 0;
}

bool MessageManager::isAskChatEnabled() const {
    // With no configuration questions count as enabled, unlike group chat. askPermission 0
    // disables them, 1 enables them only in a live meeting, and any other value enables them.
    if (!configOption) return true;
    if (configOption->askPermission == 0) return false;
    if (configOption->askPermission == 1) return configOption->isLive;
    return true;
}

bool MessageManager::isSelfHost() const {
    // An assistant counts as host here, so isSelfHost stays true after changeHost moves the host
    // away while isSelfAssistant is set.
    return configOption && (configOption->isSelfHost || configOption->isSelfAssistant);
}

void MessageManager::configure(const brelin::ConfigOption& option) {
    // Starts a meeting's state from scratch. The receiver returns to everyone, all badges and page
    // and window flags are cleared, and the file and transfer maps are emptied before the
    // observers are registered.
    configOption = option;
    receiverUser = allUser();
    isChatTabBtnBageViewShow = isAskTabBtnBageViewShow = isNotifyTabBtnBageViewShow = false;
    meetingReady = jsIMOverLoad = isMeetingWindowFullScreen = isOpenScreenShare = false;
    filePathMap.clear();
    sessionTaskMap.clear();
    m_lastProgressMs.clear();
    p_registerObservers();
}

void MessageManager::p_registerObservers() {
    // Once per meeting: a second configure before the leave does not double the handlers.
    if (m_observing) return;
    m_observing = true;
    NotificationCenter::defaultCenter().observe(
        this, QString::fromLatin1(MtgUIEvent::SelfStartScreenShare),
        [this](const MtgNotification& note) { screenShareChanged(note.userInfo.value("isStart")); });
}

void MessageManager::p_unregisterObservers() {
    NotificationCenter::defaultCenter().unregister(this);
    m_observing = false;
}

bool MessageManager::p_validUrl(const QString& text) {
    // StrictMode rejects malformed text, and a text without a scheme, such as "chat/index.html",
    // is refused too.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

bool MessageManager::chatPageAllowed(const QString& chatUrl) const {
    using brelin::JstBridgeUtils;
    const auto chat = JstBridgeUtils::webOrigin(chatUrl.toStdString());
    const auto site = JstBridgeUtils::webOrigin(siteAddress.toStdString());
    if (!chat || !site) return false;
    // Only on the site's host, and there only the site's own origin or the file service's.
    const auto hostOf = [](const std::string& origin) {
        const size_t start = origin.find("://") + 3;
        return origin.substr(start, origin.rfind(':') - start);
    };
    if (hostOf(*chat) != hostOf(*site)) return false;
    // The site's own origin is allowed outright.
    if (*chat == *site) return true;
    // The page is handed the tokens of the files uploaded here and drives downloads from the file service:
    // it is a page of that service, whose two addresses come with the same join answer, or it gets nothing.
    if (!configOption) return false;
    const auto download = JstBridgeUtils::webOrigin(configOption->sorvConfig.downloadUrl);
    const auto upload = JstBridgeUtils::webOrigin(configOption->sorvConfig.uploadUrl);
    // Otherwise the chat origin must equal both the download origin and the upload origin. A
    // configuration that lacks either of them, or names different ones, refuses the page.
    return download && upload && *download == *chat && *upload == *chat;
}

void MessageManager::onMeetingJoined(int64_t selfUid) {
    selfOvuid = selfUid;
    // A configuration that allows neither group chat nor questions gets no bridge or page. Without
    // any configuration the setup still goes ahead.
    if (configOption && !isGroupChatEnabled() && !isAskChatEnabled()) return;
    jsbridgeManager = std::make_unique<MUIJavascriptBridgeManager>();
    // makePage is optional. Without it webView stays null, and the bridge, having no page, drops
    // everything it is asked to send.
    webView = m_env.makePage ? m_env.makePage() : nullptr;
    // A new page (the rejoin after a lost connection makes one too): nothing goes to it before it has loaded
    // and said so, or it is lost on the way (the bridge's page side is not there yet).
    jsIMOverLoad = false;
    jsbridgeManager->muiJsbridge = webView.get();
    jsbridgeManager->javascriptBridgeDelegate = this;
    // The handlers are registered before the load so that the page's first "overLoad" is caught.
    jsbridgeManager->registerHandlers();
    // Without a configuration or with an invalid chat address the bridge exists but nothing is
    // loaded, so jsIMOverLoad stays false.
    if (!configOption || !p_validUrl(QString::fromStdString(configOption->chatUrl))) return;
    const QString chatUrl = QString::fromStdString(configOption->chatUrl);
    if (!chatPageAllowed(chatUrl)) {
        // Only scheme, host and port are logged: path, query, fragment and user info are removed.
        MUILog::logInfo("the chat page is neither on the site's origin nor on its file service's; it is not "
                        "loaded: " +
                        QUrl(chatUrl).adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                               QUrl::RemoveUserInfo)
                            .toString());
        return;
    }
    if (webView) webView->load(QUrl(chatUrl));
}

void MessageManager::onJsOverLoad() {
    MUILog::logInfo("js overload.");
    jsIMOverLoad = true;
    if (jsbridgeManager) {
        // initIM carries the self id, the display name as userUpdated last stored it, the host
        // flag and the desktop look.
        jsbridgeManager->callInitIM(
            QString::number(selfOvuid),
            configOption ? QString::fromStdString(configOption->dispalyName) : QString(), isSelfHost(),
            MUIJavascriptBridgeManager::systemDarkMode());
        jsbridgeManager->callChangeHost(isSelfHost());
        // A window opened while the page loaded (the one a lost connection closed, opened again).
        if (windowController) jsbridgeManager->callIsIMWindowOpen(true);
    }
    // tabButtonOn gives no value when the window lacks that tab. Otherwise the page is told which
    // conversation is showing.
    if (windowController && windowController->tabButtonOn(windowController->selectedTab()).has_value()) {
        const ConversationType selected = windowController->selectedTab();
        MUILog::logInfo(QString("message window show, conversationType: ") + conversationTypeName(selected));
        setMessageOpen(selected == ConversationType::groupChat, selected == ConversationType::askChat);
    }
}

void MessageManager::onMeetingReady() {
    // System notices belong to one connection: they and their badge are cleared each time the
    // meeting becomes ready.
    notifyMessageArr.clear();
    isNotifyTabBtnBageViewShow = false;
    meetingReady = true;
    if (windowController) windowController->reloadSystemMessages();
    // A window the lost connection closed opens again (unless its meeting window went meanwhile).
    const std::optional<Reopen> reopen = std::exchange(m_reopenOnReady, std::nullopt);
    // The window reopens only while none is open and, if it had a parent, that parent still
    // exists. hadParent true with a null QPointer means the meeting window was destroyed
    // meanwhile.
    if (reopen && !windowController && (!reopen->hadParent || reopen->parent)) {
        MUILog::logInfo(QString("the meeting is back: the chat window opens again, conversationType: ") +
                        conversationTypeName(reopen->tab));
        presentChatWindow(reopen->parent);
        // The saved tab is selected again only when the new window has it.
        if (windowController && windowController->tabButtonOn(reopen->tab).has_value())
            windowController->switchConversation(reopen->tab);
    }
}

void MessageManager::onMeetingDisconnected() {
    meetingReady = false;
    resetUserList();
    // An open window is recorded for reopening. Without one, a window that p_closeForMeetingWindow
    // closed in this same event-loop turn is taken instead.
    if (windowController)
        m_reopenOnReady = Reopen{windowController->selectedTab(), m_meetingWindow, !m_meetingWindow.isNull()};
    else
        m_reopenOnReady = std::exchange(m_closedJustNow, std::nullopt);
    closeChatWindow();
}

void MessageManager::userJoined(const QString& uid, const QString& displayName) {
    int64_t id = 0;
    // The own join is not listed, while an unparsable uid is listed as given. New users go to the
    // front.
    if (parseUid(uid, id) && id == selfOvuid) return;
    userList.insert(userList.begin(), MtgUser{uid, displayName});
    // The notice appears only with notice permission and a ready meeting (see addNotifyMessage).
    addNotifyMessage(displayName + p_text("chat_noti_join_meeting"));
    if (windowController) windowController->refreshUserList();
}

void MessageManager::userLeft(int64_t uid, RemoveUserReason reason) {
    if (uid == selfOvuid) return;
    // Users are matched by parsing their senderId. An unknown uid leaves the list untouched and
    // adds no notice.
    auto it = std::find_if(userList.begin(), userList.end(), [uid](const MtgUser& u) {
        int64_t id = 0;
        return parseUid(u.senderId, id) && id == uid;
    });
    if (it == userList.end()) return;
    const MtgUser gone = *it;
    userList.erase(it);
    QString text = gone.displayName + p_text("chat_noti_leave_meeting");
    // The reason adds a suffix for an interrupted call or for other causes; any other reason adds
    // none.
    if (reason == RemoveUserReason::callInterrput)
        text += p_text("chat_noti_leave_oncall");
    else if (reason == RemoveUserReason::other)
        text += p_text("chat_noti_leave_reason");
    addNotifyMessage(text);
    // If the chosen receiver left, the receiver returns to everyone and the input's selection is
    // cleared.
    if (receiverUser && receiverUser->senderId == gone.senderId) {
        receiverUser = allUser();
        if (windowController) windowController->setInputSelectedUser(std::nullopt);
    }
    if (windowController) windowController->refreshUserList();
}

void MessageManager::userUpdated(int64_t uid, const QString& displayName) {
    // For self the stored display name is updated, so a later initIM carries it, and the page is
    // also told directly.
    if (uid == selfOvuid) {
        if (configOption) configOption->dispalyName = displayName.toStdString();
        if (jsbridgeManager) jsbridgeManager->callUpdateDisplayName(displayName);
        return;
    }
    auto it = std::find_if(userList.begin(), userList.end(), [uid](const MtgUser& u) {
        int64_t id = 0;
        return parseUid(u.senderId, id) && id == uid;
    });
    // Unknown uids are ignored. Otherwise the entry is rebuilt with the number's own text as id,
    // so "007" becomes "7".
    if (it == userList.end()) return;
    *it = MtgUser{QString::number(uid), displayName};
    int64_t receiverId = 0;
    if (receiverUser && parseUid(receiverUser->senderId, receiverId) && receiverId == uid) {
        receiverUser = *it;
        if (windowController) windowController->setInputSelectedUser(*it);
    }
    if (windowController) windowController->refreshUserList();
}

void MessageManager::changeHost(int64_t uid) {
    // Any uid other than self clears the flag. The page hears of the change only once it has
    // loaded.
    if (configOption) configOption->isSelfHost = uid == selfOvuid;
    if (jsIMOverLoad && jsbridgeManager) jsbridgeManager->callChangeHost(isSelfHost());
}

void MessageManager::resetUserList() {
    receiverUser = allUser();
    userList.clear();
    if (windowController) {
        windowController->setInputSelectedUser(std::nullopt);
        windowController->refreshUserList();
    }
}

void MessageManager::onMeetingLeft() {
    // The pending reopen records go first, so nothing reopens after the leave.
    m_reopenOnReady.reset();
    m_closedJustNow.reset();
    // The window is closed while the bridge still exists, so the page hears the closed state
    // before leaveMeeting.
    closeChatWindow();
    if (jsbridgeManager) jsbridgeManager->callLeaveMeeting();
    configOption.reset();
    meetingReady = jsIMOverLoad = false;
    userList.clear();
    notifyMessageArr.clear();
    filePathMap.clear();
    // Cancelling reports failures; they find no entry any more and stay silent.
    auto tasks = std::move(sessionTaskMap);
    // A moved-from map is valid but unspecified; clear makes it empty again.
    sessionTaskMap.clear();
    for (auto& [id, task] : tasks)
        if (task) task->cancel();
    m_lastProgressMs.clear();
    receiverUser.reset();
    // The bridge goes before the page it points to. The observers go last, and the next configure
    // registers them again.
    jsbridgeManager.reset();
    webView.reset();
    p_unregisterObservers();
}

void MessageManager::addNotifyMessage(const QString& text) {
    // Notices need hasSystemNotifyPermission exactly 1 and a ready meeting; otherwise the text is
    // dropped.
    if (!configOption || configOption->hasSystemNotifyPermission != 1 || !meetingReady) return;
    MtgMessage m;
    // Each notice gets a fresh upper-case UUID as id and the own id as sender, and the newest goes
    // first.
    m.messageId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m.sender = MtgUser{QString::number(selfOvuid), QString()};
    m.sentDate = QDateTime::currentDateTime();
    m.content = text;
    notifyMessageArr.insert(notifyMessageArr.begin(), std::move(m));
    p_markTab(ConversationType::systemNotifi, isNotifyTabBtnBageViewShow, false);
    if (windowController) windowController->reloadSystemMessages();
}

void MessageManager::p_markTab(ConversationType type, bool& flag, bool skipped) {
    // Marks a tab unread. skipped means the tab is disabled, and then nothing happens.
    if (skipped) return;
    // Without a window every new message posts the notification again and sets the flag.
    if (!windowController) {
        post(MtgUIEvent::MessageUIHasNewMessageNotification);
        flag = true;
        return;
    }
    const std::optional<bool> on = windowController->tabButtonOn(type);
    // No value means the window has no such tab, so neither the flag nor the badge changes.
    if (!on) return;
    if (*on) {
        flag = false;
    } else {
        // An unselected tab posts only on its first unread message: of two arriving in a row, only
        // the first posts.
        if (!flag) post(MtgUIEvent::MessageUIHasNewMessageNotification);
        flag = true;
    }
    // The badge shows exactly when the flag is set.
    windowController->setTabBadgeHidden(type, !flag);
}

void MessageManager::updateChatTabBadge() {
    // Group chat is skipped only when a configuration sets chatPermission 0. Questions are skipped
    // whenever isAskChatEnabled is false.
    p_markTab(ConversationType::groupChat, isChatTabBtnBageViewShow,
              configOption && configOption->chatPermission == 0);
}

void MessageManager::updateAskTabBadge() {
    p_markTab(ConversationType::askChat, isAskTabBtnBageViewShow, !isAskChatEnabled());
}

void MessageManager::onNewMessageAttention(ConversationType type) {
    MUILog::logInfo(QString("receive new message, conversationType: ") + conversationTypeName(type));
    if (type == ConversationType::groupChat)
        updateChatTabBadge();
    else if (type == ConversationType::askChat)
        updateAskTabBadge();
}

void MessageManager::didSelectConversation(ConversationType type) {
    MUILog::logInfo(QString("select conversation : ") + conversationTypeName(type));
    // The tab's unread flag is cleared and the page is told which conversation is open. undefine
    // returns before any posting.
    if (windowController) windowController->switchConversation(type);
    switch (type) {
        case ConversationType::systemNotifi:
            isNotifyTabBtnBageViewShow = false, setMessageOpen(false, false);
            break;
        case ConversationType::askChat:
            isAskTabBtnBageViewShow = false, setMessageOpen(false, true);
            break;
        case ConversationType::groupChat:
            isChatTabBtnBageViewShow = false, setMessageOpen(true, false);
            break;
        case ConversationType::undefine:
            return;
    }
    // PresentIMChat is posted only once no tab has an unread flag left.
    if (!isChatTabBtnBageViewShow && !isAskTabBtnBageViewShow && !isNotifyTabBtnBageViewShow)
        post(MtgUIEvent::PresentIMChat);
}

void MessageManager::setMessageOpen(bool chatOpen, bool askOpen) {
    MUILog::logInfo(QString("setMessageOpen, jsIMOverLoad: ") + boolText(jsIMOverLoad) +
                    ", chatOpen: " + boolText(chatOpen) + ", askOpen: " + boolText(askOpen));
    // Until the page has reported that it loaded, this is only logged; onJsOverLoad sends the
    // state again then.
    if (!jsIMOverLoad || !jsbridgeManager) return;
    jsbridgeManager->callSetChatOpen(chatOpen);
    jsbridgeManager->callSetAskOpen(askOpen);
}

// ---- The chat window ----

void MessageManager::presentChatWindow(QWidget* parentWindow) {
    // Nothing happens without a configuration, nor when chat, questions and system notices are all
    // off.
    if (!configOption) return;
    m_reopenOnReady.reset();  // opened by the user meanwhile
    m_closedJustNow.reset();
    const bool chat = isGroupChatEnabled();
    const bool ask = isAskChatEnabled();
    if (!chat && configOption->hasSystemNotifyPermission != 1 && !ask) return;
    if (!m_env.makeWindow) return;
    m_meetingWindow = parentWindow;
    // Entering full screen is noticed here; only meetingWindowFullScreen clears the flag again.
    if (parentWindow && parentWindow->window()->isFullScreen()) isMeetingWindowFullScreen = true;
    // The window is attached to the meeting window only when there is one and it is neither full
    // screen nor sharing.
    const bool attach = !isMeetingWindowFullScreen && !isOpenScreenShare && parentWindow;
    // The chat and question permissions go as 1 or 0; the notice permission goes as configured.
    windowController = m_env.makeWindow(parentWindow, chat ? 1 : 0, ask ? 1 : 0,
                                        int(configOption->hasSystemNotifyPermission), attach);
    if (!windowController) return;
    MUILog::logInfo(QString("presentMessageViewCongtroller, needAddChildWindow: ") + boolText(attach) +
                    ", parentWindow: " + (parentWindow ? parentWindow->objectName() : QString("none")) +
                    ", childWindow: chatWindow");
    windowController->show();
    // This goes out even before the page has loaded, and onJsOverLoad repeats it then.
    if (jsbridgeManager) jsbridgeManager->callIsIMWindowOpen(true);
    if (!isChatTabBtnBageViewShow && !isAskTabBtnBageViewShow && !isNotifyTabBtnBageViewShow)
        post(MtgUIEvent::PresentIMChat);
}

void MessageManager::tabBarLoaded(ConversationType selected) {
    // The window's own selection wins when a window exists, and only the given tab's unread flag
    // is cleared.
    const ConversationType current = windowController ? windowController->selectedTab() : selected;
    setMessageOpen(current == ConversationType::groupChat, current == ConversationType::askChat);
    if (selected == ConversationType::groupChat)
        isChatTabBtnBageViewShow = false;
    else if (selected == ConversationType::askChat)
        isAskTabBtnBageViewShow = false;
    else if (selected == ConversationType::systemNotifi)
        isNotifyTabBtnBageViewShow = false;
}

void MessageManager::closeChatWindow() {
    // Without a window the draft stays: it is the text the last window left.
    if (!windowController) {
        // With no window the page is still told that nothing is open.
        setMessageOpen(false, false);
        if (jsbridgeManager) jsbridgeManager->callIsIMWindowOpen(false);
        return;
    }
    // The draft is kept for the next window.
    inputViewControllerStoredText = windowController->inputText();
    // The window's will-close reaches windowWillClose while it closes; it is kept alive until then.
    std::unique_ptr<ChatWindow> closing = std::move(windowController);
    closing->close();
    closing.reset();
    setMessageOpen(false, false);
    if (jsbridgeManager) jsbridgeManager->callIsIMWindowOpen(false);
}

void MessageManager::windowWillClose(QWidget* window) {
    // Only the chat panel's own closing counts; any other window is ignored.
    if (!windowController || !windowController->isPanel(window)) return;
    inputViewControllerStoredText = windowController->inputText();
    // The panel is closing itself: its owner is released once the close has returned.
    ChatWindow* released = windowController.release();
    QMetaObject::invokeMethod(
        this, [released] { delete released; }, Qt::QueuedConnection);
    setMessageOpen(false, false);
    if (jsbridgeManager) jsbridgeManager->callIsIMWindowOpen(false);
}

void MessageManager::windowBecameMain(QWidget* window) {
    // An attached panel is detached and, unless the meeting is full screen or its window is gone,
    // attached again to the meeting window before it is shown.
    if (!windowController || !windowController->isPanel(window)) return;
    if (windowController->isAttached()) {
        windowController->detach();
        if (!isMeetingWindowFullScreen && m_meetingWindow) windowController->attach(m_meetingWindow);
    }
    windowController->show();
}

void MessageManager::meetingWindowFullScreen(QWidget* window, bool entering) {
    // Only the window named "meetingWindow" counts. Entering and leaving full screen both close
    // the chat window.
    if (!window || window->objectName() != QLatin1String("meetingWindow")) return;
    isMeetingWindowFullScreen = entering;
    p_closeForMeetingWindow();
}

void MessageManager::screenShareChanged(const QVariant& isStart) {
    // A value that is not a bool is ignored. The start of a share is only recorded, and its end
    // closes the window.
    if (isStart.typeId() != QMetaType::Bool) return;
    isOpenScreenShare = isStart.toBool();
    if (!isOpenScreenShare) p_closeForMeetingWindow();
}

void MessageManager::p_closeForMeetingWindow() {
    // A lost connection ends the own share (and leaves full screen) just before it is reported, in the same
    // turn of the event loop: a window closed by that counts as open at the loss.
    if (windowController) {
        m_closedJustNow = Reopen{windowController->selectedTab(), m_meetingWindow, !m_meetingWindow.isNull()};
        // The zero-delay timer clears the record on the next event-loop turn, so only a disconnect
        // within the current turn can use it.
        QTimer::singleShot(0, this, [this] { m_closedJustNow.reset(); });
    }
    closeChatWindow();
}

// ---- Sending and transfers ----

bool MessageManager::sendMessage(const QString& text, const QString& receiverId,
                                 const QString& receiverName) {
    // The text is encoded before sending. Nothing is sent, and false is returned, when the result
    // is empty, the bridge or page is missing, the page has not loaded or it cannot deliver.
    const QString content = chatfiles::encodeQuery(text);
    if (content.isEmpty() || !jsbridgeManager || !webView || !jsIMOverLoad || !webView->canDeliver()) {
        MUILog::logInfo(QString("sendMessage: not sent, page ready: ") +
                        boolText(webView && jsIMOverLoad && webView->canDeliver()));
        return false;
    }
    bool ok = false;
    // A receiver id of "0", or any non-numeric id, sends to everyone, and callSendMessage then
    // drops the name. "42" sends privately to 42.
    const int64_t id = receiverId.toLongLong(&ok, 10);
    if (ok && id == 0)
        jsbridgeManager->callSendMessage(content, 0, 0, QString());
    else
        jsbridgeManager->callSendMessage(content, 0, ok ? id : 0, receiverName);
    return true;
}

// The file's fully encoded local URL, '#' and the serial are hashed with MD5, so the same file
// chosen with serials 3 and 4 gets two ids.
QString MessageManager::uploadFileId(const QString& filePath, uint64_t serial) {
    // The file's address and a serial: a file chosen twice runs as two transfers.
    return md5Hex(QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded) + '#' + QString::number(serial));
}

bool MessageManager::p_progressDue(const QString& key, uint64_t completed, uint64_t total) {
    // Each key keeps the time of its last report. A key's first report and a final one (completed
    // >= a non-zero total) always pass. Others need a gap of 1000 / kProgressPerSecond ms in
    // integer division, which would be 250 ms if that constant were 4. An unknown total of 0 never
    // counts as final.
    const qint64 now = QuilloClock::current().nowMs();
    const bool last = total != 0 && completed >= total;
    auto it = m_lastProgressMs.find(key);
    if (!last && it != m_lastProgressMs.end() && now - it->second < 1000 / kProgressPerSecond) return false;
    m_lastProgressMs[key] = now;
    return true;
}

bool MessageManager::uploadFile(const QString& filePath, const std::optional<MtgUser>& receiver) {
    const uint64_t size = FileUtil::fileSize(QUrl::fromLocalFile(filePath));
    MUILog::logInfo("uploadFile, fileUrl: " + QUrl::fromLocalFile(filePath).toString() +
                    ", fileSize: " + QString::number(size));
    // The size check comes first and rejects the file with a toast.
    if (!chatfiles::uploadSizeAccepted(size)) {
        if (m_env.toast) m_env.toast("chat_tip_file_size_morethan_100M");
        return false;
    }
    // The serial is used up even when the upload is then refused.
    const QString fileId = uploadFileId(filePath, ++m_uploadSerial);
    if (!receiver) {
        if (m_env.toast) m_env.toast("chat_toast_msg_send_faild_user_exit");
        return false;
    }
    bool ok = false;
    // A non-numeric receiver id becomes 0, which the bridge sends as a message to everyone.
    int64_t privId = receiver->senderId.toLongLong(&ok, 10);
    if (!ok) privId = 0;
    const QString privName = receiver->displayName;
    const QString fileName = QFileInfo(filePath).fileName();
    // The page shows the upload as started before the transfer exists.
    if (jsbridgeManager) jsbridgeManager->callUploadStart(fileName, fileId, size, privId, privName);
    if (!m_env.transfers) return false;
    QPointer<MessageManager> self(this);
    // A placeholder keeps the entry while the transfer starts: a failure reported before it returns reaches
    // the page instead of leaving it at "start".
    struct Pending : ChatTask {
        void cancel() override {}
    };
    sessionTaskMap[fileId] = std::make_shared<Pending>();
    auto task = m_env.transfers->uploadFile(
        filePath,
        [self, fileId, size](uint64_t completed, uint64_t total) {
            // Progress is dropped once the entry is gone (ended or cancelled) and is throttled per
            // file id.
            if (!self || !self->sessionTaskMap.count(fileId) ||
                !self->p_progressDue(fileId, completed, total))
                return;
            if (self->jsbridgeManager)
                self->jsbridgeManager->callUploadLoading(fileId, size,
                                                         total ? double(completed) / double(total) : 0.0);
        },
        [self, fileId, filePath, fileName, size, privId, privName](const nlohmann::json& data) {
            if (!self) return;
            auto member = [&](const char* key) {
                const auto it = data.find(key);
                return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                           : QString();
            };
            const QString token = member("token");
            const QString sorvId = member("sorvFileId");
            // The service id maps to the local source file, so onOpenFile reveals the original.
            self->filePathMap[sorvId] = filePath;
            if (self->jsbridgeManager)
                self->jsbridgeManager->callUploadSuccess(fileId, sorvId, token, fileName, size, privId,
                                                         privName);
            // The entry and its throttle time are removed only after the page has been told.
            self->sessionTaskMap.erase(fileId);
            self->m_lastProgressMs.erase(fileId);
        },
        [self, fileId](int64_t, const QString&) {
            if (!self) return;
            // A cancelled upload (by the page or the leave) has no entry: the page knows, no toast.
            if (!self->sessionTaskMap.count(fileId)) return;
            if (self->jsbridgeManager) self->jsbridgeManager->callUploadFailure(fileId);
            self->sessionTaskMap.erase(fileId);
            self->m_lastProgressMs.erase(fileId);
            if (self->m_env.toast) self->m_env.toast("chat_upload_file_failed");
        });
    // After the call, a missing entry means a callback already ended the upload, and false is
    // returned even if it ended in success. A real task replaces the placeholder, while a null
    // task removes the entry and returns false.
    auto it = sessionTaskMap.find(fileId);
    if (it == sessionTaskMap.end()) return false;  // already ended
    if (task)
        it->second = task;
    else
        sessionTaskMap.erase(it);
    return task != nullptr;
}

void MessageManager::onDownloadFile(const QString& sorvId, const QString& token, const QString& fileName,
                                    uint64_t fileSize) {
    // The token is the file's key: it is not logged.
    MUILog::logInfo("+++++++onDownloadFile , sorvId: " + sorvId + ", fileName: " + fileName +
                    ", fileSize: " + QString::number(fileSize));
    // A second request for a file that is already downloading is ignored without any answer to the
    // page.
    if (sessionTaskMap.count(sorvId)) return;
    // Every download is the user's choice in a save panel, one panel at a time: the page's requests meanwhile
    // are turned down.
    if (m_savePanelOpen) {
        MUILog::logInfo("a save panel is open; the download of " + sorvId + " is not started");
        if (jsbridgeManager) jsbridgeManager->callDownloadState("cancel", sorvId);
        return;
    }
    // The folder is the environment's, else the system's Downloads location, else Downloads under
    // the home folder; mkpath creates it if missing.
    QString folder = m_env.downloadsFolder ? m_env.downloadsFolder() : QString();
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) folder = QDir::homePath() + "/Downloads";
    QDir().mkpath(folder);
    // The page's name goes through safeFileName before it is offered.
    FileChooser::Request request{FileChooser::Mode::SaveFile, QString(), folder, chatfiles::safeFileName(fileName)};
    m_savePanelOpen = true;
    QPointer<MessageManager> self(this);
    QWidget* parent = QApplication::activeWindow();
    FileChooser::current().choose(
        parent, request, [self, sorvId, token, fileName, fileSize](const QList<QUrl>& chosen) {
            if (!self) return;
            self->m_savePanelOpen = false;
            // An empty choice or a non-local URL counts as cancel, and the page is told so.
            const QString path =
                chosen.isEmpty() || !chosen.first().isLocalFile() ? QString() : chosen.first().toLocalFile();
            if (path.isEmpty()) {
                if (self->jsbridgeManager) self->jsbridgeManager->callDownloadState("cancel", sorvId);
                return;
            }
            self->p_startDownload(sorvId, token, fileName, fileSize, path);
        });
}

void MessageManager::p_startDownload(const QString& sorvId, const QString& token, const QString& fileName,
                                     uint64_t fileSize, const QString& target) {
    // Checked again after the panel: an entry for the id means that download already runs, and
    // nothing is started.
    if (sessionTaskMap.count(sorvId)) return;
    if (jsbridgeManager) jsbridgeManager->callDownloadState("start", sorvId);
    if (!m_env.transfers) return;
    QPointer<MessageManager> self(this);
    // A placeholder keeps the entry while the transfer starts: a failure reported before it returns finds it.
    struct Pending : ChatTask {
        void cancel() override {}
    };
    sessionTaskMap[sorvId] = std::make_shared<Pending>();
    auto task = m_env.transfers->downloadFile(
        sorvId, fileName, target, token, fileSize,
        [self, sorvId, fileSize](uint64_t completed, uint64_t total) {
            // Download throttle keys carry the prefix "d:", which keeps them apart from upload
            // ids.
            if (!self || !self->sessionTaskMap.count(sorvId) ||
                !self->p_progressDue("d:" + sorvId, completed, total))
                return;
            if (self->jsbridgeManager)
                self->jsbridgeManager->callDownloadLoading(sorvId, fileSize,
                                                           total ? double(completed) / double(total) : 0.0);
        },
        [self, sorvId](const QString& savedPath) {
            if (!self) return;
            MUILog::logInfo("download success, filePath: " + savedPath);
            // The saved path replaces any earlier mapping, so opening the file reveals the
            // download.
            self->filePathMap[sorvId] = savedPath;
            if (self->jsbridgeManager) self->jsbridgeManager->callDownloadState("success", sorvId);
            self->sessionTaskMap.erase(sorvId);
            self->m_lastProgressMs.erase("d:" + sorvId);
        },
        [self, sorvId](int64_t code, const QString& message) {
            if (!self) return;
            MUILog::logInfo("download failed, code: " + QString::number(code) + ", msg: " + message);
            // The failure is logged first. A cancelled download, which has no entry, then stops
            // silently.
            if (!self->sessionTaskMap.count(sorvId)) return;
            if (self->jsbridgeManager) self->jsbridgeManager->callDownloadState("failure", sorvId);
            self->sessionTaskMap.erase(sorvId);
            self->m_lastProgressMs.erase("d:" + sorvId);
            // The toast appears only while a page exists.
            if (self->webView && self->m_env.toast) self->m_env.toast("chat_download_file_failed");
        });
    // This ends as uploadFile does: a callback that already ended the download leaves no entry,
    // and a null task removes the placeholder.
    auto it = sessionTaskMap.find(sorvId);
    if (it == sessionTaskMap.end()) return;  // already ended
    if (task)
        it->second = task;
    else
        sessionTaskMap.erase(it);
}

void MessageManager::onCancelDownloadFile(const QString& sorvId, const QString& fileName) {
    auto it = sessionTaskMap.find(sorvId);
    if (it != sessionTaskMap.end()) {
        auto task = it->second;
        // The entry goes before cancel, so the failure that the cancel reports finds nothing and
        // stays silent. The page is told "cancel" even when nothing was running.
        sessionTaskMap.erase(it);
        if (task) task->cancel();
    }
    if (jsbridgeManager) jsbridgeManager->callDownloadState("cancel", sorvId);
    MUILog::logInfo("cancel download file, sorvId: " + sorvId + ", fileName: " + fileName);
}

void MessageManager::onCancelUploadFile(const QString& fileId, const QString& fileName) {
    auto it = sessionTaskMap.find(fileId);
    if (it != sessionTaskMap.end()) {
        auto task = it->second;
        // This works as for downloads, but the page, which asked for the cancel, gets no state
        // back.
        sessionTaskMap.erase(it);
        if (task) task->cancel();
    }
    MUILog::logInfo("cancel upload file, fileId: " + fileId + ", fileName: " + fileName);
}

void MessageManager::onOpenFile(const QString& sorvId) {
    const auto it = filePathMap.find(sorvId);
    // Only ids with a known local path are revealed, and only when the environment can reveal
    // files.
    if (it == filePathMap.end() || !m_env.revealFile) return;
    m_env.revealFile(it->second);
}
