// Fuzz target: the SOCKS5 client against a proxy that answers anything. The first byte picks the way in
// (with or without user and password, a target given as a name, an IPv4 or an IPv6 address); the rest is
// everything the proxy sends back, then it closes. The tunnel either stands or fails with an error, once.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Socks5Connector.h"
#include "rtutil/RtLog.h"

namespace {
class QuietLog : public IRtLogSink {
public:
    void OnLog(int, const char*) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using asio::ip::tcp;
    static QuietLog quiet;
    static bool once = (CRtLogCenter::GetLog()->SetSink(&quiet), true);
    (void)once;
    static asio::io_context io;
    static tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    if (size < 1) return 0;
    oxem::ProxySettings proxy;
    proxy.on = true;
    proxy.host = "127.0.0.1";
    proxy.port = acceptor.local_endpoint().port();
    if (data[0] & 1) {
        proxy.user = "user";
        proxy.password = "secret";
    }
    static const char* const targets[] = {"media.example.org", "10.1.2.3", "::1"};
    const std::string target = targets[(data[0] >> 1) % 3];
    auto reply = std::make_shared<std::string>(reinterpret_cast<const char*>(data) + 1, size - 1);

    tcp::socket client(io);
    auto served = std::make_shared<tcp::socket>(io);
    acceptor.async_accept(*served, [served, reply](std::error_code ec) {
        if (ec) return;
        asio::async_write(*served, asio::buffer(*reply), [served](std::error_code, size_t) {
            std::error_code ignored;
            served->shutdown(tcp::socket::shutdown_send, ignored);
        });
    });
    int calls = 0;
    oxem::AsyncConnectViaSocks5(client, proxy, target, 443, [&](std::error_code) {
        ++calls;
        std::error_code ignored;
        client.close(ignored);
        served->close(ignored);
    });
    io.restart();
    io.run();
    if (calls != 1) std::abort();
    return 0;
}
