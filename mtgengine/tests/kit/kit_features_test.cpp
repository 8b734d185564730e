// The feature kits of the object interface on the fake engine: whiteboard with its pages and annotation
// views, screen share, live and server recording, and their event bridges (engine thread to main thread).
#include <QDateTime>
#include <QLabel>

#include "KitFixture.h"
#include "MtgWhiteBoardKit.h"
#include "RTCMTLNSVideoView.h"

using namespace kittest;

namespace {

// Formats a QString for the recorded lines, writing nil for a null string so that a null and an
// empty string stay apart in the expectations.
std::string s(const QString& q) {
    return q.isNull() ? "nil" : q.toStdString();
}
// Signed and unsigned 64-bit formatters for the recorders' lines; u prints an id such as
// 0x1400000002 as 85899345922.
std::string n(long long v) {
    return std::to_string(v);
}
std::string u(unsigned long long v) {
    return std::to_string(v);
}

// Joins the room (own uid 7) and makes it ready, as the engine's events do.
void joinAndReady(FakeMtgEngine* engine, uint32_t uid = 7) {
    // Both events are raised the way the engine raises them, and drainMain then runs the posted
    // main-thread work. The kit objects are therefore joined and ready, with uid 7, before the
    // caller goes on.
    engine->raise([uid](mtg::IMtgEngineEvHandler* h) {
        h->onJoinMeeting(uid, mtg::kMtgClientDesktop, "Ann", "ann", mtg::kMtgUserNormal, 0);
        h->onMeetingReady();
    });
    drainMain();
}

// Turns each whiteboard event into one line, in the order they arrive. onCanStrokeDelete answers
// allowDelete, so a test can refuse a deletion.
class WbRecorder : public MtgWhiteBoardEvHandlerDelegate {
public:
    std::vector<std::string> lines;
    bool allowDelete = true;
    void onWhiteboardAdd(long uid, quint64 id, const QString& name, bool shared) override {
        // The bridge must hand the event over to the Qt main thread, not deliver it on the engine
        // thread that raised it.
        EXPECT_TRUE(onQtMainThread());
        // For example "add 20 85899345922 Theirs shared"; a null name arrives as an empty string
        // and leaves two spaces between id and kind.
        lines.push_back("add " + n(uid) + " " + u(id) + " " + s(name) + " " + (shared ? "shared" : "private"));
    }
    void onWhiteboardRemove(quint64 id) override { lines.push_back("remove " + u(id)); }
    bool onCanStrokeDelete(long value, long type) override {
        lines.push_back("canDelete " + n(value) + " " + n(type));
        return allowDelete;
    }
    void onStrokeCountChange(quint64 d, quint64 p, long a, long b) override {
        lines.push_back("count " + u(d) + " " + u(p) + " " + n(a) + " " + n(b));
    }
    void onMtgSyncInfo(std::shared_ptr<MtgSyncInfo> i) override {
        // The rectangle prints as x,y,width,height cut to integers: an engine record with left 10,
        // top 20, right 110 and bottom 220 shows as 10,20,100,200.
        lines.push_back("sync " + n(i->module) + " " + u(i->docID) + " " + u(i->pageID) + " " +
                        n((long long)i->showRc.x()) + "," + n((long long)i->showRc.y()) + "," +
                        n((long long)i->showRc.width()) + "," + n((long long)i->showRc.height()));
    }
};

// Only the sync info.
class SyncOnly : public MtgWhiteBoardEvHandlerDelegate {
public:
    int syncs = 0;
    // Only the sync info is overridden; every other event falls to the base delegate's own
    // handling.
    void onMtgSyncInfo(std::shared_ptr<MtgSyncInfo>) override { ++syncs; }
};

// Takes the place of a kit object behind a bridge: keeps copies of what arrives.
class StrokeRecorder : public AnnotationEvHandlerDelegate {
public:
    std::vector<std::string> lines;
    // Copies of the strokes, made from the pointer during the call, so they outlive the engine's
    // record.
    std::vector<mtg::MtgStroke> strokes;
    void onStrokeAdd(quint64 d, quint64 p, const mtg::MtgStroke* st) override {
        EXPECT_TRUE(onQtMainThread());
        lines.push_back("add " + u(d) + " " + u(p));
        // The pointer is only valid during the call, so the stroke is copied now, not kept as a
        // pointer.
        strokes.push_back(*st);
    }
    void onStrokeAppend(quint64 d, quint64 p, const mtg::MtgStroke* st) override {
        lines.push_back("append " + u(d) + " " + u(p));
        strokes.push_back(*st);
    }
    void onStrokeModify(quint64 d, quint64 p, const mtg::MtgStroke* st) override {
        lines.push_back("modify " + u(d) + " " + u(p));
        strokes.push_back(*st);
    }
    void onStrokeRemove(quint64 d, quint64 p, long uid, long id) override {
        lines.push_back("removeStroke " + u(d) + " " + u(p) + " " + n(uid) + " " + n(id));
    }
    void onRemoveAllStroke(quint64 d, quint64 p) override { lines.push_back("removeAll " + u(d) + " " + u(p)); }
    void onAntBgPicAdd(long uid, quint64 d, quint64 p, const QString& path) override {
        lines.push_back("bgPic " + n(uid) + " " + u(d) + " " + u(p) + " " + s(path));
    }
};

// Builds a stroke on the heap that the caller frees; the tests wrap it in unique_ptr. Point i is
// (i, -i) with extra2 i*7, the pattern expectStroke checks.
mtg::MtgStroke* newStroke(uint32_t owner, const std::string& text, int points) {
    auto* st = new mtg::MtgStroke;
    st->strokeType = 1;
    st->strokeOwnerId = owner;
    st->strokeIndex = 3;
    st->timestamp = 1700000000;
    st->content = text;
    for (int i = 0; i < points; ++i) {
        mtg::PointTrack p;
        p.x = i;
        p.y = -i;
        p.extra2 = uint32_t(i * 7);
        st->points.push_back(p);
    }
    return st;
}

// Checks a received copy against what newStroke built from the same owner, text and point count.
void expectStroke(const mtg::MtgStroke& st, uint32_t owner, const std::string& text, int points) {
    EXPECT_EQ(st.version, 10);
    EXPECT_EQ(st.strokeType, 1);
    EXPECT_EQ(st.strokeOwnerId, owner);
    EXPECT_EQ(st.strokeIndex, 3u);
    EXPECT_EQ(st.timestamp, 1700000000u);
    EXPECT_EQ(st.content, text);
    ASSERT_EQ(int(st.points.size()), points);
    for (int i = 0; i < points; ++i) {
        EXPECT_EQ(st.points[size_t(i)].x, i);
        EXPECT_EQ(st.points[size_t(i)].y, -i);
        EXPECT_EQ(st.points[size_t(i)].extra2, uint32_t(i * 7));
    }
}

// Fetches the four feature objects from the kit by interface id before each test. A missing one
// makes SetUp fail fatally, and gtest then skips the test body.
class FeatureTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        board = kitObject<MtgWhiteBoardObj>(mtg::kMtgIidWhiteboard);
        share = kitObject<MtgScreenShareObj>(mtg::kMtgIidScreenShare);
        live = kitObject<MtgLiveObj>(mtg::kMtgIidLive);
        record = kitObject<MtgSvrRecordObj>(mtg::kMtgIidSvrRecord);
        ASSERT_TRUE(board && share && live && record);
    }
    std::shared_ptr<MtgWhiteBoardObj> board;
    std::shared_ptr<MtgScreenShareObj> share;
    std::shared_ptr<MtgLiveObj> live;
    std::shared_ptr<MtgSvrRecordObj> record;
};

// The whiteboard.

TEST_F(FeatureTest, WhiteboardRoomOperationsWaitForTheJoinAndAllAnswer6OnceTheEngineIsGone) {
    // Each operation runs once before the join and once after destroy. Room operations answer 203
    // before the join; setCanvasWhiteboard answers 3, setEventHandler 0, the count 1 and the first
    // id 0x700000001 from the fake core. Every one of them answers 6 once the engine is gone.
    QWidget canvas;
    quint64 id = 0;
    auto info = std::make_shared<MtgSyncInfo>();
    // One operation with the result expected before the join and the result expected after the
    // kit's destroy.
    struct Case {
        const char* what;
        std::function<int64_t()> call;
        int64_t beforeJoin;
        int64_t afterDestroy;
    };
    const std::vector<Case> cases = {
        {"addWhiteboard", [&] { return board->addWhiteboard(&id, "wb", true); }, 203, 6},
        {"removeWhiteboard", [&] { return board->removeWhiteboard(5); }, 203, 6},
        {"addCanvas", [&] { return board->addCanvas(&canvas); }, 203, 6},
        {"setCanvas", [&] { return board->setCanvas(&canvas, QRectF(0, 0, 5, 5)); }, 203, 6},
        {"removeCanvas", [&] { return board->removeCanvas(&canvas); }, 203, 6},
        {"setMtgSyncInfo", [&] { return board->setMtgSyncInfo(info); }, 203, 6},
        {"setCanvasWhiteboard", [&] { return board->setCanvasWhiteboard(&canvas, 5, "#fff"); }, 3, 6},
        {"setEventHandler", [&] { return board->setEventHandler({}); }, 0, 6},
        {"whiteboardCount", [&] { return board->whiteboardCount(); }, 1, 6},
        {"whiteboardIdByIdx", [&] { return int64_t(board->whiteboardIdByIdx(0)); }, 0x700000001ll, 6},
    };
    for (auto& c : cases) EXPECT_EQ(c.call(), c.beforeJoin) << c.what;
    EXPECT_EQ(board->addCanvas(nullptr), 203) << "the join is checked before the canvas";
    joinAndReady(engine);
    // Once joined, a null canvas or a null id pointer answers 3.
    EXPECT_EQ(board->addCanvas(nullptr), 3);
    EXPECT_EQ(board->setCanvasWhiteboard(nullptr, 1, "#fff"), 3);
    EXPECT_EQ(board->removeCanvas(nullptr), 3);
    EXPECT_EQ(board->setCanvas(nullptr, QRectF()), 3);
    EXPECT_EQ(board->addWhiteboard(nullptr, "wb", true), 3);
    engine->whiteboard.clearCalls();
    kit->destroy();
    // After destroy even setEventHandler and the queries answer 6, not their former values.
    for (auto& c : cases) EXPECT_EQ(c.call(), c.afterDestroy) << c.what;
}

// The count and the id pass on no error: when the core answers 6, the kit returns 0 for both.
TEST_F(FeatureTest, WhiteboardCountAndIdsAnswerZeroWhenTheCoreFails) {
    EXPECT_EQ(board->whiteboardCount(), 1);
    engine->whiteboard.answer("getWhiteboardCount", 6);
    engine->whiteboard.answer("getWhiteboardIdByIdx", 6);
    EXPECT_EQ(board->whiteboardCount(), 0);
    EXPECT_EQ(board->whiteboardIdByIdx(0), 0u);
}

TEST_F(FeatureTest, ACanvasAddedTwiceGetsOneAnnotationViewPlacedInItThatAnswersZero) {
    joinAndReady(engine);
    QWidget parent;
    auto* canvas = new QWidget(&parent);
    ASSERT_EQ(board->addCanvas(canvas), 0);
    // The second add of the same widget is answered 0, but it is neither recorded again nor sent
    // to the core.
    ASSERT_EQ(board->addCanvas(canvas), 0);
    EXPECT_EQ(board->canvases().size(), 1u);
    auto calls = engine->whiteboard.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "addCanvas"), 1);

    // An annotation view is found only for a recorded canvas; an unknown widget or a null pointer
    // gives nullptr.
    auto ant = board->annotationInstance(canvas);
    ASSERT_NE(ant, nullptr);
    QWidget other;
    EXPECT_EQ(board->annotationInstance(&other), nullptr);
    EXPECT_EQ(board->annotationInstance(nullptr), nullptr);
    auto* view = dynamic_cast<MtgMacAntView*>(ant.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parentWidget(), canvas) << "the view is placed into the canvas";
    EXPECT_EQ(view->selfUid, 7u);
    // The view points at the board's own page list, not at a copy of it.
    EXPECT_EQ(view->arrAnnotationPage.get(), &board->pages());
    // The deviation is local seconds minus the server timestamp; with a server time of 0 it is the
    // current epoch seconds, so it is nonzero.
    EXPECT_NE(view->curServerTimeDeviation, 0u) << "the room was ready: local time minus server time 0";

    // Arguments out of the usual range (type -1, width 2^40, a null colour, zoom 0, clear 99, a
    // missing image, an empty save path) are still answered 0.
    const std::vector<std::pair<const char*, std::function<int64_t()>>> ops = {
        {"setCurType", [&] { return ant->setCurType(-1); }},
        {"setBrushWidth", [&] { return ant->setBrushWidth(1L << 40); }},
        {"setBrushColor", [&] { return ant->setBrushColor(QString()); }},
        {"setZoom", [&] { return ant->setZoom(0); }},
        {"undo", [&] { return ant->undo(); }},
        {"redo", [&] { return ant->redo(); }},
        {"clear", [&] { return ant->clear(99); }},
        {"removeCurSelObject", [&] { return ant->removeCurSelObject(); }},
        {"addImage", [&] { return view->addImage("/nowhere.png", QRectF(1, 2, 3, 4)); }},
        {"saveAnnotation", [&] { return view->saveAnnotation(""); }},
    };
    for (auto& op : ops) EXPECT_EQ(op.second(), 0) << op.first;
    int annotationCalls = 0;
    // The fake's annotation records are read on the engine thread, the thread the fake updates
    // them on.
    kittest::onEngineThread([&] {
        for (auto& a : engine->whiteboard.annotations) annotationCalls += a.second.calls;
    });
    EXPECT_EQ(annotationCalls, 0) << "the tool and brush are the view's own: the engine is not called";

    // A page on its own, with no strokes, answers 0 to undo and redo and carries a working stroke
    // of version 10.
    AnnotationPage page;
    EXPECT_EQ(page.redo(), 0);
    EXPECT_EQ(page.undo(), 0);
    EXPECT_EQ(page.workingStroke().version, 10);
}

TEST_F(FeatureTest, PagesFollowWhiteboardEventsStrokesAndRemovalsOfOtherParticipants) {
    auto wb = std::make_shared<WbRecorder>();
    ASSERT_EQ(board->setEventHandler(wb), 0);
    joinAndReady(engine);
    QWidget canvas;
    ASSERT_EQ(board->addCanvas(&canvas), 0);
    // 0x1400000002 is 85899345922 in decimal, the id seen in the recorded lines below.
    const uint64_t theirs = 0x1400000002ull;

    // Shown before its add event: no page yet.
    EXPECT_EQ(board->setCanvasWhiteboard(&canvas, theirs, "#ffffff"), 0);
    auto* view = board->canvases().front()->antView.get();
    EXPECT_EQ(view->antPage, nullptr);
    EXPECT_EQ(board->removeWhiteboard(theirs), 3) << "no page recorded yet";

    // A stroke first: the page is made with owner 0; the add event then names the owner.
    std::unique_ptr<mtg::MtgStroke> st(newStroke(20, "x", 2));
    // A stroke on an unknown board makes the page, with owner 0 and the own uid 7.
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler*, mtg::IMtgAnnotationEvHandler* a) {
        a->onStrokeAdd(theirs, 1, st.get());
    });
    drainMain();
    ASSERT_EQ(board->pages().size(), 1u);
    EXPECT_EQ(board->pages()[0]->ownerUid, 0);
    EXPECT_EQ(board->pages()[0]->selfUid, 7);
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler* h, mtg::IMtgAnnotationEvHandler*) {
        // The first add names the owner (20) of the page the stroke made; the second makes a new
        // page, with a null name and not shared.
        h->onWhiteboardAdd(20, theirs, 1920, 1080, "Theirs", true);
        h->onWhiteboardAdd(20, theirs + 1, 1920, 1080, nullptr, false);
    });
    drainMain();
    ASSERT_EQ(board->pages().size(), 2u);
    EXPECT_EQ(board->pages()[0]->ownerUid, 20);
    EXPECT_EQ(board->pages()[1]->docID, theirs + 1);
    EXPECT_EQ(wb->lines, (std::vector<std::string>{"add 20 85899345922 Theirs shared", "add 20 85899345923  private"}));

    // With the page now recorded, the canvas's view takes that page.
    EXPECT_EQ(board->setCanvasWhiteboard(&canvas, theirs, "#ffffff"), 0);
    EXPECT_EQ(view->antPage, board->pages()[0]);
    // The page for theirs is dropped on the core's 0. The other page stays until its remove event
    // arrives.
    EXPECT_EQ(board->removeWhiteboard(theirs), 0);
    ASSERT_EQ(board->pages().size(), 1u) << "dropped after the core accepted";
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler* h, mtg::IMtgAnnotationEvHandler*) {
        h->onWhiteboardRemove(theirs + 1);
    });
    drainMain();
    EXPECT_TRUE(board->pages().empty());
    EXPECT_EQ(wb->lines.back(), "remove 85899345923");

    // An own whiteboard is recorded with the own uid as owner; a refused one is not.
    quint64 id = 0;
    // The fake core hands out 0x900000001 for an own board, and the page is recorded with owner 7.
    ASSERT_EQ(board->addWhiteboard(&id, "Mine", false), 0);
    EXPECT_EQ(id, 0x900000001ull);
    ASSERT_EQ(board->pages().size(), 1u);
    EXPECT_EQ(board->pages()[0]->ownerUid, 7);
    // When the core answers 6, the 6 comes back and no page is added.
    engine->whiteboard.answer("addWhiteboard", 6);
    EXPECT_EQ(board->addWhiteboard(&id, "Refused", false), 6);
    EXPECT_EQ(board->pages().size(), 1u);
    engine->whiteboard.answer("removeWhiteboard", 6);
    EXPECT_EQ(board->removeWhiteboard(0x900000001ull), 6);
    EXPECT_EQ(board->pages().size(), 1u) << "kept when the core refuses";
}

// A page tells strokes apart by owner and index, so events for the same pair act on one stroke.
TEST(AnnotationPageStrokes, APageKeepsWhatTheStrokeMessagesMakeOfItsStrokes) {
    // Builds a stroke whose points have the given x values and 0 elsewhere; type defaults to 1.
    auto stroke = [](uint32_t owner, uint32_t index, std::vector<int> xs, uint16_t type = 1) {
        mtg::MtgStroke s;
        s.strokeType = type;
        s.strokeOwnerId = owner;
        s.strokeIndex = index;
        for (int x : xs) s.points.push_back(mtg::PointTrack{x, 0, 0, 0});
        return s;
    };
    auto xs = [](const AnnotationPage& page) {
        std::vector<std::vector<int>> all;
        for (const auto& s : page.strokes()) {
            all.emplace_back();
            for (const auto& p : s.points) all.back().push_back(p.x);
        }
        return all;
    };
    using Lists = std::vector<std::vector<int>>;
    AnnotationPage page;
    const auto a = stroke(5, 1, {1, 2}), b = stroke(6, 1, {7});
    page.onRemoteStrokeAdd(9, 1, &a);
    page.onRemoteStrokeAdd(9, 1, &b);
    // Type 6 and type 0 strokes are dropped, so the page keeps only a and b.
    const auto image = stroke(5, 2, {0, 9}, 6), none = stroke(5, 3, {1}, 0);
    page.onRemoteStrokeAdd(9, 1, &image);
    page.onRemoteStrokeAdd(9, 1, &none);
    EXPECT_EQ(xs(page), (Lists{{1, 2}, {7}})) << "image strokes and strokes of no kind are not drawn";

    const auto grow = stroke(5, 1, {3}), unknown = stroke(8, 8, {4});
    // An append adds its points to the stroke of the same owner and index (5,1); (8,8) matches no
    // stroke and is ignored.
    page.onRemoteStrokeAppend(9, 1, &grow);
    page.onRemoteStrokeAppend(9, 1, &unknown);
    EXPECT_EQ(xs(page), (Lists{{1, 2, 3}, {7}}));
    const auto moved = stroke(6, 1, {8, 9});
    // A modify replaces the points of stroke (6,1): {7} becomes {8,9}.
    page.onRemoteStrokeModify(9, 1, &moved);
    EXPECT_EQ(xs(page), (Lists{{1, 2, 3}, {8, 9}}));
    const auto again = stroke(5, 1, {1, 2, 3, 4});  // the room's tree after a rejoin
    page.onRemoteStrokeAdd(9, 1, &again);
    EXPECT_EQ(xs(page), (Lists{{1, 2, 3, 4}, {8, 9}})) << "the same stroke again replaces it";
    const auto own = stroke(7, 1, {5});
    // Local strokes follow the same owner and index rule: {5} is replaced by {5,6}, not joined by
    // a second stroke.
    page.onLocalStroke(own);
    page.onLocalStroke(stroke(7, 1, {5, 6}));
    EXPECT_EQ(xs(page), (Lists{{1, 2, 3, 4}, {8, 9}, {5, 6}})) << "the own stroke grows in place";
    // A removal names owner 6 and index 1; index 99 matches nothing and changes nothing.
    page.onRemoteStrokeRemove(9, 1, 6, 1);
    page.onRemoteStrokeRemove(9, 1, 6, 99);
    EXPECT_EQ(xs(page), (Lists{{1, 2, 3, 4}, {5, 6}}));
    page.onRemoteAllStrokeRemove(9, 1);
    EXPECT_TRUE(page.strokes().empty());

    // A peer's stroke of more points than a page keeps is cut, and appends to it add nothing.
    mtg::MtgStroke huge = stroke(5, 4, {});
    // The points carry the extreme int32 coordinates, and there are ten more of them than
    // kMaxPoints.
    huge.points.assign(AnnotationPage::kMaxPoints + 10, mtg::PointTrack{INT32_MAX, INT32_MIN, 0, 0});
    page.onRemoteStrokeAdd(9, 1, &huge);
    page.onRemoteStrokeAppend(9, 1, &huge);
    ASSERT_EQ(page.strokes().size(), 1u);
    EXPECT_EQ(page.strokes()[0].points.size(), AnnotationPage::kMaxPoints);
}

TEST_F(FeatureTest, WithoutADelegateTheBridgeFeedsNoPagesAndADelegateOfOneMessageGetsOnlyThat) {
    joinAndReady(engine);
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler* h, mtg::IMtgAnnotationEvHandler*) {
        h->onWhiteboardAdd(20, 1, 1, 1, "a", true);
    });
    drainMain();
    // Without a delegate, the add event makes no page.
    EXPECT_TRUE(board->pages().empty()) << "the page callbacks come with a delegate";

    // SyncOnly overrides only the sync info; the base delegate is enough for the kit's page
    // callbacks, so the add still makes a page.
    auto sync = std::make_shared<SyncOnly>();
    ASSERT_EQ(board->setEventHandler(sync), 0);
    mtg::MtgSyncInfo info{};
    info.module = 2;
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler* h, mtg::IMtgAnnotationEvHandler* a) {
        h->onWhiteboardAdd(20, 2, 1, 1, "b", true);
        h->onMtgSyncInfo(&info);
        // A null sync info is not passed on, so two raises give one delivery.
        h->onMtgSyncInfo(nullptr);
        a->onStrokeCountChange(2, 1, 3, 4);
    });
    drainMain();
    EXPECT_EQ(sync->syncs, 1);
    ASSERT_EQ(board->pages().size(), 1u);
    EXPECT_EQ(board->pages()[0]->docID, 2u);

    // Released delegate: events reach nobody, nothing fails.
    sync.reset();
    // The delegate is released on the test's side; the kit's own handling still runs and drops the
    // page.
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler* h, mtg::IMtgAnnotationEvHandler*) {
        h->onMtgSyncInfo(&info);
        h->onWhiteboardRemove(2);
    });
    drainMain();
    EXPECT_TRUE(board->pages().empty()) << "the kit's callbacks still ran";
}

TEST_F(FeatureTest, SyncInfoRectanglesConvertBothWays) {
    auto wb = std::make_shared<WbRecorder>();
    board->setEventHandler(wb);
    joinAndReady(engine);
    struct Case {
        QRectF rc;
        const char* sent;
    };
    const std::vector<Case> cases = {
        {QRectF(10.7, 20.2, 100.6, 50.5), "2 5 1 {10,20,111,70}"},
        {QRectF(0, 0, 1920, 1080), "2 5 1 {0,0,1920,1080}"},
        {QRectF(-10.7, -0.5, 5.2, 1), "2 5 1 {-10,0,-5,0}"},
    };
    for (auto& c : cases) {
        auto info = std::make_shared<MtgSyncInfo>();
        info->module = 2;
        info->docID = 5;
        info->pageID = 1;
        info->showRc = c.rc;
        engine->whiteboard.clearCalls();
        EXPECT_EQ(board->setMtgSyncInfo(info), 0);
        EXPECT_EQ(engine->whiteboard.calls(), std::vector<std::string>{std::string("setMtgSyncInfo ") + c.sent});
    }
    engine->whiteboard.clearCalls();
    // A null info is sent as all zeros and still answers 0.
    EXPECT_EQ(board->setMtgSyncInfo(nullptr), 0);
    EXPECT_EQ(engine->whiteboard.calls(), std::vector<std::string>{"setMtgSyncInfo 0 0 0 {0,0,0,0}"});

    // Incoming info holds left, top, right and bottom; the kit turns them into x, y, width and
    // height, so 110 - 10 = 100 and 220 - 20 = 200. A module of -1 arrives as 255.
    mtg::MtgSyncInfo in{};
    in.module = -1;
    in.documentId = 5;
    in.pageId = 1;
    in.left = 10;
    in.top = 20;
    in.right = 110;
    in.bottom = 220;
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler* h, mtg::IMtgAnnotationEvHandler* a) {
        h->onMtgSyncInfo(&in);
        in.left = 999;  // the record is the engine's: only valid during the call
        a->onStrokeCountChange(5, 1, 4294967295u, 0);
    });
    drainMain();
    // The sync line shows left 10, not 999, so the info was copied during the call. The count's
    // 4294967295 passes through unchanged.
    EXPECT_EQ(wb->lines, (std::vector<std::string>{"sync 255 5 1 10,20,100,200", "count 5 1 4294967295 0"}));
}

TEST_F(FeatureTest, StrokesCrossTheHopAsDeepCopies) {
    auto recorder = std::make_shared<StrokeRecorder>();
    // The recorder takes the place of the whiteboard's kit object, and of the share's annotation
    // delegate, so it sees what the bridges forward.
    board->bridge()->kitObject = recorder;
    share->bridge()->annotationDelegate = recorder;
    std::atomic<bool> raised{false};
    // Raised on the engine thread; the records die before the main thread runs.
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler*, mtg::IMtgAnnotationEvHandler* a) {
        // Each stroke is changed and freed right after its call, before the main thread runs. The
        // recorder must still see the original text and 100 points, which shows that copies cross
        // the thread hop.
        for (int kind = 0; kind < 3; ++kind) {
            std::unique_ptr<mtg::MtgStroke> st(newStroke(uint32_t(30 + kind), "text " + std::to_string(kind), 100));
            if (kind == 0) a->onStrokeAdd(9, 1, st.get());
            if (kind == 1) a->onStrokeAppend(9, 1, st.get());
            if (kind == 2) a->onStrokeModify(9, 1, st.get());
            st->content.assign(64, 'z');
            st->points.assign(3, mtg::PointTrack{});
        }
        a->onStrokeRemove(9, 1, 4294967295u, 8);
        a->onRemoveAllStroke(9, 1);
        std::string path = "/tmp/bg.png";
        // The path string is local to this lambda, so the bridge must copy the text; a null path
        // arrives as an empty string.
        a->onAntBgPicAdd(3, 9, 1, path.c_str());
        a->onAntBgPicAdd(3, 9, 1, nullptr);
        raised = true;
    });
    engine->share.raise([&](mtg::IMtgScreenShareEvHandler*, mtg::IMtgAnnotationEvHandler* a) {
        std::unique_ptr<mtg::MtgStroke> st(newStroke(40, "shared screen", 5));
        a->onStrokeAdd(11, 1, st.get());
    });
    EXPECT_TRUE(recorder->lines.empty()) << "nothing runs before the main thread's turn";
    drainMain();
    // The whiteboard's events arrive in the order raised, followed by the share's add raised after
    // them.
    EXPECT_EQ(recorder->lines,
              (std::vector<std::string>{"add 9 1", "append 9 1", "modify 9 1", "removeStroke 9 1 4294967295 8",
                                        "removeAll 9 1", "bgPic 3 9 1 /tmp/bg.png", "bgPic 3 9 1 ", "add 11 1"}));
    ASSERT_EQ(recorder->strokes.size(), 4u);
    for (int kind = 0; kind < 3; ++kind)
        expectStroke(recorder->strokes[size_t(kind)], uint32_t(30 + kind), "text " + std::to_string(kind), 100);
    expectStroke(recorder->strokes[3], 40, "shared screen", 5);
}

// Append, modify and removals on a board with no page make none. Adds make one page per board and
// page pair: two adds to (50,1) give one page, and (50,2) a second.
TEST_F(FeatureTest, StrokeRoutingReachesPagesOnlyForKnownPagesExceptAdd) {
    auto wb = std::make_shared<WbRecorder>();
    board->setEventHandler(wb);
    joinAndReady(engine);
    std::unique_ptr<mtg::MtgStroke> st(newStroke(20, "x", 1));
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler*, mtg::IMtgAnnotationEvHandler* a) {
        a->onStrokeAppend(50, 1, st.get());
        a->onStrokeModify(50, 1, st.get());
        a->onStrokeRemove(50, 1, 20, 1);
        a->onRemoveAllStroke(50, 1);
    });
    drainMain();
    EXPECT_TRUE(board->pages().empty()) << "only an added stroke makes a page";
    engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler*, mtg::IMtgAnnotationEvHandler* a) {
        a->onStrokeAdd(50, 1, st.get());
        a->onStrokeAdd(50, 1, st.get());
        a->onStrokeAdd(50, 2, st.get());
    });
    drainMain();
    ASSERT_EQ(board->pages().size(), 2u);
    EXPECT_EQ(board->pages()[1]->pageID, 2u);
}

TEST_F(FeatureTest, TheSelectedImageMayBeDeletedUnlessTheDelegateSaysNo) {
    // With no delegate the selected image may be deleted.
    EXPECT_TRUE(board->TyxAntViewDelegate_SelectedImage(4)) << "no delegate";
    auto wb = std::make_shared<WbRecorder>();
    board->setEventHandler(wb);
    wb->allowDelete = false;
    EXPECT_FALSE(board->TyxAntViewDelegate_SelectedImage(4));
    // The delegate is asked with the value 4 and the type 6, and its false is returned.
    EXPECT_EQ(wb->lines, std::vector<std::string>{"canDelete 4 6"});
    // A plain base delegate allows the deletion too.
    auto plain = std::make_shared<MtgWhiteBoardEvHandlerDelegate>();
    board->setEventHandler(plain);
    EXPECT_TRUE(board->TyxAntViewDelegate_SelectedImage(4));
}

TEST_F(FeatureTest, RemovingACanvasDetachesItAndClearDataForgetsTheMeeting) {
    joinAndReady(engine);
    QWidget parent;
    auto* first = new QWidget(&parent);
    auto* second = new QWidget(&parent);
    ASSERT_EQ(board->addCanvas(first), 0);
    ASSERT_EQ(board->addCanvas(second), 0);
    QWidget stranger;
    // A canvas never added answers 3, for removal as for placement.
    EXPECT_EQ(board->removeCanvas(&stranger), 3);
    EXPECT_EQ(board->setCanvas(&stranger, QRectF()), 3);
    EXPECT_EQ(board->setCanvas(first, QRectF(1, 2, 3, 4)), 0);
    ASSERT_EQ(board->removeCanvas(first), 0);
    // The removed canvas leaves its parent, so the caller owns it from here.
    EXPECT_EQ(first->parentWidget(), nullptr) << "the caller's canvas left its parent";
    EXPECT_EQ(second->parentWidget(), &parent);
    // Without a parent, first is no longer freed with parent, so the test frees it.
    std::unique_ptr<QWidget> detached(first);  // ours to free now

    engine->whiteboard.clearCalls();
    quint64 id = 0;
    board->setEventHandler(std::make_shared<WbRecorder>());
    ASSERT_EQ(board->addWhiteboard(&id, "w", true), 0);
    // Leaving the meeting clears the canvases, the pages, the joined and ready state and the own
    // uid. The canvas still recorded is removed from the core once.
    engine->raise([](mtg::IMtgEngineEvHandler* h) { h->onLeaveMeeting(0); });
    drainMain();
    EXPECT_TRUE(board->canvases().empty());
    EXPECT_TRUE(board->pages().empty());
    EXPECT_FALSE(board->roomJoined());
    EXPECT_FALSE(board->roomReady());
    EXPECT_EQ(board->selfUid(), 0u);
    auto calls = engine->whiteboard.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "removeCanvas"), 1);
    // After the leave, room operations answer 203 again. setCanvasWhiteboard does not check the
    // join, as the first test shows, and answers 3 here.
    EXPECT_EQ(board->addCanvas(second), 203);
    EXPECT_EQ(board->setCanvas(second, QRectF()), 203);
    EXPECT_EQ(board->removeCanvas(second), 203);
    EXPECT_EQ(board->setCanvasWhiteboard(second, id, "#000"), 3);
}

TEST_F(FeatureTest, ViewsAddedBeforeTheRoomIsReadyGetTheTimeDeviationWhenItIs) {
    // Joined but not yet ready, so a view added now gets no time deviation yet.
    engine->raise([](mtg::IMtgEngineEvHandler* h) {
        h->onJoinMeeting(7, mtg::kMtgClientDesktop, "Ann", "ann", mtg::kMtgUserNormal, 0);
    });
    drainMain();
    QWidget canvas;
    ASSERT_EQ(board->addCanvas(&canvas), 0);
    auto* view = board->canvases().front()->antView.get();
    EXPECT_EQ(view->curServerTimeDeviation, 0u);
    // With a server timestamp 100 seconds behind local time, onRoomReady gives the existing view a
    // deviation of 100, or up to 110 on a slow run.
    board->setCurServerTimestamp(quint64(QDateTime::currentSecsSinceEpoch()) - 100);
    board->onRoomReady();
    EXPECT_GE(view->curServerTimeDeviation, 100u);
    EXPECT_LE(view->curServerTimeDeviation, 110u);
}

// A stroke on a recorded page gives the page the first view's pixel scale, but only when that
// scale is not 0.
TEST_F(FeatureTest, AStrokeOnAKnownPageGivesItTheFirstViewsPixelScale) {
    auto wb = std::make_shared<WbRecorder>();
    board->setEventHandler(wb);
    joinAndReady(engine);
    QWidget canvas;
    ASSERT_EQ(board->addCanvas(&canvas), 0);
    engine->whiteboard.raise([](mtg::IMtgWhiteboardEvHandler* h, mtg::IMtgAnnotationEvHandler*) {
        h->onWhiteboardAdd(20, 6, 1, 1, "a", true);
    });
    drainMain();
    ASSERT_EQ(board->pages().size(), 1u);
    std::unique_ptr<mtg::MtgStroke> st(newStroke(20, "x", 1));
    auto raiseAdd = [&] {
        engine->whiteboard.raise([&](mtg::IMtgWhiteboardEvHandler*, mtg::IMtgAnnotationEvHandler* a) {
            a->onStrokeAdd(6, 1, st.get());
        });
        drainMain();
    };
    raiseAdd();
    EXPECT_EQ(board->pages()[0]->pixelScale, 0) << "a view's scale of 0 is not passed on";
    board->canvases().front()->antView->pixelScale = 2;
    raiseAdd();
    EXPECT_EQ(board->pages()[0]->pixelScale, 2);
}

// The screen share.

TEST_F(FeatureTest, ShareRectanglesAreTruncatedTowardZero) {
    struct Case {
        QRectF in;
        int32_t l, t, r, b;
    };
    // Each case checks left = trunc(x), top = trunc(y), right = trunc(x + width) and bottom =
    // trunc(y + height). For example 0.999 + 0.5 = 1.499 gives 1, and 1919.5 + 0.4 = 1919.9 gives
    // 1919.
    const std::vector<Case> cases = {
        {QRectF(0, 0, 0, 0), 0, 0, 0, 0},
        {QRectF(10.7, 20.2, 100.6, 50.5), 10, 20, 111, 70},
        {QRectF(-10.7, -0.5, 5.2, 1), -10, 0, -5, 0},
        {QRectF(0.999, 1919.5, 0.5, 0.4), 0, 1919, 1, 1919},
    };
    for (auto& c : cases) {
        const mtg::MtgRect r = MtgScreenShareObj::toMtgRect(c.in);
        EXPECT_EQ(std::vector<int32_t>({r.left, r.top, r.right, r.bottom}), std::vector<int32_t>({c.l, c.t, c.r, c.b}))
            << c.in.x() << "," << c.in.y() << "," << c.in.width() << "," << c.in.height();
    }
    EXPECT_EQ(share->startScreenShare(3, QRectF(), 4, 1), 0);
    // The uid 4294967301 reaches the core as 5, its low 32 bits (4294967301 - 2^32 = 5).
    EXPECT_EQ(share->startScreenShare(4294967301ull, QRectF(10.7, 20.2, 100.6, 50.5), 2, 0), 0);
    EXPECT_EQ(engine->share.calls(), (std::vector<std::string>{"startScreenShare 3 {0,0,0,0} 4 1",
                                                                "startScreenShare 5 {10,20,111,70} 2 0"}));
    engine->share.answer("stopScreenShare", 500);
    EXPECT_EQ(share->stopScreenShare(), 500) << "the core's result comes back unchanged";
}

TEST_F(FeatureTest, ShareCanvasesOnceEachAndTheCoreRefusalKeepsTheRecord) {
    QWidget parent;
    auto* canvas = new QWidget(&parent);
    ASSERT_EQ(share->addOrUpdateVideoCanvas(canvas, 9, 1, "#000000"), 0);
    // Adding a recorded canvas again, with another uid, answers 600 and keeps the first record
    // with uid 9.
    EXPECT_EQ(share->addOrUpdateVideoCanvas(canvas, 10, 2, "#ffffff"), 600);
    ASSERT_EQ(share->canvases().size(), 1u);
    EXPECT_EQ(share->canvases()[0]->uid, 9u);
    QPointer<tyx::RTCMTLNSVideoView> view = share->canvases()[0]->renderView;
    ASSERT_TRUE(view);
    EXPECT_EQ(view->parentWidget(), canvas);
    // A widget that was never added answers 0 and, as the call list shows, reaches no core call.
    EXPECT_EQ(share->removeCanvas(&parent), 0) << "never added";
    EXPECT_EQ(share->removeCanvas(canvas), 0);
    EXPECT_TRUE(view.isNull()) << "the record freed its view";
    EXPECT_EQ(share->addOrUpdateVideoCanvas(canvas, 10, 2, "#ffffff"), 0) << "can be added again";
    // 4294967306 reaches the core as 10, its low 32 bits.
    EXPECT_EQ(share->subscribeScreenShare(4294967306ll, 3), 0);
    EXPECT_EQ(share->unsubscribeScreenShare(10), 0);

    auto* refused = new QWidget(&parent);
    // When the core refuses the add with 6, the kit answers 3 but keeps the record. The later
    // removal passes on the core's 3 and still drops the record.
    engine->share.answer("addOrUpdateCanvas", 6);
    EXPECT_EQ(share->addOrUpdateVideoCanvas(refused, 11, 1, QString()), 3);
    EXPECT_EQ(share->canvases().size(), 2u) << "the record stays";
    engine->share.answer("removeCanvas", 3);
    EXPECT_EQ(share->removeCanvas(refused), 3);
    EXPECT_EQ(share->canvases().size(), 1u);
    // A null colour is sent as null, not as an empty string.
    EXPECT_EQ(engine->share.calls(),
              (std::vector<std::string>{"addOrUpdateCanvas 9 1 \"#000000\"", "removeCanvas known",
                                        "addOrUpdateCanvas 10 2 \"#ffffff\"", "subscribeScreenShare 10 3",
                                        "unsubscribeScreenShare 10", "addOrUpdateCanvas 11 1 null",
                                        "removeCanvas known"}));
}

TEST_F(FeatureTest, ShareClearDataUnsubscribesAndDropsTheViewsAndNeedsNoEngineAfterTheTeardown) {
    joinAndReady(engine);
    EXPECT_EQ(share->selfUid(), 7u);
    QWidget parent;
    auto* a = new QWidget(&parent);
    auto* b = new QWidget(&parent);
    share->addOrUpdateVideoCanvas(a, 21, 1, "#000");
    share->addOrUpdateVideoCanvas(b, 22, 1, "#000");
    engine->share.clearCalls();
    // A disconnect clears the share's data: each canvas is unsubscribed and then removed, in the
    // order added, and its render view is deleted from the widget.
    engine->raise([](mtg::IMtgEngineEvHandler* h) { h->onDisconnect(1); });
    drainMain();
    EXPECT_TRUE(share->canvases().empty());
    EXPECT_TRUE(a->findChildren<tyx::RTCMTLNSVideoView*>().isEmpty());
    EXPECT_FALSE(share->roomJoined());
    EXPECT_EQ(share->selfUid(), 0u);
    EXPECT_EQ(engine->share.calls(), (std::vector<std::string>{"unsubscribeScreenShare 21", "removeCanvas known",
                                                                "unsubscribeScreenShare 22", "removeCanvas known"}));

    // A late end of the meeting after the engine was told it goes: no core to call, the views still go.
    joinAndReady(engine);
    share->addOrUpdateVideoCanvas(a, 23, 1, "#000");
    // Once told the engine is going, clearData makes no core calls but still deletes the views.
    share->notifyDestroyMtgEngine();
    engine->share.clearCalls();
    share->clearData();
    EXPECT_TRUE(share->canvases().empty());
    EXPECT_TRUE(engine->share.calls().empty());
    EXPECT_TRUE(a->findChildren<tyx::RTCMTLNSVideoView*>().isEmpty());
}

TEST_F(FeatureTest, EveryShareOperationAnswers6OnceTheEngineIsGone) {
    QWidget canvas;
    const std::vector<std::pair<const char*, std::function<int64_t()>>> ops = {
        {"setEventHandler", [&] { return share->setEventHandler({}); }},
        {"startScreenShare", [&] { return share->startScreenShare(3, QRectF(), 1, 1); }},
        {"updateExcludeShareFilter", [&] { return share->updateExcludeShareFilter(); }},
        {"stopScreenShare", [&] { return share->stopScreenShare(); }},
        {"addOrUpdateVideoCanvas", [&] { return share->addOrUpdateVideoCanvas(&canvas, 1, 1, ""); }},
        {"removeCanvas", [&] { return share->removeCanvas(&canvas); }},
        {"subscribeScreenShare", [&] { return share->subscribeScreenShare(1, 1); }},
        {"unsubscribeScreenShare", [&] { return share->unsubscribeScreenShare(1); }},
    };
    // destroy runs before the operations, so every one answers 6 and none places a view into the
    // canvas.
    kit->destroy();
    for (auto& op : ops) EXPECT_EQ(op.second(), 6) << op.first;
    EXPECT_TRUE(canvas.children().isEmpty());
}

class ShareRecorder : public MtgScreenShareEvHandlerDelegate {
public:
    std::vector<std::string> lines;
    void onScreenShareStart(qint64 uid, quint64 t) override {
        EXPECT_TRUE(onQtMainThread());
        lines.push_back("start " + n(uid) + " " + u(t));
    }
    void onScreenShareStop(qint64 uid) override { lines.push_back("stop " + n(uid)); }
    void onFirstVideoFrame(qint64 uid, quint64 w, quint64 h) override {
        lines.push_back("first " + n(uid) + " " + u(w) + " " + u(h));
    }
    void onStartAnnotation(qint64 uid, quint64 id) override { lines.push_back("antStart " + n(uid) + " " + u(id)); }
    void onStopAnnotation(qint64 uid, quint64 id) override { lines.push_back("antStop " + n(uid) + " " + u(id)); }
    void onStartScreenControl(qint64 a, qint64 b) override { lines.push_back("ctrlStart " + n(a) + " " + n(b)); }
    void onStopScreenControl(qint64 a, qint64 b) override { lines.push_back("ctrlStop " + n(a) + " " + n(b)); }
    void onStrokeCountChange(quint64 d, quint64 p, qint64 a, qint64 b) override {
        lines.push_back("count " + u(d) + " " + u(p) + " " + n(a) + " " + n(b));
    }
};

// Only this subclass overrides onScreenSizeChanged, which shows whether the size event is sent to
// a delegate lacking it.
class SizeRecorder : public ShareRecorder {
public:
    void onScreenSizeChanged(qint64 uid, quint64 w, quint64 h, qint64 r) override {
        lines.push_back("size " + n(uid) + " " + u(w) + " " + u(h) + " " + n(r));
    }
};

TEST_F(FeatureTest, ShareBridgeEventsAndTheirConversions) {
    auto sizeless = std::make_shared<ShareRecorder>();
    ASSERT_EQ(share->setEventHandler(sizeless), 0);
    // Setting a delegate turns the annotation callbacks on; setting an empty handler at the end
    // turns them off.
    EXPECT_TRUE(share->bridge()->hasAnnotationCallbacks());
    std::vector<std::string> callbacks;
    share->bridge()->setAnnotationAddAntCallback(
        [&](qint64 uid, quint64 id, quint64 page) { callbacks.push_back("added " + n(uid) + " " + u(id) + " " + u(page)); });
    share->bridge()->setAnnotationRemoveAntCallback(
        [&](qint64 uid, quint64 id, quint64 page) { callbacks.push_back("removed " + n(uid) + " " + u(id) + " " + u(page)); });
    auto raiseAll = [&] {
        engine->share.raise([](mtg::IMtgScreenShareEvHandler* h, mtg::IMtgAnnotationEvHandler* a) {
            // The uid 4294967295 arrives as a positive qint64. Pause and resume produce no lines,
            // as ShareRecorder does not override them.
            h->onScreenShareStart(4294967295u, 1700000000123ull);
            h->onScreenSharePause(3);
            h->onScreenShareResume(3);
            // A width of -1 reaches the delegate as 18446744073709551615.
            h->onFirstVideoFrame(3, -1, 1080);
            h->onScreenSizeChanged(3, 4294967295u, 1080, static_cast<mtg::MtgVideoRotation>(270));
            // Starting an annotation fires the add callback with page 1 and stopping it the remove
            // callback, both besides the delegate's lines.
            h->onStartAnnotation(3, 77, 1920, 1080);
            h->onStopAnnotation(3, 77);
            h->onStartScreenControl(3, 4);
            h->onStopScreenControl(3, 4);
            a->onStrokeCountChange(77, 1, 2, 4294967295u);
            h->onScreenShareStop(3);
        });
    };
    raiseAll();
    drainMain();
    const std::vector<std::string> common = {
        "start 4294967295 1700000000123", "first 3 18446744073709551615 1080", "antStart 3 77", "antStop 3 77",
        "ctrlStart 3 4", "ctrlStop 3 4", "count 77 1 2 4294967295", "stop 3"};
    EXPECT_EQ(sizeless->lines, common) << "no size message without the method, nothing fails";
    EXPECT_EQ(callbacks, (std::vector<std::string>{"added 3 77 1", "removed 3 77 1"}));

    auto sized = std::make_shared<SizeRecorder>();
    share->setEventHandler(sized);
    raiseAll();
    drainMain();
    ASSERT_EQ(sized->lines.size(), common.size() + 1);
    // The size line comes third, right after the first frame, with rotation 270 as a number.
    EXPECT_EQ(sized->lines[2], "size 3 4294967295 1080 270");

    // A delegate that answers nothing: the annotation callbacks still run first.
    callbacks.clear();
    share->setEventHandler(std::make_shared<MtgScreenShareEvHandlerDelegate>());
    share->bridge()->setAnnotationAddAntCallback([&](qint64, quint64, quint64) { callbacks.push_back("added"); });
    engine->share.raise([](mtg::IMtgScreenShareEvHandler* h, mtg::IMtgAnnotationEvHandler*) {
        h->onStartAnnotation(3, 78, 1, 1);
    });
    drainMain();
    EXPECT_EQ(callbacks, std::vector<std::string>{"added"});
    share->setEventHandler({});
    EXPECT_FALSE(share->bridge()->hasAnnotationCallbacks());
}

// A bridge method called directly on the main thread delivers before it returns. An event raised
// from the engine is posted and waits for drainMain.
TEST_F(FeatureTest, AnEventRaisedOnTheMainThreadIsDeliveredBeforeTheCallReturns) {
    auto rec = std::make_shared<ShareRecorder>();
    share->setEventHandler(rec);
    share->bridge()->onScreenShareStart(5, 6);
    EXPECT_EQ(rec->lines, std::vector<std::string>{"start 5 6"});
    engine->share.raise([](mtg::IMtgScreenShareEvHandler* h, mtg::IMtgAnnotationEvHandler*) { h->onScreenShareStop(5); });
    EXPECT_EQ(rec->lines.size(), 1u) << "after the main thread's current work";
    drainMain();
    EXPECT_EQ(rec->lines.back(), "stop 5");
}

// Live and server recording.

class LiveRecorder : public MtgLiveEvHandlerDelegate {
public:
    std::vector<std::string> lines;
    void onLiveConnecting() override { lines.push_back("connecting"); }
    void onLiveStart() override {
        EXPECT_TRUE(onQtMainThread());
        lines.push_back("start");
    }
    void onLiveStop() override { lines.push_back("stop"); }
    void onLiveProfile(const QString& p) override { lines.push_back("profile " + s(p)); }
    void onLiveLayoutType(quint64 t) override { lines.push_back("layoutType " + u(t)); }
    void onLiveLayoutInfo(const QString& j) override { lines.push_back("layout " + s(j)); }
    void onLiveWarning(qint64 c) override { lines.push_back("warning " + n(c)); }
};

class LiveStartStopOnly : public MtgLiveEvHandlerDelegate {
public:
    std::vector<std::string> lines;
    void onLiveStart() override { lines.push_back("start"); }
    void onLiveStop() override { lines.push_back("stop"); }
};

TEST_F(FeatureTest, LiveKitCallsReachTheCoreAsTextsAndLowBits) {
    const QString layout = R"({"layouts":[{"uid":7,"sourceId":"video-default","x":0,"y":0,"z":1}]})";
    EXPECT_EQ(live->start("{\"url\":\"rtmp://x/ü\"}"), 0);
    // 4294967297 reaches the core as 1, its low 32 bits. The start text goes with "internet", and
    // a null layout is sent as null.
    EXPECT_EQ(live->setLayoutType(4294967297ll), 0);
    EXPECT_EQ(live->setLayoutInfo(layout), 0);
    EXPECT_EQ(live->setLayoutInfo(QString()), 0);
    engine->live.answer("stop", 6);
    EXPECT_EQ(live->stop(), 6);
    EXPECT_EQ(engine->live.calls(),
              (std::vector<std::string>{"start \"{\"url\":\"rtmp://x/ü\"}\" internet", "setLayoutType 1",
                                        "setLayoutInfo \"" + layout.toStdString() + "\"", "setLayoutInfo null", "stop"}));
    kit->destroy();
    const std::vector<std::pair<const char*, std::function<int64_t()>>> ops = {
        {"setEventHandler", [&] { return live->setEventHandler({}); }},
        {"start", [&] { return live->start("p"); }},
        {"stop", [&] { return live->stop(); }},
        {"setLayoutType", [&] { return live->setLayoutType(1); }},
        {"setLayoutInfo", [&] { return live->setLayoutInfo("{}"); }},
    };
    for (auto& op : ops) EXPECT_EQ(op.second(), 6) << op.first;
}

TEST_F(FeatureTest, LiveBridgeEvents) {
    auto rec = std::make_shared<LiveRecorder>();
    auto partial = std::make_shared<LiveStartStopOnly>();
    auto raiseAll = [&] {
        engine->live.raise([](mtg::IMtgLiveEvHandler* h) {
            h->onLiveConnecting();
            h->onLiveStart();
            h->onLiveProfile("p1");
            // A null profile reaches the delegate as an empty string, hence "profile " with
            // nothing after it.
            h->onLiveProfile(nullptr);
            // A layout type of -1 arrives as 4294967295.
            h->onLiveLayoutType(static_cast<mtg::MtgLiveLayoutType>(-1));
            std::string json = R"({"layouts":[]})";
            h->onLiveLayoutInfo(json.c_str());
            // The JSON text is overwritten after the call, but the recorded line keeps the
            // original, so the bridge copied it.
            json.assign("overwritten");
            h->onLiveWarning(-1);
            h->onLiveWarning(701);
            h->onLiveStop();
        });
        drainMain();
    };
    raiseAll();  // no delegate: nothing, nothing fails
    ASSERT_EQ(live->setEventHandler(rec), 0);
    raiseAll();
    EXPECT_EQ(rec->lines, (std::vector<std::string>{"connecting", "start", "profile p1", "profile ",
                                                    "layoutType 4294967295", R"(layout {"layouts":[]})",
                                                    "warning -1", "warning 701", "stop"}));
    // A delegate that overrides only start and stop gets only those two lines; the other events
    // are skipped.
    live->setEventHandler(partial);
    raiseAll();
    EXPECT_EQ(partial->lines, (std::vector<std::string>{"start", "stop"}));
}

class RecordRecorder : public MtgSvrRecordEvHandlerDelegate {
public:
    std::vector<std::string> lines;
    void onSvrRecordStart() override { lines.push_back("start"); }
    void onSvrRecordPause() override { lines.push_back("pause"); }
    void onSvrRecordResume() override {
        EXPECT_TRUE(onQtMainThread());
        lines.push_back("resume");
    }
    void onSvrRecordStop() override { lines.push_back("stop"); }
};

class RecordStartStopOnly : public MtgSvrRecordEvHandlerDelegate {
public:
    std::vector<std::string> lines;
    void onSvrRecordStart() override { lines.push_back("start"); }
    void onSvrRecordStop() override { lines.push_back("stop"); }
};

TEST_F(FeatureTest, RecordingKitCallsAndEvents) {
    EXPECT_EQ(record->start("{\"name\":\"weekly\"}", 2), 0);
    // The second argument 4294967298 reaches the core as 2, its low 32 bits.
    EXPECT_EQ(record->start("{}", 4294967298ll), 0);
    EXPECT_EQ(record->setLayout("[]"), 0);
    EXPECT_EQ(record->resume(), 0);
    engine->svrRecord.answer("stop", 6);
    EXPECT_EQ(record->stop(), 6);
    EXPECT_EQ(engine->svrRecord.calls(), (std::vector<std::string>{"start \"{\"name\":\"weekly\"}\" 2",
                                                                    "start \"{}\" 2", "setLayout \"[]\"",
                                                                    "resume", "stop"}));
    auto rec = std::make_shared<RecordRecorder>();
    record->setEventHandler(rec);
    auto raiseAll = [&] {
        engine->svrRecord.raise([](mtg::IMtgSvrRecordEvHandler* h) {
            h->onSvrRecordStart();
            h->onSvrRecordPause();
            h->onSvrRecordResume();
            h->onSvrRecordStop();
        });
        drainMain();
    };
    raiseAll();
    EXPECT_EQ(rec->lines, (std::vector<std::string>{"start", "pause", "resume", "stop"}));
    auto partial = std::make_shared<RecordStartStopOnly>();
    record->setEventHandler(partial);
    raiseAll();
    EXPECT_EQ(partial->lines, (std::vector<std::string>{"start", "stop"}));
    kit->destroy();
    // A braced list evaluates its calls left to right, so all six run after destroy in this order,
    // and each must answer 6.
    for (auto r : {record->setEventHandler({}), record->start("p", 1), record->pause(), record->resume(),
                   record->stop(), record->setLayout("{}")})
        EXPECT_EQ(r, 6);
}

// Threads.

TEST_F(FeatureTest, CallsFromAnotherThreadRunOnTheMainThreadOnce) {
    // The core's 10000 for pause must come back to the calling thread unchanged.
    engine->svrRecord.answer("pause", 10000);
    int64_t paused = 0, started = 0, shared = 0, count = 0;
    std::atomic<bool> done{false};
    std::thread t([&] {
        paused = record->pause();
        started = live->start("p");
        shared = share->stopScreenShare();
        count = board->whiteboardCount();
        done = true;
    });
    // The main thread spins until the worker is done before joining, so the calls forwarded to it
    // have a main-thread turn to run in.
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    t.join();
    EXPECT_EQ(paused, 10000);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(shared, 0);
    EXPECT_EQ(count, 1);
    // The forwarded pause reached the core once, not once per thread.
    EXPECT_EQ(engine->svrRecord.calls(), std::vector<std::string>{"pause"});
    for (FakeModuleBase* m : std::initializer_list<FakeModuleBase*>{&engine->svrRecord, &engine->live, &engine->share,
                                                                   &engine->whiteboard})
        EXPECT_TRUE(m->callsFromMainOnly);
}

// The life cycle: the bridges end on the later turn, after the events posted before the teardown ran
// (which then reach no delegate).

TEST_F(FeatureTest, TeardownEndsTheBridgesAfterTheEventsAlreadyPosted) {
    // Four events are posted, one per module, before destroy. destroy returns 0 while no bridge
    // has been destroyed yet.
    Console console;
    auto rec = std::make_shared<RecordRecorder>();
    auto liveRec = std::make_shared<LiveRecorder>();
    auto wb = std::make_shared<WbRecorder>();
    auto sh = std::make_shared<ShareRecorder>();
    record->setEventHandler(rec);
    live->setEventHandler(liveRec);
    board->setEventHandler(wb);
    share->setEventHandler(sh);
    engine->svrRecord.raise([](mtg::IMtgSvrRecordEvHandler* h) { h->onSvrRecordStart(); });
    engine->live.raise([](mtg::IMtgLiveEvHandler* h) { h->onLiveStart(); });
    engine->whiteboard.raise([](mtg::IMtgWhiteboardEvHandler* h, mtg::IMtgAnnotationEvHandler*) {
        h->onWhiteboardAdd(3, 4, 1, 1, "late", true);
    });
    engine->share.raise([](mtg::IMtgScreenShareEvHandler* h, mtg::IMtgAnnotationEvHandler*) { h->onScreenShareStart(3, 1); });
    ASSERT_EQ(kit->destroy(), 0);
    EXPECT_EQ(console.count("~MtgSvrRecordEvHandlerImpl"), 0);
    // The main thread's turn first runs the posted events, which find no delegate, and then ends
    // each bridge once.
    drainMain();
    EXPECT_TRUE(rec->lines.empty() && liveRec->lines.empty() && wb->lines.empty() && sh->lines.empty());
    EXPECT_TRUE(board->pages().empty()) << "the page callbacks were cleared with the delegate";
    for (const char* line : {"~MtgSvrRecordEvHandlerImpl", "~MtgLiveEvHandlerImpl", "~MtgWhiteBoardEvHandlerImpl",
                             "~MtgScreenShareEvHandlerImpl"})
        EXPECT_EQ(console.count(line), 1) << line;
    // The kit objects outlive the teardown while the test holds its shared pointers; dropping them
    // deallocates each one once.
    EXPECT_EQ(console.count("-[MtgWhiteBoardObj dealloc]"), 0) << "we still hold it";
    board.reset();
    share.reset();
    live.reset();
    record.reset();
    for (const char* line : {"-[MtgWhiteBoardObj dealloc]", "-[MtgScreenShareObj dealloc]", "-[MtgLiveObj dealloc]",
                             "-[MtgSvrRecordObj dealloc]"})
        EXPECT_EQ(console.count(line), 1) << line;
}

TEST_F(FeatureTest, AKitObjectEndedOutOfOrderTakesItsBridgeBackFromTheEngine) {
    // A live object made directly from the engine, outside the kit.
    auto own = MtgLiveObj::initWithMtgengine(engine);
    ASSERT_NE(own, nullptr);
    auto rec = std::make_shared<LiveRecorder>();
    own->setEventHandler(rec);
    engine->live.raise([](mtg::IMtgLiveEvHandler* h) { h->onLiveStart(); });
    own.reset();  // the engine's handler was the kit's own bridge until now: it is taken back
    drainMain();
    EXPECT_TRUE(rec->lines.empty()) << "the posted event found its bridge gone and was dropped";
    // The engine's live handler is read on the engine thread and must be null after the object is
    // gone.
    kittest::onEngineThread([&] { EXPECT_EQ(engine->live.handler, nullptr); });
    EXPECT_EQ(MtgLiveObj::initWithMtgengine(nullptr), nullptr);
}

// An engine that hands out none of the feature modules.
class BareEngine : public FakeMtgEngine {
public:
    // Clears the out pointer and answers 3 for the four feature interfaces; every other id goes to
    // the fake engine.
    int32_t getInterface(mtg::MtgInterfaceIdType iid, void** out) override {
        if (out) *out = nullptr;
        switch (iid) {
            case mtg::kMtgIidSvrRecord:
            case mtg::kMtgIidScreenShare:
            case mtg::kMtgIidLive:
            case mtg::kMtgIidWhiteboard:
                return 3;
            default:
                return FakeMtgEngine::getInterface(iid, out);
        }
    }
};

TEST(FeatureObjects, AreNotCreatedWithoutTheirModule) {
    app();
    BareEngine bare;
    EXPECT_EQ(MtgWhiteBoardObj::initWithMtgengine(&bare), nullptr);
    EXPECT_EQ(MtgScreenShareObj::initWithMtgengine(&bare), nullptr);
    EXPECT_EQ(MtgLiveObj::initWithMtgengine(&bare), nullptr);
    EXPECT_EQ(MtgSvrRecordObj::initWithMtgengine(&bare), nullptr);
    // A null engine gives no object either.
    EXPECT_EQ(MtgWhiteBoardObj::initWithMtgengine(nullptr), nullptr);
    EXPECT_EQ(MtgScreenShareObj::initWithMtgengine(nullptr), nullptr);
    EXPECT_EQ(MtgSvrRecordObj::initWithMtgengine(nullptr), nullptr);
}

}  // namespace
