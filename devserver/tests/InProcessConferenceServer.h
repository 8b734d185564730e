// A conference server on an io_context thread of its own inside the test program, listening on 127.0.0.1 at a
// free port; Run calls a function on that thread and returns what it returned.
#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <future>
#include <string>
#include <thread>
#include <type_traits>

#include "session/ConferenceServer.h"

namespace devserver::testing {

class InProcessConferenceServer {
public:
    explicit InProcessConferenceServer(devserver::ServerOptions options = {}) : server(io, options) {
        std::string error;
        port = server.Listen("127.0.0.1", 0, error);
        thread = std::thread([this] { io.run(); });
    }
    ~InProcessConferenceServer() {
        Run([this] { server.Close(); });
        io.stop();
        thread.join();
    }
    template <class F>
    auto Run(F fn) -> decltype(fn()) {
        std::promise<decltype(fn())> done;
        asio::post(io, [&] {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                done.set_value();
            } else {
                done.set_value(fn());
            }
        });
        return done.get_future().get();
    }
    asio::io_context io;
    devserver::CConferenceServer server;
    std::thread thread;
    int port = -1;
};

}  // namespace devserver::testing
