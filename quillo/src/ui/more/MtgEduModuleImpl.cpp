/*
 * The module takes the given classroom kit or looks one up, and registers a private handler that
 * forwards each kit event to the module's method of the same name. Call-roll and examination
 * events are packed into MtgUIShareInfo JSON and passed to _callBack with their notification key.
 * The class state goes to _meetingStatus with its timestamp as a QVariant, and the chat permission
 * goes to _callBack as its bare value. Lock-screen events are accepted and dropped.
 */
#include "ui/more/MtgEduModuleImpl.h"

#include <nlohmann/json.hpp>

#include "MtgEngineKit.h"
#include "MtgLogClasses.h"
#include "QuilloJson.h"
#include "QuilloKit.h"

namespace {

class EduHandler : public EduControlEvHandlerDelegate {
public:
    explicit EduHandler(MtgEduModuleImpl* module) : m_module(module) {}
    void onCallRollHostOpen(qint64 uid, const QString& hostUrl) override { m_module->onCallRollHostOpen(uid, hostUrl); }
    void onCallRollStart(qint64 uid, const QString& h, const QString& a) override { m_module->onCallRollStart(uid, h, a); }
    void onCallRollStop(qint64 uid) override { m_module->onCallRollStop(uid); }
    void onExaminationHostOpen(qint64 uid, const QString& h) override { m_module->onExaminationHostOpen(uid, h); }
    void onExaminationStart(qint64 uid, const QString& h, const QString& a) override {
        m_module->onExaminationStart(uid, h, a);
    }
    void onExaminationStop(qint64 uid) override { m_module->onExaminationStop(uid); }
    void onMeetingState(qint64 state, quint64 timestamp) override { m_module->onMeetingState(state, timestamp); }
    void onLockScreen(bool locked) override { m_module->onLockScreen(locked); }
    void onChatPermission(qint64 permission) override { m_module->onChatPermission(permission); }

private:
    MtgEduModuleImpl* m_module;  // the module owns this handler
};

}  // namespace

QString MtgUIShareInfo::toJson() const {
    // ordered_json keeps the keys in the written order, for example
    // {"fromUid":5,"hostUrl":"h","attendeeUrl":""}.
    const nlohmann::ordered_json doc{{"fromUid", fromUid},
                                     {"hostUrl", quillo::toStdString(hostUrl)},
                                     {"attendeeUrl", quillo::toStdString(attendeeUrl)}};
    try {
        return quillo::toQString(doc.dump());
    } catch (const nlohmann::json::exception&) {
        return QStringLiteral("");
    }
}

MtgEduModuleImpl::MtgEduModuleImpl(std::shared_ptr<EduControlKit> kit) : m_handler(std::make_shared<EduHandler>(this)) {
    if (!kit) {
        std::shared_ptr<MtgKitObject> obj;
        // A kit of another type casts to null, which leaves the module without a kit and its
        // handler unregistered.
        if (auto* engine = MtgEngineKit::shareInstance(); engine && engine->interface(8, &obj) == 0)
            kit = std::dynamic_pointer_cast<EduControlObj>(obj);
    }
    _eduControlKit = kit;
    if (_eduControlKit) _eduControlKit->setEduControlHandler(m_handler);
}

MtgEduModuleImpl::~MtgEduModuleImpl() {
    _callBack = nullptr;
    _meetingStatus = nullptr;
    MtgLogLocal::debug(QStringLiteral("[app],src/mac/MtgEduModuleImpl,deinit"));
}

void MtgEduModuleImpl::updateIndustryWording() {
    ::updateIndustryWording();
}

void MtgEduModuleImpl::p_share(ENOTIFICATION key, qint64 uid, const QString& host, const QString& attendee) {
    if (!_callBack) return;  // before the join installed it: dropped
    _callBack(key, MtgUIShareInfo{uid, host, attendee}.toJson());
}

void MtgEduModuleImpl::onCallRollHostOpen(qint64 uid, const QString& hostUrl) {
    p_share(ENOTIFICATION::callRollHostOpen, uid, hostUrl, QString());
}
void MtgEduModuleImpl::onCallRollStart(qint64 uid, const QString& hostUrl, const QString& attendeeUrl) {
    p_share(ENOTIFICATION::callRollStart, uid, hostUrl, attendeeUrl);
}
void MtgEduModuleImpl::onCallRollStop(qint64 uid) {
    // Stop events carry no URLs and open events carry no attendee URL, so those fields are written
    // as empty strings.
    p_share(ENOTIFICATION::callRollStop, uid, QString(), QString());
}
void MtgEduModuleImpl::onExaminationHostOpen(qint64 uid, const QString& hostUrl) {
    p_share(ENOTIFICATION::examinationHostOpen, uid, hostUrl, QString());
}
void MtgEduModuleImpl::onExaminationStart(qint64 uid, const QString& hostUrl, const QString& attendeeUrl) {
    p_share(ENOTIFICATION::examinationStart, uid, hostUrl, attendeeUrl);
}
void MtgEduModuleImpl::onExaminationStop(qint64 uid) {
    p_share(ENOTIFICATION::examinationStop, uid, QString(), QString());
}
void MtgEduModuleImpl::onMeetingState(qint64 state, quint64 timestamp) {
    if (_meetingStatus) _meetingStatus(state, QVariant::fromValue(timestamp));
}
void MtgEduModuleImpl::onChatPermission(qint64 permission) {
    // Unlike the share events, the permission goes through as its number, not as JSON.
    if (_callBack) _callBack(ENOTIFICATION::chatPermission, permission);
}
