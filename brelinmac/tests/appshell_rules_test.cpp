// The shell's rules without windows: typed sites, recent sites, join links, version replies, the update feed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>

#include "AppShellRules.h"
#include "UpdateFeed.h"

using namespace appshell;
using Json = nlohmann::json;

TEST(SiteRules, TypedSiteNormalising) {
    struct Case {
        const char* typed;
        std::optional<std::string> stored;
    } cases[] = {
        {"", std::nullopt},
        {"  \t ", std::nullopt},
        {"meet.example.org", "https://meet.example.org"},
        {"  meet.example.org\t", "https://meet.example.org"},
        {"http://meet.example.org", "http://meet.example.org"},  // an explicit scheme stays
        {"https://meet.example.org/", "https://meet.example.org/"},
        {"HTTPS://meet.example.org", "https://HTTPS://meet.example.org"},  // the prefix test is exact
        {"127.0.0.1:47801", "http://127.0.0.1:47801"},
        {"localhost:8080/x", "http://localhost:8080/x"},
        {"[::1]:80", "http://[::1]:80"},
        {"127.0.0.1.evil.org", "https://127.0.0.1.evil.org"},
        {"127.example.org", "https://127.example.org"},
        {"user@127.0.0.1", "http://user@127.0.0.1"},
        {"a b", "https://a b"},  // no local test beyond the scheme: the request fails it
        {"x\n", "https://x\n"},  // line breaks are not trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(normaliseTypedSite(c.typed), c.stored) << c.typed;
}

TEST(SiteRules, RecentSitesKeepTheOrderTheirExamplesGive) {
    using L = std::vector<std::string>;
    // The new site goes first, followed by at most the last four old entries, which gives five in
    // all: from six entries, A and B are both dropped.
    EXPECT_EQ(addRecentSite({"A", "B", "C", "D", "E"}, "F"), (L{"F", "B", "C", "D", "E"}));
    EXPECT_EQ(addRecentSite({"A", "B", "C", "D", "E", "F"}, "G"), (L{"G", "C", "D", "E", "F"}));
    // With fewer than five entries, nothing is dropped.
    EXPECT_EQ(addRecentSite({"A", "B"}, "C"), (L{"C", "A", "B"}));
    EXPECT_EQ(addRecentSite({}, "A"), (L{"A"}));
    // An exact duplicate leaves the order; another case or a final "/" is a new entry.
    EXPECT_EQ(addRecentSite({"A", "B", "C"}, "C"), (L{"A", "B", "C"}));
    EXPECT_EQ(addRecentSite({"http://a"}, "http://A"), (L{"http://A", "http://a"}));
    EXPECT_EQ(addRecentSite({"http://a"}, "http://a/"), (L{"http://a/", "http://a"}));
}

// Matching is a plain, case-sensitive substring test, and an empty query matches nothing rather
// than everything.
TEST(SiteRules, SearchIsACaseSensitiveSubstring) {
    const std::vector<std::string> list{"https://alpha.org", "https://beta.org", "http://127.0.0.1:1"};
    EXPECT_EQ(searchSites(list, "alp"), std::vector<std::string>{"https://alpha.org"});
    EXPECT_TRUE(searchSites(list, "ALP").empty());
    EXPECT_TRUE(searchSites(list, "").empty());
    EXPECT_EQ(searchSites(list, "https").size(), 2u);
}

// Only positions count, not keys: the second &-separated part gives the site and the third gives
// the code. Each value is the text after its last "=", or the whole part when there is none. The
// api flag is set when "api=1" appears anywhere, but only once there are at least three parts.
TEST(JoinLinks, PositionsDecide) {
    struct Case {
        const char* link;
        const char* site;
        const char* code;
        bool api;
    } cases[] = {
        {"ovmtg5://join?v=1&site=http://127.0.0.1:5&accessCode=ab12&api=1", "http://127.0.0.1:5", "ab12",
         true},
        {"ovmtg5://join?v=1&site=https://s.org&accessCode=ab12", "https://s.org", "ab12", false},
        {"ovmtg5://join?v=1&accessCode=ab12&site=https://s.org", "ab12", "https://s.org", false},  // swapped
        {"ovmtg5://join?v=1&site=s&accessCode=xapi=1", "s", "1", true},  // "api=1" anywhere, the last "="
        {"ovmtg5://join?v=1&site=s", "", "", false},                     // under three parts
        {"ovmtg5://join?api=1", "", "", false},                          // under three parts: no flag
        {"ovmtg5://join?v=1&api=1", "", "", false},
        {"ovmtg5://join?v=1&plain&code&more=1", "plain", "code", false},
        {"", "", "", false},
    };
    for (const auto& c : cases) {
        const JoinLink j = parseJoinLink(c.link);
        EXPECT_EQ(j.site, c.site) << c.link;
        EXPECT_EQ(j.accessCode, c.code) << c.link;
        EXPECT_EQ(j.api, c.api) << c.link;
    }
}

TEST(JoinLinks, HostsAndShortLinks) {
    // A host is only found after a scheme, and it keeps its port.
    EXPECT_EQ(hostOf("https://a.org/j/123"), "a.org");
    EXPECT_EQ(hostOf("https://a.org"), "a.org");
    EXPECT_EQ(hostOf("http://127.0.0.1:5/x/y"), "127.0.0.1:5");
    EXPECT_EQ(hostOf("a.org/j/1"), std::nullopt);
    EXPECT_EQ(shortLinkPrefix("https://a.org/j/123"), "https://a.org");
    // Only a /j/ path is cut back to the site; any other path is returned whole.
    EXPECT_EQ(shortLinkPrefix("https://a.org/x"), "https://a.org/x");
    EXPECT_TRUE(sameSite("https://a.org/j/1", "http://a.org/"));
    EXPECT_FALSE(sameSite("https://a.org/j/1", "https://b.org"));
    EXPECT_FALSE(sameSite("https://a.org:8/j/1", "https://a.org"));
    // Two values without a host count as the same site, but one without a host never matches one
    // with a host.
    EXPECT_TRUE(sameSite("nohost", ""));
    EXPECT_FALSE(sameSite("https://a.org/j/1", ""));
    for (const char* yes : {"http://127.0.0.1:5/j/12345", "https://a.org/j/x?y=1"})
        EXPECT_TRUE(isWebShortLink(yes)) << yes;
    // A short link needs http or https, a host, and exactly one non-empty segment after /j/; a
    // query is allowed.
    for (const char* no : {"ovmtg5://join?v=1", "http://a.org/j/", "http://a.org/k/1", "http://a.org/j/1/2",
                           "a.org/j/1", "http:///j/1"})
        EXPECT_FALSE(isWebShortLink(no)) << no;
}

// Code 100 takes the feed address from the top level. Code 101 reads version_info: updateGradle 2
// prompts, 1 updates silently, and 0 or other integers mean no update. updateGradle and
// distribution may be numbers or numeric strings, and distribution defaults to 3. Whenever a reply
// is malformed, the result is Other with empty defaults, so nothing is stored.
TEST(VersionReply, Decisions) {
    using K = VersionDecision::Kind;
    struct Case {
        const char* reply;
        K kind;
        const char* feed;
        int distribution;
        bool firstLaunch;
    } cases[] = {
        {R"({"code":100,"downUrl":"http://f/feed.json"})", K::NoUpdate, "http://f/feed.json", 3, true},
        {R"({"code":101,"version_info":{"downUrl":"u","version":"2.0.1","updateGradle":"2"}})",
         K::PromptUpdate, "u", 3, false},
        {R"({"code":101,"version_info":{"downUrl":"u","version":"2.0.1","updateGradle":2,"distribution":5}})",
         K::PromptUpdate, "u", 5, false},
        {R"({"code":101,"version_info":{"downUrl":"u","version":"2","updateGradle":1,"distribution":"7"}})",
         K::SilentUpdate, "u", 7, false},
        {R"({"code":101,"version_info":{"downUrl":"u","version":"2","updateGradle":0}})", K::NoUpdate, "u", 3,
         true},
        {R"({"code":101,"version_info":{"downUrl":"u","version":"2","updateGradle":"7"}})", K::NoUpdate, "u",
         3, true},
        // Malformed or other replies change nothing.
        {R"({"code":200})", K::Other, "", 3, false},
        {R"({"downUrl":"u"})", K::Other, "", 3, false},
        {R"({"code":"100","downUrl":"u"})", K::Other, "", 3, false},
        {R"({"code":100})", K::Other, "", 3, false},
        {R"({"code":101})", K::Other, "", 3, false},
        {R"({"code":101,"version_info":[]})", K::Other, "", 3, false},
        {R"({"code":101,"version_info":{"version":"2","updateGradle":1}})", K::Other, "", 3, false},
        {R"({"code":101,"version_info":{"downUrl":"u","version":2,"updateGradle":1}})", K::Other, "", 3,
         false},
        {R"({"code":101,"version_info":{"downUrl":"u","version":"2","updateGradle":"two"}})", K::Other, "", 3,
         false},
        {R"({"code":101,"version_info":{"downUrl":"u","version":"2","updateGradle":1.5}})", K::Other, "", 3,
         false},
        {R"([])", K::Other, "", 3, false},
    };
    for (const auto& c : cases) {
        // Each reply must be valid JSON here, because Json::parse throws on invalid text.
        const auto d = decideVersionReply(Json::parse(c.reply));
        EXPECT_EQ(d.kind, c.kind) << c.reply;
        EXPECT_EQ(d.feedUrl, c.feed) << c.reply;
        EXPECT_EQ(d.distribution, c.distribution) << c.reply;
        EXPECT_EQ(d.setFirstLaunch, c.firstLaunch) << c.reply;
    }
    // The version is kept as its dot-separated strings, not as numbers.
    EXPECT_EQ(
        decideVersionReply(
            Json::parse(R"({"code":101,"version_info":{"downUrl":"u","version":"3.10.2","updateGradle":1}})"))
            .versionParts,
        (std::vector<std::string>{"3", "10", "2"}));
}

// Each part is compared as a number, and missing parts count as 0, so "1.2" equals "1.2.0" and "2"
// is below "10". Empty parts, letters, suffixes and signs give no result.
TEST(VersionReply, DottedCompare) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> result;
    } cases[] = {
        {"1.2.3", "1.2.3", 0}, {"1.2.10", "1.2.9", 1}, {"1.2", "1.2.0", 0}, {"1.2", "1.2.1", -1},
        {"2", "10", -1},       {"0.1.0", "0.0.9", 1},  {"1..2", "1", {}},   {"1.a", "1", {}},
        {"", "1", {}},         {"1.2-rc", "1.2", {}},  {"-1", "1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(compareDotted(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

namespace {
// An Ed25519 key pair made fresh for each test, together with its public key in PEM form, for
// producing feed signatures.
struct KeyPair {
    EVP_PKEY* key = nullptr;
    std::string publicPem;
    KeyPair() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        publicPem.assign(data, static_cast<size_t>(n));
        BIO_free(bio);
    }
    ~KeyPair() { EVP_PKEY_free(key); }
    std::string signBase64(const std::string& bytes) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 signs in one pass with no separate digest, which is why the digest argument is
        // null.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EVP_MD_CTX_free(ctx);
        // A 64-byte signature encodes to 88 base64 characters plus a terminating NUL, which fits
        // in 100 bytes.
        unsigned char b64[100];
        const int n = EVP_EncodeBlock(b64, sig, static_cast<int>(len));
        // The signature ends with a newline, so the verifier has to accept trailing line breaks.
        return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "\n";
    }
};
}  // namespace

TEST(UpdateFeedCheck, OnlyTheSignedBytesUnderTheBuiltInKeyAreRead) {
    const KeyPair ours, theirs;
    const std::string feed = R"({"version":"9.1.0","url":"http://127.0.0.1:5/updates/b_9.1.0.deb","size":3,)"
                             R"("sha256":")" +
                             sha256Hex("abc") + R"("})";
    std::string error;
    // The feed is signed with the key that is passed for checking, so it must verify and parse.
    const auto ok = verifyAndParseFeed(ours.publicPem, feed, ours.signBase64(feed), &error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(ok->version, "9.1.0");
    EXPECT_EQ(ok->size, 3u);
    // The digest written into the feed comes back unchanged, and size 3 matches the three hashed
    // bytes.
    EXPECT_EQ(ok->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    std::string changed = feed;
    // Index 15 is the second dot of "9.1.0", so one changed byte turns the version into "9.120"
    // while the old signature is kept.
    changed[15] = '2';
    EXPECT_FALSE(verifyAndParseFeed(ours.publicPem, changed, ours.signBase64(feed), &error));
    EXPECT_EQ(error, "the feed's signature does not match");
    EXPECT_FALSE(verifyAndParseFeed(ours.publicPem, feed, theirs.signBase64(feed), &error));
    // Verifying with the other pair's public key must fail just as signing with the other pair's
    // private key did above.
    EXPECT_FALSE(verifyAndParseFeed(theirs.publicPem, feed, ours.signBase64(feed), &error));
    EXPECT_FALSE(verifyAndParseFeed("", feed, ours.signBase64(feed), &error));
    // This PEM is well framed, but its body is too short to be a key.
    EXPECT_FALSE(verifyAndParseFeed("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", feed,
                                    ours.signBase64(feed), &error));
    for (const char* sig : {"", "not base64!", "AAAA", "\n"})
        EXPECT_FALSE(verifyAndParseFeed(ours.publicPem, feed, sig, &error)) << sig;

    // Signed but unusable feeds are refused by the parse.
    for (const std::string& bad :
         {std::string(R"({"version":"1","url":"file:///etc/passwd","size":3,"sha256":")") + sha256Hex("") +
              "\"}",
          std::string(R"({"version":"1","url":"http://x/a.deb","size":0,"sha256":")") + sha256Hex("") + "\"}",
          std::string(R"({"version":"1","url":"http://x/a.deb","size":-3,"sha256":")") + sha256Hex("") +
              "\"}",
          std::string(R"({"version":"1","url":"http://x/a.deb","size":3,"sha256":"abc"})"),
          std::string(R"({"url":"http://x/a.deb","size":3,"sha256":")") + sha256Hex("") + "\"}",
          std::string("[1,2]"), std::string("{")}) {
        EXPECT_FALSE(verifyAndParseFeed(ours.publicPem, bad, ours.signBase64(bad), &error)) << bad;
    }
}

TEST(UpdateFeedCheck, FileDigest) {
    const std::string path = ::testing::TempDir() + "/digest.bin";
    std::ofstream(path, std::ios::binary) << std::string(200000, 'x');
    // The file's digest must equal the digest of the same bytes held in memory.
    EXPECT_EQ(sha256OfFile(path), sha256Hex(std::string(200000, 'x')));
    // A file that cannot be opened gives no digest rather than an error.
    EXPECT_EQ(sha256OfFile(path + ".missing"), std::nullopt);
}
