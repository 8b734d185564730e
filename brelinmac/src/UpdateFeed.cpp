/*
 * Checks and reads the signed update feed using OpenSSL and nlohmann::json. verifyAndParseFeed
 * first decodes the base64 signature text, then verifies it over the exact feed bytes with the PEM
 * Ed25519 key. Only after that does it parse the JSON into an UpdateFeed whose fields are checked
 * and bounded. sha256Hex and sha256OfFile give lower-case hex digests, the same form
 * parseUpdateFeed leaves in the sha256 field, so a downloaded package can be compared by plain
 * string equality.
 */
#include "UpdateFeed.h"

#include "JsonLimits.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace appshell {

namespace {
// Two digits per byte, high nibble first: 0xAB becomes "ab".
std::string hex(const unsigned char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}
}  // namespace

bool verifyEd25519(std::string_view publicKeyPem, std::string_view data, std::string_view signature) {
    // An Ed25519 signature is exactly 64 bytes, so any other length fails before OpenSSL is
    // called.
    if (signature.size() != 64 || publicKeyPem.empty()) return false;
    // Each OpenSSL object is held in a unique_ptr with its free function, so every early return
    // releases it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), BIO_free);
    if (!bio) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    // A key of any other type in the PEM is refused rather than used with a different algorithm.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, hence the null digest here and the one-shot
    // EVP_DigestVerify over the whole data.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

std::optional<std::string> decodeSignatureText(std::string_view text) {
    std::string clean;
    for (char c : text) {
        // White space anywhere is skipped, including a trailing newline in the .sig file; any
        // other character outside the base64 alphabet fails the whole text.
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=')
            return std::nullopt;
        clean.push_back(c);
    }
    // Sixty-four bytes encode to 88 characters, so 200 bounds the input with room to spare;
    // EVP_DecodeBlock needs a multiple of 4.
    if (clean.empty() || clean.size() % 4 != 0 || clean.size() > 200) return std::nullopt;
    // Three bytes per four characters, plus one spare.
    std::vector<unsigned char> out(clean.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes, which the two lines below take off.
    if (n < 0) return std::nullopt;
    size_t len = static_cast<size_t>(n);
    // For example, 88 characters ending in "==" give n = 66, and both checks trim it to 64.
    if (clean.size() >= 1 && clean.back() == '=') --len;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=') --len;
    return std::string(reinterpret_cast<const char*>(out.data()), len);
}

std::optional<UpdateFeed> parseUpdateFeed(std::string_view bytes, std::string* error) {
    const auto fail = [&](const char* why) -> std::optional<UpdateFeed> {
        if (error) *error = why;
        return std::nullopt;
    };
    // The feed is capped at 1 MiB of JSON and must be an object.
    const auto parsed = brelin::parseBoundedJson(bytes, 1 << 20);
    if (!parsed || !parsed->is_object()) return fail("the feed is not a JSON object");
    const nlohmann::json& j = *parsed;
    UpdateFeed f;
    const auto version = j.find("version"), url = j.find("url"), size = j.find("size"),
               sha = j.find("sha256");
    if (version == j.end() || !version->is_string() || version->get_ref<const std::string&>().empty())
        return fail("the feed has no version");
    if (url == j.end() || !url->is_string()) return fail("the feed has no package address");
    f.version = version->get<std::string>();
    f.url = url->get<std::string>();
    if (f.url.rfind("http://", 0) != 0 && f.url.rfind("https://", 0) != 0)
        return fail("the package address is not http(s)");
    // is_number_unsigned rejects negative and fractional sizes; the bound 2 << 30 is 2147483648
    // bytes (2 GiB), and zero is refused.
    if (size == j.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > (std::uint64_t{2} << 30))
        return fail("the feed has no valid size");
    f.size = size->get<std::uint64_t>();
    if (sha == j.end() || !sha->is_string()) return fail("the feed has no digest");
    f.sha256 = sha->get<std::string>();
    // Upper-case hex is accepted by lowering it first, which makes it comparable with
    // sha256OfFile's output.
    for (char& c : f.sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (f.sha256.size() != 64 || f.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        return fail("the feed's digest is not SHA-256 hex");
    return f;
}

std::optional<UpdateFeed> verifyAndParseFeed(std::string_view publicKeyPem, std::string_view bytes,
                                             std::string_view signatureText, std::string* error) {
    const auto sig = decodeSignatureText(signatureText);
    // A malformed signature text and a failed verification report the same message.
    if (!sig || !verifyEd25519(publicKeyPem, bytes, *sig)) {
        if (error) *error = "the feed's signature does not match";
        return std::nullopt;
    }
    return parseUpdateFeed(bytes, error);
}

std::string sha256Hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // One-shot digest; the 32 bytes of SHA-256 become 64 hex digits.
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return hex(md, len);
}

std::optional<std::string> sha256OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<char> buf(1 << 16);
    // Blocks of 64 KiB are read; the last short read is still hashed through gcount, and the loop
    // ends at end of file, while bad() separates a read error from it.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return hex(md, len);
}

}  // namespace appshell
