/*
 * Hosts the chosen meeting site's page in the main window and links it to the meeting library and
 * the chat. Start-up runs viewDidLoad, then loadSite, then lostNetRetry, then onSiteValidation,
 * and finally loadWebPage, which builds a fresh bridge and handler set for each page. A short link
 * runs joinShortLink, which asks for permissions (and a name when the site needs one), then
 * onJoinPermissions, then a deferred joinMeeting. Callbacks passes the library's and the bridge's
 * reports back to the controller and emits each as a meetingEvent. The state shared across these
 * paths is the AppSettings keys (siteKey, shortURL, joinShortURL, displayName, userName),
 * SiteManager::_mySite, ShortLinkManger::_isJoinMeeting, and the pair m_leavingForLink and
 * m_joinAfterLeave, which holds a join back until the meeting being left has ended.
 */
#include "ViewController.h"

#include <pwd.h>
#include <unistd.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QRandomGenerator>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include "AppDelegate.h"
#include "AppSettings.h"
#include "HttpManager.h"
#include "JsonLimits.h"
#include "LogRedact.h"
#include "MessageUI/MessageManager.h"
#include "NotificationCenter.h"
#include "QuilloViewExtensions.h"
#include "ShortLinkManger.h"
#include "SiteManager.h"
#include "VersionUpManager.h"

using Json = nlohmann::json;

// Shows the engine's own context menu with its Back and Reload entries hidden. All other entries
// keep working.
void ContentWebView::contextMenuEvent(QContextMenuEvent* event) {
    // Only a menu the page asked for (a right click in it) has items to offer.
    if (!lastContextMenuRequest()) return;
    QMenu* menu = createStandardContextMenu();
    const QAction* back = pageAction(QWebEnginePage::Back);
    const QAction* reload = pageAction(QWebEnginePage::Reload);
    for (QAction* a : menu->actions())
        if (a == back || a == reload) a->setVisible(false);
    // popup() returns at once, so the menu frees itself when it closes rather than at the end of
    // this method.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// The main window's answers to the page's handlers and to the meeting UI library, held by shared pointer
// (both hold their delegates weakly); every call goes on to the controller while it exists.
class ViewController::Callbacks : public brelin::JsBridgeDeleagte, public QuilloDelegate {
public:
    // m_vc is a QPointer: once the controller is destroyed, every handler below returns without
    // doing anything.
    explicit Callbacks(ViewController* vc) : m_vc(vc) {}

    // JsBridgeDeleagte
    void onJsbridgeJoinMeeting(bool haveError, const std::string& data) override {
        // A join report that carries an error is dropped, so no meeting starts from it.
        if (m_vc && !haveError) m_vc->joinMeeting(QString::fromStdString(data));
    }
    void onJsbridgeSwitchSite(const brelin::BridgeValue&) override {
        if (m_vc) m_vc->showSiteView();
    }
    // The page reports that it has loaded: the page is marked ready and pageLoaded is emitted.
    // Only then is ShortLinkManger asked about a short URL that is waiting. The guard is taken
    // again in the lambda because that answer may come after the controller is gone.
    void onJsbridgeOverLoad(const brelin::BridgeValue&) override {
        if (!m_vc || !m_vc->m_webView) return;
        m_vc->m_pageReady = true;
        emit m_vc->pageLoaded(m_vc->m_webView->url().toString());
        QPointer<ViewController> vc(m_vc);
        ShortLinkManger::shared().checkPendingShortURL([vc](bool joined) {
            if (vc) vc->onPendingShortURL(joined);
        });
    }
    void onJsbridgeCancelShortLink(const brelin::BridgeValue&) override {
        if (m_vc) m_vc->cancelShortLink();
    }
    void webViewDidFinishNavigation() override {}

    // QuilloDelegate
    void onMeetingJoined(qint64 uid, qint64 errorCode) override {
        if (!m_vc) return;
        // Only a meeting that was joined starts the chat.
        if (errorCode == 0) {
            m_vc->m_isJoinMeeting = true;
            ShortLinkManger::shared()._isJoinMeeting = true;
            MessageManager::shared().onMeetingJoined(uid);
        }
        // The event is emitted for every join report, failed ones included, with the library's
        // error code.
        emit m_vc->meetingEvent({{"ev", "meetingJoined"}, {"uid", uid}, {"errorCode", errorCode}});
    }
    void onMeetingLeft(ERRORCODE errorCode) override {
        if (!m_vc) return;
        // Leaving and a host closing the meeting take the same ending path, so both release a join
        // that is waiting for this end.
        m_vc->onMeetingEnded();
        emit m_vc->meetingEvent({{"ev", "meetingLeft"}, {"errorCode", int(errorCode)}});
    }
    void onCloseMeeting(ERRORCODE reason) override {
        if (!m_vc) return;
        m_vc->onMeetingEnded();
        emit m_vc->meetingEvent({{"ev", "meetingClosed"}, {"reason", int(reason)}});
    }
    void onMeetingDisConnnect(ERRORCODE reason) override {
        if (!m_vc) return;
        // A disconnect clears the joined flags only. A join held in m_joinAfterLeave waits for a
        // real end.
        m_vc->onMeetingDisconnected();
        emit m_vc->meetingEvent({{"ev", "meetingDisconnected"}, {"reason", int(reason)}});
    }
    void onUserJoined(qint64 uid, const QString& displayName, const QString& userName) override {
        if (!m_vc) return;
        MessageManager::shared().userJoined(QString::number(uid), displayName);
        emit m_vc->meetingEvent({{"ev", "userJoined"},
                                 {"uid", uid},
                                 {"displayName", displayName.toStdString()},
                                 {"userName", userName.toStdString()}});
    }
    void onUserUpdate(qint64 uid, const QString& displayName) override {
        if (!m_vc) return;
        MessageManager::shared().userUpdated(uid, displayName);
        emit m_vc->meetingEvent(
            {{"ev", "userUpdated"}, {"uid", uid}, {"displayName", displayName.toStdString()}});
    }
    void onUserLeft(qint64 uid, qint64 cause) override {
        if (!m_vc) return;
        // A cause of zero counts as an ordinary leave; any other value is reported to the chat as
        // "other".
        MessageManager::shared().userLeft(uid, cause != 0 ? RemoveUserReason::other : RemoveUserReason::none);
        emit m_vc->meetingEvent({{"ev", "userLeft"}, {"uid", uid}, {"cause", cause}});
    }
    void onModifiedHost(qint64 oldHostUid, qint64 newHostUid) override {
        if (!m_vc) return;
        MessageManager::shared().changeHost(newHostUid);
        emit m_vc->meetingEvent(
            {{"ev", "hostChanged"}, {"oldHostUid", oldHostUid}, {"newHostUid", newHostUid}});
    }
    void onMeetingReady() override {
        if (!m_vc) return;
        MessageManager::shared().onMeetingReady();
        emit m_vc->meetingEvent({{"ev", "meetingReady"}});
    }
    void onNotification(int key, const QVariant& value) override {
        if (!m_vc) return;
        // Three keys have their own handling. Every key, handled or not, is still reported as a
        // "notification" event.
        if (key == int(ENOTIFICATION::aboutUs)) {
            emit m_vc->aboutRequested();
        } else if (key == int(ENOTIFICATION::showChat)) {
            auto& chat = MessageManager::shared();
            // The chat key toggles the chat: an open chat window closes; otherwise the chat opens
            // over the widget carried in value, and nothing happens if there is none.
            if (chat.hasWindowController())
                chat.closeChatWindow();
            else if (auto* w = value.value<QWidget*>())
                chat.presentChatWindow(w);
        } else if (key == int(ENOTIFICATION::callInterruptionLeft)) {
            bool ok = false;
            // A value that does not convert to a number is reported as uid 0.
            const qint64 uid = value.toLongLong(&ok);
            MessageManager::shared().userLeft(ok ? uid : 0, RemoveUserReason::callInterrput);
        }
        emit m_vc->meetingEvent({{"ev", "notification"}, {"key", key}});
    }
    void onUiDestory() override {
        if (!m_vc) return;
        QWidget* w = m_vc->window();
        // The meeting UI is gone, so the main window comes back before the meeting is exited.
        w->show();
        w->raise();
        w->activateWindow();
        emit m_vc->meetingEvent({{"ev", "uiDestroyed"}});
        QPointer<ViewController> vc = m_vc;
        // The exit waits 100 ms and is tied to vc, so it is dropped if the controller goes first.
        QTimer::singleShot(100, vc, [vc] {
            if (vc) vc->p_exitMeeting();
        });
    }

private:
    QPointer<ViewController> m_vc;
};

ViewController::ViewController(QWidget* parent)
    : QWidget(parent), m_callbacks(std::make_shared<Callbacks>(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_webView = new ContentWebView(this);
    // The page uses the process-wide brelinWebProfile, the one that clearWebCache clears.
    m_webView->setPage(new BridgePage(brelinWebProfile(), m_webView));
    layout->addWidget(m_webView);
    // The page's own process may end under it (killed when memory runs short, or crashed): the window would
    // stay blank for good, so the lost-network view says so and its Retry loads the site again.
    connect(m_webView->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                // A normal exit of the render process does not leave the page blank, so it needs
                // no lost-network view.
                if (status == QWebEnginePage::NormalTerminationStatus) return;
                brelin::consoleLine("the site page's process ended (status " + std::to_string(int(status)) +
                                    ", code " + std::to_string(exitCode) + "): Retry loads the site again");
                // The page counts as not ready until the bridge reports a load again.
                m_pageReady = false;
                showLostNetView(true);
            });
}

std::shared_ptr<QuilloDelegate> ViewController::meetingDelegate() const {
    // The meeting library gets the same Callbacks object that the bridge uses.
    return m_callbacks;
}

ViewController::~ViewController() {
    // Removes the shortLinkJoin observer set in viewDidLoad, whose lambda holds this.
    NotificationCenter::defaultCenter().unregister(this);
    // The bridge goes before its page.
    m_bridge.reset();
    _jsbridgeUtils.reset();
}

// Adds the site item to the application menu, observes short-link joins, and starts the first site
// load.
void ViewController::viewDidLoad(QMenu* applicationMenu) {
    // The site item at index 4 of the application menu, a separator after it.
    if (applicationMenu) {
        const auto actions = applicationMenu->actions();
        // A menu with four or fewer actions gets a null position, so insertAction appends the item
        // and separator at its end.
        QAction* before = actions.size() > 4 ? actions.at(4) : nullptr;
        auto* site = new QAction(appString("siteSet"), applicationMenu);
        connect(site, &QAction::triggered, this, [this] { showSiteView(); });
        applicationMenu->insertAction(before, site);
        auto* sep = new QAction(applicationMenu);
        sep->setSeparator(true);
        applicationMenu->insertAction(before, sep);
    }
    NotificationCenter::defaultCenter().observe(this, "shortLinkJoin",
                                                [this](const MtgNotification&) { onShortLinkJoin(); });
    loadSite();
}

void ViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // hasDidLoad makes the window set-up run on the first show only. Later shows keep the size and
    // place the user gave it.
    if (!hasDidLoad) {
        hasDidLoad = true;
        p_configWindow();
    }
}

void ViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The lost-network view and the site message cover the whole page.
    if (m_lostNet) m_lostNet->setGeometry(rect());
    if (m_setSite) m_setSite->setGeometry(rect());
}

// Three quarters of the screen, but never below 1200×704. A 1920×1080 screen gives 1440×810. A
// 1366×768 screen gives 1024×576, which is raised to 1200×704.
QSize ViewController::firstWindowSize(const QSize& screen) {
    const QSize minimum(1200, 704);
    return QSize(std::max(screen.width() * 3 / 4, minimum.width()),
                 std::max(screen.height() * 3 / 4, minimum.height()));
}

void ViewController::p_configWindow() {
    QWidget* w = window();
    if (!w) return;
    w->setWindowTitle(appString("login_title"));
    w->setObjectName("loginWindow");
    const QSize minimum(1200, 704);
    w->setMinimumSize(minimum);
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen the size comes from the minimum itself, which is 1200×704, and the
    // window is not moved.
    const QSize size = firstWindowSize(screen ? screen->size() : minimum);
    w->resize(size);
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Centres the window on the area not taken by panels, not on the whole screen.
        w->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    brelin::consoleLine("p_configWindow,(" + std::to_string(w->x()) + ", " + std::to_string(w->y()) + ", " +
                        std::to_string(size.width()) + ", " + std::to_string(size.height()) + ")");
}

void ViewController::loadSite() {
    auto& plist = PlistFileManager::shared();
    // The firstLaunch entry counts as set only when it is a non-empty string. Anything else is
    // treated as a first launch and writes "1".
    const Json first = plist.value("firstLaunch");
    if (!first.is_string() || first.get<std::string>().empty()) {
        plist.setValue("1", "firstLaunch");
        // Started by a link of a site and no site kept yet: that link decides the site (see below).
        if (m_startLinkSite.isEmpty() || !AppSettings::text("siteKey").isNull()) setupDefaultSites();
        clearWebCache();
    }
    // A start-up link is waiting and no site is kept, so nothing loads. joinShortLink or
    // fallBackToDefaultSite settles the site.
    if (!m_startLinkSite.isEmpty() && AppSettings::text("siteKey").isNull()) return;
    const QString site = AppSettings::text("siteKey");
    const QUrl siteUrl(site, QUrl::StrictMode);
    // Only a valid http or https address with a host is loaded. Anything else, an empty site
    // included, opens the site view.
    if (site.isEmpty() || !siteUrl.isValid() || (siteUrl.scheme() != "http" && siteUrl.scheme() != "https") ||
        siteUrl.host().isEmpty()) {
        showSiteView();
        return;
    }
    // The first load goes through the same validation as a Retry from the lost-network view.
    lostNetRetry();
}

// Asks the service to validate the kept site. A reply goes to onSiteValidation. An error opens the
// site view or the lost-network view. An empty site sends no request.
void ViewController::lostNetRetry() {
    const QString site = AppSettings::text("siteKey");
    if (site.isEmpty()) return;
    QPointer<ViewController> self(this);
    HttpManager::shared().siteValidation(
        site,
        [self, site](const Json& reply) {
            if (self) self->onSiteValidation(reply, site);
        },
        [self](const QString& error) {
            if (!self) return;
            // A site whose answer cannot be used is no meeting site: the user chooses another.
            if (error == HttpManager::kBadAnswer)
                self->showSiteView();
            else
                self->showLostNetView();
        });
}

bool ViewController::awaitsStartLink() const {
    // The same test loadSite uses to hold back the first load.
    return !m_startLinkSite.isEmpty() && AppSettings::text("siteKey").isNull();
}

void ViewController::fallBackToDefaultSite() {
    // Only while the start-up link kept the site open: a site is kept from now on.
    if (m_startLinkSite.isEmpty()) return;
    // Clearing the start link makes this run at most once per link, and makes awaitsStartLink
    // false from here on.
    m_startLinkSite.clear();
    // A site is already kept, and loadSite has already loaded it, so there is nothing to fall back
    // to.
    if (!AppSettings::text("siteKey").isNull()) return;
    setupDefaultSites();
    // _mySite is set first so that later loads and short-link site checks see the default site.
    SiteManager::shared()._mySite = AppSettings::text("siteKey");
    lostNetRetry();
}

void ViewController::setupDefaultSites() {
    // Runs only while no site is kept. It writes the default as the kept site and as a one-entry
    // site list, then synchronizes the settings.
    if (!AppSettings::text("siteKey").isNull()) return;
    const QString site = AppSettings::defaultSite();
    AppSettings::defaults().setString("siteKey", site);
    AppSettings::defaults().setObject("siteList", Json::array({site.toStdString()}));
    AppSettings::defaults().synchronize();
}

void ViewController::clearWebCache() {
    // The stored pages, caches and storage went before the profile was made (removeWebsiteDataFolders: the
    // engine's own cache clearing holds back every load while it runs); what the profile holds now goes too.
    QWebEngineProfile* profile = brelinWebProfile();
    profile->clearAllVisitedLinks();
    profile->cookieStore()->deleteAllCookies();
}

void ViewController::onSiteValidation(const Json& reply, const QString& site) {
    const auto code = reply.find("code");
    // Only an integer code of exactly 200 loads the page. A string "200", a missing code or a
    // non-object reply shows the lost-network view.
    if (code != reply.end() && code->is_number_integer() && code->get<int64_t>() == 200) {
        removeLostNetView();
        loadWebPage(site);
        return;
    }
    showLostNetView();
}

void ViewController::loadWebPage(const QString& urlText) {
    const QUrl url(urlText);
    // An invalid address leaves _mySite and the current bridge as they are.
    if (!url.isValid() || !m_webView) return;
    SiteManager::shared()._mySite = urlText;
    // The page may replace its bridge from one of the bridge's own handlers: the old bridge stops at once
    // and goes when the event loop is next free, with its handlers.
    if (m_bridge) {
        m_bridge->retire();
        m_bridge.release()->deleteLater();
    }
    // Moving the old handler set into an empty zero-time lambda keeps it alive until the next turn
    // of the event loop, in case one of its own handlers is still running.
    if (_jsbridgeUtils) QTimer::singleShot(0, [old = std::move(_jsbridgeUtils)] {});
    _jsbridgeUtils = std::make_shared<JstBridgeUtils>();
    WKTessamir::enableLogging();
    m_bridge = WKTessamir::bridgeForWebView(m_webView->bridgePage());
    // The handlers reach the bridge through a raw pointer. The destructor resets m_bridge before
    // _jsbridgeUtils.
    _jsbridgeUtils->_jsbridge = &m_bridge->base();
    // The handlers report to the shared Callbacks, so page events reach the controller only while
    // it exists.
    _jsbridgeUtils->_jsBridgeDelegate = m_callbacks;
    _jsbridgeUtils->openExternal = [](const std::string& u) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(u)));
    };
    _jsbridgeUtils->siteAddress = urlText.toStdString();
    QPointer<ViewController> self(this);
    _jsbridgeUtils->confirmOpen = [self](const std::string& u, std::function<void(bool)> answer) {
        // With the controller gone, an address the page wants opened is refused, not left without
        // an answer.
        if (!self) return answer(false);
        const QString address = QString::fromStdString(u);
        self->askQuestion("openAddress", appString("openOtherAddress") + "\n" + address, address,
                          std::move(answer));
    };
    // Registered only after every hook above is set, so no handler can run without them.
    _jsbridgeUtils->registerHandlers();
    m_bridge->setWebViewDelegate(_jsbridgeUtils);
    m_bridge->setUserAgent(url);
}

void ViewController::showLostNetView(bool pageStopped) {
    // One view is made and then reused. Its delegate is set again on each show because
    // removeLostNetView clears it.
    if (!m_lostNet) m_lostNet = new LostIntnetView(this);
    m_lostNet->_lostNetDelegate = this;
    m_lostNet->setPageStopped(pageStopped);
    m_lostNet->setGeometry(rect());
    m_lostNet->show();
    m_lostNet->raise();
    // The cause tells a stopped page process apart from a failed network check.
    emit meetingEvent({{"ev", "lostNet"}, {"cause", pageStopped ? "pageStopped" : "network"}});
}

void ViewController::removeLostNetView() {
    if (!m_lostNet) return;
    // lostNetGone is emitted only when the view was actually visible, so repeated removals report
    // once.
    const bool shown = !m_lostNet->isHidden();
    m_lostNet->_lostNetDelegate = nullptr;
    m_lostNet->hide();
    if (shown) emit meetingEvent({{"ev", "lostNetGone"}});
}

void ViewController::showSiteView() {
    // Each call puts a fresh SetSite in place of the old one, which is deleted once control
    // returns to the event loop.
    if (m_setSite) m_setSite->deleteLater();
    m_setSite = new SetSite(this);
    m_setSite->switchSiteDelegate = this;
    m_setSite->setGeometry(rect());
    m_setSite->show();
    m_setSite->raise();
    m_setSite->siteTextField()->setFocus();
    emit meetingEvent({{"ev", "siteView"}});
}

void ViewController::switchSiteDidFinish() {
    removeLostNetView();
    // A pending short URL is dropped when a site is chosen by hand, and the site's page and
    // version check follow.
    AppSettings::remove("shortURL");
    loadWebPage(SiteManager::shared()._mySite);
    VersionUpManager::checkVersion(VersionUpManager::actionsFor(applicationUpdater()));
    emit meetingEvent({{"ev", "siteSet"}, {"site", SiteManager::shared()._mySite.toStdString()}});
}

void ViewController::switchSiteDidCancel() {
    // Only the delegate is cleared, so the view no longer reports a finish.
    if (m_setSite) m_setSite->switchSiteDelegate = nullptr;
}

void ViewController::joinMeeting(const QString& joinData, bool shortLink, const Json* permissions,
                                 const QString& site) {
    // Without camera and microphone permission there is no join, and nothing is deferred.
    if (!checkAVPermission()) return;
    if (m_leavingForLink && QuilloKit::shared().hasShowUI()) {
        // The site answered before the meeting left for this link has ended: the join follows its end.
        const bool hasPermissions = permissions != nullptr;
        // The permissions are copied because the pointer may not outlive this call, and the
        // deferred join needs them later.
        const Json kept = hasPermissions ? *permissions : Json();
        // onMeetingEnded runs this on a later turn of the event loop, once the meeting left for
        // the link has ended.
        m_joinAfterLeave = [this, joinData, shortLink, hasPermissions, kept, site] {
            joinMeeting(joinData, shortLink, hasPermissions ? &kept : nullptr, site);
        };
        return;
    }
    QString siteText;
    Json data;
    if (!shortLink) {
        siteText = AppSettings::text("siteKey");
        const QByteArray bytes = joinData.toUtf8();
        // Join data from the page is parsed up to 1 << 20 bytes (1 MiB). Data that is too large or
        // malformed becomes a null value rather than an error.
        data = brelin::parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())), 1 << 20)
                   .value_or(Json());
        if (!data.is_discarded()) storeJoinNames(data);
    } else {
        siteText = site;
        if (permissions) data = *permissions;
    }
    // Discarded data is replaced by an empty value, so the options fall back to what fromJoinData
    // makes of nothing.
    const brelin::ConfigOption option =
        brelin::ConfigOption::fromJoinData(data.is_discarded() ? Json() : data);
    MessageManager::shared().siteAddress = siteText;
    MessageManager::shared().configure(option);
    auto& kit = QuilloKit::shared();
    kit.createUISDK(siteText);
    kit.setOption(QuilloOptionType::serverUri, siteText);
    // The library reports to the same Callbacks the bridge uses, and it holds them weakly.
    kit.setMeetingDelegate(m_callbacks);
    QString meetingData = joinData;
    if (shortLink) {
        // A short-link join without an object of permissions stops here, after the kit has been
        // configured but before any join.
        if (!permissions || !permissions->is_object()) return;
        // The permissions go to the library as compact JSON. Invalid UTF-8 is replaced rather than
        // throwing.
        meetingData =
            QString::fromStdString(permissions->dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    kit.joinMeeting(this, meetingData, QString(""), QString(""), 0, QString(""), QString(""));
    // A join the library refused at once has already been torn down (and the window shown again): the
    // window stays.
    if (kit.hasShowUI()) window()->hide();
}

void ViewController::p_leaveMeeting() {
    if (_jsbridgeUtils) _jsbridgeUtils->leftMeeting();
}

// Exits the meeting through the page. A meeting started by an api link ends the process with code
// 0, unless it is being left to rejoin through a new link.
void ViewController::p_exitMeeting() {
    if (_jsbridgeUtils) _jsbridgeUtils->exitMeeting();
    if (isFromThirdMeeting && !isRejoinMeeting) QCoreApplication::exit(0);
    isRejoinMeeting = false;
}

void ViewController::onMeetingEnded() {
    MessageManager::shared().onMeetingLeft();
    // Both joined flags are cleared together, so ShortLinkManger and the controller agree that no
    // meeting is running.
    m_isJoinMeeting = false;
    ShortLinkManger::shared()._isJoinMeeting = false;
    if (_rejoinAlert) _rejoinAlert->close();
    m_leavingForLink = false;
    if (m_joinAfterLeave) {
        // Once the kit has finished with the meeting that ended (this report comes from within its teardown).
        QTimer::singleShot(0, this, [join = std::move(m_joinAfterLeave)] { join(); });
        // A moved-from std::function is left in an unspecified state, so it is emptied explicitly
        // and cannot run again.
        m_joinAfterLeave = nullptr;
    }
}

void ViewController::onMeetingDisconnected() {
    // Unlike onMeetingEnded, this leaves m_leavingForLink and any waiting join as they are.
    MessageManager::shared().onMeetingDisconnected();
    m_isJoinMeeting = false;
    ShortLinkManger::shared()._isJoinMeeting = false;
    if (_rejoinAlert) _rejoinAlert->close();
}

void ViewController::onShortLinkJoin() {
    if (!ShortLinkManger::shared()._isJoinMeeting) {
        joinShortLink();
        return;
    }
    // 1000 is the confirm answer of showRejoinAlert. Any other answer keeps the current meeting
    // and ignores the link.
    if (showRejoinAlert() != 1000) return;
    isRejoinMeeting = true;
    m_leavingForLink = true;
    // The leave and the new link's request run side by side. If permissions arrive while the old
    // UI still shows, joinMeeting holds the join until onMeetingEnded.
    QuilloKit::shared().leaveMeeting();
    joinShortLink();
}

void ViewController::joinShortLink() {
    const QString link = AppSettings::text("joinShortURL");
    // With no link stored there is nothing to join, and no fallback happens.
    if (link.isNull()) return;
    const appshell::JoinLink parsed = ShortLinkManger::parseJoinLink(link);
    const QString site = QString::fromStdString(parsed.site);
    // The access code goes to the link's site only when it is an http(s) site, and to a site other than the
    // current one only after the user agreed to it by name.
    const QUrl siteUrl(site, QUrl::StrictMode);
    if (!siteUrl.isValid() || (siteUrl.scheme() != "http" && siteUrl.scheme() != "https") ||
        siteUrl.host().isEmpty()) {
        brelin::consoleLine("joinShortLink: the link names no http(s) site");
        fallBackToDefaultSite();
        return;
    }
    // A link of the current site joins without a question. Another site's host is shown to the
    // user, through the confirmForeignSite hook when one is set.
    if (!appshell::sameSite(site.toStdString(), ShortLinkManger::currentSite().toStdString())) {
        const QString host = QString::fromStdString(appshell::hostOf(site.toStdString()).value_or(""));
        const bool agreed = confirmForeignSite ? confirmForeignSite(host)
                                               : QMessageBox::question(window(), windowTitleOfMenuItem(appString("siteSet")),
                                                                       appString("joinOtherSite") + " " + host) ==
                                                     QMessageBox::Yes;
        if (!agreed) {
            brelin::consoleLine("joinShortLink: the join at another site was declined");
            fallBackToDefaultSite();
            return;
        }
        // Agreed: the link's site becomes the current site (stored, listed, its page loaded behind the
        // meeting once it answers, in place of a lost-network view of the former site), so that the next
        // link of it joins without asking again.
        m_startLinkSite.clear();
        // The page of the new site is checked and loaded only when storeSite reports success.
        if (AppDelegate::storeSite(site)) lostNetRetry();
    }
    isFromThirdMeeting = parsed.api;
    // An api link shrinks the window to zero size at its own centre, which leaves it out of sight
    // during the meeting.
    if (parsed.api && window()) window()->setGeometry(QRect(window()->geometry().center(), QSize(0, 0)));
    // The stored names go along (the site uses them only for a link made without names); with none stored,
    // the person is asked for a name only when the link carries none either.
    const QString accessCode = QString::fromStdString(parsed.accessCode);
    QString displayName, userName;
    // Uses only stored names and never asks here. named is false when no usable display name is
    // stored.
    const bool named = linkNames(displayName, userName, false);
    QPointer<ViewController> self(this);
    HttpManager::shared().getPermissions(
        site, accessCode, displayName, userName,
        [self, site, accessCode, named](const Json& reply) {
            if (!self) return;
            // A name is treated as needed only for code 400 with that exact message text.
            const bool nameNeeded = reply.is_object() && reply.value("code", Json()) == 400 &&
                                    reply.value("msg", Json()) == "a name is needed";
            QString name, user;
            // When a name was already sent, or none is needed, the reply goes straight on.
            // Otherwise the user is asked once and the request is made once more, and that second
            // reply goes on whatever it says.
            if (!nameNeeded || named) return self->onJoinPermissions(reply, site);
            if (!self->linkNames(name, user, true)) {
                brelin::consoleLine("joinShortLink: no name was given, the link is not followed");
                return;
            }
            HttpManager::shared().getPermissions(
                site, accessCode, name, user,
                [self, site](const Json& again) {
                    if (self) self->onJoinPermissions(again, site);
                },
                [self](const QString& error) {
                    if (self) self->showLinkFailure(error);
                });
        },
        [self](const QString& error) {
            if (self) self->showLinkFailure(error);
        });
}

QString ViewController::linkRefusal(const Json& reply) {
    // A locked meeting keeps its links: the same link joins once it is unlocked.
    const bool locked = reply.is_object() && reply.value("code", Json()) == 403 &&
                        reply.value("msg", Json()) == "meeting locked";
    // A 403 with "meeting locked" gets its own sentence. Every other refusal gets linkRefused.
    return appString(locked ? "linkLocked" : "linkRefused");
}

void ViewController::showLinkFailure(const QString& why, bool refused, const QString& sentence) {
    // The reason may be the service's own text: logged and reported, not at any length, and never shown.
    const QString reason = why.left(200);
    brelin::consoleLine("joinShortLink: the link could not be followed: " + reason.toStdString());
    // A link the site turned down gets the application's own sentence; one that did not reach the site, the
    // failure as the network layer names it.
    const QString shown = refused ? (sentence.isEmpty() ? appString("linkRefused") : sentence)
                                  : appString("linkFailed") + "\n" + reason;
    emit meetingEvent(
        {{"ev", "error"}, {"error", "joinLink: " + reason.toStdString()}, {"shown", shown.toStdString()}});
    // With the answerQuestion hook set, failures are only logged and emitted; no box is shown.
    if (answerQuestion) return;
    // Links handed over one after another share one box: the latest failure is the one it says.
    if (m_linkFailure) {
        m_linkFailure->setText(shown);
        m_linkFailure->raise();
        return;
    }
    auto* box =
        new QMessageBox(QMessageBox::Warning, appString("login_title"), shown, QMessageBox::Ok, window());
    box->setObjectName("linkFailure");
    // Plain text, so the network layer's words cannot be read as markup.
    box->setTextFormat(Qt::PlainText);
    // Modeless and freed when it closes, so a link that comes later can still find and reuse the
    // box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    keepWindowTitleWhole(box);
    m_linkFailure = box;
    box->open();
}

QString ViewController::userNameFor(const QString& displayName) {
    QString base;
    for (const QChar c : displayName.toLower())
        if (c.isLetterOrNumber() && base.size() < 32) base += c;
    if (base.isEmpty()) base = "user";
    return base + "-" + QString::number(QRandomGenerator::global()->generate() % 0x1000000u, 16).rightJustified(6, '0');
}

void ViewController::storeJoinNames(const Json& joinData) {
    if (!joinData.is_object()) return;
    const auto v = joinData.find("displayName");
    const QString displayName =
        v != joinData.end() && v->is_string() ? QString::fromStdString(v->get<std::string>()).trimmed() : QString();
    // The display name only: the user name stays this installation's own (a page form's default user name
    // would make two people one participant).
    if (displayName.isEmpty() || displayName.size() > 64) return;
    if (displayName != AppSettings::text("displayName")) AppSettings::setText("displayName", displayName);
}

// Fills both names from settings. Returns true only with a usable display name in hand. Without
// one and with ask false, it clears both names and returns false.
bool ViewController::linkNames(QString& displayName, QString& userName, bool ask) {
    displayName = AppSettings::text("displayName").trimmed();
    userName = AppSettings::text("userName").trimmed();
    if (displayName.isEmpty() || displayName.size() > 64) {
        displayName.clear();
        if (!ask) {
            userName.clear();
            return false;
        }
        QString suggested;
        if (const passwd* pw = getpwuid(getuid())) {
            // The suggestion is the first comma field of the account's full name, or the login
            // name when that field is empty.
            suggested = QString::fromLocal8Bit(pw->pw_gecos ? pw->pw_gecos : "").section(',', 0, 0).trimmed();
            if (suggested.isEmpty()) suggested = QString::fromLocal8Bit(pw->pw_name ? pw->pw_name : "");
        }
        emit meetingEvent({{"ev", "displayNameAsked"}, {"suggested", suggested.toStdString()}});
        if (askDisplayName) {
            displayName = askDisplayName(suggested).trimmed();
        } else {
            // The window may go while the question waits: neither it nor the dialog is used after that.
            QPointer<ViewController> self(this);
            QPointer<QInputDialog> dialog = new QInputDialog(window());
            dialog->setObjectName("displayNameQuestion");
            dialog->setWindowTitle(appString("login_title"));
            dialog->setLabelText(appString("yourName"));
            dialog->setInputMode(QInputDialog::TextInput);
            dialog->setTextValue(suggested);
            for (auto* label : dialog->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
            keepWindowTitleWhole(dialog);
            // exec() runs a nested event loop, during which the controller or the dialog's parent
            // window may be destroyed.
            const int result = dialog->exec();
            if (!self || !dialog) return false;
            displayName = result == QDialog::Accepted ? dialog->textValue().trimmed() : QString();
            delete dialog.data();
        }
        if (displayName.isEmpty()) return false;
        // An answer longer than 64 characters is cut to 64 before it is stored.
        displayName.truncate(64);
        AppSettings::setText("displayName", displayName);
    }
    if (userName.isEmpty() || userName.size() > 64) {
        // A missing or overlong user name is generated from the display name and kept, so the same
        // installation sends the same one next time.
        userName = userNameFor(displayName);
        AppSettings::setText("userName", userName);
    }
    return true;
}

void ViewController::onJoinPermissions(const Json& reply, const QString& site) {
    const auto code = reply.find("code");
    // Anything but an integer code of 200 is reported as a refusal. The service's msg is used as
    // the reason, or a fixed text when there is none.
    if (code == reply.end() || !code->is_number_integer() || code->get<std::int64_t>() != 200) {
        const auto msg = reply.find("msg");
        const QString said = msg != reply.end() && msg->is_string()
                                 ? QString::fromStdString(msg->get<std::string>())
                                 : QString("the service's answer is not understood");
        showLinkFailure(said, true, linkRefusal(reply));
        return;
    }
    const auto info = reply.find("permissionsInfo");
    const Json permissions = info != reply.end() && info->is_object() ? *info : Json();
    QPointer<ViewController> self(this);
    // The join runs on the next turn of the event loop, not from inside the network reply.
    // Permissions that are not an object reach joinMeeting as null, and it stops before joining.
    QTimer::singleShot(0, this, [self, permissions, site] {
        if (self) self->joinMeeting(QString(), true, permissions.is_object() ? &permissions : nullptr, site);
    });
}

void ViewController::onPendingShortURL(bool isJoinMeeting) {
    if (isJoinMeeting) {
        // Same confirm and leave as onShortLinkJoin, except that isRejoinMeeting is not set.
        if (showRejoinAlert() != 1000) return;
        m_leavingForLink = true;
        QuilloKit::shared().leaveMeeting();
    }
    QPointer<ViewController> self(this);
    ShortLinkManger::shared().resolveShortURL([self](const QString& text, bool same) {
        if (self) self->onShortURLResolved(text, same);
    });
}

void ViewController::onShortURLResolved(const QString& text, bool isSameSite) {
    if (isSameSite) {
        // On the same site the page's bridge performs the join, and the stored short URL is
        // dropped at once.
        if (_jsbridgeUtils) _jsbridgeUtils->shortLinkJoin(text.toStdString());
        AppSettings::remove("shortURL");
        AppSettings::defaults().synchronize();
        return;
    }
    // Another site: only an http(s) one becomes the current site, and only when the user agrees by name.
    const QUrl url(text, QUrl::StrictMode);
    // A resolved address that is not a valid http or https site with a host is dropped, and the
    // default site is set up instead.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty()) {
        AppSettings::remove("shortURL");
        fallBackToDefaultSite();
        return;
    }
    QPointer<ViewController> self(this);
    askQuestion("switchSite", appString("switchToOtherSite") + " " + url.host(), url.host(),
                [self, text](bool yes) {
                    if (!self) return;
                    if (!yes) {
                        brelin::consoleLine("shortURL: the switch to another site was declined");
                        AppSettings::remove("shortURL");
                        self->fallBackToDefaultSite();
                        return;
                    }
                    self->m_startLinkSite.clear();
                    SiteManager::shared()._mySite = text;
                    // The new site becomes siteKey only; the site list is left as it is.
                    AppSettings::setText("siteKey", text);
                    self->lostNetRetry();
                });
}

void ViewController::cancelShortLink() {
    // With no short URL stored there is nothing to resolve. Otherwise it is resolved again, the
    // same way as on page load.
    if (AppSettings::text("shortURL").isNull()) return;
    QPointer<ViewController> self(this);
    ShortLinkManger::shared().resolveShortURL([self](const QString& text, bool same) {
        if (self) self->onShortURLResolved(text, same);
    });
}

void ViewController::askQuestion(const QString& kind, const QString& text, const QString& detail,
                                 std::function<void(bool yes)> answer) {
    emit meetingEvent({{"ev", "question"}, {"kind", kind.toStdString()}, {"detail", detail.toStdString()}});
    // The hook answers at once and no box is shown.
    if (answerQuestion) return answer(answerQuestion(kind, detail));
    auto* box = new QMessageBox(QMessageBox::Question, appString("login_title"), text,
                                QMessageBox::Yes | QMessageBox::No, window());
    box->setObjectName(kind + "Question");
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // once makes answer run exactly once. A finish gives Yes or No, and a box destroyed without
    // finishing gives No.
    auto once = std::make_shared<bool>(false);
    connect(box, &QMessageBox::finished, box, [box, answer, once](int) {
        if (*once) return;
        *once = true;
        answer(box->standardButton(box->clickedButton()) == QMessageBox::Yes);
    });
    connect(box, &QObject::destroyed, [answer, once] {
        if (*once) return;
        *once = true;
        answer(false);
    });
    keepWindowTitleWhole(box);
    box->open();
}

int ViewController::showRejoinAlert() {
    emit meetingEvent({{"ev", "rejoinAlert"}});
    // The hook replaces the dialog and its 1000 or 1001 answer.
    if (rejoinAnswer) return rejoinAnswer();
    if (_rejoinAlert) _rejoinAlert->close();
    QMessageBox box(QMessageBox::Warning, appString("login_title"), appString("shortLinkToAnotherMeeting"));
    box.setObjectName("rejoinAlert");
    QPushButton* confirm = box.addButton(appString("confirm"), QMessageBox::AcceptRole);
    box.addButton(appString("cancel"), QMessageBox::RejectRole);
    // _rejoinAlert points at this dialog on the stack, so that a meeting that ends or disconnects
    // meanwhile closes it, which counts as not confirming.
    _rejoinAlert = &box;
    keepWindowTitleWhole(&box);
    box.exec();
    // Any way of closing other than the confirm button, Escape included, gives 1001.
    return box.clickedButton() == confirm ? 1000 : 1001;
}
