// The whiteboard module of the meeting UI: keeps the meeting's whiteboard pages as the engine reports them,
// owns the canvas the engine draws the shown page into and places it in the whiteboard tile, chooses the
// shown page (publishing it as presenter, following the presenter otherwise), sets the drawing tool by role
// and permission, and answers whether a stroke may be deleted. It tells the video module through
// "showWhiteBoard", "hideWhiteBoard" and "onAddWhiteBoard" and keeps the store's whiteboard record.
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "MtgWhiteBoardKit.h"
#include "QuilloModules.h"
#include "VideoItem.h"

class MtgUIWhiteBoardImpl : public MtgUIWhiteBoardKit {
public:
    MtgUIWhiteBoardImpl();
    ~MtgUIWhiteBoardImpl() override;

    // ---- called by the bridge and the main module ----
    void onReciveViewChanged(const VideoItemPtr& item, bool isSubscribe);
    void onMeetingReady();
    void onModifyMeetingAntPermission(bool allowed) override;
    void onModifyHost(qint64 newUid);
    void p_notifyWhiteBoardState() override;
    void p_clearData();
    void showWhiteBoard();

    // ---- the whiteboard kit's events ----
    void onWhiteboardAdd(qint64 uid, quint64 wbId, const QString& name, bool shared);
    void p_onWhiteboardRemove(quint64 wbId);
    void p_onMtgSyncInfo(const std::shared_ptr<MtgSyncInfo>& info);
    bool p_canDeleteStroke(qint64 uid) const;

    // ---- state: what the module keeps between events ----
    std::shared_ptr<MtgAnnotationKit> _annotationKit;
    std::shared_ptr<MtgWhiteBoardObj> _wbengine;
    QPointer<QWidget> _parent;
    QPointer<QWidget> _whiteBoardView;
    std::optional<quint64> _currentWbId;
    qint64 _wbIndex = 0;
    qint64 _totalWBIndex = 0;
    qint64 _maxPageCount = 0;
    bool _hasInitWB = false;
    bool _hasMeetingReady = false;
    QPointer<QWidget> _parentView;
    std::function<void(bool, bool)> _callBack;
    bool _isHasAntPermission = true;
    bool _isShowWB = false;
    bool _isShouldShowAntView = false;
    qint64 _curAnnoType = 0;
    std::shared_ptr<MtgSyncInfo> _saveSyncInfo;
    std::vector<quint64> _ownPagesArr;
    std::vector<quint64> _allPageIds;
    bool _isShowClearAlert = false;

private:
    class Handler;
    void p_initWhiteBoard();
    void p_uninitWhiteBoard();
    void p_sendSyncInfo();
    void p_addPage(quint64 wbId, qint64 uid);
    qint64 p_pageIndex(quint64 wbId, bool remove);
    bool p_hasOwnPage(quint64 wbId, bool remove);
    void p_selectPage(qint64 index, quint64 wbId);
    void p_reselectCurrentPage();
    void p_hideWhiteBoard();
    bool p_selfIsHost() const;
    bool p_selfIsPresenter() const;
    std::shared_ptr<MtgAnnotationKit> p_annotation() const;

    std::shared_ptr<Handler> m_handler;
    QPointer<QObject> m_keepCanvas;  // takes the canvas out of a tile deleted later
};
