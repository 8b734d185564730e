// The host's request panel, content of the request popover: the participant's name, a switch for the audio
// right and one for each of the first two video sources, a red dot beside each right the participant asked
// for. A switch grants or takes the right for the participant the panel shows (host or assistant only);
// closing the popover refuses what is still pending (the owner does that). Main thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "MtgUIUser.h"
#include "ui/toolbar/MtgUISWitch.h"

class MtgControlKit;

class UserReqSetDeleagte {
public:
    virtual ~UserReqSetDeleagte() = default;
    virtual std::shared_ptr<MtgControlKit> permissionControlKit() const = 0;
};

class MtgUIUserReqSetVC : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIUserReqSetVC(QWidget* parent = nullptr);
    ~MtgUIUserReqSetVC() override;

    UserReqSetDeleagte* userReqSetDeleagte = nullptr;

    void updateUser(QWidget* popover, const MtgUIUserPtr& user, std::shared_ptr<MtgControlKit> control);
    void p_updateState();
    const MtgUIUserPtr& user() const { return _user; }
    bool isSimplifiedChinese() const { return m_zh; }

    void p_videoChange1(bool on);
    void p_videoChange2(bool on);
    void p_audioChange(bool on);

    QPointer<QLabel> _nameLabel, _requestLabel, _videoLabel, _audioLabel, _deviceLabelOne, _deviceLabelTwo;
    QPointer<MtgUISWitch> _audioSwitch, _videoSwitchOne, _videoSwitchTwo, _fakeVideoSwitch;
    QPointer<QWidget> _audioReqFlag, _videoReqFlagOne, _videoReqFlagTwo;

private:
    QLabel* p_label(const QString& text);
    QWidget* p_dot();
    MtgUISWitch* p_switch(void (MtgUIUserReqSetVC::*action)(bool));
    void p_layout();

    bool m_zh = false;
    int m_sources = 0;
    MtgUIUserPtr _user;
    std::shared_ptr<MtgControlKit> _control;
    MtgUIUserVideoPtr _userVideo1, _userVideo2;
    QPointer<QWidget> m_upperDivider, m_lowerDivider;
};
