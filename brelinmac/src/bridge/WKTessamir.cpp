/*
 * Connects the message core to a Qt WebEngine page. BridgePage routes navigation requests to its
 * WKTessamir, which cancels every bridge address and either fetches the page's queue through a
 * script or checks an inline queue address against the document's iframes before passing the text
 * to TessamirBase. Outgoing scripts come back through _evaluateJavascript, and long queues
 * continue on a zero-delay timer through _runLater. Traffic in both directions is accepted only
 * while the page's origin equals the one recorded by setUserAgent. A lazily created, process-wide
 * profile holds the storage paths and a handler that refuses direct requests of the bridge scheme.
 */
#include "bridge/WKTessamir.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <nlohmann/json.hpp>

#include "LogRedact.h"

namespace {

// Every request of the bridge's scheme is cancelled as a navigation before it is made; one that gets
// here anyway is refused.
class NoopSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    // Requests of this scheme that reach the network layer are denied.
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

// Owned here: created by brelinWebProfile and deleted only by destroyWebProfile.
QWebEngineProfile* g_profile = nullptr;

QString originOf(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return QString();
    return url.scheme().toLower() + "://" + url.host().toLower() + ":" +
           QString::number(url.port(url.scheme().toLower() == "https" ? 443 : 80));
}

}  // namespace

// Registers the scheme with host syntax and marks it secure.
void registerBridgeScheme() {
    QWebEngineUrlScheme scheme("qlnjbscheme");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {
QString storagePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/webengine";
}
QString cachePath() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/webengine";
}
}  // namespace

// Refuses while the profile exists, so its directories are not removed from under it. True only
// means removal was attempted; the results are not checked.
bool removeWebsiteDataFolders() {
    if (g_profile) return false;
    QDir(storagePath()).removeRecursively();
    QDir(cachePath()).removeRecursively();
    return true;
}

QWebEngineProfile* brelinWebProfile() {
    if (g_profile) return g_profile;
    // A named profile keeps its data on disk under the paths set below.
    g_profile = new QWebEngineProfile(QStringLiteral("brelinmac"));
    g_profile->setPersistentStoragePath(storagePath());
    g_profile->setCachePath(cachePath());
    // The handler is parented to the profile and is deleted with it.
    g_profile->installUrlSchemeHandler("qlnjbscheme", new NoopSchemeHandler(g_profile));
    return g_profile;
}

void destroyWebProfile() {
    delete g_profile;
    g_profile = nullptr;
}

BridgePage::BridgePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
BridgePage::~BridgePage() = default;

// With a bridge attached, the bridge alone decides, and the navigation type is not consulted.
bool BridgePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (m_bridge) return m_bridge->p_decideNavigation(url, isMainFrame);
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

// Console lines go through writeLine, so they are redacted, and the source is cut to 200.
void BridgePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message,
                                          int lineNumber, const QString& sourceID) {
    brelin::TessamirBase::writeLine(
        "page console: " + brelin::cutForLog(message.toStdString(), WKTessamir::kMaxConsoleLine) + " (" +
        brelin::cutForLog(sourceID.toStdString(), 200) + ":" + std::to_string(lineNumber) + ")");
}

std::unique_ptr<WKTessamir> WKTessamir::bridgeForWebView(BridgePage* webView) {
    std::unique_ptr<WKTessamir> bridge(new WKTessamir(webView));
    return bridge;
}

// The constructor links both ways: the core's delegate is this object, and the page's m_bridge
// points back here.
WKTessamir::WKTessamir(BridgePage* webView) : _webView(webView) {
    _base.setDelegate(this);
    if (_webView) {
        _webView->m_bridge = this;
        m_loadFinished = connect(_webView, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            brelin::TessamirBase::writeLine(std::string("Tessamir: page load ") +
                                            (ok ? "finished: " : "failed: ") +
                                            _webView->url().toDisplayString().toStdString());
            // The delegate is held weakly; once it is gone, load events only log.
            if (auto d = _webViewDelegate.lock()) d->webViewDidFinishNavigation();
        });
    }
    reset();
}

// Shuts the core first so that nothing more is sent, and detaches from the page only if the page
// still points at this bridge.
void WKTessamir::retire() {
    _base.shutdown();
    disconnect(m_loadFinished);
    if (_webView && _webView->m_bridge == this) _webView->m_bridge = nullptr;
}

WKTessamir::~WKTessamir() {
    // Clears the core's back-pointer before the rest of this object is torn down.
    _base.setDelegate(nullptr);
    if (_webView && _webView->m_bridge == this) _webView->m_bridge = nullptr;
    disconnect(m_loadFinished);
}

QString WKTessamir::defaultUserAgent() {
    // Computed once from a temporary default profile and cached for the whole process.
    static const QString ua = [] {
        // A fresh profile answers the platform's default, whatever the application's profile was given.
        QWebEngineProfile fresh;
        return fresh.httpUserAgent();
    }();
    return ua;
}

QString WKTessamir::bridgeUserAgent() {
    return defaultUserAgent() + " OrvantaBrowsingService";
}

// Sets the agent on the shared profile, so every page of that profile gets it, then records the
// origin that bridge traffic must come from.
void WKTessamir::setUserAgent(const QUrl& url) {
    if (!_webView) return;
    _webView->profile()->setHttpUserAgent(bridgeUserAgent());
    m_origin = originOf(url);
    _webView->load(url);
}

bool WKTessamir::servesCurrentPage() const {
    return _webView && !m_origin.isEmpty() && originOf(_webView->url()) == m_origin;
}

// Ordinary addresses go to the web-view delegate (allowed when it does not decide); every bridge
// address is cancelled by returning false.
bool WKTessamir::p_decideNavigation(const QUrl& url, bool isMainFrame) {
    const std::string scheme = url.scheme().toStdString(), host = url.host().toStdString();
    const brelin::BridgeUrlKind kind = brelin::TessamirBase::classify(scheme, host);
    if (kind == brelin::BridgeUrlKind::None) {
        if (auto d = _webViewDelegate.lock())
            if (auto decided = d->decidePolicyForNavigation(url.toString().toStdString(), isMainFrame))
                return *decided;
        return true;
    }
    if (!servesCurrentPage()) {
        brelin::TessamirBase::writeLine(
            "Tessamir: WARNING: bridge message from a page off the site's origin dropped: " +
            _webView->url().toDisplayString().toStdString());
        return false;
    }
    if (kind == brelin::BridgeUrlKind::QueueMessage) {
        p_flushMessageQueue();
    } else if (kind == brelin::BridgeUrlKind::Return) {
        const auto text =
            brelin::TessamirBase::inlineQueueText(url.toString(QUrl::FullyEncoded).toStdString());
        if (text) p_takeInlineQueue(*text);
    }
    return false;
}

void WKTessamir::p_takeInlineQueue(const std::string& queueText) {
    if (!_webView) return;
    if (queueText.size() > brelin::TessamirBase::kMaxQueueBytes) {
        brelin::TessamirBase::writeLine("Tessamir: WARNING: an inline queue of " +
                                        std::to_string(queueText.size()) + " bytes was dropped");
        return;
    }
    // The main document must hold a frame element pointed at this queue; the check runs in the main
    // frame, where the page's own script set it (the answers come back in the order asked).
    const std::string literal =
        nlohmann::json(queueText).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Accepts only when some iframe's src starts with the prefix, ignoring case, and its decoded
    // rest equals the queue text exactly.
    const QString check = QStringLiteral(
        "(function (t) { var p = 'qlnjbscheme://return/_fetchQueue/';"
        " var f = document.getElementsByTagName('iframe');"
        " for (var i = 0; i < f.length; i++) { var s = f[i].getAttribute('src') || '';"
        "  if (s.slice(0, p.length).toLowerCase() !== p.toLowerCase()) continue;"
        "  try { if (decodeURIComponent(s.slice(p.length)) === t) return true; } catch (e) {} }"
        " return false; })(%1)").arg(QString::fromStdString(literal));
    QPointer<WKTessamir> self(this);
    _webView->runJavaScript(check, [self, queueText](const QVariant& v) {
        if (!self) return;
        // Anything but a boolean true, including a script error, drops the queue.
        if (v.typeId() != QMetaType::Bool || !v.toBool()) {
            brelin::TessamirBase::writeLine(
                "Tessamir: WARNING: an inline queue the site's document did not send was dropped");
            return;
        }
        // Rechecked because the page may have navigated between the question and the answer.
        if (self->servesCurrentPage()) self->_base.flushMessageQueue(queueText);
    });
}

void WKTessamir::p_flushMessageQueue() {
    if (!_webView) return;
    // One fetch at a time: any number of requests made during a fetch collapse into a single
    // follow-up fetch.
    if (m_fetching) {
        m_fetchAgain = true;
        return;
    }
    m_fetching = true;
    QPointer<WKTessamir> self(this);
    _webView->runJavaScript(QString::fromStdString(brelin::TessamirBase::fetchQueueCommand()),
                            [self](const QVariant& v) {
                                if (!self) return;
                                self->m_fetching = false;
                                // A non-string result reaches the core as absent, which only logs
                                // a warning.
                                if (v.typeId() != QMetaType::QString) {
                                    self->_base.flushMessageQueue(std::nullopt);
                                } else {
                                    self->_base.flushMessageQueue(v.toString().toStdString());
                                }
                                // self is checked again because handlers run inside
                                // flushMessageQueue may destroy the bridge.
                                if (self && self->m_fetchAgain) {
                                    self->m_fetchAgain = false;
                                    if (self->servesCurrentPage()) self->p_flushMessageQueue();
                                }
                            });
}

bool WKTessamir::_runLater(std::function<void()> work) {
    // Runs on the next event-loop turn and is dropped if this object is destroyed first; the
    // answer is always true.
    QTimer::singleShot(0, this, std::move(work));
    return true;
}

void WKTessamir::_evaluateJavascript(const std::string& script) {
    // Calls from another thread block until this object's thread has run the script step.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, script] { _evaluateJavascript(script); }, Qt::BlockingQueuedConnection);
        return;
    }
    if (!servesCurrentPage()) {
        brelin::TessamirBase::writeLine(
            "Tessamir: WARNING: message not sent: the page is off the site's origin");
        return;
    }
    // The script's result is not looked at.
    _webView->runJavaScript(QString::fromStdString(script));
}
