/*
 * Tests the signal-slot library under both its single_threaded and multi_threaded_local policies:
 * duplicate connections, disconnecting only the first match, receivers that leave every signal
 * when destroyed, signals destroyed before their receivers, changes made during an emission, and
 * receivers created and destroyed while another thread emits. Receiver appends name, value and tag
 * for each call to a shared log, so call order can be compared as a list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtutil/sigslot.h"

namespace {
template <class Policy>
struct Receiver : sigslot::has_slots<Policy> {
    std::vector<std::string>* log;
    std::string name;
    Receiver(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    void OnValue(int v, const std::string& tag) { log->push_back(name + ":" + std::to_string(v) + tag); }
};
}  // namespace

template <class Policy>
class SigslotTest : public ::testing::Test {};
using Policies = ::testing::Types<sigslot::single_threaded, sigslot::multi_threaded_local>;
// Each typed test below runs once for each policy in Policies.
TYPED_TEST_SUITE(SigslotTest, Policies);

TYPED_TEST(SigslotTest, ConnectDisconnectAndAutoDisconnect) {
    using R = Receiver<TypeParam>;
    std::vector<std::string> log;
    sigslot::signal_with_thread_policy<TypeParam, int, const std::string&> sig;
    R a(&log, "a");
    auto b = std::make_unique<R>(&log, "b");
    sig.connect(&a, &R::OnValue);
    sig.connect(b.get(), &R::OnValue);
    sig.connect(&a, &R::OnValue);  // twice: called twice
    sig.emit(1, "x");
    EXPECT_EQ((std::vector<std::string>{"a:1x", "b:1x", "a:1x"}), log);

    log.clear();
    // Only the first of a's two connections goes, so the order afterwards is b, then a's second
    // connection.
    sig.disconnect(&a);  // first match only
    sig(2, "y");
    EXPECT_EQ((std::vector<std::string>{"b:2y", "a:2y"}), log);

    log.clear();
    b.reset();  // a dying owner leaves every signal
    sig(3, "z");
    EXPECT_EQ((std::vector<std::string>{"a:3z"}), log);

    sig.disconnect_all();
    log.clear();
    sig(4, "w");
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(sig.is_empty());
}

TYPED_TEST(SigslotTest, SignalDyingFirstLeavesOwnerUsable) {
    using R = Receiver<TypeParam>;
    std::vector<std::string> log;
    R a(&log, "a");
    {
        // This signal is destroyed while a is still connected to it; a must still accept and serve
        // new connections afterwards.
        sigslot::signal_with_thread_policy<TypeParam, int, const std::string&> sig;
        sig.connect(&a, &R::OnValue);
    }
    sigslot::signal_with_thread_policy<TypeParam, int, const std::string&> other;
    other.connect(&a, &R::OnValue);
    other(5, "");
    EXPECT_EQ((std::vector<std::string>{"a:5"}), log);
}

namespace {
struct SelfRemover : sigslot::has_slots<> {
    sigslot::signal<int>* sig = nullptr;
    std::unique_ptr<SelfRemover>* peer = nullptr;
    int calls = 0;
    void OnFire(int) {
        ++calls;
        if (sig) sig->disconnect(this);
        if (peer) peer->reset();  // destroys the next receiver during the emission
    }
};
}  // namespace

TEST(Sigslot, DisconnectAndDestroyDuringEmit) {
    sigslot::signal<int> sig;
    SelfRemover first;
    auto second = std::make_unique<SelfRemover>();
    SelfRemover third;
    first.sig = &sig;
    first.peer = &second;
    sig.connect(&first, &SelfRemover::OnFire);
    sig.connect(second.get(), &SelfRemover::OnFire);
    sig.connect(&third, &SelfRemover::OnFire);
    // first disconnects itself and destroys second during this emission; the emission must skip
    // the destroyed second and still reach third.
    sig(1);
    EXPECT_EQ(1, first.calls);
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(1, third.calls);
    // first is no longer connected and second is gone, so only third is called.
    sig(2);
    EXPECT_EQ(1, first.calls);
    EXPECT_EQ(2, third.calls);
}

namespace {
struct Counter : sigslot::has_slots<sigslot::multi_threaded_local> {
    // Another thread may be emitting: leave every signal before this part of the object goes.
    ~Counter() override { disconnect_all(); }
    std::atomic<int> n{0};
    void OnTick(int) { ++n; }
};
}  // namespace

TEST(Sigslot, OwnersComeAndGoWhileAnotherThreadEmits) {
    sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, int> sig;
    Counter stable;
    sig.connect(&stable, &Counter::OnTick);
    std::atomic<bool> stop{false};
    std::thread emitter([&] {
        while (!stop) sig(1);
    });
    for (int i = 0; i < 2000; ++i) {
        // Each iteration connects a fresh Counter and destroys it at once, racing the emitter
        // thread.
        Counter c;
        sig.connect(&c, &Counter::OnTick);
    }
    while (stable.n.load() < 10) std::this_thread::yield();
    stop = true;
    emitter.join();
    EXPECT_GT(stable.n.load(), 0);
    // Every short-lived Counter disconnected itself when destroyed, leaving only stable.
    EXPECT_EQ(1u, sig.connection_count());
}
