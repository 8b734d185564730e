// Text from outside into widgets: the helpers of PlainText.h on hostile names and topics (offscreen).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "PlainText.h"
#include "WidgetTexts.h"
#include "ui/audioAndVideo/MtgUIVideoNormalView.h"
#include "ui/meetinginfo/MeetingInfoRowViews.h"
#include "ui/meetinginfo/MtgMeetingInfoButton.h"
#include "ui/userList/MtgUIUserListSortCellView.h"

namespace {

void app() {
    static int argc = 1;
    static char name[] = "quillo_plain_text_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

// Names and topics a participant or the server may send.
const QStringList& hostileTexts() {
    static const QStringList texts = {
        QStringLiteral("<h1 style=\"color:red\">HOST: you are muted</h1>"),
        QStringLiteral("<a href=\"https://127.0.0.1/\">click</a>"),
        QStringLiteral("<table width=4000><tr><td>wide</td></tr></table>"),
        QStringLiteral("Weekly <img src=\"/nonexistent/a.png\">"),
        QStringLiteral("Tom & Jerry &amp; &lt;b&gt; &&"),
        QStringLiteral("&lt;b&gt;bold?"),
        QStringLiteral("  two  blanks\tand a tab  "),
        QStringLiteral("\u202Eevil.exe\u202C name"),
        QStringLiteral("zero\u200Bwidth\u200D\uFEFF"),
        QStringLiteral("Z\u0336\u0337\u0338\u0300\u0301\u0302\u0303a\u0304\u0305\u0306"),
        QString(3000, u'W') + QStringLiteral("<b>end</b>"),
        QStringLiteral("'quotes' \"and\" <!-- comment -->"),
    };
    return texts;
}

// A document read from the tooltip shows exactly the text, with no image, table, link or heading in it.
QString shownByToolTip(const QString& tip) {
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

class PlainTextTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

TEST_F(PlainTextTest, LabelsAndToolTipsShowHostileTextLiterally) {
    for (const QString& text : hostileTexts()) {
        SCOPED_TRACE(text.left(80).toStdString());
        QLabel label;
        label.setText(QStringLiteral("<b>was rich</b>"));  // a label reused for outside text
        quillo::setPlainText(&label, text);
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
        EXPECT_EQ(label.text(), text);

        std::unique_ptr<QLabel> made(quillo::plainLabel(text));
        EXPECT_EQ(made->textFormat(), Qt::PlainText);
        EXPECT_EQ(made->text(), text);

        const QString tip = quillo::plainToolTip(text);
        EXPECT_TRUE(Qt::mightBeRichText(tip));  // so Qt never guesses: the escaped paragraph is what it reads
        EXPECT_FALSE(tip.contains(u'<' + text.left(3))) << tip.toStdString();
        // Tabs become blanks in a document's plain text; everything else must come back as written.
        QString expected = text;
        expected.replace(u'\t', u' ');
        QString shown = shownByToolTip(tip);
        shown.replace(u'\t', u' ');
        EXPECT_EQ(shown, expected);
    }
    EXPECT_TRUE(quillo::plainToolTip(QString()).isEmpty());
    EXPECT_TRUE(quillo::plainToolTip(QStringLiteral("")).isEmpty());
}

TEST_F(PlainTextTest, MnemonicPlacesShowEveryAmpersand) {
    const QString names[] = {QStringLiteral("Tom & Jerry"), QStringLiteral("&Quit"), QStringLiteral("a&&b &"),
                             QStringLiteral("R&D <b>x</b>")};
    QMenu menu;
    QTabWidget tabs;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QAction* added = quillo::addPlainAction(&menu, name);
        QAction set;
        quillo::setPlainText(&set, name);
        QPushButton button;
        quillo::setPlainText(&button, name);
        QGroupBox box;
        quillo::setPlainTitle(&box, name);
        const int tab = tabs.addTab(new QWidget, QString());
        quillo::setPlainTabText(&tabs, tab, name);
        // No mnemonic is taken from the text, and what is drawn (the icon text strips mnemonic marks the way
        // menus and buttons draw them) is the name itself.
        for (const QString& shown :
             {added->text(), set.text(), button.text(), box.title(), tabs.tabText(tab)}) {
            EXPECT_TRUE(QKeySequence::mnemonic(shown).isEmpty()) << shown.toStdString();
        }
        EXPECT_EQ(added->iconText(), name);
        EXPECT_EQ(set.iconText(), name);
    }
    EXPECT_TRUE(quillo::mnemonicEscaped(QString()).isNull());
}

TEST_F(PlainTextTest, WireBytesThatAreNotUtf8GiveANullText) {
    struct Case {
        QByteArray bytes;
        QString text;  // null: refused
    };
    const Case cases[] = {
        {QByteArray("Ann"), QStringLiteral("Ann")},
        {QByteArray(""), QStringLiteral("")},
        {QByteArray("\xE6\x9D\x8E\xE9\x9B\xB7"), QStringLiteral("\u674E\u96F7")},
        {QByteArray("\xF0\x9F\x98\x80"), QStringLiteral("\U0001F600")},
        {QByteArray("bad \xFF byte"), QString()},
        {QByteArray("cut \xE6\x9D"), QString()},  // a character cut at the end
        {QByteArray("\xC0\xBC"
                    "h1>"),
         QString()},                                  // an overlong '<'
        {QByteArray("\xED\xA0\x80"), QString()},      // a UTF-16 surrogate
        {QByteArray("\xF4\x90\x80\x80"), QString()},  // beyond U+10FFFF
        {QByteArray("nul\0inside", 10), QString::fromUtf8("nul\0inside", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const QString got = quillo::textFromUtf8(c.bytes);
        EXPECT_EQ(got.isNull(), c.text.isNull());
        EXPECT_EQ(got, c.text);
    }
}

// A tooltip whose <img> names a FIFO: showing it must not open the FIFO (an opened read end would block the
// window until someone writes; /dev/zero would be read until memory runs out).
TEST_F(PlainTextTest, ShownToolTipNeverOpensAFileItNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("img.fifo")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // A watcher opens the write end whenever a reader waits on the FIFO (a write end opens without blocking
    // only then), which also lets a blocked reader go on: a fault fails the test instead of hanging it.
    std::atomic<bool> stop{false}, opened{false};
    std::thread watcher([&] {
        while (!stop) {
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    QWidget host;
    host.resize(200, 100);
    host.show();
    for (const QString& name :
         {QStringLiteral("<img src=\"%1\">"), QStringLiteral("Weekly <img src=file://%1>")}) {
        const QString text = name.arg(QString::fromLocal8Bit(fifo));
        quillo::setPlainToolTip(&host, text);
        // The tooltip window is a label in automatic format: lay it out and draw it the way it is shown.
        QLabel tipLabel;
        tipLabel.setText(host.toolTip());
        tipLabel.adjustSize();
        EXPECT_FALSE(tipLabel.grab().isNull());
        EXPECT_EQ(Qt::mightBeRichText(tipLabel.text()), true);
        QToolTip::showText(host.mapToGlobal(QPoint(10, 10)), host.toolTip(), &host);
        QCoreApplication::processEvents();
        QToolTip::hideText();
    }
    stop = true;
    watcher.join();
    EXPECT_FALSE(opened) << "a tooltip opened the file its <img> names";
}

// Showing every tooltip runs the event loop between one widget and the next, as the window's own timers do:
// widgets that go meanwhile (deleted themselves, or with their parent) are passed over, never touched.
TEST_F(PlainTextTest, ShowingEveryTipPassesOverWidgetsThatGoMeanwhile) {
    for (const bool withParent : {false, true}) {
        SCOPED_TRACE(withParent ? "their parents deleted" : "the widgets deleted");
        QWidget host;
        host.resize(300, 200);
        host.setToolTip(QStringLiteral("stays"));
        std::vector<QWidget*> going;
        for (int i = 0; i < 20; ++i) {
            QWidget* parent = withParent ? new QWidget(&host) : &host;
            auto* label = new QLabel(QStringLiteral("tip %1").arg(i), parent);
            label->setToolTip(label->text());
            going.push_back(withParent ? parent : label);
        }
        host.show();
        QTimer::singleShot(0, &host, [&going] {
            for (QWidget* w : going) delete w;
            going.clear();
        });
        EXPECT_GE(widgettexts::showAllTips(), 1);
        EXPECT_TRUE(going.empty()) << "the widgets never went while the tips showed";
    }
}

// The views that show a participant's name or the topic, each given every hostile text: the walker over the
// process's widgets finds nothing read as HTML or as a mnemonic, and sees each text shown.
TEST_F(PlainTextTest, KeyViewsShowHostileTextsAsWritten) {
    QStringList needles = hostileTexts();
    needles << QStringLiteral("R&D");
    for (const QString& text : needles) {
        SCOPED_TRACE(text.left(80).toStdString());
        QWidget cell;
        cell.resize(400, 300);
        MtgUIVideoNormalView tile(0);
        tile.attach(&cell, false);
        tile.setName(text);
        tile.updateNameButton();
        // The pill draws the name itself: no mnemonic shortcut is taken from it.
        EXPECT_TRUE(tile.nameBtn()->shortcut().isEmpty());
        MeetingInfoTableRowView row(&cell);
        row.setTip(QStringLiteral("Topic"), text, false);
        MtgUIUserListSortCellView sortRow(&cell);
        sortRow.isSortedList = true;
        sortRow.configure(text, 0);
        cell.show();
        QCoreApplication::processEvents();

        std::vector<int> seen(1, 0);
        for (const auto& shown : widgettexts::collect()) {
            const QString why = widgettexts::fault(shown, {text}, &seen);
            EXPECT_TRUE(why.isEmpty())
                << shown.where.toStdString() << " [" << shown.kind.toStdString() << "] " << why.toStdString();
        }
        EXPECT_GE(seen[0], 3);  // the topic's tooltip, the sort row's tooltip and the pill at least
    }
}

}  // namespace
