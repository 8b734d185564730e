// Annotation strokes on the wire, pages with undo and redo, the annotation object, and the private folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "annotation/AnnotationImpl.h"
#include "annotation/AnnotationPage.h"
#include "annotation/AntFileStore.h"
#include "annotation/AntNetwork.h"
#include "annotation/AntStroke.h"
#include "engine/TyxEngineImpl.h"
#include "oxem/oxem.h"
#include "rtutil/RtMessageBlock.h"

namespace {

using tyx::AnnotationPage;
using tyx::AntNetwork;
using tyx::AntStroke;
using tyx::PointTrack;
using tyx::TyxStroke;

// Sizes the block from encodedLength() so the encoder writes into a single buffer. The encoder
// returns 0 on success, and the flattened chain becomes a plain byte string that the tests can
// index.
std::string Encode(const AntStroke& s) {
    CRtMessageBlockPtr b(new CRtMessageBlock(s.encodedLength()));
    EXPECT_EQ(0, s.encode(*b));
    return b->FlattenChained();
}

// Builds a stroke with fixed attribute and timestamp values so that byte offsets can be checked.
// Point i is (i-5, i*100, 7, i), which makes the first x negative and lets the sign encoding be
// seen.
AntStroke Stroke(uint32_t owner, uint32_t index, size_t points, const std::string& text = "",
                 uint16_t type = 1) {
    AntStroke s;
    s.strokeType = type;
    s.strokeOwnerId = owner;
    s.strokeIndex = index;
    s.attr1 = 0x11223344;
    s.attr4 = 0xBEEF;
    s.timestamp = 0x0102030405060708ull;
    s.content = text;
    for (size_t i = 0; i < points; ++i)
        s.points.push_back(PointTrack{static_cast<int32_t>(i) - 5, static_cast<int32_t>(i * 100), 7,
                                      static_cast<uint32_t>(i)});
    return s;
}

// The tests read the stroke as 35 bytes of fixed fields, then L bytes of content, then a 4-byte
// point count N, then N records of 14 bytes each. With L=8 and N=3 that gives 35+8+4+42 = 89.
TEST(AntStrokeCodec, ByteLayoutOfAThreePointStrokeWithText) {
    AntStroke s = Stroke(5, 3, 3, "8 bytes!");
    std::string b = Encode(s);
    ASSERT_EQ(89u, b.size());  // 39 + 8 + 3 x 14
    auto u8 = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
    EXPECT_EQ(10, u8(0));                    // version
    // The type takes two bytes (1..2), so the owner starts at 3, the index at 7 and attr1 at 11,
    // each four bytes little-endian.
    EXPECT_EQ(1, u8(1));                     // type, little-endian
    EXPECT_EQ(5, u8(3));                     // owner
    EXPECT_EQ(3, u8(7));                     // index
    EXPECT_EQ(0x44, u8(11));                 // attr1 low byte
    EXPECT_EQ(0xEF, u8(23));                 // attr4
    EXPECT_EQ(0x08, u8(25));                 // timestamp low byte
    EXPECT_EQ(0x01, u8(32));                 // timestamp high byte
    // L is two bytes at 33..34, and content starts at 35. The count then sits at 35+L = 43.
    EXPECT_EQ(8, u8(33));                    // L
    EXPECT_EQ("8 bytes!", b.substr(35, 8));  // content, no terminator
    EXPECT_EQ(3, u8(43));                    // N
    // Points begin at 43+4 = 47. -5 in two's complement has the low byte 0xFB.
    EXPECT_EQ(0xFB, u8(47));                 // x of the first point: -5
    // Within a point record, extra1 starts 8 bytes in, after the 4-byte x and 4-byte y: 47+8 = 55.
    EXPECT_EQ(7, u8(55));                    // extra1 of the first point

    AntStroke back;
    // Decoding the same bytes must give back every field, including the negative x of the last
    // point: 2-5 = -3.
    ASSERT_EQ(0, back.decode(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    EXPECT_EQ(s.content, back.content);
    EXPECT_EQ(s.timestamp, back.timestamp);
    EXPECT_EQ(s.attr1, back.attr1);
    ASSERT_EQ(3u, back.points.size());
    EXPECT_EQ(-3, back.points[2].x);
    EXPECT_EQ(200, back.points[2].y);
}

TEST(AntStrokeCodec, ImageStrokeSendsNoContent) {
    AntStroke s = Stroke(5, 1, 2, "/home/user/picture.png", tyx::kTyxStrokeTypeImage);
    std::string b = Encode(s);
    // Two points and an empty content: 39 fixed bytes plus 2x14. The path string given as content
    // is not put on the wire for an image stroke.
    EXPECT_EQ(39u + 28u, b.size());
    EXPECT_EQ(0, b[33]);
    EXPECT_EQ(std::string::npos, b.find("picture"));
}

TEST(AntStrokeCodec, AppendAfterTwoPointsSendsTheRestAndALateJoinerReadsAll) {
    AntStroke s = Stroke(5, 1, 2);
    std::string created = Encode(s);
    // m_sentPoints marks how many points have already gone out. Only points past it belong in the
    // append record.
    s.m_sentPoints = 2;
    s.points.push_back(PointTrack{30, 31, 1, 2});
    s.points.push_back(PointTrack{40, 41, 1, 2});
    // An append record is bare point records with no header or count, so two new points make 28
    // bytes.
    CRtMessageBlockPtr append(s.EncodeAppendPointTrack());
    ASSERT_TRUE(append);
    std::string rec = append->FlattenChained();
    ASSERT_EQ(28u, rec.size());

    AntStroke added;  // the receiver of the append sees only the new points
    ASSERT_EQ(0, added.DecodeAppendPointTrack(reinterpret_cast<const uint8_t*>(rec.data()), rec.size()));
    ASSERT_EQ(2u, added.points.size());
    EXPECT_EQ(30, added.points[0].x);

    // A late joiner gets the create payload followed by the appended records. decode reads whole
    // 14-byte records after the declared N points as extra points, giving 2+2 = 4.
    std::string stored = created + rec;  // what the tree holds for a late joiner
    AntStroke late;
    ASSERT_EQ(0, late.decode(reinterpret_cast<const uint8_t*>(stored.data()), stored.size()));
    ASSERT_EQ(4u, late.points.size());
    EXPECT_EQ(40, late.points[3].x);

    // When m_sentPoints equals the point count, no block is built and the result is null.
    s.m_sentPoints = 4;
    EXPECT_EQ(nullptr, s.EncodeAppendPointTrack());  // nothing new
}

TEST(AntStrokeCodec, ContentLongerThan65535IsCut) {
    AntStroke s = Stroke(1, 1, 0, std::string(65536 + 10, 'a'));
    std::string b = Encode(s);
    // 65546 characters produce 10 content bytes on the wire, which is 65546 minus 65536, as
    // carried by the two-byte L field.
    EXPECT_EQ(39u + 10u, b.size());
}

TEST(AntStrokeCodec, DamagedAndShortPayloadsAreRefused) {
    // 84 bytes: content occupies 35..37, the count 38..41, and the three points 42..83. Each
    // prefix in the table cuts somewhere inside this layout.
    std::string good = Encode(Stroke(5, 3, 3, "abc"));  // 39 + 3 + 42 = 84
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        size_t points;
    } cases[] = {
        {"empty", "", tyx::kAntCodecError, 0},
        {"inside the fixed fields", good.substr(0, 20), tyx::kAntCodecError, 0},
        {"inside the content", good.substr(0, 36), tyx::kAntCodecError, 0},
        {"inside the count", good.substr(0, 44), tyx::kAntCodecError, 0},
        {"one point short", good.substr(0, good.size() - 14), tyx::kAntCodecError, 0},
        {"one byte short", good.substr(0, good.size() - 1), tyx::kAntCodecError, 0},
        {"whole", good, 0, 3},
        {"13 trailing bytes", good + std::string(13, 'x'), 0, 3},
        {"one appended record", good + std::string(14, 'x'), 0, 4},
    };
    // Each case decodes into a stroke that already holds content "keep". This checks that a
    // refused decode writes nothing into the target.
    for (const auto& c : cases) {
        AntStroke s = Stroke(9, 9, 1, "keep");
        int r = s.decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(c.result, r) << c.what;
        // Trailing bytes shorter than one record are ignored, as in the 13-byte case. Exactly 14
        // extra bytes are read as a fourth point.
        if (r == 0) {
            EXPECT_EQ(c.points, s.points.size()) << c.what;
        } else {
            EXPECT_EQ("keep", s.content) << c.what << ": a refused stroke is left unchanged";
        }
    }
    // A huge point count is not believed.
    std::string huge = good.substr(0, 42) + std::string("\xff\xff\xff\xff", 4);
    AntStroke s;
    EXPECT_EQ(tyx::kAntCodecError, s.decode(reinterpret_cast<const uint8_t*>(huge.data()), huge.size()));
    // An append record needs one whole record.
    EXPECT_EQ(tyx::kAntCodecError, s.DecodeAppendPointTrack(reinterpret_cast<const uint8_t*>("abc"), 3));
    // A null pointer with length 0 is refused like any input shorter than one 14-byte record.
    EXPECT_EQ(tyx::kAntCodecError, s.DecodeAppendPointTrack(nullptr, 0));
}

// Paths have the form /ant/<kind>/<doc>/<page>/<uid>/<index>, with "clear" or "img/<n>" replacing
// the index for remove-all and image resources. The action byte and param_dw/param_dw2 then select
// the PDU type.
TEST(AntNetworkPaths, PathsToActions) {
    struct Case {
        const char* path;
        uint8_t action;
        uint32_t dw, dw2;
        uint32_t pduType;
        uint32_t uid, index;
    } cases[] = {
        {"/ant/wb/7/1/5/3", 1, 0, 0xFFFFFFFF, tyx::kAntAddStroke, 5, 3},
        {"/ant/wb/7/1/5/3", 3, 0, 0xFFFFFFFF, tyx::kAntModifyStroke, 5, 3},
        {"/ant/wb/7/1/5/3", 3, 0xFFFFFFFF, 0xFFFFFFFF, tyx::kAntAppendStroke, 5, 3},
        {"/ant/wb/7/1/5/3", 3, 0xFFFFFFFF, 0, tyx::kAntModifyStroke, 5, 3},  // not the append pair
        {"/ant/wb/7/1/5/3", 2, 0, 0, tyx::kAntRemoveStroke, 5, 3},
        {"/ant/wb/7/1/5/3", 8, 0, 0, tyx::kAntActionNone, 0, 0},
        {"/ant/as/7/1/5/clear", 1, 0, 0, tyx::kAntRemoveAllBegin, 5, 0},
        {"/ant/as/7/1/5/clear", 2, 0, 0, tyx::kAntRemoveAllEnd, 5, 0},
        {"/ant/wb/7/1/5/img/4", 1, 0, 0, tyx::kAntImageCreated, 5, 4},
        {"/ant/wb/7/1/5/img/4", 8, 0, 0, tyx::kAntImageData, 5, 4},
        {"/ant/wb/7/1/5/img/4", 2, 0, 0, tyx::kAntImageRemoved, 5, 4},
        {"/ant/wb/1/0/5/3", 1, 0, 0, tyx::kAntActionNone, 0, 0},        // page id 0
        {"/ant/wb/7/1/5/clear/x", 1, 0, 0, tyx::kAntActionNone, 0, 0},  // seven components
        {"/ant/wb/7/1/5/img", 1, 0, 0, tyx::kAntActionNone, 0, 0},      // six components
        {"/ant/wb/7/1/5/0", 1, 0, 0, tyx::kAntActionNone, 0, 0},        // index 0
        {"/ant/wb/7/1/5", 1, 0, 0, tyx::kAntActionNone, 0, 0},
        {"/xant/wb/7/1/5/3", 1, 0, 0, tyx::kAntActionNone, 0, 0},
        {"/ant/wb/x7/1/5/3", 1, 0, 0, tyx::kAntActionNone, 0, 0},  // not a number
        {"\\ant\\wb\\7\\1\\5\\3", 1, 0, 0, tyx::kAntAddStroke, 5, 3},
    };
    // Each case fills only path, action and the two dwords. For every accepted path the table
    // expects doc 7 and page 1.
    for (const auto& c : cases) {
        OxemUpdate u;
        u.path = c.path;
        u.action = c.action;
        u.param_dw = c.dw;
        u.param_dw2 = c.dw2;
        AntNetwork::_tagANT_OXEM_PDU_HEAD head;
        // The three-action case becomes an append only when both dwords are 0xFFFFFFFF, and it is
        // a plain modify otherwise. Zero page ids, zero indices, non-numeric parts and wrong
        // component counts are all rejected. Backslashes are accepted as separators.
        bool ok = AntNetwork::_convertAntPathToAction(u, head);
        EXPECT_EQ(c.pduType != tyx::kAntActionNone, ok) << c.path << " action " << int(c.action);
        if (!ok) continue;
        EXPECT_EQ(c.pduType, head.pduType) << c.path;
        EXPECT_EQ(7u, head.docId);
        EXPECT_EQ(1u, head.pageId);
        EXPECT_EQ(c.uid, head.uid) << c.path;
        EXPECT_EQ(c.index, head.index) << c.path;
    }
    // The doc id is printed in full 64-bit decimal, so a value above 2^32 survives into the path.
    EXPECT_EQ("/ant/wb/4294967297/1/5/3",
              AntNetwork::StrokePath(tyx::kAntKindWhiteboard, 4294967297ull, 1, 5, 3));
    // An unknown kind yields this fixed prefix string rather than null.
    EXPECT_STREQ("/ant/unkown", AntNetwork::PrefixOf(9));
}

// Received updates become signals; what a writer may not do is dropped.
class NetworkReceive : public ::testing::Test, public sigslot::has_slots<sigslot::single_threaded> {
protected:
    // The conference id and kind are set directly, so only updates for conference 77 under the
    // "wb" prefix are handled.
    void SetUp() override {
        net.m_confId = 77;
        net.m_antType = tyx::kAntKindWhiteboard;
        net.sigAddStroke.connect(this, &NetworkReceive::OnAdd);
        net.sigAppendStroke.connect(this, &NetworkReceive::OnAppend);
        net.sigRemoveStroke.connect(this, &NetworkReceive::OnRemove);
    }
    void TearDown() override { net.m_confId = 0; }  // registered by hand: nothing to unregister
    // The add signal hands over a heap stroke that this slot deletes after copying. The append
    // slot only copies what it receives.
    void OnAdd(uint64_t, uint64_t, AntStroke* s) {
        added.push_back(*s);
        delete s;
    }
    void OnAppend(uint64_t, uint64_t, AntStroke* s) { appended.push_back(*s); }
    void OnRemove(uint64_t, uint64_t, uint32_t uid, uint32_t index) { removed.emplace_back(uid, index); }
    // param_dw2 is always 0xFFFFFFFF here, so passing dw = 0xFFFFFFFF turns action 3 into an
    // append. An empty payload leaves param_bs unset.
    OxemUpdate Update(const std::string& path, uint8_t action, const std::string& payload, uint64_t writer,
                      uint32_t dw = 0) {
        OxemUpdate u;
        u.data_type = 3;
        u.action = action;
        u.path = path;
        u.uid = writer;
        u.param_dw = dw;
        u.param_dw2 = 0xFFFFFFFF;
        if (!payload.empty()) u.param_bs = CRtMessageBlock::FromBytes(payload.data(), payload.size());
        return u;
    }
    AntNetwork net;
    std::vector<TyxStroke> added, appended;
    std::vector<std::pair<uint32_t, uint32_t>> removed;
};

TEST_F(NetworkReceive, TheOwnerComesFromThePathAndItsWriter) {
    // The payload claims owner 9, index 9: the resource is uid 5's stroke 3, written by uid 5.
    std::string body = Encode(Stroke(9, 9, 2));
    // The stroke's owner and index are taken from the path (uid 5, index 3), not from the 9/9 in
    // the payload, and the writer uid 5 matches that owner.
    net.OnRecvResourceUpdate(77, Update("/ant/wb/7/1/5/3", 1, body, 5));
    ASSERT_EQ(1u, added.size());
    EXPECT_EQ(5u, added[0].strokeOwnerId);
    EXPECT_EQ(3u, added[0].strokeIndex);
    // Written by uid 6 in uid 5's name: dropped; so is an append by another writer.
    net.OnRecvResourceUpdate(77, Update("/ant/wb/7/1/5/4", 1, body, 6));
    net.OnRecvResourceUpdate(77, Update("/ant/wb/7/1/5/3", 3, std::string(14, 'p'), 6, 0xFFFFFFFF));
    EXPECT_EQ(1u, added.size());
    EXPECT_TRUE(appended.empty());
    // Another's stroke is removed only by its owner, the document's creator, or a host or assistant the
    // servers vouch for: uid 6 is none of them here.
    net.OnRecvResourceUpdate(77, Update("/ant/wb/7/1/5/3", 2, "", 6));
    EXPECT_TRUE(removed.empty());
    // The owner itself may remove its stroke, so this removal is delivered.
    net.OnRecvResourceUpdate(77, Update("/ant/wb/7/1/5/3", 2, "", 5));
    ASSERT_EQ(1u, removed.size());
    // The test builds a doc id whose high 32 bits are uid 6, and relies on those bits naming the
    // document's creator. That makes uid 6 allowed to remove uid 5's stroke there.
    const uint64_t docOfSix = (uint64_t{6} << 32) | 1;
    net.OnRecvResourceUpdate(77, Update("/ant/wb/" + std::to_string(docOfSix) + "/1/5/4", 2, "", 6));
    EXPECT_EQ(2u, removed.size()) << "the whiteboard's creator";
}

TEST_F(NetworkReceive, WithoutPayloadOrFromAnotherConferenceNothingIsDelivered) {
    net.OnRecvResourceUpdate(77, Update("/ant/wb/7/1/5/3", 1, "", 5));              // create, no payload
    net.OnRecvResourceUpdate(77, Update("/ant/wb/7/1/5/3", 1, "short", 5));         // damaged
    net.OnRecvResourceUpdate(77, Update("/ant/wb/7/1/5/3", 3, "", 5, 0xFFFFFFFF));  // append, no payload
    // 13 bytes is less than one 14-byte point record, so this append is dropped like the empty
    // one.
    net.OnRecvResourceUpdate(77, Update("/ant/wb/7/1/5/3", 3, "13 bytes.....", 5, 0xFFFFFFFF));
    // Conference 78 differs from m_confId 77, so the update is ignored even though the payload is
    // valid.
    net.OnRecvResourceUpdate(78, Update("/ant/wb/7/1/5/3", 1, Encode(Stroke(5, 3, 1)), 5));
    // The "as" prefix does not match the network's whiteboard kind, so a stroke path under it is
    // not delivered.
    net.OnRecvResourceUpdate(77, Update("/ant/as/7/1/5/3", 1, Encode(Stroke(5, 3, 1)), 5));  // other prefix
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(appended.empty());
    // 28 bytes are exactly two point records, and the append signal carries just those two points.
    net.OnRecvResourceUpdate(77, Update("/ant/wb/7/1/5/3", 3, std::string(28, 'p'), 5, 0xFFFFFFFF));
    ASSERT_EQ(1u, appended.size());
    EXPECT_EQ(2u, appended[0].points.size());
}

// A network whose conference id is never set refuses every publish with -1.
TEST(AntNetworkPublish, UnregisteredWritesNothing) {
    AntNetwork net;
    AntStroke s = Stroke(1, 1, 2);
    EXPECT_EQ(-1, net.addAntStroke(1, 1, &s));
    // A failed add must not advance m_sentPoints, or a later append would skip points that were
    // never sent.
    EXPECT_EQ(0u, s.m_sentPoints);
    EXPECT_EQ(-1, net.appendAntStroke(1, 1, &s));
    EXPECT_EQ(-1, net.removeAntStroke(1, 1, 1, 1));
    EXPECT_EQ(-1, net.removeAllAntStroke(1, 1, 1, true));
    EXPECT_EQ(-1, net.removeAntDoc(1));
}

// ---- pages ----

struct Counts : tyx::ITyxAnnotationEvHandler {
    void onStrokeAdd(uint64_t, uint64_t, TyxStroke*) override {}
    void onStrokeAppend(uint64_t, uint64_t, TyxStroke*) override {}
    void onStrokeModify(uint64_t, uint64_t, TyxStroke*) override {}
    void onStrokeRemove(uint64_t, uint64_t, uint32_t, uint32_t) override {}
    void onRemoveAllStroke(uint64_t, uint64_t) override {}
    // Stores the latest undo and redo counts and counts how often they were reported.
    void onStrokeCountChange(uint64_t, uint64_t, uint32_t undo, uint32_t redo) override {
        last = {undo, redo};
        ++events;
    }
    // 99/99 is never produced by the pages in these tests, so it shows that no count event has
    // arrived yet.
    std::pair<uint32_t, uint32_t> last{99, 99};
    int events = 0;
};

// Heap strokes are given to the page, which takes them. The timestamp is overridden so tests can
// control ordering.
AntStroke* New(uint32_t owner, uint32_t index, uint64_t ts = 0) {
    auto* s = new AntStroke(Stroke(owner, index, 2));
    s->timestamp = ts;
    return s;
}

class PageTest : public ::testing::Test {
protected:
    void SetUp() override { page.setEvHandler(&counts); }
    // Lists (owner, index) pairs in the page's stroke order, which is what the order checks
    // compare.
    std::vector<std::pair<uint32_t, uint32_t>> Ids() const {
        std::vector<std::pair<uint32_t, uint32_t>> ids;
        for (auto* s : page.strokes()) ids.emplace_back(s->strokeOwnerId, s->strokeIndex);
        return ids;
    }
    using Ids_t = std::vector<std::pair<uint32_t, uint32_t>>;
    Counts counts;
    AnnotationPage page{5, 5, 7, 1, nullptr, 1920, 1080, "wb"};
};

// Uid 5 is the local user in these page tests, and uid 6 is a remote peer.
TEST_F(PageTest, UndoAndRedoTakeOnlyOwnStrokes) {
    page.onRemoteAddStroke(New(6, 1), false);
    // The undo list holds only the local user's strokes. With none present, undo changes nothing
    // and reports no count.
    page.undo();  // only someone else's stroke: nothing
    EXPECT_EQ((Ids_t{{6, 1}}), Ids());
    EXPECT_EQ(0, counts.events);

    page.addStroke(New(5, page.nextStrokeIndex()));
    page.onRemoteAddStroke(New(6, 2), false);
    page.addStroke(New(5, page.nextStrokeIndex()));
    page.addStroke(New(5, page.nextStrokeIndex()));
    EXPECT_EQ(std::make_pair(3u, 0u), counts.last);
    // Each undo moves the newest own stroke to the redo list: (5,3) first, then (5,2). The counts
    // go 3/0, 2/1, 1/2.
    page.undo();
    EXPECT_EQ(std::make_pair(2u, 1u), counts.last);
    page.undo();
    EXPECT_EQ(std::make_pair(1u, 2u), counts.last);
    EXPECT_EQ((Ids_t{{6, 1}, {5, 1}, {6, 2}}), Ids());
    uint64_t before = page.strokes().back()->timestamp;
    // Redo brings back the most recently undone stroke, (5,2), and appends it at the end. It
    // restamps the stroke with a time no earlier than the argument.
    page.redo(1000000);
    EXPECT_EQ(std::make_pair(2u, 1u), counts.last);
    EXPECT_EQ((Ids_t{{6, 1}, {5, 1}, {6, 2}, {5, 2}}), Ids());  // the last undone comes back first
    EXPECT_GE(page.strokes().back()->timestamp, 1000000u);
    EXPECT_NE(before, page.strokes().back()->timestamp);
    // A new stroke empties the redo list.
    page.addStroke(New(5, page.nextStrokeIndex()));
    EXPECT_EQ(std::make_pair(3u, 0u), counts.last);
    // The redo list was emptied by the new stroke, so this redo adds nothing and five strokes
    // remain.
    page.redo(0);
    EXPECT_EQ(5u, page.strokes().size());
}

TEST_F(PageTest, ClearByUserAndRemoveAll) {
    page.addStroke(New(5, page.nextStrokeIndex()));
    page.onRemoteAddStroke(New(6, 1), false);
    page.addStroke(New(5, page.nextStrokeIndex()));
    page.undo();
    // Removing uid 6's strokes leaves the local undo and redo lists alone, so the counts stay 1/1.
    page.removeUserStroke(6);
    EXPECT_EQ((Ids_t{{5, 1}}), Ids());
    EXPECT_EQ(std::make_pair(1u, 1u), std::make_pair(page.ownStrokeCount(), page.redoCount()));
    // Removing the local user's strokes also empties the redo list, so both counts drop to 0.
    page.removeUserStroke(5);
    EXPECT_TRUE(Ids().empty());
    EXPECT_EQ(std::make_pair(0u, 0u), counts.last);

    // Without a network a local remove-all keeps the strokes and resets the counts.
    page.addStroke(New(5, page.nextStrokeIndex()));
    page.removeAllStroke();
    EXPECT_EQ(1u, page.strokes().size());
    EXPECT_EQ(std::make_pair(0u, 0u), counts.last);
}

// A remote remove-all arrives as a begin and an end. Between them the page is in a removing state.
TEST_F(PageTest, ReceivedRemoveAllKeepsImagesAndIgnoresRemovalsUntilItEnds) {
    page.addStroke(New(5, page.nextStrokeIndex()));
    page.onRemoteAddStroke(New(6, 1), false);
    auto* image = New(6, 2);
    image->strokeType = tyx::kTyxStrokeTypeImage;
    page.onRemoteAddImageStroke(image, false);
    page.undo();
    // The begin clears the normal strokes and the undo/redo counts, but image strokes stay in
    // their own list.
    page.onRemoteRemoveAllStroke(true);
    EXPECT_TRUE(page.strokes().empty());
    EXPECT_EQ(1u, page.imageStrokes().size());
    EXPECT_EQ(std::make_pair(0u, 0u), counts.last);
    EXPECT_TRUE(page.removingAll());
    // A stroke created during the remove-all is kept, and a removal received in that window is
    // ignored.
    page.onRemoteAddStroke(New(6, 3), false);
    page.onRemoteRemoveStroke(6, 3);  // ignored while the remove-all runs
    EXPECT_EQ(1u, page.strokes().size());
    // After the end, removals apply again, so (6,3) goes.
    page.onRemoteRemoveAllStroke(false);
    page.onRemoteRemoveStroke(6, 3);
    EXPECT_TRUE(page.strokes().empty());
}

// Strokes received with the initial flag are placed by timestamp: 100, 200, 300, 400. Arrival
// order does not decide their place.
TEST_F(PageTest, InitialStrokesAreOrderedByTimeAndOwnStrokesMoveTheIndex) {
    page.onRemoteAddStroke(New(6, 1, 100), true);
    page.onRemoteAddStroke(New(6, 2, 300), true);
    page.onRemoteAddStroke(New(5, 7, 200), true);  // own stroke from before a rejoin
    page.onRemoteAddStroke(New(6, 3, 400), true);

    EXPECT_EQ((Ids_t{{6, 1}, {5, 7}, {6, 2}, {6, 3}}), Ids());
    EXPECT_EQ(1u, page.ownStrokeCount());
    // An own stroke with index 7 pushes the next local index past 7, so new strokes do not reuse
    // it.
    EXPECT_GT(page.nextStrokeIndex(), 7u);
    // The same stroke created twice is kept once.
    page.onRemoteAddStroke(New(6, 1, 100), false);
    // A second create for an existing owner and index is dropped, so the count stays at 4.
    EXPECT_EQ(4u, page.strokes().size());
}

TEST_F(PageTest, ImageFileBeforeItsStrokeAndAppends) {
    // Image data that arrives before its stroke is held and returns null. Pending entries are
    // keyed by owner and index, so (6,4) and (7,4) are separate.
    EXPECT_EQ(nullptr, page.onRemoteAddImageData(6, 4, "/x/file-a"));
    EXPECT_EQ(nullptr, page.onRemoteAddImageData(7, 4, "/x/file-b"));  // another owner, same index
    auto* image = New(7, 4);
    image->strokeType = tyx::kTyxStrokeTypeImage;
    page.onRemoteAddImageStroke(image, false);
    EXPECT_EQ("/x/file-b", page.findImageStroke(7, 4)->content);
    // Only (6,4) is still waiting, because (7,4) was matched when its stroke arrived.
    EXPECT_EQ(1u, page.pendingImageCount());

    page.onRemoteAddStroke(New(6, 1), false);
    TyxStroke more;
    more.strokeOwnerId = 6;
    more.strokeIndex = 1;
    more.points = {PointTrack{1, 1, 0, 0}};
    // The append's one point is added to the stored two, giving 3. An append for an unknown index
    // returns false.
    EXPECT_TRUE(page.onRemoteAppendStroke(more));
    EXPECT_EQ(3u, page.findStroke(6, 1)->points.size());
    more.strokeIndex = 2;
    EXPECT_FALSE(page.onRemoteAppendStroke(more));
}

// ---- the annotation object ----

TEST(AnnotationObject, AddAppendAndTheirRefusals) {
    Counts counts;
    AnnotationPage page(5, 5, 7, 1, nullptr, 1920, 1080, "wb");
    tyx::CAnnotationImpl ant(nullptr);
    ant.setSelfUid(5);
    TyxStroke s;
    s.strokeType = 1;
    s.strokeOwnerId = 5;
    s.points = {PointTrack{0, 0, 0, 0}};
    // Without a bound page the methods return fixed codes: 3 for stroke calls, 1 for undo, redo
    // and clear, and 5 for zoom and save.
    EXPECT_EQ(3, ant.addStroke(&s));  // no page
    EXPECT_EQ(1, ant.undo());
    EXPECT_EQ(1, ant.redo());
    EXPECT_EQ(1, ant.clear(0));
    EXPECT_EQ(5, ant.setZoom(2));
    EXPECT_EQ(5, ant.saveAnnotation("/tmp/x"));
    // Binding a page reports its current undo and redo counts to the handler at once, which
    // replaces the 99/99 sentinel.
    ant.setAntPage(&page, &counts);
    EXPECT_EQ(std::make_pair(0u, 0u), counts.last);  // counts reported at binding

    // A zero owner, a zero type or an empty point list each make addStroke return 3.
    TyxStroke bad = s;
    bad.strokeOwnerId = 0;
    EXPECT_EQ(3, ant.addStroke(&bad));
    bad = s;
    bad.strokeType = 0;
    EXPECT_EQ(3, ant.addStroke(&bad));
    bad = s;
    bad.points.clear();
    EXPECT_EQ(3, ant.addStroke(&bad));
    s.strokeIndex = 1;
    // Appending to a stroke the page does not hold returns 6.
    EXPECT_EQ(6, ant.appendStroke(&s));  // nothing added yet

    // addStroke assigns the page's next index and writes it back into the caller's stroke.
    ASSERT_EQ(0, ant.addStroke(&s));
    EXPECT_EQ(1u, s.strokeIndex);
    // An append must carry more points than the page already stores for that stroke. Equal counts
    // return 3.
    EXPECT_EQ(3, ant.appendStroke(&s));  // as many points as stored
    s.points.push_back(PointTrack{1, 1, 0, 0});
    EXPECT_EQ(0, ant.appendStroke(&s));
    EXPECT_EQ(2u, page.findStroke(5, 1)->points.size());
    TyxStroke other = s;
    other.strokeIndex = 9;
    EXPECT_EQ(6, ant.appendStroke(&other));
    other = s;
    other.strokeType = tyx::kTyxStrokeTypeImage;
    // An image-type stroke is never appended. modifyStroke returns 5 for a normal stroke and 0 for
    // an image stroke, even when no such image stroke exists.
    EXPECT_EQ(6, ant.appendStroke(&other));
    EXPECT_EQ(5, ant.modifyStroke(&s));
    EXPECT_EQ(0, ant.modifyStroke(&other));  // no such image stroke

    // After an undo the stroke is not the page's any more: appending to it is refused, nothing is touched.
    EXPECT_EQ(0, ant.undo());
    s.points.push_back(PointTrack{2, 2, 0, 0});
    EXPECT_EQ(6, ant.appendStroke(&s));
    EXPECT_EQ(0, ant.redo());
    // clear(0) removes the stroke that redo brought back, so the append is again refused with 6.
    EXPECT_EQ(0, ant.clear(0));
    EXPECT_EQ(6, ant.appendStroke(&s));

    // The colour string is copied into the caller's 16-byte buffer with its terminator.
    char colour[16];
    EXPECT_EQ(0, ant.setBrushColor("#ff0000"));
    EXPECT_EQ(0, ant.getBrushColor(colour));
    EXPECT_STREQ("#ff0000", colour);
    // Unbinds the page and handler before ant, page and counts go out of scope.
    ant.setAntPage(nullptr, nullptr);
}

// ---- the private folder ----

class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own folder, named by process id and test name, and g_tempPath is
        // pointed at it so the store's folder is created inside. TearDown restores the old path.
        dir = std::filesystem::temp_directory_path() /
              ("tyx-ant-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        saved = tyx::g_tempPath;
        tyx::g_tempPath = dir.string() + "/";
    }
    void TearDown() override {
        tyx::g_tempPath = saved;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static void Touch(const std::string& path) { std::ofstream(path) << "mine"; }
    std::filesystem::path dir;
    std::string saved;
};

TEST_F(FileStoreTest, PrivateFolderBaseNamesAndNoForeignFiles) {
    tyx::CAntFileStore store;
    ASSERT_TRUE(store.open());
    struct stat st {};
    ASSERT_EQ(0, stat(store.folder().c_str(), &st));
    // The store's folder is owner-only (0700) and lies under the redirected temp path.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(0u, store.folder().rfind(dir.string(), 0));

    const uint8_t bytes[] = {1, 2, 3};
    // Any directory parts of the name are stripped, so only "x.jpg" is written, inside the folder.
    std::string a = store.write("../../etc/x.jpg", bytes, 3);
    EXPECT_EQ(store.folder() + "x.jpg", a);  // reduced to the base name
    EXPECT_EQ(3u, std::filesystem::file_size(a));
    // A file the store wrote itself may be overwritten. Its size then reflects the new 2 bytes.
    EXPECT_EQ(a, store.write("x.jpg", bytes, 2));  // our own file is rewritten
    EXPECT_EQ(2u, std::filesystem::file_size(a));
    // Names with no usable base name, such as ".." or a trailing slash, return an empty path and
    // write nothing.
    EXPECT_EQ("", store.write("..", bytes, 3));
    EXPECT_EQ("", store.write("dir/", bytes, 3));

    // A file or link we did not make is neither written through nor deleted.
    std::string outside = (dir / "victim").string();
    Touch(outside);
    ASSERT_EQ(0, symlink(outside.c_str(), (store.folder() + "link.jpg").c_str()));
    // A symlink or a file the store did not write is refused, even inside its own folder.
    EXPECT_EQ("", store.write("link.jpg", bytes, 3));
    Touch(store.folder() + "planted.jpg");
    EXPECT_EQ("", store.write("planted.jpg", bytes, 3));
    // remove() accepts only files the store wrote. Outside paths and planted files return false
    // and stay in place.
    EXPECT_FALSE(store.remove(outside));
    EXPECT_FALSE(store.remove(store.folder() + "planted.jpg"));
    EXPECT_FALSE(store.remove("/etc/passwd"));
    EXPECT_TRUE(std::filesystem::exists(outside));
    std::ifstream in(outside);
    std::string text;
    in >> text;
    EXPECT_EQ("mine", text);
    EXPECT_TRUE(store.remove(a));
    EXPECT_FALSE(std::filesystem::exists(a));
}

// The page is given the store, and when the page is destroyed only files the store wrote are
// deleted.
TEST_F(FileStoreTest, DestroyingAPageDeletesOnlyFilesTheEngineWrote) {
    tyx::CAntFileStore store;
    const uint8_t bytes[] = {1, 2, 3};
    // write() is used here without a prior open().
    std::string received = store.write("wbAntImg-7-1-6-2.jpg", bytes, 3);
    ASSERT_FALSE(received.empty());
    std::string own = (dir / "my-picture.png").string();
    Touch(own);
    std::string foreign = (dir / "passwd").string();
    Touch(foreign);
    {
        AnnotationPage page(5, 5, 7, 1, nullptr, 1920, 1080, "wb", &store);
        auto* r = New(6, 2);
        r->strokeType = tyx::kTyxStrokeTypeImage;
        page.onRemoteAddImageStroke(r, false);
        // The received file is attached to the waiting image stroke (6,2), which returns that
        // stroke.
        ASSERT_NE(nullptr, page.onRemoteAddImageData(6, 2, received));
        // The user's own picture, given to a local image stroke.
        auto* mine = New(5, page.nextStrokeIndex());
        mine->strokeType = tyx::kTyxStrokeTypeImage;
        mine->content = own;
        // The user's own picture is given to a local image stroke, and it survives the page's
        // destruction.
        ASSERT_EQ(0, page.addImage(mine, own));
        // A stroke whose content names a file outside the folder.
        auto* evil = New(6, 3);
        evil->strokeType = tyx::kTyxStrokeTypeImage;
        page.onRemoteAddImageStroke(evil, false);
        // The content is changed after the stroke is added, so the stroke names a file the store
        // never wrote.
        page.findImageStroke(6, 3)->content = foreign;
        auto* missing = New(5, 9);
        EXPECT_EQ(3, page.addImage(missing, (dir / "absent.png").string()));  // deleted by the page
    }
    // Of the three files, only the one the store wrote is gone after the page's scope ends.
    EXPECT_FALSE(std::filesystem::exists(received));
    EXPECT_TRUE(std::filesystem::exists(own));
    EXPECT_TRUE(std::filesystem::exists(foreign));
}

}  // namespace
