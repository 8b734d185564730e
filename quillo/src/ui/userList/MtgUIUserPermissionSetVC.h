// The per-user permission panel, content of the host's permission popover: for one participant the mute
// button, a switch per video source (two at most), the audio, host, whiteboard and screen-share rights and
// the rename and kick-out buttons; its rows and height follow the participant's kind and sources. Built once
// and re-bound with updateUser() whenever the popover opens or its participant changes. Every action acts
// on the participant the panel shows, and only for a host or assistant. Main thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "MtgUIUser.h"
#include "ui/toolbar/MtgUIButton.h"
#include "ui/toolbar/MtgUISWitch.h"

class MtgControlKit;

// What the panel asks of its owner (the permission set module).
class UserPermissionSetDeleagte {
public:
    virtual ~UserPermissionSetDeleagte() = default;
    virtual std::shared_ptr<MtgControlKit> permissionControlKit() const = 0;
    virtual void UserPermissionSet_setHost() = 0;
    virtual void UserPermissionSet_mute() = 0;
    virtual void UserPermissionSet_kickOut() = 0;
};

class MtgUIUserPermissionSetVC : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIUserPermissionSetVC(QWidget* parent = nullptr);
    ~MtgUIUserPermissionSetVC() override;

    UserPermissionSetDeleagte* userPermissionSetDeleagte = nullptr;

    // Binds `user`, lays the rows out, sizes `popover` (its content: this panel) and refreshes.
    void updateUser(QWidget* popover, const MtgUIUserPtr& user, std::shared_ptr<MtgControlKit> control);
    // Refreshes the source rows, their names and every switch from the bound participant.
    void p_updateState();

    const MtgUIUserPtr& user() const { return _user; }

    // The actions (the switches pass their new value).
    void p_videoChange1(bool on);
    void p_videoChange2(bool on);
    void p_audioChange(bool on);
    void p_hostChange(bool on);
    void p_wbChange(bool on);
    void p_screenShareChange(bool on);
    void p_mute();
    void p_kickOut();
    void p_modifyDisplayName();

    // The parts (tests read them).
    QPointer<QLabel> _setVideoLabel, _deviceLabelOne, _deviceLabelTwo, _setAudioLabel, _setHostLabel,
        _setWhiteboardLabel, _setScreenShareLabel;
    QPointer<MtgUISWitch> _videoSwitchOne, _videoSwitchTwo, _fakeVideoSwitch, _setAudioSwitch, _setHostSwitch,
        _setWhiteboardSwitch, _setScreenShareSwitch;
    QPointer<MtgUIButton> _kickOutBtn, _modifyDisplayNameBtn, _muteBtn;

private:
    QLabel* p_label(const QString& text, int fontPx);
    MtgUISWitch* p_switch(void (MtgUIUserPermissionSetVC::*action)(bool));
    MtgUIButton* p_button(const QString& text, void (MtgUIUserPermissionSetVC::*action)());
    void p_placeRow(QLabel* label, MtgUISWitch* sw, int offset);
    bool p_isHost() const;

    MtgUIUserPtr _user;
    std::shared_ptr<MtgControlKit> _control;
    std::vector<MtgUIUserVideoPtr> _videoArr;
    MtgUIUserVideoPtr _userVideo1, _userVideo2;
};
