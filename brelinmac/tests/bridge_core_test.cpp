// The bridge's message core and the main page's handlers, without a web view: the page's queue texts go in
// through flushMessageQueue, the scripts for the page come out of a recording delegate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigOption.h"
#include "LogRedact.h"
#include "bridge/JstBridgeUtils.h"
#include "bridge/TessamirBase.h"

using namespace brelin;
using Json = nlohmann::json;

namespace {

// Scripts handed to the page, decoded back to their message (the escaping undone as a script would).
struct PageRecorder : TessamirBaseDelegate {
    std::vector<std::string> scripts;
    std::vector<std::string>* events = nullptr;
    void _evaluateJavascript(const std::string& script) override {
        scripts.push_back(script);
        if (events) events->push_back("send " + message(scripts.size() - 1).dump());
    }
    // A single-quoted script string read the way JavaScript reads it.
    static std::string unescape(const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '\\' || i + 1 >= s.size()) {
                out.push_back(s[i]);
                continue;
            }
            const char c = s[++i];
            if (c == 'n')
                out += '\n';
            else if (c == 'r')
                out += '\r';
            else if (c == 'f')
                out += '\f';
            else if (c == 'u' && i + 4 < s.size() + 0 && s.compare(i + 1, 4, "2028") == 0)
                out += "\xE2\x80\xA8", i += 4;
            else if (c == 'u' && s.compare(i + 1, 4, "2029") == 0)
                out += "\xE2\x80\xA9", i += 4;
            else
                out.push_back(c);
        }
        return out;
    }
    Json message(size_t i) const {
        const std::string prefix = "QLNJSBridge._handleMessageFromNative('", suffix = "');";
        const std::string& s = scripts.at(i);
        EXPECT_EQ(s.rfind(prefix, 0), 0u) << s;
        EXPECT_EQ(s.substr(s.size() - suffix.size()), suffix) << s;
        const std::string body = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
        // No unescaped quote or line end may remain inside the string.
        for (size_t k = 0; k < body.size(); ++k) {
            if (body[k] == '\'' || body[k] == '\n' || body[k] == '\r') {
                EXPECT_TRUE(k > 0 && body[k - 1] == '\\') << body;
            }
        }
        return Json::parse(unescape(body));
    }
};

struct LogCatcher {
    std::vector<std::string> lines;
    LogCatcher() {
        TessamirBase::setLogSink([this](const std::string& l) { lines.push_back(l); });
    }
    ~LogCatcher() { TessamirBase::setLogSink(nullptr); }
    size_t count(const std::string& part) const {
        size_t n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
};

}  // namespace

TEST(BridgeCore, CallbackIdsCountFromOneAndRestartAfterReset) {
    PageRecorder page;
    TessamirBase base;
    base.setDelegate(&page);
    base.sendData(
        Json("a"), [](const BridgeValue&) {}, std::string("h"));
    base.sendData(
        std::nullopt, [](const BridgeValue&) {}, std::string("h"));
    base.sendData(std::nullopt, nullptr, std::string("plain"));
    base.sendData(Json(1), nullptr, std::nullopt);
    ASSERT_EQ(page.scripts.size(), 4u);
    EXPECT_EQ(page.message(0), Json({{"msgData", "a"}, {"callbackId", "objc_cb_1"}, {"handlerName", "h"}}));
    EXPECT_EQ(page.message(1),
              Json({{"callbackId", "objc_cb_2"}, {"handlerName", "h"}}));  // no data: no "msgData"
    EXPECT_EQ(page.message(2), Json({{"handlerName", "plain"}}));          // no callback: no id
    EXPECT_EQ(page.message(3), Json({{"msgData", 1}}));
    EXPECT_EQ(base.pendingCallbacks(), 2u);
    base.reset();
    EXPECT_EQ(base.pendingCallbacks(), 0u);
    base.sendData(
        std::nullopt, [](const BridgeValue&) {}, std::string("h"));
    EXPECT_EQ(page.message(4)["callbackId"], "objc_cb_1");
}

TEST(BridgeCore, EscapingKeepsEveryTextIntact) {
    struct Case {
        std::string in, escaped;
    } cases[] = {
        {"it's", "it\\'s"},
        {"back\\slash", "back\\\\slash"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\nb\rc\fd", "a\\nb\\rc\\fd"},
        {"x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},
        {"\xE2\x80\xA7 other", "\xE2\x80\xA7 other"},  // U+2027 stays
    };
    for (const auto& c : cases) EXPECT_EQ(TessamirBase::escapeForScript(c.in), c.escaped) << c.in;

    // Through the whole send: the page reads back exactly the text that was sent.
    PageRecorder page;
    TessamirBase base;
    base.setDelegate(&page);
    const std::string tricky =
        "quote ' dq \" bs \\ nl \n cr \r ff \f ls \xE2\x80\xA8 ps \xE2\x80\xA9 </script> \\'";
    base.sendData(Json(tricky), nullptr, std::string("h"));
    EXPECT_EQ(page.message(0)["msgData"], tricky);
}

TEST(BridgeCore, FlushDeliversCallsAndRepliesAndSkipsWhatIsNotAMessage) {
    struct Case {
        const char* name;
        std::optional<std::string> queue;
        std::vector<std::string> handled;  // "name:data" of each handler call, in order
        size_t scriptsOut;                 // replies sent to the page
        std::vector<std::string> warnings;
    } cases[] = {
        {"absent text", std::nullopt, {}, 0, {"got nil while fetching"}},
        {"empty text", std::string(""), {}, 0, {"got nil while fetching"}},
        {"not JSON", std::string("[{"), {}, 0, {}},
        {"no array", std::string(R"({"handlerName":"echo"})"), {}, 0, {}},
        {"second element a number",
         std::string(R"([{"handlerName":"echo","msgData":1},2,{"handlerName":"echo","msgData":"three"}])"),
         {"echo:1", "echo:\"three\""},
         0,
         {"Invalid NSNumber received: 2"}},
        {"unknown handler",
         std::string(R"([{"handlerName":"nope","callbackId":"p1"}])"),
         {},
         0,
         {"No handler for message from JS"}},
        {"names match exactly", std::string(R"([{"handlerName":"Echo"}])"), {}, 0, {"No handler"}},
        {"call without data", std::string(R"([{"handlerName":"echo"}])"), {"echo:none"}, 0, {}},
        {"call with callback",
         std::string(R"([{"handlerName":"echo","msgData":[1],"callbackId":"p7"}])"),
         {"echo:[1]"},
         1,
         {}},
        {"unknown reply dropped",
         std::string(R"([{"responseId":"objc_cb_99","responseData":1}])"),
         {},
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCatcher log;
        PageRecorder page;
        TessamirBase base;
        base.setDelegate(&page);
        std::vector<std::string> handled;
        base.registerHandler("echo", [&](const BridgeValue& data, const ResponseCallback& respond) {
            handled.push_back("echo:" + (data ? data->dump() : std::string("none")));
            respond(data);
        });
        base.flushMessageQueue(c.queue);
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(page.scripts.size(), c.scriptsOut);
        for (const auto& w : c.warnings) EXPECT_EQ(log.count(w), 1u) << w;
        if (c.warnings.empty()) {
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

TEST(BridgeCore, RepliesReachTheirCallbackOnceAndHandlersAnswerAsTheyAreCalled) {
    PageRecorder page;
    TessamirBase base;
    base.setDelegate(&page);
    std::vector<std::string> got;
    base.sendData(
        Json("q"), [&](const BridgeValue& v) { got.push_back(v ? v->dump() : "none"); }, std::string("ask"));
    base.flushMessageQueue(
        R"([{"responseId":"objc_cb_1","responseData":{"a":1}},{"responseId":"objc_cb_1","responseData":2}])");
    EXPECT_EQ(got, std::vector<std::string>{"{\"a\":1}"});  // the second reply finds no callback
    base.sendData(
        std::nullopt, [&](const BridgeValue& v) { got.push_back(v ? v->dump() : "none"); },
        std::string("ask"));
    base.flushMessageQueue(R"([{"responseId":"objc_cb_2"}])");
    EXPECT_EQ(got.back(), "none");

    // A handler that replies with no value, twice, and one called without a callback id.
    base.registerHandler("twice", [](const BridgeValue&, const ResponseCallback& respond) {
        respond(std::nullopt);
        respond(Json("again"));
    });
    const size_t before = page.scripts.size();
    base.flushMessageQueue(R"([{"handlerName":"twice","callbackId":"page-cb"},{"handlerName":"twice"}])");
    ASSERT_EQ(page.scripts.size(), before + 2);
    EXPECT_EQ(page.message(before), Json({{"responseId", "page-cb"}, {"responseData", nullptr}}));
    EXPECT_EQ(page.message(before + 1), Json({{"responseId", "page-cb"}, {"responseData", "again"}}));

    // Registering again replaces; a callback kept past the bridge's life answers into nothing.
    ResponseCallback kept;
    {
        TessamirBase shortLived;
        shortLived.setDelegate(&page);
        shortLived.registerHandler("keep", [&](const BridgeValue&, const ResponseCallback& r) { kept = r; });
        shortLived.flushMessageQueue(R"([{"handlerName":"keep","callbackId":"k"}])");
    }
    const size_t after = page.scripts.size();
    kept(Json(1));
    EXPECT_EQ(page.scripts.size(), after);
}

TEST(BridgeCore, NavigationAddressesAreClassifiedWithoutRegardToCase) {
    struct Case {
        const char* scheme;
        const char* host;
        BridgeUrlKind kind;
    } cases[] = {
        {"qlnjbscheme", "__queue_message__", BridgeUrlKind::QueueMessage},
        {"QLNJBSCHEME", "__QUEUE_MESSAGE__", BridgeUrlKind::QueueMessage},
        {"https", "__queue_message__", BridgeUrlKind::QueueMessage},
        {"HTTPS", "__Bridge_Loaded__", BridgeUrlKind::BridgeLoaded},
        {"qlnjbscheme", "return", BridgeUrlKind::Return},
        {"https", "return", BridgeUrlKind::Return},
        {"http", "__queue_message__", BridgeUrlKind::None},
        {"https", "127.0.0.1", BridgeUrlKind::None},
        {"file", "return", BridgeUrlKind::None},
        {"qlnjbscheme", "returns", BridgeUrlKind::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TessamirBase::classify(c.scheme, c.host), c.kind) << c.scheme << "://" << c.host;
        EXPECT_EQ(TessamirBase::isTessamirURL(c.scheme, c.host), c.kind != BridgeUrlKind::None);
    }
    EXPECT_TRUE(TessamirBase::isSchemeMatch("QlNjBsChEmE"));
}

TEST(BridgeCore, InlineQueueIsDecodedWholeOrNotAtAll) {
    struct Case {
        std::string address;
        std::optional<std::string> text;
    } cases[] = {
        {"qlnjbscheme://return/_fetchQueue/%5B%7B%22handlerName%22%3A%22overLoad%22%7D%5D",
         std::string(R"([{"handlerName":"overLoad"}])")},
        {"qlnjbscheme://return/_fetchQueue/%5B%22%C3%A9%E2%80%A8%22%5D",
         std::string("[\"\xC3\xA9\xE2\x80\xA8\"]")},
        {"qlnjbscheme://return/_fetchQueue/%255B", std::string("%5B")},  // decoded once
        {"https://return/anything", std::nullopt},                       // no prefix
        {"qlnjbscheme://return/_fetchQueue/%ZZ", std::nullopt},
        {"qlnjbscheme://return/_fetchQueue/%5", std::nullopt},
        {"qlnjbscheme://return/_fetchQueue/%C3%28", std::nullopt},  // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(TessamirBase::inlineQueueText(c.address), c.text) << c.address;

    PageRecorder page;
    TessamirBase base;
    base.setDelegate(&page);
    int calls = 0;
    bool hadData = true;
    base.registerHandler(
        "overLoad", [&](const BridgeValue& d, const ResponseCallback&) { ++calls, hadData = d.has_value(); });
    base.flushMessageQueue(TessamirBase::inlineQueueText(cases[0].address));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(hadData);
}

TEST(BridgeLog, LinesAreRedactedBeforeTheCut) {
    LogCatcher log;
    TessamirBase::enableLogging();
    PageRecorder page;
    TessamirBase base;
    base.setDelegate(&page);
    // {"handlerName":"h","msgData":"xxx..."}: 31 characters around the data.
    const std::string frame = R"({"handlerName":"h","msgData":""})";
    for (size_t total : {size_t(500), size_t(501)}) {
        log.lines.clear();
        base.sendData(std::nullopt, nullptr, std::string("h"));  // a short line first
        base.sendData(Json(std::string(total - frame.size(), 'x')), nullptr, std::string("h"));
        ASSERT_EQ(log.lines.size(), 2u);
        const std::string& line = log.lines[1];
        const std::string head = "TSMR SEND: ";
        if (total == 500) {
            EXPECT_EQ(line.size(), head.size() + 500) << line;
        } else {
            EXPECT_EQ(line.size(), head.size() + 500 + std::string(" [...]").size());
            EXPECT_EQ(line.substr(line.size() - 6), " [...]");
        }
    }
    // A secret far out in a long message is gone, not cut in half.
    log.lines.clear();
    base.sendData(Json({{"pad", std::string(480, 'p')}, {"meetingKey", "SECRET-KEY-VALUE"}}), nullptr,
                  std::string("h"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].find("SECRET"), std::string::npos) << log.lines[0];
    // Warnings carry the element, redacted too.
    log.lines.clear();
    base.flushMessageQueue(R"([{"handlerName":"none","msgData":{"token":"TOPSECRET"}}])");
    ASSERT_FALSE(log.lines.empty());
    for (const auto& l : log.lines) EXPECT_EQ(l.find("TOPSECRET"), std::string::npos) << l;
}

TEST(BridgeLog, RedactionTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"meetingKey":"abc","x":1})", R"({"meetingKey":"***","x":1})"},
        {R"({"meetingToken": {"meetingKey":"a","isHost":1}, "y":2})", R"({"meetingToken": "***", "y":2})"},
        {R"({"signKey":"k","siteToken":"t","token":"u"})",
         R"({"signKey":"***","siteToken":"***","token":"***"})"},
        {R"({"meetingPwd":"1234","hostPwd":5678,"userPassword":"p"})",
         R"({"meetingPwd":"***","hostPwd":"***","userPassword":"***"})"},
        {"a?siteKey=http://h&nonce=150&curTime=1&siteToken=abcdef&site=1",
         "a?siteKey=http://h&nonce=150&curTime=1&siteToken=***&site=1"},
        {"ovmtg5://join?v=1&site=http://h&accessCode=0a1b2c&api=1",
         "ovmtg5://join?v=1&site=http://h&accessCode=***&api=1"},
        {R"(joinMeeting called: {\"meetingKey\":\"abc\",\"n\":1})",
         R"(joinMeeting called: {\"meetingKey\":\"***\",\"n\":1})"},
        {"{\n  \"roomKey\": \"s1.x.y\",\n  \"name\": \"Ann\"\n}",
         "{\n  \"roomKey\": \"***\",\n  \"name\": \"Ann\"\n}"},
        {R"({"meetingPwd":"a\"b","z":"ok"})", R"({"meetingPwd":"***","z":"ok"})"},
        {"meetingPwd=***", "meetingPwd=***"},
        {R"({"handlerName":"token","siteKey":"http://x"})",
         R"({"handlerName":"token","siteKey":"http://x"})"},
        {"no secrets here: tokens are words", "no secrets here: tokens are words"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.in), c.out) << c.in;
    EXPECT_EQ(cutForLog("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 3),
              "\xF0\x9F\x98\x80 [...]");  // a pair is two units
}

namespace {

struct RecordingDelegate : JsBridgeDeleagte {
    std::vector<std::string>* events;
    explicit RecordingDelegate(std::vector<std::string>* e) : events(e) {}
    void add(const std::string& op, const std::string& data) { events->push_back(op + " " + data); }
    static std::string v(const BridgeValue& d) { return d ? d->dump() : "none"; }
    void onJsbridgeJoinMeeting(bool e, const std::string& d) override {
        add("join", (e ? "error:" : "ok:") + d);
    }
    void onJsbridgeScan(const std::string& d) override { add("scan", d); }
    void onJsbridgeSwitchSite(const BridgeValue& d) override { add("switchSite", v(d)); }
    void onJsbridgeContact(const std::string& d) override { add("contact", d); }
    void onJsbridgeUpdataNewVirson(const BridgeValue& d) override { add("update", v(d)); }
    void onJsbridgeOverLoad(const BridgeValue& d) override { add("overLoad", v(d)); }
    void onJsbridgeCancelShortLink(const BridgeValue& d) override { add("cancelShortLink", v(d)); }
    void onJsbridgeAgreementBack(const BridgeValue& d) override { add("agreementBack", v(d)); }
    void onJsbridgeSetWhiteStatusColor(const BridgeValue& d) override { add("white", v(d)); }
    void onJsbridgeSetBlackStatusColor(const BridgeValue& d) override { add("black", v(d)); }
    void onJsbridgeShareMeetingInfo(bool e, const std::string& d) override {
        add("shareMeeting", (e ? "error:" : "ok:") + d);
    }
    void onJsbridgeShareLiveInfo(bool e, const std::string& d) override {
        add("shareLive", (e ? "error:" : "ok:") + d);
    }
    void onJsbridgeVersionInfo(const BridgeValue& d) override { add("version", v(d)); }
    void onJsbridgePermitSdk(const BridgeValue& d) override { add("permitSdk", v(d)); }
};

struct RecordingFiles : MainPageFileOperations {
    std::vector<std::string>* events;
    explicit RecordingFiles(std::vector<std::string>* e) : events(e) {}
    std::optional<std::string> readAddress(const std::string& a) override { return "bytes of " + a; }
    void saveFileData(const std::string& n, const std::optional<std::string>& c) override {
        events->push_back("saveData " + n + " " + c.value_or("none"));
    }
    void saveFileFromUrl(const std::string& n, const std::string& u, const std::string& t) override {
        events->push_back("saveUrl [" + n + "] " + u + " [" + t + "]");
    }
    bool selectFile(const std::string& u, const std::string& t,
                    std::function<void(const std::string&)> result, std::function<void()> picked) override {
        events->push_back("selectFile " + u + " " + t);
        picked();
        result("uploaded");
        return true;
    }
    bool selectUploadFile(const std::string& u, const std::string& t,
                          std::function<void(const std::string&)> result,
                          std::function<void()> started) override {
        events->push_back("selectUploadFile " + u + " " + t);
        started();
        result("image uploaded");
        return true;
    }
};

}  // namespace

TEST(MainPageHandlers, EachHandlerActsAndRepliesInItsOrder) {
    std::vector<std::string> events, console, opened;
    setConsoleSink([&](const std::string& l) { console.push_back(l); });
    PageRecorder page;
    page.events = &events;
    TessamirBase base;
    base.setDelegate(&page);
    auto delegate = std::make_shared<RecordingDelegate>(&events);
    RecordingFiles files(&events);
    MainPageFileOperations::setShared(&files);
    auto utils = std::make_shared<JstBridgeUtils>();
    utils->_jsbridge = &base;
    utils->_jsBridgeDelegate = delegate;
    utils->openExternal = [&](const std::string& u) { opened.push_back(u); };
    utils->siteAddress = "https://127.0.0.1";
    utils->registerHandlers();

    auto reply = [](const char* text) {
        return "send " + Json({{"responseId", "c"}, {"responseData", text}}).dump();
    };
    struct Case {
        const char* name;
        const char* msg;  // the element without handlerName/callbackId, as JSON members
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"joinMeeting",
         R"("msgData":{"b":1,"a":[true]})",
         {reply("joinMeeting response to js"), R"(join ok:{"a":[true],"b":1})"}},
        {"joinMeeting", R"("msgData":"{\"a\":1}")", {reply("joinMeeting response to js"), "join error:"}},
        {"joinMeeting", R"("msgData":[1,2])", {reply("joinMeeting response to js"), "join ok:[1,2]"}},
        {"joinMeeting", "", {reply("joinMeeting response to js"), "join error:"}},
        {"scan", R"("msgData":"code")", {"scan code", reply("scan response to js")}},
        {"scan", R"("msgData":5)", {reply("scan response to js")}},
        {"switchSite", "", {"switchSite none", reply("set response to js")}},
        {"contact", R"("msgData":{"x":1})", {reply("set response to js")}},
        {"contact", R"("msgData":"us")", {"contact us", reply("set response to js")}},
        {"updataNewVirson", R"("msgData":1)", {"update 1", reply("set response to js")}},
        {"overLoad", R"("msgData":null)", {"overLoad null", reply("set response to js")}},
        {"cancleShortLink", R"("msgData":"x")", {"cancelShortLink \"x\""}},
        {"agreementBack", "", {"agreementBack none"}},
        {"setWhiteStatusColor", R"("msgData":1)", {"white 1"}},
        {"setBlackStatusColor", R"("msgData":2)", {"black 2"}},
        {"shareMeetingInfo",
         R"("msgData":{"m":1})",
         {reply("share response to js"), R"(shareMeeting ok:{"m":1})"}},
        {"shareLiveInfo", R"("msgData":3)", {reply("share response to js"), "shareLive error:"}},
        {"versionInfo", R"("msgData":"1.0")", {"version \"1.0\"", reply("versionInfo response to js")}},
        {"tuneUpSdk", R"("msgData":{})", {"permitSdk {}"}},
        {"macJumpVideoDownload", R"("msgData":"https://127.0.0.1/v.mp4")", {}},
        {"macJumpVideoDownload", R"("msgData":"file:///etc/passwd")", {}},
        {"macJsBridgeImgDownload",
         R"("msgData":"{\"fileData\":\"data:x\",\"fileName\":\"a.png\"}")",
         {"saveData a.png bytes of data:x"}},
        {"macJsBridgeDownload", R"("msgData":{"fileUrl":"u"})", {}},  // an object, not a text holding one
        {"macJsBridgeDownload", R"("msgData":"{\"fileUrl\":\"u\"}")", {"saveUrl [] u []"}},
        {"macJsBridgeUpload", R"("msgData":"{\"fileUrl\":\"u\"}")", {}},  // no token
        {"macJsBridgeUpload",
         R"("msgData":"{\"fileUrl\":\"u\",\"token\":\"t\"}")",
         {"selectFile u t",
          "send " +
              Json({{"msgData", ""}, {"callbackId", "objc_cb_1"}, {"handlerName", "messageJSBrige"}}).dump(),
          reply("uploaded")}},
        {"jsBridgeUploadBg",
         R"("msgData":"{\"fileUrl\":\"u\",\"token\":\"t\"}")",
         {"selectUploadFile u t",
          "send " +
              Json({{"msgData", ""}, {"callbackId", "objc_cb_2"}, {"handlerName", "messageJSBrige"}}).dump(),
          reply("image uploaded")}},
        {"exitMeeting", "", {}},  // a native-to-page name: no handler
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.msg);
        events.clear();
        std::string element = std::string(R"({"handlerName":")") + c.name + R"(","callbackId":"c")";
        if (*c.msg) element += std::string(",") + c.msg;
        base.flushMessageQueue("[" + element + "}]");
        EXPECT_EQ(events, c.events);
    }
    EXPECT_EQ(opened, std::vector<std::string>{"https://127.0.0.1/v.mp4"});

    // Console lines: one per call with its prefix; the invalid join noted.
    auto has = [&](const std::string& l) {
        return std::find(console.begin(), console.end(), l) != console.end();
    };
    EXPECT_TRUE(has("joinMeeting called: [1,2]"));
    EXPECT_TRUE(has("is not a valid json object"));
    EXPECT_TRUE(has("setSite called: (null)"));
    EXPECT_TRUE(has("scan called: code"));

    // Native-to-page calls print the page's reply.
    console.clear();
    events.clear();
    utils->exitMeeting();
    const Json sent = page.message(page.scripts.size() - 1);
    EXPECT_EQ(sent["handlerName"], "exitMeeting");
    EXPECT_FALSE(sent.contains("msgData"));
    base.flushMessageQueue(
        Json::array({{{"responseId", sent["callbackId"]}, {"responseData", "done"}}}).dump());
    EXPECT_TRUE(has("exitMeeting response done ")) << (console.empty() ? "" : console.back());

    // Without a delegate the handlers still reply.
    delegate.reset();
    events.clear();
    base.flushMessageQueue(R"([{"handlerName":"overLoad","callbackId":"c"}])");
    EXPECT_EQ(events, std::vector<std::string>{reply("set response to js")});
    MainPageFileOperations::setShared(nullptr);
    setConsoleSink(nullptr);
}

TEST(ConfigOptionTest, JoinDataTable) {
    struct Case {
        const char* name;
        const char* text;
        ConfigOption expected;
    };
    ConfigOption full;
    full.dispalyName = "A";
    full.isSelfHost = true;
    full.isSelfAssistant = true;
    full.chatPermission = 0;
    full.askPermission = 1;
    full.hasSystemNotifyPermission = 1;
    full.isLive = true;
    full.chatUrl = "c";
    full.sorvConfig = {"s", "d", "u"};
    auto with = [](auto change) {
        ConfigOption o;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"the whole example",
         R"({"displayName":"A","chatUrl":"c","sorvConfig":{"signKey":"s","download":"d","upload":"u"},
             "meetingToken":{"isHost":"1","userType":2,"permissions":{"mcChat":1,"liveChatAsk":"1","liveBroadcast":"1"}}})",
         full},
        {"a file-service member that is not a text",
         R"({"sorvConfig":{"signKey":"s","download":"d","upload":5}})", ConfigOption()},
        {"chatSystem x", R"({"meetingToken":{"permissions":{"chatSystem":"x"}}})",
         with([](ConfigOption& o) { o.hasSystemNotifyPermission = 0; })},
        {"chatSystem text 2", R"({"meetingToken":{"permissions":{"chatSystem":"2"}}})",
         with([](ConfigOption& o) { o.hasSystemNotifyPermission = 2; })},
        {"chatSystem 2", R"({"meetingToken":{"permissions":{"chatSystem":2}}})",
         with([](ConfigOption& o) { o.hasSystemNotifyPermission = 2; })},
        {"chatSystem 2.0", R"({"meetingToken":{"permissions":{"chatSystem":2.0}}})",
         with([](ConfigOption& o) { o.hasSystemNotifyPermission = 2; })},
        {"chatSystem 2.5", R"({"meetingToken":{"permissions":{"chatSystem":2.5}}})", ConfigOption()},
        {"chatSystem null", R"({"meetingToken":{"permissions":{"chatSystem":null}}})", ConfigOption()},
        {"chatSystem true", R"({"meetingToken":{"permissions":{"chatSystem":true}}})", ConfigOption()},
        {"mcChat text", R"({"meetingToken":{"permissions":{"mcChat":" -12abc"}}})",
         with([](ConfigOption& o) { o.chatPermission = -12; })},
        {"isHost 2", R"({"meetingToken":{"isHost":2,"userType":"2"}})",
         with([](ConfigOption& o) { o.isSelfAssistant = true; })},
        {"permissions not an object", R"({"meetingToken":{"isHost":1,"permissions":[1]}})",
         with([](ConfigOption& o) { o.isSelfHost = true; })},
        {"meetingToken a text", R"({"displayName":"B","meetingToken":"{\"isHost\":1}"})",
         with([](ConfigOption& o) { o.dispalyName = "B"; })},
        {"displayName a number", R"({"displayName":7})", ConfigOption()},
        {"not an object", R"([{"displayName":"A"}])", ConfigOption()},
        {"not JSON", "{displayName", ConfigOption()},
        {"a JSON string", R"("text")", ConfigOption()},
    };
    for (const auto& c : cases) EXPECT_EQ(ConfigOption::fromJoinText(c.text), c.expected) << c.name;
    EXPECT_EQ(integerValueOf("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(integerValueOf("-99999999999999999999"), INT64_MIN);
    EXPECT_EQ(integerValueOf("+7"), 7);
    EXPECT_EQ(integerValueOf(""), 0);
}
