// The message core of the web-page bridge: handlers, reply callbacks and their ids, parsing the page's
// message queue, serialising and escaping messages for the page, and the bridge's log. No Qt: the web-view
// side (WKTessamir) evaluates the scripts this core forms and hands it the page's queue texts.
//
// A message is a JSON object: a call ("handlerName", optional "msgData", optional "callbackId") or a reply
// ("responseId", "responseData"). Handlers and reply callbacks run on the thread that calls
// flushMessageQueue (the main thread), in the page's order: inside the call, unless the delegate takes the
// rest of a long queue to a later turn of its event loop (a flood then leaves the window free between turns).
//
// Each message is measured before it is parsed: one over kMaxMessageBytes or nested deeper than
// kMaxJsonDepth is refused with an error reply (when it asked for one) and never parsed; a queue text over
// kMaxQueueBytes is dropped whole. The log shows a bounded, redacted summary of each message.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brelin {

using BridgeJson = nlohmann::json;
// A value that may be absent ("no value"): a call without "msgData", a reply without a value.
using BridgeValue = std::optional<BridgeJson>;
// Each invocation sends one reply.
using ResponseCallback = std::function<void(const BridgeValue& value)>;
using BridgeHandler = std::function<void(const BridgeValue& data, const ResponseCallback& respond)>;

class TessamirBaseDelegate {
public:
    virtual ~TessamirBaseDelegate() = default;
    // Evaluates the script in the page; the result is not looked at.
    virtual void _evaluateJavascript(const std::string& script) = 0;
    // Runs `work` at a later turn of the event loop and answers true; false (the default): not possible,
    // the bridge goes on at once.
    virtual bool _runLater(std::function<void()> work) {
        (void)work;
        return false;
    }
};

// Receives the navigation events of a bridge's web view that are not bridge traffic.
class BridgeWebViewDelegate {
public:
    virtual ~BridgeWebViewDelegate() = default;
    // A page load finished.
    virtual void webViewDidFinishNavigation() {}
    // Decides an ordinary navigation: true allow, false cancel, none: not decided here (allowed).
    virtual std::optional<bool> decidePolicyForNavigation(const std::string& url, bool isMainFrame) {
        (void)url, (void)isMainFrame;
        return std::nullopt;
    }
};

// What an address of a navigation means to the bridge.
enum class BridgeUrlKind { None, BridgeLoaded, QueueMessage, Return };

class TessamirBase {
public:
    static constexpr const char* kInlineQueuePrefix = "qlnjbscheme://return/_fetchQueue/";
    // Bounds of what a page may send: one queue text, one message in it, messages waiting their turn.
    static constexpr size_t kMaxQueueBytes = 16u << 20;
    static constexpr size_t kMaxMessageBytes = 256u << 10;
    static constexpr size_t kMaxPendingMessages = 20000;
    // Messages handled in one turn before the rest waits for the next (when the delegate can run later).
    static constexpr size_t kMessagesPerTurn = 100;
    // The error a refused message gets as its reply.
    static constexpr const char* kRefusedError = "message refused: too large or too deeply nested";

    TessamirBase();
    TessamirBase(const TessamirBase&) = delete;
    TessamirBase& operator=(const TessamirBase&) = delete;

    // Process-wide logging: off at start; once on it stays on. The limit is in UTF-16 units (500 at start).
    static void enableLogging();
    static bool loggingEnabled();
    static void setLogMaxLength(int32_t limit);
    static int32_t logMaxLength();
    // Where the bridge's log lines and warnings go (already redacted); null: standard error.
    static void setLogSink(std::function<void(const std::string& line)> sink);

    void setDelegate(TessamirBaseDelegate* delegate) { m_delegate = delegate; }

    void registerHandler(const std::string& name, BridgeHandler handler) {
        m_messageHandlers[name] = std::move(handler);
    }
    void removeHandler(const std::string& name) { m_messageHandlers.erase(name); }
    bool hasHandler(const std::string& name) const { return m_messageHandlers.count(name) != 0; }

    // Sends a call (with a handler name) or a bare message to the page at once.
    void sendData(const BridgeValue& data, ResponseCallback callback,
                  const std::optional<std::string>& handlerName);
    // The page's queue text: a JSON array of messages. Absent means the fetch gave no text.
    void flushMessageQueue(const std::optional<std::string>& queueText);
    // Forgets waiting reply callbacks and restarts the id counter; handlers stay.
    void reset();
    // Ends the bridge's work at once, also from inside one of its handlers: the waiting messages, the
    // handlers and the reply callbacks go, and nothing more is sent to the page.
    void shutdown();
    size_t pendingMessages() const { return m_pending.size(); }

    size_t pendingCallbacks() const { return m_responseCallbacks.size(); }
    int64_t uniqueId() const { return m_uniqueId; }

    static std::string fetchQueueCommand() { return "QLNJSBridge._fetchQueue();"; }
    // Address tests on the address's scheme and host, both without regard to case.
    static bool isSchemeMatch(std::string_view scheme);
    static bool isQueueMessageURL(std::string_view scheme, std::string_view host);
    static bool isJsCallNativeURL(std::string_view scheme, std::string_view host);
    static bool isBridgeLoadedURL(std::string_view scheme, std::string_view host);
    static bool isTessamirURL(std::string_view scheme, std::string_view host);
    // The first matching test in the order bridge loaded, queue message, return.
    static BridgeUrlKind classify(std::string_view scheme, std::string_view host);
    // The queue text an inline address carries: every percent escape decoded (UTF-8), then the first
    // occurrence of the prefix removed. None when an escape is malformed, the bytes are not UTF-8 or the
    // prefix is missing.
    static std::optional<std::string> inlineQueueText(std::string_view addressText);

    // The script that hands one message text to the page, and the escaping it uses.
    static std::string escapeForScript(std::string_view messageText);
    static std::string scriptForMessage(std::string_view messageText);

    // Writes a warning or log line through the sink (redacted first).
    static void writeLine(const std::string& line);

    // A log line's view of a message text: its start, redacted and cut to the log's limit (" [...]" after a
    // cut one); the rest of the text is never looked at.
    static std::string summary(std::string_view messageText);

private:
    struct Pending {
        BridgeJson message;         // the parsed message (an object), or the refused one's callback id
        bool refused = false;
        std::string logText;        // what the log shows of it
    };
    void _dispatchMessage(const BridgeJson& message);
    void _log(const char* action, std::string_view messageText);
    void p_enqueue(std::string_view elementText);
    void p_drain();
    void p_handle(Pending& entry);

    int64_t m_uniqueId = 0;
    TessamirBaseDelegate* m_delegate = nullptr;
    std::map<std::string, ResponseCallback> m_responseCallbacks;
    std::map<std::string, BridgeHandler> m_messageHandlers;
    std::deque<Pending> m_pending;
    bool m_draining = false;
    bool m_laterAsked = false;
    bool m_stopped = false;
    std::shared_ptr<TessamirBase*> m_alive = std::make_shared<TessamirBase*>(this);
};

// The JSON text of a value as the bridge writes it: compact, invalid UTF-8 replaced.
std::string bridgeDump(const BridgeJson& value, int indent = -1);
// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace brelin
