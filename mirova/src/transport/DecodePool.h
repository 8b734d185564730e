// A few workers that decode received video beside the network thread. Each stream gets a strand: one worker
// at a time runs its work, in the order it was posted, so the frames of a stream come out in order while
// different streams decode in parallel.
#pragma once

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace ovrtc::detail {

class DecodePool {
public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    explicit DecodePool(unsigned workers, const std::string& name = "mirova-decode") : m_work(m_io.get_executor()) {
        workers = std::max(1u, workers);
        for (unsigned i = 0; i < workers; ++i)
            m_threads.emplace_back([this, name] {
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                m_io.run();
            });
    }
    // Work not yet started is dropped (its captures destroyed here); work under way is waited for.
    ~DecodePool() {
        m_work.reset();
        m_io.stop();
        for (auto& t : m_threads)
            if (t.joinable()) t.join();
    }
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    Strand strand() { return asio::make_strand(m_io); }
    size_t workers() const { return m_threads.size(); }

    // One worker fewer than the machine has cores (the network and drawing threads need one), at most four.
    static unsigned defaultWorkers() {
        const unsigned cores = std::thread::hardware_concurrency();
        return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 4u);
    }

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::vector<std::thread> m_threads;
};

}  // namespace ovrtc::detail
