/*
 * Turns the tiles on screen into regions of the server recording's canvas, and passes the list on
 * only when it changed. mtgRecordLayoutItems walks the tiles in display order and takes each
 * tile's rectangle from the caller's lookup. It fits that rectangle into the recording frame with
 * p_recordRect and picks the content code, uid and source for the region.
 * MtgRecordLayoutSender::tick then compares the list with the last one each receiver accepted. The
 * live stream gets the list through updateLiveLayout, and the recording gets the text from
 * p_recordLayoutText through setLayout.
 */
#include "video/MtgVideoRecordLayout.h"

#include <QDebug>
#include <cmath>
#include <nlohmann/json.hpp>

#include "MtgLogClasses.h"
#include "video/MtgVideoTileMenu.h"


namespace {
constexpr qint64 kFloatLayout = 0;
constexpr qint64 kLinearVert4Layout = 13;
}  // namespace

bool operator==(const SrvRecordItem& a, const SrvRecordItem& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.content == b.content && a.renderMode == b.renderMode &&
           a.width == b.width && a.height == b.height && a.uid == b.uid && a.sourceId == b.sourceId;
}

MtgRecordRect p_recordRect(double x, double y, double width, double height, double cw, double ch, double rw,
                           double rh) {
    if (!(cw > 0) || !(ch > 0) || !(rw > 0) || !(rh > 0)) return {};
    double fw, fh;
    // A canvas at least as wide as the frame fills the frame's width; otherwise it fills the
    // height. Example: a 1000x1000 canvas in 1280x720 takes the else branch, so fw = fh = 720. A
    // tile at x 0 then gets r.x = (0 + 560*0.5)/1280 = 0.21875, which is the pillarbox offset.
    if (cw / ch >= rw / rh) {
        fw = rw * cw / cw;
        fh = rw * ch / cw;
    } else {
        fw = rh * cw / ch;
        fh = rh * ch / ch;
    }
    fw = std::trunc(fw);
    fh = std::trunc(fh);
    MtgRecordRect r;
    r.x = (x / cw * fw + (rw - fw) * 0.5) / rw;
    r.y = (y / ch * fh + (rh - fh) * 0.5) / rh;
    r.width = width / cw * fw / rw;
    r.height = height / ch * fh / rh;
    return r;
}

QString p_recordLayoutText(const std::vector<SrvRecordItem>& items) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& it : items) {
        // Non-finite numbers have no JSON form: such a list gives the empty text.
        for (double d : {it.x, it.y, it.width, it.height})
            if (!std::isfinite(d)) return {};
        nlohmann::json o = nlohmann::json::object();
        o[kMtgRecordLayoutKeyPosX.toStdString()] = it.x;
        o[kMtgRecordLayoutKeyPosY.toStdString()] = it.y;
        o[kMtgRecordLayoutKeyZOrder.toStdString()] = it.z;
        o[kMtgRecordLayoutKeyContent.toStdString()] = it.content;
        o[kMtgRecordLayoutKeyRenderMode.toStdString()] = it.renderMode;
        o[kMtgRecordLayoutKeyWidth.toStdString()] = it.width;
        o[kMtgRecordLayoutKeyHeight.toStdString()] = it.height;
        o[kMtgRecordLayoutKeyUid.toStdString()] = it.uid;
        o[kMtgRecordLayoutKeySourceId.toStdString()] = it.sourceId.toStdString();
        arr.push_back(std::move(o));
    }
    nlohmann::json doc = nlohmann::json::object();
    doc[kMtgRecordLayoutKeyLayout.toStdString()] = std::move(arr);
    // nlohmann writes 0.0 and 1.0 with their fraction, so the four fractions always read as decimals.
    return QString::fromStdString(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::vector<SrvRecordItem> mtgRecordLayoutItems(const MtgVideoItemList& tiles, const MtgRecordLayoutInput& in,
                                                const MtgRecordTileRect& rectOf) {
    std::vector<SrvRecordItem> out;
    const qint64 L = in.layout;
    const qint64 first = in.firstVisible;
    // The float layout always counts 6 collection tiles, whatever pageSize says.
    const qint64 S = L == kFloatLayout ? 6 : in.pageSize;
    if (tiles.empty()) {
        // With no tiles there is one full-frame region with content 4, uid 0 and an empty source.
        out.push_back({0, 0, 0, 4, 1, 1, 1, 0, QString()});
        return out;
    }
    if (L == kLinearVert4Layout)
        out.push_back({0, 0, 0, 1, 1, 1, 1, in.shareUid, QStringLiteral("screen-default")});
    for (size_t idx = 0; idx < tiles.size(); ++idx) {
        const VideoItemPtr& tile = tiles[idx];
        if (!tile) continue;
        const qint64 i = qint64(idx);
        qint64 uid = tile->uid();
        QString sourceId = tile->sourceID;
        qint64 content = 4;
        if (tile->dataType == 2) {
            uid = 0;
            sourceId = QString::number(in.whiteBoardDocId);
            content = 2;
        } else if (tile->dataType == 1) {
            if (in.shareDocId != 0) sourceId = QString::number(in.shareDocId);
            content = in.shareDocId != 0 ? 3 : 1;
        } else if (tile->dataType == 0) {
            // Camera tiles give content 0 only when their video is on and not paused. Every other
            // case, including any unknown dataType, stays at 4.
            content = mtgVideoTileVideoOn(*tile) ? (tile->isPause ? 4 : 0) : 4;
        }
        // In the float layout the first tile fills the whole frame and needs no rectangle.
        if (i == 0 && L == kFloatLayout) {
            out.push_back({0, 0, 0, content, tile->renderMode, 1, 1, uid, sourceId});
            continue;
        }
        if (in.collectionHidden) break;
        if (first == -1) continue;
        if (L == kFloatLayout || L == kLinearVert4Layout) {
            // Float and layout 13 take positions first+1 to first+S, while grids take first to
            // first+S. For example, first 2 and S 6 give positions 3..8 in float and 2..8 in a
            // grid.
            if (!(first + 1 <= i && i < first + 1 + S)) continue;
        } else if (!(first <= i && i < first + 1 + S)) {
            continue;
        }
        if (L == kLinearVert4Layout && tile->dataType == 1) continue;
        QRectF rect;
        // A missing lookup or a missing rectangle leaves a zero rectangle, which the width test
        // below drops.
        if (rectOf) rect = rectOf(tile).value_or(QRectF());
        const auto n = p_recordRect(rect.x(), rect.y(), rect.width(), rect.height(), in.canvasWidth,
                                    in.canvasHeight, in.recordWidth, in.recordHeight);
        if (!(n.width > 0)) continue;
        // Regions that begin right of or above the canvas show nothing of it.
        if (n.x >= 1) continue;
        const double v = L == kFloatLayout ? 0 : n.y;
        // The region's y is the distance from the frame's top: n.y 0.1 with height 0.3 gives 1 -
        // 0.4 = 0.6. The float layout ignores n.y, so a tile of height 0.25 gets 0.75, and any
        // region reaching the top edge gets 0.
        const double y = v + n.height < 1 ? 1 - (v + n.height) : 0;
        const qint64 z = (L == kFloatLayout || L == kLinearVert4Layout) ? 1 : 0;
        out.push_back({n.x, y, z, content, tile->renderMode, n.width, n.height, uid, sourceId});
    }
    return out;
}

void MtgRecordLayoutSender::clear() {
    _last.clear();
    _lastLive.reset();
    _lastRecord.reset();
}

void MtgRecordLayoutSender::tick(const std::vector<SrvRecordItem>& items, bool hasStartRecord, bool selfSharing) {
    // When a recording starts (false to true) its last list is forgotten, so the first tick of
    // each recording always sends.
    if (hasStartRecord && !_wasRecording) _lastRecord.reset();
    _wasRecording = hasStartRecord;
    _last = items;
    if (selfSharing && (!_lastLive || *_lastLive != items)) {
        _lastLive = items;
        if (updateLiveLayout) updateLiveLayout(items);
    }
    if (hasStartRecord && (!_lastRecord || *_lastRecord != items)) {
        const QString text = p_recordLayoutText(items);
        if (text.isEmpty()) qWarning() << "record layout: the list has no JSON form";
        MtgLogLocal::debug(QStringLiteral("[app],quillo/src/video/MtgVideoRecordLayout.cpp,p_serverRecord(),record layout=") + text);
        // Without setLayout, rc is -1 and counts as a failure. Only rc 0 stores the list, so any
        // other result sends it again on the next tick. An empty text from a non-finite list is
        // still passed on.
        const int64_t rc = setLayout ? setLayout(text) : -1;
        if (rc == 0) _lastRecord = items;
        else qWarning() << "record layout: setLayout failed with" << rc << "; sent again on the next tick";
    }
}
