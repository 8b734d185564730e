// A few workers that decode received video beside the network thread. Each stream gets a lane: one worker at a
// time runs its work, in the order it was posted, so the frames of a stream come out in order while different
// streams decode in parallel.
//
// The lanes take turns: a worker runs ONE task of the lane at the head of the turn, then puts that lane back at
// the end if it has more. A stream that posts faster than it decodes therefore never holds a worker for more
// than one frame while other streams wait. Each lane holds at most `maxQueued` tasks (and `maxBytes` of them,
// though always one); a post beyond that is refused, and the caller decides what to drop.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrtc::detail {

class DecodePool {
public:
    class Lane {
    public:
        // Tasks waiting (not counting one under way); while the pool exists.
        size_t queued() const {
            std::lock_guard<std::mutex> lock(m_pool->m_mutex);
            return m_tasks.size();
        }

    private:
        friend class DecodePool;
        struct Task {
            std::function<void()> run;
            size_t bytes = 0;
        };
        Lane(DecodePool* pool, size_t maxQueued, size_t maxBytes)
            : m_pool(pool), m_maxQueued(std::max<size_t>(1, maxQueued)), m_maxBytes(maxBytes) {}
        DecodePool* m_pool;
        size_t m_maxQueued, m_maxBytes;
        // under the pool's mutex
        std::deque<Task> m_tasks;
        size_t m_bytes = 0;
        bool m_inTurn = false;  // in the pool's turn, or running on a worker
    };
    using LanePtr = std::shared_ptr<Lane>;

    explicit DecodePool(unsigned workers, const std::string& name = "mirova-decode") {
        workers = std::max(1u, workers);
        for (unsigned i = 0; i < workers; ++i)
            m_threads.emplace_back([this, name] {
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                _run();
            });
    }
    // Work not yet started is dropped (its captures destroyed here); work under way is waited for.
    ~DecodePool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& t : m_threads)
            if (t.joinable()) t.join();
        // The lanes may outlive the pool: what they still hold goes now, outside the lock.
        std::vector<Lane::Task> dropped;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& lane : m_turn) {
                for (auto& t : lane->m_tasks) dropped.push_back(std::move(t));
                lane->m_tasks.clear();
                lane->m_bytes = 0;
                lane->m_inTurn = false;
            }
            m_turn.clear();
        }
    }
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // maxQueued 0: as many as are posted.
    LanePtr lane(size_t maxQueued = 0, size_t maxBytes = 0) {
        return LanePtr(new Lane(this, maxQueued ? maxQueued : static_cast<size_t>(-1), maxBytes));
    }
    size_t workers() const { return m_threads.size(); }

    // Queues `task` on `lane`; false (and nothing queued) when the lane is full or the pool is ending.
    bool post(const LanePtr& lane, std::function<void()> task, size_t bytes = 0) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping || lane->m_tasks.size() >= lane->m_maxQueued) return false;
            if (lane->m_maxBytes && !lane->m_tasks.empty() && lane->m_bytes + bytes > lane->m_maxBytes) return false;
            lane->m_tasks.push_back({std::move(task), bytes});
            lane->m_bytes += bytes;
            if (lane->m_inTurn) return true;
            lane->m_inTurn = true;
            m_turn.push_back(lane);
        }
        m_wake.notify_one();
        return true;
    }
    // Drops what waits on `lane` (work under way finishes); the tasks are destroyed outside the lock.
    void clear(const LanePtr& lane) {
        std::deque<Lane::Task> dropped;
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(lane->m_tasks);
        lane->m_bytes = 0;
        // A lane left in the turn with nothing to do is skipped by the worker that comes to it; `dropped`,
        // declared before the lock, is destroyed after it is released.
    }

    // One worker fewer than the machine has cores (the network and drawing threads need one), at most four.
    static unsigned defaultWorkers() {
        const unsigned cores = std::thread::hardware_concurrency();
        return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 4u);
    }

private:
    void _run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_turn.empty(); });
            if (m_stopping) return;
            LanePtr lane = std::move(m_turn.front());
            m_turn.pop_front();
            if (lane->m_tasks.empty()) {  // cleared while it waited for its turn
                lane->m_inTurn = false;
                continue;
            }
            Lane::Task task = std::move(lane->m_tasks.front());
            lane->m_tasks.pop_front();
            lane->m_bytes -= std::min(lane->m_bytes, task.bytes);
            lock.unlock();
            task.run();
            task.run = nullptr;  // its captures go before the lock is taken again
            lock.lock();
            // Back to the end of the turn: every other lane with work runs one task first. (While the pool
            // ends, its destructor drops what the lane still holds from there.)
            if (lane->m_tasks.empty()) {
                lane->m_inTurn = false;
            } else {
                m_turn.push_back(std::move(lane));
                m_wake.notify_one();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<LanePtr> m_turn;  // lanes with work, in the order they get a worker
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace ovrtc::detail
