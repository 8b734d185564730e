// The chat panel given participants with hostile names (offscreen): the receiver list, the receiver button
// and its tooltip, the notices and a toast show each name as written; a walker over every widget finds
// nothing read as HTML or as a mnemonic.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>

#include "ChatViews.h"
#include "MessageManager.h"
#include "QuilloLanguage.h"
#include "WidgetTexts.h"

namespace {

const QStringList kNames = {
    QStringLiteral("<h1 style=\"color:red\">HOST: you are muted</h1>"),
    QStringLiteral("<a href=\"http://127.0.0.1:1/\">click</a>"),
    QStringLiteral("<table width=4000><tr><td>wide</td></tr></table>"),
    QStringLiteral("<img src=\"/nonexistent/a.png\"> Ann"),
    QStringLiteral("R&D Team"),
    QStringLiteral("\u202Eevil.exe\u202C Zo\u200B\u200De\u0301\u0336") + QString(300, u'W') +
        QStringLiteral("<b>end</b>"),
};

class ChatTextTest : public ::testing::Test {
protected:
    MessageManager& m = MessageManager::shared();
    void SetUp() override {
        MessageManager::Environment env;
        env.makeWindow = makeChatPanel;
        m.setEnvironment(env);
        brelin::ConfigOption o;
        o.chatPermission = 1;
        o.askPermission = 2;
        o.hasSystemNotifyPermission = 1;
        m.configure(o);
        m.onMeetingJoined(7);
        m.onMeetingReady();
    }
    void TearDown() override {
        m.onMeetingLeft();
        m.setEnvironment({});
    }
};

TEST_F(ChatTextTest, HostileNamesAreShownAsWritten) {
    QWidget meeting;
    meeting.setObjectName("meetingWindow");
    meeting.resize(800, 600);
    meeting.show();
    m.presentChatWindow(&meeting);
    for (int i = 0; i < kNames.size(); ++i) m.userJoined(QString::number(100 + i), kNames[i]);
    QApplication::processEvents();

    MUIInputViewController* input = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* i = qobject_cast<MUIInputViewController*>(w)) input = i;
    QWidget* panelWidget = input ? input->window() : nullptr;
    ASSERT_NE(input, nullptr);
    MUIUserListViewController receivers;
    receivers.reload();
    EXPECT_EQ(receivers.table()->count(), kNames.size() + 1);  // everybody first

    for (int i = 0; i < kNames.size(); ++i) {
        SCOPED_TRACE(kNames[i].left(60).toStdString());
        input->setSelectedUser(MtgUser{QString::number(100 + i), kNames[i]});
        // The receiver button never takes a mnemonic from a name.
        EXPECT_TRUE(input->selectUserButton->shortcut().isEmpty());
        MUIToast::show(kNames[i], panelWidget ? panelWidget : &meeting, {});
        QApplication::processEvents();

        std::vector<int> seen(1, 0);
        for (const auto& shown : widgettexts::collect()) {
            const QString why = widgettexts::fault(shown, {kNames[i]}, &seen);
            EXPECT_TRUE(why.isEmpty())
                << shown.where.toStdString() << " [" << shown.kind.toStdString() << "] " << why.toStdString()
                << ": " << shown.text.left(100).toStdString();
        }
        // The receiver list's row and tooltip, the receiver button's tooltip and the toast at least.
        EXPECT_GE(seen[0], 4);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QuilloLanguage::setSimplifiedChineseForTests(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
