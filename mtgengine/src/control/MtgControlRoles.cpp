// Roles (host, presenter, syncer), the meeting sync type, the follow-presenter type and the synchronised
// layout; and the rule every received "/Mtg" change of these passes: who wrote it.
//
// Any participant may write any "/Mtg" record (the server checks no rights there), so each client decides
// on receipt whether the writer may make the change. The writer's rights come from the current role holders
// of this client and from the role the servers vouch for (the host claim and the user type the conference
// server stamps on every change). A change refused here is logged with its writer and the local copy stays.
#include <string>

#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "oxem/oxem.h"
#include "rtutil/RtMessageBlock.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgLog.h"

namespace mtg {

namespace {
constexpr uint8_t kRoleHostClaim = 8;
constexpr uint8_t kRoleTypeMask = 7;
constexpr uint8_t kUserTypeAssistant = 2;
constexpr uint8_t kUserTypeLive = 3;
constexpr uint64_t kUidMask = (uint64_t(1) << 60) - 1;
}  // namespace

// Who wrote what.

uint8_t MtgControlImpl::_vouchedRole(uint64_t uid) {
    uint8_t role = 0;
    if (!m_conference || oxem_conf_get_user_role(m_conference, uid, &role) != 0) return 0;
    return role;
}

bool MtgControlImpl::_selfIsAssistant() const { return m_selfUser && m_selfUser->userType == kUserTypeAssistant; }
bool MtgControlImpl::_selfIsLiveUser() const { return m_selfUser && m_selfUser->userType == kUserTypeLive; }

bool MtgControlImpl::_hostPresent() {
    const uint32_t host = m_host;
    if (host == 0) return false;
    if (m_selfUser && host == m_selfUser->uid) return true;
    return m_users && m_users->getUserInfo(host) != nullptr;
}

bool MtgControlImpl::_writerMay(const char* what, uint8_t action, uint64_t writer, uint32_t rights) {
    // The join's snapshot: the records as the server kept them, whoever wrote them last (they may have left).
    if (!m_bMeetingReady) return true;
    writer &= kUidMask;
    const uint8_t role = writer ? _vouchedRole(writer) : 0;
    const bool hostPresent = _hostPresent();
    bool ok = false;
    if ((rights & kWriterHost) && writer != 0 && writer == m_host) ok = true;
    if ((rights & kWriterPresenter) && writer != 0 && writer == m_presenter) ok = true;
    if ((rights & kWriterSyncer) && writer != 0 && writer == m_syncer) ok = true;
    if ((rights & kWriterAssistant) && (role & kRoleTypeMask) == kUserTypeAssistant) ok = true;
    if ((rights & kWriterVouchedHost) && (role & kRoleHostClaim)) ok = true;
    if ((rights & kWriterCreateWithoutHost) && action == OXEM_ACTION_CREATE && !hostPresent) ok = true;
    if ((rights & kWriterAnyWithoutHost) && !hostPresent) ok = true;
    // Our own change, made with the right to command: the meeting token's host writes before its host record
    // has come back from the server (the records it writes without the server deciding come back at once).
    if (!ok && writer != 0 && m_selfUser && writer == m_selfUser->uid && _selfMayCommand()) ok = true;
    if (!ok) {
        MTG_ERROR_UP(what << " from uid = " << writer << " dropped: the writer has no right to change it, role = "
                          << static_cast<int>(role) << ", host = " << m_host.load());
        if (isSelfHost() && !m_dispatchPath.empty()) _restoreRecord(m_dispatchPath);
    }
    return ok;
}

void MtgControlImpl::_restoreRecord(const std::string& path) {
    auto is = [&path](const char* p) { return path == p; };
    int r = 0;
    if (is(kServerPathHost) || is(kServerPathPresenter) || is(kServerPathSyncer)) {
        CMtgPduMtgRole record;
        record.uid = is(kServerPathHost) ? m_host.load() : is(kServerPathPresenter) ? m_presenter.load() : m_syncer.load();
        if (record.uid == 0) return;
        r = _writeRecord(record, path.c_str(), OXEM_ATTRIB_SERVER_DECIDES, false);
    } else if (is(kServerPathGlobalOption)) {
        // The flag's range: receivers apply the flag only, which is unchanged.
        r = _modifyGlobalOption(OXEM_ACTION_UPDATE, kGlobalOptionRangeFlag);
    } else if (is(kServerPathMtgSynchr)) {
        CMtgPduMtgSynchr record;
        record.syncType = m_meetingSyncType;
        record.sync = m_meetingSyncType == kMtgSyncFreeDefault;
        r = _writeRecord(record, path.c_str(), OXEM_ATTRIB_SERVER_DECIDES, false);
    } else if (is(kServerPathMtgSyncLayout)) {
        CMtgPduSyncLayout record;
        record.layout = m_syncLayout;
        record.fromUid = m_syncer;
        r = _writeRecord(record, path.c_str(), 0, false);
    } else if (is(kServerPathAntPermissionWB) || is(kServerPathAntPermissionSS) || is(kServerPathShareWBPermission) ||
               is(kServerPathShareSSPermission)) {
        CMtgPduMtgPermission record;
        const bool wb = is(kServerPathAntPermissionWB) || is(kServerPathShareWBPermission);
        record.dataType = wb ? kMtgDataWhiteboard : kMtgDataScreenShare;
        record.allowed = is(kServerPathAntPermissionWB)   ? m_bAntWBPermission
                         : is(kServerPathAntPermissionSS) ? m_bAntSSPermission
                         : wb                             ? m_bShareWBPermission
                                                          : m_bShareSSPermission;
        r = _writeRecord(record, path.c_str(), OXEM_ATTRIB_SERVER_DECIDES, false);
    } else {
        return;
    }
    MTG_INFO("restore " << path.c_str() << ", ret=" << r);
}

// Writing.

bool MtgControlImpl::_pathExists(const char* path) {
    return m_conference && path && oxem_conf_check_path(m_conference, path) == 0;
}

int MtgControlImpl::_writeRecord(CMtgPduJson& record, const char* path, uint8_t attrib, bool createOnly) {
    const int length = record.Length();
    CRtMessageBlock* block = new CRtMessageBlock(static_cast<uint32_t>(length));
    if (record.Encode(*block) != kMtgOk) {
        block->DestroyChained();
        return kMtgErrEncode;
    }
    uint8_t action = OXEM_ACTION_CREATE;
    if (_pathExists(path)) {
        if (createOnly) {
            block->DestroyChained();
            MTG_INFO("create of " << path << " skipped: the record is in place");
            return kMtgErrTooLong;
        }
        action = OXEM_ACTION_UPDATE;
    }
    return _updateOxemData(OXEM_DATA_TYPE_BINARY, action, attrib, path, block, 0, 0, 0);
}

// Roles.

int MtgControlImpl::_setRole(const char* path, uint32_t uid, const char* name) {
    if (uid == 0) {
        MTG_WARN("uid = 0");
        return kMtgErrInvalidArg;
    }
    const bool self = m_selfUser && m_selfUser->uid == uid;
    if (!self && (!m_users || !m_users->getUserInfo(uid))) {
        MTG_WARN("not find the user");
        return kMtgErrInvalidArg;
    }
    const uint32_t holder = path == kServerPathHost ? m_host.load()
                            : path == kServerPathPresenter ? m_presenter.load()
                                                           : m_syncer.load();
    if (holder == uid) {
        MTG_WARN("u are " << name);
        return kMtgErrAlreadyInPlace;
    }
    CMtgPduMtgRole record;
    record.uid = uid;
    int r = _writeRecord(record, path, OXEM_ATTRIB_SERVER_DECIDES, false);
    if (r != 0) {
        MTG_ERROR_UP("set " << name << " - failed");
        return kMtgErrEncode;
    }
    return kMtgOk;
}

int32_t MtgControlImpl::setHost(uint32_t uid) {
    return _onEngineThread([this, uid] { return static_cast<int32_t>(_setRole(kServerPathHost, uid, "host")); });
}
int32_t MtgControlImpl::setPresenter(uint32_t uid) {
    return _onEngineThread(
        [this, uid] { return static_cast<int32_t>(_setRole(kServerPathPresenter, uid, "presenter")); });
}
int32_t MtgControlImpl::setSyncer(uint32_t uid) {
    return _onEngineThread([this, uid] { return static_cast<int32_t>(_setRole(kServerPathSyncer, uid, "syncer")); });
}

void MtgControlImpl::onRemoteModifyHost(uint32_t uid, uint64_t writer) {
    const uint32_t old = m_host;
    MTG_INFO_UP("recv modify host, old = " << old << ", new = " << uid);
    if (uid == 0 || uid == old) {
        MTG_ERROR("recv modify host, fail ");
        return;
    }
    // The host hands over, an assistant or a participant the servers vouch for as host sets it; anyone may
    // while the meeting has no host present (the first host of a meeting, or after the host left).
    if (!_writerMay("host record", OXEM_ACTION_UPDATE, writer,
                    kWriterHost | kWriterAssistant | kWriterVouchedHost | kWriterAnyWithoutHost))
        return;
    const uint32_t self = m_selfUser ? m_selfUser->uid : 0;
    const uint32_t oldSyncer = m_syncer;
    m_host = uid;
    // Our token's claim is spent once another present participant the servers vouch for as host holds the
    // role (the host password moved it), or once we handed the role on ourselves.
    if (uid != self && m_users && m_users->getUserInfo(uid) && (_vouchedRole(uid) & kRoleHostClaim))
        m_hostClaimLost = true;
    if (old == self && uid != self && (writer & kUidMask) == self) m_hostClaimLost = true;
    if (old != 0 && old == self && !_selfIsAssistant()) {
        // Whiteboard and share stay only as far as the global permission grants them.
        const uint32_t lose = (kMtgPermissionWhiteboard | kMtgPermissionScreenShare) & ~m_globalPermission;
        if (lose) modifyPermission(lose, 0);
    }
    if (m_ctrlHandler) m_ctrlHandler->onModifyHost(old, uid);
    if (uid == self && self != 0) {
        if (old != 0 && oldSyncer == old) {
            MTG_DEBUG("setsyncer");
            _setRole(kServerPathSyncer, self, "syncer");
        }
        if (old != 0)
            modifyPermission(0, kMtgPermissionWhiteboard | kMtgPermissionScreenShare);
        else
            modifyAllPermission(0xFFFFFFFFu, 0, 0);
        if (m_bMeetingReady) _runServiceQueries();
    }
    m_bBeforeFirstlyBecomeHost = false;
}

void MtgControlImpl::onRemoteModifyPresenter(uint32_t uid, uint64_t writer) {
    const uint32_t old = m_presenter;
    MTG_INFO_UP("recv modify presenter, old = " << old << ",new = " << uid);
    if (uid == 0 || uid == old) {
        MTG_ERROR("recv modify presenter, fail ");
        return;
    }
    if (!_writerMay("presenter record", m_dispatchAction, writer,
                    kWriterHost | kWriterAssistant | kWriterVouchedHost | kWriterCreateWithoutHost))
        return;
    m_presenter = uid;
    if (m_ctrlHandler) m_ctrlHandler->onModifyPresenter(old, uid);
    sigModifyPresenter(old, uid);
}

void MtgControlImpl::onRemoteModifySyncer(uint32_t uid, uint64_t writer) {
    const uint32_t old = m_syncer;
    MTG_INFO_UP("recv modify syncer, old = " << old << ",new = " << uid);
    if (uid == 0 || uid == old) {
        MTG_ERROR("recv modify syncer, fail ");
        return;
    }
    if (!_writerMay("syncer record", m_dispatchAction, writer,
                    kWriterHost | kWriterAssistant | kWriterVouchedHost | kWriterCreateWithoutHost))
        return;
    m_syncer = uid;
    if (m_ctrlHandler) m_ctrlHandler->onModifySyncer(old, uid);
}

// Meeting sync type and follow-presenter type.

int32_t MtgControlImpl::setMeetingSyncType(MtgMeetingSyncType type) {
    return _onEngineThread([this, type] {
        if (!isSelfHost() && !isSelfPresenter() && !_selfIsAssistant()) return static_cast<int32_t>(kMtgErrNoRight);
        if (static_cast<uint32_t>(type) == m_meetingSyncType) return static_cast<int32_t>(kMtgErrAlreadyInPlace);
        CMtgPduMtgSynchr record;
        record.syncType = static_cast<uint32_t>(type);
        record.sync = type == kMtgSyncFreeDefault;
        int r = _writeRecord(record, kServerPathMtgSynchr, OXEM_ATTRIB_SERVER_DECIDES, false);
        if (r != 0) {
            MTG_ERROR_UP("modify synchr fail,ret=" << r);
            return static_cast<int32_t>(kMtgErrEncode);
        }
        return static_cast<int32_t>(kMtgOk);
    });
}

int32_t MtgControlImpl::createMeetingSynchr(MtgMeetingSyncType type) {
    return _onEngineThread([this, type] {
        CMtgPduMtgSynchr record;
        record.syncType = static_cast<uint32_t>(type);
        record.sync = type == kMtgSyncFreeDefault;
        int r = _writeRecord(record, kServerPathMtgSynchr, OXEM_ATTRIB_SERVER_DECIDES, true);
        if (r != 0) {
            MTG_ERROR_UP("modify synchr fail,ret=" << r);
            return static_cast<int32_t>(kMtgErrEncode);
        }
        return static_cast<int32_t>(kMtgOk);
    });
}

void MtgControlImpl::onRemoteModifyMeetingSynchr(uint8_t action, uint32_t syncType, uint64_t writer) {
    if (action == OXEM_ACTION_UPDATE && syncType == m_meetingSyncType) {
        MTG_WARN("mtg synchr not change");
        return;
    }
    if (!_writerMay("sync type record", action, writer,
                    kWriterHost | kWriterPresenter | kWriterAssistant | kWriterCreateWithoutHost))
        return;
    m_meetingSyncType = syncType;
    MTG_INFO("meeting sync type " << syncType);
    if (m_ctrlHandler) m_ctrlHandler->onModifyMeetingSyncType(static_cast<MtgMeetingSyncType>(syncType));
    sigModifyMeetingSyncType(static_cast<MtgMeetingSyncType>(syncType));
}

int32_t MtgControlImpl::setFollowPresenterType(MtgMeetingSyncType type) {
    return _onEngineThread([this, type] {
        if (static_cast<uint32_t>(type) == m_followPresenterType) return static_cast<int32_t>(kMtgErrAlreadyInPlace);
        m_followPresenterType = static_cast<uint32_t>(type);
        MTG_INFO("meeting follow persenter,type=" << static_cast<int32_t>(type));
        if (m_ctrlHandler) m_ctrlHandler->onModifyFollowPresenterType(type);
        sigModifyFollowPresenterType(type);
        return static_cast<int32_t>(kMtgOk);
    });
}

// The synchronised layout.

int32_t MtgControlImpl::setMeetingSyncInfo(MtgSyncLayout* layout) {
    return _onEngineThread([this, layout] {
        if (!layout) return static_cast<int32_t>(kMtgOk);
        if (!isSelfSyncer()) return static_cast<int32_t>(kMtgErrNoRight);
        if (*layout == m_syncLayout) return static_cast<int32_t>(kMtgErrAlreadyInPlace);
        CMtgPduSyncLayout record;
        record.layout = *layout;
        record.fromUid = m_selfUser ? m_selfUser->uid : 0;
        int r = _writeRecord(record, kServerPathMtgSyncLayout, 0, false);
        if (r != 0) {
            MTG_ERROR_UP("modify sync layout,ret=" << r);
            return static_cast<int32_t>(kMtgErrEncode);
        }
        m_syncLayout = *layout;
        MTG_INFO("modify sync layout");
        return static_cast<int32_t>(kMtgOk);
    });
}

void MtgControlImpl::onRemoteModifyMeetingSyncLayout(uint8_t /*action*/, MtgSyncLayout& layout, uint64_t writer) {
    if (_selfIsLiveUser()) {
        MTG_INFO("live user,not notify synclayout");
        return;
    }
    if (!_writerMay("sync layout record", OXEM_ACTION_UPDATE, writer,
                    kWriterSyncer | kWriterHost | kWriterAssistant))
        return;
    onModifyMeetingSyncLayout(layout);
}

void MtgControlImpl::onModifyMeetingSyncLayout(const MtgSyncLayout& layout) {
    if (layout == m_syncLayout) {
        MTG_INFO("meeting syncLayout not change ");
        return;
    }
    m_syncLayout = layout;
    MTG_INFO("meeting sync layout, layout = " << layout.layout);
    for (const auto& item : m_syncLayout.vctSyncSubItem)
        MTG_INFO("meeting sync layoutinfo, uid =  " << item.uid << ", sourceID = " << item.sourceID.c_str()
                                                    << ", dataType = " << static_cast<int32_t>(item.dataType)
                                                    << ", fullscreen = " << item.fullScreen);
    if (m_ctrlHandler) m_ctrlHandler->onModifyMeetingSyncLayout(&m_syncLayout);
}

// What every client does for the shared meeting state when the meeting is first ready: create the records
// that must exist, then take the roles its meeting token gives it. A record in place is left as it is, and
// only a participant who may write the records creates them: the host or an assistant, or anyone while no
// host is present (of two first participants only the first creation takes; the other is answered with it).
void MtgControlImpl::_onFirstReadyRoles() {
    const bool classroom = m_config && m_config->findParamBool(kMtgConfigMeetingType, false);
    uint32_t syncType = kMtgSyncFollow;
    if (classroom && m_config) {
        std::string mode;
        m_config->findParamString(kMtgConfigKeySyncMode, mode);
        syncType = mode.find(',') != std::string::npos ? 1 : (m_config->findParamInt(kMtgConfigKeySyncMode, 0) != 0 ? 1 : 0);
    }
    const bool mayCreate = !_hostPresent() || _selfMayCommand();
    auto create = [this, mayCreate](const char* path) {
        if (!mayCreate) return false;
        if (!_pathExists(path)) return true;
        MTG_INFO("create of " << path << " skipped: the record is in place");
        return false;
    };
    if (create(kServerPathMtgSynchr)) createMeetingSynchr(static_cast<MtgMeetingSyncType>(syncType));
    if (create(kServerPathGlobalOption)) {
        if (classroom)
            createGlobalPermission(7, 0);
        else
            createGlobalPermission(0, 7);
    }
    if (create(kServerPathAntPermissionWB))
        createSharePermission(kMtgDataWhiteboard, m_bAntWBPermission, kServerPathAntPermissionWB);
    if (create(kServerPathAntPermissionSS))
        createSharePermission(kMtgDataScreenShare, m_bAntSSPermission, kServerPathAntPermissionSS);
    if (create(kServerPathShareWBPermission))
        createSharePermission(kMtgDataWhiteboard, false, kServerPathShareWBPermission);
    if (create(kServerPathShareSSPermission))
        createSharePermission(kMtgDataScreenShare, false, kServerPathShareSSPermission);

    const uint32_t self = m_selfUser ? m_selfUser->uid : 0;
    if (self == 0) return;
    // The host as the servers keep it: a record naming someone absent is no host (the host left and comes
    // back under a new user id), and neither is a present holder the servers do not vouch for as host (one
    // that took the record back after a restart with a claim it had lost). One they vouch for ends ours.
    bool noHost = m_host == 0 || !_hostPresent();
    if (!noHost && m_host != self && _selfHostClaim()) {
        if (_vouchedRole(m_host) & kRoleHostClaim)
            m_hostClaimLost = true;
        else
            noHost = true;
    }
    if (_selfHostClaim() && m_host != self && noHost) {
        int r = _setRole(kServerPathHost, self, "host");
        if (r != 0) MTG_ERROR_UP("takeBackHost failed,ret=" << r);
        if (m_presenter == 0) _setRole(kServerPathPresenter, self, "presenter");
        if (m_syncer == 0) _setRole(kServerPathSyncer, self, "syncer");
    } else if ((isSelfHost() || _selfIsAssistant()) &&
               (m_syncer == 0 || (m_syncer != self && m_users && !m_users->getUserInfo(m_syncer)))) {
        _setRole(kServerPathSyncer, self, "syncer");
    }
    if (m_ctrlHandler && !isSelfSyncer() &&
        !(m_meetingSyncType == kMtgSyncFreeDefault && m_followPresenterType == kMtgSyncFreeDefault))
        m_ctrlHandler->onModifyMeetingSyncLayout(&m_syncLayout);
}

}  // namespace mtg
