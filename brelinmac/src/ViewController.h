// The main window ("loginWindow") and its content: the site's page in a ContentWebView with the page bridge
// and its handlers, the site check before the page loads, the page's join and the meeting's callbacks.
#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QWebEngineView>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "QuilloKit.h"
#include "bridge/JstBridgeUtils.h"
#include "bridge/WKTessamir.h"
#include "ui/switchSite/LostIntnetView.h"
#include "ui/switchSite/SetSite.h"

class QMenu;
using JstBridgeUtils = brelin::JstBridgeUtils;

// The page's web view: Back and Reload never show in its context menu.
class ContentWebView : public QWebEngineView {
    Q_OBJECT
public:
    using QWebEngineView::QWebEngineView;
    BridgePage* bridgePage() const { return qobject_cast<BridgePage*>(page()); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class ViewController : public QWidget, public SwitchSiteDelegate, public LostNetDelegate {
    Q_OBJECT
public:
    explicit ViewController(QWidget* parent = nullptr);
    ~ViewController() override;

    // Set-up once the window and its menus exist.
    void viewDidLoad(QMenu* applicationMenu);
    void loadSite();
    void setupDefaultSites();
    // A first start by a join link that names its site: the build's default site is not stored nor loaded
    // before the link is answered; the link's site becomes the site when the user agrees to it, the default
    // otherwise (fallBackToDefaultSite).
    void setStartLinkSite(const QString& site) { m_startLinkSite = site; }
    void fallBackToDefaultSite();
    bool awaitsStartLink() const;
    void clearWebCache();
    void loadWebPage(const QString& url);
    void onSiteValidation(const nlohmann::json& reply, const QString& site);
    // The lost-network view over the page; `pageStopped`: the page's own process ended (the view says so).
    void showLostNetView(bool pageStopped = false);
    void removeLostNetView();
    void showSiteView();
    void lostNetRetry() override;
    void lostNetCheckSite() override { showSiteView(); }
    void switchSiteDidFinish() override;
    void switchSiteDidCancel() override;
    SetSite* siteView() const { return m_setSite; }
    LostIntnetView* lostNetView() const { return m_lostNet; }

    // The page's join and the meeting.
    void joinMeeting(const QString& joinData, bool shortLink = false,
                     const nlohmann::json* permissions = nullptr, const QString& site = QString());
    bool checkAVPermission() { return true; }
    void p_leaveMeeting();
    void p_exitMeeting();
    void onMeetingEnded();
    void onMeetingDisconnected();

    // The link roads: join links ("shortLinkJoin") and waiting web short links ("shortURL").
    void onShortLinkJoin();
    void joinShortLink();
    void onJoinPermissions(const nlohmann::json& reply, const QString& site);
    // A join link that could not be followed: said on the console, as an "error" event and in a box (one box
    // at a time: a later failure replaces the text of the one shown). `refused`: the site answered and
    // turned the link down; the box then gives the application's own sentence ("linkRefused"), never the
    // site's text, which goes to the console and the event only (`sentence`: the one for how it was refused).
    void showLinkFailure(const QString& why, bool refused = false, const QString& sentence = QString());
    // The sentence for a site's refusal of a link: a locked meeting (403 "meeting locked") says so, as the
    // same link joins once it is unlocked; any other refusal is an unknown or expired link.
    static QString linkRefusal(const nlohmann::json& reply);
    // The names a link made without names joins with: the stored display name (that of the page's last join,
    // or of an earlier answer), else the person's answer to a name question (prefilled with the system user's
    // name), and the user name of this installation (derived from the display name once, and kept). false: no
    // name (with `ask` false: none stored; else the question cancelled).
    bool linkNames(QString& displayName, QString& userName, bool ask);
    // Keeps the display name a join used for the joins by links made without names.
    static void storeJoinNames(const nlohmann::json& joinData);
    // The user name of this installation for a display name: its letters and digits, lower case, and a random
    // part of its own, so that two people of the same name are two participants.
    static QString userNameFor(const QString& displayName);
    // The name question (the default asks with a small dialog; the automation puts in its own); "" cancels.
    std::function<QString(const QString& suggested)> askDisplayName;
    void onPendingShortURL(bool isJoinMeeting);
    void onShortURLResolved(const QString& text, bool isSameSite);
    void cancelShortLink();
    // The rejoin question; 1000 for "confirm".
    int showRejoinAlert();
    // The questions (the defaults ask with message boxes; the automation and tests put in their own).
    std::function<int()> rejoinAnswer;
    std::function<bool(const QString& host)> confirmForeignSite;
    // The answer of the other yes/no questions ("switchSite": a short link's other site becomes the stored
    // site; "openAddress": the page opens an address off the site), in place of a message box.
    std::function<bool(const QString& kind, const QString& detail)> answerQuestion;
    // Asks a yes/no question (announced as a "question" event); `answer` is called once, maybe later.
    void askQuestion(const QString& kind, const QString& text, const QString& detail,
                     std::function<void(bool yes)> answer);

    // The main window's first size on a screen of that size: three quarters of it, never below 1200 x 704.
    static QSize firstWindowSize(const QSize& screen);

    ContentWebView* webView() const { return m_webView; }
    WKTessamir* bridge() const { return m_bridge.get(); }
    JstBridgeUtils* handlers() const { return _jsbridgeUtils.get(); }
    bool isJoinMeeting() const { return m_isJoinMeeting; }
    bool pageReady() const { return m_pageReady; }
    bool lostNetShown() const { return m_lostNet && m_lostNet->isVisible(); }
    // What the meeting UI library reports to (handed to it at every join).
    std::shared_ptr<QuilloDelegate> meetingDelegate() const;

signals:
    // The meeting window's More -> About: the application shows its About window.
    void aboutRequested();
    // The page bridge's first round trip of a load: the page's "overLoad" was answered.
    void pageLoaded(const QString& url);
    void meetingEvent(const nlohmann::json& event);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Callbacks;
    void p_configWindow();
    QWidget* p_window() const { return window(); }

    QPointer<ContentWebView> m_webView;
    std::shared_ptr<JstBridgeUtils> _jsbridgeUtils;
    std::unique_ptr<WKTessamir> m_bridge;
    std::shared_ptr<Callbacks> m_callbacks;
    QPointer<LostIntnetView> m_lostNet;
    QPointer<SetSite> m_setSite;
    bool hasDidLoad = false;
    bool isRejoinMeeting = false;
    // A link's meeting asked for while the current one is being left for it: the kit takes no second meeting
    // until the first has gone, so the join waits for the end of the one being left.
    bool m_leavingForLink = false;
    std::function<void()> m_joinAfterLeave;
    bool isFromThirdMeeting = false;
    bool m_isJoinMeeting = false;
    bool m_pageReady = false;
    QString m_startLinkSite;
    QPointer<QWidget> _rejoinAlert;
    QPointer<QMessageBox> m_linkFailure;
};
