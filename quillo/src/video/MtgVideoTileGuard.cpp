#include "video/MtgVideoTileGuard.h"

MtgVideoTileGuard::~MtgVideoTileGuard() {
    if (--depth() > 0) return;
    auto tiles = std::move(waiting());
    waiting().clear();
    // Deferred to the loop we return to: the last guard may end inside the handler of the very tile that
    // went (its right click or drag), which must not be freed under it.
    for (auto& t : tiles)
        if (t) t->deleteLater();
}

void MtgVideoTileGuard::release(QWidget* tile) {
    if (!tile) return;
    if (!active()) {
        delete tile;
        return;
    }
    tile->hide();
    tile->setParent(nullptr);
    waiting().push_back(tile);
}
