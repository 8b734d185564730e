// The session server's send queues on their own: shared pieces, gathered writes taken in any sizes, and what
// each address is charged.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session/SharedFrames.h"

using devserver::FramePiece;
using devserver::FrameSlice;
using devserver::QueueAccount;
using devserver::SharedFrameQueue;

namespace {

// Writes the queue out in pieces of the given sizes (cycled), as a socket taking less than offered would.
std::string Drain(SharedFrameQueue& q, const std::vector<size_t>& takes) {
    std::string out;
    for (size_t i = 0; !q.Empty(); ++i) {
        iovec iov[3];  // fewer than the references: a write never sees all of them
        size_t bytes = 0;
        const int n = q.Gather(iov, 3, bytes);
        std::string offered;
        for (int k = 0; k < n; ++k) offered.append(static_cast<const char*>(iov[k].iov_base), iov[k].iov_len);
        EXPECT_EQ(offered.size(), bytes);
        const size_t take = std::min(bytes, takes[i % takes.size()]);
        out += offered.substr(0, take);
        q.Consume(take);
    }
    return out;
}

}  // namespace

TEST(SharedFrames, QueuesShareFramesAndWriteThemWholeInOrderWhateverTheSocketTakes) {
    const std::vector<std::vector<size_t>> takes = {{1}, {7, 3}, {4096}, {5, 100000, 2}};
    for (const auto& take : takes) {
        size_t live = 0;
        QueueAccount a, b;
        {
            SharedFrameQueue qa(&a, &live), qa2(&a, &live), qb(&b, &live);
            std::string expectA, expectB;
            FramePiece* open = nullptr;
            // Frames of several sizes into pieces of 64 bytes (a larger frame gets its own piece); queue b
            // skips every third frame and gets its snapshot items past its bound.
            for (int i = 0; i < 40; ++i) {
                const std::string frame(1 + (i * 37) % 90, static_cast<char>('a' + i % 26));
                if (!open || open->Room() < frame.size()) {
                    if (open) open->Unref();
                    open = FramePiece::Make(std::max<size_t>(frame.size(), 64), &live);
                    open->Ref();
                }
                const FrameSlice s{open, open->Append(frame), frame.size()};
                qa.Push(s);
                qa2.Push(s);
                expectA += frame;
                if (i % 3 != 0) {
                    qb.Push(s, i % 2 == 0);
                    expectB += frame;
                }
            }
            open->Unref();
            EXPECT_EQ(qa.Queued(), expectA.size());
            EXPECT_EQ(qb.Queued(), expectB.size());
            EXPECT_LT(qb.Bounded(), qb.Queued());
            // Two queues of one address pay each piece once, and each its own list.
            EXPECT_EQ(a.bytes, live - qb.ListBytes() - b.tableBytes);
            EXPECT_LE(b.bytes, live);
            EXPECT_EQ(Drain(qa, take), expectA);
            EXPECT_EQ(a.bytes, live - qb.ListBytes() - b.tableBytes)
                << "the other queue of the address still holds every piece";
            EXPECT_EQ(Drain(qb, take), expectB);
            EXPECT_EQ(qb.Bounded(), 0u);
            EXPECT_EQ(b.bytes, 0u);
            EXPECT_EQ(qa2.Take(10), expectA.substr(0, 10));
        }
        // The last queue went with its references: nothing is held any more.
        EXPECT_EQ(live, 0u);
        EXPECT_EQ(a.bytes, 0u);
    }
}

// An address pays a piece once however the queues of other addresses lie between its own: what it is charged
// with others interleaved is what it is charged alone, and the total is every piece once and every list.
TEST(SharedFrames, AnAddressPaysEachPieceOnceWhateverLiesBetweenItsQueues) {
    constexpr int kAccounts = 6, kQueuesEach = 8, kPieces = 40;
    size_t pieces = 0;  // what the pieces take
    auto run = [&](int accounts, std::vector<size_t>& charged, size_t& total) {
        size_t live = 0;
        std::vector<QueueAccount> account(kAccounts);
        std::vector<std::unique_ptr<SharedFrameQueue>> queues;
        // Queue i belongs to account i % accounts: one address never follows itself.
        for (int i = 0; i < accounts * kQueuesEach; ++i)
            queues.push_back(std::make_unique<SharedFrameQueue>(&account[i % accounts], &live));
        pieces = 0;
        for (int k = 0; k < kPieces; ++k) {
            const std::string frame(56, static_cast<char>('a' + k % 26));
            FramePiece* piece = FramePiece::Make(frame.size(), &live);
            pieces += piece->Footprint();
            piece->Ref();
            const FrameSlice s{piece, piece->Append(frame), frame.size()};
            for (auto& q : queues) q->Push(s);
            piece->Unref();
        }
        charged.clear();
        for (auto& a : account) charged.push_back(a.bytes);
        total = live;
        queues.clear();
        EXPECT_EQ(live, 0u);
        for (auto& a : account) EXPECT_EQ(a.bytes, 0u);
    };
    std::vector<size_t> alone, together;
    size_t aloneTotal = 0, togetherTotal = 0;
    run(1, alone, aloneTotal);
    run(kAccounts, together, togetherTotal);
    EXPECT_EQ(alone[0], aloneTotal);
    EXPECT_GT(alone[0], pieces) << "the lists are paid for";
    for (int a = 0; a < kAccounts; ++a) EXPECT_EQ(together[a], alone[0]) << "address " << a;
    // The server holds every piece once and each address's lists and table.
    EXPECT_EQ(togetherTotal, kAccounts * (aloneTotal - pieces) + pieces);
}
