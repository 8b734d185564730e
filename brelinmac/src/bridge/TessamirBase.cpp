/*
 * Implements the bridge's message core. sendData builds a JSON object, stores any reply callback
 * under a fresh "objc_cb_N" id and hands the escaped script to the delegate. flushMessageQueue
 * checks the page's queue text and splits it into element texts; p_enqueue either parses each one
 * or keeps only its callbackId as a refused entry. p_drain then feeds the entries to p_handle,
 * which matches replies to stored callbacks or calls named handlers with a respond function.
 * Logging state is process-wide and shared by every instance, and weak copies of m_alive let loops
 * and callbacks notice a destroyed bridge.
 */
#include "bridge/TessamirBase.h"

#include <algorithm>
#include <atomic>
#include <vector>
#include <cstdio>
#include <mutex>

#include "JsonLimits.h"
#include "LogRedact.h"

namespace brelin {

namespace {

// Only enableLogging sets this, and only to true; it is atomic so any thread may read it.
std::atomic<bool> g_logging{false};
// Log limit read by summary, where a negative value counts as 0.
std::atomic<int32_t> g_logMax{500};
// Guards g_sink. writeLine copies the sink under this lock and calls it after the lock is
// released, so a sink that calls setLogSink cannot deadlock.
std::mutex g_sinkMutex;
std::function<void(const std::string&)> g_sink;

// ASCII-only lowering: bytes outside A–Z, including every UTF-8 byte, pass through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Names the element's JSON type in the "Invalid X received" warning; objects, and any other type,
// fall to the default.
const char* typeName(const BridgeJson& v) {
    switch (v.type()) {
        case BridgeJson::value_t::null:
            return "NSNull";
        case BridgeJson::value_t::string:
            return "NSString";
        case BridgeJson::value_t::array:
            return "NSArray";
        case BridgeJson::value_t::boolean:
        case BridgeJson::value_t::number_integer:
        case BridgeJson::value_t::number_unsigned:
        case BridgeJson::value_t::number_float:
            return "NSNumber";
        default:
            return "NSObject";
    }
}

// Returns -1 for a non-hex character, which makes inlineQueueText reject the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The texts of the elements of a JSON array text (already known to be valid JSON); none when the text is
// not an array.
std::optional<std::vector<std::string_view>> arrayElements(std::string_view t) {
    // Splits the array by scanning once: commas and the closing bracket count only at depth 0 and
    // outside strings.
    size_t i = 0;
    // Only the four JSON whitespace characters are trimmed.
    auto blank = [&](size_t k) { return t[k] == ' ' || t[k] == '\t' || t[k] == '\n' || t[k] == '\r'; };
    while (i < t.size() && blank(i)) ++i;
    // A text that is not an array, such as an object, gives none, and flushMessageQueue then drops
    // it.
    if (i >= t.size() || t[i] != '[') return std::nullopt;
    std::vector<std::string_view> out;
    // Counts brackets opened inside an element, so in "[1,{\"a\":[2,3]}]" the commas within the
    // object do not split it; the result is "1" and "{\"a\":[2,3]}".
    int depth = 0;
    bool inString = false;
    size_t start = i + 1;
    for (++i; i < t.size(); ++i) {
        const char c = t[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (depth == 0 && (c == ',' || c == ']')) {
            // Trims the span between separators; for "[ 1 , 2 ]" the spans " 1 " and " 2 " become
            // "1" and "2".
            size_t b = start, e = i;
            while (b < e && blank(b)) ++b;
            while (e > b && blank(e - 1)) --e;
            // Empty spans are skipped, so "[]" gives an empty list rather than one empty element.
            if (e > b) out.push_back(t.substr(b, e - b));
            start = i + 1;
            // Stops at the array's own end; the loop looks at nothing after it.
            if (c == ']') break;
        }
    }
    return out;
}

// Reads a message without building it: the "callbackId" member of the outer object (a text or a number),
// at any size and depth (the reader keeps no stack of its own).
class CallbackIdReader : public nlohmann::json_sax<BridgeJson> {
public:
    // Set only when found is true; the reply's responseId copies it unchanged.
    BridgeJson id;
    bool found = false;
    bool null() override { return value(BridgeJson()); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override { return value(v); }
    bool binary(binary_t&) override { return value(BridgeJson()); }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t& k) override {
        // Only a key of the outermost object (depth 1) arms the search, so a "callbackId" nested
        // inside msgData is ignored.
        m_wantId = m_depth == 1 && k == "callbackId";
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    // Stops the parse; found stays as it was.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool value(const BridgeJson& v) {
        // Accepts only a string or number; for "callbackId": {} open() disarms the search, and a
        // boolean or null fails this test and disarms it below.
        if (m_wantId && m_depth == 1 && (v.is_string() || v.is_number())) {
            id = v, found = true;
            // Returning false ends sax_parse early; only found and id are used afterwards, not its
            // return value.
            return false;  // nothing more is needed
        }
        // Any other value disarms the search so that a later scalar is not taken for the id.
        m_wantId = false;
        return true;
    }
    // A container given as the key's value disarms the search; its members sit at depth 2 or more.
    bool open() {
        m_wantId = false;
        ++m_depth;
        return true;
    }
    bool close() {
        --m_depth;
        return true;
    }
    // 1 while inside the outermost object.
    size_t m_depth = 0;
    bool m_wantId = false;
};

}  // namespace

// Invalid UTF-8 in strings is replaced rather than thrown on, and non-ASCII is written as raw
// UTF-8 because ensure_ascii is false.
std::string bridgeDump(const BridgeJson& value, int indent) {
    return value.dump(indent, ' ', false, BridgeJson::error_handler_t::replace);
}

// Rejects overlong forms, surrogates, code points above U+10FFFF and truncated sequences. For
// example, C0 80 decodes to 0 (< 0x80) and fails, and ED A0 80 decodes to 0xD800 and fails.
bool isValidUtf8(std::string_view t) {
    size_t i = 0;
    while (i < t.size()) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c >> 5) == 0x6) {
            len = 2, cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            len = 3, cp = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            len = 4, cp = c & 0x07;
        } else {
            // A continuation byte (10xxxxxx) in lead position, or F8 and above, is invalid.
            return false;
        }
        // A sequence cut off by the end of the text.
        if (i + len > t.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(t[i + k]);
            // Each following byte must be 10xxxxxx, which adds six bits to the code point.
            if ((d >> 6) != 0x2) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Every member is initialised in the class, including m_alive, which points back at this object.
TessamirBase::TessamirBase() = default;

void TessamirBase::enableLogging() {
    g_logging = true;
}
bool TessamirBase::loggingEnabled() {
    return g_logging;
}
void TessamirBase::setLogMaxLength(int32_t limit) {
    g_logMax = limit;
}
int32_t TessamirBase::logMaxLength() {
    return g_logMax;
}

// Passing an empty function sends later lines back to standard error.
void TessamirBase::setLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> g(g_sinkMutex);
    g_sink = std::move(sink);
}

// Every line is passed through redactSecrets before any sink or stderr sees it.
void TessamirBase::writeLine(const std::string& line) {
    const std::string text = redactSecrets(line);
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> g(g_sinkMutex);
        sink = g_sink;
    }
    if (sink) {
        sink(text);
    } else {
        // Fallback when no sink is set: one line on standard error.
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// Waiting callbacks are dropped without being called, and the next id is objc_cb_1 again; handlers
// and pending messages stay.
void TessamirBase::reset() {
    m_responseCallbacks.clear();
    m_uniqueId = 0;
}

// Compares case-insensitively; two schemes are accepted.
bool TessamirBase::isSchemeMatch(std::string_view scheme) {
    const std::string s = lower(scheme);
    return s == "https" || s == "qlnjbscheme";
}

bool TessamirBase::isQueueMessageURL(std::string_view scheme, std::string_view host) {
    return isSchemeMatch(scheme) && lower(host) == "__queue_message__";
}

bool TessamirBase::isJsCallNativeURL(std::string_view scheme, std::string_view host) {
    return isSchemeMatch(scheme) && lower(host) == "return";
}

bool TessamirBase::isBridgeLoadedURL(std::string_view scheme, std::string_view host) {
    return isSchemeMatch(scheme) && lower(host) == "__bridge_loaded__";
}

bool TessamirBase::isTessamirURL(std::string_view scheme, std::string_view host) {
    return classify(scheme, host) != BridgeUrlKind::None;
}

// The three hosts differ, so at most one test can match.
BridgeUrlKind TessamirBase::classify(std::string_view scheme, std::string_view host) {
    if (isBridgeLoadedURL(scheme, host)) return BridgeUrlKind::BridgeLoaded;
    if (isQueueMessageURL(scheme, host)) return BridgeUrlKind::QueueMessage;
    if (isJsCallNativeURL(scheme, host)) return BridgeUrlKind::Return;
    return BridgeUrlKind::None;
}

// Decodes the whole address, scheme included, then removes the prefix from wherever it first
// occurs; text before it is kept.
std::optional<std::string> TessamirBase::inlineQueueText(std::string_view address) {
    std::string decoded;
    decoded.reserve(address.size());
    for (size_t i = 0; i < address.size(); ++i) {
        if (address[i] != '%') {
            decoded.push_back(address[i]);
            continue;
        }
        // A '%' needs two characters after it, so "abc%4" fails while "abc%41" gives "abcA"
        // (4*16+1 = 65).
        if (i + 2 >= address.size()) return std::nullopt;
        const int hi = hexValue(address[i + 1]), lo = hexValue(address[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Validated after decoding, because escapes can form byte sequences that are not UTF-8.
    if (!isValidUtf8(decoded)) return std::nullopt;
    // Matches exact bytes, unlike the case-insensitive address tests.
    const size_t at = decoded.find(kInlineQueuePrefix);
    if (at == std::string::npos) return std::nullopt;
    decoded.erase(at, std::string_view(kInlineQueuePrefix).size());
    return decoded;
}

// Escapes text for the single-quoted string literal that scriptForMessage builds; both quote kinds
// are escaped.
std::string TessamirBase::escapeForScript(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                // U+2028 and U+2029 end a line in a script: E2 80 A8 / E2 80 A9.
                if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                     static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

std::string TessamirBase::scriptForMessage(std::string_view messageText) {
    return "QLNJSBridge._handleMessageFromNative('" + escapeForScript(messageText) + "');";
}

// Ids run objc_cb_1, objc_cb_2 and so on, because of the pre-increment. Without data no "msgData"
// key is written, and without a name the message goes bare.
void TessamirBase::sendData(const BridgeValue& data, ResponseCallback callback,
                            const std::optional<std::string>& handlerName) {
    BridgeJson message = BridgeJson::object();
    if (data) message["msgData"] = *data;
    if (callback) {
        const std::string id = "objc_cb_" + std::to_string(++m_uniqueId);
        m_responseCallbacks[id] = std::move(callback);
        message["callbackId"] = id;
    }
    if (handlerName) message["handlerName"] = *handlerName;
    _dispatchMessage(message);
}

// After shutdown nothing is logged or sent. Without a delegate the message is logged but reaches
// no page.
void TessamirBase::_dispatchMessage(const BridgeJson& message) {
    if (m_stopped) return;
    const std::string text = bridgeDump(message);
    _log("SEND", text);
    if (m_delegate) m_delegate->_evaluateJavascript(scriptForMessage(text));
}

// With the default limit of 500, look = 500*4+256 = 2256 bytes; a negative limit counts as 0,
// which gives 256.
std::string TessamirBase::summary(std::string_view text) {
    // Only the start is looked at: at most four bytes a unit of the log's limit, and some room. The
    // redaction runs on that start (a secret cut at its end is still covered whole), then the cut.
    const int32_t limit = std::max<int32_t>(g_logMax, 0);
    const size_t look = static_cast<size_t>(limit) * 4 + 256;
    const std::string start = redactSecrets(text.substr(0, std::min(text.size(), look)));
    std::string shown = cutForLog(start, limit);
    // " [...]" is added only when the text ran past the looked-at start and the cut left that
    // start whole (for example when redaction shrank it), so a dropped tail is still marked.
    if (text.size() > look && shown.size() >= start.size()) shown += " [...]";
    return shown;
}

// Skips all formatting and redaction while logging is off.
void TessamirBase::_log(const char* action, std::string_view messageText) {
    if (!g_logging) return;
    writeLine(std::string("TSMR ") + action + ": " + summary(messageText));
}

// Each flag and list here is checked by dispatch, flush or the drain loop, so a handler that calls
// this stops the running loop after it returns. m_alive stays, so a respond closure kept
// afterwards reaches _dispatchMessage, which then sends nothing.
void TessamirBase::shutdown() {
    m_stopped = true;
    m_pending.clear();
    m_messageHandlers.clear();
    m_responseCallbacks.clear();
    m_delegate = nullptr;
}

void TessamirBase::flushMessageQueue(const std::optional<std::string>& queueText) {
    if (m_stopped) return;
    // An empty string is treated like no text: only a warning.
    if (!queueText || queueText->empty()) {
        writeLine(
            "Tessamir: WARNING: ObjC got nil while fetching the message queue JSON from webview. This can "
            "happen if the Tessamir JS is not currently present in the webview, e.g if the webview just "
            "loaded a new page.");
        return;
    }
    // The size is checked before anything is parsed.
    if (queueText->size() > kMaxQueueBytes) {
        writeLine("Tessamir: WARNING: a message queue of " + std::to_string(queueText->size()) +
                  " bytes was dropped");
        return;
    }
    // The whole text must be JSON (checked without building it), then each message is measured alone.
    if (!BridgeJson::accept(*queueText)) return;
    const auto elements = arrayElements(*queueText);
    if (!elements) return;
    // Elements are queued in page order and then drained. From inside a handler p_drain returns at
    // once, and the running loop handles the appended entries.
    for (std::string_view element : *elements) p_enqueue(element);
    p_drain();
}

void TessamirBase::p_enqueue(std::string_view text) {
    Pending entry;
    // The summary is taken from the raw text, so refused messages can still be shown in the log.
    entry.logText = summary(text);
    // Once the queue already holds kMaxPendingMessages, each further message is refused rather
    // than parsed.
    const bool fits = text.size() <= kMaxMessageBytes && m_pending.size() < kMaxPendingMessages &&
                      jsonNestingDepth(text, kMaxJsonDepth) <= kMaxJsonDepth;
    if (fits) {
        // Parses without exceptions; a failure yields a discarded value and the element is dropped
        // with no entry.
        entry.message = BridgeJson::parse(text.begin(), text.end(), nullptr, false);
        if (entry.message.is_discarded()) return;
    } else {
        entry.refused = true;
        CallbackIdReader reader;
        // Reads only the outer callbackId and stops once it is found, so oversized or deep input
        // is never built.
        BridgeJson::sax_parse(text.begin(), text.end(), &reader);
        // Null here means no reply is sent for the refused message.
        entry.message = reader.found ? reader.id : BridgeJson();
    }
    m_pending.push_back(std::move(entry));
}

void TessamirBase::p_drain() {
    // Re-entry guard: a handler that flushes again only appends to m_pending.
    if (m_draining) return;  // a handler's own flush: the running loop goes on with it
    m_draining = true;
    // Taken before any handler runs; it expires only when this object is destroyed.
    const std::weak_ptr<TessamirBase*> alive = m_alive;
    size_t handled = 0;
    while (!m_pending.empty() && !m_stopped) {
        // With a delegate, after 100 messages the rest is offered to a later turn. For 250
        // messages with WKTessamir, that means 100 now, 100 in the next turn and 50 after that.
        if (handled >= kMessagesPerTurn && m_delegate) {
            // A later turn is already booked and will carry on.
            if (m_laterAsked) break;
            // The task holds only a weak pointer, so if the bridge is destroyed before it runs,
            // nothing happens. It clears m_laterAsked first so that its own drain may book again.
            m_laterAsked = m_delegate->_runLater([alive] {
                if (const auto self = alive.lock()) {
                    (*self)->m_laterAsked = false;
                    (*self)->p_drain();
                }
            });
            // When _runLater answers false, this loop goes on and asks again before each further
            // message.
            if (m_laterAsked) break;
        }
        // The entry is taken out before handling, so a nested flush queues behind it and
        // shutdown's clear cannot destroy the entry in use.
        Pending entry = std::move(m_pending.front());
        m_pending.pop_front();
        p_handle(entry);
        // A handler may have ended this bridge (or destroyed it): nothing of it is touched any more.
        if (alive.expired()) return;
        ++handled;
    }
    // Cleared so that the next flush can start a drain.
    m_draining = false;
}

void TessamirBase::p_handle(Pending& entry) {
    const BridgeJson& element = entry.message;
    // A refused entry gets a warning and, only when it carried a callbackId, an error reply
    // {"error": kRefusedError} under that id.
    if (entry.refused) {
        writeLine("Tessamir: WARNING: " + std::string(kRefusedError) + ": " + entry.logText);
        if (!element.is_null())
            _dispatchMessage({{"responseId", element}, {"responseData", {{"error", kRefusedError}}}});
        return;
    }
    // Scalars or arrays inside the queue array get only a warning.
    if (!element.is_object()) {
        writeLine(std::string("Tessamir: WARNING: Invalid ") + typeName(element) + " received: " + entry.logText);
        return;
    }
    if (g_logging) writeLine("TSMR RCVD: " + entry.logText);
    // Reply path: a string id is used as it stands, other types as their JSON text. An unknown id,
    // such as a second reply to the same call, is ignored.
    if (auto rid = element.find("responseId"); rid != element.end()) {
        const std::string id = rid->is_string() ? rid->get<std::string>() : bridgeDump(*rid);
        auto found = m_responseCallbacks.find(id);
        if (found == m_responseCallbacks.end()) return;
        // Moved out and erased before the call, so the callback may call sendData or reset, which
        // change the map.
        ResponseCallback callback = std::move(found->second);
        m_responseCallbacks.erase(found);
        BridgeValue value;
        // A missing "responseData" leaves the value absent, while an explicit null gives a JSON
        // null.
        if (auto rd = element.find("responseData"); rd != element.end()) value = *rd;
        if (callback) callback(value);
        return;
    }
    // Without a callbackId, respond does nothing, so a handler may call it in every case.
    ResponseCallback respond = [](const BridgeValue&) {};
    if (auto cid = element.find("callbackId"); cid != element.end()) {
        // The id is copied into the closure because the message entry does not outlive this call.
        const BridgeJson callbackId = *cid;
        // A handler may keep its callback past the bridge's life (an upload's outcome): it then answers
        // into nothing.
        std::weak_ptr<TessamirBase*> alive = m_alive;
        // Each call sends its own reply, so calling it twice sends two messages with the same
        // responseId.
        respond = [alive, callbackId](const BridgeValue& value) {
            const auto self = alive.lock();
            if (!self) return;
            // An absent value is sent as JSON null.
            BridgeJson reply = {{"responseId", callbackId}, {"responseData", value ? *value : BridgeJson()}};
            (*self)->_dispatchMessage(reply);
        };
    }
    // A missing or non-string "handlerName" finds no handler.
    const auto name = element.find("handlerName");
    const auto handler = name != element.end() && name->is_string()
                             ? m_messageHandlers.find(name->get<std::string>())
                             : m_messageHandlers.end();
    if (handler == m_messageHandlers.end()) {
        writeLine("TSMRNoHandlerException, No handler for message from JS: " + entry.logText);
        return;
    }
    // Left absent when the message has no "msgData".
    BridgeValue data;
    if (auto md = element.find("msgData"); md != element.end()) data = *md;
    // A copy: the handler may replace itself (or every handler, or the bridge) while it runs.
    const BridgeHandler run = handler->second;
    run(data, respond);
}

}  // namespace brelin
