// Every image the library and the chat ask for by name is in their resources and draws something at its
// size: names are collected from the sources (every "ovui_..." and "mui_..." literal), names built from a
// pattern are expanded from the tables below, and the sort window, share toolbar and information window
// show images where they once showed text signs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>

#include "LocalizedString.h"

namespace {

// Tests run in the build folder; the tree is named relative to it.
QString sourceDir() { return QStringLiteral(BRELIN_SOURCE_DIR); }

// String literals of the sources under `folder` that match `pattern` (one capture: the name).
QSet<QString> literals(const QString& folder, const QRegularExpression& pattern) {
    QSet<QString> out;
    QDirIterator it(sourceDir() + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.fileName().contains(QLatin1String("/tests/")) || !f.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = pattern.globalMatch(text); m.hasNext();) out.insert(m.next().captured(1));
    }
    return out;
}

// Names the code builds: a literal that is a pattern or a stem, and the names it stands for.
const QHash<QString, QStringList>& builtNames() {
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> t;
        auto cross = [](const QString& pattern, const QStringList& a, const QStringList& b) {
            QStringList out;
            for (const QString& x : a)
                for (const QString& y : b) out << QString(pattern).arg(x, y);
            return out;
        };
        const QStringList shareButtons{"userList", "chat", "video", "splitScreen", "handsUp"};
        t["ovui_screenShare_btn_%1"] = cross("ovui_screenShare_btn_%1_%2", shareButtons, {"normal", "hover"});
        t["ovui_screenShare_btn_%1_normal"] = cross("ovui_screenShare_btn_%1_%2", shareButtons, {"normal"});
        QStringList q;
        for (int i = 0; i <= 5; ++i) q << QString::number(i);
        t["ovui_toolbar_btn_network_%1_Q%2"] = cross("ovui_toolbar_btn_network_%1_Q%2", {"up", "down"}, q);
        t["ovui_toolbar_btn_network_down_Q%1"] = cross("ovui_toolbar_btn_network_%1_Q%2", {"down"}, q);
        t["ovui_toolbar_btn_network_up_Q%1"] = cross("ovui_toolbar_btn_network_%1_Q%2", {"up"}, q);
        t["ovui_video_hide_btn_%1_%2"] =
            cross("ovui_video_hide_btn_%1_%2", {"left", "right", "up", "down"}, {"normal", "hover"});
        t["ovui_videolist_btn_%1_%2"] = cross("ovui_videolist_btn_%1_%2", {"normal", "one", "hide"},
                                              {"over", "selected", "normal"}) +
                                        cross("ovui_videolist_btn_%1_%2", {"up", "down"},
                                              {"selected", "normal", "disable"});
        for (const char* stem : {"ovui_userlist_btn_microphone_active", "ovui_userlist_btn_microphone_active_closed",
                                 "ovui_userlist_btn_microphone_unable"})
            t[stem] = cross("%1_%2", {stem}, {"normal", "hover"});
        t["ovui_"] = t["ovui_..."] = {};  // the prefix itself, in comments and checks
        return t;
    }();
    return table;
}

// The image draws something: not a null pixmap, the size it declares, some of its pixels not transparent
// (a button's faint background plate counts).
void expectDrawn(const QString& name, const QPixmap& pm, QSize declared = QSize()) {
    ASSERT_FALSE(pm.isNull()) << name.toStdString() << " does not load";
    EXPECT_GE(pm.width(), 8) << name.toStdString();
    EXPECT_GE(pm.height(), 8) << name.toStdString();
    if (declared.isValid()) {
        EXPECT_EQ(pm.size(), declared) << name.toStdString();
    }
    const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) inked += qAlpha(img.pixel(x, y)) > 0;
    EXPECT_GE(inked, img.width() * img.height() / 50) << name.toStdString() << " is (almost) blank";
}

QSize declaredSvgSize(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    static const QRegularExpression size(R"re(<svg[^>]*\swidth="(\d+)"[^>]*\sheight="(\d+)")re");
    const auto m = size.match(QString::fromUtf8(f.read(400)));
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

class ImageNames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "quillo_uilook_images_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
    }
};

TEST_F(ImageNames, EveryLibraryImageTheCodeAsksForLoads) {
    const QSet<QString> found =
        literals("/quillo/src", QRegularExpression(R"re("(ovui_[A-Za-z0-9_ %.]*|toolBar_[A-Za-z0-9_]+)")re"));
    ASSERT_GT(found.size(), 100) << "the sources were not found under " << sourceDir().toStdString();
    QStringList names;
    for (const QString& n : found) names << (builtNames().contains(n) ? builtNames()[n] : QStringList{n});
    // The images that once stood in as text signs are among them.
    for (const char* n : {"ovui_screenShare_btn_handsUp_selected", "ovui_screenShare_btn_fullSreen",
                          "ovui_toolbar_video_layoutMenu36_normal", "ovui_userlist_btn_sort_remove",
                          "ovui_userlist_btn_empty", "ovui_meetinginfo_btn_oval_help"})
        EXPECT_TRUE(names.contains(QLatin1String(n))) << n;
    names.removeDuplicates();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(name.contains(u'%')) << "a built name without its table entry";
        const QString path = resourceBundle().imagePath(name);
        ASSERT_FALSE(path.isEmpty()) << name.toStdString() << " is not in the resources";
        expectDrawn(name, resourceBundle().image(name), path.endsWith(".svg") ? declaredSvgSize(path) : QSize());
    }
}

TEST_F(ImageNames, EveryChatImageIsInItsResourceAndLoads) {
    const QSet<QString> found = literals("/brelinmac/MessageUI", QRegularExpression(R"re("(mui_[A-Za-z0-9_]+)")re"));
    ASSERT_GE(found.size(), 10);
    QFile qrc(sourceDir() + "/brelinmac/MessageUI/MessageUIAssets.qrc");
    ASSERT_TRUE(qrc.open(QIODevice::ReadOnly));
    const QString listed = QString::fromUtf8(qrc.readAll());
    for (const QString& name : found) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(listed.contains("\"images/" + name + ".svg\"")) << "not in the chat's resource";
        const QString file = sourceDir() + "/brelinmac/MessageUI/Assets/images/" + name + ".svg";
        expectDrawn(name, loadImageFile(file), declaredSvgSize(file));
    }
}

TEST_F(ImageNames, BadNamesAndFilesGiveNoImage) {
    for (const char* bad : {"", "../strings/Localizable", "images/ovui_userlist_btn_empty", "ovui_no_such_image"})
        EXPECT_TRUE(resourceBundle().image(QString::fromUtf8(bad)).isNull()) << bad;
    EXPECT_TRUE(loadImageFile(":/quillo/strings/Localizable.json.svg").isNull());
    EXPECT_TRUE(loadImageFile(":/quillo/strings/Localizable.json").isNull());
}

}  // namespace
