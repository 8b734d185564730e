// dravon_kit_smoke: the object interface's feature kits driven headless on the fake meeting engine of the
// kit tests. It scripts one meeting (join, whiteboard and annotation, screen share, server recording, live
// broadcast, the end of the meeting and the teardown) and prints a trace of every call's result, every
// delegate event, what the module cores were asked and the kit's console lines, one line each, on stdout.
// A test compares the trace with a stored one.
//
//   dravon_kit_smoke            (QT_QPA_PLATFORM=offscreen unless set)
#include <QApplication>
#include <QWidget>
#include <cstdio>

#include "FakeMtgEngine.h"
#include "MtgEngineKit.h"

using kittest::FakeMtgEngine;

namespace {

// Writes one trace line and flushes at once, so lines from the kit's console hook and from the
// delegates stay in the order they were printed, and everything printed so far is on stdout even
// if the run ends early.
void out(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// A null QString prints as "nil" and an empty but non-null one as nothing, so the trace tells the
// two apart.
std::string s(const QString& q) {
    return q.isNull() ? "nil" : q.toStdString();
}

// Every number goes through std::to_string; callers pass flags as int(...) so they print as 0 or
// 1, not as "true".
template <class T>
std::string n(T v) {
    return std::to_string(v);
}

// Prints a call's result as "<what> -> <result>", e.g. "create -> 0".
void ret(const std::string& what, int64_t r) {
    out(what + " -> " + n(r));
}

// Runs every step already posted to the main thread.
void drain() {
    // The marker step is posted behind everything already queued, and the loop pumps Qt events in
    // 10 ms slices until it has run, so whatever was posted before it is taken as done.
    bool marker = false;
    mtgkit::postToMain([&marker] { marker = true; });
    while (!marker) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What a fake core was asked since the last look.
void coreCalls(const char* name, kittest::FakeModuleBase& core) {
    // Prints the calls one at a time and then clears them, so each look shows only what the core
    // was asked since the previous look at the same core.
    for (auto& line : core.calls()) out(std::string("  core ") + name + ": " + line);
    core.clearCalls();
}

// Only the uid, display name and result of a join go into the trace; the other arguments are
// dropped.
class EnginePrinter : public MtgEngineEvHandlerDelegete {
public:
    void onJoinMeeting(qint64 uid, quint8, const QString& dn, const QString&, quint8, qint64 r) override {
        out("ev onJoinMeeting " + n(uid) + " " + s(dn) + " " + n(r));
    }
    void onMeetingReady() override { out("ev onMeetingReady"); }
    void onLeaveMeeting(qint64 reason) override { out("ev onLeaveMeeting " + n(reason)); }
};

class WbPrinter : public MtgWhiteBoardEvHandlerDelegate {
public:
    void onWhiteboardAdd(long uid, quint64 id, const QString& name, bool shared) override {
        out("ev onWhiteboardAdd " + n(uid) + " " + n(id) + " " + s(name) + " " + n(int(shared)));
    }
    void onWhiteboardRemove(quint64 id) override { out("ev onWhiteboardRemove " + n(id)); }
    // Answers false to every question, so any stroke deletion the kit asks this delegate about is
    // refused in this run.
    bool onCanStrokeDelete(long value, long type) override {
        out("ev onCanStrokeDelete " + n(value) + " " + n(type));
        return false;
    }
    void onStrokeCountChange(quint64 d, quint64 p, long a, long b) override {
        out("ev onStrokeCountChange " + n(d) + " " + n(p) + " " + n(a) + " " + n(b));
    }
    // The rectangle goes through QString::arg, which prints the shortest form (10.7), not
    // std::to_string's six decimals (10.700000), so fractional sync rectangles stay readable in
    // the stored trace.
    void onMtgSyncInfo(std::shared_ptr<MtgSyncInfo> i) override {
        const QRectF& r = i->showRc;
        out("ev onMtgSyncInfo " + n(int(i->module)) + " " + n(i->docID) + " " + n(i->pageID) + " " +
            QString("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString());
    }
};

class SharePrinter : public MtgScreenShareEvHandlerDelegate {
public:
    void onScreenShareStart(qint64 uid, quint64 t) override { out("ev onScreenShareStart " + n(uid) + " " + n(t)); }
    void onScreenShareStop(qint64 uid) override { out("ev onScreenShareStop " + n(uid)); }
    void onFirstVideoFrame(qint64 uid, quint64 w, quint64 h) override {
        out("ev onFirstVideoFrame " + n(uid) + " " + n(w) + " " + n(h));
    }
    void onScreenSizeChanged(qint64 uid, quint64 w, quint64 h, qint64 r) override {
        out("ev onScreenSizeChanged " + n(uid) + " " + n(w) + " " + n(h) + " " + n(r));
    }
    void onStartAnnotation(qint64 uid, quint64 id) override { out("ev onStartAnnotation " + n(uid) + " " + n(id)); }
    void onStopAnnotation(qint64 uid, quint64 id) override { out("ev onStopAnnotation " + n(uid) + " " + n(id)); }
    // Prefixed with "share" so that it cannot be confused with the whiteboard delegate's
    // stroke-count line of the same name.
    void onStrokeCountChange(quint64 d, quint64 p, qint64 a, qint64 b) override {
        out("ev share onStrokeCountChange " + n(d) + " " + n(p) + " " + n(a) + " " + n(b));
    }
};

class RecordPrinter : public MtgSvrRecordEvHandlerDelegate {
public:
    void onSvrRecordStart() override { out("ev onSvrRecordStart"); }
    void onSvrRecordPause() override { out("ev onSvrRecordPause"); }
    void onSvrRecordResume() override { out("ev onSvrRecordResume"); }
    void onSvrRecordStop() override { out("ev onSvrRecordStop"); }
};

class LivePrinter : public MtgLiveEvHandlerDelegate {
public:
    void onLiveConnecting() override { out("ev onLiveConnecting"); }
    void onLiveStart() override { out("ev onLiveStart"); }
    void onLiveStop() override { out("ev onLiveStop"); }
    void onLiveProfile(const QString& p) override { out("ev onLiveProfile " + s(p)); }
    void onLiveLayoutType(quint64 t) override { out("ev onLiveLayoutType " + n(t)); }
    void onLiveLayoutInfo(const QString& j) override { out("ev onLiveLayoutInfo " + s(j)); }
    void onLiveWarning(qint64 c) override { out("ev onLiveWarning " + n(c)); }
};

// Asks the kit for an object by interface number, prints the kit's return code, and prints the
// name only when the object really casts to T; otherwise it prints "nil" and returns null, which
// main treats as a failure.
template <class T>
std::shared_ptr<T> kitObject(MtgEngineKit* kit, int id, const char* name) {
    std::shared_ptr<MtgKitObject> obj;
    const int64_t r = kit->interface(id, &obj);
    auto typed = std::dynamic_pointer_cast<T>(obj);
    out("interface " + n(id) + " -> " + n(r) + " " + (typed ? name : "nil"));
    return typed;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults to the offscreen platform so the run needs no display; a platform already set in
    // the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    mtgkit::dispatcher();
    // Routes the kit's console lines into the trace with a "console " prefix, interleaved with the
    // call results at the point where they are printed.
    mtgkit::setConsoleHook([](const std::string& line) { out("console " + line); });

    // The factory is set before shareInstance and create, so create builds a FakeMtgEngine;
    // FakeMtgEngine::current is only read after create has run.
    MtgEngineKit::setEngineFactory(&FakeMtgEngine::make, &FakeMtgEngine::destroy);
    auto* kit = MtgEngineKit::shareInstance();
    ret("create", kit->create("smoke"));
    FakeMtgEngine* engine = FakeMtgEngine::current;
    auto enginePrinter = std::make_shared<EnginePrinter>();
    kit->setEngineHandler(enginePrinter);
    auto record = kitObject<MtgSvrRecordObj>(kit, 3, "MtgSvrRecordObj");
    auto share = kitObject<MtgScreenShareObj>(kit, 4, "MtgScreenShareObj");
    auto live = kitObject<MtgLiveObj>(kit, 6, "MtgLiveObj");
    auto board = kitObject<MtgWhiteBoardObj>(kit, 7, "MtgWhiteBoardObj");
    // Any missing object or engine ends the run with status 1 before the scripted meeting starts,
    // so the trace cannot match the stored one.
    if (!engine || !record || !share || !live || !board) return 1;
    auto wbPrinter = std::make_shared<WbPrinter>();
    auto sharePrinter = std::make_shared<SharePrinter>();
    auto recordPrinter = std::make_shared<RecordPrinter>();
    auto livePrinter = std::make_shared<LivePrinter>();
    ret("whiteboard setEventHandler", board->setEventHandler(wbPrinter));
    ret("share setEventHandler", share->setEventHandler(sharePrinter));
    ret("record setEventHandler", record->setEventHandler(recordPrinter));
    ret("live setEventHandler", live->setEventHandler(livePrinter));

    out("== before the join");
    quint64 wbId = 0;
    // Called before any join has been reported; the result and the canvas call that follows record
    // what the kit answers while the room is not ready yet.
    ret("whiteboard addWhiteboard", board->addWhiteboard(&wbId, "Plan", true));
    QWidget window;
    window.resize(640, 360);
    auto* wbCanvas = new QWidget(&window);
    auto* shareCanvas = new QWidget(&window);
    ret("whiteboard addCanvas", board->addCanvas(wbCanvas));

    out("== join");
    // raise calls the engine's handler directly, as the real engine would, and drain then runs
    // whatever the kit posted to the main thread in response.
    engine->raise([](mtg::IMtgEngineEvHandler* h) {
        h->onJoinMeeting(7, mtg::kMtgClientDesktop, "Ann", "ann", mtg::kMtgUserNormal, 0);
        h->onMeetingReady();
    });
    drain();
    // Both objects are read after the drain to show that each one took uid 7 and the ready state
    // from the join.
    out("whiteboard selfUid " + n(board->selfUid()) + " ready " + n(int(board->roomReady())));
    out("share selfUid " + n(share->selfUid()) + " ready " + n(int(share->roomReady())));

    out("== whiteboard");
    ret("whiteboard count", board->whiteboardCount());
    out("whiteboard id 0 -> " + n(board->whiteboardIdByIdx(0)));
    // A second add, now in the room, with wbId as its output; its new value is printed next and
    // used by the events raised below.
    ret("whiteboard addWhiteboard", board->addWhiteboard(&wbId, "Plan", true));
    out("whiteboard new id " + n(wbId));
    // The first event announces the board just added, by the own uid 7 and shared; the second
    // comes from uid 20, so the kit sees a board it did not create.
    engine->whiteboard.raise([wbId](mtg::IMtgWhiteboardEvHandler* h, mtg::IMtgAnnotationEvHandler*) {
        h->onWhiteboardAdd(7, wbId, 1920, 1080, "Plan", true);
        h->onWhiteboardAdd(20, 0x1400000001ull, 1920, 1080, "Theirs", false);
    });
    drain();
    ret("whiteboard addCanvas", board->addCanvas(wbCanvas));
    // The same widget is added a second time, so the trace records the answer for a duplicate
    // canvas.
    ret("whiteboard addCanvas again", board->addCanvas(wbCanvas));
    ret("whiteboard setCanvasWhiteboard", board->setCanvasWhiteboard(wbCanvas, wbId, "#ffffff"));
    ret("whiteboard setCanvas", board->setCanvas(wbCanvas, QRectF(0, 0, 640, 360)));
    // The annotation calls run only when the canvas has a view; a nil line stands in their place
    // otherwise.
    auto ant = board->annotationInstance(wbCanvas);
    out(std::string("whiteboard annotationInstance ") + (ant ? "view" : "nil"));
    if (ant) {
        ret("annotation setCurType", ant->setCurType(2));
        ret("annotation setBrushWidth", ant->setBrushWidth(4));
        ret("annotation setBrushColor", ant->setBrushColor("#ff0000"));
        ret("annotation undo", ant->undo());
    }
    out("whiteboard may delete the selected image: " + n(int(board->TyxAntViewDelegate_SelectedImage(3))));
    {
        // A stroke owned by uid 20 with three default-built points, added below both to the board
        // uid 20 announced and to a document that was never announced.
        mtg::MtgStroke stroke;
        stroke.strokeType = 1;
        stroke.strokeOwnerId = 20;
        stroke.content = "line";
        stroke.points.resize(3);
        mtg::MtgSyncInfo info{};
        info.module = 2;
        info.documentId = 0x1400000001ull;
        info.pageId = 1;
        info.right = 1920;
        info.bottom = 1080;
        engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler* h, mtg::IMtgAnnotationEvHandler* a) {
            a->onStrokeAdd(0x1400000001ull, 1, &stroke);
            a->onStrokeAdd(0x1500000001ull, 1, &stroke);
            a->onStrokeRemove(0x1400000001ull, 1, 20, 1);
            a->onStrokeCountChange(0x1400000001ull, 1, 1, 0);
            h->onMtgSyncInfo(&info);
        });
    }
    drain();
    // Lists the pages the kit holds after the stroke events have been drained, with their owners.
    for (auto& page : board->pages())
        out("page " + n(page->docID) + " " + n(page->pageID) + " owner " + n(page->ownerUid));
    auto sync = std::make_shared<MtgSyncInfo>();
    sync->module = 2;
    sync->docID = wbId;
    sync->pageID = 1;
    // Fractional values, so the trace shows how the kit passes them on to the whiteboard core.
    sync->showRc = QRectF(10.7, 20.2, 100.6, 50.5);
    ret("whiteboard setMtgSyncInfo", board->setMtgSyncInfo(sync));
    // Removes a board owned by another uid, then an id the kit has never seen.
    ret("whiteboard removeWhiteboard other", board->removeWhiteboard(0x1400000001ull));
    ret("whiteboard removeWhiteboard unknown", board->removeWhiteboard(99));
    coreCalls("whiteboard", engine->whiteboard);

    out("== screen share");
    // The window is shown before the share calls, with both canvases already its children.
    window.show();
    ret("share updateExcludeShareFilter", share->updateExcludeShareFilter());
    ret("share startScreenShare", share->startScreenShare(15, QRectF(10.7, 20.2, 100.6, 50.5), 2, 1));
    // Starts from the own uid 7 and from uid 20, then frame, size, annotation and stroke-count
    // events for uid 20 only, all drained together.
    engine->share.raise([](mtg::IMtgScreenShareEvHandler* h, mtg::IMtgAnnotationEvHandler* a) {
        h->onScreenShareStart(7, 1700000000000ull);
        h->onScreenShareStart(20, 1700000000500ull);
        h->onFirstVideoFrame(20, 1920, 1080);
        h->onScreenSizeChanged(20, 1280, 720, static_cast<mtg::MtgVideoRotation>(0));
        h->onStartAnnotation(20, 5, 1920, 1080);
        a->onStrokeCountChange(5, 1, 2, 0);
        h->onStopAnnotation(20, 5);
    });
    drain();
    ret("share addOrUpdateVideoCanvas", share->addOrUpdateVideoCanvas(shareCanvas, 20, 1, "#000000"));
    // The same canvas and uid twice, to record the answer for an update of a bound canvas.
    ret("share addOrUpdateVideoCanvas again", share->addOrUpdateVideoCanvas(shareCanvas, 20, 1, "#000000"));
    ret("share subscribeScreenShare", share->subscribeScreenShare(20, 2));
    ret("share stopScreenShare", share->stopScreenShare());
    // Only the own uid's share is stopped; uid 20's share is never ended by an event.
    engine->share.raise([](mtg::IMtgScreenShareEvHandler* h, mtg::IMtgAnnotationEvHandler*) { h->onScreenShareStop(7); });
    drain();
    coreCalls("share", engine->share);

    out("== recording");
    // Each recording call is followed by its matching event and a drain, so call results and
    // delegate lines alternate in the trace.
    ret("record start", record->start(R"({"name":"weekly"})", 1));
    ret("record setLayout", record->setLayout(R"([{"uid":7,"x":0,"y":0}])"));
    engine->svrRecord.raise([](mtg::IMtgSvrRecordEvHandler* h) { h->onSvrRecordStart(); });
    drain();
    ret("record pause", record->pause());
    engine->svrRecord.raise([](mtg::IMtgSvrRecordEvHandler* h) { h->onSvrRecordPause(); });
    drain();
    ret("record resume", record->resume());
    engine->svrRecord.raise([](mtg::IMtgSvrRecordEvHandler* h) { h->onSvrRecordResume(); });
    drain();
    ret("record stop", record->stop());
    engine->svrRecord.raise([](mtg::IMtgSvrRecordEvHandler* h) { h->onSvrRecordStop(); });
    drain();
    coreCalls("record", engine->svrRecord);

    out("== live broadcast");
    ret("live start", live->start(R"({"url":"rtmp://127.0.0.1/live/weekly"})"));
    ret("live setLayoutType", live->setLayoutType(4294967297ll));
    ret("live setLayoutInfo", live->setLayoutInfo(R"({"layouts":[{"layout":1}]})"));
    // One batch with every live event, drained once, so their lines come out in the order raised.
    engine->live.raise([](mtg::IMtgLiveEvHandler* h) {
        h->onLiveConnecting();
        h->onLiveProfile(R"({"url":"rtmp://127.0.0.1/live/weekly"})");
        h->onLiveStart();
        h->onLiveLayoutType(static_cast<mtg::MtgLiveLayoutType>(1));
        h->onLiveLayoutInfo(R"({"layouts":[{"layout":1}]})");
        h->onLiveWarning(701);
    });
    drain();
    ret("live stop", live->stop());
    engine->live.raise([](mtg::IMtgLiveEvHandler* h) { h->onLiveStop(); });
    drain();
    coreCalls("live", engine->live);

    out("== leave");
    // After the leave and its drain, the remaining canvases, pages and joined flag show what the
    // kit kept.
    ret("leaveMeeting", kit->leaveMeeting());
    drain();
    out("whiteboard canvases " + n(board->canvases().size()) + " pages " + n(board->pages().size()) + " joined " +
        n(int(board->roomJoined())));
    out("share canvases " + n(share->canvases().size()) + " joined " + n(int(share->roomJoined())));
    coreCalls("whiteboard", engine->whiteboard);
    coreCalls("share", engine->share);
    // Shows what addCanvas answers once the meeting has been left.
    ret("whiteboard addCanvas after the leave", board->addCanvas(wbCanvas));

    out("== teardown");
    // Raised before destroy but drained only after destroy and two more calls, so any line it
    // yields lands after their results.
    engine->live.raise([](mtg::IMtgLiveEvHandler* h) { h->onLiveWarning(-1); });
    ret("destroy", kit->destroy());
    ret("share stopScreenShare after destroy", share->stopScreenShare());
    ret("whiteboard count after destroy", board->whiteboardCount());
    drain();
    out("== release");
    // The objects are released while the console hook is still set, so console lines printed
    // during their release still reach the trace.
    record.reset();
    share.reset();
    live.reset();
    board.reset();
    // Clears the factory and the hook before the end marker, leaving no callback into this
    // program.
    MtgEngineKit::setEngineFactory(nullptr, nullptr);
    mtgkit::setConsoleHook(nullptr);
    out("== end");
    return 0;
}
