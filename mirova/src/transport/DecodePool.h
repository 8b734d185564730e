// A few workers that decode received video beside the network thread. Each stream gets a lane: one worker at a
// time runs its work, in the order it was posted, so the frames of a stream come out in order while different
// streams decode in parallel.
//
// The lanes of one sender form a group, and the workers are shared among the groups by the time their work
// takes, not by turns: a free worker takes the waiting group that has used the least time (a group that was idle
// starts level with the one last served, so idleness banks nothing). A group runs on one worker at a time. A
// sender whose frames cost a worker for long (the largest pictures) therefore holds at most one worker, and the
// others' frames, which cost little, go first whenever they wait beside it. Within a group its lanes take turns,
// one task each. Each lane holds at most `maxQueued` tasks (and `maxBytes` of them, though always one); a post
// beyond that is refused, and the caller decides what to drop.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
    class Lane;
    using LanePtr = std::shared_ptr<Lane>;

    // The lanes of one sender: they share its time and one worker.
    class Group {
    private:
        friend class DecodePool;
        // under the pool's mutex
        std::deque<LanePtr> m_turn;  // its lanes with work, in the order they run
        int64_t m_usedNs = 0;        // the time its work took, counted from the pool's clock
        uint64_t m_readySince = 0;   // when it began to wait, in the pool's count (ties go to the earliest)
        bool m_ready = false;        // waiting for a worker
        bool m_running = false;      // on a worker
    };
    using GroupPtr = std::shared_ptr<Group>;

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
        Lane(DecodePool* pool, GroupPtr group, size_t maxQueued, size_t maxBytes)
            : m_pool(pool), m_group(std::move(group)), m_maxQueued(std::max<size_t>(1, maxQueued)),
              m_maxBytes(maxBytes) {}
        DecodePool* m_pool;
        const GroupPtr m_group;
        size_t m_maxQueued, m_maxBytes;
        // under the pool's mutex
        std::deque<Task> m_tasks;
        size_t m_bytes = 0;
        bool m_inTurn = false;  // in its group's turn, or running on a worker
    };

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
        // The lanes and groups may outlive the pool: what they still hold goes now, outside the lock.
        std::vector<Lane::Task> dropped;
        std::vector<LanePtr> lanes;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& group : m_ready) {
                for (auto& lane : group->m_turn) {
                    for (auto& t : lane->m_tasks) dropped.push_back(std::move(t));
                    lane->m_tasks.clear();
                    lane->m_bytes = 0;
                    lane->m_inTurn = false;
                    lanes.push_back(std::move(lane));
                }
                group->m_turn.clear();
                group->m_ready = false;
            }
            m_ready.clear();
        }
    }
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    GroupPtr group() { return std::make_shared<Group>(); }
    // maxQueued 0: as many as are posted. Without a group the lane is a group of its own.
    LanePtr lane(size_t maxQueued = 0, size_t maxBytes = 0, GroupPtr group = nullptr) {
        return LanePtr(new Lane(this, group ? std::move(group) : this->group(),
                                maxQueued ? maxQueued : static_cast<size_t>(-1), maxBytes));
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
            Group& g = *lane->m_group;
            g.m_turn.push_back(lane);
            if (g.m_running || g.m_ready) return true;
            // Back from idleness: level with the group served last, never ahead of it by time not used.
            g.m_usedNs = std::max(g.m_usedNs, m_clockNs);
            _ready(lane->m_group);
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
        // A lane left in its group's turn with nothing to do is skipped by the worker that comes to it;
        // `dropped`, declared before the lock, is destroyed after it is released.
    }
    // The time the work of `group` has taken so far, counted from when the pool's clock stood when it first
    // waited (for tests and statistics).
    std::chrono::nanoseconds used(const GroupPtr& group) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::chrono::nanoseconds(group->m_usedNs);
    }

    // One worker fewer than the machine has cores (the network and drawing threads need one), at most four.
    static unsigned defaultWorkers() {
        const unsigned cores = std::thread::hardware_concurrency();
        return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 4u);
    }

private:
    void _ready(const GroupPtr& group) {
        group->m_ready = true;
        group->m_readySince = ++m_readyCount;
        m_ready.push_back(group);
    }

    void _run() {
        using Clock = std::chrono::steady_clock;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_ready.empty(); });
            if (m_stopping) return;
            // The waiting group that has used the least time; the one waiting longest among equals.
            auto next = std::min_element(m_ready.begin(), m_ready.end(), [](const GroupPtr& a, const GroupPtr& b) {
                return a->m_usedNs != b->m_usedNs ? a->m_usedNs < b->m_usedNs : a->m_readySince < b->m_readySince;
            });
            GroupPtr group = std::move(*next);
            m_ready.erase(next);
            group->m_ready = false;
            // Its next lane with work (a lane cleared while it waited has none, and leaves the turn).
            LanePtr lane;
            while (!group->m_turn.empty() && !lane) {
                LanePtr l = std::move(group->m_turn.front());
                group->m_turn.pop_front();
                if (l->m_tasks.empty())
                    l->m_inTurn = false;
                else
                    lane = std::move(l);
            }
            if (!lane) continue;
            Lane::Task task = std::move(lane->m_tasks.front());
            lane->m_tasks.pop_front();
            lane->m_bytes -= std::min(lane->m_bytes, task.bytes);
            group->m_running = true;
            m_clockNs = std::max(m_clockNs, group->m_usedNs);
            lock.unlock();
            const auto start = Clock::now();
            task.run();
            task.run = nullptr;  // its captures go before the lock is taken again
            const int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            lock.lock();
            group->m_running = false;
            group->m_usedNs += std::max<int64_t>(took, 1);
            // The lane goes to the end of its group's turn, and the group waits for a worker again. (While the
            // pool ends, its destructor drops what the lanes still hold from there.)
            if (lane->m_tasks.empty())
                lane->m_inTurn = false;
            else
                group->m_turn.push_back(std::move(lane));
            if (!group->m_turn.empty()) {
                _ready(group);
                m_wake.notify_one();
            }
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<GroupPtr> m_ready;  // groups with work that wait for a worker
    int64_t m_clockNs = 0;          // the used time of the group served last (the most of those so far)
    uint64_t m_readyCount = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace ovrtc::detail
