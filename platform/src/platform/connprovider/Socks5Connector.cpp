/*
 * Opens a TCP tunnel through a SOCKS5 proxy on a socket the caller owns, and parses the proxy's
 * "host[:port]" text. AsyncConnectViaSocks5 creates a shared Socks5Op, which connects to the proxy
 * and then runs the greeting, the optional user/password exchange and the CONNECT request. Each
 * step is one write followed by a fixed-size read into `in`, and it passes the next step along as
 * a continuation. The op calls `done` at most once, through Fail or Finish, because both move the
 * callback out before calling it.
 */
#include "Socks5Connector.h"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <charconv>
#include <memory>
#include <vector>

#include "rtutil/RtLog.h"

namespace oxem {

using asio::ip::tcp;

// The port is split off only when the text holds exactly one colon, so "::1" stays whole as the
// host and gets port 1080. For "proxy:8080", rfind and find both give index 5 and the host becomes
// "proxy". The inputs "proxy:", "proxy:0", "proxy:70000" and "proxy:80x" return false. The outputs
// are already written when false is returned.
bool ParseProxyAddress(const std::string& text, std::string& host, uint16_t& port) {
    host = text;
    port = 1080;
    size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find(':') == colon) {
        unsigned p = 0;
        auto [end, ec] = std::from_chars(text.data() + colon + 1, text.data() + text.size(), p);
        if (ec != std::errc() || end != text.data() + text.size() || p == 0 || p > 65535) return false;
        host = text.substr(0, colon);
        port = static_cast<uint16_t>(p);
    }
    return !host.empty() && host.size() <= 255;
}

namespace {

// Every refusal at the protocol level is reported as connection_refused, while socket and resolver
// errors pass through unchanged.
std::error_code ProxyError() { return std::make_error_code(std::errc::connection_refused); }

struct Socks5Op : std::enable_shared_from_this<Socks5Op> {
    tcp::socket& socket;
    ProxySettings proxy;
    std::string targetHost;
    uint16_t targetPort;
    std::function<void(std::error_code)> done;
    std::vector<uint8_t> out;
    std::vector<uint8_t> in;

    Socks5Op(tcp::socket& s, ProxySettings p, std::string h, uint16_t port, std::function<void(std::error_code)> d)
        : socket(s), proxy(std::move(p)), targetHost(std::move(h)), targetPort(port), done(std::move(d)) {}

    // Moving `done` out empties the member, so any later Fail or Finish finds nothing to call.
    void Fail(const char* step, std::error_code ec = ProxyError()) {
        RT_LOG(RT_LOG_WARNING, "socks5: " << step << " failed via " << proxy.host << ":" << proxy.port);
        auto d = std::move(done);
        if (d) d(ec);
    }

    void Start() {
        auto self = shared_from_this();
        std::error_code ec;
        // A literal IP address skips DNS. Any other host goes through the resolver, and
        // asio::async_connect then tries each resolved endpoint in turn.
        auto addr = asio::ip::make_address(proxy.host, ec);
        if (!ec) {
            socket.async_connect(tcp::endpoint(addr, proxy.port), [self](std::error_code e) {
                if (e) return self->Fail("connect to the proxy", e);
                self->Greet();
            });
            return;
        }
        // The resolver is captured by its own handler, so it lives until resolution completes.
        auto resolver = std::make_shared<tcp::resolver>(socket.get_executor());
        resolver->async_resolve(proxy.host, std::to_string(proxy.port),
                                [self, resolver](std::error_code e, tcp::resolver::results_type r) {
                                    if (e) return self->Fail("resolving the proxy", e);
                                    asio::async_connect(self->socket, r, [self](std::error_code e2, const tcp::endpoint&) {
                                        if (e2) return self->Fail("connect to the proxy", e2);
                                        self->Greet();
                                    });
                                });
    }

    // Each completion handler holds `self`, which keeps the op alive across every pending write
    // and read, including the continuations that capture only `this`.
    void Write(std::function<void()> next) {
        auto self = shared_from_this();
        asio::async_write(socket, asio::buffer(out), [self, next](std::error_code e, size_t) {
            if (e) return self->Fail("write", e);
            next();
        });
    }
    void Read(size_t n, std::function<void()> next) {
        auto self = shared_from_this();
        in.resize(n);
        asio::async_read(socket, asio::buffer(in), [self, next](std::error_code e, size_t) {
            if (e) return self->Fail("read", e);
            next();
        });
    }

    // Offers only method 0 (no authentication) when no user is set, and methods 0 and 2
    // (user/password) otherwise. The reply must carry version 5, and a proxy that picks method 2
    // when no user was offered is refused.
    void Greet() {
        bool auth = !proxy.user.empty();
        out = auth ? std::vector<uint8_t>{5, 2, 0, 2} : std::vector<uint8_t>{5, 1, 0};
        Write([this] {
            Read(2, [this] {
                if (in[0] != 5) return Fail("greeting");
                if (in[1] == 0) return Connect();
                if (in[1] == 2 && !proxy.user.empty()) return Authenticate();
                Fail("method negotiation");
            });
        });
    }

    // Builds version 1, then the user length and bytes, then the password length and bytes. For
    // "bob"/"pw" this gives 1, 3, 'b', 'o', 'b', 2, 'p', 'w'. A nonzero status byte in the reply
    // fails.
    void Authenticate() {
        out = {1, static_cast<uint8_t>(proxy.user.size())};
        out.insert(out.end(), proxy.user.begin(), proxy.user.end());
        out.push_back(static_cast<uint8_t>(proxy.password.size()));
        out.insert(out.end(), proxy.password.begin(), proxy.password.end());
        Write([this] {
            Read(2, [this] {
                if (in[1] != 0) return Fail("authentication");
                Connect();
            });
        });
    }

    // The target goes out as IPv4 (type 1, 4 bytes), IPv6 (type 4, 16 bytes) or a name (type 3, a
    // length byte and then the name), followed by the port high byte first. Port 443 appends 0x01
    // and 0xBB.
    void Connect() {
        out = {5, 1, 0};
        std::error_code ec;
        auto addr = asio::ip::make_address(targetHost, ec);
        if (!ec && addr.is_v4()) {
            out.push_back(1);
            auto b = addr.to_v4().to_bytes();
            out.insert(out.end(), b.begin(), b.end());
        } else if (!ec && addr.is_v6()) {
            out.push_back(4);
            auto b = addr.to_v6().to_bytes();
            out.insert(out.end(), b.begin(), b.end());
        } else {
            if (targetHost.size() > 255) return Fail("target name");
            out.push_back(3);
            out.push_back(static_cast<uint8_t>(targetHost.size()));
            out.insert(out.end(), targetHost.begin(), targetHost.end());
        }
        out.push_back(static_cast<uint8_t>(targetPort >> 8));
        out.push_back(static_cast<uint8_t>(targetPort & 0xFF));
        Write([this] {
            // The bound address and port after the four-byte header are read and discarded, so the
            // socket is left at the first tunnelled byte. Type 1 needs 4+2 = 6 more bytes and type
            // 4 needs 16+2 = 18.
            Read(4, [this] {
                if (in[0] != 5 || in[1] != 0) return Fail("connect request");
                size_t rest = in[3] == 1 ? 6 : in[3] == 4 ? 18 : 0;
                if (in[3] == 3) {
                    // For a name, the length byte comes first; a length of 10 then reads 12 bytes,
                    // which include the port.
                    return Read(1, [this] { Read(size_t(in[0]) + 2, [this] { Finish(); }); });
                }
                // Any other address type leaves `rest` at 0 and fails.
                if (rest == 0) return Fail("connect reply");
                Read(rest, [this] { Finish(); });
            });
        });
    }

    void Finish() {
        auto d = std::move(done);
        if (d) d(std::error_code());
    }
};

}  // namespace

// The op keeps copies of the settings and the target but holds the socket by reference.
void AsyncConnectViaSocks5(tcp::socket& socket, const ProxySettings& proxy, const std::string& targetHost,
                           uint16_t targetPort, std::function<void(std::error_code)> done) {
    auto op = std::make_shared<Socks5Op>(socket, proxy, targetHost, targetPort, std::move(done));
    op->Start();
}

}  // namespace oxem
