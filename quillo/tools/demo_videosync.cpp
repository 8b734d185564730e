// quillo_demo's synchronised layout and speakers: "--now-speaking" and "--no-now-speaking" choose the
// now-speaking window or not before the meeting; "exchange I J" exchanges the tiles at list indexes I and J as
// the tile menu does (only for those who may change the order, who become the syncer); "speakers" prints the
// now-speaking window's state and text ("speakers show" opens it first); "failover S" relays the engine's
// failover report; "synctype T" sets the meeting's sync type (0 layout and order, 1 order, 2 free) and
// "syncer UID" hands the syncer role on (both the host's or an assistant's).
#include <QCommandLineOption>
#include <QCommandLineParser>

#include "DemoCommands.h"
#include "MtgEngineMgr.h"
#include "QuilloKit.h"
#include "QuilloMainModule.h"
#include "UserDefaults.h"
#include "ui/FloatingWindow.h"
#include "ui/audioAndVideo/MtgUIAudioAndVideoView.h"
#include "video/MtgVideoSortImpl.h"

namespace {

// Walks from the kit's main module to its video module and then its sort module, returning null as
// soon as a link is missing; the dynamic_cast also yields null when the sort module is not a
// MtgVideoSortImpl, and every command that calls this treats null as an error.
MtgVideoSortImpl* syncSorter() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    MtgUIAudioAndVideoKit* video = main ? main->videoModule() : nullptr;
    return video ? dynamic_cast<MtgVideoSortImpl*>(video->videoSortModule()) : nullptr;
}

// Lists the tiles in _videoItemArr order as uid and source pairs, skipping null entries and those
// marked isEmpetyItem; when such entries are present, a tile's position in this output can differ
// from the list index that exchange expects.
demo::Json order(const MtgVideoSortImpl& sort) {
    demo::Json tiles = demo::Json::array();
    for (const auto& item : sort._videoItemArr)
        if (item && !item->isEmpetyItem) tiles.push_back({{"uid", item->uid()}, {"source", item->sourceID.toStdString()}});
    return tiles;
}

// Each registration runs while namespace-scope constants are initialised, before main, so the
// option exists when the parser is built; the handler writes the setting only when the flag is
// given and otherwise leaves the stored value as it is.
const bool g_nowSpeaking = demo::registerDemoOption(
    QCommandLineOption("now-speaking", "show the now-speaking window (the setting \"ShowNowSpeaker\")"),
    [](const QCommandLineParser& parser) {
        if (parser.isSet("now-speaking")) UserDefaults::standard().setBool(QStringLiteral("ShowNowSpeaker"), true);
    });

const bool g_noNowSpeaking = demo::registerDemoOption(
    QCommandLineOption("no-now-speaking", "keep the now-speaking window closed (the setting \"ShowNowSpeaker\" off)"),
    [](const QCommandLineParser& parser) {
        if (parser.isSet("no-now-speaking")) UserDefaults::standard().setBool(QStringLiteral("ShowNowSpeaker"), false);
    });

const bool g_exchange = demo::registerDemoCommand("exchange", "exchange I J: exchange the tiles at list indexes I and J",
                                                  [](const demo::Command& c) -> demo::Json {
    auto* sort = syncSorter();
    bool okI = false, okJ = false;
    // Exactly two arguments are parsed; any other count leaves the ok flags false, so "exchange 2"
    // or "exchange 1 x" fails the check below, while "exchange 0 3" reaches the sorter with i 0
    // and j 3.
    const qint64 i = c.args.size() == 2 ? c.args[0].toLongLong(&okI) : -1;
    const qint64 j = c.args.size() == 2 ? c.args[1].toLongLong(&okJ) : -1;
    if (!sort || !okI || !okJ) return {{"ok", false}, {"error", "wants two list indexes during a meeting"}};
    // A false return is reported without telling the two refusal reasons apart; on success the
    // reply carries the layout and the tile order as read back after the exchange.
    if (!sort->exchangeFromMenu(i, j))
        return {{"ok", false}, {"error", "not exchanged (no right to change the order, or an index outside the list)"}};
    return {{"ok", true}, {"layout", sort->_videoLayout}, {"tiles", order(*sort)}};
});

const bool g_speakers = demo::registerDemoCommand("speakers", "speakers [show]: the now-speaking window and its text "
                                                  "(show: open the window as the settings' choice does)",
                                                  [](const demo::Command& c) -> demo::Json {
    // Only no argument or the single word show is accepted, so "speakers hide" or two words are
    // refused before anything changes.
    if (c.args.size() > 1 || (c.args.size() == 1 && c.args[0] != u"show")) return {{"ok", false}, {"error", "wants nothing or show"}};
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    // The show request both stores the setting and tells the main module, so the choice outlasts
    // this command; with no main module it is skipped and the state is read as it stands.
    if (c.args.size() == 1 && main) {
        UserDefaults::standard().setBool(QStringLiteral("ShowNowSpeaker"), true);
        main->setShowNowSpeaker(true);
    }
    auto* sort = syncSorter();
    auto* area = sort ? dynamic_cast<MtgUIAudioAndVideoView*>(sort->area()) : nullptr;
    if (!area) return {{"ok", false}, {"error", "no video area"}};
    auto* window = dynamic_cast<MtgUISpeakerViewWindowController*>(FloatingWindow::find("audioSpeakerWindow"));
    // Shown needs all three: the area's own flag, a window found under that name with the expected
    // type, and that window visible; otherwise rect stays JSON null, and text falls back to an
    // empty string when no window exists.
    const bool shown = area->_isShowSpeakerViewWindow && window && window->isVisible();
    demo::Json names = demo::Json::array();
    for (const auto& u : sort->_audioUserArr) names.push_back(u.name.toStdString());
    demo::Json rect = nullptr;
    if (shown) rect = {window->x(), window->y(), window->width(), window->height()};
    return {{"ok", true},
            {"shown", shown},
            {"rect", rect},
            {"text", window ? window->tipLabel()->text().toStdString() : ""},
            {"speakers", names}};
});

const bool g_failover = demo::registerDemoCommand("failover", "failover S: the engine's failover report (0 begins, 1 ends)",
                                                  [](const demo::Command& c) -> demo::Json {
    auto* sort = syncSorter();
    bool ok = false;
    // Any integer is passed on, not only 0 and 1; a missing or non-numeric argument, or no sorter,
    // is refused before the handler runs, and the reply then reads whether the window looked up as
    // failoverViewWindow is visible.
    const qint64 state = c.args.size() == 1 ? c.args[0].toLongLong(&ok) : -1;
    if (!sort || !ok) return {{"ok", false}, {"error", "wants a state during a meeting"}};
    sort->onMeetingFailover(state);
    auto* window = FloatingWindow::find("failoverViewWindow");
    demo::Json rect = nullptr;
    const bool shown = window && window->isVisible();
    if (shown) rect = {window->x(), window->y(), window->width(), window->height()};
    return {{"ok", true}, {"shown", shown}, {"rect", rect}};
});

const bool g_syncType = demo::registerDemoCommand("synctype", "synctype T: the meeting's sync type (0 layout, 1 order, 2 free)",
                                                  [](const demo::Command& c) -> demo::Json {
    bool ok = false;
    const qint64 type = c.args.size() == 1 ? c.args[0].toLongLong(&ok) : -1;
    // The range is checked before the meeting is looked up, so "synctype 3" is refused even with
    // no meeting; a return of 0 from the control kit counts as success, and the raw code is echoed
    // either way.
    if (!ok || type < 0 || type > 2) return {{"ok", false}, {"error", "wants 0, 1 or 2"}};
    const auto kit = MtgEngineMgr::shared().mtgControlKit();
    if (!kit) return {{"ok", false}, {"error", "no meeting"}};
    const int64_t ret = kit->setMeetingSyncType(type);
    return {{"ok", ret == 0}, {"ret", ret}};
});

const bool g_syncer = demo::registerDemoCommand("syncer", "syncer UID: make the participant the syncer",
                                                [](const demo::Command& c) -> demo::Json {
    bool ok = false;
    const qint64 uid = c.args.size() == 1 ? c.args[0].toLongLong(&ok) : -1;
    // Zero and negative uids are refused before the control kit is asked; as with synctype, ok
    // means the kit returned 0.
    if (!ok || uid <= 0) return {{"ok", false}, {"error", "wants a participant's uid"}};
    const auto kit = MtgEngineMgr::shared().mtgControlKit();
    if (!kit) return {{"ok", false}, {"error", "no meeting"}};
    const int64_t ret = kit->setSyncer(uid);
    return {{"ok", ret == 0}, {"ret", ret}};
});

}  // namespace
