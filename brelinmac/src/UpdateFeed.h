// The update feed: a JSON object naming a newer package, with a detached Ed25519 signature of its exact
// bytes.
//   {"version": "1.2.3", "url": "https://.../brelinmac_1.2.3_amd64.deb", "size": 12345, "sha256": "<64 hex>"}
// The signature (base64 of its 64 bytes) is published next to the feed, at the feed's address + ".sig".
// The bytes are checked against the public key before anything in them is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace appshell {

struct UpdateFeed {
    std::string version;
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

// True when signature is a valid Ed25519 signature of data under the PEM public key.
bool verifyEd25519(std::string_view publicKeyPem, std::string_view data, std::string_view signature);
// The signature file's text (base64, surrounding white space allowed) as bytes; nothing when malformed.
std::optional<std::string> decodeSignatureText(std::string_view text);
// The feed's fields; nothing (and the reason in error) for anything else than the object above with an
// http(s) package address, a size up to 2 GiB and a 64-digit hex digest.
std::optional<UpdateFeed> parseUpdateFeed(std::string_view bytes, std::string* error);
// Verification first, then the parse.
std::optional<UpdateFeed> verifyAndParseFeed(std::string_view publicKeyPem, std::string_view bytes,
                                             std::string_view signatureText, std::string* error);
// SHA-256 of a file's bytes as lower-case hex; nothing when it cannot be read.
std::optional<std::string> sha256OfFile(const std::string& path);
std::string sha256Hex(std::string_view data);

}  // namespace appshell
