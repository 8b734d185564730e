/*
 * Runs the application's life from launch to quit. launch clears leftovers of an earlier run,
 * reads the stored site into SiteManager, wipes website data on a first launch, builds the
 * "loginWindow" with its view controller and menus, and checks for updates once a site is known.
 * Later starts reach handleArguments: "--site" values are stored, web short links are kept under
 * "shortURL", and other non-option texts go to openURLs, which saves only the first "ovmtg5:" link
 * that carries an access code and posts "shortLinkJoin". Windows are found by object name, and a
 * visible "meetingWindow" is brought forward ahead of the login window.
 */
#include "AppDelegate.h"

#include "PartialFiles.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QMenuBar>
#include <QTimer>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "AboutUSWindowController.h"
#include "AppSettings.h"
#include "AppShellRules.h"
#include "HttpManager.h"
#include "LogRedact.h"
#include "MacFileOperateManager.h"
#include "NotificationCenter.h"
#include "QuilloKit.h"
#include "ShortLinkManger.h"
#include "SiteManager.h"
#include "VersionUpManager.h"
#include "ViewController.h"
#include "ui/mainUI/MeetingWindowController.h"

#ifndef BRELIN_HELP_URL
#define BRELIN_HELP_URL BRELIN_DEFAULT_SITE "/help"
#endif

AppDelegate::AppDelegate() = default;

// m_window and m_about are QPointers, so a window Qt has already destroyed reads as null here and
// delete does nothing; unregistering first keeps the screen-share observer, which captures this,
// from running on a deleted delegate.
AppDelegate::~AppDelegate() {
    brelin::MainPageFileOperations::setShared(nullptr);
    NotificationCenter::defaultCenter().unregister(this);
    setQuilloApplicationMenu(nullptr);
    delete m_window;
    delete m_about;
}

bool AppDelegate::storeSite(const QString& site) {
    const QUrl url(site, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "http" && url.scheme() != "https"))
        return false;
    auto& d = AppSettings::defaults();
    // A missing or non-array "siteList" is replaced by an empty array, so push_back below always
    // acts on an array.
    nlohmann::json list = d.object("siteList").value_or(nlohmann::json::array());
    if (!list.is_array()) list = nlohmann::json::array();
    const bool listed = std::find(list.begin(), list.end(), nlohmann::json(site.toStdString())) != list.end();
    // Every start with --site gives the same site: the settings file is written only when it changes.
    if (!listed || AppSettings::text("siteKey") != site) {
        d.setString("siteKey", site);
        if (!listed) list.push_back(site.toStdString());
        d.setObject("siteList", list);
        d.synchronize();
    }
    // Set even when nothing was written, so the running session always uses the site just given.
    SiteManager::shared()._mySite = site;
    return true;
}

namespace {
// The http(s) site of the join link the start hands on (as main does: the first "ovmtg5:" link when it
// carries an access code, else the last web short link), or an empty text.
QString siteOfStartLink(const QStringList& args) {
    auto httpSite = [](const std::string& site) {
        const QUrl url(QString::fromStdString(site), QUrl::StrictMode);
        return url.isValid() && !url.host().isEmpty() && (url.scheme() == "http" || url.scheme() == "https")
                   ? QString::fromStdString(site)
                   : QString();
    };
    QString web;
    bool firstScheme = true;
    for (const QString& a : args) {
        // Only the first "ovmtg5:" link counts: when it lacks "accessCode" or its site is not
        // http(s), later ones are skipped and the web fallback decides. Each web short link
        // overwrites web, so the last one wins, even when its prefix yields empty text.
        if (a.startsWith("ovmtg5:")) {
            if (firstScheme && a.contains("accessCode")) {
                const QString site = httpSite(appshell::parseJoinLink(a.toStdString()).site);
                if (!site.isEmpty()) return site;
            }
            firstScheme = false;
        } else if (appshell::isWebShortLink(a.toStdString())) {
            web = httpSite(appshell::shortLinkPrefix(a.toStdString()));
        }
    }
    return web;
}
}  // namespace

void AppDelegate::launch(const QStringList& startLinks) {
    // What a killed run was still writing (a download, an update) is not a file anybody chose.
    if (const int removed = partialfiles::cleanLeftovers())
        brelin::consoleLine("unfinished files of an earlier run removed: " + std::to_string(removed));
    brelin::MainPageFileOperations::setShared(&MacFileOperateManager::shared());
    const QString site = AppSettings::text("siteKey");
    // A null text means no "siteKey" is stored at all; _mySite gets a non-null empty string
    // instead, and the null check below still sees the difference.
    SiteManager::shared()._mySite = site.isNull() ? QString("") : site;

    // A first launch starts from no website data at all (the main window marks the launch handled).
    const nlohmann::json first = PlistFileManager::shared().value("firstLaunch");
    // A missing, non-string or empty "firstLaunch" value all count as a first launch.
    if (!first.is_string() || first.get<std::string>().empty()) removeWebsiteDataFolders();

    m_window = new QMainWindow();
    m_window->setObjectName("loginWindow");
    m_viewController = new ViewController(m_window);
    // No site kept yet and started by a link: its site, not the build's default, is the first one asked for.
    if (site.isNull()) m_viewController->setStartLinkSite(siteOfStartLink(startLinks));
    m_window->setCentralWidget(m_viewController);
    setupMainMenu();
    // Only a bool "isStart" changes the flag; a missing or differently typed value leaves it as it
    // was.
    NotificationCenter::defaultCenter().observe(this, "SelfStartScreenShare",
                                                [this](const MtgNotification& n) {
                                                    const QVariant start = n.userInfo.value("isStart");
                                                    if (start.typeId() == QMetaType::Bool)
                                                        _isSelfStartScreenShare = start.toBool();
                                                });
    connect(m_viewController, &ViewController::aboutRequested, this, &AppDelegate::p_aboutUS);
    // viewDidLoad is given m_appMenu, so setupMainMenu must have run before this line.
    m_viewController->viewDidLoad(m_appMenu);
    m_window->show();
    // No update check while no site is set, such as a first start whose site is still to be
    // chosen.
    if (!SiteManager::shared()._mySite.isEmpty())
        VersionUpManager::checkVersion(VersionUpManager::actionsFor(applicationUpdater()));
}

void AppDelegate::setupMainMenu() {
    QMenuBar* bar = m_window->menuBar();
    m_appMenu = bar->addMenu(QGuiApplication::applicationDisplayName());
    QAction* about = m_appMenu->addAction(appString("about"));
    connect(about, &QAction::triggered, this, &AppDelegate::p_aboutUS);
    m_appMenu->addSeparator();
    QAction* front = m_appMenu->addAction(appString("showMainWindow"));
    connect(front, &QAction::triggered, this, [this] { bringWindowToFront(true); });
    m_appMenu->addSeparator();
    m_appMenu->addSeparator();
    QAction* quit = m_appMenu->addAction(appString("quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &AppDelegate::terminate);

    QMenu* edit = bar->addMenu("Edit");
    // Each Edit item looks up the web view when triggered, so it follows the page current at that
    // moment and does nothing once the view controller or its web view is gone.
    auto pageAction = [this, edit](const char* title, QWebEnginePage::WebAction action, QKeySequence keys) {
        QAction* a = edit->addAction(title);
        a->setShortcut(keys);
        connect(a, &QAction::triggered, this, [this, action] {
            if (m_viewController && m_viewController->webView())
                m_viewController->webView()->triggerPageAction(action);
        });
    };
    pageAction("Cut", QWebEnginePage::Cut, QKeySequence::Cut);
    pageAction("Copy", QWebEnginePage::Copy, QKeySequence::Copy);
    pageAction("Paste", QWebEnginePage::Paste, QKeySequence::Paste);
    pageAction("Select All", QWebEnginePage::SelectAll, QKeySequence::SelectAll);

    QMenu* help = bar->addMenu("Help");
    QAction* helpItem = help->addAction(appString("help"));
    connect(helpItem, &QAction::triggered, this, &AppDelegate::p_helpME);
    setQuilloApplicationMenu(m_appMenu);
}

namespace {
// While the meeting window is up the site page stays closed behind it: a link brings the meeting forward.
bool meetingWindowShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "meetingWindow" && w->isVisible()) return true;
    return false;
}
}  // namespace

void AppDelegate::openURLs(const QStringList& urls) {
    if (urls.isEmpty()) return;
    const QString first = urls.first();
    const QUrl url(first);
    // QUrl lowercases the scheme, so "OVMTG5:..." passes the first test but fails the exact prefix
    // test. Only the first text is looked at; any others are dropped.
    if (url.scheme() != "ovmtg5" || !first.startsWith("ovmtg5:")) return;
    if (!first.contains("accessCode")) return;
    AppSettings::setText("joinShortURL", first);
    NotificationCenter::defaultCenter().post("shortLinkJoin");
    bringWindowToFront(meetingWindowShown());
}

void AppDelegate::handleArguments(const QStringList& args) {
    if (args.isEmpty()) {
        // No arguments is the reopen; it counts as having visible windows when any top-level
        // widget is shown.
        bool visible = false;
        for (QWidget* w : QApplication::topLevelWidgets()) visible = visible || w->isVisible();
        applicationShouldHandleReopen(visible);
        return;
    }
    QStringList links;
    for (int i = 0; i < args.size(); ++i) {
        // "--site" takes the next argument as its value; a trailing "--site" with nothing after it
        // falls through to the checks below. The page reloads only when the site was accepted.
        if (args[i] == "--site" && i + 1 < args.size()) {
            const QString site = args[++i];
            if (storeSite(site) && m_viewController) m_viewController->loadSite();
        } else if (appshell::isWebShortLink(args[i].toStdString())) {
            openShortLink(args[i]);
        } else if (!args[i].startsWith("--")) {
            links << args[i];
        }
    }
    // Called even when no link was collected; openURLs then returns at once.
    openURLs(links);
}

void AppDelegate::openShortLink(const QString& link) {
    AppSettings::setText("shortURL", link);
    AppSettings::defaults().synchronize();
    bringWindowToFront(meetingWindowShown());
    // A page already loaded hears of it now, and so does a first start that waits for this link to name its
    // site; otherwise the next finished load picks it up.
    if (m_viewController && (m_viewController->pageReady() || m_viewController->awaitsStartLink())) {
        // The check may answer after the view controller is gone; the QPointer then reads null and
        // the callback does nothing.
        QPointer<ViewController> vc(m_viewController);
        ShortLinkManger::shared().checkPendingShortURL([vc](bool joined) {
            if (vc) vc->onPendingShortURL(joined);
        });
    }
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    // Returns before anything is brought forward, so a reopen during the user's own screen share
    // leaves every window where it is.
    if (_isSelfStartScreenShare) return false;
    bringWindowToFront(hasVisibleWindows);
    return true;
}

void AppDelegate::bringWindowToFront(bool hasVisibleWindows) {
    const auto windows = QApplication::topLevelWidgets();
    auto front = [](QWidget* w) {
        w->show();
        w->raise();
        w->activateWindow();
    };
    // With visible windows, a visible meeting window wins; otherwise the last "loginWindow" in
    // top-level order comes forward. Without visible windows, every "loginWindow" comes forward,
    // and when there is only one top-level widget it comes forward too, provided it is a window
    // and not a menu.
    if (hasVisibleWindows) {
        for (QWidget* w : windows) {
            if (w->objectName() == "meetingWindow" && w->isVisible()) {
                front(w);
                return;
            }
        }
        QWidget* last = nullptr;
        for (QWidget* w : windows)
            if (w->objectName() == "loginWindow") last = w;
        if (last) front(last);
        return;
    }
    for (QWidget* w : windows) {
        if (w->objectName() == "loginWindow")
            front(w);
        else if (windows.size() < 2 && w->isWindow() && !w->inherits("QMenu"))
            front(w);
    }
}

void AppDelegate::terminate() {
    // The nested loop below can deliver another quit, so a second call returns here instead of
    // leaving twice.
    if (m_terminating) return;
    m_terminating = true;
    auto& kit = QuilloKit::shared();
    // Read before leaveMeeting, which may already change both answers.
    const bool inMeeting = kit.hasShowUI() || kit.mainModule();
    kit.leaveMeeting();
    AppSettings::remove("shortURL");
    AppSettings::remove("joinShortURL");
    if (inMeeting && m_viewController) {
        // The others see a leave, not a lost connection: up to 3 s for the meeting UI to go.
        QEventLoop loop;
        connect(m_viewController, &ViewController::meetingEvent, &loop, [&loop](const nlohmann::json& e) {
            if (e.value("ev", "") == "uiDestroyed") loop.quit();
        });
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        // Checked again after leaveMeeting: when the meeting UI is already gone, there is no wait
        // at all. The connection dies with loop, so a later "uiDestroyed" reaches nothing.
        if (kit.hasShowUI() || kit.mainModule()) loop.exec();
    }
    QCoreApplication::exit(0);
}

void AppDelegate::p_aboutUS() {
    brelin::consoleLine("p_aboutUS");
    // Made once and reused; if the about window is destroyed elsewhere, the QPointer reads null
    // and a new one is made.
    if (!m_about) m_about = new AboutUSWindowController();
    m_about->present();
}

QUrl AppDelegate::helpAddress() {
    // The help of the site in use; the build's address only while no http(s) site is set.
    QString site = SiteManager::shared()._mySite;
    if (site.isEmpty()) site = AppSettings::text("siteKey");
    QUrl url(site.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "http" && url.scheme() != "https"))
        return QUrl(QStringLiteral(BRELIN_HELP_URL));
    QString path = url.path();
    while (path.endsWith('/')) path.chop(1);
    url.setPath(path + "/help");
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

void AppDelegate::p_helpME() {
    QDesktopServices::openUrl(helpAddress());
}
