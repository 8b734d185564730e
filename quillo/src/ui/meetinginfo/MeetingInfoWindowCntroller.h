// The meeting information window: every participant sees topic, number, host, start time and duration;
// the host and assistants also the host and meeting passwords, the meeting settings, the host rows (links,
// live password, pull addresses) and the copy-invitation button. Built from a MeetingInfoSnapshot of the
// state store at each (re)load. Also the "more" menu's window steps (MtgUIMoreWindows): opening, closing and
// refreshing the information window and the become-host dialog. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "MeetingInfoModel.h"
#include "MtgDialogWindow.h"

class BehostWindowController;
class QScrollArea;
class MeetingInfoHostRowView;
class MeetingInfoTableRowView;
class MtgMeetingInfoButton;
class MtgUIImageButton;

// Whether the window is drawn dark: by default the application palette's window colour is dark. Tests may
// install their own answer.
namespace MeetingInfoAppearance {
bool isDarkMode();
void setDarkModeProviderForTests(std::function<bool()> provider);
}  // namespace MeetingInfoAppearance

class MeetingInfoViewController : public QWidget {
public:
    MeetingInfoViewController();
    ~MeetingInfoViewController() override;

    // Rebuilds the information rows, the information table and (host or assistant) the host rows, from the
    // state store; the window follows the role of that moment.
    void reloadData();
    // The same from a given snapshot (tests; reloadData() takes the store's).
    void reloadData(const MeetingInfoSnapshot& snapshot);
    // The copy-invitation button's title colour for the current appearance.
    void updateDarkMode();
    // The copy-invitation button: the invitation on the clipboard and a tip.
    void p_clickForInviteCopyInfo();

    const MeetingInfoSnapshot& snapshot() const { return m_snapshot; }
    QWidget* infoTableView() const { return _infoTableView; }
    QWidget* bottomTableView() const { return _bottomTableView; }
    QWidget* bottomView() const { return _bottomView; }
    const std::vector<MeetingInfoTableRowView*>& infoRowViews() const { return m_infoRows; }
    const std::vector<MeetingInfoHostRowView*>& hostRowViews() const { return m_hostRows; }
    MtgUIImageButton* copyInviteButton() const { return _copyInviteBtn; }
    // The size the window asks for (set on its window when it has one).
    QSize requestedContentSize() const { return m_contentSize; }

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void viewWillAppear();
    void p_loadInfoData();
    void p_setupInfoTable();
    void p_layoutCopyInviteButton(QWidget* table);
    void p_setupHostRows();
    void p_setContentSize(QSize size);
    size_t p_hostRowsThatFit() const;  // host rows the screen has room for

    MeetingInfoSnapshot m_snapshot;
    std::vector<meetinginfo::InfoRow> m_rows;
    std::vector<meetinginfo::HostRow> m_hostRowModels;
    QWidget* _infoTableView = nullptr;
    QWidget* _bottomTableView = nullptr;
    QPointer<QWidget> _bottomView;
    QPointer<QScrollArea> m_hostScroll;  // holds _bottomTableView
    QPointer<MtgUIImageButton> _copyInviteBtn;
    std::vector<MeetingInfoTableRowView*> m_infoRows;
    std::vector<MeetingInfoHostRowView*> m_hostRows;
    double _bottomViewTotalHeight = 0;
    double tableHeight = 0;
    QSize m_contentSize;
};

class MeetingInfoWindowCntroller {
public:
    MeetingInfoWindowCntroller();
    ~MeetingInfoWindowCntroller();

    MtgDialogWindow* window() const { return m_window; }
    MeetingInfoViewController* meetingInfoViewController() const { return _meetingInfoViewController; }
    bool isWindowVisible() const { return m_window && m_window->isVisible(); }
    void setContentSize(QSize size);

private:
    QPointer<MtgDialogWindow> m_window;
    QPointer<MeetingInfoViewController> _meetingInfoViewController;
};

// The "more" menu's windows: the meeting information window (a fresh controller at every opening, a second
// request closes it) and the become-host dialog (made once, kept). The more module forwards to it.
class MtgUIMoreWindows {
public:
    MtgUIMoreWindows();
    ~MtgUIMoreWindows();

    // Opens the information window (a participant's at 507 x 317 until it lays itself out), or closes it
    // when it is shown.
    void showMeetingInfoWindow();
    // Opens the become-host dialog, or during a live broadcast shows a tip instead.
    void p_beHost();
    // The host changed: the become-host dialog closes; a shown information window reloads and comes forward.
    void onModifyHost();
    // The meeting ends: both windows close.
    void clearData();

    MeetingInfoWindowCntroller* meetingInfoWindowController() const { return _meetingInfoWindowController.get(); }
    // Made on first use.
    BehostWindowController* behostWindowController();

private:
    std::unique_ptr<MeetingInfoWindowCntroller> _meetingInfoWindowController;
    std::unique_ptr<BehostWindowController> behostWIndowController;
};
