/*
 * Implements reset, comparison and log text for the synchronised layout values. clear puts an item
 * into a state that differs from a newly built one (data type -1, position 255). isEqualContent
 * compares field by field and, for a layout, region by region in index order. description builds a
 * one-line text that begins with the object's address.
 */
#include "MtgSyncLayout.h"

#include <QStringList>
#include <typeinfo>

namespace {
QString address(const void* p) {
    // Hex without padding or fixed width: a pointer at 4096 prints as 0x1000.
    return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(p), 0, 16);
}
}  // namespace

MtgSyncSubItem::~MtgSyncSubItem() {
    clear();
}

void MtgSyncSubItem::clear() {
    uid = 0;
    sourceID = QString();
    dataType = -1;
    fullScreen = false;
    pos = 255;
}

bool MtgSyncSubItem::isEqualContent(const MtgSyncSubItem* other) const {
    // typeid of the dereferenced objects compares dynamic types, so a subclass item never equals a
    // base item, even with identical fields.
    if (!other || typeid(*other) != typeid(*this)) return false;
    if (uid != other->uid || dataType != other->dataType || fullScreen != other->fullScreen) return false;
    // A null source id fails even when both sides are null, so a cleared item is not content-equal
    // to itself.
    if (other->sourceID.isNull() || sourceID.isNull() || other->sourceID != sourceID) return false;
    return pos == other->pos;
}

QString MtgSyncSubItem::description() const {
    return QStringLiteral(
               "<MtgSyncSubItem: %1, {uid = %2; sourceID = %3; dataType = %4; fullScreen = %5; pos = %6}>")
        .arg(address(this))
        .arg(uid)
        .arg(sourceID.isNull() ? QStringLiteral("(null)") : sourceID)
        .arg(dataType)
        .arg(fullScreen ? 1 : 0)
        .arg(pos);
}

MtgSyncLayout::MtgSyncLayout() {
    clear();
    vctSyncSubItem.reserve(4);
}

MtgSyncLayout::~MtgSyncLayout() {
    clear();
}

void MtgSyncLayout::clear() {
    layout = -1;
    vctSyncSubItem.clear();
    bLayoutFixed = false;
}

bool MtgSyncLayout::isEqualContent(const MtgSyncLayout* other) const {
    if (!other || typeid(*other) != typeid(*this)) return false;
    if (layout != other->layout || bLayoutFixed != other->bLayoutFixed) return false;
    if (vctSyncSubItem.size() != other->vctSyncSubItem.size()) return false;
    for (size_t i = 0; i < vctSyncSubItem.size(); ++i) {
        const MtgSyncSubItem* mine = vctSyncSubItem[i].get();
        // A null region on this side fails here; a null one on the other side fails inside the
        // item's own check.
        if (!mine || !mine->isEqualContent(other->vctSyncSubItem[i].get())) return false;
    }
    return true;
}

QString MtgSyncLayout::description() const {
    QStringList items;
    // Null regions show as (null) instead of being skipped, so the text keeps every index.
    for (const auto& item : vctSyncSubItem) items << (item ? item->description() : QStringLiteral("(null)"));
    return QStringLiteral("<MtgSyncLayout: %1, {vctSyncSubItem = (%2); layout = %3; layoutFix = %4}>")
        .arg(address(this), items.join(QStringLiteral(", ")))
        .arg(layout)
        .arg(bLayoutFixed ? 1 : 0);
}
