/*
 * Builds and runs one video tile's context menu. The constructor subscribes to two bus events that
 * close any open menu. popUpMenu builds the model from the list and index and returns early when
 * the model does not open. It then keeps the tile's record and index, replaces any earlier QMenu,
 * and fills it from the model's entries: separators, a submenu of checkable participant entries
 * that report a tile index, and plain actions that report their id with the kept record. The menu
 * runs synchronously through `runner` or QMenu::exec, and the record is released once it returns.
 */
#include "ui/audioAndVideo/MtgUIVideoItemRightMenu.h"

#include "LocalizedString.h"
#include "MtgLogClasses.h"
#include "MtgUIEventNames.h"
#include "NotificationCenter.h"
#include "PlainText.h"
#include "video/MtgVideoKitCalls.h"
#include "video/MtgVideoTileGuard.h"

// With no `calls` given, the library's shared instance is used, so `_calls` is never null.
MtgUIVideoItemRightMenu::MtgUIVideoItemRightMenu(MtgVideoKitCalls* calls)
    : _calls(calls ? calls : &MtgVideoKitCalls::library()) {
    auto& bus = NotificationCenter::defaultCenter();
    QPointer<MtgUIVideoItemRightMenu> self(this);
    for (const char* name : {MtgUIEvent::onDisconnectMeeting, MtgUIEvent::closeRightMenu})
        bus.observe(this, QString::fromLatin1(name), [self](const MtgNotification&) {
            if (self) self->close();
        });
}

MtgUIVideoItemRightMenu::~MtgUIVideoItemRightMenu() {
    // Unregistering first keeps a late notification from reaching a half-destroyed object.
    NotificationCenter::defaultCenter().unregister(this);
    // The menu is created without a parent, so it is freed here; the guarded pointer yields null
    // if it is already gone.
    delete _rightMenu.data();
    MtgLogLocal::debug(QStringLiteral("[app],src/mac/ui/audioAndVideo/MtgUIVideoItemRightMenu,deinit"));
}

void MtgUIVideoItemRightMenu::close() {
    if (_rightMenu) _rightMenu->close();
}

void MtgUIVideoItemRightMenu::popUpMenu(const MtgVideoItemList& items, int index, bool hasAudioPermission,
                                        bool showDisplayName, QPoint globalPos, qint64 layout,
                                        const MtgVideoMenuContext& ctx) {
    _model = MtgVideoTileMenuModel::build(items, index, hasAudioPermission, showDisplayName, layout, ctx);
    // `_model` has already been replaced at this point, but `_item` and `_indexCount` keep their
    // earlier values when nothing opens.
    if (!_model.opens()) return;
    // Once the model opens, `index` has to lie inside `items`; it is used here without a check.
    _item = items[size_t(index)];
    _indexCount = index;
    delete _rightMenu.data();
    _rightMenu = new QMenu;
    _rightMenu->setObjectName(QStringLiteral("videoItemRightMenu"));
    QPointer<MtgUIVideoItemRightMenu> self(this);
    for (const auto& e : _model.entries) {
        if (e.kind == MtgVideoMenuEntry::Kind::separator) {
            _rightMenu->addSeparator();
        } else if (e.kind == MtgVideoMenuEntry::Kind::exchange) {
            auto* sub = _rightMenu->addMenu(localizedString(e.titleKey));
            for (const auto& x : _model.exchange) {
                auto* a = quillo::addPlainAction(sub, x.title);  // participants' names
                a->setCheckable(true);
                a->setChecked(x.checked);
                const qint64 tag = x.index;
                a->setData(tag);  // the entry's tile, as a list index
                QObject::connect(a, &QAction::triggered, this, [self, tag] {
                    // Choosing the tile's own entry does nothing: with tag 2 and `_indexCount` 2,
                    // no call is made.
                    if (!self || tag == self->_indexCount) return;
                    if (self->SelectedItemClosure) self->SelectedItemClosure(tag, self->_indexCount);
                });
            }
        } else {
            auto* a = _rightMenu->addAction(localizedString(e.titleKey, e.titleArg));
            a->setData(qint64(e.id));
            const auto id = e.id;
            QObject::connect(a, &QAction::triggered, this, [self, id] {
                // The kept record is reported, not the index.
                if (self && self->SelectedRightMenuItemClosure) self->SelectedRightMenuItemClosure(id, self->_item);
            });
        }
    }
    _calls->updateExcludeShareFilter();
    QPointer<QMenu> menu = _rightMenu;
    MtgVideoTileGuard running;  // the tile outlives its menu even if its record goes meanwhile
    if (runner) runner(menu);
    else menu->exec(globalPos);
    // This runs after the menu has closed, because exec or the runner blocks until then.
    _item.reset();  // a record its owner dropped meanwhile goes now, its view once the guard ends
}
