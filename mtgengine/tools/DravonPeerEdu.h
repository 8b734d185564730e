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

// {"op":"recordRaw","path":"/Mtg/LockScreen","type":13,"json":{"lock":true},"action":3}
// Writes a "/Mtg" record as it is, past the control object's senders and their checks (tests of the
// receivers' writer checks). Action 1 create, 3 update (the default).
class RawMtgRecord : public mtg::CMtgPduJson {
public:
    RawMtgRecord(uint16_t type, json body) : CMtgPduJson(type), m_body(std::move(body)) {}

protected:
    void _toJson(json& j) const override { j = m_body; }
    void _fromJson(const json&) override {}

private:
    json m_body;
};

inline bool RunRecordRaw(mtg::MtgEngineImpl* engine, const json& cmd, int& ret, std::string& error) {
    std::string path;
    uint64_t type = 0, action = 3;
    if (!TextMember(cmd, "path", path, error) || !UIntMember(cmd, "type", 255, type, error) ||
        !UIntMember(cmd, "action", 3, action, error))
        return false;
    if (path.rfind("/Mtg/", 0) != 0 || !cmd.contains("json") || !cmd["json"].is_object()) {
        error = "\"path\" must be under /Mtg/ and \"json\" an object";
        return false;
    }
    if (!engine || !engine->control()) {
        ret = 6;
        return true;
    }
    RawMtgRecord record(static_cast<uint16_t>(type), cmd["json"]);
    auto* block = new CRtMessageBlock(static_cast<uint32_t>(record.Length()));
    if (record.Encode(*block) != 0) {
        block->DestroyChained();
        error = "record too long";
        return false;
    }
    int r = -1;
    RtRunOnThreadSyn(engine->engineThread(), [&] {
        r = engine->control()->_updateOxemData(OXEM_DATA_TYPE_BINARY, static_cast<uint8_t>(action),
                                               OXEM_ATTRIB_SERVER_DECIDES, path.c_str(), block, 0, 0, 0);
        return 0;
    });
    ret = r;
    return true;
}
