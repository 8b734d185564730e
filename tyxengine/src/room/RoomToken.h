// The room token: Base64 (RFC 4648 alphabet, '=' fill) of a JSON object naming the servers and the room.
#pragma once

#include <cstdint>
#include <string>

#include "room/TyxRoom.h"

namespace tyx {

constexpr int kRoomTokenInvalid = 200;

// Token keys.
inline constexpr const char* kTokenKeyServerIp = "serverIp";
inline constexpr const char* kTokenKeyUserId = "userId";
inline constexpr const char* kTokenKeyRoomId = "roomId";
inline constexpr const char* kTokenKeyRoomKey = "roomKey";
inline constexpr const char* kTokenKeyWebServerIp = "webServerIp";
inline constexpr const char* kTokenKeyLogUrl = "logUrl";
inline constexpr const char* kTokenKeyAppId = "appId";
inline constexpr const char* kTokenKeyDomains = "domains";
inline constexpr const char* kTokenKeyMediaIp = "mediaIp";  // optional: the media relay's address
inline constexpr const char* kTokenKeyMediaTicket = "mediaTicket";  // optional: the relay's admission, secret

// Base64 decoding as tokens use it: stops at the first '=', keeps whole bytes only; a character outside
// the alphabet counts as zero bits (the JSON read then fails). Empty input gives empty output.
std::string TyxBase64Decode(const std::string& text);
std::string TyxBase64Encode(const std::string& bytes);

// Reads a room token into the room record.
//
// The server address, the token's user id, the site id, the room id and the room key are reset first;
// then "serverIp", "userId", "roomId", "roomKey", "webServerIp", "logUrl", "appId", "domains" are read in
// that order. A missing required key or a value of the wrong type stops the reading there (the values
// read before stay) and is logged without the room key. "logUrl" absent or empty gives defaultLogUrl;
// "appId" absent or not an integer gives 10; "domains" is kept as compact JSON when it is an object, as is
// when it is text, and left unchanged otherwise.
//
// Returns 0 when the server address, the room key and the room id are all present, else
// kRoomTokenInvalid. tokenUid receives "userId" (0 when absent or not read). The optional "mediaIp" and
// "mediaTicket" (texts) go to mediaServerAddress and mediaTicket, both reset first; the ticket is never logged.
int TyxParseRoomToken(const std::string& token, const std::string& defaultLogUrl, TyxRoom& room,
                      uint32_t& tokenUid);

}  // namespace tyx
