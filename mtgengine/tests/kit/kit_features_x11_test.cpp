// The screen share's exclusion filter on a real X server (an Xvfb of the test's own): the X11 window ids
// of the application's visible top-level windows, in window-list order.
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>

#include "KitFixture.h"
#include "XvfbServer.h"

using namespace kittest;

namespace {

class XDisplay : public testing::Environment {
public:
    void SetUp() override {
        m_xvfb = std::make_unique<tyxtest::XvfbServer>("1280x800x24");
        if (!m_xvfb->Started()) return;
        setenv("DISPLAY", m_xvfb->Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        app();  // lives to the end of the process; the server goes with the environment
        s_started = true;
    }
    static inline bool s_started = false;

private:
    std::unique_ptr<tyxtest::XvfbServer> m_xvfb;
};

const auto* const kDisplay = testing::AddGlobalTestEnvironment(new XDisplay);

class ExcludeFilterTest : public KitTest {
protected:
    void SetUp() override {
        if (!XDisplay::s_started) GTEST_SKIP() << "no Xvfb";
        KitTest::SetUp();
    }
};

TEST_F(ExcludeFilterTest, ThreeWindowsOneHiddenGiveTheTwoVisibleIdsInWindowListOrder) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto share = kitObject<MtgScreenShareObj>(mtg::kMtgIidScreenShare);
    ASSERT_NE(share, nullptr);
    QWidget first, hidden, third;
    for (QWidget* w : {&first, &hidden, &third}) {
        w->resize(200, 100);
        w->show();
    }
    ASSERT_TRUE(spinUntil([&] { return first.windowHandle()->isExposed() && third.windowHandle()->isExposed(); }));
    hidden.hide();
    drainMain();

    std::vector<uintptr_t> expected;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible()) expected.push_back(uintptr_t(w->winId()));
    ASSERT_EQ(expected.size(), 2u);
    const uintptr_t firstId = first.windowHandle()->winId(), thirdId = third.windowHandle()->winId();
    EXPECT_NE(std::find(expected.begin(), expected.end(), firstId), expected.end());
    EXPECT_NE(std::find(expected.begin(), expected.end(), thirdId), expected.end());
    EXPECT_EQ(std::find(expected.begin(), expected.end(), uintptr_t(hidden.windowHandle()->winId())), expected.end());

    EXPECT_EQ(share->updateExcludeShareFilter(), 0);
    EXPECT_EQ(engine->share.calls(), std::vector<std::string>{"setExcludeShareFilter 2"});
    std::vector<uintptr_t> got;
    kittest::onEngineThread([&] { got = engine->share.excluded; });
    EXPECT_EQ(got, expected);

    // Each call replaces the whole list: shown again, the window is excluded from the next call on.
    hidden.show();
    ASSERT_TRUE(spinUntil([&] { return hidden.windowHandle()->isVisible(); }));
    engine->share.answer("setExcludeShareFilter", 3);
    EXPECT_EQ(share->updateExcludeShareFilter(), 3) << "the core's result";
    kittest::onEngineThread([&] { got = engine->share.excluded; });
    EXPECT_EQ(got.size(), 3u);
}

}  // namespace
