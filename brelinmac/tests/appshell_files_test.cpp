// The site page's file controls through the whole application under an Xvfb of the test's own: a picture and a
// spreadsheet chosen in the application's open panel go up to the devserver's file folder, a refused picture
// and a cancelled panel send nothing, and the file and the picture come back byte-equal into the files the
// save panel names. Then the devserver's file routes on their own: the token, the size limit and base names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AppProcess.h"
#include "DevServerProcess.h"
#include "XvfbServer.h"

using brelintest::AppProcess;
using brelintest::waitUntil;
using Json = nlohmann::json;

namespace {

// status stays 0 when no status line could be read.
struct Reply {
    int status = 0;
    std::string body;
};

// One HTTP/1.0 exchange on loopback.
Reply http(int port, const std::string& method, const std::string& path, const std::string& headers,
           const std::string& body = "") {
    // If connect fails, raw stays empty, so the reply has status 0 and an empty body.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string raw;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // HTTP/1.0 makes the server close after answering, which lets the read loop below stop at
        // end of stream. Content-Length is always sent, and is 0 for a GET.
        const std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        size_t sent = 0;
        while (sent < req.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // would end the test process. A failed send stops the loop, leaving a partial request.
            const ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        char buf[65536];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, size_t(n));
    }
    close(fd);
    Reply r;
    // The status starts at offset 9, so for "HTTP/1.0 200 OK", atoi reads "200 OK" as 200. The
    // size check keeps those digits inside the string.
    if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12) r.status = std::atoi(raw.c_str() + 9);
    const auto at = raw.find("\r\n\r\n");
    // Everything after the first blank line is the body; the headers are dropped.
    if (at != std::string::npos) r.body = raw.substr(at + 4);
    return r;
}

// A multipart body with a token field and then a file field. fileName is inserted as given, so
// names like ".." or "../../escape.png" reach the server unchanged.
Reply upload(int port, const std::string& token, const std::string& fileName, const std::string& bytes) {
    const std::string b = "Boundary-test";
    const std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + token +
                             "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                             fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" +
                             b + "--";
    return http(port, "POST", "/site/upload", "Content-Type: multipart/form-data; boundary=" + b + "\r\n", body);
}

// A missing file reads as an empty string, which never equals a non-empty expected content.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Deterministic bytes for each seed. For seed 1 the first three bytes are 1, 132 and 263 % 251 =
// 12. Every byte is below 251.
std::string bytes(size_t n, int seed) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = char((i * 131 + size_t(seed)) % 251);
    return out;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace

TEST(SiteFiles, ThePageUploadsAndDownloadsThroughTheApplication) {
    tyxtest::XvfbServer xvfb("1600x1000x24");
    if (!xvfb.Started()) GTEST_SKIP() << "Xvfb is not installed";
    const std::string dir = QDir::homePath().toStdString() + "/files";
    const std::string home = dir + "/app-home", data = dir + "/data", mine = dir + "/mine";
    // The runtime folder used as XDG_RUNTIME_DIR gets mode 700, which Qt expects of that folder.
    ASSERT_EQ(system(("mkdir -p " + home + "/run " + mine + " && chmod 700 " + dir + " " + home + "/run").c_str()), 0);
    devserver::testing::DevServerProcess server;
    ASSERT_TRUE(server.Start({"--data-dir", data})) << server.Error();
    const int port = server.Port("http");
    const std::string site = "http://127.0.0.1:" + std::to_string(port);
    // The devserver's upload folder, where stored files are compared with their sources.
    const std::string stored = data + "/site-files/";

    // exitcode=0 is appended so leak reports do not change the exit status checked at the end.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    AppProcess app({BRELINMAC_BINARY, "--site", site, "--automation"},
                   {"LSAN_OPTIONS=" + std::string(lsan ? lsan : "") + ":exitcode=0", "DISPLAY=" + xvfb.Name(),
                    "QT_QPA_PLATFORM=xcb", "OVRTC_REAL_DEVICES=0", "HOME=" + home,
                    "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache",
                    "XDG_DATA_HOME=" + home + "/.local/share", "XDG_RUNTIME_DIR=" + home + "/run",
                    "QTWEBENGINE_DISABLE_SANDBOX=1"},
                   dir + "/app.out");
    ASSERT_TRUE(app.waitEv("pageLoaded", 90)) << app.why();

    // A missing or unparsable window.fileEvents gives an empty array, so counts start at 0.
    auto fileEvents = [&app] {
        const auto r = app.pageJs("JSON.stringify(window.fileEvents)");
        return r && r->is_string() ? Json::parse(r->get<std::string>(), nullptr, false) : Json::array();
    };
    // Presses the page's button, answers the panel the application shows (an empty path cancels it) and
    // returns that panel.
    auto press = [&app](const std::string& button, const std::string& answer) {
        // The event count is taken before the click so that waitEv only looks at panels shown
        // after it.
        const size_t from = app.events().size();
        app.pageJs("document.getElementById('" + button + "').click(); true");
        const auto panel = app.waitEv("filePanel", 30, from);
        if (panel) {
            EXPECT_TRUE(app.ask({{"cmd", "filePanel"}, {"path", answer}}, "filePanelAnswered"));
        }
        return panel;
    };
    auto setName = [&app](const std::string& name) {
        // The name is placed inside a single-quoted JavaScript string without escaping, so it must
        // hold no quote.
        app.pageJs("document.getElementById('fileName').value = '" + name + "'; true");
    };

    // huge.png is 5 MiB plus one byte, one byte over the page's picture limit.
    const std::string picture = bytes(70000, 1), sheet = bytes(300000, 2);
    writeFile(mine + "/holiday.png", picture);
    writeFile(mine + "/report.xlsx", sheet);
    writeFile(mine + "/huge.png", bytes(5 * 1024 * 1024 + 1, 3));

    struct Upload {
        const char* step;
        const char* button;
        const char* handler;
        std::string file;
        int code;              // the page's answer
        const char* storedAs;  // nullptr: nothing stored
    };
    const Upload uploads[] = {
        {"picture", "uploadPicture", "jsBridgeUploadBg", mine + "/holiday.png", 200, "holiday.png"},
        {"spreadsheet", "uploadSheet", "macJsBridgeUpload", mine + "/report.xlsx", 200, "report.xlsx"},
        {"picture over 5 MB", "uploadPicture", "jsBridgeUploadBg", mine + "/huge.png", 999, nullptr},
    };
    for (const Upload& u : uploads) {
        SCOPED_TRACE(u.step);
        // Events from earlier steps are skipped by starting at this index.
        const size_t before = fileEvents().size();
        const auto panel = press(u.button, u.file);
        ASSERT_TRUE(panel) << app.why();
        EXPECT_EQ((*panel)["mode"], "openFile");
        Json answer;
        ASSERT_TRUE(waitUntil(
            [&] {
                const Json all = fileEvents();
                // If several events match, the last one from this handler after before is kept.
                for (size_t i = before; i < all.size(); ++i)
                    if (all[i].value("handlerName", "") == u.handler) answer = all[i];
                return !answer.is_null();
            },
            60))
            << app.why();
        EXPECT_EQ(answer["reply"].value("code", 0), u.code) << answer.dump();
        // The page heard of the chosen file before the answer, and only of a file that went up.
        const Json all = fileEvents();
        // The first new event must be the messageJSBrige notice for a stored upload; the refused
        // picture must not start with one.
        const bool told = all.size() > before && all[before].value("handlerName", "") == "messageJSBrige";
        EXPECT_EQ(told, u.storedAs != nullptr) << all.dump();
        if (u.storedAs) {
            EXPECT_EQ(answer["reply"]["fileName"], u.storedAs);
            EXPECT_TRUE(readAll(stored + u.storedAs) == readAll(u.file)) << readAll(stored + u.storedAs).size();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(stored + "huge.png"));

    // A cancelled panel sends nothing.
    {
        const size_t before = fileEvents().size();
        ASSERT_TRUE(press("uploadSheet", ""));
        // A fixed pause, since a cancelled panel produces no event to wait for.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(fileEvents().size(), before) << fileEvents().dump();
    }

    // Both come back into the files the save panel names.
    struct Download {
        const char* step;
        const char* button;
        const char* name;
        std::string to;
        // A reference to sheet or picture, both of which outlive this array.
        const std::string& content;
    };
    const Download downloads[] = {
        {"download the file", "downloadFile", "report.xlsx", mine + "/saved-report.xlsx", sheet},
        {"save the picture", "downloadPicture", "holiday.png", mine + "/saved-holiday.png", picture},
    };
    for (const Download& d : downloads) {
        SCOPED_TRACE(d.step);
        // The fileName field names the stored file that the button fetches.
        setName(d.name);
        const auto panel = press(d.button, d.to);
        ASSERT_TRUE(panel) << app.why();
        EXPECT_EQ((*panel)["mode"], "saveFile");
        // Polls until the saved file holds exactly the original bytes, since the write may still
        // be in progress.
        ASSERT_TRUE(waitUntil([&] { return readAll(d.to) == d.content; }, 60))
            << readAll(d.to).size() << " bytes\n"
            << app.why();
    }

    // The routes themselves: the page's token, base names only, the size limit.
    const auto token = app.pageJs("fileToken");
    ASSERT_TRUE(token && token->is_string() && token->get<std::string>().size() == 32);
    const std::string t = token->get<std::string>();
    struct Route {
        const char* step;
        std::function<Reply()> call;
        int status;
    };
    // The limit on this route is 8 MiB, above the page's 5 MB picture limit. A name that climbs
    // out is cut to its base name and stored as escape.png in the upload folder, which the checks
    // below confirm.
    const Route routes[] = {
        {"upload with another token", [&] { return upload(port, std::string(32, 'a'), "x.png", "abc"); }, 403},
        {"upload without a token", [&] { return upload(port, "", "x.png", "abc"); }, 403},
        {"upload over the limit", [&] { return upload(port, t, "big.bin", bytes(8 * 1024 * 1024 + 1, 4)); }, 413},
        {"upload of a name that is only dots", [&] { return upload(port, t, "..", "abc"); }, 400},
        {"upload climbing out", [&] { return upload(port, t, "../../escape.png", "abc"); }, 200},
        {"download without the token", [&] { return http(port, "GET", "/site/files/holiday.png", ""); }, 403},
        {"download climbing out",
         [&] { return http(port, "GET", "/site/files/..%2F..%2Fapp.out", "Authorization: " + t + "\r\n"); }, 404},
        {"download of a missing file",
         [&] { return http(port, "GET", "/site/files/none.png", "Authorization: " + t + "\r\n"); }, 404},
    };
    for (const Route& r : routes) {
        const Reply reply = r.call();
        EXPECT_EQ(reply.status, r.status) << r.step << ": " << reply.body;
    }
    EXPECT_FALSE(std::filesystem::exists(stored + "x.png"));
    EXPECT_FALSE(std::filesystem::exists(stored + "big.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/escape.png"));
    EXPECT_FALSE(std::filesystem::exists(data + "/escape.png"));
    EXPECT_EQ(readAll(stored + "escape.png"), "abc");
    // The token goes bare in the Authorization header, with no scheme word.
    const Reply back = http(port, "GET", "/site/files/holiday.png", "Authorization: " + t + "\r\n");
    EXPECT_EQ(back.status, 200);
    EXPECT_TRUE(back.body == picture) << back.body.size();

    // The application is asked to quit, then both processes must end with 0.
    app.send({{"cmd", "quit"}});
    EXPECT_EQ(app.waitExit(40), 0) << app.why();
    EXPECT_EQ(server.Stop(), 0);
}
