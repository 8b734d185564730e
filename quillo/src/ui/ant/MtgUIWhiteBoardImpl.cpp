/*
 * Keeps the meeting's whiteboard pages in the order the kit reports them. It tracks the shown page
 * by a 1-based index and by its id, and owns one canvas widget that moves into whichever video
 * tile shows it. Kit callbacks arrive through Handler and change the page list. The module then
 * shows or hides the whiteboard with posted UI events and, when the local user presents,
 * broadcasts the selected page as sync info. Pages reported before onMeetingReady are only listed;
 * the whiteboard appears once the meeting is ready. Drawing rights depend on host status and the
 * annotation permission.
 */
#include "MtgUIWhiteBoardImpl.h"

#include <QEvent>
#include <algorithm>

#include "MtgEngineMgr.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"

namespace {
// Keeps the canvas pinned to the edges of the tile that shows it, and takes it out of a tile that is about to
// be deleted later (the canvas lives as long as the module).
class KeepCanvas : public QObject {
public:
    // The filter is a child of the canvas, so it is deleted with the canvas. m_canvas is a guarded
    // pointer.
    explicit KeepCanvas(QWidget* canvas) : QObject(canvas), m_canvas(canvas) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Tiles the canvas has left may still have this filter installed, so only events of the
        // canvas's current parent count.
        if (!m_canvas || watched != m_canvas->parentWidget()) return false;
        // A deferred delete of the tile would destroy its children. Hiding and unparenting the
        // canvas first keeps it alive for the module.
        if (event->type() == QEvent::DeferredDelete) {
            m_canvas->hide();
            m_canvas->setParent(nullptr);
        } else if (event->type() == QEvent::Resize) {
            m_canvas->setGeometry(m_canvas->parentWidget()->rect());
        }
        // Always passes the event on, so the tile still resizes and deletes normally.
        return false;
    }

private:
    QPointer<QWidget> m_canvas;
};

const QString kFile = QStringLiteral("src/ui/ant/MtgUIWhiteBoardImpl");

void log(const QString& text) { MtgLogLocal::debug(QStringLiteral("[app]") + kFile + "," + text); }
}  // namespace

// The kit's delegate: forwards to the module while it lives.
class MtgUIWhiteBoardImpl::Handler : public MtgWhiteBoardEvHandlerDelegate {
public:
    // The kit holds this delegate by shared pointer, so it can outlive the module. The destructor
    // clears `module`, and every forward checks it first; stroke deletion is refused once the
    // module is gone.
    explicit Handler(MtgUIWhiteBoardImpl* m) : module(m) {}
    MtgUIWhiteBoardImpl* module;
    void onWhiteboardAdd(long uid, quint64 wbId, const QString& name, bool shared) override {
        if (module) module->onWhiteboardAdd(uid, wbId, name, shared);
    }
    void onWhiteboardRemove(quint64 wbId) override {
        if (module) module->p_onWhiteboardRemove(wbId);
    }
    bool onCanStrokeDelete(long value, long) override { return module && module->p_canDeleteStroke(value); }
    void onMtgSyncInfo(std::shared_ptr<MtgSyncInfo> info) override {
        if (module) module->p_onMtgSyncInfo(info);
    }
};

// Share permission starts granted here; p_clearData later sets it to false. With no kit, no
// handler is set, and every later kit call is skipped.
MtgUIWhiteBoardImpl::MtgUIWhiteBoardImpl() : m_handler(std::make_shared<Handler>(this)) {
    _isHasSharePermission = true;
    _wbengine = MtgEngineMgr::shared().mtgWBShareKit();
    if (_wbengine) _wbengine->setEventHandler(m_handler);
    _whiteBoardView = new QWidget;
    _whiteBoardView->setObjectName(QStringLiteral("whiteBoardCanvas"));
    lendToTiles(_whiteBoardView);  // it lives as long as the module, whichever tile shows it
    m_keepCanvas = new KeepCanvas(_whiteBoardView);
    _currentWbId = 0;
}

MtgUIWhiteBoardImpl::~MtgUIWhiteBoardImpl() {
    // Cleared first, so kit callbacks arriving during or after destruction do nothing.
    m_handler->module = nullptr;
    MtgLogLocal::debug(QStringLiteral("[app],") + kFile + ",deinit");
    _callBack = nullptr;
    // The canvas was added to the kit only by p_initWhiteBoard, so it is removed only if that ran
    // and was not undone.
    if (_wbengine && _hasInitWB && _whiteBoardView) _wbengine->removeCanvas(_whiteBoardView);
    delete _whiteBoardView.data();
}

bool MtgUIWhiteBoardImpl::p_selfIsHost() const {
    const auto& s = MtgEngineMgr::shared();
    // A zero uid is treated as unknown, so two unset uids do not make the local user host.
    return s._selfUid != 0 && s._hostUid != 0 && s._selfUid == s._hostUid;
}

bool MtgUIWhiteBoardImpl::p_selfIsPresenter() const {
    const auto& s = MtgEngineMgr::shared();
    return s._selfUid != 0 && s._presenterUid != 0 && s._selfUid == s._presenterUid;
}

std::shared_ptr<MtgAnnotationKit> MtgUIWhiteBoardImpl::p_annotation() const {
    return _wbengine && _whiteBoardView ? _wbengine->annotationInstance(_whiteBoardView) : nullptr;
}

// Runs once until p_uninitWhiteBoard. The first page shown is the one named by the last saved sync
// info, if it is listed, else the first page. For example, with pages [11, 22, 33] and a saved
// docID of 22, index 2 and id 22 are selected.
void MtgUIWhiteBoardImpl::p_initWhiteBoard() {
    if (_hasInitWB) {
        log(QStringLiteral("p_initWhiteBoard(),has init wb"));
        return;
    }
    log(QStringLiteral("p_initWhiteBoard()"));
    _hasInitWB = true;
    if (_wbengine) {
        _wbengine->addCanvas(_whiteBoardView);
        _annotationKit = _wbengine->annotationInstance(_whiteBoardView);
    } else {
        _annotationKit = nullptr;
    }
    if (!_allPageIds.empty()) {
        qint64 index = 1;
        quint64 id = _allPageIds.front();
        if (_saveSyncInfo) {
            auto it = std::find(_allPageIds.begin(), _allPageIds.end(), _saveSyncInfo->docID);
            if (it != _allPageIds.end()) {
                index = (it - _allPageIds.begin()) + 1;
                id = *it;
            }
        }
        p_selectPage(index, id);
    }
    _totalWBIndex = qint64(_allPageIds.size());
    _curAnnoType = 1;
    if (auto ant = p_annotation()) ant->setBrushWidth(4);
    // Only the host or a holder of annotation permission gets drawing type 1. Others get 0, the
    // value also set when permission is withdrawn.
    if (_annotationKit) _annotationKit->setCurType((p_selfIsHost() || _isHasAntPermission) ? _curAnnoType : 0);
}

// `index` is 1-based. Selecting a page resets the clear-alert flag and, for the presenter,
// broadcasts the choice.
void MtgUIWhiteBoardImpl::p_selectPage(qint64 index, quint64 wbId) {
    _wbIndex = index;
    _currentWbId = wbId;
    _isShowClearAlert = false;
    if (_wbengine) _wbengine->setCanvasWhiteboard(_whiteBoardView, wbId, QStringLiteral("#000000"));
    p_sendSyncInfo();
}

void MtgUIWhiteBoardImpl::p_sendSyncInfo() {
    // Only the presenter broadcasts. The info is saved only when the kit returns 0, so a failed
    // send keeps the previous saved info.
    if (!p_selfIsPresenter() || !_wbengine) return;
    auto info = std::make_shared<MtgSyncInfo>();
    info->module = 2;
    info->docID = _currentWbId.value_or(0);
    info->pageID = 1;
    if (_wbengine->setMtgSyncInfo(info) == 0) _saveSyncInfo = info;
}

void MtgUIWhiteBoardImpl::showWhiteBoard() {
    p_initWhiteBoard();
    // Initialising is harmless on repeat, but the show event and state callback fire only on the
    // first show.
    if (_isShowWB) return;
    MtgUIEvent::postWhiteBoard(MtgUIEvent::showWhiteBoard);
    MtgEngineMgr::shared()._whiteBoardInfo = {true, 0, _currentWbId.value_or(0), 0};
    _isShowWB = true;
    p_notifyWhiteBoardState();
}

void MtgUIWhiteBoardImpl::p_addPage(quint64 wbId, qint64 uid) {
    if (uid == MtgEngineMgr::shared()._selfUid) _ownPagesArr.push_back(wbId);
    _allPageIds.push_back(wbId);
    // The counter restarts at 1 for the first page and otherwise counts up.
    _totalWBIndex = _allPageIds.size() == 1 ? 1 : _totalWBIndex + 1;
}

void MtgUIWhiteBoardImpl::onWhiteboardAdd(qint64 uid, quint64 wbId, const QString&, bool) {
    // Duplicate ids are ignored, so the list holds each page once.
    if (std::find(_allPageIds.begin(), _allPageIds.end(), wbId) != _allPageIds.end()) {
        // A page reported again (its size changed): it is listed once, and nothing else changes.
        log(QStringLiteral("onWhiteboardAdd(_:wbId:name:shared:),page listed already=%1").arg(wbId));
        return;
    }
    p_addPage(wbId, uid);
    const bool hasSuperview = _whiteBoardView && _whiteBoardView->parentWidget();
    log(QStringLiteral("onWhiteboardAdd(_:wbId:name:shared:),wbcount=%1,parent=%2")
            .arg(_allPageIds.size())
            .arg(hasSuperview ? "false" : "true"));
    // Before the meeting is ready, pages are only listed; onMeetingReady shows them.
    if (!_hasMeetingReady) return;
    // The whiteboard opens by itself only for the first page, and only while the canvas sits in no
    // tile. Later pages just post an add event, unless layout follows sync.
    if (_allPageIds.size() == 1 && !hasSuperview) {
        showWhiteBoard();
        return;
    }
    if (MtgEngineMgr::shared().isFollowSyncLayout()) return;
    MtgUIEvent::postWhiteBoard(MtgUIEvent::onAddWhiteBoard);
}

// Returns the 0-based position, or -1 if absent; it erases only when `remove` is set.
qint64 MtgUIWhiteBoardImpl::p_pageIndex(quint64 wbId, bool remove) {
    auto it = std::find(_allPageIds.begin(), _allPageIds.end(), wbId);
    if (it == _allPageIds.end()) return -1;
    const qint64 i = it - _allPageIds.begin();
    if (remove) _allPageIds.erase(it);
    return i;
}

bool MtgUIWhiteBoardImpl::p_hasOwnPage(quint64 wbId, bool remove) {
    auto it = std::find(_ownPagesArr.begin(), _ownPagesArr.end(), wbId);
    if (it == _ownPagesArr.end()) return false;
    if (remove) _ownPagesArr.erase(it);
    return true;
}

// Removes a page and keeps the index on the same page where possible. For example, with pages [11,
// 22, 33] showing 33 at index 3, removing 11 gives index 2, still on 33. Removing the shown 22 at
// index 2 gives index 1, and page 11 is reselected. When the last page goes, the whiteboard hides.
void MtgUIWhiteBoardImpl::p_onWhiteboardRemove(quint64 wbId) {
    const qint64 i = p_pageIndex(wbId, false);
    if (i < 0) {
        // A page we never heard of: nothing of ours changes.
        log(QStringLiteral("p_onWhiteboardRemove(_:),unknown page=%1").arg(wbId));
        return;
    }
    _totalWBIndex = _totalWBIndex - 1;
    p_hasOwnPage(wbId, true);
    // Decided before the erase below, while the id is still listed.
    const bool wasShown = _currentWbId && *_currentWbId == wbId;
    p_pageIndex(wbId, true);
    if (wasShown) {
        if (_wbIndex != 1) _wbIndex -= 1;
    } else if (i + 1 <= _wbIndex) {
        _wbIndex -= 1;
    }
    const qint64 count = qint64(_allPageIds.size());
    // Clamped only when pages remain, since std::clamp needs a low bound no greater than the high
    // one.
    if (count > 0) _wbIndex = std::clamp<qint64>(_wbIndex, 1, count);
    if (wasShown && count > 0) p_reselectCurrentPage();
    if (count == 0) p_hideWhiteBoard();
}

void MtgUIWhiteBoardImpl::p_reselectCurrentPage() {
    // The index must be inside the list; otherwise the current id is left unchanged.
    if (!_allPageIds.empty() && _wbIndex >= 1 && _wbIndex <= qint64(_allPageIds.size())) {
        _currentWbId = _allPageIds[size_t(_wbIndex - 1)];
        if (_wbengine) _wbengine->setCanvasWhiteboard(_whiteBoardView, *_currentWbId, QStringLiteral("red"));
        p_sendSyncInfo();
    }
    _isShowClearAlert = false;
}

// Unlike p_clearData, this keeps the ready flag, permissions and saved sync info, and it tells
// listeners through the event and callback.
void MtgUIWhiteBoardImpl::p_hideWhiteBoard() {
    MtgUIEvent::postWhiteBoard(MtgUIEvent::hideWhiteBoard);
    MtgEngineMgr::shared()._whiteBoardInfo = {};
    if (_wbengine) _wbengine->removeCanvas(_whiteBoardView);
    _annotationKit = nullptr;
    p_uninitWhiteBoard();
    _wbIndex = 1;
    _currentWbId = 0;
    _isShouldShowAntView = false;
    _ownPagesArr.clear();
    _allPageIds.clear();
    _isShowWB = false;
    p_notifyWhiteBoardState();
}

void MtgUIWhiteBoardImpl::p_onMtgSyncInfo(const std::shared_ptr<MtgSyncInfo>& info) {
    if (!info) return;
    // Saved even when ignored below, so a later p_initWhiteBoard can open on that page.
    _saveSyncInfo = info;
    if (_currentWbId && info->docID == *_currentWbId) return;
    const qint64 i = p_pageIndex(info->docID, false);
    // Selecting a remote page resends sync info only if the local user is presenter.
    if (i >= 0) p_selectPage(i + 1, info->docID);
}

void MtgUIWhiteBoardImpl::onReciveViewChanged(const VideoItemPtr& item, bool isSubscribe) {
    log(QStringLiteral("onReciveViewChanged(item:isSubscribe:),showMainWindow=%1").arg(isSubscribe ? "true" : "false"));
    // Visibility follows the subscription; the canvas moves only when the tile widget changes.
    _isShouldShowAntView = isSubscribe;
    _parentView = item ? item->view.widget() : nullptr;
    if (!_whiteBoardView) return;
    if (isSubscribe) {
        if (!(_parentView && _whiteBoardView->parentWidget() == _parentView)) {
            if (_whiteBoardView->parentWidget()) _whiteBoardView->setParent(nullptr);
            if (_parentView) {
                _whiteBoardView->setParent(_parentView);
                _whiteBoardView->setGeometry(_parentView->rect());
                if (m_keepCanvas) _parentView->installEventFilter(m_keepCanvas);
            }
        }
        if (_parentView) _whiteBoardView->setGeometry(_parentView->rect());
    } else if (_whiteBoardView->parentWidget()) {
        // On unsubscribe the canvas leaves its tile but stays alive, owned by the module.
        _whiteBoardView->setParent(nullptr);
    }
    _whiteBoardView->setHidden(!_isShouldShowAntView);
}

void MtgUIWhiteBoardImpl::onModifyMeetingAntPermission(bool allowed) {
    _isHasAntPermission = allowed;
    // The flag is stored even for the host, whose drawing type this never changes.
    if (p_selfIsHost() || !_wbengine) return;
    auto ant = p_annotation();
    if (allowed) {
        if (ant) ant->setCurType(_curAnnoType);
    } else {
        if (ant) ant->setCurType(0);
        // Losing permission also drops any pending clear-alert state.
        _isShowClearAlert = false;
    }
}

void MtgUIWhiteBoardImpl::onModifyHost(qint64 newUid) {
    // Becoming host restores the drawing type; losing host status changes nothing here.
    if (newUid == MtgEngineMgr::shared()._selfUid && _wbengine) {
        if (auto ant = p_annotation()) ant->setCurType(_curAnnoType);
    }
    p_notifyWhiteBoardState();
}

bool MtgUIWhiteBoardImpl::p_canDeleteStroke(qint64 uid) const {
    // The host may delete any stroke; others may delete only their own.
    if (p_selfIsHost()) return true;
    return uid == MtgEngineMgr::shared()._selfUid;
}

void MtgUIWhiteBoardImpl::onMeetingReady() {
    log(QStringLiteral("onMeetingReady()"));
    _hasMeetingReady = true;
    if (!_allPageIds.empty()) showWhiteBoard();
}

void MtgUIWhiteBoardImpl::p_notifyWhiteBoardState() {
    bool first = false, second = false;
    if (p_selfIsHost()) {
        // Host: both flags are true while showing; otherwise the second is true only when no pages
        // exist. Non-host: only the second can be true, and only when nothing is shown, no pages
        // exist and share permission is held.
        if (_isShowWB) first = second = true;
        else second = _allPageIds.empty();
    } else {
        second = !_isShowWB && _allPageIds.empty() && _isHasSharePermission;
    }
    if (_callBack) _callBack(first, second);
}

// Only clears flags. Callers remove the canvas from the kit themselves.
void MtgUIWhiteBoardImpl::p_uninitWhiteBoard() {
    if (!_hasInitWB) return;
    log(QStringLiteral("p_uninitWhiteBoard()"));
    _hasInitWB = false;
    _isShowClearAlert = false;
}

// A full reset. Unlike p_hideWhiteBoard, it posts no event, calls no callback, and also revokes
// both permissions, the ready flag and the saved sync info.
void MtgUIWhiteBoardImpl::p_clearData() {
    log(QStringLiteral("p_clearData()"));
    if (_hasInitWB && _wbengine) _wbengine->removeCanvas(_whiteBoardView);
    if (_whiteBoardView) _whiteBoardView->setParent(nullptr);
    p_uninitWhiteBoard();
    _currentWbId = 0;
    _wbIndex = 1;
    _totalWBIndex = 0;
    _maxPageCount = 0;
    _isHasAntPermission = false;
    _isHasSharePermission = false;
    _isShowWB = false;
    _isShouldShowAntView = false;
    _hasMeetingReady = false;
    _curAnnoType = 0;
    _ownPagesArr.clear();
    _allPageIds.clear();
    _isShowClearAlert = false;
    _saveSyncInfo.reset();
}
