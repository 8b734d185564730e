/*
 * Turns the main page's calls into native work and sends native calls to the page.
 * registerHandlers binds each page-callable name on the bridge's message core to a lambda that
 * prints a console line and forwards the value to the weakly held delegate when it still exists.
 * Each lambda also replies at the point its group needs. The file handlers parse the page's text
 * as a bounded JSON object and hand its fields to the shared MainPageFileOperations, which
 * setShared can replace. Addresses to open pass through webOrigin: one on the site's origin opens
 * at once, others only after confirmOpen agrees, and m_asking and m_lastOpenMs limit the pace.
 */
#include "bridge/JstBridgeUtils.h"

#include <cctype>
#include <chrono>

#include "JsonLimits.h"
#include "LogRedact.h"

namespace brelin {

namespace {

MainPageFileOperations g_standardFiles;
// The operations set by setShared; while null, shared() hands out g_standardFiles.
MainPageFileOperations* g_files = nullptr;

// A steady clock, so changes to the wall clock do not shorten or stretch the interval between
// opened addresses; only differences of these values are used.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// `present` tells an absent or non-string member from an empty string: {"fileName": 5} gives ""
// with present false, and {"fileName": ""} gives "" with present true.
std::string member(const BridgeJson& object, const char* key, bool* present = nullptr) {
    const auto it = object.find(key);
    const bool ok = it != object.end() && it->is_string();
    if (present) *present = ok;
    return ok ? it->get<std::string>() : std::string();
}

}  // namespace

MainPageFileOperations& MainPageFileOperations::shared() {
    return g_files ? *g_files : g_standardFiles;
}
void MainPageFileOperations::setShared(MainPageFileOperations* files) {
    g_files = files;
}

// A null value prints as "(null)" and a string without quotes; anything else is dumped as JSON, so
// strings nested in objects keep their quotes.
std::string JstBridgeUtils::describe(const BridgeValue& value) {
    if (!value) return "(null)";
    if (value->is_string()) return value->get<std::string>();
    return bridgeDump(*value);
}

// Only a text is parsed, within the message size limit; a text holding an array or number, such as
// "[1]", gives none, as does a value that is already an object.
std::optional<BridgeJson> JstBridgeUtils::jsonDictionary(const BridgeValue& data) {
    if (!data || !data->is_string()) return std::nullopt;
    auto parsed = parseBoundedJson(data->get_ref<const std::string&>(), TessamirBase::kMaxMessageBytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

std::optional<std::string> JstBridgeUtils::webOrigin(const std::string& address) {
    // Bytes at or above 0x80 pass; only blanks, control characters and DEL refuse the address.
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    const size_t colon = address.find("://");
    if (colon == std::string::npos) return std::nullopt;
    std::string scheme = address.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const size_t start = colon + 3;
    const size_t stop = address.find_first_of("/?#\\", start);
    std::string authority = address.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    // An '@' means a user or password precedes the host, and such an address has no origin.
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
    for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The port: after the last ':' outside an IPv6 literal's brackets.
    const size_t close = authority.rfind(']');
    const size_t portColon = authority.rfind(':');
    std::string host = authority, port;
    if (portColon != std::string::npos && (close == std::string::npos || portColon > close)) {
        host = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (host.empty() || host == "[]") return std::nullopt;
    if (port.empty()) port = scheme == "https" ? "443" : "80";
    return scheme + "://" + host + ":" + std::to_string(std::stoul(port.substr(0, 6)));
}

std::string JstBridgeUtils::cleanDownloadName(const std::string& pageName) {
    // Both separators count, so "dir\\sub/file.pdf" keeps only "file.pdf".
    const size_t slash = pageName.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? pageName : pageName.substr(slash + 1);
    std::string out;
    for (unsigned char c : last)
        if (c >= 0x20 && c != 0x7f) out.push_back(static_cast<char>(c));
    size_t lead = 0;
    while (lead < out.size() && (out[lead] == '.' || out[lead] == ' ')) ++lead;
    out.erase(0, lead);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.size() > 200) {
        // Cut on a UTF-8 boundary.
        size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    // A name of only dots or blanks, or one ending in a separator, leaves nothing and is offered
    // as "download".
    return out.empty() ? "download" : out;
}

void JstBridgeUtils::p_open(const std::string& url) {
    const auto origin = webOrigin(url);
    if (!origin) {
        consoleLine("macJumpVideoDownload: only http and https addresses are opened");
        return;
    }
    // A refused address is dropped, not queued; -1 means nothing has opened yet, so the first call
    // is never held back by the interval.
    if (m_asking || (m_lastOpenMs >= 0 && nowMs() - m_lastOpenMs < kOpenIntervalMs)) {
        consoleLine("macJumpVideoDownload: another address is being opened; this one is not");
        return;
    }
    const auto site = webOrigin(siteAddress);
    // The launch sets the time even when openExternal is unset, and it holds only a weak pointer,
    // so an answer that arrives after this object is gone does nothing.
    auto launch = [self = weak_from_this(), url] {
        const auto s = self.lock();
        if (!s) return;
        s->m_lastOpenMs = nowMs();
        if (s->openExternal) s->openExternal(url);
    };
    if (site && *site == *origin) {
        launch();
        return;
    }
    if (!confirmOpen) {
        consoleLine("macJumpVideoDownload: an address off the site is not opened without the user");
        return;
    }
    // Set before asking, so an answer given synchronously inside confirmOpen clears it again; set
    // afterwards it would stay true and block every later address.
    m_asking = true;
    confirmOpen(url, [self = weak_from_this(), launch](bool agreed) {
        const auto s = self.lock();
        if (!s) return;
        s->m_asking = false;
        if (agreed) launch();
    });
}

// Only an object or an array counts as valid; a text, even one holding JSON, gives haveError true
// with an empty text.
void JstBridgeUtils::p_jsonObjectHandler(const BridgeValue& data,
                                         void (JsBridgeDeleagte::*op)(bool, const std::string&)) {
    bool haveError = true;
    std::string text;
    if (data && (data->is_object() || data->is_array())) {
        haveError = false;
        text = bridgeDump(*data);
    } else {
        consoleLine("is not a valid json object");
    }
    if (auto d = p_delegate()) ((*d).*op)(haveError, text);
}

void JstBridgeUtils::registerHandlers() {
    // Without the message core no handler is registered, so _jsbridge must be set before this is
    // called.
    if (!_jsbridge) return;
    TessamirBase& b = *_jsbridge;
    using D = JsBridgeDeleagte;
    // Handlers 2-6, 13: act, then reply; 7-10, 14: act, no reply.
    auto valueHandler = [this](const char* prefix, void (D::*op)(const BridgeValue&), const char* reply) {
        return [this, prefix, op, reply](const BridgeValue& data, const ResponseCallback& respond) {
            consoleLine(prefix + describe(data));
            if (auto d = p_delegate()) ((*d).*op)(data);
            // A null reply means the page gets no answer at all.
            if (reply) respond(BridgeJson(reply));
        };
    };
    auto textHandler = [this](const char* prefix, void (D::*op)(const std::string&), const char* reply) {
        return [this, prefix, op, reply](const BridgeValue& data, const ResponseCallback& respond) {
            consoleLine(prefix + describe(data));
            // Non-text data still gets the reply; it only never reaches the delegate.
            if (data && data->is_string())
                if (auto d = p_delegate()) ((*d).*op)(data->get<std::string>());
            respond(BridgeJson(reply));
        };
    };
    // Handlers 1, 11, 12: reply first, then act.
    auto objectHandler = [this](const char* prefix, void (D::*op)(bool, const std::string&),
                                const char* reply) {
        return [this, prefix, op, reply](const BridgeValue& data, const ResponseCallback& respond) {
            consoleLine(prefix + describe(data));
            // The reply does not wait for the delegate's operation; the page hears it even when
            // the data turns out invalid.
            respond(BridgeJson(reply));
            p_jsonObjectHandler(data, op);
        };
    };
    b.registerHandler(
        JsbridgeRegistJoinMeeting,
        objectHandler("joinMeeting called: ", &D::onJsbridgeJoinMeeting, "joinMeeting response to js"));
    b.registerHandler(JsbridgeRegistScan,
                      textHandler("scan called: ", &D::onJsbridgeScan, "scan response to js"));
    b.registerHandler(JsbridgeRegistSwitchSite,
                      valueHandler("setSite called: ", &D::onJsbridgeSwitchSite, "set response to js"));
    b.registerHandler(JsbridgeRegistContact,
                      textHandler("ContactUs called: ", &D::onJsbridgeContact, "set response to js"));
    b.registerHandler(
        JsbridgeRegistUpdataNewVirson,
        valueHandler("updataNewVirson called: ", &D::onJsbridgeUpdataNewVirson, "set response to js"));
    b.registerHandler(JsbridgeRegistOverLoad,
                      valueHandler("overload called: ", &D::onJsbridgeOverLoad, "set response to js"));
    b.registerHandler(JsbridgeRegistCancleShortLink,
                      valueHandler("shortLink called: ", &D::onJsbridgeCancelShortLink, nullptr));
    b.registerHandler(JsbridgeRegistAgreementBack,
                      valueHandler("agreementBack called: ", &D::onJsbridgeAgreementBack, nullptr));
    b.registerHandler(
        JsbridgeRegistSetWhiteStatusColor,
        valueHandler("white status color called: ", &D::onJsbridgeSetWhiteStatusColor, nullptr));
    b.registerHandler(
        JsbridgeRegistSetBlackStatusColor,
        valueHandler("black status color called: ", &D::onJsbridgeSetBlackStatusColor, nullptr));
    b.registerHandler(
        JsbridgeRegistShareMeetingInfo,
        objectHandler("share MeetingInfo called: ", &D::onJsbridgeShareMeetingInfo, "share response to js"));
    // Printed with the same prefix as shareMeetingInfo, so the console lines of the two look
    // alike.
    b.registerHandler(
        JsbridgeRegistShareLiveInfo,
        objectHandler("share MeetingInfo called: ", &D::onJsbridgeShareLiveInfo, "share response to js"));
    b.registerHandler(
        JsbridgeRegistVersionInfo,
        valueHandler("versionInfo called: ", &D::onJsbridgeVersionInfo, "versionInfo response to js"));
    b.registerHandler(JsbridgeRegistTuneUpSdk,
                      valueHandler("TuneUpSdk called: ", &D::onJsbridgePermitSdk, nullptr));

    // 15: a web address opens in the default browser; nothing else is opened (no files, no other schemes).
    b.registerHandler(JsbridgeRegistMacJumpVideoDownload,
                      [this](const BridgeValue& data, const ResponseCallback&) {
                          // Non-text data is ignored, and this handler never replies.
                          if (!data || !data->is_string()) return;
                          p_open(data->get<std::string>());
                      });
    // 16: bytes of an address saved as a file.
    b.registerHandler(JsbridgeRegistMacImgDownload, [](const BridgeValue& data, const ResponseCallback&) {
        const auto dict = jsonDictionary(data);
        if (!dict) return;
        bool hasData = false;
        const std::string address = member(*dict, "fileData", &hasData);
        // The content address must be a non-empty text; a missing file name is passed on as "".
        if (!hasData || address.empty()) return;
        MainPageFileOperations::shared().saveFileFromAddress(member(*dict, "fileName"), address);
    });
    // 17: a download saved as a file.
    b.registerHandler(JsbridgeRegistMacDownload, [](const BridgeValue& data, const ResponseCallback&) {
        const auto dict = jsonDictionary(data);
        if (!dict) return;
        bool hasUrl = false;
        const std::string url = member(*dict, "fileUrl", &hasUrl);
        // Unlike handler 16, an empty "fileUrl" passes; a missing token is passed as "".
        if (!hasUrl) return;
        MainPageFileOperations::shared().saveFileFromUrl(member(*dict, "fileName"), url,
                                                         member(*dict, "token"));
    });
    // 18, 19: uploads; the page hears "messageJSBrige" once a file was chosen and gets the outcome as reply.
    // One file panel at a time: a call while one is open gets an error reply at once.
    auto upload = [this](bool image) {
        return [this, image](const BridgeValue& data, const ResponseCallback& respond) {
            const auto dict = jsonDictionary(data);
            if (!dict) return;
            bool hasUrl = false, hasToken = false;
            const std::string url = member(*dict, "fileUrl", &hasUrl),
                              token = member(*dict, "token", &hasToken);
            // Without both fields the page gets no reply.
            if (!hasUrl || !hasToken) return;
            // The reply waits for the upload's outcome, which may come after this object is gone;
            // respond is captured by value for that reason.
            auto result = [respond](const std::string& outcome) { respond(BridgeJson(outcome)); };
            auto chosen = [self = weak_from_this()] {
                if (auto s = self.lock()) s->callJSMessage();
            };
            auto& files = MainPageFileOperations::shared();
            const bool opened = image ? files.selectUploadFile(url, token, result, chosen)
                                      : files.selectFile(url, token, result, chosen);
            if (!opened) {
                consoleLine(std::string(image ? JsbridgeRegistMacUploadBg : JsbridgeRegistMacUpload) + ": " +
                            kPanelOpenError);
                // Refused at once, so neither callback runs and this error object is the only
                // reply.
                respond(BridgeJson{{"error", kPanelOpenError}});
            }
        };
    };
    b.registerHandler(JsbridgeRegistMacUpload, upload(false));
    b.registerHandler(JsbridgeRegistMacUploadBg, upload(true));
}

void JstBridgeUtils::callPage(const std::string& handlerName, const char* replyPrefix,
                              const BridgeValue& data) {
    if (!_jsbridge) return;
    // Copied so the reply callback owns its own text.
    const std::string prefix = replyPrefix;
    _jsbridge->sendData(
        data, [prefix](const BridgeValue& reply) { consoleLine(prefix + describe(reply) + " "); },
        handlerName);
}

void JstBridgeUtils::callJSMessage() {
    // The data is an empty text; the page is only told that a file was chosen.
    callPage(JsbridgeCallJSMessage, "callJSMessage response ", BridgeJson(""));
}

void JstBridgeUtils::webViewDidFinishNavigation() {
    if (auto d = p_delegate()) d->webViewDidFinishNavigation();
}

}  // namespace brelin
