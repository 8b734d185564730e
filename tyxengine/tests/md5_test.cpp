/*
 * Checks CMd5 against known digests and pins down how its text buffer behaves. toString returns a
 * pointer into the object; the text is empty before any Update and is rewritten in place by each
 * Update. Each Update digests only its own input from scratch, rather than adding to earlier
 * input. The inputs include the RFC 1321 vectors and pattern blocks on both sides of the padding
 * limits: a 55-byte message still fits the 0x80 byte and the 8-byte length in one 64-byte block,
 * while 56 needs a second one.
 */
#include "tyx/CMd5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// n bytes of a fixed pattern that includes zero bytes.
std::string patternBlock(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // Byte i is (31 * i + 7) mod 256. For example, byte 0 is 7, byte 1 is 38 and byte 8 is
        // 255.
        s[i] = static_cast<char>((i * 31 + 7) & 0xff);
    }
    return s;
}

}  // namespace

TEST(Md5, TextIsEmptyBeforeUpdate) {
    CMd5 md5;
    ASSERT_NE(md5.toString(), nullptr);
    EXPECT_STREQ(md5.toString(), "");
}

TEST(Md5, DigestsMatchReference) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // RFC 1321 test suite, a million letters, and blocks around the 56- and 64-byte padding limits.
    // The digests of the pattern blocks were computed with md5sum.
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
        {patternBlock(55), "c9e512626618c9980ef21a96597af94c"},
        {patternBlock(56), "ecde7caa08e9f5657c863df107cac60a"},
        {patternBlock(63), "2f0301069e1c40af7f6c8f843b1b13f2"},
        {patternBlock(64), "b6bf87c24b1bc334e2541387a92b981b"},
        {patternBlock(65), "f168246f08b6134d66bd2a10343fa9f1"},
        {patternBlock(119), "d5dc3d8264de3aa24dee105910ee27fe"},
        {patternBlock(120), "bcc139b3848923904860d1eefd6e5923"},
        {patternBlock(128), "3e85b70ffc8df5c735ecf2a8f14f1bee"},
        {patternBlock(1000), "2b1e78d5765de9e10495a01412a1cf22"},
    };
    for (const Case& c : cases) {
        // A new object per case. Each case is one Update over the whole input, the million-byte
        // one included.
        CMd5 md5;
        md5.Update(c.input.data(), c.input.size());
        EXPECT_STREQ(md5.toString(), c.digest) << "input of " << c.input.size() << " bytes";
    }
}

TEST(Md5, EachUpdateStartsAFreshDigestInTheSameBuffer) {
    CMd5 md5;
    // Taken before any Update: the same pointer later shows each newer digest.
    const char* text = md5.toString();
    md5.Update("abc", 3);
    EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");
    // The copy owns a separate buffer that still holds the "abc" digest after the original is
    // updated again.
    CMd5 copy = md5;
    md5.Update("", 0);
    EXPECT_STREQ(text, "d41d8cd98f00b204e9800998ecf8427e") << "a pointer from toString shows the newest digest";
    EXPECT_EQ(md5.toString(), text);
    EXPECT_STREQ(copy.toString(), "900150983cd24fb0d6963f7d28e17f72") << "a copy keeps its own text";

    // A null pointer with length 0 counts as empty input and gives the empty-input digest.
    md5.Update(nullptr, 0);
    EXPECT_STREQ(md5.toString(), "d41d8cd98f00b204e9800998ecf8427e");
    // A null pointer with a nonzero length yields no digest at all, and the text becomes empty.
    md5.Update(nullptr, 5);
    EXPECT_STREQ(md5.toString(), "") << "no digest for bytes that are not there";
}
