// The video controller's part of the server recording: once a second, the regions of the tiles on screen go
// to the live stream (while the local user shares the screen) and to the recording (while it runs).
#include <QGuiApplication>
#include <QScreen>

#include "MtgEngineMgr.h"
#include "MtgLiveMgr.h"
#include "MtgToken.h"
#include "video/MtgUIAudioAndVideoImpl.h"
#include "video/MtgVideoLayout.h"

void MtgUIAudioAndVideoImpl::p_serverRecord() {
    auto& store = MtgEngineMgr::shared();
    // Works only while a recording has started or the live status is 2.
    if (!store._hasStartRecord && MtgLiveMgr::shared()._liveStatus != 2) return;
    auto* area = _videoSortModule.area();
    QWidget* content = _parent ? _parent->window() : nullptr;
    // Without the sorter's area or a parent window there are no tile regions to report.
    if (!area || !content) return;  // nothing on screen to describe

    MtgRecordLayoutInput in;
    in.layout = _videoSortModule._videoLayout;
    std::tie(in.firstVisible, in.pageSize) = area->visibleRange();
    in.collectionHidden = area->isCollectionHidden();
    in.shareUid = store._screenShareInfo.uid;
    in.shareDocId = qint64(store._screenShareInfo.docId);
    in.whiteBoardDocId = qint64(store._whiteBoardInfo.docId);
    if (store._mtgToken) {
        in.recordWidth = store._mtgToken->recordResoluteWidth();
        in.recordHeight = store._mtgToken->recordResoluteHeight();
    }
    // The linear layout is measured against the first screen and every other layout against the
    // meeting content window. With no screens, the canvas is 0 by 0.
    const bool linear = in.layout == mtgvideo::linearVert4Layout;
    QRect screen;
    if (linear) {
        const auto screens = QGuiApplication::screens();
        if (!screens.isEmpty()) screen = screens.first()->geometry();
        in.canvasWidth = screen.width();
        in.canvasHeight = screen.height();
    } else {
        in.canvasWidth = content->width();
        in.canvasHeight = content->height();
    }
    // Rectangles in the canvas's bottom-left terms, converted once from Qt's top-left ones.
    auto rectOf = [&](const VideoItemPtr& tile) -> std::optional<QRectF> {
        QWidget* view = tile->view.widget();
        if (!view || !view->isVisible()) return std::nullopt;
        QRectF r;
        if (linear) {
            // Positions are taken relative to the screen's top-left and y is flipped. On a
            // 1080-high canvas, a view at y 100 and 200 high gets a bottom-left y of 1080 - 300 =
            // 780.
            const QPoint g = view->mapToGlobal(QPoint(0, 0)) - screen.topLeft();
            r = QRectF(g.x(), in.canvasHeight - (g.y() + view->height()), view->width(), view->height());
        } else {
            // Outside the linear layout, tiles shown in another window are left out.
            if (view->window() != content) return std::nullopt;
            const QPoint p = view->mapTo(content, QPoint(0, 0));
            r = QRectF(p.x(), in.canvasHeight - (p.y() + view->height()), view->width(), view->height());
        }
        return r;
    };
    const auto items = mtgRecordLayoutItems(_videoSortModule._videoItemArr, in, rectOf);
    // Each sender is filled in only when unset, so a sender set beforehand is kept.
    if (!_recordSender.updateLiveLayout)
        _recordSender.updateLiveLayout = [](const std::vector<SrvRecordItem>& l) { MtgLiveMgr::shared().updateLiveLayout(l); };
    if (!_recordSender.setLayout)
        _recordSender.setLayout = [](const QString& text) -> int64_t {
            auto kit = MtgEngineMgr::shared().mtgSvrRecordKit();
            // Returns -1 when no server-record kit exists.
            return kit ? kit->setLayout(text) : -1;
        };
    const qint64 self = store._selfUid;
    const bool selfSharing = in.shareUid != 0 && in.shareUid == self;
    // The sender gets the items with the recording and local-share flags, and it chooses what to
    // send from them.
    _recordSender.tick(items, store._hasStartRecord, selfSharing);
}
