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
//           {"cmd":"quit"}
//           the chat's commands: toggleChat, chatReceiver, chatSend, chatUpload, chatJs (MessageUI/ChatAutomation.cpp)
//           the meeting window's: toolbarClick, tiles, userRows, shareState, shareTool, whiteboard
//           (src/MeetingAutomation.cpp)
// Events: pageLoaded, meetingJoined, meetingLeft, meetingClosed, meetingDisconnected, userJoined,
// userUpdated, userLeft, hostChanged, meetingReady, notification, uiDestroyed, lostNet, siteView, alert,
// rejoinAlert, siteSet, foreignSite (a join link of another site, agreed to), error.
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
    AppDelegate* m_app;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
    std::unique_ptr<FirstButton> m_alerts;
};
