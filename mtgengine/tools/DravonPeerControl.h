// dravon_peer's control commands and events: roles, the synchronised layout and permissions. Included by
// dravon_peer.cpp after its Print, TextMember and UIntMember.
//
//   {"op":"ctrl","call":"setHost","uid":N}          also setPresenter, setSyncer
//   {"op":"ctrl","call":"setMeetingSyncType","type":T}   {"op":"ctrl","call":"setFollowPresenterType","type":T}
//   {"op":"ctrl","call":"setMeetingSyncInfo","layout":L,"fixed":true,"items":[{"uid":N,"sourceId":"..",
//        "dataType":0,"fullScreen":false,"pos":0},..]}
//   {"op":"ctrl","call":"addGlobalPermission","bits":B,"onlyCurrent":true}   also removeGlobalPermission
//   {"op":"ctrl","call":"addGlobalPresenterPermission","bits":B}          also removeGlobalPresenterPermission
//   {"op":"ctrl","call":"addPermission","uid":N,"bits":B}                 also removePermission
//   {"op":"ctrl","call":"addVideoPermission","uid":N,"sourceId":"..","firstly":true}
//   {"op":"ctrl","call":"removeVideoPermission","uid":N,"sourceId":".."}
//   {"op":"ctrl","call":"setAnnotationPermission","type":T,"allowed":true}   also setShareDataPermission
//   {"op":"ctrl","call":"state"}   answers the role holders, sync and follow types, the four switches and the
//        meeting's open time ("openTime", server seconds)
//   {"op":"ctrl","call":"param","key":".."}   answers the configuration's text for the key ("found" false
//        when it has none)
// Control events are printed as {"ev":"modifyHost","old":..,"new":..} and so on.
#pragma once

// mtg/IMtgControl.h is included by dravon_peer.cpp before its own namespace.

// The control events are printed by dravon_peer.cpp's ControlPrinter; BoolMember is its own too.

// Runs one "ctrl" command. False with `error` for a bad command; `ret` is the operation's result. The
// "state" call prints its own answer and sets `printed`.
inline bool RunControl(mtg::IMtgControl* c, const json& cmd, int& ret, std::string& error, bool& printed) {
    if (!c) {
        error = "no control object";
        return false;
    }
    std::string call, sourceId;
    uint64_t uid = 0, bits = 0, type = 0, layout = 0;
    bool onlyCurrent = false, allowed = false, firstly = false, fixed = false;
    if (!TextMember(cmd, "call", call, error) || !TextMember(cmd, "sourceId", sourceId, error) ||
        !UIntMember(cmd, "uid", UINT32_MAX, uid, error) || !UIntMember(cmd, "bits", UINT32_MAX, bits, error) ||
        !UIntMember(cmd, "type", 255, type, error) || !UIntMember(cmd, "layout", UINT32_MAX, layout, error) ||
        !BoolMember(cmd, "onlyCurrent", onlyCurrent, error) || !BoolMember(cmd, "allowed", allowed, error) ||
        !BoolMember(cmd, "firstly", firstly, error) || !BoolMember(cmd, "fixed", fixed, error))
        return false;
    const auto u = static_cast<uint32_t>(uid);
    const auto b = static_cast<uint32_t>(bits);
    const auto syncType = static_cast<mtg::MtgMeetingSyncType>(type);
    const auto dataType = static_cast<mtg::MtgDataType>(type);
    if (call == "setHost") {
        ret = c->setHost(u);
    } else if (call == "setPresenter") {
        ret = c->setPresenter(u);
    } else if (call == "setSyncer") {
        ret = c->setSyncer(u);
    } else if (call == "setMeetingSyncType") {
        ret = c->setMeetingSyncType(syncType);
    } else if (call == "setFollowPresenterType") {
        ret = c->setFollowPresenterType(syncType);
    } else if (call == "setMeetingSyncInfo") {
        mtg::MtgSyncLayout l;
        l.layout = static_cast<uint32_t>(layout);
        l.bLayoutFixed = fixed;
        auto items = cmd.find("items");
        if (items != cmd.end()) {
            // More than a position byte can address, so that a test can send what no honest syncer does.
            if (!items->is_array() || items->size() > 1024) {
                error = "\"items\" must be an array of at most 1024 regions";
                return false;
            }
            for (const auto& item : *items) {
                if (!item.is_object()) {
                    error = "a region must be an object";
                    return false;
                }
                uint64_t iuid = 0, idt = 0, pos = 0;
                std::string src;
                bool full = false;
                if (!UIntMember(item, "uid", UINT32_MAX, iuid, error) || !UIntMember(item, "dataType", 2, idt, error) ||
                    !UIntMember(item, "pos", 255, pos, error) || !TextMember(item, "sourceId", src, error) ||
                    !BoolMember(item, "fullScreen", full, error))
                    return false;
                l.vctSyncSubItem.push_back({static_cast<uint32_t>(iuid), src, static_cast<mtg::MtgDataType>(idt),
                                            full, static_cast<uint8_t>(pos)});
            }
        }
        ret = c->setMeetingSyncInfo(&l);
    } else if (call == "addGlobalPermission") {
        ret = c->addGlobalPermission(b, onlyCurrent);
    } else if (call == "removeGlobalPermission") {
        ret = c->removeGlobalPermission(b, onlyCurrent);
    } else if (call == "addGlobalPresenterPermission") {
        ret = c->addGlobalPresenterPermission(b);
    } else if (call == "removeGlobalPresenterPermission") {
        ret = c->removeGlobalPresenterPermission(b);
    } else if (call == "addPermission") {
        ret = c->addPermission(u, b);
    } else if (call == "removePermission") {
        ret = c->removePermission(u, b);
    } else if (call == "addVideoPermission") {
        ret = c->addVideoPermission(u, sourceId.c_str(), firstly);
    } else if (call == "removeVideoPermission") {
        ret = c->removeVideoPermission(u, sourceId.c_str());
    } else if (call == "setAnnotationPermission") {
        ret = c->setAnnotationPermission(dataType, allowed);
    } else if (call == "setShareDataPermission") {
        ret = c->setShareDataPermission(dataType, allowed);
    } else if (call == "state") {
        bool antWb = false, antSs = false, shareWb = false, shareSs = false;
        c->getAnnotationPermission(mtg::kMtgDataWhiteboard, &antWb);
        c->getAnnotationPermission(mtg::kMtgDataScreenShare, &antSs);
        c->getShareDataPermission(mtg::kMtgDataWhiteboard, &shareWb);
        c->getShareDataPermission(mtg::kMtgDataScreenShare, &shareSs);
        Print({{"op", "ctrl"}, {"call", call}, {"ret", 0}, {"host", c->getHostUid()},
               {"presenter", c->getPresenterUid()}, {"syncer", c->getSyncerUid()},
               {"syncType", static_cast<int>(c->getMeetingSyncType())},
               {"follow", static_cast<int>(c->getFollowPresenterType())}, {"antWb", antWb}, {"antSs", antSs},
               {"shareWb", shareWb}, {"shareSs", shareSs}, {"openTime", c->getMtgOpenTimestamp()}});
        printed = true;
    } else if (call == "param") {
        std::string key;
        if (!TextMember(cmd, "key", key, error)) return false;
        char value[1024] = {0};
        const bool found = c->findParamString(key.c_str(), value, static_cast<int32_t>(sizeof value));
        Print({{"op", "ctrl"}, {"call", call}, {"ret", 0}, {"key", key}, {"found", found},
               {"value", found ? std::string(value) : std::string()}});
        printed = true;
    } else {
        error = "unknown call";
        return false;
    }
    return true;
}
