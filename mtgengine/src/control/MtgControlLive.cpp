// The live layout: the live user (user type 3), the client that composes the live stream, shows what the
// live stream's director sets rather than the syncer's layout. Every client receives the layout text from
// the live module; only the live user keeps the list of the videos in the live picture, mirrors their
// status, permission and name from the user list, and adopts the layout as its synchronised layout.
#include <nlohmann/json.hpp>
#include <string>

#include "control/MtgControlImpl.h"
#include "user/MtgUserManagerImpl.h"
#include "util/MtgJson.h"
#include "util/MtgLog.h"

namespace mtg {

// Fills the caller's layout from the live module's JSON and appends to whatever vctSyncSubItem
// already holds. Null or empty text gives an invalid-argument error, and a null layout gives a
// state error. Only the first element of the streams array is read. A missing or null region list
// counts as success with no items. Regions that are not objects or have no non-empty string source
// id are logged and skipped, so one bad region does not reject the rest.
int MtgControlImpl::_decodeLiveLayoutData(MtgSyncLayout* layout, const char* json) {
    if (!json || !*json) return kMtgErrInvalidArg;
    if (!layout) return kMtgErrState;
    auto formatError = [json] {
        MTG_ERROR("json format error,json = " << json);
        return kMtgErrInvalidArg;
    };
    // The nesting depth is checked before parsing, so deeply nested text never reaches the
    // recursive parser.
    if (!MtgJsonDepthWithin(json)) return formatError();
    // Parsing with exceptions disabled turns malformed text into a discarded value instead of a
    // throw.
    const nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return formatError();
    auto streams = value.find(kLiveLayoutStreams);
    // Only the first element is used, so it must be an object, and any further streams are
    // ignored.
    if (streams == value.end() || !streams->is_array() || streams->empty() || !(*streams)[0].is_object())
        return formatError();
    const nlohmann::json& first = (*streams)[0];
    auto regions = first.find(kLiveLayoutLayout);
    // An empty result here leads onLiveLayoutInfo to drop every video from the live picture.
    if (regions == first.end() || regions->is_null()) return kMtgOk;
    if (!regions->is_array()) return formatError();
    // A missing key, or a negative, fractional or non-numeric value, reads as 0.
    auto unsignedOr0 = [](const nlohmann::json& region, const char* key) -> uint64_t {
        auto it = region.find(key);
        return it != region.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
    };
    for (const auto& region : *regions) {
        if (!region.is_object()) {
            MTG_ERROR_UP("data source id empty");
            continue;
        }
        auto source = region.find(kLiveLayoutSourceID);
        if (source == region.end() || !source->is_string() || source->get_ref<const std::string&>().empty()) {
            MTG_ERROR_UP("data source id empty");
            continue;
        }
        MtgSyncSubItem item;
        const uint64_t uid = unsignedOr0(region, kLiveLayoutUid);
        const uint64_t content = unsignedOr0(region, kLiveLayoutContent);
        // Out-of-range uids become 0 rather than wrapping; for example, 4294967297 gives 0, not 1.
        item.uid = uid <= UINT32_MAX ? static_cast<uint32_t>(uid) : 0;
        item.sourceID = source->get<std::string>();
        // A content value above INT32_MAX maps to data type 0.
        item.dataType = static_cast<MtgDataType>(content <= INT32_MAX ? content : 0);
        item.fullScreen = false;
        item.pos = 0;
        layout->vctSyncSubItem.push_back(std::move(item));
    }
    return kMtgOk;
}

// Only the live user acts on the layout. A decode failure leaves the records and the synchronised
// layout untouched. There are two passes: records in m_liveVideos that are no longer in the layout
// are torn down, then each layout item is added or refreshed from the user list. Only after that
// is the layout adopted.
void MtgControlImpl::onLiveLayoutInfo(const char* json) {
    if (!_selfIsLiveUser()) return;
    MtgSyncLayout layout;
    int r = _decodeLiveLayoutData(&layout, json);
    if (r != 0) {
        MTG_ERROR_UP("ret = " << r << ",jsonLayout = " << (json ? json : ""));
        return;
    }
    MTG_INFO("jsonLayout=" << json);
    const uint32_t self = m_selfUser ? m_selfUser->uid : 0;

    // Videos that left the live picture.
    for (auto it = m_liveVideos.begin(); it != m_liveVideos.end();) {
        MtgUserVideo* record = *it;
        // A record survives only if the layout has an item with its uid and source id typed as
        // video data.
        if (layout.getSyncSubItem(record->uid, record->sourceId, kMtgDataVideo)) {
            ++it;
            continue;
        }
        // The status is cleared before the callbacks, so they see the video as off.
        record->status = 0;
        // If the participant is already gone, the permission callback still fires, but the
        // request-permission callback is skipped because it needs the user.
        MtgUser* user = record->uid == self ? m_selfUser : (m_users ? m_users->getUserInfo(record->uid) : nullptr);
        // Only the video bit is removed, and the old value is passed so the handler can compare.
        if (record->permission & kMtgPermissionVideo) {
            const uint32_t old = record->permission;
            record->permission &= ~uint32_t(kMtgPermissionVideo);
            onRemoteVideoPermissionChanged(record, old);
        }
        if (record->requestPermission & kMtgPermissionVideo) {
            const uint32_t old = record->requestPermission;
            record->requestPermission &= ~uint32_t(kMtgPermissionVideo);
            if (user) onRemoteVideoReqPermissionChanged(user, record, old);
        }
        MTG_INFO_UP("uid = " << record->uid << ",sourceID = " << record->sourceId.c_str()
                             << " , remote video remove, status = " << 0);
        if (m_handler) m_handler->onRemoteVideoStatus(record->uid, record->sourceId.c_str(),
                                                      static_cast<MtgDeviceStatus>(0),
                                                      static_cast<MtgOperateVideoCause>(0));
        // The unsubscribe reads the record's uid and source id, so it runs before the delete.
        // m_liveVideos owns these heap records.
        unsubscribeVideo(record->uid, record->sourceId);
        delete record;
        it = m_liveVideos.erase(it);
    }

    // Videos that entered or stayed.
    for (const MtgSyncSubItem& item : layout.vctSyncSubItem) {
        MtgUser* user = item.uid == self && self != 0 ? m_selfUser : (m_users ? m_users->getUserInfo(item.uid) : nullptr);
        if (!user) {
            MTG_ERROR("not find this user, uid = " << item.uid);
            continue;
        }
        MtgUserVideo* video = user->getVideoInfoBySourceId(item.sourceID);
        if (!video) {
            MTG_ERROR("not find this video, uid = " << item.uid << ", sourceId = " << item.sourceID.c_str());
            continue;
        }
        // The lookup is a linear search by uid and source id.
        MtgUserVideo* record = nullptr;
        for (MtgUserVideo* v : m_liveVideos)
            if (v->uid == item.uid && v->sourceId == item.sourceID) {
                record = v;
                break;
            }
        if (!record) {
            MTG_INFO("live video add, uid = " << item.uid << ", sourceId = " << item.sourceID.c_str());
            record = new MtgUserVideo();
            // The record takes the layout's uid when the user's video record holds 0.
            record->uid = video->uid ? video->uid : item.uid;
            record->sourceId = video->sourceId;
            record->profile = video->profile;
            record->streamMode = video->streamMode;
            m_liveVideos.push_back(record);
        }
        // id points into record->sourceId and stays valid for this iteration, because the record
        // is not freed here.
        const uint32_t uid = record->uid;
        const char* id = record->sourceId.c_str();
        auto report = [&](int status) {
            if (m_handler)
                m_handler->onRemoteVideoStatus(uid, id, static_cast<MtgDeviceStatus>(status),
                                               static_cast<MtgOperateVideoCause>(0));
        };

        // For a record just created, the old values are those of a default-constructed
        // MtgUserVideo.
        const uint32_t oldStatus = record->status;
        record->status = video->status;
        // The XOR leaves only the changed bits. A device bit that appears reports 1 and one that
        // disappears reports 0; either way the subscription is dropped.
        if ((oldStatus ^ video->status) & kMtgVideoDevice) {
            if (video->status & kMtgVideoDevice) {
                MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", remote video insert, status = " << 1);
                report(1);
            } else {
                MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", remogte video remove, status = " << 0);
                report(0);
            }
            unsubscribeVideo(uid, record->sourceId);
        }
        MTG_INFO("uid = " << uid << ",sn = " << record->sourceName.c_str() << ",sourceID = " << id
                          << ",video statusOld = " << oldStatus << ",video statusNew = " << video->status
                          << ",video permissionOld = " << record->permission
                          << ",video permissionNew = " << video->permission
                          << ",video reqPermissionOld = " << record->requestPermission
                          << ",video reqPermissionNew = " << video->requestPermission);
        // Permission and request permission are mirrored whole, but the callbacks fire only when
        // the video bit flips.
        const uint32_t oldPermission = record->permission;
        record->permission = video->permission;
        if ((oldPermission ^ video->permission) & kMtgPermissionVideo) onRemoteVideoPermissionChanged(video, oldPermission);
        const uint32_t oldReq = record->requestPermission;
        record->requestPermission = video->requestPermission;
        if ((oldReq ^ video->requestPermission) & kMtgPermissionVideo)
            onRemoteVideoReqPermissionChanged(user, video, oldReq);
        // A video turning on is reported as 3 only with both the device bit and the video
        // permission, otherwise it is just logged. A video turning off reports 1 and unsubscribes.
        if ((oldStatus ^ video->status) & kMtgVideoOn) {
            if (video->status & kMtgVideoOn) {
                if (!(video->status & kMtgVideoDevice)) {
                    MTG_INFO("uid = " << uid << ",sourceID = " << id << ", no video device");
                } else if (!(video->permission & kMtgPermissionVideo)) {
                    MTG_INFO("uid = " << uid << ",sourceID = " << id << ", no video permission");
                } else {
                    MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", remote video broadcast, status = " << 3);
                    report(3);
                }
            } else {
                MTG_INFO_UP("uid = " << uid << ",sourceID = " << id << ", remote video unbroadcast, status = " << 1);
                report(1);
                unsubscribeVideo(uid, record->sourceId);
            }
        }
        // A name change is reported only when both handlers exist, and the own uid goes to the
        // local callback.
        if (record->sourceName != video->sourceName) {
            const std::string oldName = record->sourceName;
            record->sourceName = video->sourceName;
            if (m_ctrlHandler && m_handler) {
                if (uid == self)
                    m_handler->onLocalModifyVideoSourceName(id, oldName.c_str(), record->sourceName.c_str());
                else
                    m_handler->onModifyVideoSourceName(uid, id, oldName.c_str(), record->sourceName.c_str());
            }
        }
    }

    // The layout is adopted only after every record has been brought up to date.
    onModifyMeetingSyncLayout(layout);
}

}  // namespace mtg
