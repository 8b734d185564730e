// --automation: the application driven by JSON lines on standard input, its events printed as JSON lines
// on standard output (other console lines are not JSON objects with "ev"). Alerts of the meeting UI are
// answered with their first button (and printed).
//
// Commands: {"cmd":"pageJs","js":TEXT[,"id":X]} -> {"ev":"pageJs","id":X,"result":VALUE}
//           {"cmd":"pageJoin","meetingId":N[,"password":P,"displayName":D,"userName":U]} (the page's own
//           join)
//           {"cmd":"shot","path":FILE} -> {"ev":"shot","path":FILE,"saved":BOOL}
//           {"cmd":"windows"} -> {"ev":"windows","windows":[{"name","title","visible"}...]}
//           {"cmd":"rejoinAnswer","answer":"confirm"|"cancel"} (the answer of later rejoin questions)
//           {"cmd":"textWalk","needles":[TEXT...]} -> {"ev":"textWalk","texts":N,"faults":[..],"seen":[..]}
//           (every widget's texts: none read as HTML or as a mnemonic; how often each needle is shown)
//           {"cmd":"showTips"} -> {"ev":"showTips","shown":N} (every visible widget's tooltip shown in turn)
//           {"cmd":"questionAnswer","answer":"yes"|"no"} -> {"ev":"questionAnswer",...} (the answer of later
//           "question" events: another site from a short link, an address off the site)
//           {"cmd":"filePanel","path":FILE|""} -> {"ev":"filePanelAnswered","path":FILE,"left":N} (answers the
//           oldest open file panel as the user would: FILE chosen, "" cancelled)
//           {"cmd":"leaveMeeting"} -> {"ev":"leaveMeeting"} (leaves the meeting as its leave button does; the
//           application stays)
//           {"cmd":"quit"}
//           the chat's commands: toggleChat, chatReceiver, chatSend, chatUpload, chatJs
//           (MessageUI/ChatAutomation.cpp)
//           the meeting window's: toolbarClick, layout, tiles, userRows, shareState, shareTool, clock,
//           whiteboard (src/MeetingAutomation.cpp)
// Events: pageLoaded, meetingJoined, meetingLeft, meetingClosed, meetingDisconnected, userJoined,
// userUpdated, userLeft, hostChanged, meetingReady, notification, uiDestroyed, lostNet, lostNetGone (the
// lost-network view went again), siteView, alert,
// rejoinAlert, siteSet, question ({"kind","detail"}), filePanel ({"mode","directory","name"}: a file panel
// opened; it waits for a "filePanel" command), foreignSite (a join link of another site, agreed to),
// displayNameAsked ({"suggested"}: a link made without names and no stored name; the suggestion is taken), error.
#pragma once

#include <QObject>
#include <memory>
#include <nlohmann/json.hpp>

class AppDelegate;
class QSocketNotifier;

class Automation : public QObject {
    Q_OBJECT
public:
    explicit Automation(AppDelegate* app);
    ~Automation() override;

    static void print(const nlohmann::json& event);
    void handleLine(const QByteArray& line);

private:
    void p_read();
    class FirstButton;
    class WaitingPanels;
    AppDelegate* m_app;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
    std::unique_ptr<FirstButton> m_alerts;
    std::unique_ptr<WaitingPanels> m_panels;
};
