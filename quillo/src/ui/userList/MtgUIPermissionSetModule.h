// The permission set module: owns the host's two popovers (a participant's rights, a participant's
// requests), the own request window and the kick-out sheet, and carries out host transfer, mute and
// kick-out. The participant list module makes one, gives it its control kit, its refusal of pending
// requests and its window. Popovers are Qt::Popup widgets at the pointer; the request popover's hiding
// refuses what its participant still has pending. Each panel acts on the participant it shows, and every
// action on other participants needs the host or assistant role. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/userList/MtgUIUserListUIModule.h"
#include "ui/userList/MtgUISelfReqWC.h"
#include "ui/userList/MtgUIUserPermissionSetVC.h"
#include "ui/userList/MtgUIUserReqSetVC.h"


// A popover: a popup window holding one panel; its hiding is its "will close".
class MtgPermissionPopover : public QWidget {
    Q_OBJECT
public:
    explicit MtgPermissionPopover(QWidget* content, const QString& objectName);
    // Shows the popup with its top-left corner at `topLeft` (global), or moves it there when shown.
    void showAt(const QPoint& topLeft);
    // Runs when the popup hides after it was shown (by the user's click elsewhere or by close()).
    std::function<void()> willClose;
    QWidget* content() const { return m_content; }

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPointer<QWidget> m_content;
    bool m_shown = false;
};

class MtgUIPermissionSetModule : public QObject,
                                 public MtgUIPermissionSetModuleBase,
                                 public UserPermissionSetDeleagte,
                                 public UserReqSetDeleagte,
                                 public SelfReqPermissionDeleagte {
    Q_OBJECT
public:
    MtgUIPermissionSetModule();
    ~MtgUIPermissionSetModule() override;

    // Set by the owner.
    std::shared_ptr<MtgControlKit> _mtgControlKit;
    std::function<void(qint64 uid)> refuseUserReq;  // the owner's refusal of a participant's pending requests
    QPointer<QWidget> parentWindow;

    // ---- as the participant list uses it ----
    void showUserReqSet(const MtgUIUserPtr& user) override;
    void showUserPermissionSet(const MtgUIUserPtr& user) override;
    void toggleSelfReqWindow(QWidget* window, const MtgUIUserPtr& user) override;
    void closeSelfReqWindow() override;
    void closeUserReqPopover() override;
    void closePermissionPopover() override;
    void onUserLeave(qint64 uid) override;
    void updatePopover() override;
    void updateSelfReqWindow() override;
    void updateUserReqSet() override;
    void updateSelfReqAudio(const MtgUIUserPtr& user) override;
    void updateSelfReqVideo(const MtgUIUserPtr& user) override;
    void onModifyDisplayName() override;

    // ---- the panels' delegate ----
    std::shared_ptr<MtgControlKit> permissionControlKit() const override { return _mtgControlKit; }
    void UserPermissionSet_setHost() override;
    void UserPermissionSet_mute() override;
    void UserPermissionSet_kickOut() override;

    // The request popover will close: refuses what its participant still has pending.
    void p_hide();

    MtgUIUserPermissionSetVC* userPermissionSetVC() const { return _userPermissionSetVC; }
    MtgUIUserReqSetVC* userReqVC() const { return _userReqVC; }
    MtgPermissionPopover* userPermissionSetPop() const { return _userPermissionSetPop.get(); }
    MtgPermissionPopover* userReqPop() const { return _userReqPop.get(); }
    MtgUISelfReqWC* selfReqWC() const { return _selfReqWC.get(); }
    QSize reqWindowSize() const { return _reqWindowSize; }
    bool isClickKickBtn() const { return _isClickKickBtn; }
    bool isKickAlert() const { return _isKickAlert; }
    const MtgUIUserPtr& someoneUserInfo() const { return _someoneUserInfo; }

private:
    QPoint p_mouse() const;
    void p_stopObservingListWindow();

    QSize _reqWindowSize;
    std::unique_ptr<MtgUISelfReqWC> _selfReqWC;
    QPointer<MtgUIUserReqSetVC> _userReqVC;
    std::unique_ptr<MtgPermissionPopover> _userReqPop;
    QPointer<MtgUIUserPermissionSetVC> _userPermissionSetVC;
    std::unique_ptr<MtgPermissionPopover> _userPermissionSetPop;
    MtgUIUserPtr _someoneUserInfo;
    MtgUIUserPtr _selfUserInfo;
    bool _isKickAlert = false;
    bool _isClickKickBtn = false;
    QMetaObject::Connection m_listWindowClose;
};
