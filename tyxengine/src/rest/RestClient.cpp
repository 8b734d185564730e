/*
 * Runs HTTP requests through libcurl. Each Connection call builds a fresh easy handle in _perform,
 * applies the connection's settings over the process-wide defaults (time-out and CA file, both
 * guarded by one mutex), collects the body and headers through write callbacks, and maps the
 * libcurl result to a Response. libcurl's global setup happens once, on init() or on the first
 * Connection. When the connection holds an abort flag, the transfer runs on a private multi handle
 * so it can stop between short polls. The free functions each make a one-shot Connection with an
 * empty base, so their url must be complete.
 */
#include "tyx/RestClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace RestClient {

namespace {

// Guards the default CA path and time-out below, which any thread may set while requests read
// them.
std::mutex g_defaultsMutex;
std::string g_caInfoFilePath;
int g_timeoutMs = kDefaultTimeoutMs;

std::once_flag g_curlOnce;
// Keeps the outcome of the one global setup: 0 when curl_global_init succeeded, -1 otherwise;
// init() returns it.
int g_curlInit = 0;

// Every Connection runs this, so libcurl is set up before the first easy handle even when init()
// was never called; call_once makes concurrent first calls wait for a single setup.
void _globalInit() {
    std::call_once(g_curlOnce, [] { g_curlInit = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK ? 0 : -1; });
}

// Carries the response string into _writeBody and records whether the size cap was hit, which
// _perform checks after the transfer.
struct BodySink {
    std::string* body;
    bool tooLarge = false;
};

size_t _writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    // Checked before appending, so the kept body never exceeds kMaxResponseBytes; returning 0
    // instead of n makes libcurl abandon the transfer with a write error.
    if (sink->body->size() + n > kMaxResponseBytes) {
        sink->tooLarge = true;
        return 0;  // ends the transfer
    }
    sink->body->append(data, n);
    return n;
}

// Strips spaces, tabs, CR and LF from both ends; an all-whitespace string becomes empty because
// find_first_not_of gives npos and the erase removes everything.
std::string _trim(std::string s) {
    const char* ws = " \t\r\n";
    s.erase(0, s.find_first_not_of(ws));
    const size_t end = s.find_last_not_of(ws);
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

size_t _writeHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<HeaderFields*>(user);
    const size_t n = size * count;
    const std::string line(data, n);
    const size_t colon = line.find(':');
    // Lines without a colon, such as the blank line that ends the headers, are skipped.
    if (colon == std::string::npos) {
        // A status line starts the headers of a new response (after a 100 Continue, say).
        if (line.rfind("HTTP/", 0) == 0) headers->clear();
        return n;
    }
    (*headers)[_trim(line.substr(0, colon))] = _trim(line.substr(colon + 1));
    return n;
}

// curl_easy_perform that ends early once `abort` is set. The easy interface waits up to a second between
// looks at a progress callback, so the transfer runs on a multi handle of its own whose waits are short.
CURLcode _performAbortable(CURL* curl, const std::atomic<bool>& abort) {
    if (abort.load()) return CURLE_ABORTED_BY_CALLBACK;
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    // Starts as aborted so that leaving the loop on the flag, before libcurl reports completion,
    // returns the abort code.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (running && !abort.load()) {
        // perform advances the transfer and sets running to 0 once it completes; poll then waits
        // at most kAbortCheckMs for socket activity, which bounds how late a set flag is noticed.
        if (curl_multi_perform(multi, &running) != CURLM_OK ||
            (running && curl_multi_poll(multi, nullptr, 0, kAbortCheckMs, nullptr) != CURLM_OK)) {
            result = CURLE_RECV_ERROR;
            break;
        }
    }
    int left = 0;
    // The finished transfer's own code, such as a time-out, replaces the placeholder; other
    // messages are drained and ignored.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) result = msg->data.result;
    }
    // The easy handle must leave the multi handle before the multi is cleaned up; the caller still
    // owns it and reads its info afterwards.
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

}  // namespace

void setDefaultCAInfoFilePath(const std::string& path) {
    std::lock_guard<std::mutex> g(g_defaultsMutex);
    g_caInfoFilePath = path;
}

// A path set here wins; otherwise an environment variable is consulted, and an empty result leaves
// CURLOPT_CAINFO unset in _perform.
std::string getDefaultCAInfoFilePath() {
    std::lock_guard<std::mutex> g(g_defaultsMutex);
    if (!g_caInfoFilePath.empty()) return g_caInfoFilePath;
    const char* env = std::getenv("BRELIN_CA_FILE");
    return env ? env : "";
}

void setDefaultTimeoutMs(int ms) {
    std::lock_guard<std::mutex> g(g_defaultsMutex);
    // Zero or negative restores kDefaultTimeoutMs, so the default never becomes unbounded.
    g_timeoutMs = ms > 0 ? ms : kDefaultTimeoutMs;
}

int getDefaultTimeoutMs() {
    std::lock_guard<std::mutex> g(g_defaultsMutex);
    return g_timeoutMs;
}

int init() {
    _globalInit();
    return g_curlInit;
}

void disable() {}  // libcurl stays set up for the life of the process

// ---- Connection ----

Connection::Connection(const std::string& baseUrl) : m_baseUrl(baseUrl) { _globalInit(); }
Connection::~Connection() = default;

// Non-positive values store 0, meaning the process default is used at request time; 3 seconds
// gives 3000 ms.
void Connection::SetTimeout(int seconds) { m_timeoutMs = seconds > 0 ? seconds * 1000 : 0; }
void Connection::SetTimeoutMs(int ms) { m_timeoutMs = ms > 0 ? ms : 0; }

void Connection::SetBasicAuth(const std::string& user, const std::string& password) {
    m_basicAuth = user + ":" + password;
}

void Connection::SetProxy(int type, const std::string& proxy, const std::string& userPassword) {
    m_proxyType = type;
    m_proxy = proxy;
    m_proxyUserPassword = userPassword;
}

// Reports the time-out and CA path as _perform would resolve them, plus the timing and status of
// the most recent request.
Connection::Info Connection::GetInfo() const {
    Info info;
    info.baseUrl = m_baseUrl;
    info.headers = m_headers;
    info.timeoutMs = m_timeoutMs > 0 ? m_timeoutMs : getDefaultTimeoutMs();
    info.followRedirects = m_followRedirects;
    info.caInfoFilePath = m_caInfoFilePath.empty() ? getDefaultCAInfoFilePath() : m_caInfoFilePath;
    info.proxy = m_proxy;
    info.totalTime = m_totalTime;
    info.connectTime = m_connectTime;
    info.lastResponseCode = m_lastResponseCode;
    return info;
}

Response Connection::get(const std::string& uri) { return _perform(Method::Get, uri, nullptr, 0); }
Response Connection::post(const std::string& uri, const std::string& data) {
    return _perform(Method::Post, uri, data.data(), data.size());
}
Response Connection::post(const std::string& uri, const unsigned char* data, int length) {
    // A null pointer or non-positive length sends an empty body rather than reading from data.
    const size_t n = (data && length > 0) ? static_cast<size_t>(length) : 0;
    return _perform(Method::Post, uri, reinterpret_cast<const char*>(data), n);
}
Response Connection::put(const std::string& uri, const std::string& data) {
    return _perform(Method::Put, uri, data.data(), data.size());
}
Response Connection::del(const std::string& uri) { return _perform(Method::Delete, uri, nullptr, 0); }
Response Connection::head(const std::string& uri) { return _perform(Method::Head, uri, nullptr, 0); }

// Builds, runs and frees one easy handle per call; nothing libcurl-side is reused between
// requests, so settings changed on the connection apply from the next call.
Response Connection::_perform(Method method, const std::string& uri, const char* body, size_t length) {
    Response response;
    CURL* curl = curl_easy_init();
    if (!curl) {
        response.code = -1;
        response.body = "Failed to query.";
        return response;
    }
    // The free functions pass an empty base, so uri must then be a full URL.
    const std::string url = m_baseUrl + uri;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    // Restricts both the first request and any redirect target to http and https when the libcurl
    // headers offer the string forms of these options.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#endif
    // Keeps libcurl from using signals for its time-outs, which matters because requests run on
    // worker threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, m_followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);

    // Bounded time: a stalled service ends as a time-out, never as a hang.
    const long timeoutMs = m_timeoutMs > 0 ? m_timeoutMs : getDefaultTimeoutMs();
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    // The connect phase gets at most 10 s of the total: a 4000 ms time-out allows 4000 ms to
    // connect, a 60000 ms one only 10000 ms.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(timeoutMs, 10000L));

    // Certificates and host names are always verified.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The connection's own CA file wins over the default; when both are empty, CURLOPT_CAINFO
    // stays unset.
    const std::string caFile = m_caInfoFilePath.empty() ? getDefaultCAInfoFilePath() : m_caInfoFilePath;
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    if (!m_certPath.empty()) curl_easy_setopt(curl, CURLOPT_SSLCERT, m_certPath.c_str());
    if (!m_keyPath.empty()) curl_easy_setopt(curl, CURLOPT_SSLKEY, m_keyPath.c_str());

    if (!m_userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, m_userAgent.c_str());
    if (!m_basicAuth.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERPWD, m_basicAuth.c_str());
    }
    if (m_proxyType >= 0) {
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(m_proxyType));
        curl_easy_setopt(curl, CURLOPT_PROXY, m_proxy.c_str());
        if (!m_proxyUserPassword.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, m_proxyUserPassword.c_str());
        }
    }

    struct curl_slist* headerList = nullptr;
    for (const auto& [key, value] : m_headers) {
        // A header with an empty value is written as "Name;", libcurl's form for sending it with
        // no value; "Name:" would remove it instead.
        const std::string line = value.empty() ? key + ";" : key + ": " + value;
        headerList = curl_slist_append(headerList, line.c_str());
    }
    // No "Expect: 100-continue" round trip for bodies.
    headerList = curl_slist_append(headerList, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

    switch (method) {
    case Method::Get: break;
    case Method::Post:
    case Method::Put:
        // PUT reuses the POST body setup and only renames the method.
        if (method == Method::Put) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
        // POSTFIELDS keeps a pointer, not a copy, so body must stay valid until perform returns,
        // which holds because callers pass data they own for the whole call. An empty body passes
        // "" so libcurl never gets a null pointer.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, length > 0 ? body : "");
        break;
    case Method::Delete: curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    // NOBODY makes this a HEAD request, so no body reaches _writeBody.
    case Method::Head: curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); break;
    }

    // sink, headerList and the body they point at all live in this frame, which outlives the
    // perform call that uses them.
    BodySink sink{&response.body};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, _writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, _writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);

    // Without an abort flag the plain blocking call is used; either way the handle's time-outs
    // still apply.
    const CURLcode res = m_abortFlag ? _performAbortable(curl, *m_abortFlag) : curl_easy_perform(curl);
    // Only a completed transfer reports the HTTP status; the other cases put the libcurl code (or
    // -1) in code and a short text in body, replacing any partial body.
    if (res == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.code = static_cast<int>(status);
    } else if (res == CURLE_OPERATION_TIMEDOUT) {
        response.code = res;
        response.body = "Operation Timeout.";
    } else if (res == CURLE_ABORTED_BY_CALLBACK) {
        response.code = res;
        response.body = "Operation Aborted.";
    } else if (res == CURLE_SSL_CERTPROBLEM) {
        response.code = res;
        response.body = curl_easy_strerror(res);
    } else {
        response.code = -1;
        response.body = "Failed to query.";
    }
    // The size cap overrides every outcome above, so a truncated body is never returned as a
    // success.
    if (sink.tooLarge) {
        response.code = -1;
        response.body = "Failed to query.";
    }
    // Timing and status are stored even for failed requests, so GetInfo reflects the last attempt.
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &m_totalTime);
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME, &m_connectTime);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &m_lastResponseCode);

    curl_slist_free_all(headerList);
    curl_easy_cleanup(curl);
    return response;
}

// ---- free functions ----

Response get(const std::string& url) { return Connection("").get(url); }

// Builds a throw-away Connection with an empty base and only the Content-Type header, so url must
// be complete.
Response post(const std::string& url, const std::string& contentType, const std::string& data) {
    Connection c("");
    c.AppendHeader("Content-Type", contentType);
    return c.post(url, data);
}

Response put(const std::string& url, const std::string& contentType, const std::string& data) {
    Connection c("");
    c.AppendHeader("Content-Type", contentType);
    return c.put(url, data);
}

Response del(const std::string& url) { return Connection("").del(url); }
Response head(const std::string& url) { return Connection("").head(url); }

// Sends the raw bytes with both content headers; a null pointer or non-positive length posts an
// empty body.
Response post(const std::string& url, const std::string& contentType, const std::string& contentEncoding,
              const unsigned char* data, int length) {
    Connection c("");
    c.AppendHeader("Content-Type", contentType);
    c.AppendHeader("Content-Encoding", contentEncoding);
    return c.post(url, data, length);
}

Response get(const std::string& url, rc_proxytype type, const std::string& proxy,
             const std::string& userPassword) {
    Connection c("");
    c.SetProxy(type, proxy, userPassword);
    return c.get(url);
}

Response post(const std::string& url, const std::string& contentType, const std::string& data,
              rc_proxytype type, const std::string& proxy, const std::string& userPassword) {
    Connection c("");
    c.SetProxy(type, proxy, userPassword);
    c.AppendHeader("Content-Type", contentType);
    return c.post(url, data);
}

Response del(const std::string& url, rc_proxytype type, const std::string& proxy,
             const std::string& userPassword) {
    Connection c("");
    c.SetProxy(type, proxy, userPassword);
    return c.del(url);
}

}  // namespace RestClient
