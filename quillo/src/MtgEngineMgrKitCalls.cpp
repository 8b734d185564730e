// The store's calls of the control, screen-share and server-recording kits. Each goes to the test hook
// while one is set, otherwise to the kit object.
#include <QVariant>
#include <QVariantList>

#include "MtgEngineMgr.h"
#include "MtgEngineMgrPrivate.h"

namespace {

// The hook is a function-local static, so it exists from its first use on and stays set until it
// is replaced.
MtgEngineMgr::KitCallHook& kitCallHook() {
    static MtgEngineMgr::KitCallHook hook;
    return hook;
}

// Each wrapper forwards to one kit method and widens the result to qint64, so the hooked path and
// the direct path return the same type.
qint64 setSyncer(MtgControlObj& kit, qint64 uid) {
    return static_cast<qint64>(kit.setSyncer(uid));
}

bool findParamBool(MtgControlObj& kit, const QString& key, bool defaultValue) {
    return kit.findParamBool(key, defaultValue);
}

qint64 recordStart(MtgSvrRecordObj& kit, const QString& profile, qint64 layoutType) {
    return static_cast<qint64>(kit.start(profile, layoutType));
}

qint64 shareAddCanvas(MtgScreenShareObj& kit, QWidget* view, qint64 uid, qint64 renderMode, const QString& color) {
    return static_cast<qint64>(kit.addOrUpdateVideoCanvas(view, uid, renderMode, color));
}

qint64 shareUnsubscribe(MtgScreenShareObj& kit, qint64 uid) {
    return static_cast<qint64>(kit.unsubscribeScreenShare(uid));
}

qint64 shareRemoveCanvas(MtgScreenShareObj& kit, QWidget* view) {
    return static_cast<qint64>(kit.removeCanvas(view));
}

qint64 hooked(const char* call, const QVariantList& args) {
    // A hook answer that does not convert to a number gives 0 through toLongLong().
    return kitCallHook()(QString::fromLatin1(call), args).toLongLong();
}

QVariant widgetArg(QWidget* view) {
    // Widgets go to the hook as void* inside a QVariant, so a hook can only compare them by
    // address.
    return QVariant::fromValue(static_cast<void*>(view));
}

}  // namespace

void MtgEngineMgr::setKitCallHook(KitCallHook hook) {
    // Setting an empty function turns the hook off, and the calls reach the kits again.
    kitCallHook() = std::move(hook);
}

qint64 MtgEngineMgr::_controlSetSyncer(qint64 uid) {
    auto kit = mtgControlKit();
    // The kit is fetched before the hook is checked, so without a kit even a set hook is not
    // called and the result is 0; the other calls follow the same order.
    if (!kit) return 0;  // no kit: nothing is sent
    if (kitCallHook()) return hooked("setSyncer", {uid});
    return setSyncer(*kit, uid);
}

bool MtgEngineMgr::_controlFindParamBool(const QString& key, bool defaultValue) {
    auto kit = mtgControlKit();
    if (!kit) return false;  // no kit answers NO
    // findParamBool is the one call whose answer is read as a bool rather than going through
    // hooked().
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
