/*
 * Wraps the default NotificationCenter so that posting and reading payloads goes through one
 * place. Each post helper turns its arguments into the notification's object or a user-info map,
 * using the name and key constants from the header, which are converted from Latin-1 at each use.
 * The readers turn a received notification back into typed values and give nothing when the
 * payload is missing or of another kind. Integers go out as 64-bit variants, and the readers
 * accept any integer type that fits in qint64.
 */
#include "MtgUIEventNames.h"

namespace MtgUIEvent {

namespace {
NotificationCenter& center() { return NotificationCenter::defaultCenter(); }
QString n(const char* name) { return QString::fromLatin1(name); }
}  // namespace

// Lists all 30 notification names in the header's order. User-info keys are not included.
QStringList allNames() {
    return {n(onJoinMeeting),         n(onLeaveMeeting),          n(onCloseMeeting),
            n(onDisconnectMeeting),   n(onModifyHost),            n(modifyDisplayName),
            n(remoteSetAV),           n(kickout),                 n(onCheckHostPwdResult),
            n(showSetView),           n(addVideoCaptureDevice),   n(removeVideoCaptureDevice),
            n(afterRemoveVideoCaptureDevice), n(onVideoFirstFrame), n(onVolumeChange),
            n(screenShareToolbarClick), n(onLiveStatus),          n(toolbarHiddenOrShow),
            n(videoCountChange),      n(videoLayoutType),         n(closeRightMenu),
            n(showWhiteBoard),        n(hideWhiteBoard),          n(onAddWhiteBoard),
            n(onScreenShareStart),    n(onScreenShareStop),       n(setVideoDisplayShowConfig),
            n(SelfStartScreenShare),  n(MessageUIHasNewMessageNotification), n(PresentIMChat)};
}

void postJoinMeeting(qint64 result) { center().post(n(onJoinMeeting), QVariant::fromValue(result)); }
void postLeaveMeeting(qint64 result) { center().post(n(onLeaveMeeting), QVariant::fromValue(result)); }
void postCloseMeeting(qint64 result) { center().post(n(onCloseMeeting), QVariant::fromValue(result)); }
void postDisconnectMeeting(qint64 reason) { center().post(n(onDisconnectMeeting), QVariant::fromValue(reason)); }

void postModifyHost(qint64 oldUid, qint64 newUid) {
    center().post(n(onModifyHost), QVariant(),
                  QVariantMap{{n(kOldUid), QVariant::fromValue(oldUid)}, {n(kNewUid), QVariant::fromValue(newUid)}});
}

void postUserAction(const char* name, const MtgUIUserPtr& user) {
    // A null user posts an empty QVariant instead of a variant holding a null pointer, so
    // userObject on the receiving side gives nullptr in both cases.
    center().post(n(name), user ? QVariant::fromValue(user) : QVariant());
}

void postCheckHostPwdResult(qint64 result) {
    center().post(n(onCheckHostPwdResult), QVariant::fromValue(result));
}

void postShowSetView() { center().post(n(showSetView)); }

void postVideoCaptureDevice(const char* name, const QString& deviceId) {
    // The test is isNull, not isEmpty: an empty but non-null string still posts as text, and only
    // a default-constructed QString posts no object.
    center().post(n(name), deviceId.isNull() ? QVariant() : QVariant(deviceId));
}

void postVideoFirstFrame(const QString& deviceId, qint64 width, qint64 height) {
    QVariantMap info{{n(kWidth), QVariant::fromValue(width)}, {n(kHeight), QVariant::fromValue(height)}};
    // The deviceID key is left out for a null id, so readers must treat it as optional. Width and
    // height are always present.
    if (!deviceId.isNull()) info.insert(n(kDeviceID), deviceId);
    center().post(n(onVideoFirstFrame), QVariant(), info);
}

void postVolumeChange(qint64 volume) { center().post(n(onVolumeChange), QVariant::fromValue(volume)); }
void postScreenShareToolbarClick(qint64 tag) { center().post(n(screenShareToolbarClick), QVariant::fromValue(tag)); }
void postLiveStatus(qint64 state) { center().post(n(onLiveStatus), QVariant::fromValue(state)); }
void postToolbarHiddenOrShow(bool hidden) { center().post(n(toolbarHiddenOrShow), QVariant(hidden)); }
void postVideoCountChange(qint64 count) { center().post(n(videoCountChange), QVariant::fromValue(count)); }
void postVideoLayoutType(qint64 layoutType) { center().post(n(videoLayoutType), QVariant::fromValue(layoutType)); }
// This is the only helper that goes through postToMain instead of post.
void postCloseRightMenu() { center().postToMain(n(closeRightMenu)); }

void postWhiteBoard(const char* name) {
    // For all three whiteboard names the uid in user info is always 0.
    center().post(n(name), QVariant(), QVariantMap{{n(kUid), QVariant::fromValue(qint64{0})}});
}

void postScreenShareStart(std::optional<qint64> uid, quint64 timestampStart) {
    QVariantMap info{{n(kTimestampStart), QVariant::fromValue(timestampStart)}};
    // With no uid the key is left out, so intInfo(note, kUid) returns nullopt. timestampStart is
    // stored as quint64 and reads back through intInfo only while it fits in qint64.
    if (uid) info.insert(n(kUid), QVariant::fromValue(*uid));
    center().post(n(onScreenShareStart), QVariant(), info);
}

void postScreenShareStop(qint64 uid) {
    center().post(n(onScreenShareStop), QVariant(), QVariantMap{{n(kUid), QVariant::fromValue(uid)}});
}

void postVideoDisplayShowConfig(DISPLAYNAMEPOSITION position, float fontSize, DISPLAYNAMECOLOR fontColor) {
    // The enums are widened to qint64 so intInfo can read them back. fontSize stays a float, which
    // intOf does not accept.
    center().post(n(setVideoDisplayShowConfig), QVariant(),
                  QVariantMap{{n(kPosition), QVariant::fromValue(static_cast<qint64>(position))},
                              {n(kFontSize), QVariant::fromValue(fontSize)},
                              {n(kFontColor), QVariant::fromValue(static_cast<qint64>(fontColor))}});
}

void postSelfStartScreenShare(bool isStart) {
    center().post(n(SelfStartScreenShare), QVariant(), QVariantMap{{n(kIsStart), QVariant(isStart)}});
}

namespace {
std::optional<qint64> intOf(const QVariant& v) {
    // Only the integer metatypes listed here are accepted. A bool, double or numeric string gives
    // nullopt, even where toLongLong could convert it.
    switch (v.metaType().id()) {
        case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
        case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort: {
            bool ok = false;
            const qint64 i = v.toLongLong(&ok);
            if (!ok) return std::nullopt;
            // A ULongLong above INT64_MAX, such as 2^63, cannot be a qint64, so it is rejected
            // whatever toLongLong returned.
            if (v.metaType().id() == QMetaType::ULongLong && v.toULongLong() > quint64(INT64_MAX)) return std::nullopt;
            return i;
        }
        default:
            return std::nullopt;
    }
}
}  // namespace

std::optional<qint64> intObject(const MtgNotification& note) { return intOf(note.object); }

std::optional<bool> boolObject(const MtgNotification& note) {
    // Only a real Bool metatype counts: an int 1 gives nullopt.
    if (note.object.metaType().id() != QMetaType::Bool) return std::nullopt;
    return note.object.toBool();
}

MtgUIUserPtr userObject(const MtgNotification& note) {
    // The exact-type check turns away variants that are only convertible to MtgUIUserPtr. An empty
    // QVariant fails both tests and gives nullptr.
    if (!note.object.canConvert<MtgUIUserPtr>() || note.object.metaType() != QMetaType::fromType<MtgUIUserPtr>()) {
        return nullptr;
    }
    return note.object.value<MtgUIUserPtr>();
}

std::optional<qint64> intInfo(const MtgNotification& note, const char* key) {
    const auto it = note.userInfo.constFind(n(key));
    // A missing key and a present key of a non-integer kind both give nullopt.
    if (it == note.userInfo.constEnd()) return std::nullopt;
    return intOf(it.value());
}

}  // namespace MtgUIEvent
