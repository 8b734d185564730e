/*
 * Decodes a room token from Base64, parses the JSON inside with nlohmann::json, and copies its
 * fields into a TyxRoom in a fixed order, stopping at the first required key that is missing or
 * mistyped. Every log line about a bad token goes through _redacted or logs only a byte count, so
 * the room key and media ticket stay out of the log.
 */
#include "room/RoomToken.h"

#include <nlohmann/json.hpp>

#include "log/TyxLog.h"
#include "rtutil/RtUtil.h"

namespace tyx {

using json = nlohmann::json;

namespace {

// The decoded token for a log line: the values of the room key and the media ticket replaced by "***".
std::string _redacted(const json& j) {
    // Works on a copy so the caller's parsed object keeps its real values.
    json copy = j;
    if (copy.is_object() && copy.contains(kTokenKeyRoomKey)) copy[kTokenKeyRoomKey] = "***";
    if (copy.is_object() && copy.contains(kTokenKeyMediaTicket)) copy[kTokenKeyMediaTicket] = "***";
    // The replace handler turns invalid UTF-8 into replacement characters instead of letting dump
    // throw.
    return copy.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string TyxBase64Decode(const std::string& text) { return RtBase64Decode(text); }

std::string TyxBase64Encode(const std::string& bytes) { return RtBase64Encode(bytes); }

int TyxParseRoomToken(const std::string& token, const std::string& defaultLogUrl, TyxRoom& room,
                      uint32_t& tokenUid) {
    room.serverAddress.clear();
    room.mediaServerAddress.clear();
    room.mediaTicket.clear();
    tokenUid = 0;
    // Defaults are set before anything is read, so a failed parse leaves the room with no address,
    // room id 0 and site id 10.
    room.siteId = 10;
    room.roomId = 0;
    room.roomKey.clear();

    const std::string decoded = TyxBase64Decode(token);
    json j;
    try {
        j = json::parse(decoded);
    } catch (const std::exception& e) {
        // The text may hold the room key: only its size goes to the log.
        TYX_ERROR("json =*** (" << static_cast<unsigned>(decoded.size()) << " bytes), json exception ="
                                << e.what());
        return kRoomTokenInvalid;
    }
    if (!j.is_object()) {
        TYX_ERROR("json =" << _redacted(j) << ", json exception =not a JSON object");
        return kRoomTokenInvalid;
    }

    const char* failedKey = nullptr;
    // The do/while(false) lets each failed check break out to one logging point, with failedKey
    // naming the key.
    do {
        auto it = j.find(kTokenKeyServerIp);
        if (it == j.end() || !it->is_string()) {
            failedKey = kTokenKeyServerIp;
            break;
        }
        const std::string serverIp = it->get<std::string>();

        it = j.find(kTokenKeyUserId);
        if (it == j.end() || !it->is_number_integer()) {
            // serverIp is stored on both paths, so a token failing at userId still leaves the
            // address in the room; the final check then rejects it for lack of a room key.
            room.serverAddress = serverIp;
            failedKey = kTokenKeyUserId;
            break;
        }
        room.serverAddress = serverIp;
        // tokenUid stays 0 whenever reading stops before this point.
        tokenUid = it->get<uint32_t>();

        it = j.find(kTokenKeyRoomId);
        if (it == j.end() || !it->is_number_integer()) {
            failedKey = kTokenKeyRoomId;
            break;
        }
        room.roomId = it->get<uint64_t>();

        it = j.find(kTokenKeyRoomKey);
        if (it == j.end() || !it->is_string()) {
            failedKey = kTokenKeyRoomKey;
            break;
        }
        room.roomKey = it->get<std::string>();

        it = j.find(kTokenKeyWebServerIp);
        if (it != j.end()) {
            if (!it->is_string()) {
                failedKey = kTokenKeyWebServerIp;
                break;
            }
            room.webServerAddress = it->get<std::string>();
        }

        it = j.find(kTokenKeyLogUrl);
        if (it != j.end() && !it->is_string()) {
            failedKey = kTokenKeyLogUrl;
            break;
        }
        // An absent or empty logUrl falls back to defaultLogUrl; a logUrl present but not text
        // breaks above and leaves logServerAddress unchanged.
        room.logServerAddress = (it != j.end()) ? it->get<std::string>() : std::string();
        if (room.logServerAddress.empty()) room.logServerAddress = defaultLogUrl;

        it = j.find(kTokenKeyAppId);
        // A non-integer appId is ignored rather than failing the token, so siteId keeps 10.
        if (it != j.end() && it->is_number_integer()) room.siteId = it->get<uint64_t>();

        it = j.find(kTokenKeyDomains);
        if (it != j.end()) {
            if (it->is_object()) {
                room.domains = it->dump(-1, ' ', false, json::error_handler_t::replace);
            } else if (it->is_string()) {
                room.domains = it->get<std::string>();
            }
        }
        // Our media relay may listen apart from the data server; without this key media goes to "serverIp".
        it = j.find(kTokenKeyMediaIp);
        if (it != j.end() && it->is_string()) room.mediaServerAddress = it->get<std::string>();
        it = j.find(kTokenKeyMediaTicket);
        if (it != j.end() && it->is_string()) room.mediaTicket = it->get<std::string>();
    } while (false);

    // Only the first failing key is logged; keys after it are never examined.
    if (failedKey) {
        TYX_ERROR("json =" << _redacted(j) << ", json exception =key \"" << failedKey
                           << "\" missing or of the wrong type");
    }
    // The result depends only on the three required values, not on failedKey: a token with valid
    // serverIp, userId, roomId and roomKey but a numeric logUrl is logged yet returns 0.
    if (room.serverAddress.empty() || room.roomKey.empty() || room.roomId == 0) return kRoomTokenInvalid;
    return 0;
}

}  // namespace tyx
