// The store's calls of the control, screen-share and server-recording kits. Each goes to the test hook
// while one is set; otherwise to the kit object when it offers the method, and is refused with a log line
// when the kit in this build does not have it yet.
#include <QVariant>
#include <QVariantList>

#include "MtgEngineMgr.h"
#include "MtgEngineMgrPrivate.h"

namespace {

MtgEngineMgr::KitCallHook& kitCallHook() {
    static MtgEngineMgr::KitCallHook hook;
    return hook;
}

qint64 unavailable(const char* call) {
    mtgstore::logLocal("warning", QStringLiteral("[app],kit call unavailable,") + QString::fromLatin1(call));
    return mtgstore::kKitCallUnavailable;
}

template <class Kit>
qint64 setSyncer(Kit& kit, qint64 uid) {
    if constexpr (requires { kit.setSyncer(uid); }) return static_cast<qint64>(kit.setSyncer(uid));
    else return unavailable("setSyncer");
}

template <class Kit>
bool findParamBool(Kit& kit, const QString& key, bool defaultValue) {
    if constexpr (requires { kit.findParamBool(key, defaultValue); }) {
        return static_cast<bool>(kit.findParamBool(key, defaultValue));
    } else {
        unavailable("findParamBool");
        return defaultValue;
    }
}

template <class Kit>
qint64 recordStart(Kit& kit, const QString& profile, qint64 layoutType) {
    if constexpr (requires { kit.start(profile, layoutType); }) return static_cast<qint64>(kit.start(profile, layoutType));
    else return unavailable("start");
}

template <class Kit>
qint64 shareAddCanvas(Kit& kit, QWidget* view, qint64 uid, qint64 renderMode, const QString& color) {
    if constexpr (requires { kit.addOrUpdateVideoCanvas(view, uid, renderMode, color); })
        return static_cast<qint64>(kit.addOrUpdateVideoCanvas(view, uid, renderMode, color));
    else return unavailable("addOrUpdateVideoCanvas");
}

template <class Kit>
qint64 shareUnsubscribe(Kit& kit, qint64 uid) {
    if constexpr (requires { kit.unsubscribeScreenShare(uid); })
        return static_cast<qint64>(kit.unsubscribeScreenShare(uid));
    else return unavailable("unsubscribeScreenShare");
}

template <class Kit>
qint64 shareRemoveCanvas(Kit& kit, QWidget* view) {
    if constexpr (requires { kit.removeCanvas(view); }) return static_cast<qint64>(kit.removeCanvas(view));
    else return unavailable("removeCanvas");
}

qint64 hooked(const char* call, const QVariantList& args) {
    return kitCallHook()(QString::fromLatin1(call), args).toLongLong();
}

QVariant widgetArg(QWidget* view) {
    return QVariant::fromValue(static_cast<void*>(view));
}

}  // namespace

void MtgEngineMgr::setKitCallHook(KitCallHook hook) {
    kitCallHook() = std::move(hook);
}

qint64 MtgEngineMgr::_controlSetSyncer(qint64 uid) {
    auto kit = mtgControlKit();
    if (!kit) return 0;  // no kit: nothing is sent
    if (kitCallHook()) return hooked("setSyncer", {uid});
    return setSyncer(*kit, uid);
}

bool MtgEngineMgr::_controlFindParamBool(const QString& key, bool defaultValue) {
    auto kit = mtgControlKit();
    if (!kit) return false;  // no kit answers NO
    if (kitCallHook()) return kitCallHook()(QStringLiteral("findParamBool"), {key, defaultValue}).toBool();
    return findParamBool(*kit, key, defaultValue);
}

qint64 MtgEngineMgr::_svrRecordStart(const QString& profile, qint64 layoutType) {
    auto kit = mtgSvrRecordKit();
    if (!kit) return 0;
    if (kitCallHook()) return hooked("start", {profile, layoutType});
    return recordStart(*kit, profile, layoutType);
}

qint64 MtgEngineMgr::_shareAddCanvas(QWidget* view, qint64 uid, qint64 renderMode, const QString& color) {
    auto kit = mtgScreenShareKit();
    if (!kit) return 0;
    if (kitCallHook()) return hooked("addOrUpdateVideoCanvas", {widgetArg(view), uid, renderMode, color});
    return shareAddCanvas(*kit, view, uid, renderMode, color);
}

qint64 MtgEngineMgr::_shareUnsubscribe(qint64 uid) {
    auto kit = mtgScreenShareKit();
    if (!kit) return 0;
    if (kitCallHook()) return hooked("unsubscribeScreenShare", {uid});
    return shareUnsubscribe(*kit, uid);
}

qint64 MtgEngineMgr::_shareRemoveCanvas(QWidget* view) {
    auto kit = mtgScreenShareKit();
    if (!kit) return 0;
    if (kitCallHook()) return hooked("removeCanvas", {widgetArg(view)});
    return shareRemoveCanvas(*kit, view);
}
