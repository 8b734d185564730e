// MtgUIUserListCellView: one row of the participant list. A 32-point header strip (title, count, fold,
// all-audio, all-video and sort buttons) over a 42-point participant strip (role and client icons, name,
// raised hand, request mark, camera, microphone and more buttons). The list module makes one for each row in
// view (it stays with its participant while rows move) and decides what shows, again on each change; the
// row keeps the images, the hover and turns clicks into calls on its delegate. Main thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "MtgUIUser.h"
#include "ui/toolbar/MtgUIButton.h"

// What the row's buttons ask of the list module.
class MtgUserListCellBtnDelegate {
public:
    virtual ~MtgUserListCellBtnDelegate() = default;
    virtual void reqMarkClicked(const MtgUIUserPtr& user) = 0;
    virtual void audioPermissionClicked(const MtgUIUserPtr& user, bool isOn) = 0;
    virtual void videoPermissionClicked(const MtgUIUserPtr& user, bool isOn) = 0;
    virtual void moreClicked(const MtgUIUserPtr& user) = 0;
    virtual void foldClicked() = 0;
    virtual void allVideoClicked(bool isOn) = 0;
    virtual void allAudioClicked(bool isOn) = 0;
    virtual void userListSortClicked() = 0;
};

// An image by name from the library's bundle; the name stays on the widget as its "imageName" property.
void setNamedImage(QLabel* view, const QString& name);
void setNamedImage(QPushButton* button, const QString& name);
QString namedImage(const QWidget* view);

class MtgUIUserListCellView : public QWidget {
    Q_OBJECT
public:
    explicit MtgUIUserListCellView(QWidget* parent = nullptr);
    ~MtgUIUserListCellView() override;

    // Set by the row builder: the list module, held weakly (through `guard`, the module's QObject).
    void setUserListBtnDelegate(MtgUserListCellBtnDelegate* delegate, QObject* guard) {
        delegate_ = delegate;
        delegateGuard_ = guard;
    }
    MtgUserListCellBtnDelegate* userListBtnDelegate() const { return delegateGuard_ ? delegate_ : nullptr; }
    MtgUIUserPtr userInfo;
    bool isSelfMeetingController = false;

    QWidget* header = nullptr;
    QWidget* defContentView = nullptr;
    QLabel* identityLabel = nullptr;
    QLabel* numberLabel = nullptr;
    QLabel* identityImageView = nullptr;
    QLabel* clientTypeImageView = nullptr;
    QLabel* userNameLabel = nullptr;
    QLabel* handUpTag = nullptr;
    QPushButton* reqMarkBtn = nullptr;
    QPushButton* moreBtn = nullptr;
    MtgUIButton* audioPermissionBtn = nullptr;
    MtgUIButton* videoPermissionBtn = nullptr;
    QPushButton* audioAllBtn = nullptr;
    QPushButton* videoAllBtn = nullptr;
    QPushButton* userListSortBtn = nullptr;
    QPushButton* foldBtn = nullptr;

    // Places the strips' elements for the present width and texts: the name, the title and the count are
    // as wide as their texts (within their limits) and the marks after them follow. The row builder calls it
    // after each binding, so a new name or count is laid out as a first one is.
    void layoutStrips();

    // Folding hides the whole row's content; the row keeps its place and height.
    void setRowHidden(bool hidden);
    bool isRowHidden() const { return rowHidden_; }
    bool isHovered() const { return hovered_; }

    // The hover images of the two media buttons (entered: the pointer is over the button).
    void updateMicrophoneImage(bool entered);
    void updateCameraImage(bool entered);
    static QString microphoneImage(const MtgUIUser& user, bool entered);
    static QString cameraImage(const MtgUIUser& user, bool entered);

    // The actions of the row's buttons.
    void p_reqMark();
    void p_audioPermission();
    void p_videoPermission();
    void p_more();
    void fold();
    void p_allVideoChange();
    void p_allAudioChange();
    void p_userListSort();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setHighlight(bool on);
    MtgUserListCellBtnDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateGuard_;
    bool rowHidden_ = false;
    bool hovered_ = false;
};
