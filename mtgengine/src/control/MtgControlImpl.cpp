/*
 * Receives and writes the meeting's records in a conference's shared data tree. registPath
 * installs pfn_callback_mtg_res for the meeting path, and each batch of binary changes goes
 * through _dispatch, which decodes a record by path prefix and hands it to the matching
 * onRemoteModify handler. Changes made here go out through _updateOxemData, including limiter
 * releases. Limiter answers are matched against the pending acquire state, then trim the request
 * and default-broadcast queues. _clear resets per-meeting state on leave, disconnect and close,
 * while clearData resets the pending queries and rejoin flags that _clear leaves alone.
 */
#include "control/MtgControlImpl.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "config/MtgConfig.h"
#include "oxem/oxem.h"
#include "rtutil/RtMessageBlock.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgLog.h"

namespace mtg {

namespace {

// A path shorter than the prefix never matches, because the compared span is cut to the path's
// length and so differs in size from the prefix.
bool StartsWith(const std::string& path, const char* prefix) {
    return path.compare(0, std::strlen(prefix), prefix) == 0;
}

// Web addresses that a peer hands us are passed on only when they are http or https addresses.
std::string WebAddressOrEmpty(const std::string& url, const char* what) {
    auto scheme = [&url](const char* prefix) {
        const size_t n = std::strlen(prefix);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    // An empty address passes through unchanged and without a log line, so "no address" stays
    // distinct from a dropped one.
    if (url.empty() || scheme("http://") || scheme("https://")) return url;
    MTG_ERROR(what << " dropped: not an http or https address");
    return std::string();
}

// Clears the writer of the change being dispatched when the dispatch ends, however it ends.
struct WriterScope {
    uint64_t& writer;
    // Because the destructor writes 0, every early return in _dispatch leaves the writer cleared
    // for code that runs outside a dispatch.
    WriterScope(uint64_t& w, uint64_t value) : writer(w) { writer = value; }
    ~WriterScope() { writer = 0; }
};

// The same for the path of the change.
struct PathScope {
    std::string& path;
    PathScope(std::string& p, const std::string& value) : path(p) { path = value; }
    ~PathScope() { path.clear(); }
};

}  // namespace

// The user pointer is the object given in registPath. A resource update carries its record count
// in p2 and the record array in data. A limiter answer carries its result in p1 and a single
// record in data. Other message types are ignored, and 0 is returned in every case.
int pfn_callback_mtg_res(void* user, uint64_t /*conference*/, short message, uint64_t p1, uint64_t p2,
                         void* data) {
    auto* control = static_cast<MtgControlImpl*>(user);
    if (!control) return 0;
    switch (message) {
    case OXEM_MSG_TYPE_RESOURCE_UPDATE:
        control->onMtgResourceUpdate_MeetingMgr(static_cast<uint32_t>(p2), static_cast<OxemUpdate*>(data));
        break;
    case OXEM_MSG_TYPE_LIMITER_RESULT:
        control->onMtgLimiterAcquireResuilt(static_cast<uint32_t>(p1), static_cast<OxemUpdate*>(data));
        break;
    default:
        break;
    }
    return 0;
}

// _clear sets every per-meeting field to its default before any meeting exists. Without a user
// manager, the self user stays null and the code below checks for that.
MtgControlImpl::MtgControlImpl(MtgConfig* config, tyx::ITyxEngine* engine, IMtgEngineEvHandler* handler,
                               MtgUserManagerImpl* users)
    : m_engine(engine), m_handler(handler), m_users(users), m_config(config) {
    m_bBeforeFirstlyBecomeHost = true;
    _clear();
    m_selfUser = m_users ? m_users->getSelfUserInfo() : nullptr;
}

// Registering a null callback takes this object off the conference, so no change arrives once the
// object is gone.
MtgControlImpl::~MtgControlImpl() {
    _clear();
    m_selfUser = nullptr;
    m_thread = nullptr;
    m_rest = nullptr;
    if (m_conference) oxem_conf_register(m_conference, kServerPathMtg, nullptr, nullptr);
    m_conference = 0;
    m_ctrlHandler = nullptr;
    m_handler = nullptr;
    m_eduHandler = nullptr;
    m_users = nullptr;
    m_config = nullptr;
}

// Only stores the two pointers. clearData needs the REST object to cancel queries, so init must
// come before it.
int MtgControlImpl::init(CMtgRestApiImpl* rest, CRtThread* thread) {
    m_rest = rest;
    m_thread = thread;
    return 0;
}

// Does not touch the conference, the rejoin flag or the pending query ids; clearData and
// registPath own those.
void MtgControlImpl::_clear() {
    m_holdEduRecords = false;
    m_heldEduRecords.clear();
    m_globalPermission = m_globalControl = m_presenterPermission = m_permissionChange = m_globalFlag = 0;
    m_bMeetingReady = false;
    m_meetingStatus = 0;
    m_meetingSyncType = kMtgSyncFreeDefault;
    m_followPresenterType = kMtgSyncFreeDefault;
    m_syncLayout = MtgSyncLayout();
    m_bAntWBPermission = true;
    m_bAntSSPermission = false;
    m_bShareSSPermission = false;
    m_bShareWBPermission = false;
    m_presenter = 0;
    m_host = 0;
    m_syncer = 0;
    m_meetingId = 0;
    m_meetingType = 0;
    m_audioBroadcasters.clear();
    m_videoBroadcasters.clear();
    m_autoReqAudioQueue.clear();
    m_autoReqVideoQueue.clear();
    m_acquiringVideoSources.clear();
    m_bAcquiringAudioLimiter = false;
    m_bGetPermissionButNotOpenAudio = false;
    m_bDefaulOpenAudio = false;
    m_bDefaultOpenVideo = false;
    m_defaultBroadcastQueue.clear();
    m_bLeaveMeetingReady = false;
    m_checkHostPwdTaskId = m_meetingInfoTaskId = m_lockTaskId = 0;
    m_audioStartedUids.clear();
    m_audioOnUids.clear();
    m_videoStartedSources.clear();
    m_videoOnSources.clear();
    // The live video entries are owned here and freed before the list is emptied.
    for (MtgUserVideo* video : m_liveVideos) delete video;
    m_liveVideos.clear();
    m_reqQueue.clear();
    m_meetingInfo.clear();
}

// Covers the state that _clear leaves alone and is called separately when a meeting is left for
// good.
void MtgControlImpl::clearData() {
    // The meeting's own queries still under way belong to the meeting being left: their replies would write
    // into a conference that is closing (or the next meeting's).
    if (m_rest) {
        m_rest->clearTask(m_infoTask);
        m_rest->clearTask(m_sortedGetTaskId);
    }
    m_infoTask = m_sortedGetTaskId = 0;
    m_bRejoin = false;
    m_bBeforeFirstlyBecomeHost = true;
    m_hostClaimLost = false;
}

// The new conference is remembered even when its registration fails. Any nonzero library result is
// reduced to 1.
int MtgControlImpl::registPath(uint64_t conference) {
    // A registration made with an earlier conference goes: only this room's changes reach the dispatcher.
    if (m_conference && m_conference != conference)
        oxem_conf_register(m_conference, kServerPathMtg, nullptr, nullptr);
    m_conference = conference;
    int r = oxem_conf_register(conference, kServerPathMtg, pfn_callback_mtg_res, this);
    if (r != 0) MTG_ERROR("regist path " << kServerPathMtg << " failed, ret=" << r);
    return r == 0 ? 0 : 1;
}

// Without a config, the defaults set by _clear (both off, type 0) stay. The meeting type is 1 when
// the bool parameter is true. Each of the self user's videos takes the uid assigned by this room.
void MtgControlImpl::onJoinRoom(uint64_t meetingId, uint32_t uid, int /*result*/) {
    m_meetingId = meetingId;
    if (m_config) {
        m_bDefaultOpenVideo = m_config->findParamBool(kMtgConfigOpenVideo, true);
        m_bDefaulOpenAudio = m_config->findParamBool(kMtgConfigOpenAudio, false);
        m_meetingType = m_config->findParamBool(kMtgConfigMeetingType, false) ? 1 : 0;
    }
    if (m_selfUser)
        for (auto& video : m_selfUser->videos) video.uid = uid;
}

// m_bLeaveMeetingReady is false during the first-ready steps and true after them.
void MtgControlImpl::onRoomReady() {
    MTG_INFO_UP("onRoomReady");
    // Setting ready before the held records are replayed means they pass the holding test in
    // _dispatch and go through the normal handlers.
    m_bMeetingReady = true;
    m_bLeaveMeetingReady = false;
    _onFirstReadyLimits();
    _onMeetingFirstReady();
    _onFirstReadyRoles();
    // Runs after the roles are set up, because the classroom handlers check the writer's role.
    _releaseHeldEduRecords();
    _onFirstReadyRequests();
    _onFirstReadyEdu();
    m_bLeaveMeetingReady = true;
}

// Holding is switched off first so that replayed records are not held again. The swap empties the
// member before dispatching, so nothing added during the replay disturbs the loop.
void MtgControlImpl::_releaseHeldEduRecords() {
    m_holdEduRecords = false;
    std::vector<OxemUpdate> held;
    held.swap(m_heldEduRecords);
    for (OxemUpdate& u : held) _dispatch(u);
}

void MtgControlImpl::onLeaveRoom() { _clear(); }

// Local media is kept before _clear wipes it, so that a rejoin can restore it.
void MtgControlImpl::onDisconnect(int /*reason*/) {
    m_bRejoin = true;
    _keepLocalMediaForRejoin();
    _clear();
}

void MtgControlImpl::onCloseMeeting(int /*reason*/) {
    m_bRejoin = false;
    _clear();
}

// Writing.

int MtgControlImpl::_updateOxemData(uint8_t dataType, uint8_t action, uint8_t attrib, const char* path,
                                    CRtMessageBlock* payload, uint32_t paramDw3, uint32_t paramDw,
                                    uint32_t paramDw2) {
    OxemUpdate update;  // owns the payload from here on
    update.param_bs = payload;
    // Returning here still frees the payload, because update was built first and already owns it.
    if (!m_conference) return kMtgErrNotInMeeting;
    update.data_type = dataType;
    update.action = action;
    update.attrib = attrib;
    update.priority = 0;
    update.path = path ? path : "";
    // Changes are stamped with uid 0 when there is no self user.
    update.uid = m_selfUser ? m_selfUser->uid : 0;
    update.param_dw = paramDw;
    // A tag of 0 goes out as 0xFFFFFFFF. The limiter answer handler relies on this when it matches
    // tags.
    update.param_dw2 = paramDw2 == 0 ? 0xFFFFFFFFu : paramDw2;
    update.param_dw3 = paramDw3;
    int r = oxem_conf_modify(m_conference, &update);
    if (r != 0) MTG_ERROR_UP("udpate oxem failed,nRet=" << r);
    return r;
}

// Dispatching.

void MtgControlImpl::onMtgResourceUpdate_MeetingMgr(uint32_t count, OxemUpdate* records) {
    // The record count is taken as given; only a null array is rejected.
    if (!records) return;
    for (uint32_t i = 0; i < count; ++i) _dispatch(records[i]);
}

// A change with no payload decodes to the record's defaults and counts as read. false means the
// change must be ignored.
template <class Record>
bool MtgControlImpl::_decodeOrDrop(const OxemUpdate& update, Record& record) {
    if (!update.param_bs) return true;  // the record's defaults
    // The payload stays as the shared data tree handed it: the record reads a copy.
    const std::string bytes = update.param_bs->FlattenChained();
    CRtMessageBlockPtr block(CRtMessageBlock::FromBytes(bytes.data(), bytes.size()));
    if (block && record.Decode(*block) == kMtgOk) return true;
    // A record that cannot be read would overwrite good state with zeros: it is dropped.
    MTG_ERROR_UP("record of " << update.path.c_str() << " dropped: it cannot be decoded (" << bytes.size()
                              << " bytes), from uid = " << update.writer);
    return false;
}

// Only binary changes are dispatched; limiter answers arrive through the callback's other message
// type.
void MtgControlImpl::_dispatch(OxemUpdate& u) {
    if (u.data_type != OXEM_DATA_TYPE_BINARY) return;
    const uint8_t action = u.action;
    const bool createOrUpdate = action == OXEM_ACTION_CREATE || action == OXEM_ACTION_UPDATE;
    const bool createUpdateOrPayload = createOrUpdate || u.param_bs != nullptr;
    const std::string& path = u.path;
    const uint64_t writer = u.writer;
    // The six classroom paths are held only while holding is on and the meeting is not yet ready.
    // Each held change is copied whole, payload included, up to kMaxHeldEduRecords.
    if (m_holdEduRecords && !m_bMeetingReady && (StartsWith(path, kServerPathCallRoll) || StartsWith(path, kServerPathExamination) ||
                             StartsWith(path, kServerPathMtgState) || StartsWith(path, kServerPathLockScreen) ||
                             StartsWith(path, kServerPathChatPermission) ||
                             StartsWith(path, kServerPathSortedUserList))) {
        // A classroom record of the snapshot counts only if its writer had the right to write it: that is
        // known at the first ready (_releaseHeldEduRecords).
        if (m_heldEduRecords.size() >= kMaxHeldEduRecords) {
            MTG_ERROR_UP("classroom record of " << path.c_str() << " dropped: more than " << kMaxHeldEduRecords
                                                << " before the meeting was ready, from uid = " << writer);
            return;
        }
        m_heldEduRecords.push_back(u);
        return;
    }
    // The writer and path are visible to the handlers for this one change only.
    WriterScope scope(m_dispatchWriter, writer);
    m_dispatchAction = action;
    PathScope pathScope(m_dispatchPath, path);

    // Paths are matched by prefix and the first branch that matches wins, so branch order decides
    // a path that starts with more than one of these prefixes.
    if (StartsWith(path, kServerPathHost) || StartsWith(path, kServerPathPresenter) ||
        StartsWith(path, kServerPathSyncer)) {
        // A destroy with no payload is ignored for these paths.
        if (!createUpdateOrPayload) return;
        CMtgPduMtgRole record;
        if (!_decodeOrDrop(u, record)) return;
        if (StartsWith(path, kServerPathHost))
            onRemoteModifyHost(record.uid, writer);
        else if (StartsWith(path, kServerPathPresenter))
            onRemoteModifyPresenter(record.uid, writer);
        else
            onRemoteModifySyncer(record.uid, writer);
    } else if (StartsWith(path, kServerPathGlobalOption)) {
        if (!createUpdateOrPayload) return;
        // The global option handler reads the raw payload itself, so no decoding happens here.
        onRemoteModifyGlobalOption(u.param_bs, action, false, writer);
    } else if (StartsWith(path, kServerPathMtgSyncLayout)) {
        if (!createUpdateOrPayload) return;
        CMtgPduSyncLayout record;
        if (!_decodeOrDrop(u, record)) return;
        MTG_INFO_UP("onModifyMeetingSyncLayout from uid = " << record.fromUid);
        onRemoteModifyMeetingSyncLayout(0, record.layout, writer);
    } else if (StartsWith(path, kServerPathMtgSynchr)) {
        if (!createUpdateOrPayload) return;
        CMtgPduMtgSynchr record;
        if (!_decodeOrDrop(u, record)) return;
        onRemoteModifyMeetingSynchr(action, record.syncType, writer);
    } else if (StartsWith(path, kServerPathMtgInfo)) {
        // Unlike the other paths, a meeting info change needs a payload: a create with none does
        // not reset m_openTime to the record default.
        if (!createOrUpdate || !u.param_bs) return;
        CMtgPduMtgInfo record;
        if (!_decodeOrDrop(u, record)) return;
        m_openTime = record.openTime;
    } else if (StartsWith(path, kServerPathAntPermissionSS) || StartsWith(path, kServerPathAntPermissionWB)) {
        if (!createUpdateOrPayload) return;
        CMtgPduMtgPermission record;
        if (!_decodeOrDrop(u, record)) return;
        onRemoteModifyMeetingAntPermission(action, record.dataType, record.allowed, writer);
    } else if (StartsWith(path, kServerPathShareSSPermission) || StartsWith(path, kServerPathShareWBPermission)) {
        if (!createUpdateOrPayload) return;
        CMtgPduMtgPermission record;
        if (!_decodeOrDrop(u, record)) return;
        onRemoteModifyMeetingShareDataPermission(action, record.dataType, record.allowed, writer);
    } else if (StartsWith(path, kServerPathMtgSyncInfo)) {
        if (!createUpdateOrPayload) return;
        CMtgPduSyncInfo record;
        if (!_decodeOrDrop(u, record)) return;
        // Decoding comes first and the writer check second. A writer with none of the four listed
        // rights changes nothing.
        if (!_writerMay("sync info record", action, writer,
                        kWriterPresenter | kWriterHost | kWriterAssistant | kWriterCreateWithoutHost))
            return;
        sigModifyMeetingSyncInfo(&record.info);
    } else if (StartsWith(path, kServerPathCallRoll)) {
        // Call roll, examination and meeting state accept every action, including destroy with no
        // payload; the handler turns a destroy into a stop.
        CMtgPduCallRoll record;
        if (!_decodeOrDrop(u, record)) return;
        onRemoteModifyCallRoll(action, record, writer);
    } else if (StartsWith(path, kServerPathExamination)) {
        CMtgPduExamination record;
        if (!_decodeOrDrop(u, record)) return;
        onRemoteModifyExamination(action, record, writer);
    } else if (StartsWith(path, kServerPathMtgState)) {
        CMtgPduMtgState record;
        if (!_decodeOrDrop(u, record)) return;
        onRemoteModifyMtgState(action, record, writer);
    } else if (StartsWith(path, kServerPathLockScreen)) {
        // Destroying a lock screen, chat permission or sorted list record is ignored, so the last
        // written value stays in force.
        if (!createOrUpdate) return;
        CMtgPduLockScreen record;
        if (!_decodeOrDrop(u, record)) return;
        onRemoteModifyLockScreen(record, writer);
    } else if (StartsWith(path, kServerPathChatPermission)) {
        if (!createOrUpdate) return;
        CMtgPduChatPermission record;
        if (!_decodeOrDrop(u, record)) return;
        onRemoteModifyChatPermission(record, writer);
    } else if (StartsWith(path, kServerPathSortedUserList)) {
        if (!createOrUpdate) return;
        CMtgPduMtgSortedUserList record;
        if (!_decodeOrDrop(u, record)) return;
        onRemoteModifySortedUserList(record, writer);
    }
}

// The classroom records.

void MtgControlImpl::onRemoteModifyCallRoll(uint8_t action, CMtgPduCallRoll& record, uint64_t writer) {
    // Whatever the record holds, a destroy is reported as a stop. State 1 opens the host page, 2
    // starts, and the stopped value stops; any other state is only logged. Addresses that are not
    // http or https reach the handler as empty texts.
    if (!_eduWriterMay("call roll record", action, writer)) return;
    if (action == OXEM_ACTION_DESTROY) record.state = kMtgStateStopped;
    const std::string hostUrl = WebAddressOrEmpty(record.hostUrl, "call roll host address");
    const std::string attendeeUrl = WebAddressOrEmpty(record.attendeeUrl, "call roll attendee address");
    if (m_eduHandler) {
        if (record.state == 1)
            m_eduHandler->onCallRollHostOpen(record.sendUid, hostUrl.c_str());
        else if (record.state == 2)
            m_eduHandler->onCallRollStart(record.sendUid, hostUrl.c_str(), attendeeUrl.c_str());
        else if (record.state == kMtgStateStopped)
            m_eduHandler->onCallRollStop(record.sendUid);
    }
    MTG_INFO_UP("call roll, state=" << record.state << ",sendUid=" << record.sendUid << ",hostUrl="
                                    << hostUrl.c_str() << ",attendeeUrl=" << attendeeUrl.c_str()
                                    << ",fromUid=" << writer);
}

// Same shape as the call roll handler: the writer check, destroy as stop, filtered addresses, and
// states 1, 2 and stopped.
void MtgControlImpl::onRemoteModifyExamination(uint8_t action, CMtgPduExamination& record, uint64_t writer) {
    if (!_eduWriterMay("examination record", action, writer)) return;
    if (action == OXEM_ACTION_DESTROY) record.state = kMtgStateStopped;
    const std::string hostUrl = WebAddressOrEmpty(record.hostUrl, "examination host address");
    const std::string attendeeUrl = WebAddressOrEmpty(record.attendeeUrl, "examination attendee address");
    if (m_eduHandler) {
        if (record.state == 1)
            m_eduHandler->onExaminationHostOpen(record.sendUid, hostUrl.c_str());
        else if (record.state == 2)
            m_eduHandler->onExaminationStart(record.sendUid, hostUrl.c_str(), attendeeUrl.c_str());
        else if (record.state == kMtgStateStopped)
            m_eduHandler->onExaminationStop(record.sendUid);
    }
    MTG_INFO_UP("examination, state=" << record.state << ",sendUid=" << record.sendUid << ",hostUrl="
                                      << hostUrl.c_str() << ",attendeeUrl=" << attendeeUrl.c_str()
                                      << ",fromUid=" << writer);
}

// A destroy is again reported as the stopped state, with the timestamp from the record or its
// default.
void MtgControlImpl::onRemoteModifyMtgState(uint8_t action, CMtgPduMtgState& record, uint64_t writer) {
    if (!_eduWriterMay("meeting state record", action, writer)) return;
    if (action == OXEM_ACTION_DESTROY) record.state = kMtgStateStopped;
    if (m_eduHandler) m_eduHandler->onMeetingState(record.state, record.timestamp);
    MTG_INFO_UP("meetingState, state=" << static_cast<int32_t>(record.state) << ",timestamp=" << record.timestamp
                                       << ",fromUid=" << writer);
}

// Limiter answers.

void MtgControlImpl::onMtgLimiterAcquireResuilt(uint32_t result, OxemUpdate* update) {
    // A result of 0 means granted. The audio and video limiters are told apart by path prefix.
    if (!update || update->data_type != OXEM_DATA_TYPE_LIMITER) return;
    const bool granted = result == 0;
    if (StartsWith(update->path, kServerPathAudioLimiter)) {
        // Once granted, the audio request leaves the queue whether or not it is still wanted.
        if (granted) _earseReqAudioQueue();
        // No audio acquire is pending, so the permission was taken away meanwhile. A late grant is
        // released so that no unit stays held.
        if (!m_bAcquiringAudioLimiter) {
            MTG_ERROR_UP("has remove audio permission, acquireSucceed =" << (granted ? 1 : 0));
            if (granted) _releaseAudioCountLimiter();
            _earseAudioDefaultBroadcastQueue();
            return;
        }
        m_bAcquiringAudioLimiter = false;
        // Audio permission already held: the answer changes nothing beyond trimming the
        // default-broadcast queue.
        if (m_selfUser && (m_selfUser->permission & kMtgPermissionAudio)) {
            MTG_WARN("has audio permission acquireSucceed = " << (granted ? 1 : 0) << ", result = " << result);
            _earseAudioDefaultBroadcastQueue();
            return;
        }
        MTG_INFO_UP(" acquireSucceed = " << (granted ? 1 : 0) << ", result = " << result);
        // A grant becomes the audio permission. A refusal is reported to the app as the result of
        // opening local audio.
        if (granted)
            modifyPermission(0, kMtgPermissionAudio);
        else
            _notifyAppOpenLocalAudioResult();
        m_bGetPermissionButNotOpenAudio = false;
        MTG_INFO("notAutoBroadcastAudio=" << m_bGetPermissionButNotOpenAudio);
        _earseAudioDefaultBroadcastQueue();
        MTG_INFO_UP("remove req audio permission ");
        _giveupReqPermission(kMtgPermissionAudio);
        return;
    }
    if (!StartsWith(update->path, kServerPathVideoLimiter)) return;

    // The answer names its source only by the tag sent with the acquire, in param_dw2.
    const uint32_t tag = update->param_dw2;
    std::string sourceId;
    bool found = false;
    if (m_selfUser) {
        for (const auto& video : m_selfUser->videos) {
            // A source whose hash is 0 went out as 0xFFFFFFFF and comes back so.
            if (MtgLimiterTag(video.sourceId) == tag) {
                sourceId = video.sourceId;
                found = true;
                break;
            }
        }
    }
    if (!found) MTG_ERROR_UP("not find this sourceid hash = " << tag);
    if (granted) _earseReqVideoQueue(sourceId);
    // When no source matches, sourceId is empty. The release then uses the tag from the answer, so
    // it frees exactly the unit granted.
    if (!found || !m_selfUser->getVideoInfoBySourceId(sourceId)) {
        // The source is gone: a granted unit would be held for nothing until the meeting ends.
        if (granted) _releaseVideoCountLimiterTag(tag, sourceId);
        _earseVideoDefaultBroadcastQueue(sourceId);
        return;
    }
    // Only a source still listed as acquiring may turn a grant into a permission.
    auto acquiring = std::find(m_acquiringVideoSources.begin(), m_acquiringVideoSources.end(), sourceId);
    if (acquiring == m_acquiringVideoSources.end()) {
        MTG_ERROR_UP("has remove video permission, sourceID = " << sourceId.c_str() << ",acquireSucceed ="
                                                                << (granted ? 1 : 0));
        if (granted) _releaseVideoCountLimiter(sourceId);
        _earseVideoDefaultBroadcastQueue(sourceId);
        return;
    }
    m_acquiringVideoSources.erase(acquiring);
    const MtgUserVideo* video = m_selfUser->getVideoInfoBySourceId(sourceId);
    // video cannot be null here, because the check above returned when the source was missing.
    if (video->permission & kMtgPermissionVideo) {
        MTG_WARN(" has video permission acquireSucceed = " << (granted ? 1 : 0) << ", result = " << result
                                                           << ", hash = " << tag
                                                           << ", sourceID = " << sourceId.c_str());
        _earseVideoDefaultBroadcastQueue(sourceId);
        return;
    }
    MTG_INFO_UP(" acquireSucceed = " << (granted ? 1 : 0) << ", result = " << result << ", hash = " << tag
                                     << ", sourceID = " << sourceId.c_str());
    // A refusal goes to the app. A grant sets the video permission for that source, unless the
    // matched source id is empty.
    if (!granted)
        _notifyAppOpenLocalVideoResult(sourceId);
    else if (!sourceId.empty())
        modifyVideoPermission(0, kMtgPermissionVideo, sourceId);
    _earseVideoDefaultBroadcastQueue(sourceId);
    MTG_INFO_UP("remove req video permission, sourceId = " << sourceId.c_str());
    _giveupReqVideoPermission(sourceId);
}

// Audio has a single limiter unit, so the release is sent with tag 0xFFFFFFFF rather than a source
// hash.
int MtgControlImpl::_releaseAudioCountLimiter() {
    int r = _updateOxemData(OXEM_DATA_TYPE_LIMITER, OXEM_ACTION_RELEASE, OXEM_ATTRIB_SERVER_DECIDES,
                            kServerPathAudioLimiter, nullptr, 0, 0, 0xFFFFFFFFu);
    MTG_INFO("ret=" << r);
    return r;
}

int MtgControlImpl::_releaseVideoCountLimiter(const std::string& sourceId) {
    return _releaseVideoCountLimiterTag(MtgLimiterTag(sourceId), sourceId);
}

// Takes the tag directly so that a unit can be released even when its source is gone.
int MtgControlImpl::_releaseVideoCountLimiterTag(uint32_t tag, const std::string& sourceId) {
    int r = _updateOxemData(OXEM_DATA_TYPE_LIMITER, OXEM_ACTION_RELEASE, OXEM_ATTRIB_SERVER_DECIDES,
                            kServerPathVideoLimiter, nullptr, 0, 0, tag);
    MTG_INFO_UP("ret = " << r << ", key=" << tag << ", devid=" << sourceId.c_str());
    return r;
}

// Only the first audio request is removed. The loop returns at once because erase invalidates the
// iterator.
void MtgControlImpl::_earseReqAudioQueue() {
    for (auto it = m_reqQueue.begin(); it != m_reqQueue.end(); ++it) {
        if (it->kind == 0) {
            m_reqQueue.erase(it);
            return;
        }
    }
}

// Removes the first video request for this source only; requests for other sources stay.
void MtgControlImpl::_earseReqVideoQueue(const std::string& sourceId) {
    for (auto it = m_reqQueue.begin(); it != m_reqQueue.end(); ++it) {
        if (it->kind == 1 && it->sourceId == sourceId) {
            m_reqQueue.erase(it);
            return;
        }
    }
}

// Removes one pending default audio open, the first in the queue.
void MtgControlImpl::_earseAudioDefaultBroadcastQueue() {
    for (auto it = m_defaultBroadcastQueue.begin(); it != m_defaultBroadcastQueue.end(); ++it) {
        if (it->kind == 0) {
            m_defaultBroadcastQueue.erase(it);
            MTG_INFO("defaultNeedOpenAudio");
            return;
        }
    }
}

// Removes the first pending default video open for this source. An empty sourceId matches only
// entries whose source is empty.
void MtgControlImpl::_earseVideoDefaultBroadcastQueue(const std::string& sourceId) {
    for (auto it = m_defaultBroadcastQueue.begin(); it != m_defaultBroadcastQueue.end(); ++it) {
        if (it->kind == 1 && it->sourceId == sourceId) {
            m_defaultBroadcastQueue.erase(it);
            MTG_INFO("defaultNeedOpenVideo=" << sourceId.c_str());
            return;
        }
    }
}

}  // namespace mtg
