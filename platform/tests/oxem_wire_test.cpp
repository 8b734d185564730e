/*
 * Exercises the oxemwire codec and the resource Tree. Wire tests encode a Message for one side,
 * strip the length header with Body and decode the rest with the same side flag or the other one,
 * so each round trip also checks which side may send a type. Splitter tests feed framed streams in
 * pieces. The FrameQueue and ReadBuffer tests step through their counters call by call. Tree tests
 * apply Records built by Rec and compare values, owners, last writers and byte accounts with a
 * recount of the tree.
 */
#include <gtest/gtest.h>

#include <map>

#include "oxem/OxemTree.h"
#include "oxem/FrameQueue.h"
#include "oxem/OxemWire.h"

using namespace oxemwire;

namespace {

// Encode puts a four-byte length in front of the body (the splitter test builds the same header,
// lowest byte first); Decode takes the body alone, so this drops those four bytes.
std::string Body(const std::string& frame) { return frame.substr(4); }

// Builds a Record from the fields the tests vary; uid is always 9 here, so tests about owners and
// writers set it again themselves.
Record Rec(uint8_t type, uint8_t action, const std::string& path, const std::string& payload = "", uint32_t dw = 0,
           uint32_t dw2 = 0) {
    Record r;
    r.dataType = type;
    r.action = action;
    r.path = path;
    r.payload = payload;
    r.dw = dw;
    r.dw2 = dw2;
    r.uid = 9;
    return r;
}

}  // namespace

TEST(OxemWire, MessagesRoundTrip) {
    Message join;
    join.type = JOIN_REQ;
    join.siteId = 3;
    join.siteName = "site";
    join.confId = 77;
    join.uid = 5;
    join.key = "secret";
    join.areas = "a;b";
    Message out;
    // Encoded and decoded as a client message (false on both calls).
    ASSERT_TRUE(Decode(Body(Encode(join, false)), false, out));
    EXPECT_EQ(out.siteId, 3u);
    EXPECT_EQ(out.siteName, "site");
    EXPECT_EQ(out.confId, 77u);
    EXPECT_EQ(out.key, "secret");
    EXPECT_EQ(out.areas, "a;b");
    // A client message is not accepted as coming from the server, and the reverse.
    EXPECT_FALSE(Decode(Body(Encode(join, false)), true, out));

    Message change;
    change.type = CHANGE;
    // The payload holds a zero byte and a byte above 0x7F, and both words are at their maximum, so
    // lengths and full 32-bit values must come through unchanged.
    change.record = Rec(3, 3, "/a/b", std::string("\0bin\xff", 5), 0xFFFFFFFF, 0xFFFFFFFF);
    change.record.w = 0xBEEF;
    change.result = 10001;
    Message c2;
    ASSERT_TRUE(Decode(Body(Encode(change, true)), true, c2));
    EXPECT_EQ(c2.record.payload, change.record.payload);
    EXPECT_EQ(c2.record.dw, 0xFFFFFFFFu);
    EXPECT_EQ(c2.record.w, 0xBEEF);
    EXPECT_EQ(c2.result, 10001u);

    Message rsp;
    rsp.type = JOIN_RSP;
    // A token wider than 32 bits checks that all 64 bits travel.
    rsp.token = 1234567890123ull;
    rsp.servers = {"127.0.0.1:1", "127.0.0.1:2"};
    Message r2;
    ASSERT_TRUE(Decode(Body(Encode(rsp, true)), true, r2));
    EXPECT_EQ(r2.servers, rsp.servers);
    EXPECT_EQ(r2.token, rsp.token);
}

TEST(OxemWire, MalformedBodiesAreRefused) {
    Message peer;
    peer.type = PEER_SEND;
    peer.uid = 2;
    peer.payload = "hello";
    std::string body = Body(Encode(peer, false));
    Message out;
    // The untouched body decodes, so each refusal below comes from the one edit made to it.
    ASSERT_TRUE(Decode(body, false, out));

    // One byte short and one byte extra are both refused: decoding must end exactly at the end of
    // the body.
    EXPECT_FALSE(Decode(body.substr(0, body.size() - 1), false, out)) << "truncated";
    EXPECT_FALSE(Decode(body + "x", false, out)) << "bytes left over";
    std::string badVersion = body;
    // Byte 0 is the version and byte 1 the message type, as these two edits show.
    badVersion[0] = 2;
    EXPECT_FALSE(Decode(badVersion, false, out));
    std::string badType = body;
    badType[1] = 99;
    EXPECT_FALSE(Decode(badType, false, out));
    // A payload length above the bound, with the bytes present or not.
    std::string huge = body.substr(0, 10) + std::string("\x01\x00\x10\x00", 4);
    EXPECT_FALSE(Decode(huge, false, out));
    // A path longer than 255 bytes.
    Message owner;
    owner.type = OWNER_SEND;
    // One slash plus 300 letters, well past the 255 bytes that PathChecks accepts.
    owner.path = "/" + std::string(300, 'a');
    owner.payload = "x";
    EXPECT_FALSE(Decode(Body(Encode(owner, false)), false, out));
    // Too many servers in a join response.
    Message rsp;
    rsp.type = JOIN_RSP;
    rsp.servers.assign(kMaxServers + 1, "127.0.0.1:1");
    EXPECT_FALSE(Decode(Body(Encode(rsp, true)), true, out));
}

TEST(OxemWire, SplitterHandlesPiecesAndBounds) {
    Message a, b;
    a.type = DELETE_CONF;
    b.type = PEER_SEND;
    b.payload = std::string(100000, 'z');
    // Two frames back to back; the second is about 100000 bytes long, so it spans many 777-byte
    // pieces.
    std::string stream = Encode(a, false) + Encode(b, false);
    FrameSplitter s;
    std::string frame;
    std::vector<std::string> frames;
    // Every complete frame is drained after each piece, so a frame split over many Feed calls must
    // come out whole and only once.
    for (size_t i = 0; i < stream.size(); i += 777) {
        s.Feed(stream.data() + i, std::min<size_t>(777, stream.size() - i));
        while (s.Next(frame) == FrameSplitter::kFrame) frames.push_back(frame);
    }
    ASSERT_EQ(frames.size(), 2u);
    Message m;
    ASSERT_TRUE(Decode(frames[1], false, m));
    EXPECT_EQ(m.payload.size(), 100000u);
    // Nothing stays buffered once both frames are taken.
    EXPECT_EQ(s.Buffered(), 0u);

    // A header alone is enough to judge: lengths 0 and 1 are refused, as is any length above
    // kMaxFrame, before any body bytes arrive.
    for (uint32_t len : {0u, 1u, kMaxFrame + 1, 0xFFFFFFFFu}) {
        FrameSplitter bad;
        char hdr[4] = {char(len & 0xFF), char((len >> 8) & 0xFF), char((len >> 16) & 0xFF), char(len >> 24)};
        bad.Feed(hdr, 4);
        EXPECT_EQ(bad.Next(frame), FrameSplitter::kMalformed) << len;
    }
}

TEST(OxemWire, PathChecks) {
    struct Case {
        std::string path;
        int expected;
    };
    std::string deep;
    // deep has exactly kMaxPathSegments segments; one more turns the result from 0 into 115.
    for (size_t i = 0; i < kMaxPathSegments; ++i) deep += "/s";
    // 0 accepts; 105 covers empty, root-only, relative, trailing-slash, empty-segment and
    // control-character paths and one over 255 bytes (a slash plus 254 letters is exactly 255).
    const Case cases[] = {
        {"/a", 0},
        {"/roster/12", 0},
        {deep, 0},
        {deep + "/s", 115},
        {"", 105},
        {"/", 105},
        {"a/b", 105},
        {"/a/", 105},
        {"/a//b", 105},
        {"/a\nb", 105},
        {"/" + std::string(254, 'x'), 0},
        {"/" + std::string(255, 'x'), 105},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckPath(c.path), c.expected) << c.path;
}

TEST(OxemWire, ServerLists) {
    auto list = ParseServerList("127.0.0.1:5000; tcp://127.0.0.2:6000;bad;host:;:1;h:70000;localhost:7");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].host, "127.0.0.1");
    EXPECT_EQ(list[0].port, 5000);
    EXPECT_EQ(list[1].host, "127.0.0.2");
    EXPECT_EQ(list[2].host, "localhost");
    // An empty string gives no servers, not one empty entry.
    EXPECT_TRUE(ParseServerList("").empty());
}

TEST(OxemTree, BinaryActions) {
    Tree t;
    ASSERT_EQ(t.Apply(Rec(3, 1, "/a/b", "one")), 0);
    EXPECT_TRUE(t.Exists("/a")) << "parents are created";
    // With both words at 0xFFFFFFFF the payload is appended: one followed by two gives onetwo.
    ASSERT_EQ(t.Apply(Rec(3, 3, "/a/b", "two", 0xFFFFFFFF, 0xFFFFFFFF)), 0);
    EXPECT_EQ(t.Find("/a/b")->value, "onetwo");
    // A first word of 0 with the second at 0xFFFFFFFF replaces the whole value.
    ASSERT_EQ(t.Apply(Rec(3, 3, "/a/b", "new", 0, 0xFFFFFFFF)), 0);
    EXPECT_EQ(t.Find("/a/b")->value, "new");
    // Offset 1 keeps the n and puts XY after it, so new becomes nXY.
    ASSERT_EQ(t.Apply(Rec(3, 3, "/a/b", "XY", 1, 0xFFFFFFFF)), 0);
    EXPECT_EQ(t.Find("/a/b")->value, "nXY");
    EXPECT_EQ(t.Apply(Rec(3, 3, "/a/b", "Z", 10, 0xFFFFFFFF)), 104) << "offset past the end";
    EXPECT_EQ(t.Find("/a/b")->value, "nXY");
    // An action on a missing path and action 9 both give 104.
    EXPECT_EQ(t.Apply(Rec(3, 2, "/missing")), 104);
    EXPECT_EQ(t.Apply(Rec(3, 9, "/a/b")), 104);
}

TEST(OxemTree, FolderDestroyTakesTheSubtreeOnly) {
    Tree t;
    t.Apply(Rec(3, 1, "/wb/1/a", "x"));
    t.Apply(Rec(3, 1, "/wb/1/b", "y"));
    t.Apply(Rec(3, 1, "/wb/10", "keep"));
    t.Apply(Rec(3, 1, "/wb-x", "keep"));
    // Siblings whose names sort between "/wb/1" and its children.
    t.Apply(Rec(3, 1, "/wb/1-old", "keep"));
    t.Apply(Rec(3, 1, "/wb/1.bak", "keep"));
    // Type 1, action 2 on /wb/1 removes that node and everything under it.
    ASSERT_EQ(t.Apply(Rec(1, 2, "/wb/1")), 0);
    EXPECT_FALSE(t.Exists("/wb/1"));
    EXPECT_FALSE(t.Exists("/wb/1/a"));
    EXPECT_TRUE(t.Exists("/wb/10"));
    EXPECT_TRUE(t.Exists("/wb-x"));
    std::vector<std::string> order;
    t.ForEach([&](const Record& r) { order.push_back(r.path); });
    // ForEach visits paths in byte order, where '-' and '.' sort before '/', so the children of
    // /wb/1 do not follow it directly; the removal has to pass over the siblings between them.
    EXPECT_EQ(order, (std::vector<std::string>{"/wb", "/wb-x", "/wb/1-old", "/wb/1.bak", "/wb/10"}));
}

TEST(OxemTree, OwnerStaysAndBytesFollowEveryChange) {
    Tree t;
    // Copies the record with another uid.
    auto by = [](Record r, uint64_t uid) {
        r.uid = uid;
        return r;
    };
    // Checks the accounts against a recount of the tree after each step.
    auto consistent = [&t] {
        size_t all = 0;
        std::map<uint64_t, size_t> owners;
        t.ForEachNode([&](const std::string& path, const TreeNode& n) {
            all += NodeCost(path.size(), n.value.size());
            // Owners are keyed with the kRoleMask bits cleared, so a uid that carries such bits
            // counts for its plain id.
            owners[n.owner & ~kRoleMask] += NodeCost(path.size(), n.value.size());
        });
        bool ok = all == t.Bytes();
        for (auto& [owner, bytes] : owners) ok = ok && t.BytesOf(owner) == bytes;
        return ok;
    };
    uint64_t account = 0;
    Record first = by(Rec(3, 1, "/lay/out", "aaaa"), 7);
    // Two new nodes: /lay (4-byte path, no value) and /lay/out (8-byte path, 4-byte value), both
    // charged to uid 7.
    EXPECT_EQ(t.Growth(first, account), int64_t(NodeCost(4, 0) + NodeCost(8, 4)));
    EXPECT_EQ(account, 7u);
    ASSERT_EQ(t.Apply(first), 0);
    ASSERT_TRUE(consistent());
    // Another writer changes the value: the owner stays, the growth goes to the owner's account.
    Record other = by(Rec(3, 1, "/lay/out", "bbbbbbbb"), 8 | (1ull << 60));
    // Only the value grows, from 4 to 8 bytes; the 4 extra bytes go to owner 7, not to the writer.
    EXPECT_EQ(t.Growth(other, account), 4);
    EXPECT_EQ(account, 7u);
    ASSERT_EQ(t.Apply(other), 0);
    EXPECT_EQ(t.Find("/lay/out")->owner, 7u);
    EXPECT_EQ(t.Find("/lay/out")->value, "bbbbbbbb");
    EXPECT_EQ(t.BytesOf(8), 0u);
    ASSERT_TRUE(consistent());
    // Appends, offsets and replacements.
    const Record steps[] = {by(Rec(3, 3, "/lay/out", "cc", 0xFFFFFFFF, 0xFFFFFFFF), 8),
                            by(Rec(3, 3, "/lay/out", "d", 3, 0xFFFFFFFF), 7),
                            by(Rec(3, 3, "/lay/out", "", 0, 0), 7), by(Rec(3, 3, "/new/one", "xyz"), 8)};
    // For each step, the change in Bytes() must equal what Growth predicted before Apply,
    // shrinking steps such as the empty replacement included.
    for (const auto& r : steps) {
        const size_t before = t.Bytes();
        const int64_t growth = t.Growth(r, account);
        ASSERT_EQ(t.Apply(r), 0) << r.path;
        EXPECT_EQ(int64_t(t.Bytes()) - int64_t(before), growth) << r.path << " " << r.payload;
        ASSERT_TRUE(consistent()) << r.path;
    }
    // Destroying /lay gives back every byte that owner 7 held.
    ASSERT_EQ(t.Apply(Rec(1, 2, "/lay")), 0);
    ASSERT_TRUE(consistent());
    EXPECT_EQ(t.BytesOf(7), 0u);
    t.Clear();
    EXPECT_EQ(t.Bytes(), 0u);
}

// CHANGE_REFUSED decodes only as coming from the server, and it carries the refused record whole,
// its uid included.
TEST(OxemWire, RefusalCarriesTheResultAndTheResource) {
    Message m;
    m.type = CHANGE_REFUSED;
    m.result = kRefusedNotOwner;
    m.record = Rec(3, 1, "/roster/7", "Ann");
    m.record.uid = 7;
    Message out;
    ASSERT_TRUE(Decode(Body(Encode(m, true)), true, out));
    EXPECT_EQ(out.result, kRefusedNotOwner);
    EXPECT_EQ(out.record.path, "/roster/7");
    EXPECT_EQ(out.record.payload, "Ann");
    EXPECT_EQ(out.record.uid, 7u);
    EXPECT_FALSE(Decode(Body(Encode(m, true)), false, out)) << "a client never sends it";
}

// A resource keeps its owner and, beside it, whoever last set its value; the snapshot and a refusal carry
// both, a change from the server names its writer in the record, a client's change names none.
TEST(OxemTree, LastWriterFollowsEveryValueChangeAndTravelsWithTheOwner) {
    Tree t;
    auto by = [](Record r, uint64_t uid) {
        r.uid = uid;
        return r;
    };
    ASSERT_EQ(t.Apply(by(Rec(3, 1, "/Mtg/Host", "a"), 7)), 0);
    EXPECT_EQ(t.Find("/Mtg")->writer, 7u) << "a parent made on the way is the writer's too";
    // Each value change below moves writer to the record's uid and leaves owner at 7.
    ASSERT_EQ(t.Apply(by(Rec(3, 3, "/Mtg/Host", "b"), 8)), 0);
    ASSERT_EQ(t.Apply(by(Rec(3, 3, "/Mtg/Host", "c", 0xFFFFFFFF, 0xFFFFFFFF), 9)), 0);
    EXPECT_EQ(t.Find("/Mtg/Host")->owner, 7u);
    EXPECT_EQ(t.Find("/Mtg/Host")->writer, 9u) << "an append sets the value too";
    ASSERT_EQ(t.Apply(by(Rec(3, 1, "/Mtg/Host", "d"), 8)), 0);
    EXPECT_EQ(t.Find("/Mtg/Host")->writer, 8u);

    std::map<std::string, Record> items;
    t.ForEach([&](const Record& r) { items[r.path] = r; });
    Message item;
    item.type = SNAPSHOT_ITEM;
    // The snapshot record carries the owner as uid and the last writer in its own field.
    item.record = items.at("/Mtg/Host");
    Message out;
    ASSERT_TRUE(Decode(Body(Encode(item, true)), true, out));
    EXPECT_EQ(out.record.uid, 7u);
    EXPECT_EQ(out.record.writer, 8u);
    // A copy of the tree built from the snapshot keeps the last writer, not the owner.
    Tree mirror;
    // Applying the decoded snapshot record gives owner 7 from uid and writer 8 from the writer
    // field.
    ASSERT_EQ(mirror.Apply(out.record), 0);
    EXPECT_EQ(mirror.Find("/Mtg/Host")->owner, 7u);
    EXPECT_EQ(mirror.Find("/Mtg/Host")->writer, 8u);

    Message refused;
    refused.type = CHANGE_REFUSED;
    refused.result = kRefusedTreeFull;
    refused.record = items.at("/Mtg/Host");
    ASSERT_TRUE(Decode(Body(Encode(refused, true)), true, out));
    EXPECT_EQ(out.record.writer, 8u);

    Message change;
    change.type = CHANGE;
    change.record = by(Rec(3, 3, "/Mtg/Host", "e"), 5);
    change.record.writer = 6;  // never on the wire from a client
    ASSERT_TRUE(Decode(Body(Encode(change, true)), true, out));
    // Encoded by the server, the record's uid 5 goes out as the writer; the 6 set above is not
    // sent.
    EXPECT_EQ(out.record.writer, 5u);
    ASSERT_TRUE(Decode(Body(Encode(change, false)), false, out));
    // No writer travels from a client, so it decodes as 0.
    EXPECT_EQ(out.record.writer, 0u);
    ASSERT_EQ(t.Apply(out.record), 0);
    EXPECT_EQ(t.Find("/Mtg/Host")->writer, 5u) << "without a writer the record's uid wrote it";

    // A snapshot item cut before its writer is malformed.
    std::string body = Body(Encode(item, true));
    EXPECT_FALSE(Decode(body.substr(0, body.size() - 1), true, out));
}

// The send queue's accounting decides when a reader is over its bound: frames pushed past the bound
// (a joiner's snapshot) must not count, and bytes leave the count only once written.
TEST(OxemWire, FrameQueueCountsBoundedBytesUntilWritten) {
    // Push without a second argument counts toward Bounded; with false it counts only in Queued.
    oxemwire::FrameQueue q;
    EXPECT_EQ(q.Take(), nullptr);
    q.Push("aaaa");
    q.Push(std::string(100, 's'), false);
    q.Push("bb");
    EXPECT_EQ(q.Queued(), 106u);
    EXPECT_EQ(q.Bounded(), 6u);
    // Take hands out everything queued as one batch, bounded or not, in push order.
    const std::string* batch = q.Take();
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(*batch, "aaaa" + std::string(100, 's') + "bb");
    EXPECT_EQ(q.Take(), nullptr);  // one batch at a time
    q.Push("ccc");                 // queued while the batch is on its way
    EXPECT_EQ(q.Queued(), 109u);
    EXPECT_EQ(q.Bounded(), 9u);
    // Written() reports the size of the batch just sent and only then takes it out of both counts:
    // 106 leave, and the 3 bytes of ccc stay.
    EXPECT_EQ(q.Written(), 106u);
    EXPECT_EQ(q.Queued(), 3u);
    EXPECT_EQ(q.Bounded(), 3u);
    batch = q.Take();
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(*batch, "ccc");
    EXPECT_EQ(q.Written(), 3u);
    EXPECT_TRUE(q.Empty());
    q.Push("dd");
    q.Clear();
    EXPECT_TRUE(q.Empty());
    EXPECT_FALSE(q.Writing());
}

TEST(OxemWire, ReadBufferGrowsOnlyWhenAReadFillsIt) {
    oxemwire::ReadBuffer b;
    const size_t start = b.Size();
    // A read that leaves room does not grow the buffer.
    b.Consumed(start - 1);
    EXPECT_EQ(b.Size(), start);
    // Twenty full reads reach kMaxBytes, and the buffer stops growing there.
    for (int i = 0; i < 20; ++i) b.Consumed(b.Size());
    EXPECT_EQ(b.Size(), oxemwire::ReadBuffer::kMaxBytes);
    EXPECT_NE(b.Data(), nullptr);
}
