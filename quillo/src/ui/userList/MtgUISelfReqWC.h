// The own request window over the participant list: a row for audio and one per camera (two at most), each
// with a button that asks the host for the right, shows the pending request and, pressed again, gives it up;
// green once the right is held. The camera buttons follow their sources by id. A frameless tool window
// ("selfReqlWindow"); its owner sizes, places, shows and closes it. Main thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include "MtgUIUser.h"
#include "ui/FloatingWindow.h"

class MtgControlKit;

class SelfReqPermissionDeleagte {
public:
    virtual ~SelfReqPermissionDeleagte() = default;
    virtual std::shared_ptr<MtgControlKit> permissionControlKit() const = 0;
};

class MtgUISelfReqWC : public FloatingWindow {
    Q_OBJECT
public:
    MtgUISelfReqWC();
    ~MtgUISelfReqWC() override;

    SelfReqPermissionDeleagte* selfReqDelegate = nullptr;

    // Binds the local user's first two video sources (null where there is none): which camera rows exist.
    void updateSources(const MtgUIUserVideoPtr& video1, const MtgUIUserVideoPtr& video2);
    void updateAudioButton(const MtgUIUser& user);
    void updateVideoButtons(const MtgUIUser& user);

    // The buttons' actions, with the button's state after the press (true: ask, false: give up).
    void reqAudio(bool on);
    void reqVideo1(bool on);
    void reqVideo2(bool on);

    const QString& sourceID1() const { return _sourceID1; }
    const QString& sourceID2() const { return _sourceID2; }

    QPointer<QPushButton> _reqAudioBtn, _reqVideoBtn1, _reqVideoBtn2;
    QPointer<QLabel> _deviceLabelOne, _deviceLabelTwo, _videoLabel, _audioLabel;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* p_button(void (MtgUISelfReqWC::*action)(bool));
    void p_setLook(QPushButton* button, bool held, bool requested);
    void p_layout();

    QString _sourceID1, _sourceID2;
    QPointer<QWidget> _line, m_background;
    bool m_twoRows = false;
};
