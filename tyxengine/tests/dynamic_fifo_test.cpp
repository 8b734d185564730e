/*
 * Exercises the dynamic FIFO's raw-pointer Write/Read pair, its entry count, and its Abort, Start
 * and Reset controls. writeText and readText wrap the byte API in strings. readText pre-fills its
 * buffers and length outputs with sentinels, so a test can see what Read copied and what it left
 * untouched. The tests cover rejected writes, arrival order with embedded NUL bytes, truncation to
 * small capacities, a blocking read woken by a write, reads gated by Abort until Start, Reset
 * emptying the queue, and per-writer order under concurrent writers.
 */
#include "tyx/TyxDynamicFifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tyx::CTyxDynamicFifo;

namespace {

// The const_casts are needed because Write takes non-const pointers. An empty param becomes
// nullptr with length 0, the one parameter-less form Write accepts; a pointer without a length, or
// a length without a pointer, is refused.
bool writeText(CTyxDynamicFifo& fifo, const std::string& data, const std::string& param = {}) {
    return fifo.Write(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())), data.size(),
                      param.empty() ? nullptr : const_cast<char*>(param.data()), param.size());
}

struct Entry {
    bool ok = false;
    std::string data;
    std::string param;
    size_t paramLength = 0;
};

Entry readText(CTyxDynamicFifo& fifo, bool wait, size_t capacity = 64, size_t paramCapacity = 64,
               bool withParam = true) {
    Entry e;
    // One extra byte of 0xEE past the capacity lets the check below detect a copy longer than the
    // reported length.
    std::vector<unsigned char> data(capacity + 1, 0xEE);
    std::vector<char> param(paramCapacity + 1, 'X');
    // 12345 marks a length Read did not write; a read with a null parameter buffer leaves
    // paramLength at exactly this value.
    size_t dataLength = 12345;
    e.paramLength = 12345;
    e.ok = fifo.Read(data.data(), capacity, dataLength, withParam ? param.data() : nullptr, paramCapacity,
                     e.paramLength, wait);
    if (e.ok) {
        e.data.assign(reinterpret_cast<char*>(data.data()), dataLength);
        if (withParam) {
            e.param.assign(param.data(), e.paramLength);
        }
        // Only the byte just past the copied data is checked, so a short copy into a larger buffer
        // is still accepted.
        EXPECT_EQ(data[dataLength], 0xEE) << "wrote past the copied bytes";
    }
    return e;
}

}  // namespace

TEST(DynamicFifo, WriteRejectsBadArgumentsAndQueuesNothing) {
    CTyxDynamicFifo fifo;
    unsigned char byte = 1;
    int param = 7;
    struct Case {
        const char* name;
        unsigned char* data;
        size_t dataLength;
        void* param;
        size_t paramLength;
    };
    // 2^32 is one past the largest 32-bit length, so both of those lengths must be refused even
    // though only one byte stands behind data.
    const Case cases[] = {
        {"null data", nullptr, 1, nullptr, 0},
        {"empty data", &byte, 0, nullptr, 0},
        {"param without length", &byte, 1, &param, 0},
        {"length without param", &byte, 1, nullptr, 4},
        {"data longer than 32 bits", &byte, size_t{1} << 32, nullptr, 0},
        {"param longer than 32 bits", &byte, 1, &param, size_t{1} << 32},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(fifo.Write(c.data, c.dataLength, c.param, c.paramLength)) << c.name;
    }
    // Every rejected call must also leave the queue empty, not just return false.
    EXPECT_EQ(fifo.GetNodeNum(), 0u);
}

TEST(DynamicFifo, ReadsEntriesInArrivalOrderWithTheirParameters) {
    CTyxDynamicFifo fifo;
    ASSERT_TRUE(writeText(fifo, "first", "p1"));
    ASSERT_TRUE(writeText(fifo, "second"));
    // The NUL bytes inside data and param show that entries are copied by length rather than up to
    // a terminator.
    ASSERT_TRUE(writeText(fifo, std::string("th\0rd", 5), std::string("\0p3", 3)));
    EXPECT_EQ(fifo.GetNodeNum(), 3u);

    Entry e = readText(fifo, false);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.data, "first");
    EXPECT_EQ(e.param, "p1");

    e = readText(fifo, false);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.data, "second");
    EXPECT_EQ(e.paramLength, 0u) << "an entry without parameter reports an empty one";

    e = readText(fifo, false);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.data, std::string("th\0rd", 5));
    EXPECT_EQ(e.param, std::string("\0p3", 3));

    EXPECT_EQ(fifo.GetNodeNum(), 0u);
    EXPECT_FALSE(readText(fifo, false).ok) << "no wait on an empty queue";
}

TEST(DynamicFifo, SmallCapacitiesAndNullParamTruncateAndDropTheEntry) {
    CTyxDynamicFifo fifo;
    ASSERT_TRUE(writeText(fifo, "0123456789", "abcdef"));
    ASSERT_TRUE(writeText(fifo, "second", "xyz"));
    ASSERT_TRUE(writeText(fifo, "third", "param"));
    ASSERT_TRUE(writeText(fifo, "fourth"));

    // Smaller capacities copy the first bytes and report the copied counts; the rest is lost.
    Entry e = readText(fifo, false, 4, 2);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.data, "0123");
    EXPECT_EQ(e.param, "ab");
    // "0123456789" with capacity 4 gives "0123", and "abcdef" with capacity 2 gives "ab". The
    // other 6 and 4 bytes are discarded, and the entry is still removed, leaving three.
    EXPECT_EQ(fifo.GetNodeNum(), 3u);

    // A null parameter buffer drops the parameter bytes and leaves the parameter length alone.
    e = readText(fifo, false, 64, 64, /*withParam=*/false);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.data, "second");
    EXPECT_EQ(e.paramLength, 12345u);

    // Zero capacity still takes the entry.
    e = readText(fifo, false, 0, 0);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.data, "");
    // "third" carries a 5-byte param, but with capacity 0 the copied count reported is 0.
    EXPECT_EQ(e.paramLength, 0u);

    // A null data buffer fails and keeps the entry.
    size_t dataLength = 0, paramLength = 0;
    EXPECT_FALSE(fifo.Read(nullptr, 10, dataLength, nullptr, 0, paramLength, false));
    // The count staying at 1 proves the failed read removed nothing.
    EXPECT_EQ(fifo.GetNodeNum(), 1u);
    EXPECT_EQ(readText(fifo, false).data, "fourth");
}

TEST(DynamicFifo, WaitingReadIsWokenByWrite) {
    CTyxDynamicFifo fifo;
    auto reader = std::async(std::launch::async, [&] { return readText(fifo, true); });
    // A 50 ms timeout only shows the reader is still blocked; it cannot prove the reader will
    // never return on its own.
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout) << "returned without an entry";
    ASSERT_TRUE(writeText(fifo, "wake", "up"));
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    Entry e = reader.get();
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.data, "wake");
    EXPECT_EQ(e.param, "up");
}

TEST(DynamicFifo, AbortFailsReadsButKeepsEntriesUntilStart) {
    CTyxDynamicFifo fifo;
    auto reader = std::async(std::launch::async, [&] { return readText(fifo, true); });
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
    fifo.Abort();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(reader.get().ok);

    // Writes are still queued while aborted, but nothing can be read, waiting or not.
    ASSERT_TRUE(writeText(fifo, "one"));
    ASSERT_TRUE(writeText(fifo, "two"));
    EXPECT_FALSE(readText(fifo, false).ok);
    // A waiting read on an aborted FIFO must return false at once; otherwise this call would hang
    // the test.
    EXPECT_FALSE(readText(fifo, true).ok);
    EXPECT_EQ(fifo.GetNodeNum(), 2u);

    fifo.Start();
    EXPECT_EQ(readText(fifo, false).data, "one");
    EXPECT_EQ(readText(fifo, true).data, "two");
}

TEST(DynamicFifo, ResetReleasesEveryEntry) {
    CTyxDynamicFifo fifo;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(writeText(fifo, "entry " + std::to_string(i), "p"));
    }
    fifo.Reset();
    EXPECT_EQ(fifo.GetNodeNum(), 0u);
    EXPECT_FALSE(readText(fifo, false).ok);
    ASSERT_TRUE(writeText(fifo, "after"));
    EXPECT_EQ(readText(fifo, false).data, "after");
    // One entry with a param is left queued so the destructor frees a non-empty queue.
    ASSERT_TRUE(writeText(fifo, "left for the destructor", "p"));
}

TEST(DynamicFifo, ConcurrentWritersKeepEachWritersOrder) {
    CTyxDynamicFifo fifo;
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 2000;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&fifo, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                int value[2] = {w, i};
                int writer = w;
                // ASSERT_TRUE in a thread lambda only returns from that lambda, so a failed write
                // ends that writer early.
                ASSERT_TRUE(fifo.Write(reinterpret_cast<unsigned char*>(value), sizeof(value), &writer, sizeof(writer)));
            }
        });
    }
    // Writes never block, so the writers always finish even if the reader gives up early.
    std::vector<int> next(kWriters, 0);
    for (int n = 0; n < kWriters * kPerWriter; ++n) {
        int value[2] = {-1, -1};
        int param = -1;
        size_t dataLength = 0, paramLength = 0;
        const bool ok = fifo.Read(reinterpret_cast<unsigned char*>(value), sizeof(value), dataLength, &param,
                                  sizeof(param), paramLength, true);
        const bool valid = ok && dataLength == sizeof(value) && paramLength == sizeof(param) &&
                           value[0] >= 0 && value[0] < kWriters && param == value[0];
        if (!valid) {
            ADD_FAILURE() << "bad entry " << n << ": ok=" << ok << " writer=" << value[0] << " param=" << param;
            break;
        }
        // next[w] is the sequence number expected from writer w. Entries from different writers
        // may interleave, but writer 2's third entry must carry i = 2.
        if (value[1] != next[value[0]]++) {
            ADD_FAILURE() << "writer " << value[0] << " out of order at " << value[1];
            break;
        }
    }
    for (auto& t : writers) {
        t.join();
    }
    // All 4 × 2000 = 8000 entries were read, so nothing should remain.
    EXPECT_EQ(fifo.GetNodeNum(), 0u);
}
