// quillo_demo's tips, toasts and statistics:
// - every tip added to the tips list is printed ("tip TAG rows=N TEXT"); the stdin command "tips" answers
//   the listed rows and where the tips window stands;
// - --tips-demo: six tips one after the other (the first pushed out by the sixth), then the mute toast and
//   the hands-up toast;
// - --netinfo: the network information window, opened as the toolbar opens it;
// - --stats-out FILE: the statistics report and the toolbar's four summary texts, written to FILE at every
//   report (each second).
#include <QSaveFile>
#include <QTimer>
#include <memory>

#include "DemoCommands.h"
#include "MtgUIStatsImpl.h"
#include "QuilloKit.h"
#include "QuilloMainModule.h"
#include "ui/stats/NetWorkInfoWindowController.h"
#include "ui/tools/MtgUITipManager.h"

namespace {

using demo::Json;

// Set from the command-line options below when they are parsed, and read at the "ready" moment and
// on every statistics report.
bool g_tipsDemo = false;
bool g_netInfo = false;
QString g_statsOut;
// Created on the first request and reused afterwards, then destroyed at the "uiDestroyed" moment
// so it does not outlive the interface it opens over.
std::unique_ptr<NetWorkInfoWindowController> g_netInfoWindow;

// Null when there is no main module or when its statistics module is not an MtgUIStatsImpl, in
// which case the statistics file is never written.
MtgUIStatsImpl* statsModule() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    return main ? dynamic_cast<MtgUIStatsImpl*>(main->statsModule()) : nullptr;
}

Json rect(const QRect& r) { return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}}; }

// Builds the "tips" answer: the tips list's rows in order, plus the window's frame, visibility,
// mask rectangle count and animation state only while the tips window exists.
Json tipsAnswer() {
    auto& m = MtgUITipManager::shared();
    Json rows = Json::array();
    for (const auto& item : m.tips().items()) rows.push_back({{"tag", item.tag}, {"text", item.text.toStdString()}});
    Json answer{{"rows", rows}};
    if (m.tipWindow) {
        answer["window"] = rect(m.tipWindow->frameGeometry());
        answer["visible"] = m.tipWindow->isVisible();
        // Counts the rectangles in the tips window's mask, reported as "bubbles".
        answer["bubbles"] = int(m.tipWindow->mask().rectCount());
        answer["animating"] = m.tipsTableView()->animating();
    }
    // The meeting window's frame is added so the tips window's position can be compared with it.
    if (QWidget* meeting = demo::demoMeetingWindow()) answer["meetingWindow"] = rect(meeting->frameGeometry());
    return answer;
}

void runTipsDemo() {
    // The last text carries HTML tags as written, so the way the tip shows markup can be seen.
    const char* texts[] = {"Ann joined the meeting", "Bob left the meeting", "You may speak now",
                           "The host muted you", "Recording started", "Eve <b>raised</b> a hand"};
    for (int i = 0; i < 6; ++i) {
        // Tip i is shown 400 ms after the demo starts: 0, 400, 800, 1200, 1600 and 2000 ms; even i
        // (0, 2, 4) uses the obtain image and odd i the lose image.
        QTimer::singleShot(400 * i, [i, text = QString(texts[i])] {
            MtgUITipManager::shared().showTip(text, i % 2 ? TipImageType::lose : TipImageType::obtain,
                                              TipOrigin::top, 5);
        });
    }
    // At 2400 ms, after the sixth tip, the two toasts are shown and the tips state is printed
    // once.
    QTimer::singleShot(400 * 6, [] {
        QWidget* meeting = demo::demoMeetingWindow();
        if (!meeting) return;
        // A 40 by 40 rectangle centred horizontally, 60 pixels above the bottom: for an 800 by 600
        // window it is (380, 540); the mute toast's copy is moved to (180, 340).
        const QRect bottom(meeting->width() / 2 - 20, meeting->height() - 60, 40, 40);
        MtgUITipManager::shared().showHandsUpToast("Bob raised a hand", meeting, bottom);
        MtgUITipManager::shared().showMuteToast(meeting, bottom.translated(-200, -200));
        demo::demoOutJson({{"tipsDemo", tipsAnswer()}});
    });
}

// Needs both the main module and the meeting window; without either it does nothing and prints
// nothing.
void openNetInfo() {
    QuilloMainModule* main = QuilloKit::shared().mainModule();
    QWidget* meeting = demo::demoMeetingWindow();
    if (!main || !meeting) return;
    if (!g_netInfoWindow) g_netInfoWindow = std::make_unique<NetWorkInfoWindowController>();
    // Passes the toolbar's statistics closure, as the toolbar does when it opens the window
    // itself.
    g_netInfoWindow->open(meeting, main->toolbarModule()->_statsViewClosure);
    demo::demoOut("netinfo shown");
}

// Called with the four summary texts on each statistics report; does nothing without a statistics
// module or an output path.
void writeStats(const QString& sent, const QString& recv, const QString& cpu, const QString& memory) {
    MtgUIStatsImpl* stats = statsModule();
    if (!stats || g_statsOut.isEmpty()) return;
    // QSaveFile writes to a temporary file and replaces FILE only at commit, so a reader never
    // sees a half-written report; if opening fails, that report is skipped.
    QSaveFile file(g_statsOut);
    if (!file.open(QIODevice::WriteOnly)) return;
    // The report text, then a blank line and a "[summary]" section with one "name = value" line
    // for each of the four texts.
    const QString text = stats->lagerText() + "\n\n[summary]\nsent = " + sent + "\nreceived = " + recv +
                         "\ncpu = " + cpu + "\nmemory = " + memory + "\n";
    file.write(text.toUtf8());
    file.commit();
}

[[maybe_unused]] const bool g_tipsCommands = [] {
    demo::registerDemoOption(QCommandLineOption("tips-demo", "Shows six tips, then the mute and hands-up toasts."),
                             [](const QCommandLineParser& p) { g_tipsDemo = p.isSet("tips-demo"); });
    demo::registerDemoOption(QCommandLineOption("netinfo", "Opens the network information window."),
                             [](const QCommandLineParser& p) { g_netInfo = p.isSet("netinfo"); });
    demo::registerDemoOption(
        QCommandLineOption("stats-out", "Writes the statistics report and summary to FILE each second.", "FILE"),
        [](const QCommandLineParser& p) { g_statsOut = p.value("stats-out"); });
    demo::registerDemoCommand("tips", "the listed tips and the tips window", [](const demo::Command&) {
        return tipsAnswer();
    });
    demo::registerDemoCommand("netinfo", "opens the network information window", [](const demo::Command&) {
        openNetInfo();
        // True only when the window controller exists and its window is visible.
        return Json{{"shown", g_netInfoWindow && g_netInfoWindow->window()->isVisible()}};
    });
    demo::onDemoMoment(demo::Moment::beforeJoin, [] {
        // Replaces the tip manager's presenter before the join, so every tip added from then on is
        // printed; the row count is the list's size at the time the tip is presented.
        MtgUITipManager::shared().presenter = [](const MessageItem& item) {
            demo::demoOut(QString("tip %1 rows=%2 %3")
                              .arg(item.tag)
                              .arg(MtgUITipManager::shared().tips().items().size())
                              .arg(item.text));
        };
    });
    demo::onDemoMoment(demo::Moment::joined, [] {
        MtgUIStatsImpl* stats = statsModule();
        // Without "--stats-out" the summary closure is left untouched.
        if (!stats || g_statsOut.isEmpty()) return;
        // The summary closure the main module installed at this join, with the file written after it.
        auto toolbar = stats->_statsStreamsMacClosure;
        // The earlier closure is captured by value, so the toolbar still receives its four texts
        // first; when there was none, only the file is written.
        stats->_statsStreamsMacClosure = [toolbar](const QString& a, const QString& b, const QString& c,
                                                   const QString& d) {
            if (toolbar) toolbar(a, b, c, d);
            writeStats(a, b, c, d);
        };
    });
    demo::onDemoMoment(demo::Moment::ready, [] {
        // Both delays count from the "ready" moment: the tips demo starts after 500 ms and the
        // network window opens after 300 ms.
        if (g_tipsDemo) QTimer::singleShot(500, runTipsDemo);
        if (g_netInfo) QTimer::singleShot(300, openNetInfo);
    });
    // Drops the network window controller with the interface.
    demo::onDemoMoment(demo::Moment::uiDestroyed, [] { g_netInfoWindow.reset(); });
    return true;
}();

}  // namespace
