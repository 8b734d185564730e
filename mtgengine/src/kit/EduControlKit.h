// The classroom control kit (interface id 8): call roll, examination, the class state and locking the
// participants' screens, forwarded to the engine's mtg::IEduControl; its event bridge carries the classroom
// events (and the chat permission) to the delegate on the Qt main thread.
//
// Same rules as the meeting control kit: every method on the main thread (never from the engine thread),
// 6 for every method once the engine is gone, the delegate held weakly, events in the order raised.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "TyxKitMain.h"
#include "MtgDelegateSlot.h"
#include "MtgKitObjects.h"
#include "mtg/IMtgControl.h"
#include "mtg/IMtgEngine.h"
#include "mtg/MtgExport.h"

// The user interface's side. Every method is optional. Texts as in the control bridge ("" for a missing one).
// In the call-roll and examination events `uid` is the participant who changed the state.
class MTG_API EduControlEvHandlerDelegate : public MtgKitDelegate {
public:
    virtual void onCallRollHostOpen(qint64 uid, const QString& hostUrl) { (void)uid, (void)hostUrl; }
    virtual void onCallRollStart(qint64 uid, const QString& hostUrl, const QString& attendeeUrl) {
        (void)uid, (void)hostUrl, (void)attendeeUrl;
    }
    virtual void onCallRollStop(qint64 uid) { (void)uid; }
    virtual void onExaminationHostOpen(qint64 uid, const QString& hostUrl) { (void)uid, (void)hostUrl; }
    virtual void onExaminationStart(qint64 uid, const QString& hostUrl, const QString& attendeeUrl) {
        (void)uid, (void)hostUrl, (void)attendeeUrl;
    }
    virtual void onExaminationStop(qint64 uid) { (void)uid; }
    virtual void onMeetingState(qint64 state, quint64 timestamp) { (void)state, (void)timestamp; }
    virtual void onLockScreen(bool locked) { (void)locked; }
    virtual void onChatPermission(qint64 permission) { (void)permission; }
};

class MTG_API EduControlEvHandlerImpl : public mtg::IEduControlEvHandler {
public:
    EduControlEvHandlerImpl();
    ~EduControlEvHandlerImpl() override;
    // Deletes the bridge (null is ignored).
    static void destroy(EduControlEvHandlerImpl* impl);

    void setDelegate(std::weak_ptr<EduControlEvHandlerDelegate> delegate) {
        m_slot->set(std::move(delegate));
    }
    std::shared_ptr<EduControlEvHandlerDelegate> delegate() const { return m_slot->get(); }

    // mtg::IEduControlEvHandler
    void onCallRollHostOpen(uint32_t uid, const char* hostUrl) override;
    void onCallRollStart(uint32_t uid, const char* hostUrl, const char* attendeeUrl) override;
    void onCallRollStop(uint32_t uid) override;
    void onExaminationHostOpen(uint32_t uid, const char* hostUrl) override;
    void onExaminationStart(uint32_t uid, const char* hostUrl, const char* attendeeUrl) override;
    void onExaminationStop(uint32_t uid) override;
    void onMeetingState(mtg::MtgState state, uint64_t timestamp) override;
    void onLockScreen(bool locked) override;
    void onChatPermission(mtg::MtgChatPermission permission) override;

private:
    template <class Fn>
    void _deliver(Fn&& fn);

    std::shared_ptr<mtgkit::DelegateSlot<EduControlEvHandlerDelegate>> m_slot;
};

// What the user interface holds of the classroom kit. Results are the engine's codes, or 6 once the engine
// is gone. A null text passes as a null text (the engine answers 3, as for an empty one).
class MTG_API EduControlKit {
public:
    virtual ~EduControlKit() = default;
    virtual int64_t setEduControlHandler(std::weak_ptr<EduControlEvHandlerDelegate> delegate) = 0;
    virtual int64_t openCallRoll(const QString& hostUrl) = 0;
    virtual int64_t startCallRoll(const QString& hostUrl, const QString& attendeeUrl) = 0;
    virtual int64_t stopCallRoll() = 0;
    virtual int64_t openExamination(const QString& hostUrl) = 0;
    virtual int64_t startExamination(const QString& hostUrl, const QString& attendeeUrl) = 0;
    virtual int64_t stopExamination() = 0;
    virtual int64_t setMeetingState(int64_t state) = 0;
    virtual int64_t lockScreen(bool lock) = 0;
};

class MTG_API EduControlObj : public MtgLifeCycleObj, public EduControlKit {
public:
    // Null when the engine hands out no classroom interface.
    static std::shared_ptr<EduControlObj> initWithMtgengine(mtg::IMtgEngine* engine);
    ~EduControlObj() override;
    int32_t interfaceId() const override { return mtg::kMtgIidEduControl; }
    void notifyDestroyMtgEngine() override;
    void destroy() override;
    EduControlEvHandlerImpl* bridge() const { return _eduContrlEvHanlderImpl; }

    int64_t setEduControlHandler(std::weak_ptr<EduControlEvHandlerDelegate> delegate) override;
    int64_t openCallRoll(const QString& hostUrl) override;
    int64_t startCallRoll(const QString& hostUrl, const QString& attendeeUrl) override;
    int64_t stopCallRoll() override;
    int64_t openExamination(const QString& hostUrl) override;
    int64_t startExamination(const QString& hostUrl, const QString& attendeeUrl) override;
    int64_t stopExamination() override;
    int64_t setMeetingState(int64_t state) override;
    int64_t lockScreen(bool lock) override;

private:
    template <class Fn>
    int64_t _call(Fn&& fn, const tyxkit::KitCallSite& where = tyxkit::KitCallSite::current());

    mtg::IEduControl* _eduControl = nullptr;
    EduControlEvHandlerImpl* _eduContrlEvHanlderImpl = nullptr;
    std::weak_ptr<EduControlEvHandlerDelegate> _eduControlEvHanlderDelegate;
};
