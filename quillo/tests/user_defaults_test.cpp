// The settings store's file and the typed readers and writers of the meeting UI's settings.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>

#include "MtgUserDefaultUtils.h"
#include "UserDefaults.h"

namespace {

using Value = UserDefaults::Value;

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty read and does not stop the test.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT macros here return only from this helper, not from the calling test, so a failed
// write also shows up later as a content mismatch in the caller.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Each test gets its own temporary folder, which is removed when the fixture ends; path() points
// into a "conf" subfolder that does not exist yet, so the store has to create it on its first
// write.
class SettingsFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + QStringLiteral("/conf/quillo-settings.json"); }
};

// The first store is closed at the end of the inner block before a second store opens the same
// file, so every value checked below is read from disk, not from memory.
TEST_F(SettingsFile, RoundTripKeepsEveryKindOfValue) {
    {
        UserDefaults store(path());
        store.setBool(QStringLiteral("ShowNowSpeaker"), false);
        store.setInteger(QStringLiteral("videoRenderMode"), -3);
        store.setUnsigned(QStringLiteral("audioPlaybackVolume"), 42);
        // A whole-valued double is the case where the float kind could be lost; the check on font
        // further down requires it to come back still tagged as a float.
        store.setDouble(QStringLiteral("disPlayNameFont"), 14.0);  // a float that happens to be whole
        store.setString(QStringLiteral("firstCameraDeviceId"), QStringLiteral("usb-cam/0 «ü»"));
        // The toolbar frame is written through the utils wrapper as x 1.5, y 2, width 300, height
        // 40, and must read back as the same QRectF.
        MtgUserDefaultUtils(store).setSSToolbarFrame(1.5, 2, 300, 40);
        // The device id holds a slash and non-ASCII characters, so this checks how camera-profile
        // keys are stored and read back.
        store.setCameraProfile(QStringLiteral("usb-cam/0 «ü»"), 2);
        // Any set marks the store as dirty, and a successful synchronize clears that mark.
        EXPECT_TRUE(store.hasUnsavedChanges());
        ASSERT_TRUE(store.synchronize()) << store.lastError().toStdString();
        EXPECT_FALSE(store.hasUnsavedChanges());
    }
    UserDefaults again(path());
    // An empty lastError after opening shows that the file written above parsed without complaint.
    EXPECT_TRUE(again.lastError().isEmpty());
    EXPECT_EQ(*again.object(QStringLiteral("ShowNowSpeaker")), Value(false));
    const Value mode = *again.object(QStringLiteral("videoRenderMode"));
    // Checks both the kind and the value: -3 must come back as a signed integer, not as an
    // unsigned or floating number.
    EXPECT_TRUE(mode.is_number_integer() && mode.get<std::int64_t>() == -3);
    const Value font = *again.object(QStringLiteral("disPlayNameFont"));
    EXPECT_TRUE(font.is_number_float()) << font.dump();  // stays a float, not an integer
    // utils reads through the reopened store, so its answers test both the file format and the
    // typed conversions together.
    const MtgUserDefaultUtils utils(again);
    EXPECT_EQ(utils.audioPlaybackVolume(), 42u);
    EXPECT_EQ(utils.displayNameFont(), 14.0f);
    EXPECT_EQ(utils.firstCameraDeviceId(), QStringLiteral("usb-cam/0 «ü»"));
    EXPECT_EQ(utils.ssToolbarFrame(), QRectF(1.5, 2, 300, 40));
    EXPECT_EQ(utils.videoProfile(QStringLiteral("usb-cam/0 «ü»")), 2);
    // A device id with '/' is one key, not a path of groups.
    EXPECT_FALSE(utils.videoProfile(QStringLiteral("usb-cam")).has_value());
}

// Camera profiles are keyed by device id; here the ids equal setting names, to show that camera
// entries and plain settings do not overwrite each other.
TEST_F(SettingsFile, DeviceIdEqualToASettingKeyLeavesTheSettingAlone) {
    {
        UserDefaults store(path());
        const MtgUserDefaultUtils utils(store);
        store.setUnsigned(QStringLiteral("audioPlaybackVolume"), 80);
        store.setInteger(QStringLiteral("videoProfileFromServer"), 3);
        // A camera whose id is the text of two settings.
        store.setCameraProfile(QStringLiteral("audioPlaybackVolume"), 1);
        // With the server cap at 3 and no profile stored for this camera, the camera's profile
        // becomes 3, as the LimitVideoProfile table below also shows for a missing stored value.
        MtgUserDefaultUtils(store).limitVideoProfile(QStringLiteral("videoProfileFromServer"));
        EXPECT_EQ(utils.audioPlaybackVolume(), 80u);
        EXPECT_EQ(utils.videoProfileFromServer(), 3);
        // The camera entry answers 1, while the plain setting with the same text still answers 80.
        EXPECT_EQ(utils.videoProfile(QStringLiteral("audioPlaybackVolume")), 1);
        EXPECT_EQ(utils.videoProfile(QStringLiteral("videoProfileFromServer")), 3);
        ASSERT_TRUE(store.synchronize());
    }
    // Reopening the file checks that the two stay apart on disk as well as in memory.
    UserDefaults again(path());
    const MtgUserDefaultUtils utils(again);
    EXPECT_EQ(utils.audioPlaybackVolume(), 80u);
    EXPECT_EQ(utils.videoProfileFromServer(), 3);
    EXPECT_EQ(utils.videoProfile(QStringLiteral("audioPlaybackVolume")), 1);
}

// For each bad content the store must report an error, answer with defaults (60 for the playback
// volume, none for the render mode) and move the bad file aside.
TEST_F(SettingsFile, UnreadableFileOnStartIsKeptAsideAndDefaultsUsed) {
    // A run of 1000 opening brackets is expected to be rejected as unreadable, like the other
    // cases.
    QByteArray deep(1000, '[');
    const QByteArray cases[] = {
        "{\"settings\": {\"audioPlaybackVolume\": 5",   // cut short
        "[1, 2, 3]",                                    // not an object
        "{\"settings\": 7}",                            // wrong layout
        "{\"settings\": {}, \"cameraProfiles\": [1]}",  // wrong layout
        QByteArray("{\"settings\": {\"a\": \"\xff\xfe\"}}"),  // not UTF-8
        "{\"settings\": {\"x\": " + deep + "}}",      // nested beyond reason
    };
    for (const QByteArray& bad : cases) {
        // The conf folder does not exist on the first round; mkpath also succeeds when the folder
        // is already there.
        QDir().mkpath(QFileInfo(path()).absolutePath());
        writeAll(path(), bad);
        UserDefaults store(path());
        const MtgUserDefaultUtils utils(store);
        EXPECT_FALSE(store.lastError().isEmpty()) << bad.left(40).toStdString();
        EXPECT_EQ(utils.audioPlaybackVolume(), 60u);
        EXPECT_FALSE(utils.videoRenderMode().has_value());
        // The bad file is kept, whole, beside the new one.
        ASSERT_FALSE(store.setAsidePath().isEmpty());
        // The set-aside name is the settings path followed by ".corrupt-", so the copy sits in the
        // same folder.
        EXPECT_TRUE(store.setAsidePath().startsWith(path() + QStringLiteral(".corrupt-")));
        EXPECT_EQ(readAll(store.setAsidePath()), bad);
        // After loading, no file remains at the settings path until the store writes again.
        EXPECT_FALSE(QFile::exists(path()));
        // The store works on: a write makes a fresh, readable file.
        store.setUnsigned(QStringLiteral("audioRecordVolume"), 9);
        ASSERT_TRUE(store.synchronize());
        // A second store opened on the same path reads back the value 9, which shows that the new
        // file is readable.
        EXPECT_EQ(MtgUserDefaultUtils(*std::make_unique<UserDefaults>(path())).audioRecordVolume(), 9u);
        // Removing the set-aside copy keeps one round's file from being left behind for the next
        // round.
        QFile::remove(store.setAsidePath());
    }
}

// Writing must be all or nothing: a failed synchronize leaves the old file whole and leaves no
// stray files, and it keeps the pending change in memory for a later retry.
TEST_F(SettingsFile, WriteIsAtomicAndAFailedWriteKeepsTheOldFileAndTheChanges) {
    UserDefaults store(path());
    store.setString(QStringLiteral("audioPlaybackId"), QStringLiteral("speaker-1"));
    ASSERT_TRUE(store.synchronize());
    const QByteArray before = readAll(path());
    ASSERT_FALSE(before.isEmpty());
    // Exactly one file in the folder shows that the successful write left no temporary or backup
    // file behind.
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("quillo-settings.json")});

    // A disk that fills up: no file may grow beyond 16 bytes while the store writes.
    store.setString(QStringLiteral("audioPlaybackId"), QString(200, u'x'));
    // The current file-size limit is saved so it can be restored right after the one synchronize
    // that has to fail.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring the
    // signal turns the overflow into an ordinary failed write.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The new content carries a 200-character value, so any full write of it is larger than 16
    // bytes and must fail.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = store.synchronize();
    // The limit and the signal handler are restored before the checks, so later writes in this
    // test are not capped.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(store.lastError().isEmpty());
    EXPECT_EQ(readAll(path()), before);  // the previous file stays whole
    // Still only one file: the failed attempt left no partial temporary file next to the settings
    // file.
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("quillo-settings.json")});
    // The dirty mark survives the failure, which is what lets the next synchronize write the
    // change.
    EXPECT_TRUE(store.hasUnsavedChanges());
    EXPECT_EQ(MtgUserDefaultUtils(store).audioPlaybackId(), QString(200, u'x'));  // not lost in memory
    // With room again the pending change is written.
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(MtgUserDefaultUtils(*std::make_unique<UserDefaults>(path())).audioPlaybackId(), QString(200, u'x'));
}

// A plain file named conf blocks the creation of the folder, so synchronize must return false and
// set lastError.
TEST_F(SettingsFile, FolderThatCannotBeMadeIsReported) {
    // A plain file stands where the configuration folder should be.
    writeAll(dir.path() + QStringLiteral("/conf"), "not a folder");
    UserDefaults store(path());
    store.setBool(QStringLiteral("ShowNowSpeaker"), true);
    EXPECT_FALSE(store.synchronize());
    EXPECT_FALSE(store.lastError().isEmpty());
    // The blocking file is left exactly as it was.
    EXPECT_EQ(readAll(dir.path() + QStringLiteral("/conf")), QByteArray("not a folder"));
}

// Registered defaults answer object() when nothing is stored, are not seen by storedObject, and
// are never written to the file.
TEST(UserDefaultsStore, RegisteredDefaultsAnswerMissesAndAreNeverWritten) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/s.json");
    UserDefaults store(path);
    store.registerDefaults(Value{{"ShowNowSpeaker", true}, {"videoListSelectIndex", 1}});
    EXPECT_EQ(*store.object(QStringLiteral("ShowNowSpeaker")), Value(true));
    EXPECT_FALSE(store.storedObject(QStringLiteral("ShowNowSpeaker")).has_value());
    store.setBool(QStringLiteral("ShowNowSpeaker"), false);
    EXPECT_EQ(*store.object(QStringLiteral("ShowNowSpeaker")), Value(false));
    // Removing the stored value makes object() fall back to the registered true again.
    store.removeObject(QStringLiteral("ShowNowSpeaker"));
    EXPECT_EQ(*store.object(QStringLiteral("ShowNowSpeaker")), Value(true));
    ASSERT_TRUE(store.synchronize());
    // The written file must not contain a key that was only registered.
    EXPECT_FALSE(readAll(path).contains("videoListSelectIndex"));
}

// --- typed readers ---------------------------------------------------------------------------------

struct ReaderCase {
    // The setting name, also used by readerAnswer to pick which typed reader to call.
    const char* key;
    std::optional<Value> stored;  // nothing = absent
    std::string expected;         // the reader's answer printed, "none" for no value
};

// Prints an optional integer in decimal, or "none", in the same form as the expected strings in
// the tables.
std::string show(const std::optional<qint64>& v) { return v ? std::to_string(*v) : "none"; }
template <typename E>
std::string showEnum(const std::optional<E>& v) {
    return v ? std::to_string(static_cast<qint64>(*v)) : "none";
}

// Maps each key to its typed reader; an unknown key yields "?", which matches no expected value
// and so fails that row.
std::string readerAnswer(const MtgUserDefaultUtils& u, const std::string& key) {
    if (key == "disPlayNameColor") return showEnum(u.displayNameColor());
    if (key == "disPlayNamePosition") return showEnum(u.displayNamePosition());
    // The font reader returns a plain value, not an optional, so a bad or missing entry shows up
    // as the default rather than as "none".
    if (key == "disPlayNameFont") return QString::number(u.displayNameFont()).toStdString();
    if (key == "audioPlaybackVolume") return std::to_string(u.audioPlaybackVolume());
    if (key == "audioRecordVolume") return std::to_string(u.audioRecordVolume());
    if (key == "videoRenderMode") return show(u.videoRenderMode());
    if (key == "videoProfileFromServer") return show(u.videoProfileFromServer());
    if (key == "firstCameraDeviceId") {
        const QString s = u.firstCameraDeviceId();
        // A null string means no value, while an empty stored string prints as "text:"; the
        // empty-string row relies on this difference.
        return s.isNull() ? "none" : "text:" + s.toStdString();
    }
    if (key == "sSToolbarFrame") {
        const auto f = u.ssToolbarFrame();
        // Prints "x,y wxh", for example "-20.5,30 300x40".
        return f ? QStringLiteral("%1,%2 %3x%4").arg(f->x()).arg(f->y()).arg(f->width()).arg(f->height()).toStdString()
                 : "none";
    }
    if (key == "videoListOneFrame") {
        const auto f = u.videoListOneFrame();
        return f ? QStringLiteral("%1x%2").arg(f->width()).arg(f->height()).toStdString() : "none";
    }
    return "?";
}

TEST(MtgUserDefaultUtils, TypedReaders) {
    // Some readers fall back to a default (color 3, position 0, font 16, volumes 60) when the
    // value is missing or of the wrong kind, but answer none when an integer is out of range, for
    // example color 5 or -1; whole doubles such as 2.0 or 75.0 count as integers, while 2.5 and
    // 75.5 do not.
    const ReaderCase cases[] = {
        {"disPlayNameColor", Value(4), "4"},
        {"disPlayNameColor", Value(0), "0"},
        {"disPlayNameColor", Value(5), "none"},
        {"disPlayNameColor", Value(-1), "none"},
        {"disPlayNameColor", std::nullopt, "3"},
        {"disPlayNameColor", Value("2"), "3"},   // a text is not an integer: WHITE
        {"disPlayNameColor", Value(2.5), "3"},
        {"disPlayNameColor", Value(2.0), "2"},   // a whole number sent as a double
        {"disPlayNameColor", Value(true), "3"},  // a flag is not a number
        {"disPlayNamePosition", Value(3), "3"},
        {"disPlayNamePosition", Value(4), "none"},
        {"disPlayNamePosition", std::nullopt, "0"},
        {"disPlayNameFont", std::nullopt, "16"},
        {"disPlayNameFont", Value(14.5), "14.5"},
        {"disPlayNameFont", Value(20), "20"},
        {"disPlayNameFont", Value(0.1), "16"},     // no 32-bit float holds 0.1 exactly
        {"disPlayNameFont", Value("14"), "16"},
        {"audioPlaybackVolume", std::nullopt, "60"},
        {"audioPlaybackVolume", Value(-5), "60"},
        {"audioPlaybackVolume", Value(0), "0"},
        {"audioPlaybackVolume", Value(75.0), "75"},
        {"audioPlaybackVolume", Value(75.5), "60"},
        {"audioRecordVolume", Value("80"), "60"},
        {"videoRenderMode", Value(3), "3"},
        {"videoRenderMode", Value(1.5), "none"},
        {"videoRenderMode", Value("3"), "none"},
        {"videoRenderMode", Value(1e300), "none"},
        {"videoProfileFromServer", std::nullopt, "none"},
        {"videoProfileFromServer", Value(std::uint64_t{18446744073709551615ull}), "none"},
        {"firstCameraDeviceId", Value(12), "none"},  // a number is not a text
        {"firstCameraDeviceId", Value(""), "text:"},
        {"videoListOneFrame", Value{{"width", 160}, {"height", 90.5}}, "160x90.5"},
        {"videoListOneFrame", Value{{"width", 160}}, "none"},                        // a key missing
        {"videoListOneFrame", Value{{"width", 160}, {"height", "90"}}, "none"},      // not numbers
        {"videoListOneFrame", Value::array({160, 90}), "none"},
        // Frames a window cannot take read as none: not finite, beyond the widget limit, no positive size.
        {"videoListOneFrame", Value{{"width", -160}, {"height", 90}}, "none"},
        {"videoListOneFrame", Value{{"width", 160}, {"height", 0}}, "none"},
        {"videoListOneFrame", Value{{"width", 1e308}, {"height", 90}}, "none"},
        {"sSToolbarFrame", Value{{"x", -20.5}, {"y", 30}, {"width", 300}, {"height", 40}}, "-20.5,30 300x40"},
        {"sSToolbarFrame", Value{{"x", -1e308}, {"y", 30}, {"width", 300}, {"height", 40}}, "none"},
        {"sSToolbarFrame", Value{{"x", 10}, {"y", 1e10}, {"width", 300}, {"height", 40}}, "none"},
        {"sSToolbarFrame", Value{{"x", 10}, {"y", 30}, {"width", -300}, {"height", 40}}, "none"},
        {"sSToolbarFrame", Value{{"x", 10}, {"y", 30}, {"width", 300}, {"height", -0.0}}, "none"},
    };
    for (const ReaderCase& c : cases) {
        // Each row uses a new store built on an empty path, so no row sees another row's value.
        UserDefaults store{QString()};
        // Rows with no stored value skip setObject, which tests the answer for a missing key.
        if (c.stored) store.setObject(QString::fromLatin1(c.key), *c.stored);
        EXPECT_EQ(readerAnswer(MtgUserDefaultUtils(store), c.key), c.expected)
            << c.key << " holding " << (c.stored ? c.stored->dump() : "nothing");
    }
}

// registerVideoListOneFrame supplies a default without marking the store dirty, while
// setVideoListOneFrame writes and synchronizes at once, as the fresh store reading 320x180
// confirms.
TEST(MtgUserDefaultUtils, FramesAreWrittenSynchronisedAndRegistered) {
    QTemporaryDir dir;
    UserDefaults store(dir.path() + QStringLiteral("/s.json"));
    MtgUserDefaultUtils utils(store);
    EXPECT_FALSE(utils.videoListOneFrame().has_value());
    utils.registerVideoListOneFrame(200, 112.5);
    EXPECT_EQ(utils.videoListOneFrame(), QSizeF(200, 112.5));
    EXPECT_FALSE(store.hasUnsavedChanges());  // registration writes nothing
    utils.setVideoListOneFrame(320, 180);
    EXPECT_FALSE(store.hasUnsavedChanges());  // written and synchronised at once
    // A temporary second store opened on filePath() reads the file directly, not the first store's
    // memory.
    EXPECT_EQ(MtgUserDefaultUtils(*std::make_unique<UserDefaults>(store.filePath())).videoListOneFrame(), QSizeF(320, 180));
}

// The cap is the stored videoProfileFromServer setting: a higher stored profile is lowered to it,
// a missing profile takes the cap, no cap leaves things as they are, and a cap of 0 always ends at
// profile 1.
TEST(MtgUserDefaultUtils, LimitVideoProfile) {
    struct Case {
        std::optional<qint64> cap;
        std::optional<qint64> stored;
        std::optional<qint64> after;
    } const cases[] = {
        {3, 4, 3},                        // above the cap: capped
        {3, 2, 2},                        // below: kept
        {3, 3, 3},
        {3, std::nullopt, 3},             // nothing stored: the cap
        {std::nullopt, 4, 4},             // no cap: unchanged
        {std::nullopt, std::nullopt, std::nullopt},
        {0, std::nullopt, 1},             // an unknown clarity: smooth, never profile 0
        {0, 3, 1},
        {0, 0, 1},                        // a stored 0 is mended too
    };
    for (const Case& c : cases) {
        // Each row starts a new store, so the cap and the profile from earlier rows do not carry
        // over.
        UserDefaults store{QString()};
        if (c.cap) store.setInteger(QStringLiteral("videoProfileFromServer"), *c.cap);
        if (c.stored) store.setCameraProfile(QStringLiteral("cam-1"), *c.stored);
        MtgUserDefaultUtils utils(store);
        utils.limitVideoProfile(QStringLiteral("cam-1"));
        EXPECT_EQ(utils.videoProfile(QStringLiteral("cam-1")), c.after)
            << "cap " << show(c.cap) << " stored " << show(c.stored);
    }
}

// Walks every key index from 0 to kMtgUserDefaultKeyCount - 1, checks that rawValue and
// MtgUserDefaultKeyFromRawValue undo each other, and collects the texts to look for duplicates.
TEST(MtgUserDefaultKey, RawValues) {
    QStringList texts;
    for (int i = 0; i < kMtgUserDefaultKeyCount; ++i) {
        const auto key = static_cast<MtgUserDefaultKey>(i);
        const QString text = rawValue(key);
        EXPECT_EQ(MtgUserDefaultKeyFromRawValue(text), key) << text.toStdString();
        texts << text;
    }
    texts.removeDuplicates();
    // If two keys shared a text, removing duplicates would make the list shorter than the key
    // count.
    EXPECT_EQ(texts.size(), kMtgUserDefaultKeyCount);
    EXPECT_EQ(rawValue(MtgUserDefaultKey::userDefaultKeySetShowNowSpeaker), QStringLiteral("ShowNowSpeaker"));
    EXPECT_EQ(rawValue(MtgUserDefaultKey::userDefaultKeySSToolbarFrame), QStringLiteral("sSToolbarFrame"));
    EXPECT_EQ(rawValue(MtgUserDefaultKey::userDefaultKeyDisPlayNameFont), QStringLiteral("disPlayNameFont"));
    // Lookup is exact: a different case, an empty string or a trailing space gives no key.
    for (const char* other : {"showNowSpeaker", "SSToolbarFrame", "displayNameFont", "", "videoProfileFromServer "}) {
        EXPECT_FALSE(MtgUserDefaultKeyFromRawValue(QString::fromLatin1(other)).has_value()) << other;
    }
}

}  // namespace
