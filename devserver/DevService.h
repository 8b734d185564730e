// One service of the local server: it listens on its own port and names itself in the start-up JSON line.
#pragma once

#include <asio/io_context.hpp>

#include <cstdint>
#include <string>

namespace devserver {

struct DevOptions;

class IDevService {
public:
    virtual ~IDevService() = default;
    // The key of this service in the JSON line printed at start-up ("session", "http", "media", ...).
    virtual const char* Name() const = 0;
    // Starts listening on host:port (port 0 picks a free one) with its work on `io` (the main loop) or on
    // threads of its own. Returns the bound port, or -1 with `error` filled.
    virtual int Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) = 0;
    // Stops serving; called on the main loop's thread after the loop has ended, in reverse start order.
    virtual void Stop() = 0;
};

}  // namespace devserver
