// Texts of the library's own table and their formatting with one argument.
#include <gtest/gtest.h>

#include "LocalizedString.h"

namespace {

TEST(LocalizedString, TableIsReadFromTheLibrarysResources) {
    const QuilloResourceBundle& bundle = resourceBundle();
    // The bundle is loaded once and read from the library's resources; an empty loadError means
    // the table was found and parsed.
    EXPECT_TRUE(bundle.loadError().isEmpty()) << bundle.loadError().toStdString();
    // A second call returns the same object, so the whole process shares one bundle.
    EXPECT_EQ(&bundle, &resourceBundle());  // one bundle for the process
    // Keys are used exactly as written, odd spellings and the stray prefix included.
    for (const char* key : {"login_title", "toolbar_Set", "alert_RoomMaxAttendeesInRoom", "RoomIsClosed", "DuplicatUid",
                            "confirm", "cancel", "cancleVideoPremission", "[app]video_normal_canva_local_color"}) {
        EXPECT_TRUE(bundle.hasText(QString::fromLatin1(key))) << key;
    }
    // Every text is a real text, never the empty one.
    for (const QString& key : bundle.textKeys()) EXPECT_FALSE(bundle.localizedText(key).isEmpty()) << key.toStdString();
}

// One formatting row: the key and argument passed to localizedString, the full text expected back,
// and a name that labels a failure.
struct Case {
    const char* name;
    QString key;
    QString arg;
    QString expected;
};

// Expected texts for real keys come from the bundle itself, so the rows hold whatever the wording
// is; the asserts make sure the leave text has a %@ and the confirm text has no percent, or those
// rows would prove nothing.
TEST(LocalizedString, LookupAndFormatting) {
    const QString leave = resourceBundle().localizedText(QStringLiteral("alert_isLeaveMeeting"));
    ASSERT_TRUE(leave.contains(QStringLiteral("%@")));
    const QString ok = resourceBundle().localizedText(QStringLiteral("confirm"));
    ASSERT_FALSE(ok.contains(u'%'));
    // A missing key serves as its own pattern. For example, "%1$@: 100%% of %@, %d stays" with "B"
    // gives "B: 100% of B, %d stays": both placeholders take the argument, %% becomes %, and %d is
    // left as is.
    const Case cases[] = {
        {"missing key gives the key", QStringLiteral("no_such_key_here"), QString(), QStringLiteral("no_such_key_here")},
        {"missing key with argument formats the key", QStringLiteral("x_%@_y"), QStringLiteral("A"), QStringLiteral("x_A_y")},
        {"empty argument leaves %@ in place", QStringLiteral("alert_isLeaveMeeting"), QString(), leave},
        {"argument replaces %@", QStringLiteral("alert_isLeaveMeeting"), QStringLiteral("class"),
         QString(leave).replace(QStringLiteral("%@"), QStringLiteral("class"))},
        {"text without placeholder is unchanged", QStringLiteral("confirm"), QStringLiteral("meeting"), ok},
        {"percent inside the argument is not read", QStringLiteral("x %@ y"), QStringLiteral("%@ %d %% %s"),
         QStringLiteral("x %@ %d %% %s y")},
        {"numbered placeholder and %% in the pattern", QStringLiteral("%1$@: 100%% of %@, %d stays"), QStringLiteral("B"),
         QStringLiteral("B: 100% of B, %d stays")},
        {"lone percent at the end stays", QStringLiteral("50%"), QStringLiteral("z"), QStringLiteral("50%")},
    };
    for (const Case& c : cases) {
        // The texts are compared as std::string so that a failure prints both of them.
        EXPECT_EQ(localizedString(c.key, c.arg).toStdString(), c.expected.toStdString()) << c.name;
    }
}

TEST(LocalizedString, ImagesAreLookedUpByPlainNameOnly) {
    // imagePath returns empty for an unknown name and for any name that climbs out with "..".
    EXPECT_TRUE(resourceBundle().imagePath(QStringLiteral("ovui_no_such_image")).isEmpty());
    // A name never reaches outside the bundle's image folder.
    EXPECT_TRUE(resourceBundle().imagePath(QStringLiteral("../strings/Localizable")).isEmpty());
}

}  // namespace
