// What a hostile page can send through the bridge's message core, without a web view: messages too deep or
// too large are refused with an error reply before any parse, a flood is handled in order over several
// turns, a handler that ends the bridge ends its loop at once, the log stays short; the open-address rules
// and the save panel's name; the outside-JSON bounds.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JsonLimits.h"
#include "LogRedact.h"
#include "bridge/JstBridgeUtils.h"
#include "bridge/TessamirBase.h"

using namespace brelin;
using Json = nlohmann::json;

namespace {

// The page's side: each script's message decoded back (the script's escaping undone), and, when asked,
// the work the bridge leaves for a later turn.
struct Page : TessamirBaseDelegate {
    std::vector<Json> messages;
    std::vector<std::function<void()>> later;
    bool canRunLater = false;
    void _evaluateJavascript(const std::string& script) override {
        const std::string prefix = "QLNJSBridge._handleMessageFromNative('";
        std::string body = script.substr(prefix.size(), script.size() - prefix.size() - 3), text;
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '\\' && i + 1 < body.size()) ++i;
            text.push_back(body[i]);
        }
        messages.push_back(Json::parse(text));
    }
    bool _runLater(std::function<void()> work) override {
        if (!canRunLater) return false;
        later.push_back(std::move(work));
        return true;
    }
    // Runs the waiting turns until none is left; the number of turns.
    int runTurns() {
        int turns = 0;
        while (!later.empty()) {
            auto work = std::move(later.front());
            later.erase(later.begin());
            work();
            ++turns;
        }
        return turns;
    }
};

struct LogLines {
    std::vector<std::string> lines;
    LogLines() {
        TessamirBase::setLogSink([this](const std::string& l) { lines.push_back(l); });
    }
    ~LogLines() { TessamirBase::setLogSink(nullptr); }
    size_t longest() const {
        size_t n = 0;
        for (const auto& l : lines) n = std::max(n, l.size());
        return n;
    }
};

std::string nested(size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string call(const std::string& handler, const std::string& data, const std::string& callbackId) {
    return R"({"handlerName":")" + handler + R"(","callbackId":")" + callbackId + R"(","msgData":)" + data + "}";
}

}  // namespace

TEST(BridgeBounds, DeepAndHugeMessagesAreRefusedWithAnErrorReplyAndTheRestGoesOnInOrder) {
    LogLines log;
    TessamirBase::enableLogging();
    Page page;
    TessamirBase base;
    base.setDelegate(&page);
    std::vector<std::string> handled;
    base.registerHandler("echo", [&](const BridgeValue& d, const ResponseCallback& respond) {
        handled.push_back(d ? d->dump() : "none");
        respond(Json("ok"));
    });
    // Deep as the attacks were (100,000), just over the bound, over the size bound, then ordinary ones
    // around them; the deep one's id sits after its data, the huge one's before it.
    const std::string deep = call("echo", nested(100000), "deep");
    const std::string overDepth = call("echo", nested(kMaxJsonDepth), "over");
    const std::string atDepth = call("echo", nested(kMaxJsonDepth - 2), "at");
    const std::string huge =
        R"({"callbackId":"huge","handlerName":"echo","msgData":")" +
        std::string(TessamirBase::kMaxMessageBytes, 'x') + "\"}";
    base.flushMessageQueue("[" + call("echo", "1", "a") + "," + deep + "," + overDepth + "," + atDepth + "," +
                           huge + "," + call("echo", "2", "b") + "]");
    EXPECT_EQ(handled, (std::vector<std::string>{"1", nested(kMaxJsonDepth - 2), "2"}));
    std::vector<Json> ids;
    for (const Json& m : page.messages) ids.push_back(m.value("responseId", Json()));
    EXPECT_EQ(ids, (std::vector<Json>{"a", "deep", "over", "at", "huge", "b"}));
    const Json refused = {{"error", TessamirBase::kRefusedError}};
    EXPECT_EQ(page.messages[1]["responseData"], refused);
    EXPECT_EQ(page.messages[4]["responseData"], refused);
    EXPECT_EQ(page.messages[5]["responseData"], "ok");
    // The log shows a bounded start of each message, never an indented dump.
    EXPECT_LT(log.longest(), size_t(TessamirBase::logMaxLength()) * 4 + 200);

    // A refused message without an id gets no reply; a queue over its bound is dropped whole.
    page.messages.clear();
    base.flushMessageQueue("[{\"handlerName\":\"echo\",\"msgData\":" + nested(100000) + "}]");
    base.flushMessageQueue("[" + call("echo", "\"" + std::string(TessamirBase::kMaxQueueBytes, 'y') + "\"", "q") +
                           "]");
    EXPECT_TRUE(page.messages.empty());
    EXPECT_EQ(handled.size(), 3u);
}

TEST(BridgeBounds, AFloodIsAnsweredInOrderOverSeveralTurns) {
    Page page;
    page.canRunLater = true;
    TessamirBase base;
    base.setDelegate(&page);
    std::vector<int> order;
    base.registerHandler("n", [&](const BridgeValue& d, const ResponseCallback& respond) {
        order.push_back(d->get<int>());
        respond(*d);
    });
    const int count = 1000;
    std::string queue = "[";
    for (int i = 0; i < count; ++i) queue += (i ? "," : "") + call("n", std::to_string(i), "c" + std::to_string(i));
    queue += "]";
    base.flushMessageQueue(queue);
    // The first turn handles its share and leaves the window free; a second flush in between keeps its
    // place behind the first.
    EXPECT_EQ(order.size(), TessamirBase::kMessagesPerTurn);
    base.flushMessageQueue("[" + call("n", std::to_string(count), "last") + "]");
    EXPECT_GE(page.runTurns(), int(count / TessamirBase::kMessagesPerTurn) - 1);
    ASSERT_EQ(order.size(), size_t(count + 1));
    for (int i = 0; i <= count; ++i) ASSERT_EQ(order[i], i);
    ASSERT_EQ(page.messages.size(), size_t(count + 1));
    EXPECT_EQ(page.messages.back()["responseId"], "last");
}

TEST(BridgeBounds, AHandlerThatEndsOrDestroysTheBridgeEndsItsLoop) {
    // Ended from inside (the page is given another bridge): the rest of the queue is dropped, nothing more
    // reaches the page, and later queues are ignored.
    {
        Page page;
        auto base = std::make_unique<TessamirBase>();
        base->setDelegate(&page);
        int after = 0;
        base->registerHandler("replace", [&](const BridgeValue&, const ResponseCallback& respond) {
            base->shutdown();
            respond(Json("late"));
        });
        base->registerHandler("after", [&](const BridgeValue&, const ResponseCallback&) { ++after; });
        base->flushMessageQueue("[" + call("replace", "0", "r") + "," + call("after", "0", "x") + "]");
        base->flushMessageQueue("[" + call("after", "0", "y") + "]");
        EXPECT_EQ(after, 0);
        EXPECT_TRUE(page.messages.empty());
        EXPECT_EQ(base->pendingMessages(), 0u);
    }
    // Destroyed from inside, in the middle of a burst (the address checker sees any use after the free).
    {
        Page page;
        auto base = std::make_unique<TessamirBase>();
        base->setDelegate(&page);
        int after = 0;
        ResponseCallback kept;
        base->registerHandler("replace", [&](const BridgeValue&, const ResponseCallback& respond) {
            kept = respond;
            base.reset();
        });
        base->registerHandler("after", [&](const BridgeValue&, const ResponseCallback&) { ++after; });
        std::string queue = "[" + call("after", "0", "a");
        queue += "," + call("replace", "0", "r");
        for (int i = 0; i < 50; ++i) queue += "," + call("after", "0", "b" + std::to_string(i));
        base->flushMessageQueue(queue + "]");
        EXPECT_FALSE(base);
        EXPECT_EQ(after, 1);
        kept(Json("into nothing"));
        EXPECT_TRUE(page.messages.empty());
    }
}

TEST(PageOpens, OnlyWebAddressesOneAtATimeAndOffTheSiteOnlyWithTheUser) {
    std::vector<std::string> console;
    setConsoleSink([&](const std::string& l) { console.push_back(l); });
    Page page;
    TessamirBase base;
    base.setDelegate(&page);
    auto utils = std::make_shared<JstBridgeUtils>();
    utils->_jsbridge = &base;
    utils->siteAddress = "http://127.0.0.1:8080/";
    std::vector<std::string> opened, asked;
    std::function<void(bool)> pending;
    utils->openExternal = [&](const std::string& u) { opened.push_back(u); };
    utils->confirmOpen = [&](const std::string& u, std::function<void(bool)> answer) {
        asked.push_back(u);
        pending = std::move(answer);
    };
    utils->registerHandlers();
    auto open = [&](const std::string& address) {
        base.flushMessageQueue("[" + Json({{"handlerName", "macJumpVideoDownload"}, {"msgData", address}}).dump() +
                               "]");
    };

    // Never opened, never asked: other schemes, a user or password, blanks, no host.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/x",
                            "http://user:pw@127.0.0.1:8080/", "http://127.0.0.1:8080/a b", "http:///x",
                            "https://", "mailto:a@b", "http://127.0.0.1:8080@evil/"}) {
        SCOPED_TRACE(bad);
        open(bad);
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(asked.empty());

    // Off the site: asked; while the question is open, further addresses are dropped unasked.
    open("http://[::1]/x");
    for (int i = 0; i < 300; ++i) open("https://127.0.0.2/storm" + std::to_string(i));
    EXPECT_EQ(asked, std::vector<std::string>{"http://[::1]/x"});
    ASSERT_TRUE(pending);
    pending(false);
    EXPECT_TRUE(opened.empty());

    // On the site (the same origin, the port spelled or not): opened without a question, then nothing for a
    // while, not even after the user agreed to another.
    auto site = std::make_shared<JstBridgeUtils>();
    site->_jsbridge = &base;
    site->siteAddress = "https://127.0.0.1/";
    site->openExternal = utils->openExternal;
    site->confirmOpen = utils->confirmOpen;
    site->registerHandlers();
    asked.clear();
    open("HTTPS://127.0.0.1:443/help");
    open("https://127.0.0.1/again");
    EXPECT_EQ(opened, std::vector<std::string>{"HTTPS://127.0.0.1:443/help"});
    EXPECT_TRUE(asked.empty());
    setConsoleSink(nullptr);
}

TEST(PageOpens, OriginsAndSaveNames) {
    struct Origin {
        const char* address;
        std::optional<std::string> origin;
    } origins[] = {
        {"http://127.0.0.1", "http://127.0.0.1:80"},
        {"HTTPS://Example.Test:8443/a?b#c", "https://example.test:8443"},
        {"http://[::1]:9/x", "http://[::1]:9"},
        {"http://u@h/", std::nullopt},
        {"http://h:8x/", std::nullopt},
        {"ws://h/", std::nullopt},
        {"http://", std::nullopt},
    };
    for (const auto& c : origins) EXPECT_EQ(JstBridgeUtils::webOrigin(c.address), c.origin) << c.address;

    // The save panel's name: the last component only, no separators, no leading dots or blanks.
    const std::pair<const char*, const char*> names[] = {
        {"../../.config/autostart/evil.desktop", "evil.desktop"},
        {"/etc/passwd", "passwd"},
        {"~/.config/autostart/evil.desktop", "evil.desktop"},
        {"..\\..\\win.ini", "win.ini"},
        {"...hidden", "hidden"},
        {" . .bashrc", "bashrc"},
        {"a/b/", "download"},
        {"..", "download"},
        {"", "download"},
        {"line\nbreak\x7f.txt", "linebreak.txt"},
        {"report 2024.pdf", "report 2024.pdf"},
    };
    for (const auto& [page, offered] : names) EXPECT_EQ(JstBridgeUtils::cleanDownloadName(page), offered) << page;
    EXPECT_LE(JstBridgeUtils::cleanDownloadName(std::string(5000, 'z')).size(), 200u);
}

TEST(OutsideJson, DepthAndSizeAreMeasuredBeforeAnyParse) {
    EXPECT_EQ(jsonNestingDepth(R"({"a":[1,{"b":"[[[["}]})"), 3);
    EXPECT_EQ(jsonNestingDepth(R"(["\"[[", "\\", [[]]])"), 3);
    EXPECT_EQ(jsonNestingDepth(nested(100000), 64), 65);  // stops counting past the bound
    EXPECT_TRUE(parseBoundedJson(nested(kMaxJsonDepth - 1), 1 << 20));
    EXPECT_FALSE(parseBoundedJson(nested(kMaxJsonDepth + 1), 1 << 20));
    EXPECT_FALSE(parseBoundedJson(nested(100000, "{\"code\":200}"), 1 << 20));
    EXPECT_FALSE(parseBoundedJson("{\"code\":200,\"pad\":\"" + std::string(2000, 'x') + "\"}", 1000));
    EXPECT_FALSE(parseBoundedJson("{\"code\":", 1000));
    EXPECT_EQ(*parseBoundedJson(R"({"code":200})", 100), Json({{"code", 200}}));
    // The page's JSON texts inside messages have the same bounds.
    EXPECT_FALSE(JstBridgeUtils::jsonDictionary(Json("{\"a\":" + nested(100000) + "}")));
    EXPECT_TRUE(JstBridgeUtils::jsonDictionary(Json(R"({"fileUrl":"u"})")));
}
