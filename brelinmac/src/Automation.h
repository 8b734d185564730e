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
//           {"cmd":"filePanel","files":[PATH...]} -> {"ev":"filePanelArmed","queued":N} (the answer of the next
//           open or save panel not yet answered: those files, none for a cancel). Every panel asked for prints
//           {"ev":"filePanel","mode":"openFile"|"openFiles"|"saveFile"|"directory","suggestedName":S,
//           "directory":D,"chosen":[PATH...]}; a panel with no answer queued is cancelled.
//           {"cmd":"quit"}
//           the chat's commands: toggleChat, chatReceiver, chatSend, chatUpload, chatJs (MessageUI/ChatAutomation.cpp)
// Events: pageLoaded, meetingJoined, meetingLeft, meetingClosed, meetingDisconnected, userJoined,
// userUpdated, userLeft, hostChanged, meetingReady, notification, uiDestroyed, lostNet, siteView, alert,
// rejoinAlert, siteSet, error.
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
    class AnsweredPanels;
    AppDelegate* m_app;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
    std::unique_ptr<FirstButton> m_alerts;
    std::unique_ptr<AnsweredPanels> m_panels;
};
