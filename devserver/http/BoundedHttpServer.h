// cpp-httplib's server with the bounds a server open to any client needs. httplib parses the requests and
// runs the handlers; this class owns the connections:
//   - a connection waits for its request (its first bytes, and for plain HTTP its whole header block) on one
//     waiting thread, not on a worker: idle and slow clients hold no worker;
//   - the header block is at most `maxHeaderBytes` (431 beyond) and must be complete `headerTime` after the
//     connection (or the previous answer): a client trickling header lines is cut off (408);
//   - a request, body included, is read and answered within `requestTime`; each read and write waits at most
//     `ioTime`;
//   - a kept-alive connection serves at most `maxRequestsPerConnection` requests and may idle `keepAliveTime`;
//   - at most `maxConnections` connections at once, and `maxConnectionsPerAddress` from one client address
//     (503 beyond): one client cannot take every place;
//   - a POST without Content-Length (and not chunked) is answered 411, a multipart POST 415 (except on the one
//     route named by AllowMultipartOn, whose handler reads the parts with a content reader), at once;
//   - Stop() ends every connection within a tenth of a second, whatever its client does.
// TLS (certificate and key files) is done here too, with the same bounds.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct ssl_ctx_st SSL_CTX;

namespace devserver {

struct HttpLimits {
    size_t maxHeaderBytes = 16 * 1024;
    std::chrono::milliseconds headerTime{5000};
    std::chrono::milliseconds requestTime{15000};
    std::chrono::milliseconds ioTime{5000};
    std::chrono::milliseconds keepAliveTime{5000};
    size_t maxRequestsPerConnection = 100;
    size_t maxConnections = 1024;
    size_t maxConnectionsPerAddress = 256;
    size_t workers = 16;
};

class CBoundedHttpServer : public httplib::Server {
public:
    explicit CBoundedHttpServer(HttpLimits limits = {});
    ~CBoundedHttpServer() override;

    // Serves TLS with the certificate chain and key of these PEM files; false (and `error`) when unusable.
    bool UseTls(const std::string& certFile, const std::string& keyFile, std::string& error);
    bool is_valid() const override { return true; }
    // The one path (exact match) that takes multipart bodies; its handler must read them with a content
    // reader. Set before listening.
    void AllowMultipartOn(const std::string& path) { m_multipartPath = path; }
    // Binds (port 0: any free port) with a listen backlog for bursts of connections. The port, or -1.
    int Bind(const std::string& host, int port);
    // Ends every connection and the listening; call before joining the thread that listens.
    void Stop();

    struct Counters {
        std::atomic<uint64_t> headerTooLarge{0};
        std::atomic<uint64_t> headerTimedOut{0};
        std::atomic<uint64_t> refusedBusy{0};
        std::atomic<uint64_t> refusedAddressFull{0};  // 503 to an address at its own cap
        std::atomic<uint64_t> malformed{0};  // 411 and 415
    };
    const Counters& GetCounters() const { return m_counters; }

    class Connection;

private:
    class Workers;
    bool process_and_close_socket(socket_t sock) override;
    void _serve(std::unique_ptr<Connection> c);
    void _park(std::unique_ptr<Connection> c);
    void _waitingRoom();
    void _wake();
    void _finish(std::unique_ptr<Connection> c);
    static std::string _peerAddress(int sock);

    HttpLimits m_limits;
    std::string m_multipartPath;
    SSL_CTX* m_tls = nullptr;
    Counters m_counters;
    std::atomic<bool> m_stopping{false};
    std::atomic<size_t> m_open{0};
    std::mutex m_addressMutex;
    std::map<std::string, size_t> m_perAddress;  // open connections by client address
    httplib::TaskQueue* m_queue = nullptr;  // httplib's, made by new_task_queue; lives while it listens

    std::mutex m_mutex;
    std::map<int, std::unique_ptr<Connection>> m_parked;
    int m_wakeFd = -1;
    std::thread m_waiter;
};

}  // namespace devserver
