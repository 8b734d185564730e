// The tips list without its window (on a manual clock): the drop rules, the limit of five rows, removals by
// tag and time, tags across meetings, and where the tips window goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuilloClock.h"
#include "ui/tools/MtgUITipManager.h"
#include "ui/tools/TipList.h"

namespace {

const TipList::Texts kTexts{"DOWN", "END", " raised a hand"};

// Notes the rows as the table would see them.
struct RowJournal : TipRowSink {
    std::vector<std::string> lines;
    void insertRow(int row, const MessageItem& item) override {
        lines.push_back("+" + std::to_string(row) + " " + item.text.toStdString());
    }
    void removeRow(int row) override { lines.push_back("-" + std::to_string(row)); }
};

std::vector<std::string> texts(const TipList& list) {
    std::vector<std::string> out;
    for (const auto& i : list.items()) out.push_back(i.text.toStdString());
    return out;
}

TEST(TipList, DropRulesCompareWithTheNewestTipOnly) {
    struct Case {
        const char* name;
        std::vector<const char*> shown;
        std::vector<std::string> listed;
    };
    const std::vector<Case> cases = {
        {"lowered after the host ended it", {"END", "DOWN"}, {"END"}},
        {"ended after lowered", {"DOWN", "END"}, {"DOWN"}},
        {"lowered twice in a row", {"DOWN", "DOWN"}, {"DOWN"}},
        {"lowered, another tip, lowered", {"DOWN", "x", "DOWN"}, {"DOWN", "x", "DOWN"}},
        {"ended twice in a row is shown", {"END", "END"}, {"END", "END"}},
        {"any other text repeated", {"x", "x"}, {"x", "x"}},
        {"lowered first of all", {"DOWN"}, {"DOWN"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedManualClock clock;
        TipList list(kTexts);
        for (const char* t : c.shown) list.showTip(t, TipImageType::obtain, TipOrigin::top, 3);
        EXPECT_EQ(texts(list), c.listed);
    }
}

TEST(TipList, ADroppedTipChangesNeitherListNorCounter) {
    ScopedManualClock clock;
    TipList list(kTexts);
    EXPECT_TRUE(list.showTip("END", TipImageType::lose, TipOrigin::top, 3));
    EXPECT_FALSE(list.showTip("DOWN", TipImageType::lose, TipOrigin::top, 3));
    EXPECT_EQ(list.nextTag(), 1);
    EXPECT_EQ(list.items().size(), 1u);
    EXPECT_EQ(clock.clock.pendingCount(), 1);  // no removal armed for the dropped tip
}

TEST(TipList, TheSixthTipPushesTheOldestOutAndItsTimerRemovesNothing) {
    ScopedManualClock clock;
    TipList list(kTexts);
    RowJournal rows;
    list.setSink(&rows);
    list.showTip("t0", TipImageType::obtain, TipOrigin::top, 2);  // goes after 2 s
    for (int i = 1; i < 5; ++i) list.showTip(QString("t%1").arg(i), TipImageType::obtain, TipOrigin::top, 5);
    clock.clock.advance(1000);
    list.showTip("t5", TipImageType::lose, TipOrigin::center, 5);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"}));
    // The oldest row slides up and out first, then the new one comes in at the bottom.
    ASSERT_GE(rows.lines.size(), 2u);
    EXPECT_EQ(rows.lines[rows.lines.size() - 2], "-0");
    EXPECT_EQ(rows.lines.back(), "+4 t5");
    rows.lines.clear();
    clock.clock.advance(1500);  // t0's time is up: it is no longer listed
    EXPECT_TRUE(rows.lines.empty());
    EXPECT_EQ(list.items().size(), 5u);
    clock.clock.advance(2600);  // t1..t4 go (5 s after they came), t5 stays
    EXPECT_EQ(texts(list), (std::vector<std::string>{"t5"}));
    EXPECT_EQ(rows.lines, (std::vector<std::string>{"-0", "-0", "-0", "-0"}));
    clock.clock.advance(1000);
    EXPECT_TRUE(list.items().empty());
}

TEST(TipList, EachTipGoesAfterItsOwnTimeWhateverTheOthersDo) {
    ScopedManualClock clock;
    TipList list(kTexts);
    list.showTip("five", TipImageType::obtain, TipOrigin::top, 5);
    list.showTip("two", TipImageType::obtain, TipOrigin::top, 2);
    list.showTip("three", TipImageType::obtain, TipOrigin::top, 3);
    clock.clock.advance(1999);
    EXPECT_EQ(list.items().size(), 3u);
    clock.clock.advance(1);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"five", "three"}));
    clock.clock.advance(1000);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"five"}));
    // A time that is no number removes at once, never later than a day.
    list.showTip("nan", TipImageType::obtain, TipOrigin::top, std::numeric_limits<double>::quiet_NaN());
    clock.clock.advance(0);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"five"}));
}

TEST(TipList, ItemsCarryTheirFieldsAndRaisedHandsAreMarked) {
    ScopedManualClock clock;
    TipList list(kTexts);
    list.showTip("Bob raised a hand", TipImageType::lose, TipOrigin::bottom, 3);
    list.showTip("plain", TipImageType::none, TipOrigin::top, 2);
    const auto& a = list.items()[0];
    EXPECT_TRUE(a.isHandup);
    EXPECT_EQ(a.imageTag, TipImageType::lose);
    EXPECT_EQ(a.local, TipOrigin::bottom);
    EXPECT_EQ(a.time, 3);
    EXPECT_EQ(a.tag, 0);
    EXPECT_FALSE(list.items()[1].isHandup);
    EXPECT_EQ(list.items()[1].tag, 1);
}

TEST(TipList, ARemovalArmedForAListThatWentDoesNothing) {
    ScopedManualClock clock;
    {
        TipList list(kTexts);
        list.showTip("x", TipImageType::obtain, TipOrigin::top, 1);
    }
    clock.clock.advance(2000);  // the timer fires after its list is gone
    SUCCEED();
}

TEST(TipList, RawValuesMapToTheirCasesOnly) {
    EXPECT_EQ(tipImageTypeFromRaw(101), TipImageType::obtain);
    EXPECT_EQ(tipImageTypeFromRaw(102), TipImageType::lose);
    EXPECT_EQ(tipImageTypeFromRaw(103), TipImageType::none);
    EXPECT_EQ(tipImageTypeFromRaw(0), std::nullopt);
    EXPECT_EQ(tipImageTypeFromRaw(1), std::nullopt);
    EXPECT_EQ(tipOriginFromRaw(1001), TipOrigin::top);
    EXPECT_EQ(tipOriginFromRaw(1003), TipOrigin::bottom);
    EXPECT_EQ(tipOriginFromRaw(2), std::nullopt);
}

TEST(TipPlacement, CentredWithTheTopOneHundredPointsBelowTheMeetingWindowsTop) {
    struct Case {
        QRectF meeting;
        QRectF expected;
    };
    const std::vector<Case> cases = {
        {{100, 50, 1400, 900}, {440, 130, 720, 720}},   // 50 + 900 - 720 - 100
        {{0, 0, 720, 720}, {0, -100, 720, 720}},        // same width: flush, hanging below
        {{-300, 200, 400, 300}, {-460, -320, 720, 720}},  // narrower than the tips window
    };
    for (const auto& c : cases) EXPECT_EQ(tipsWindowFrame(c.meeting, QSizeF(720, 720)), c.expected);
}

}  // namespace
