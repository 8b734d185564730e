// The meeting window's --automation commands: what the person sees in the meeting and the controls they press.
//   {"cmd":"toolbarClick","tag":N} -> {"ev":"toolbarClick","tag":N,"clicked":BOOL[,"error":T]} (the control
//       of the meeting toolbar with that tag: 118 camera, 121 microphone, 108 share, 105 participants, ...)
//   {"cmd":"toolbarControl","tag":N} -> {"ev":"toolbarControl","tag":N,"at":[X,Y],"shown":BOOL,"inFront":BOOL}:
//       the control's middle on the screen, and whether the pointer there meets the control (not a view over it)
//   {"cmd":"layout","layout":N} -> {"ev":"layout","done":BOOL,"layout":N}: a layout of the layout menu
//   {"cmd":"tiles"} -> {"ev":"tiles","tiles":[{"uid","source","kind","name","subscribed","canvas","shown",
//       "micImage","level","picture","frames"}...]}: every tile of the video area; "picture" is what the tile
//       shows (see below), null when it is not on the screen; "frames" the new frames its video view has drawn
//       so far
//   {"cmd":"userRows"} -> {"ev":"userRows","rows":[{"uid","name","mic","camera"}...]}: the participant list
//       as drawn, the microphone and camera images of each row (null while hidden)
//   {"cmd":"shareState"} -> {"ev":"shareState","sharing":UID,"toolbar":BOOL,"fullScreen":BOOL,
//       "picture":..}: the share being viewed and what its view shows
//   {"cmd":"shareTool","tag":N} -> {"ev":"shareTool","tag":N}: a control of the floating share toolbar
//       (4 full screen, 5 leave full screen, 6 stop the own share, 7 fit, 8 native size)
//   {"cmd":"stacking"} -> {"ev":"stacking","order":[NAME...],"meetingFullScreen":BOOL}: the window manager's
//       stacking order of the display's windows, bottom to top (ours by object name, others ""), and whether
//       it shows the meeting window in full screen
//   {"cmd":"place","name":T} -> {"ev":"place","at":[X,Y]|null,"inFront":BOOL}: the middle on the screen of the
//       shown widget of that object name, whether the pointer there meets it (not a window over it), and its
//       window's "frame" (with the window manager's title bar) and "geometry" as [X,Y,W,H]
//   {"cmd":"rename","uid":N,"name":T} -> {"ev":"rename","uid":N,"opened":BOOL,"open":BOOL}: the host renames a
//       participant as from the participant list (the rename dialog, the name typed, Return)
//   {"cmd":"whiteboard"} -> {"ev":"whiteboard","pages":[..],"current":ID,"shown":BOOL,"picture":..}
//   {"cmd":"clock"} -> {"ev":"clock","text":T,"seconds":N}: the toolbar's meeting clock as drawn, its text
//       (hours and minutes) and the time it shows in seconds (the ring's share of a minute counted in); null
//       when there is no clock
//   {"cmd":"wbDraw","points":[[x,y],...]} -> {"ev":"wbDraw","drawn":BOOL[,"error":T]}: the user draws on the
//       shown whiteboard with the mouse (press at the first point, a move to each further one, release at the
//       last), the points in the whiteboard page's coordinates
// Each answer carries the command's "id" when it has one.
// A "picture" is {"width","height","luma","lit","white","red","blue","grid"}: the mean luma (0-255), the shares
// of pixels brighter than near-black, near-white, strongly red and strongly blue (0-1), and the mean luma of an 8x8 grid of
// cells, row by row, so that two reads can be compared for movement.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include "Automation.h"
#include "MtgAnnotationViews.h"
#include "MtgEngineMgr.h"
#include "MtgUIAntKitImpl.h"
#include "QuilloKit.h"
#include "QuilloMainModule.h"
#include "RTCMTLNSVideoView.h"
#include "ui/ant/MtgUIScreenShareImpl.h"
#include "MtgUIEventNames.h"
#include "ui/FloatingWindow.h"
#include "ui/X11WindowStack.h"
#include "ui/ant/MtgUIWhiteBoardImpl.h"
#include "ui/meetinginfo/ModifyDNWindowController.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"
#include "ui/toolbar/MtgUIButton.h"
#include "ui/toolbar/ToolbarSmallViews.h"
#include "ui/userList/MtgUIUserListUIModule.h"
#include "userList/MtgUIUserListKitImpl.h"
#include "video/MtgVideoSortImpl.h"

using Json = nlohmann::json;

namespace {

QWidget* meetingWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "meetingWindow") return w;
    return nullptr;
}

MtgUIAntKitImpl* antKit() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    return main ? dynamic_cast<MtgUIAntKitImpl*>(main->antModule()) : nullptr;
}

MtgVideoSortImpl* sorter() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    MtgUIAudioAndVideoKit* video = main ? main->videoModule() : nullptr;
    return video ? dynamic_cast<MtgVideoSortImpl*>(video->videoSortModule()) : nullptr;
}

// What a widget shows, rendered with its children (video canvases included), or null when it is not shown.
Json picture(QWidget* w) {
    if (!w || !w->isVisible() || w->width() < 8 || w->height() < 8) return nullptr;
    const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return nullptr;
    const int cells = 8;
    std::vector<double> sum(cells * cells, 0.0);
    std::vector<int> count(cells * cells, 0);
    double total = 0;
    long lit = 0, white = 0, red = 0, blue = 0;
    const int width = image.width(), height = image.height();
    for (int y = 0; y < height; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const double luma = 0.299 * qRed(line[x]) + 0.587 * qGreen(line[x]) + 0.114 * qBlue(line[x]);
            total += luma;
            if (luma > 24) ++lit;
            if (luma > 230) ++white;
            if (qRed(line[x]) > 150 && qGreen(line[x]) < 90 && qBlue(line[x]) < 90) ++red;
            if (qBlue(line[x]) > 150 && qRed(line[x]) < 90 && qGreen(line[x]) < 90) ++blue;
            const int cell = (y * cells / height) * cells + x * cells / width;
            sum[size_t(cell)] += luma;
            ++count[size_t(cell)];
        }
    }
    Json grid = Json::array();
    for (size_t i = 0; i < sum.size(); ++i) grid.push_back(count[i] ? int(sum[i] / count[i]) : 0);
    const double pixels = double(width) * height;
    return {{"width", width},
            {"height", height},
            {"luma", int(total / pixels)},
            {"lit", double(lit) / pixels},
            {"white", double(white) / pixels},
            {"red", double(red) / pixels},
            {"blue", double(blue) / pixels},
            {"grid", grid}};
}

Json tileJson(const VideoItemPtr& item) {
    QWidget* view = item->view ? item->view->widget() : nullptr;
    Json j{{"uid", item->uid()},
           {"source", item->sourceID.toStdString()},
           {"kind", item->dataType},
           {"subscribed", item->isSubscribe},
           {"canvas", item->isAddCanvas},
           {"fullScreen", item->isFullScreen},
           {"shown", view && view->isVisible()},
           {"picture", picture(view)}};
    // The new frames the tile's video view has drawn so far (0 before it has a canvas).
    QWidget* canvas = item->view ? item->view->existingVideoView() : nullptr;
    auto* render = canvas ? canvas->findChild<tyx::RTCMTLNSVideoView*>() : nullptr;
    j["frames"] = render ? render->framesShown() : uint64_t(0);
    if (auto* tile = dynamic_cast<MtgUIVideoNormalView*>(item->view.get())) {
        j["name"] = tile->name().toStdString();
        if (tile->audioIconBg()) {
            j["micImage"] = tile->audioIconBg()->imageName().toStdString();
            j["level"] = tile->audioIconBg()->level;
        }
        j["placeholder"] = tile->imageName().toStdString();
    }
    return j;
}

Json clickToolbar(qint64 tag) {
    QWidget* window = meetingWindow();
    QWidget* bar = window ? window->findChild<QWidget*>(QStringLiteral("toolbarBottomView")) : nullptr;
    if (!bar) return {{"tag", tag}, {"clicked", false}, {"error", "no toolbar"}};
    for (QAbstractButton* button : bar->findChildren<QAbstractButton*>()) {
        const QVariant t = button->property("tag");
        if (!t.isValid() || t.toLongLong() != tag) continue;
        if (!button->isVisibleTo(window)) return {{"tag", tag}, {"clicked", false}, {"error", "hidden"}};
        if (!button->isEnabled()) return {{"tag", tag}, {"clicked", false}, {"error", "disabled"}};
        // A press may open a modal dialog: clicked after this answer.
        QTimer::singleShot(0, button, [button] { button->click(); });
        return {{"tag", tag}, {"clicked", true}};
    }
    return {{"tag", tag}, {"clicked", false}, {"error", "no such control"}};
}

// Where the toolbar control with that tag is on the screen and what the pointer meets there: the control, or
// a view laid over it.
Json toolbarControl(qint64 tag) {
    QWidget* window = meetingWindow();
    QWidget* bar = window ? window->findChild<QWidget*>(QStringLiteral("toolbarBottomView")) : nullptr;
    if (!bar) return {{"tag", tag}, {"error", "no toolbar"}};
    for (QAbstractButton* button : bar->findChildren<QAbstractButton*>()) {
        const QVariant t = button->property("tag");
        if (!t.isValid() || t.toLongLong() != tag) continue;
        const QPoint middle = button->mapToGlobal(button->rect().center());
        QWidget* met = button->isVisible() ? QApplication::widgetAt(middle) : nullptr;
        return {{"tag", tag},
                {"at", {middle.x(), middle.y()}},
                {"shown", button->isVisible()},
                {"inFront", met && (met == button || button->isAncestorOf(met))}};
    }
    return {{"tag", tag}, {"error", "no such control"}};
}

Json userRows() {
    auto* kit = MtgUIUserListKitImpl::current();
    auto* module = kit ? dynamic_cast<MtgUIUserListUIModule*>(kit->uiModule()) : nullptr;
    Json rows = Json::array();
    if (!kit || !module) return rows;
    for (int i = 0; i < int(kit->userListMarr().size()); ++i) {
        std::unique_ptr<MtgUIUserListCellView> cell(module->buildCell(i));
        if (!cell || !cell->userInfo) continue;
        const auto& user = *cell->userInfo;
        if (user.isParticipantBar || user.isAssistBar) continue;
        auto imageIfShown = [&](QWidget* button) -> Json {
            if (!button->isVisibleTo(cell->defContentView) || !cell->defContentView->isVisibleTo(cell.get()))
                return nullptr;
            auto* b = qobject_cast<MtgButtonBase*>(button);
            return b ? Json(b->imageName().toStdString()) : Json(nullptr);
        };
        rows.push_back({{"uid", user.uid},
                        {"name", user.displayName.toStdString()},
                        {"mic", imageIfShown(cell->audioPermissionBtn)},
                        {"camera", imageIfShown(cell->videoPermissionBtn)}});
    }
    return rows;
}

Json shareState() {
    MtgUIAntKitImpl* ant = antKit();
    MtgUIScreenShareImpl* ss = ant ? ant->screenShare() : nullptr;
    const auto& store = MtgEngineMgr::shared();
    Json j{{"sharing", store._screenShareInfo.isExist ? Json(store._screenShareInfo.uid) : Json(nullptr)}};
    if (!ss) return j;
    j["viewing"] = ss->_currentScreenShareUid.value_or(0);
    j["fullScreen"] = ss->_bCurrentScreenShareIsFull;
    QWidget* toolbar = ss->_toolBarWC() ? ss->_toolBarWC()->window() : nullptr;
    j["toolbar"] = toolbar && toolbar->isVisible();
    HighScrollerScrollView* scroll = ss->_scrollView;
    j["picture"] = scroll && scroll->parentWidget() ? picture(scroll->viewport()) : Json(nullptr);
    return j;
}

Json whiteboard() {
    MtgUIAntKitImpl* ant = antKit();
    MtgUIWhiteBoardImpl* wb = ant ? ant->whiteBoard() : nullptr;
    if (!wb) return {{"pages", Json::array()}, {"shown", false}, {"picture", nullptr}};
    Json pages = Json::array();
    for (quint64 id : wb->_allPageIds) pages.push_back(id);
    QWidget* canvas = wb->_whiteBoardView;
    return {{"pages", pages},
            {"current", wb->_currentWbId.value_or(0)},
            {"shown", wb->_isShowWB},
            {"picture", canvas && canvas->parentWidget() ? picture(canvas) : Json(nullptr)}};
}

// The user's mouse on the shown whiteboard's annotation view, along `points` (page coordinates).
Json drawOnWhiteboard(const Json& points) {
    MtgUIAntKitImpl* ant = antKit();
    MtgUIWhiteBoardImpl* wb = ant ? ant->whiteBoard() : nullptr;
    QWidget* canvas = wb ? wb->_whiteBoardView.data() : nullptr;
    auto* view = canvas ? canvas->findChild<MtgMacAntView*>() : nullptr;
    if (!view || !view->isVisible()) return {{"drawn", false}, {"error", "no whiteboard shown"}};
    if (!points.is_array() || points.empty()) return {{"drawn", false}, {"error", "no points"}};
    const QTransform toView = view->pageTransform();
    std::vector<QPointF> at;
    for (const auto& p : points) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
            return {{"drawn", false}, {"error", "a point is not [x,y]"}};
        at.push_back(toView.map(QPointF(p[0].get<double>(), p[1].get<double>())));
    }
    auto send = [view](QEvent::Type type, QPointF where, Qt::MouseButtons buttons) {
        QMouseEvent e(type, where, view->mapToGlobal(where), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &e);
    };
    send(QEvent::MouseButtonPress, at.front(), Qt::LeftButton);
    for (size_t i = 1; i < at.size(); ++i) send(QEvent::MouseMove, at[i], Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at.back(), Qt::NoButton);
    return {{"drawn", true}};
}

}  // namespace

bool handleMeetingAutomation(const Json& cmd) {
    const std::string name = cmd.value("cmd", "");
    // Every answer carries the command's "id" when it had one (answers can be long: a reader then knows which
    // command a line answers).
    auto reply = [&cmd](Json answer) {
        if (cmd.contains("id")) answer["id"] = cmd["id"];
        Automation::print(answer);
    };
    if (name == "toolbarClick") {
        const qint64 tag = cmd.contains("tag") && cmd["tag"].is_number_integer() ? cmd["tag"].get<qint64>() : -1;
        Json answer = clickToolbar(tag);
        answer["ev"] = name;
        reply(answer);
    } else if (name == "toolbarControl") {
        const qint64 tag = cmd.contains("tag") && cmd["tag"].is_number_integer() ? cmd["tag"].get<qint64>() : -1;
        Json answer = toolbarControl(tag);
        answer["ev"] = name;
        reply(answer);
    } else if (name == "layout") {
        // A layout of the layout menu (0 float strip, 3 two, 7 four, ... 16 by tile count), as chosen there.
        const qint64 layout =
            cmd.contains("layout") && cmd["layout"].is_number_integer() ? cmd["layout"].get<qint64>() : -1;
        QuilloMainModule* main = QuilloKit::shared().mainModule();
        const bool done = main && layout >= 0 && layout <= 17;
        if (done) main->onToolbarItemClick(layout, nullptr);
        MtgVideoSortImpl* sort = sorter();
        reply({{"ev", name}, {"done", done}, {"layout", sort ? sort->_videoLayout : -1}});
    } else if (name == "tiles") {
        Json tiles = Json::array();
        if (MtgVideoSortImpl* sort = sorter())
            for (const auto& item : sort->_videoItemArr)
                if (item && !item->isEmpetyItem) tiles.push_back(tileJson(item));
        reply({{"ev", name}, {"tiles", tiles}});
    } else if (name == "userRows") {
        reply({{"ev", name}, {"rows", userRows()}});
    } else if (name == "shareState") {
        Json answer = shareState();
        answer["ev"] = name;
        reply(answer);
    } else if (name == "shareTool") {
        const qint64 tag = cmd.contains("tag") && cmd["tag"].is_number_integer() ? cmd["tag"].get<qint64>() : -1;
        MtgUIAntKitImpl* ant = antKit();
        MtgUIScreenShareImpl* ss = ant ? ant->screenShare() : nullptr;
        const bool known = ss && tag >= 4 && tag <= 8;
        if (known) {
            QTimer::singleShot(0, qApp, [tag] {
                MtgUIAntKitImpl* a = antKit();
                if (!a || !a->screenShare()) return;
                MtgUIScreenShareToolWC* wc = a->screenShare()->_toolBarWC();
                wc->window();  // builds the toolbar's controls
                if (tag <= 6 && wc->_quitFullScreenBtn) {
                    // The toolbar's one button that enters, leaves full screen or stops the own share.
                    wc->_quitFullScreenBtn->setProperty("ssTag", tag);
                    wc->p_fullScreenBtnAction();
                } else {
                    a->screenShare()->p_onToolbarClick(static_cast<EScreenShareToolbarTag>(tag));
                }
            });
        }
        reply({{"ev", name}, {"tag", tag}, {"done", known}});
    } else if (name == "stacking") {
        Json order = Json::array();
        for (const x11stack::Entry& e : x11stack::stacking()) order.push_back(e.name.toStdString());
        reply({{"ev", name}, {"order", order}, {"meetingFullScreen", x11stack::fullScreenState(meetingWindow())}});
    } else if (name == "place") {
        const QString wanted = QString::fromStdString(cmd.value("name", ""));
        Json answer{{"ev", name}, {"at", nullptr}, {"inFront", false}};
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (wanted.isEmpty() || !top->isVisible()) continue;
            QWidget* w = top->objectName() == wanted ? top : top->findChild<QWidget*>(wanted);
            if (!w || !w->isVisible()) continue;
            const QPoint middle = w->mapToGlobal(w->rect().center());
            QWidget* met = QApplication::widgetAt(middle);
            answer["at"] = {middle.x(), middle.y()};
            answer["inFront"] = met && (met == w || w->isAncestorOf(met));
            const QRect frame = w->window()->frameGeometry(), inner = w->window()->geometry();
            answer["frame"] = {frame.x(), frame.y(), frame.width(), frame.height()};
            answer["geometry"] = {inner.x(), inner.y(), inner.width(), inner.height()};
            break;
        }
        reply(answer);
    } else if (name == "clock") {
        Json answer{{"ev", name}, {"text", nullptr}, {"seconds", nullptr}};
        QWidget* meeting = meetingWindow();
        const auto clocks = meeting ? meeting->findChildren<MtgUIMeetingDurationCircleView*>()
                                    : QList<MtgUIMeetingDurationCircleView*>();
        if (!clocks.isEmpty() && clocks.front()->content) {
            const MtgUIMeetingDurationCircleView* clock = clocks.front();
            answer["text"] = clock->content->toStdString();
            const QStringList parts = clock->content->split(u':');
            if (parts.size() == 2)
                answer["seconds"] = parts[0].toLongLong() * 3600 + parts[1].toLongLong() * 60 +
                                    qRound(clock->progress.value_or(0.0f) * 60);
        }
        reply(answer);
    } else if (name == "rename") {
        // The participant list's Rename… for uid: the dialog opens, the name goes into its field and Return
        // confirms it. "open": the dialog is still open afterwards.
        const qint64 uid = cmd.contains("uid") && cmd["uid"].is_number_integer() ? cmd["uid"].get<qint64>() : -1;
        const QString newName = QString::fromStdString(cmd.value("name", ""));
        MtgUIUserPtr user = MtgEngineMgr::shared().userForUid(uid);
        if (user) MtgUIEvent::postUserAction(MtgUIEvent::modifyDisplayName, user);
        FloatingWindow* w = FloatingWindow::find(QStringLiteral("modifyDNWindow"));
        auto* content = w ? w->findChild<ModifyDNViewController*>() : nullptr;
        const bool opened = user && content && w->isVisible();
        if (opened) {
            content->textField()->setText(newName);
            emit content->textField()->returnPressed();
        }
        reply({{"ev", name}, {"uid", uid}, {"opened", opened}, {"open", w && w->isVisible()}});
    } else if (name == "whiteboard") {
        Json answer = whiteboard();
        answer["ev"] = name;
        reply(answer);
    } else if (name == "wbDraw") {
        Json answer = drawOnWhiteboard(cmd.contains("points") ? cmd["points"] : Json());
        answer["ev"] = name;
        reply(answer);
    } else {
        return false;
    }
    return true;
}
