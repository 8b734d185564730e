#include "video/MtgVideoTileGuard.h"

MtgVideoTileGuard::~MtgVideoTileGuard() {
    if (--depth() > 0) return;
    auto tiles = std::move(waiting());
    waiting().clear();
    for (auto& t : tiles) delete t.data();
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
