// The rules of chat file transfers: the upload's signature and fields, the replies, the download's address
// and the file name it lands under in Downloads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "AppHelpers.h"
#include "ChatFileRules.h"
#include "MessageManager.h"
#include "QuilloLanguage.h"

using namespace chatfiles;

// The sign is the MD5 hex of "bizCode=upload_file&orginFileName=" plus the name, with the key
// appended directly and no separator. So "report.pdf" with key "k3y" is signed over
// "...report.pdfk3y". Sizes up to 104,858,623 bytes pass, and 104,858,624 is the first refused.
TEST(ChatRules, UploadSignAndSizeLimit) {
    const auto fields = uploadFields("report.pdf", "k3y");
    EXPECT_EQ(fields.at("bizCode"), "upload_file");
    EXPECT_EQ(fields.at("orginFileName"), "report.pdf");
    EXPECT_EQ(fields.at("sign"), md5Hex("bizCode=upload_file&orginFileName=report.pdfk3y"));
    // Names with & and = are signed raw.
    EXPECT_EQ(uploadFields("a&b=c.txt", "k").at("sign"),
              md5Hex("bizCode=upload_file&orginFileName=a&b=c.txtk"));
    EXPECT_TRUE(uploadSizeAccepted(0));
    EXPECT_TRUE(uploadSizeAccepted(104'858'623));
    EXPECT_FALSE(uploadSizeAccepted(104'858'624));
}

// A reply is ok only when "code" is the integer 0. "data" is kept only when it is an object, so a
// missing or array data gives an empty object. A string "0" code fails with -1 but keeps a string
// message. A non-string message, a non-object body or unparseable text gives -1 with "request
// failed.".
TEST(ChatRules, UploadReplies) {
    struct Case {
        const char* body;
        bool ok;
        int64_t code;
        const char* message;
        nlohmann::json data;
    };
    const std::vector<Case> cases{
        {R"({"code":0,"data":{"token":"t","sorvFileId":"f"}})",
         true,
         0,
         "",
         {{"token", "t"}, {"sorvFileId", "f"}}},
        {R"({"code":0})", true, 0, "", nlohmann::json::object()},
        {R"({"code":0,"data":[1]})", true, 0, "", nlohmann::json::object()},
        {R"({"code":403})", false, 403, "", nlohmann::json::object()},
        {R"({"code":"0","message":"odd"})", false, -1, "odd", nlohmann::json::object()},
        {R"({"message":5})", false, -1, "request failed.", nlohmann::json::object()},
        {"42", false, -1, "request failed.", nlohmann::json::object()},
        {"<html>", false, -1, "request failed.", nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const UploadReply r = parseUploadReply(c.body);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, QString::fromUtf8(c.message));
        EXPECT_EQ(r.data, c.data);
    }
}

// The id is percent-encoded as one path segment, so "../x" becomes "..%2Fx" and cannot climb. The
// token follows as token=, then v=1.0, then the encoded name as a bare last query item.
// encodeQuery escapes spaces and a lone "%" but keeps "?", "&" and "=" as separators.
TEST(ChatRules, AddressesEncodeEachValue) {
    EXPECT_EQ(downloadAddress("http://h/dl", "42", "tok", "my file.pdf"),
              "http://h/dl/42?token=tok&v=1.0&my%20file.pdf");
    // A token or a name with query characters stays one value.
    EXPECT_EQ(downloadAddress("http://h/dl", "../x", "a&b=c#", "x&y.pdf"),
              "http://h/dl/..%2Fx?token=a%26b%3Dc%23&v=1.0&x%26y.pdf");
    EXPECT_EQ(encodeQuery("http://h/up load?x=1&y=%"), "http://h/up%20load?x=1&y=%25");
}

// safeFileName keeps only the text after the last "/" or "\", and drops control characters such as
// "\n" and "\t". It falls back to "download" when the result is empty, "." or "..".
TEST(ChatRules, DownloadNames) {
    struct NameCase {
        const char* page;
        const char* base;
    };
    for (const auto& c : std::vector<NameCase>{{"a.pdf", "a.pdf"},
                                               {"../x", "x"},
                                               {"a/b", "b"},
                                               {"..", "download"},
                                               {"", "download"},
                                               {"a\\..\\b.txt", "b.txt"},
                                               {"x\n\ty", "xy"},
                                               {".", "download"}})
        EXPECT_EQ(safeFileName(c.page), QString::fromUtf8(c.base)) << c.page;
    // "(n)" goes before the last dot, so "archive.tar.gz" becomes "archive.tar(1).gz". It is
    // appended instead when there is no dot, when the only dot leads, as in ".profile", or when
    // the dot ends the name.
    struct NumberCase {
        const char* name;
        int n;
        const char* result;
    };
    for (const auto& c : std::vector<NumberCase>{{"a.pdf", 1, "a(1).pdf"},
                                                 {"archive.tar.gz", 1, "archive.tar(1).gz"},
                                                 {"README", 2, "README(2)"},
                                                 {".profile", 1, ".profile(1)"},
                                                 {"a.", 1, "a.(1)"}})
        EXPECT_EQ(numberedName(c.name, c.n), QString::fromUtf8(c.result)) << c.name;

    QTemporaryDir dir;
    auto touch = [&](const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    // With a.pdf and a(2).pdf present, the first free name is a(1).pdf. The second call then skips
    // a(1), held by the first reservation, and a(2), made here, to reach a(3).
    touch("a.pdf");
    touch("a(2).pdf");
    EXPECT_EQ(QFileInfo(*reserveDownloadTarget(dir.path(), "a.pdf")).fileName(), "a(1).pdf");
    EXPECT_EQ(QFileInfo(*reserveDownloadTarget(dir.path(), "a.pdf")).fileName(),
              "a(3).pdf");  // reserved above
    touch("archive.tar.gz");
    EXPECT_EQ(QFileInfo(*reserveDownloadTarget(dir.path(), "archive.tar.gz")).fileName(),
              "archive.tar(1).gz");
    touch("README");
    EXPECT_EQ(QFileInfo(*reserveDownloadTarget(dir.path(), "README")).fileName(), "README(1)");
    // A link in the way is never followed: the next name is taken.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("l.txt")));
    // l.txt is a dangling link, so its name counts as taken even though its target does not exist.
    // Its target "elsewhere" must still be absent afterwards, which shows nothing was written
    // through the link.
    EXPECT_EQ(QFileInfo(*reserveDownloadTarget(dir.path(), "l.txt")).fileName(), "l(1).txt");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("elsewhere")));
    // A folder that cannot hold the file yields no target rather than a path.
    EXPECT_FALSE(reserveDownloadTarget("/proc/nonexistent-dir", "a.pdf").has_value());
}

// The text depends on the language switch at call time. An unknown key comes back as the key
// itself.
TEST(ChatRules, TextsOfTheAssets) {
    QuilloLanguage::setSimplifiedChineseForTests(true);
    EXPECT_EQ(messageUIText("chat_all_user"), QString::fromUtf8("所有人"));
    QuilloLanguage::setSimplifiedChineseForTests(false);
    EXPECT_EQ(messageUIText("chat_all_user"), "Everyone");
    EXPECT_EQ(messageUIText("no_such_key"), "no_such_key");
}
