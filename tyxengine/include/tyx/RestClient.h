// A small web-request client over libcurl (get, post, put, del, head and a connection object), with a raw
// byte POST and proxy-aware get, post and del.
//
// Every request verifies the server's certificate and host name; a certificate-authority file can be
// given (per connection, or for the whole process) for a server with its own certificate. Every request
// is bounded in time (30 seconds unless set otherwise). Redirects are not followed; only http and https
// are spoken.
//
// Response codes: the HTTP status; -1 with the body "Failed to query." when the request failed in
// transport; 28 with "Operation Timeout." when it ran out of time; 58 with libcurl's message for a
// client-certificate problem; 42 with "Operation Aborted." when the connection's abort flag ended it.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "tyx/TyxExport.h"

namespace RestClient {

using HeaderFields = std::map<std::string, std::string>;

struct Response {
    int code = 0;
    std::string body;
    HeaderFields headers;
};

// libcurl's proxy-type numbers.
enum rc_proxytype : int {
    rc_proxy_http = 0,
    rc_proxy_http_1_0 = 1,
    rc_proxy_https = 2,
    rc_proxy_socks4 = 4,
    rc_proxy_socks5 = 5,
    rc_proxy_socks4a = 6,
    rc_proxy_socks5_hostname = 7,
};

constexpr int kDefaultTimeoutMs = 30000;
// A response body larger than this ends the request as a transport failure.
constexpr size_t kMaxResponseBytes = 16 * 1024 * 1024;
// How often a request with an abort flag looks at it.
constexpr int kAbortCheckMs = 50;

// Process-wide defaults used by connections that set nothing of their own (and by the free functions).
// The certificate-authority file also comes from the environment variable BRELIN_CA_FILE when none was
// set here. A time-out of 0 or less restores 30 seconds.
TYX_API void setDefaultCAInfoFilePath(const std::string& path);
TYX_API std::string getDefaultCAInfoFilePath();
TYX_API void setDefaultTimeoutMs(int ms);
TYX_API int getDefaultTimeoutMs();

// libcurl's global set-up; done on first use anyway. 0 on success.
TYX_API int init();
TYX_API void disable();

class TYX_API Connection {
public:
    struct Info {
        std::string baseUrl;
        HeaderFields headers;
        int timeoutMs = 0;
        bool followRedirects = false;
        std::string caInfoFilePath;
        std::string proxy;  // no credentials here
        double totalTime = 0;
        double connectTime = 0;
        long lastResponseCode = 0;
    };

    explicit Connection(const std::string& baseUrl);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void SetTimeout(int seconds);  // 0 or less: the process default
    void SetTimeoutMs(int ms);
    void SetNoSignal(bool) {}     // always on: requests run on worker threads
    void FollowRedirects(bool follow) { m_followRedirects = follow; }
    void SetUserAgent(const std::string& userAgent) { m_userAgent = userAgent; }
    void SetCAInfoFilePath(const std::string& path) { m_caInfoFilePath = path; }
    void SetCertPath(const std::string& path) { m_certPath = path; }
    void SetKeyPath(const std::string& path) { m_keyPath = path; }
    void SetBasicAuth(const std::string& user, const std::string& password);
    // Proxy of the given libcurl type; credentials "user:password" or empty.
    void SetProxy(int type, const std::string& proxy, const std::string& userPassword);
    // A request of this connection ends within kAbortCheckMs once *flag is true (and does not start when it
    // already is), with code 42. The flag outlives the requests; null: none.
    void SetAbortFlag(const std::atomic<bool>* flag) { m_abortFlag = flag; }

    void AppendHeader(const std::string& key, const std::string& value) { m_headers[key] = value; }
    void SetHeaders(const HeaderFields& headers) { m_headers = headers; }
    HeaderFields GetHeaders() const { return m_headers; }
    Info GetInfo() const;

    Response get(const std::string& uri);
    Response post(const std::string& uri, const std::string& data);
    // POST of exactly `length` bytes (0 sends an empty body).
    Response post(const std::string& uri, const unsigned char* data, int length);
    Response put(const std::string& uri, const std::string& data);
    Response del(const std::string& uri);
    Response head(const std::string& uri);

private:
    enum class Method { Get, Post, Put, Delete, Head };
    Response _perform(Method method, const std::string& uri, const char* body, size_t length);

    std::string m_baseUrl;
    HeaderFields m_headers;
    int m_timeoutMs = 0;
    bool m_followRedirects = false;
    std::string m_userAgent;
    std::string m_caInfoFilePath;
    std::string m_certPath;
    std::string m_keyPath;
    std::string m_basicAuth;
    int m_proxyType = -1;
    std::string m_proxy;
    std::string m_proxyUserPassword;
    double m_totalTime = 0;
    double m_connectTime = 0;
    long m_lastResponseCode = 0;
    const std::atomic<bool>* m_abortFlag = nullptr;
};

TYX_API Response get(const std::string& url);
TYX_API Response post(const std::string& url, const std::string& contentType, const std::string& data);
TYX_API Response put(const std::string& url, const std::string& contentType, const std::string& data);
TYX_API Response del(const std::string& url);
TYX_API Response head(const std::string& url);

// Raw-byte POST with "Content-Type" and "Content-Encoding" headers.
TYX_API Response post(const std::string& url, const std::string& contentType, const std::string& contentEncoding,
                      const unsigned char* data, int length);
// Through a proxy of the given type; userPassword "user:password" or empty for none.
TYX_API Response get(const std::string& url, rc_proxytype type, const std::string& proxy,
                     const std::string& userPassword);
TYX_API Response post(const std::string& url, const std::string& contentType, const std::string& data,
                      rc_proxytype type, const std::string& proxy, const std::string& userPassword);
TYX_API Response del(const std::string& url, rc_proxytype type, const std::string& proxy,
                     const std::string& userPassword);

}  // namespace RestClient
