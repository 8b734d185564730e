// The meeting-style pop-over above the toolbar's meeting-style button: the sync-type row (radio buttons by
// the sync types the meeting offers), the follow-presenter row (switch and follow type) and the lock row.
// It never talks to the engine: the user's choices leave through closures the toolbar sets, and the toolbar
// pushes the meeting's state back in. Made in code, main thread only.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "MtgToken.h"
#include "ui/toolbar/MtgUISWitch.h"
#include "ui/toolbar/ToolbarPopupViews.h"

using MtgMeetingSyncTypeValue = qint64;  // 0 layout follow, 1 sort follow, 2 free

// The follow-type list that tells when its pop-up list opens and closes.
class MtgUIFollowTypeCombo : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void(bool)> popUpChanged;
    void showPopup() override;
    void hidePopup() override;
};

class MtgUISyncTypeView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUISyncTypeView(std::optional<MtgUISyncModeShowControl> showControl,
                               QWidget* parent = nullptr);
    ~MtgUISyncTypeView() override;

    std::function<void(std::optional<MtgMeetingSyncTypeValue>)> _meetingSyncTypeClosure;
    QPointer<QRadioButton> _layouSyncBtn;  // tag 200
    QPointer<QRadioButton> _freedomBtn;    // tag 300
    QPointer<QRadioButton> _sortSyncBtn;   // tag 100
    QPointer<QLabel> titleLabel;

    // 0 selects layout follow, 1 sort follow, 2 free; the others go off. Other values change nothing.
    void selectSyncType(MtgMeetingSyncTypeValue type);
    void p_followMeetingWithBtn(QAbstractButton* button);
    void relayout();
    // The width the row needs to show its title and every button side by side without overlap.
    int requiredWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_lastPinnedRight = false;
};

class MtgUIFollowPreseterView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIFollowPreseterView(std::optional<MtgUISyncModeShowControl> showControl,
                                     QWidget* parent = nullptr);
    ~MtgUIFollowPreseterView() override;

    QStringList _followTypeArray;
    QPointer<QWidget> _splitLine;
    QPointer<MtgUISWitch> _followPresenterSwitchBtn;
    QPointer<MtgUIFollowTypeCombo> _meetingCombox;
    std::function<void(MtgUISWitch*)> _followPresenterClosure;
    std::function<void(std::optional<MtgMeetingSyncTypeValue>)> _meetingSyncTypeClosure;
    QPointer<QLabel> _tipsFollowPresenter;
    QPointer<QLabel> _followSpeaker;
    bool _popUpOrDismiss = false;

    // The combo box's data source.
    int numberOfItemsInComboBox() const { return int(_followTypeArray.size()); }
    QString comboBoxObjectValueForItemAtIndex(int index) const;
    void comboBoxSelectionDidChange();
    void p_followPresenter(MtgUISWitch* sender);
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class MtgUILockMeetingView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUILockMeetingView(QWidget* parent = nullptr);
    ~MtgUILockMeetingView() override;

    QPointer<QWidget> _splitLine;
    QPointer<MtgUISWitch> _lockMtgSwitchBtn;
    std::function<void(MtgUISWitch*)> _lockMtgClosure;
    QPointer<QLabel> _locMtgTextField;

    void p_lockMtg(MtgUISWitch* sender);
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class MtgUISyncTypeContainer : public QWidget {
    Q_OBJECT
public:
    // The meeting's offer of sync types (the meeting token's), read once for the rows.
    explicit MtgUISyncTypeContainer(std::optional<MtgUISyncModeShowControl> showControl,
                                    QWidget* parent = nullptr);
    // The offer of the meeting in MtgEngineMgr (none without a token).
    static std::optional<MtgUISyncModeShowControl> currentShowControl();
    ~MtgUISyncTypeContainer() override;

    QPointer<MtgUISyncTypeView> _syncTypeView;
    QPointer<MtgUIFollowPreseterView> _followPresenterView;
    QPointer<MtgUILockMeetingView> _lockMtgView;
    std::function<void(bool)> trackAreaBlock;  // true when the pointer leaves the pop-over
    bool _isMouseEnted = false;

    void showMeetingControlView();
    void showFollowPresenterView();
    // The switch to `on` (the list shown with it) and the entry `followTypeIndex` selected; an index outside
    // the list keeps the current entry.
    void setFollowPresenter(bool on, int followTypeIndex);
    // Out of the view it is shown in: the open-list and entered flags go back to false first.
    void removeFromSuperview();
    // The exit test on a pointer position in the container's own (top-down) coordinates.
    void pointerExitedAt(const QPointF& localPos);
    void relayout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
