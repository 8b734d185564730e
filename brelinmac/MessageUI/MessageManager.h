// The in-meeting chat's manager, as far as the main window reaches it: it is told the chat configuration
// and the meeting's events. The chat window, its page and its transfers come with the chat; until then
// the manager keeps the configuration and the meeting's state only.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "ConfigOption.h"

enum class RemoveUserReason { none, other, callInterrput };

class MessageManager {
public:
    static MessageManager& shared() {
        static MessageManager instance;
        return instance;
    }
    void configure(const brelin::ConfigOption& option) { m_option = option; }
    void onMeetingJoined(int64_t selfUid) { m_selfUid = selfUid, m_inMeeting = true; }
    void onMeetingLeft() { m_inMeeting = false, meetingReady = false; }
    void onMeetingReady() { meetingReady = true; }
    void userJoined(const QString& uid, const QString& displayName) { (void)uid, (void)displayName; }
    void userUpdated(int64_t uid, const QString& displayName) { (void)uid, (void)displayName; }
    void userLeft(int64_t uid, RemoveUserReason reason) { (void)uid, (void)reason; }
    void changeHost(int64_t uid) { (void)uid; }
    void resetUserList() {}
    void closeChatWindow() {}
    void presentChatWindow(QWidget* parentWindow) { (void)parentWindow; }
    bool hasWindowController() const { return false; }

    const brelin::ConfigOption& option() const { return m_option; }
    bool inMeeting() const { return m_inMeeting; }
    bool meetingReady = false;

private:
    brelin::ConfigOption m_option;
    int64_t m_selfUid = 0;
    bool m_inMeeting = false;
};
