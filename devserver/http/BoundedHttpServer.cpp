#include "http/BoundedHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "rtutil/RtLog.h"

namespace devserver {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSliceMs = 100;  // the longest a wait goes without looking at Stop()

int _msUntil(Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, kSliceMs));
}

void _sockName(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    ip.clear();
    port = 0;
    if ((peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n)) != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// The connection the calling worker serves, for the routing check that must close it after its answer.
thread_local CBoundedHttpServer::Connection* t_current = nullptr;

}  // namespace

// One client connection: the socket (and its TLS session), what the waiting room read ahead of httplib, and
// the bounds of the request under way. httplib reads and writes it as a Stream.
class CBoundedHttpServer::Connection : public httplib::Stream {
public:
    Connection(int fd, const HttpLimits& limits, const std::atomic<bool>& stopping)
        : m_fd(fd), m_limits(limits), m_stopping(stopping) {}
    ~Connection() override {
        if (m_ssl) SSL_free(m_ssl);
        if (m_fd >= 0) {
            ::shutdown(m_fd, SHUT_RDWR);
            ::close(m_fd);
        }
    }

    // Starts the bounds of the next request: its header block from now on.
    void beginRequest() {
        m_headerDeadline = Clock::now() + m_limits.headerTime;
        m_requestDeadline = Clock::now() + m_limits.requestTime;
        m_headerBytes = 0;
        m_headerDone = false;
        m_tail = 0;
        m_headerFailure = 0;
    }

    // TLS handshake within the header time.
    bool handshake(SSL_CTX* ctx) {
        m_ssl = SSL_new(ctx);
        if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1) return false;
        for (;;) {
            ERR_clear_error();
            const int r = SSL_accept(m_ssl);
            if (r == 1) return true;
            const int e = SSL_get_error(m_ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
            if (!_wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, m_headerDeadline)) return false;
        }
    }

    // Plain HTTP, on the waiting thread: reads what the socket has without waiting. 1 when the header block
    // is complete, 0 for more to come, -1 when the client closed or sent too much.
    int readAhead() {
        char buf[4096];
        for (;;) {
            const size_t room = m_limits.maxHeaderBytes - m_ahead.size();
            if (room == 0) return -1;
            const ssize_t n = ::recv(m_fd, buf, std::min(room, sizeof buf), 0);
            if (n == 0) return -1;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
            m_ahead.append(buf, static_cast<size_t>(n));
            if (m_ahead.find("\r\n\r\n") != std::string::npos) return 1;
        }
    }
    bool aheadFull() const { return m_ahead.size() >= m_limits.maxHeaderBytes; }
    bool hasPending() const { return m_aheadPos < m_ahead.size() || (m_ssl && SSL_pending(m_ssl) > 0); }

    // Answers with `status` and no body, ignoring what the client sends; the connection ends after it.
    void answer(int status, const char* reason) {
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: ";
        const std::string body = "{\"code\":" + std::to_string(status) + ",\"msg\":\"" + reason + "\"}";
        text += std::to_string(body.size()) + "\r\n\r\n" + body;
        m_requestDeadline = Clock::now() + std::chrono::milliseconds(500);
        write(text.data(), text.size());
    }

    // httplib::Stream
    bool is_readable() const override { return hasPending(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        if (size == 0) return 0;
        ssize_t n = 0;
        if (m_aheadPos < m_ahead.size()) {
            n = static_cast<ssize_t>(std::min(size, m_ahead.size() - m_aheadPos));
            std::memcpy(ptr, m_ahead.data() + m_aheadPos, static_cast<size_t>(n));
            m_aheadPos += static_cast<size_t>(n);
            if (m_aheadPos == m_ahead.size()) {
                m_ahead.clear();
                m_aheadPos = 0;
            }
        } else {
            if (!m_headerDone) size = std::min(size, m_limits.maxHeaderBytes + 1 - std::min(m_headerBytes, m_limits.maxHeaderBytes));
            n = _read(ptr, size, m_headerDone ? m_requestDeadline : std::min(m_headerDeadline, m_requestDeadline));
            if (n <= 0) {
                if (!m_headerDone && m_headerFailure == 0) m_headerFailure = 408;
                return -1;
            }
        }
        _countHeader(ptr, static_cast<size_t>(n));
        if (!m_headerDone && m_headerBytes > m_limits.maxHeaderBytes) {
            m_headerFailure = 431;
            return -1;
        }
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        // An answer to a request httplib could not take (400, 413, 414, 431) ends the connection: what
        // follows on it is not known to be a request.
        if (size >= 12 && std::memcmp(ptr, "HTTP/1.1 4", 10) == 0) {
            const std::string code(ptr + 9, 3);
            if (code == "400" || code == "413" || code == "414" || code == "431") m_closeAfter = true;
        }
        size_t done = 0;
        const auto deadline = std::min(Clock::now() + m_limits.ioTime, std::max(m_requestDeadline, Clock::now() + std::chrono::milliseconds(500)));
        while (done < size) {
            ssize_t n;
            int want = POLLOUT;
            if (m_ssl) {
                ERR_clear_error();
                const int r = SSL_write(m_ssl, ptr + done, static_cast<int>(std::min<size_t>(size - done, 1 << 20)));
                if (r > 0) {
                    done += static_cast<size_t>(r);
                    continue;
                }
                const int e = SSL_get_error(m_ssl, r);
                if (e == SSL_ERROR_WANT_READ) want = POLLIN;
                else if (e != SSL_ERROR_WANT_WRITE) return -1;
            } else {
                n = ::send(m_fd, ptr + done, size - done, MSG_NOSIGNAL);
                if (n > 0) {
                    done += static_cast<size_t>(n);
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
            }
            if (!_wait(want, deadline)) return -1;
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { _sockName(m_fd, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { _sockName(m_fd, false, ip, port); }
    socket_t socket() const override { return m_fd; }
    std::string m_address;  // the client's, for the per-address count

    int m_fd;
    SSL* m_ssl = nullptr;
    size_t m_served = 0;
    bool m_closeAfter = false;  // the answer went out before the body was read
    int m_headerFailure = 0;    // 408 or 431 when the header block was cut off
    Clock::time_point m_parkedUntil;

private:
    // Waits for the socket within the deadline, looking at Stop() every tenth of a second.
    bool _wait(int events, Clock::time_point deadline) {
        for (;;) {
            if (m_stopping.load(std::memory_order_relaxed)) return false;
            const int ms = _msUntil(deadline);
            if (ms == 0 && Clock::now() >= deadline) return false;
            pollfd p{m_fd, static_cast<short>(events), 0};
            const int r = ::poll(&p, 1, ms);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    }
    ssize_t _read(char* ptr, size_t size, Clock::time_point deadline) {
        const auto readDeadline = std::min(deadline, Clock::now() + m_limits.ioTime);
        for (;;) {
            int want = POLLIN;
            if (m_ssl) {
                ERR_clear_error();
                const int r = SSL_read(m_ssl, ptr, static_cast<int>(std::min<size_t>(size, 1 << 20)));
                if (r > 0) return r;
                const int e = SSL_get_error(m_ssl, r);
                if (e == SSL_ERROR_WANT_WRITE) want = POLLOUT;
                else if (e != SSL_ERROR_WANT_READ) return -1;
            } else {
                const ssize_t n = ::recv(m_fd, ptr, size, 0);
                if (n > 0) return n;
                if (n == 0) return -1;
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
            }
            if (!_wait(want, readDeadline)) return -1;
        }
    }
    // Counts the bytes of the header block, which ends at the first empty line.
    void _countHeader(const char* p, size_t n) {
        for (size_t i = 0; i < n && !m_headerDone; ++i) {
            ++m_headerBytes;
            m_tail = (m_tail << 8) | static_cast<uint8_t>(p[i]);
            if (m_tail == 0x0D0A0D0Au || (m_tail & 0xFFFFu) == 0x0A0Au) m_headerDone = true;
        }
    }

    const HttpLimits& m_limits;
    const std::atomic<bool>& m_stopping;
    std::string m_ahead;
    size_t m_aheadPos = 0;
    Clock::time_point m_headerDeadline = Clock::now();
    Clock::time_point m_requestDeadline = Clock::now();
    size_t m_headerBytes = 0;
    bool m_headerDone = false;
    uint32_t m_tail = 0;
};

// httplib's thread pool. httplib shuts it down (and deletes it) on its listening thread once Stop() closed the
// listening socket; the waiting room, which hands work to it, has ended by then. Taking the mutex that
// Stop() took after the waiting room ended makes that order one a race checker sees too.
class CBoundedHttpServer::Workers : public httplib::TaskQueue {
public:
    Workers(CBoundedHttpServer& owner, size_t n) : m_owner(owner), m_pool(n) {}
    void enqueue(std::function<void()> fn) override { m_pool.enqueue(std::move(fn)); }
    void shutdown() override {
        { std::lock_guard<std::mutex> lock(m_owner.m_mutex); }
        m_pool.shutdown();
    }

private:
    CBoundedHttpServer& m_owner;
    httplib::ThreadPool m_pool;
};

CBoundedHttpServer::CBoundedHttpServer(HttpLimits limits) : m_limits(limits) {
    new_task_queue = [this] {
        auto* queue = new Workers(*this, m_limits.workers);
        m_queue = queue;
        return queue;
    };
    set_keep_alive_max_count(m_limits.maxRequestsPerConnection);
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(m_limits.keepAliveTime).count());
    set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(m_limits.ioTime).count(), 0);
    set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(m_limits.ioTime).count(), 0);
    // Requests httplib would otherwise wait on (a body read to the end of the connection) or fail on
    // (multipart through a plain content reader) are answered at once.
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH") return HandlerResponse::Unhandled;
        const bool chunked = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
        int status = 0;
        if (!req.has_header("Content-Length") && !chunked) status = 411;
        else if (req.get_header_value("Content-Type").rfind("multipart/", 0) == 0 &&
                 (m_multipartPath.empty() || req.path != m_multipartPath))
            status = 415;
        if (!status && req.has_header("Content-Length")) {
            // httplib would read (and throw away) an oversized body before its 413; a length that is no
            // number would end in its exception handler's 500.
            const std::string text = req.get_header_value("Content-Length");
            const bool digits = !text.empty() && text.size() <= 19 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits) status = 400;
            else if (std::stoull(text) > payload_max_length_) status = 413;
        }
        if (!status) return HandlerResponse::Unhandled;
        m_counters.malformed.fetch_add(1, std::memory_order_relaxed);
        res.status = status;
        res.set_header("Connection", "close");
        const char* why = status == 411   ? "Content-Length required"
                          : status == 415 ? "multipart bodies are not taken"
                          : status == 413 ? "body too large"
                                          : "bad Content-Length";
        res.set_content("{\"code\":" + std::to_string(status) + ",\"msg\":\"" + why + "\"}", "application/json");
        if (t_current) t_current->m_closeAfter = true;
        return HandlerResponse::Handled;
    });
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_waiter = std::thread([this] { _waitingRoom(); });
}

CBoundedHttpServer::~CBoundedHttpServer() {
    Stop();
    if (m_waiter.joinable()) m_waiter.join();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    if (m_tls) SSL_CTX_free(m_tls);
}

bool CBoundedHttpServer::UseTls(const std::string& certFile, const std::string& keyFile, std::string& error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx) SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        if (ctx) SSL_CTX_free(ctx);
        error = "cannot use the certificate " + certFile + " with the key " + keyFile;
        return false;
    }
    if (m_tls) SSL_CTX_free(m_tls);
    m_tls = ctx;
    return true;
}

std::string CBoundedHttpServer::_peerAddress(int sock) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text);
    else if (a.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
    return text;
}

int CBoundedHttpServer::Bind(const std::string& host, int port) {
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    // httplib listens with a backlog of five: a burst of clients would wait for the kernel's SYN retries.
    if (bound > 0) ::listen(svr_sock_, SOMAXCONN);
    return bound;
}

void CBoundedHttpServer::Stop() {
    if (!m_stopping.exchange(true)) {
        _wake();
        if (m_waiter.joinable()) m_waiter.join();
    }
    { std::lock_guard<std::mutex> lock(m_mutex); }  // see Workers::shutdown
    httplib::Server::stop();
}

void CBoundedHttpServer::_wake() {
    const uint64_t one = 1;
    if (m_wakeFd >= 0) (void)!::write(m_wakeFd, &one, sizeof one);
}

// On a worker: httplib hands over every accepted connection here.
bool CBoundedHttpServer::process_and_close_socket(socket_t sock) {
    const int flags = fcntl(sock, F_GETFL, 0);
    fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    // An answer goes out in several writes (head, then body): without this the body waits for the
    // client's delayed acknowledgement of the head.
    const int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>(sock, m_limits, m_stopping);
    c->m_address = _peerAddress(sock);
    bool addressFull = false;
    {
        std::lock_guard<std::mutex> lock(m_addressMutex);
        addressFull = ++m_perAddress[c->m_address] > m_limits.maxConnectionsPerAddress;
    }
    if (m_open.fetch_add(1) >= m_limits.maxConnections || addressFull) {
        (addressFull ? m_counters.refusedAddressFull : m_counters.refusedBusy).fetch_add(1, std::memory_order_relaxed);
        c->answer(503, addressFull ? "too many connections from this address" : "too many connections");
        _finish(std::move(c));
        return true;
    }
    c->beginRequest();
    if (m_tls && !c->handshake(m_tls)) {
        _finish(std::move(c));
        return true;
    }
    c->m_parkedUntil = Clock::now() + m_limits.headerTime;
    _park(std::move(c));
    return true;
}

void CBoundedHttpServer::_finish(std::unique_ptr<Connection> c) {
    const std::string address = c ? c->m_address : std::string();
    c.reset();
    {
        std::lock_guard<std::mutex> lock(m_addressMutex);
        if (auto it = m_perAddress.find(address); it != m_perAddress.end() && --it->second == 0) m_perAddress.erase(it);
    }
    m_open.fetch_sub(1);
}

void CBoundedHttpServer::_park(std::unique_ptr<Connection> c) {
    if (m_stopping.load()) return _finish(std::move(c));
    // TLS may hold a whole request already decrypted: nothing to wait for.
    if (c->m_ssl && c->hasPending()) return _serve(std::move(c));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int fd = c->m_fd;
        m_parked[fd] = std::move(c);
    }
    _wake();
}

// The waiting room: every connection between requests, until its request (header block for plain HTTP,
// first bytes for TLS) is there, its time is up or the server stops.
void CBoundedHttpServer::_waitingRoom() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        auto nearest = Clock::now() + std::chrono::seconds(1);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping.load()) break;
            for (auto& [fd, c] : m_parked) {
                fds.push_back({fd, POLLIN, 0});
                nearest = std::min(nearest, c->m_parkedUntil);
            }
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0) + 1));
        if (fds[0].revents) {
            uint64_t drained;
            (void)!::read(m_wakeFd, &drained, sizeof drained);
        }
        std::vector<std::unique_ptr<Connection>> ready, expired;
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 1; i < fds.size(); ++i) {
                auto it = m_parked.find(fds[i].fd);
                if (it == m_parked.end()) continue;
                Connection& c = *it->second;
                if (fds[i].revents) {
                    int r = 1;
                    if (!c.m_ssl) r = c.readAhead();
                    if (r == 0 && now < c.m_parkedUntil) continue;
                    if (r < 0 && c.aheadFull()) c.m_headerFailure = 431;
                    if (r < 0 && !c.aheadFull()) c.m_headerFailure = -1;  // the client went away
                    if (r == 0) c.m_headerFailure = 408;
                    (r > 0 ? ready : expired).push_back(std::move(it->second));
                    m_parked.erase(it);
                } else if (now >= c.m_parkedUntil) {
                    // Nothing at all since the last answer is an idle keep-alive: closed without a word.
                    c.m_headerFailure = c.hasPending() ? 408 : -1;
                    expired.push_back(std::move(it->second));
                    m_parked.erase(it);
                }
            }
        }
        for (auto& c : ready) {
            Connection* raw = c.release();
            m_queue->enqueue([this, raw] { _serve(std::unique_ptr<Connection>(raw)); });
        }
        for (auto& c : expired) {
            if (c->m_headerFailure == 431) {
                m_counters.headerTooLarge.fetch_add(1, std::memory_order_relaxed);
                c->answer(431, "Request Header Fields Too Large");
            } else if (c->m_headerFailure == 408) {
                m_counters.headerTimedOut.fetch_add(1, std::memory_order_relaxed);
                c->answer(408, "Request Timeout");
            }
            _finish(std::move(c));
        }
    }
    std::map<int, std::unique_ptr<Connection>> left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        left.swap(m_parked);
    }
    for (auto& [fd, c] : left) _finish(std::move(c));
}

// On a worker: one request of a connection whose request is there, then back to the waiting room.
void CBoundedHttpServer::_serve(std::unique_ptr<Connection> c) {
    if (m_stopping.load()) return _finish(std::move(c));
    ++c->m_served;
    const bool last = c->m_served >= m_limits.maxRequestsPerConnection;
    bool closed = false;
    t_current = c.get();
    // Answers go uncompressed: httplib would brotli-encode every text and JSON answer a browser accepts
    // that way at the encoder's highest quality, about a millisecond of this server's CPU for a small
    // chat answer, which its clients (on this machine) would then decode, for no gain in bytes that matter.
    const bool ok =
        process_request(*c, last, closed, [](httplib::Request& r) { r.headers.erase("Accept-Encoding"); });
    t_current = nullptr;
    if (c->m_headerFailure == 408) m_counters.headerTimedOut.fetch_add(1, std::memory_order_relaxed);
    if (c->m_headerFailure == 431) m_counters.headerTooLarge.fetch_add(1, std::memory_order_relaxed);
    if (!ok || closed || last || c->m_closeAfter || c->m_headerFailure || m_stopping.load()) return _finish(std::move(c));
    c->beginRequest();
    c->m_parkedUntil = Clock::now() + m_limits.keepAliveTime;
    _park(std::move(c));
}

}  // namespace devserver
