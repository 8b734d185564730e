// The chat's real environment: the chat page in a web view with its bridge, the transfers, the panel beside
// the meeting window, toasts over the page, and revealing files in the desktop's file manager.
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QWebEngineView>

#include "ChatViews.h"
#include "MUIHttpHelper.h"
#include "MessageManager.h"
#include "bridge/WKTessamir.h"

namespace {

// The chat page's view: its context menu has no back, forward or reload.
class MessageWebView : public QWebEngineView {
public:
    using QWebEngineView::QWebEngineView;

protected:
    // The standard menu is built fresh on each right-click. Back, Forward and Reload are taken off
    // it only when the page has an action for them, so the menu never offers moving away from or
    // reloading the chat page.
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = createStandardContextMenu();
        for (QWebEnginePage::WebAction a :
             {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload})
            if (QAction* action = page()->action(a)) menu->removeAction(action);
        // popup() returns at once and the menu is not deleted here, so it deletes itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
};

class ChatWebPage : public ChatPage {
public:
    // The bridge is made for the page only after that page is set on the view, and logging is
    // switched on before the bridge exists.
    ChatWebPage() {
        m_view = new MessageWebView;
        m_view->setObjectName("chatWebView");
        auto* page = new BridgePage(brelinWebProfile(), m_view);
        m_view->setPage(page);
        WKTessamir::enableLogging();
        m_bridge = WKTessamir::bridgeForWebView(page);
    }
    // The bridge goes first, while the page it was made for still exists. If the view is already
    // gone, the QPointer gives null and the delete does nothing.
    ~ChatWebPage() override {
        m_bridge.reset();
        delete m_view.data();
    }
    void registerHandler(const std::string& name, brelin::BridgeHandler handler) override {
        m_bridge->registerHandler(name, std::move(handler));
    }
    void callHandler(const std::string& name, const brelin::BridgeValue& data,
                     brelin::ResponseCallback cb) override {
        m_bridge->callHandler(name, data, std::move(cb));
    }
    // The bridge serves this address's origin only, and loads it.
    void load(const QUrl& url) override { m_bridge->setUserAgent(url); }
    QWidget* view() override { return m_view; }
    // Delivery stops once the view has been destroyed, when there is no bridge, or when the bridge
    // does not serve the page now loaded.
    bool canDeliver() const override { return m_view && m_bridge && m_bridge->servesCurrentPage(); }

private:
    QPointer<MessageWebView> m_view;
    std::unique_ptr<WKTessamir> m_bridge;
};

// Asks the desktop's FileManager1 service on the session bus to show the file's URL, with an empty
// startup id, waiting at most 3000 ms. An error or timeout opens the containing folder instead, so
// the file is not selected there.
void revealFile(const QString& path) {
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

// Each page request makes a new ChatWebPage, while transfers go through the one shared
// MUIHttpHelper. A toast key is turned into text and shown over the current web view, and is
// dropped when there is none.
void installChatEnvironment() {
    MessageManager::Environment env;
    env.makePage = [] { return std::make_unique<ChatWebPage>(); };
    env.transfers = &MUIHttpHelper::shared();
    env.makeWindow = makeChatPanel;
    env.toast = [](const QString& key) {
        auto& m = MessageManager::shared();
        if (QWidget* page = m.webView ? m.webView->view() : nullptr) MUIToast::show(messageUIText(key), page);
    };
    env.revealFile = revealFile;
    MessageManager::shared().setEnvironment(env);
}
