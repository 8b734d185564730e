// A media relay on an io_context thread of its own inside the test program, listening on 127.0.0.1 at a free
// port and taking tickets of the tests' key (RawRelay.h). A fixture derives from it, starts it in its test and
// stops it in its TearDown.
#pragma once

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "RawRelay.h"
#include "media/MediaRelay.h"

namespace devserver::testing {

class InProcessRelay {
protected:
    // `setUp` is called on the relay before it listens.
    void start(devserver::RelayOptions options = {},
               const std::function<void(devserver::CMediaRelay&)>& setUp = nullptr) {
        m_relay = std::make_unique<devserver::CMediaRelay>(m_io, rawrelay::TicketKey(), options);
        if (setUp) setUp(*m_relay);
        std::string error;
        m_port = m_relay->Listen("127.0.0.1", 0, error);
        ASSERT_GT(m_port, 0) << error;
        m_thread = std::thread([this] { m_io.run(); });
    }
    void stop() {
        if (m_thread.joinable()) {
            asio::post(m_io, [this] {
                m_relay->Close();
                m_io.stop();
            });
            m_thread.join();
        }
        m_relay.reset();
    }
    // What `f` returns, called on the relay's thread.
    template <class T>
    T onRelay(std::function<T()> f) {
        std::promise<T> p;
        asio::post(m_io, [&] { p.set_value(f()); });
        return p.get_future().get();
    }

    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work{m_io.get_executor()};
    std::unique_ptr<devserver::CMediaRelay> m_relay;
    std::thread m_thread;
    int m_port = 0;
};

}  // namespace devserver::testing
