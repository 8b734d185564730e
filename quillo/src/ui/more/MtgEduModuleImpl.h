// The classroom module: the classroom kit's call-roll and examination events become the application's
// notifications 8 to 13 with their share-info JSON, the chat permission notification 7; the class state goes
// to `_meetingStatus`. Registered with the kit once, at construction. Main thread only.
#pragma once

#include <QString>
#include <memory>

#include "EduControlKit.h"
#include "QuilloModules.h"

// The content of the call-roll and examination notifications.
struct MtgUIShareInfo {
    qint64 fromUid = 0;
    QString hostUrl;
    QString attendeeUrl;
    // Compact JSON {"fromUid", "hostUrl", "attendeeUrl"}; "" when it cannot be written.
    QString toJson() const;
};

class MtgEduModuleImpl : public MtgUIEduKit {
public:
    // `kit` none: the engine's classroom kit (interface 8) when there is one.
    explicit MtgEduModuleImpl(std::shared_ptr<EduControlKit> kit = nullptr);
    ~MtgEduModuleImpl() override;

    void updateIndustryWording() override;

    // ---- the kit's events ----
    void onCallRollHostOpen(qint64 uid, const QString& hostUrl);
    void onCallRollStart(qint64 uid, const QString& hostUrl, const QString& attendeeUrl);
    void onCallRollStop(qint64 uid);
    void onExaminationHostOpen(qint64 uid, const QString& hostUrl);
    void onExaminationStart(qint64 uid, const QString& hostUrl, const QString& attendeeUrl);
    void onExaminationStop(qint64 uid);
    void onMeetingState(qint64 state, quint64 timestamp);
    void onLockScreen(bool locked) { (void)locked; }
    void onChatPermission(qint64 permission);

    std::shared_ptr<EduControlKit> _eduControlKit;
    // The delegate the kit holds (weakly); it forwards to this module and goes with it.
    std::shared_ptr<EduControlEvHandlerDelegate> handler() const { return m_handler; }

private:
    void p_share(ENOTIFICATION key, qint64 uid, const QString& host, const QString& attendee);
    std::shared_ptr<EduControlEvHandlerDelegate> m_handler;
};
