// MtgUIVideoItemRightMenu: the context menu of one video tile, made from MtgVideoTileMenuModel for one right
// click, popped up at the pointer; it reports the choice with the tile's record (not its index, which a
// change of the list during the menu would move). "onDisconnectMeeting" and "closeRightMenu" close it.
// Main thread only.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>

#include "video/MtgVideoTileMenu.h"

class MtgVideoKitCalls;

class MtgUIVideoItemRightMenu : public QObject {
    Q_OBJECT

public:
    // `calls`: refreshes the screen-capture exclusion before the menu opens (the library's when null).
    explicit MtgUIVideoItemRightMenu(MtgVideoKitCalls* calls = nullptr);
    ~MtgUIVideoItemRightMenu() override;

    std::function<void(MtgUIVideoMenuItemId, const VideoItemPtr&)> SelectedRightMenuItemClosure;
    std::function<void(qint64, qint64)> SelectedItemClosure;  // (chosen tile index, this menu's tile index)

    // Builds the menu and runs it at `globalPos` until it closes. Nothing opens for a popped-out tile or a
    // menu without entries. `runner` replaces QMenu::exec (tests).
    void popUpMenu(const MtgVideoItemList& items, int index, bool hasAudioPermission, bool showDisplayName,
                   QPoint globalPos, qint64 layout, const MtgVideoMenuContext& ctx);
    std::function<void(QMenu*)> runner;

    QMenu* menu() const { return _rightMenu; }
    const MtgVideoTileMenuModel& model() const { return _model; }
    void close();

private:
    MtgVideoKitCalls* _calls;
    QPointer<QMenu> _rightMenu;
    MtgVideoTileMenuModel _model;
    VideoItemPtr _item;
    int _indexCount = -1;
};
