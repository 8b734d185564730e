// Connecting through a SOCKS5 proxy (RFC 1928), with user name and password (RFC 1929) when given.
#pragma once

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace oxem {

struct ProxySettings {
    bool on = false;
    std::string host;
    uint16_t port = 1080;
    std::string user;
    std::string password;
};

// Parses "host" or "host:port" (port 1080 by default). false when the text is not usable.
bool ParseProxyAddress(const std::string& text, std::string& host, uint16_t& port);

// Connects `socket` to the proxy and asks it for targetHost:targetPort. `done` gets no error when the tunnel
// stands (the socket then talks to the target), else the failure. The socket must outlive the operation or be
// closed (which ends it with an error).
void AsyncConnectViaSocks5(asio::ip::tcp::socket& socket, const ProxySettings& proxy, const std::string& targetHost,
                           uint16_t targetPort, std::function<void(std::error_code)> done);

}  // namespace oxem
