// The web-view side of the page bridge: a QWebEnginePage (BridgePage) whose navigations to the bridge's
// addresses, in any frame, carry the page's messages; messages to the page are evaluated as scripts.
//
// The bridge serves a page only while its main frame is on the site's origin (the origin of the address
// given to setUserAgent): bridge traffic from any other page is cancelled and dropped, and nothing is sent
// into it. Only the served page's own document speaks for it: the queue is always fetched from the main
// frame, and a queue carried in an address is taken only when a frame element of the main document was
// pointed at that very address (a frame of another origin inside the page cannot point one there). One
// fetch runs at a time (calls meanwhile are fetched with the next), and a long queue is handled over
// several turns of the event loop. The page's console lines are cut to kMaxConsoleLine.
#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <memory>

#include "bridge/TessamirBase.h"

class QWebEngineProfile;
class WKTessamir;

// The one persistent web profile of the application (both pages), with the no-op handler of the bridge's
// scheme installed. Made on first use; deleted by destroyWebProfile() after every page is gone.
QWebEngineProfile* brelinWebProfile();
void destroyWebProfile();
// Removes every stored website data folder of the profile (cache, cookies, storage); before the profile is
// made only (false once it exists).
bool removeWebsiteDataFolders();
// Registers the scheme "qlnjbscheme"; must run before the QApplication is made.
void registerBridgeScheme();

class BridgePage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit BridgePage(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~BridgePage() override;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;

private:
    friend class WKTessamir;
    QPointer<WKTessamir> m_bridge;
};

class WKTessamir : public QObject, public brelin::TessamirBaseDelegate {
    Q_OBJECT
public:
    static void enableLogging() { brelin::TessamirBase::enableLogging(); }
    static std::unique_ptr<WKTessamir> bridgeForWebView(BridgePage* webView);
    ~WKTessamir() override;

    void setWebViewDelegate(std::weak_ptr<brelin::BridgeWebViewDelegate> delegate) {
        _webViewDelegate = std::move(delegate);
    }
    // Sets the user agent (the platform default, one space, "OrvantaBrowsingService") and loads the page; the
    // page's origin becomes the one the bridge serves.
    void setUserAgent(const QUrl& url);

    void registerHandler(const std::string& name, brelin::BridgeHandler handler) {
        _base.registerHandler(name, std::move(handler));
    }
    void removeHandler(const std::string& name) { _base.removeHandler(name); }
    void callHandler(const std::string& name, const brelin::BridgeValue& data = std::nullopt,
                     brelin::ResponseCallback callback = nullptr) {
        _base.sendData(data, std::move(callback), name);
    }
    void send(const brelin::BridgeValue& data, brelin::ResponseCallback callback = nullptr) {
        _base.sendData(data, std::move(callback), std::nullopt);
    }
    void disableJavscriptAlertBoxSafetyTimeout() { callHandler("_disableJavascriptAlertBoxSafetyTimeout"); }
    void reset() { _base.reset(); }
    // Stops the bridge at once (its page is being given another): no more messages either way.
    void retire();
    brelin::TessamirBase& base() { return _base; }
    BridgePage* webView() const { return _webView; }

    // Whether the page's main frame is on the served origin.
    bool servesCurrentPage() const;
    // The platform's default user agent and the one the bridge sets.
    static QString defaultUserAgent();
    static QString bridgeUserAgent();

    // TessamirBaseDelegate
    void _evaluateJavascript(const std::string& script) override;
    bool _runLater(std::function<void()> work) override;

    static constexpr int kMaxConsoleLine = 1000;

private:
    explicit WKTessamir(BridgePage* webView);
    friend class BridgePage;
    bool p_decideNavigation(const QUrl& url, bool isMainFrame);
    void p_flushMessageQueue();
    void p_takeInlineQueue(const std::string& queueText);

    QPointer<BridgePage> _webView;
    std::weak_ptr<brelin::BridgeWebViewDelegate> _webViewDelegate;
    brelin::TessamirBase _base;
    QString m_origin;
    QMetaObject::Connection m_loadFinished;
    bool m_fetching = false;
    bool m_fetchAgain = false;
};
