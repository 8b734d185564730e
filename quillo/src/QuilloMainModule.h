// QuilloMainModule: the hub of the meeting UI while a meeting runs. It owns one instance of every feature
// module, receives every event of the meeting engine (the engine's and the meeting control's delegate),
// writes it into the state store MtgEngineMgr, fans it out to the modules in a fixed order, posts it on
// the event bus for the meeting window and reports it to its owner (QuilloKit). Main thread only.
//
// Made with create() (the engine and the kits hold it weakly, so it lives in a shared_ptr). This file has
// the construction, the join and the meeting's life cycle (join result, ready, leave, close, disconnect,
// failover); the participant, media and role events and the toolbar's commands are added as overrides of
// the same delegates and as the bodies of the dispatch seams below.
#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <memory>

#include "MtgEngineEvHandlerImpl.h"
#include "MtgControlEvHandlerImpl.h"
#include "MtgKitObjects.h"
#include "NotificationCenter.h"
#include "QuilloModules.h"

class MainModuleDelegate;
enum class ENOTIFICATION : int;

class QuilloMainModule : public MtgEngineEvHandlerDelegete,
                         public MtgControlEvHandlerDelegate,
                         public MtgUIAudioAndVideoDelegate,
                         public MtgSetModuleBtnDeleagte,
                         public MtgUIUserListDeleagte,
                         public std::enable_shared_from_this<QuilloMainModule> {
public:
    // Construction: the engine and control handlers, the nine modules in order, the bus observers.
    static std::shared_ptr<QuilloMainModule> create();
    ~QuilloMainModule() override;

    // The owner (QuilloKit), which outlives the module; null: no reports.
    MainModuleDelegate* delegate = nullptr;

    // The join: 0 when the engine took the request, 1 when it was refused before or by the engine.
    int joinMeeting(QWidget* contentView, const QString& meetingData);

    // ----- engine life-cycle events -----
    void onJoinMeeting(qint64 uid, quint8 clientType, const QString& displayName, const QString& userName,
                       quint8 userType, qint64 result) override;
    void onMeetingReady() override;
    void onLeaveMeeting(qint64 result) override;
    void onCloseMeeting(qint64 result) override;
    void onDisconnect(qint64 reason) override;
    void onMeetingFailover(qint64 state) override;

    // ----- dispatch seams (toolbar, floating share toolbar, settings, classroom) -----
    virtual void onToolbarItemClick(qint64 tag, QObject* sender);
    virtual void onScreenShareToolbarClick(const MtgNotification& note);
    virtual void setShowNowSpeaker(bool show);
    // A classroom notification: reported to the owner as it is.
    void onEduNotification(ENOTIFICATION key, const QVariant& value);

    // The text of a meeting number: 6 or more digits in groups of three from the left, the last group
    // taking the remaining 3 to 5 digits ("123 456 789", "123 4567"); fewer digits as they are.
    static QString meetingNumberText(qint64 meetingId);

    // The modules (owned for the whole life of the main module).
    MtgUIMoreKit* moreModule() const { return _moreModule.get(); }
    MtgUIUserListKit* userListModule() const { return _userListModule.get(); }
    MtgUIAudioAndVideoKit* videoModule() const { return _videoModule.get(); }
    MtgUIToolbarModuleKit* toolbarModule() const { return _toolbarModule.get(); }
    MtgUIStatsKit* statsModule() const { return _statsModule.get(); }
    MtgUISetKit* settingModule() const { return _settingModule.get(); }
    MtgUIAntKit* antModule() const { return _antModule.get(); }
    MtgUIEduKit* eduModule() const { return _eduModule.get(); }
    MtgUIPreviewModule* camerasPreviewModule() const { return _camerasPreviewModule.get(); }

private:
    QuilloMainModule() = default;
    void p_init();

    std::unique_ptr<MtgUIMoreKit> _moreModule;
    std::unique_ptr<MtgUIUserListKit> _userListModule;
    std::unique_ptr<MtgUIAudioAndVideoKit> _videoModule;
    std::unique_ptr<MtgUIToolbarModuleKit> _toolbarModule;
    std::unique_ptr<MtgUIStatsKit> _statsModule;
    std::unique_ptr<MtgUISetKit> _settingModule;
    std::unique_ptr<MtgUIAntKit> _antModule;
    std::unique_ptr<MtgUIEduKit> _eduModule;
    std::unique_ptr<MtgUIPreviewModule> _camerasPreviewModule;
};
