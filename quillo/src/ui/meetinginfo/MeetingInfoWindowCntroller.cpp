/*
 * Builds the meeting information content from a MeetingInfoSnapshot: a table of information rows
 * and, for a host or assistant, a copy-invitation button and a scrolling area of host rows under
 * the table. It also sets the size of the dialog that holds it. Every show and every reloadData
 * deletes and rebuilds all row widgets from the snapshot's row models, so rows keep no state
 * between loads. MeetingInfoWindowCntroller puts the content in a dialog window. MtgUIMoreWindows
 * holds at most one such controller and a become-host controller made on demand, and opens,
 * toggles, refreshes and closes them.
 */
#include "MeetingInfoWindowCntroller.h"

#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "BehostWindowController.h"
#include "LocalizedString.h"
#include "MeetingInfoRowViews.h"
#include "MtgEngineMgr.h"
#include "MtgLiveMgr.h"
#include "MtgLogClasses.h"
#include "MtgMeetingInfoButton.h"
#include "QuilloModules.h"
#include "ui/toolbar/MtgUIButton.h"
#include "ui/toolbar/MtgUIImageButton.h"

using namespace meetinginfo;

namespace MeetingInfoAppearance {
namespace {
// A function-local static holding an optional override; it is empty until a test installs one.
std::function<bool()>& provider() {
    static std::function<bool()> p;
    return p;
}
}  // namespace

// An installed provider decides. Otherwise the mode is dark when the lightness of the palette's
// window colour is below 128 on Qt's 0–255 scale.
bool isDarkMode() {
    if (provider()) return provider()();
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void setDarkModeProviderForTests(std::function<bool()> p) {
    provider() = std::move(p);
}
}  // namespace MeetingInfoAppearance

namespace {
// Above the information table. The window has a title bar of its own here (none drawn over the content), so
// the table starts at the top: a band kept for a title bar would stay empty and push the table's last row out.
constexpr int kTopSpace = 0;
}

// ----- the content -----

MeetingInfoViewController::MeetingInfoViewController() {
    setObjectName(QStringLiteral("MeetingInfoViewController"));
    setAutoFillBackground(true);
    _infoTableView = new QWidget(this);
    _infoTableView->setObjectName(QStringLiteral("infoTableView"));
    // Made without a parent. The scroll area takes it over once the host area exists, and until
    // then the destructor must delete it.
    _bottomTableView = new QWidget;
    _bottomTableView->setObjectName(QStringLiteral("bottomTableView"));
    m_snapshot = MeetingInfoSnapshot::current();
    p_loadInfoData();
}

MeetingInfoViewController::~MeetingInfoViewController() {
    // While this destructor runs, a living _bottomView still owns _bottomTableView through its
    // scroll area. Only when there is no _bottomView is the table unowned here.
    if (!_bottomView) delete _bottomTableView;
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

void MeetingInfoViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewWillAppear();
}

// The base handling runs first and its result is returned unchanged; the palette check only adds
// the button's recolouring.
bool MeetingInfoViewController::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The system appearance changed (the application palette follows it).
    if (event->type() == QEvent::ApplicationPaletteChange) updateDarkMode();
    return handled;
}

// Always rebuilds the information table. A host or assistant then gets the host area, which also
// sizes the window. A participant loses any host rows and gets the window size without them.
void MeetingInfoViewController::viewWillAppear() {
    p_setupInfoTable();
    if (m_snapshot.hostOrAssist) {
        p_setupHostRows();
        return;
    }
    // A participant's window: the host rows of an earlier build (a demoted host's) go with what they hold.
    for (MeetingInfoHostRowView* r : m_hostRows) delete r;
    m_hostRows.clear();
    m_hostRowModels.clear();
    if (_bottomView) _bottomView->hide();
    p_setContentSize(windowContentSize(m_snapshot));
}

void MeetingInfoViewController::reloadData() {
    reloadData(MeetingInfoSnapshot::current());
}

void MeetingInfoViewController::reloadData(const MeetingInfoSnapshot& snapshot) {
    // The row models are derived from the new snapshot before the widgets are rebuilt from them.
    m_snapshot = snapshot;
    p_loadInfoData();
    viewWillAppear();
}

void MeetingInfoViewController::p_loadInfoData() {
    m_rows = infoRows(m_snapshot);
}

void MeetingInfoViewController::p_setupInfoTable() {
    tableHeight = infoTableHeight(m_snapshot.hostOrAssist);
    const int width = windowContentSize(m_snapshot).width();
    _infoTableView->setGeometry(0, kTopSpace, width, int(tableHeight));
    for (MeetingInfoTableRowView* r : m_infoRows) delete r;
    m_infoRows.clear();
    const std::vector<double> heights = infoRowHeights(m_rows, m_snapshot.hostOrAssist);
    // Row tops add up as doubles and are truncated only when set, so fractions do not pile up:
    // heights 40.5 and 40.5 give tops 0 and 40, and a third row starts at 81.
    double y = 0;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        auto* row = new MeetingInfoTableRowView(_infoTableView);
        row->setGeometry(0, int(y), width, int(heights[i]));
        // Every row receives the snapshot's info, but only a setting row uses it.
        row->setTip(m_rows[i].title, m_rows[i].value, m_rows[i].isSetting(), m_snapshot.info);
        row->show();
        m_infoRows.push_back(row);
        y += heights[i];
    }
    // Placed after the rows so that raise() puts the button above them.
    p_layoutCopyInviteButton(_infoTableView);
}

// The button outlives rebuilds. It is first hidden and detached, so a participant's window shows
// none, and is then re-parented to the table only for a host or assistant.
void MeetingInfoViewController::p_layoutCopyInviteButton(QWidget* table) {
    if (_copyInviteBtn) {
        _copyInviteBtn->hide();
        _copyInviteBtn->setParent(nullptr);
    }
    if (!m_snapshot.hostOrAssist) return;
    if (!_copyInviteBtn) {
        _copyInviteBtn = new MtgUIImageButton;
        _copyInviteBtn->setObjectName(QStringLiteral("copyInviteBtn"));
        _copyInviteBtn->setImageNamed(QStringLiteral("ovui_meetingInfo_copyInvite_light_"));
        QObject::connect(_copyInviteBtn, &QPushButton::clicked, this, [this] { p_clickForInviteCopyInfo(); });
    }
    _copyInviteBtn->setParent(table);
    _copyInviteBtn->setText(localizedString("toolbar_meetinginfo_copyLink_all"));
    // Called once the button exists, because updateDarkMode does nothing without it.
    updateDarkMode();
    // The button is the text width plus 40 wide, 10 px from the table's right edge, in its bottom
    // 20 px. Example: 100 px of text in a 600 px table gives x = 600 - 10 - 140 = 450.
    const int measured = _copyInviteBtn->fontMetrics().boundingRect(_copyInviteBtn->text()).width();
    const int width = measured + 40;
    _copyInviteBtn->setGeometry(table->width() - 10 - width, table->height() - 20, width, 20);
    _copyInviteBtn->addTrackArea();
    _copyInviteBtn->show();
    _copyInviteBtn->raise();
}

void MeetingInfoViewController::p_setupHostRows() {
    m_hostRowModels = hostRows(m_snapshot);
    const size_t n = m_hostRowModels.size();
    // Many pull addresses: the window stops at the screen's height and its host rows scroll.
    const size_t shown = std::min(n, p_hostRowsThatFit());
    _bottomViewTotalHeight = bottomAreaHeight(shown);
    QSize size = windowContentSize(m_snapshot);
    // The window height swaps the whole host area for the part shown. With 5 rows and room for 3,
    // the height computed for 5 loses bottomAreaHeight(5) and gains bottomAreaHeight(3).
    size.setHeight(size.height() - int(bottomAreaHeight(n)) + int(_bottomViewTotalHeight));
    p_setContentSize(size);
    // The scroll area is made once and keeps _bottomTableView across rebuilds.
    if (!_bottomView) {
        _bottomView = new QWidget(this);
        _bottomView->setObjectName(QStringLiteral("bottomView"));
        m_hostScroll = new QScrollArea(_bottomView);
        m_hostScroll->setObjectName(QStringLiteral("hostRowsScroll"));
        m_hostScroll->setFrameShape(QFrame::NoFrame);
        m_hostScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_hostScroll->setWidgetResizable(false);
        m_hostScroll->setWidget(_bottomTableView);
    }
    // Everything inside is built anew: at most one separator and the host table.
    for (QObject* child : _bottomView->children()) {
        if (child != m_hostScroll && child->isWidgetType()) delete child;
    }
    // Starts just under the table. bottom() is the table's last pixel row, so + 1 is its edge and
    // a second + 1 leaves a 1 px gap.
    _bottomView->setGeometry(0, _infoTableView->geometry().bottom() + 1 + 1, size.width(), int(_bottomViewTotalHeight));
    _bottomView->show();
    if (n > 0) {
        auto* line = new QFrame(_bottomView);
        line->setObjectName(QStringLiteral("separator"));
        line->setAutoFillBackground(true);
        QPalette pal = line->palette();
        pal.setColor(QPalette::Window, QColor(211, 211, 211));
        line->setPalette(pal);
        line->setGeometry(0, 15, size.width(), 1);
        line->show();
    }
    for (MeetingInfoHostRowView* r : m_hostRows) delete r;
    m_hostRows.clear();
    // The viewport is exactly `shown` rows tall while the inner table holds all n rows; the
    // difference is what scrolls.
    m_hostScroll->setGeometry(0, 30, size.width(), int(kHostRowHeight * double(shown)));
    // The scroll bar's width is kept free only when rows overflow, so rows never sit under it.
    const int scrollBar = shown < n ? m_hostScroll->verticalScrollBar()->sizeHint().width() : 0;
    const int tableWidth = size.width() - scrollBar;
    _bottomTableView->setGeometry(0, 0, tableWidth, int(kHostRowHeight * double(n)));
    m_hostScroll->show();
    for (size_t i = 0; i < n; ++i) {
        const HostRow& model = m_hostRowModels[i];
        auto* row = new MeetingInfoHostRowView(_bottomTableView);
        row->setGeometry(0, int(kHostRowHeight * double(i)), tableWidth, int(kHostRowHeight));
        row->_titlelable->setText(model.caption);
        row->_titleTextField->setText(model.value);
        row->copyBtn->setText(model.copyTitle);
        row->copyBtn->tag = model.copyTag;
        row->copyBtn->setEnabled(model.copyEnabled);
        row->shareBtn->setVisible(model.shareShown);
        if (model.shareShown) row->shareBtn->setText(localizedString("share"));
        row->helpBtn->setVisible(model.helpShown);
        row->show();
        m_hostRows.push_back(row);
    }
    _bottomTableView->show();
}

size_t MeetingInfoViewController::p_hostRowsThatFit() const {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen there is no limit, and every row is shown.
    if (!screen) return std::numeric_limits<size_t>::max();
    // Room for the title bar and the desktop's panels kept free.
    const double room = screen->availableGeometry().height() - 60.0 - infoTableHeight(true) - bottomAreaHeight(1) +
                        kHostRowHeight;
    // floor(room / row height), never below 1, so a host always sees at least one host row.
    return size_t(std::max(1.0, std::floor(room / kHostRowHeight)));
}

void MeetingInfoViewController::p_setContentSize(QSize size) {
    m_contentSize = size;
    resize(size);
    // When the content sits in a separate window, that window is fixed to the same size.
    if (QWidget* w = window(); w && w != this) w->setFixedSize(size);
}

void MeetingInfoViewController::updateDarkMode() {
    if (!_copyInviteBtn) return;
    // White text when dark, blue when light.
    const QColor color = MeetingInfoAppearance::isDarkMode() ? QColor(255, 255, 255) : QColor(59, 122, 227);
    setTitleColor(_copyInviteBtn, color);
}

void MeetingInfoViewController::p_clickForInviteCopyInfo() {
    // The invitation carries the passwords: only for those who see them in the window.
    if (!m_snapshot.hostOrAssist) return;
    // The clipboard is replaced with the invitation built from the current snapshot.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(inviteText(m_snapshot));
    }
    MtgUITipManager::shared().showTip(localizedString("invite_info_success"), TipImageType::obtain, TipOrigin::top, 5);
}

// ----- the window -----

MeetingInfoWindowCntroller::MeetingInfoWindowCntroller() {
    m_window = new MtgDialogWindow(QStringLiteral("meetingInfoWindow"));
    m_window->setWindowTitle(localizedString("toolbar_meetingInfo"));
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    _meetingInfoViewController = new MeetingInfoViewController;
    layout->addWidget(_meetingInfoViewController);
    // Sized from the first snapshot before any show; the content resizes the window again when it
    // lays itself out.
    m_window->setFixedSize(windowContentSize(_meetingInfoViewController->snapshot()));
}

MeetingInfoWindowCntroller::~MeetingInfoWindowCntroller() {
    // Deleting the window also deletes the content, which the layout made its child.
    delete m_window.data();
    MtgLogLocal::debug(QString("[app],%1,deinit").arg(__FILE__));
}

void MeetingInfoWindowCntroller::setContentSize(QSize size) {
    if (m_window) m_window->setFixedSize(size);
}

// ----- the more menu's windows -----

MtgUIMoreWindows::MtgUIMoreWindows() = default;

MtgUIMoreWindows::~MtgUIMoreWindows() {
    clearData();
}

BehostWindowController* MtgUIMoreWindows::behostWindowController() {
    if (!behostWIndowController) behostWIndowController = std::make_unique<BehostWindowController>();
    return behostWIndowController.get();
}

void MtgUIMoreWindows::showMeetingInfoWindow() {
    // Acts as a toggle: a visible window is closed and nothing else happens. Otherwise a new
    // controller replaces any earlier one, which destroys that one and its window.
    if (_meetingInfoWindowController && _meetingInfoWindowController->isWindowVisible()) {
        _meetingInfoWindowController->window()->closeAndDetach();
        return;
    }
    _meetingInfoWindowController = std::make_unique<MeetingInfoWindowCntroller>();
    if (!MtgEngineMgr::shared().isSelfHostOrAssist()) _meetingInfoWindowController->setContentSize(kParticipantOpeningSize);
    _meetingInfoWindowController->window()->showAboveMeetingWindow();
}

void MtgUIMoreWindows::p_beHost() {
    // When _liveStatus is 2 the dialog stays closed and only the tip is shown.
    if (MtgLiveMgr::shared()._liveStatus == 2) {
        MtgUITipManager::shared().showTip(localizedString("more_toast_onlive_can_not_be_host"), TipImageType::lose,
                                          TipOrigin::top, 5);
        return;
    }
    behostWindowController()->showWindow();
}

void MtgUIMoreWindows::onModifyHost() {
    if (behostWIndowController && behostWIndowController->isWindowVisible()) behostWIndowController->close();
    if (_meetingInfoWindowController && _meetingInfoWindowController->isWindowVisible()) {
        // Reloading from the current store lets the window follow a role change: host rows appear
        // or go away.
        if (auto* content = _meetingInfoWindowController->meetingInfoViewController()) content->reloadData();
        MtgDialogWindow* w = _meetingInfoWindowController->window();
        w->activateWindow();
        w->centre();
    }
}

// Both windows are only closed; the controllers are kept until they are replaced or destroyed.
void MtgUIMoreWindows::clearData() {
    if (_meetingInfoWindowController && _meetingInfoWindowController->window())
        _meetingInfoWindowController->window()->closeAndDetach();
    if (behostWIndowController) behostWIndowController->close();
}
