// dravon_peer's classroom, chat-permission, meeting-lock, host-password and sorted-list commands, and the
// classroom events. Included by dravon_peer.cpp after its Print, TextMember, UIntMember and BoolMember.
//
//   {"op":"edu","call":"openCallRoll","host":"https://.."}     also openExamination
//   {"op":"edu","call":"startCallRoll","host":"https://..","attendee":"https://.."}   also startExamination
//   {"op":"edu","call":"stopCallRoll"}                         also stopExamination
//   {"op":"edu","call":"setMeetingState","state":N}   {"op":"edu","call":"lockScreen","lock":true}
//   {"op":"edu","call":"setChatPermission","permission":N}
//   {"op":"edu","call":"lockMeeting"}   {"op":"edu","call":"unlockMeeting"}
//   {"op":"edu","call":"checkHostPwd","password":".."}   (the password is never printed back)
//   {"op":"edu","call":"sendSortedUserList","list":"[..]"}
// Classroom events: callRollHostOpen, callRollStart, callRollStop, examinationHostOpen, examinationStart,
// examinationStop, meetingState, lockScreen, chatPermission. The lock, host-password and sorted-list
// answers are the control object's events (lockMeetingStatus, lockMeeting, checkHostPwdResult, ...).
#pragma once

class EduPrinter : public mtg::IEduControlEvHandler {
public:
    void onCallRollHostOpen(uint32_t uid, const char* host) override {
        Print({{"ev", "callRollHostOpen"}, {"uid", uid}, {"host", Text(host)}});
    }
    void onCallRollStart(uint32_t uid, const char* host, const char* attendee) override {
        Print({{"ev", "callRollStart"}, {"uid", uid}, {"host", Text(host)}, {"attendee", Text(attendee)}});
    }
    void onCallRollStop(uint32_t uid) override { Print({{"ev", "callRollStop"}, {"uid", uid}}); }
    void onExaminationHostOpen(uint32_t uid, const char* host) override {
        Print({{"ev", "examinationHostOpen"}, {"uid", uid}, {"host", Text(host)}});
    }
    void onExaminationStart(uint32_t uid, const char* host, const char* attendee) override {
        Print({{"ev", "examinationStart"}, {"uid", uid}, {"host", Text(host)}, {"attendee", Text(attendee)}});
    }
    void onExaminationStop(uint32_t uid) override { Print({{"ev", "examinationStop"}, {"uid", uid}}); }
    void onMeetingState(mtg::MtgState state, uint64_t time) override {
        Print({{"ev", "meetingState"}, {"state", static_cast<int>(state)}, {"time", time}});
    }
    void onLockScreen(bool lock) override { Print({{"ev", "lockScreen"}, {"lock", lock}}); }
    void onChatPermission(mtg::MtgChatPermission p) override {
        Print({{"ev", "chatPermission"}, {"permission", static_cast<int>(p)}});
    }
};

// Runs one "edu" command. False with `error` for a bad command; `ret` is the operation's result.
inline bool RunEdu(mtg::IMtgControl* c, mtg::IEduControl* e, const json& cmd, int& ret, std::string& error) {
    if (!c || !e) {
        error = "no control object";
        return false;
    }
    std::string call, host, attendee, password, list;
    uint64_t state = 0, permission = 0;
    bool lock = false;
    if (!TextMember(cmd, "call", call, error) || !TextMember(cmd, "host", host, error) ||
        !TextMember(cmd, "attendee", attendee, error) || !TextMember(cmd, "password", password, error) ||
        !TextMember(cmd, "list", list, error) || !UIntMember(cmd, "state", INT32_MAX, state, error) ||
        !UIntMember(cmd, "permission", INT32_MAX, permission, error) || !BoolMember(cmd, "lock", lock, error))
        return false;
    if (call == "openCallRoll") ret = e->openCallRoll(host.c_str());
    else if (call == "startCallRoll") ret = e->startCallRoll(host.c_str(), attendee.c_str());
    else if (call == "stopCallRoll") ret = e->stopCallRoll();
    else if (call == "openExamination") ret = e->openExamination(host.c_str());
    else if (call == "startExamination") ret = e->startExamination(host.c_str(), attendee.c_str());
    else if (call == "stopExamination") ret = e->stopExamination();
    else if (call == "setMeetingState") ret = e->setMeetingState(static_cast<mtg::MtgState>(state));
    else if (call == "lockScreen") ret = e->lockScreen(lock);
    else if (call == "setChatPermission") ret = c->setChatPermission(static_cast<mtg::MtgChatPermission>(permission));
    else if (call == "lockMeeting") ret = c->lockMeeting();
    else if (call == "unlockMeeting") ret = c->unlockMeeting();
    else if (call == "checkHostPwd") ret = c->checkHostPwd(password.c_str());
    else if (call == "sendSortedUserList") ret = c->sendSortedUserList(list.c_str());
    else {
        error = "unknown call";
        return false;
    }
    return true;
}
