#include "meeting/MeetingService.h"

#include "chat/ChatKeys.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cinttypes>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "rtutil/RtLog.h"

namespace devserver {

using json = nlohmann::json;

namespace {

std::string _dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

HttpReply _answer(int code, const std::string& msg, json extra = json::object()) {
    extra["code"] = code;
    extra["msg"] = msg;
    HttpReply r;
    r.body = _dump(extra);
    return r;
}

void _log(const std::string& text) {
    CRtLogCenter::GetLog()->TraceString(RT_LOG_INFO, 0, ("meeting service: " + text).c_str());
}

int _hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Texts of names, topics and passwords: valid UTF-8 (so they go into JSON unchanged) without control bytes.
bool _cleanText(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return false;
    const json probe = s;
    try {
        (void)probe.dump();
    } catch (const json::exception&) {
        return false;
    }
    return true;
}

// A decimal number of 1 to 20 digits that fits T (form and query values).
template <class T>
bool _decimal(const std::string& text, T& out) {
    if (text.empty() || text.size() > 20) return false;
    size_t start = text[0] == '-' && std::numeric_limits<T>::is_signed ? 1 : 0;
    if (start == text.size()) return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// A fresh host password: eight digits from the system's random source.
std::string _newHostPassword() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
    std::string out;
    for (unsigned char b : bytes) out += static_cast<char>('0' + b % 10);
    return out;
}

bool _sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The list as the client reads it back: it serialises "list" and form-decodes that text before parsing it,
// so every text inside (names and keys) goes out form-encoded and comes back as it was stored.
json _encodedForReading(const json& j) {
    if (j.is_string()) return MeetingFormEncode(j.get<std::string>());
    if (j.is_array()) {
        json out = json::array();
        for (const auto& e : j) out.push_back(_encodedForReading(e));
        return out;
    }
    if (j.is_object()) {
        json out = json::object();
        for (auto it = j.begin(); it != j.end(); ++it) out[MeetingFormEncode(it.key())] = _encodedForReading(*it);
        return out;
    }
    return j;
}

// Whether JSON text nests arrays and objects at most `max` deep, counted without parsing (strings skipped), so
// that no deeper value is ever built, written out or walked.
bool _depthWithin(const std::string& text, int max) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

constexpr uint8_t kRoleHost = 0x08;
constexpr uint8_t kUserTypeAssistant = 2;

// The host and the assistants (as this service let them in) change the meeting for everyone.
bool _mayControl(const MeetingParticipant& who) {
    return (who.role & kRoleHost) || (who.role & 0x07) == kUserTypeAssistant;
}

}  // namespace

std::string MeetingFormEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool MeetingFormDecode(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size()) return false;
            const int hi = _hexValue(text[i + 1]), lo = _hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

std::string MeetingSiteToken(const std::string& secret, int64_t nonce, uint64_t curTime) {
    const std::string text = secret + std::to_string(nonce) + std::to_string(curTime);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr) != 1) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

bool ParseJsonObjectStrict(const std::string& text, json& out) {
    // The keys of each object being read, innermost last: a key met twice in one object refuses the text.
    std::vector<std::set<std::string>> open;
    bool twice = false;
    const json::parser_callback_t seen = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            open.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!open.empty()) open.pop_back();
        } else if (event == json::parse_event_t::key && !open.empty()) {
            if (!open.back().insert(parsed.get<std::string>()).second) twice = true;
        }
        return true;
    };
    out = json::parse(text, seen, false);
    if (twice || out.is_discarded() || !out.is_object()) {
        out = json(json::value_t::discarded);
        return false;
    }
    return true;
}

// The request's parameters: a JSON body's members, or the query's or form's texts.
struct CMeetingService::Params {
    json values = json::object();
    bool form = false;  // values are texts to be read as numbers where a number is asked
    std::string bad;    // the first parameter found missing or malformed

    bool Has(const char* key) const { return values.contains(key); }

    bool Text(const char* key, size_t max, std::string& out, bool required = true, bool allowEmpty = true) {
        auto it = values.find(key);
        if (it == values.end()) {
            if (required) return _fail(key);
            return true;
        }
        if (!it->is_string()) return _fail(key);
        const std::string& s = it->get_ref<const std::string&>();
        if (s.size() > max || (!allowEmpty && s.empty()) || !_cleanText(s)) return _fail(key);
        out = s;
        return true;
    }

    template <class T>
    bool Number(const char* key, T min, T max, T& out, bool required = true) {
        auto it = values.find(key);
        if (it == values.end()) {
            if (required) return _fail(key);
            return true;
        }
        T v{};
        if (form) {
            if (!it->is_string() || !_decimal(it->get_ref<const std::string&>(), v)) return _fail(key);
        } else if (it->is_number_unsigned()) {
            const uint64_t u = it->get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return _fail(key);
            v = static_cast<T>(u);
        } else if (it->is_number_integer()) {
            const int64_t s = it->get<int64_t>();
            if (!std::numeric_limits<T>::is_signed && s < 0) return _fail(key);
            if (std::numeric_limits<T>::is_signed && (s < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                                                      s > static_cast<int64_t>(std::numeric_limits<T>::max())))
                return _fail(key);
            v = static_cast<T>(s);
        } else {
            return _fail(key);
        }
        if (v < min || v > max) return _fail(key);
        out = v;
        return true;
    }

    bool _fail(const char* key) {
        if (bad.empty()) bad = std::string("missing or bad ") + key;
        return false;
    }
};

namespace {

// name=value pairs joined by "&", each form-decoded; a name given twice or a malformed pair refuses all.
bool _parseForm(const std::string& text, json& out, std::string& why) {
    out = json::object();
    size_t start = 0, pairs = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) {
            if (end == text.size()) break;
            continue;
        }
        if (++pairs > 32) {
            why = "too many parameters";
            return false;
        }
        const size_t eq = pair.find('=');
        std::string name, value;
        if (eq == std::string::npos || !MeetingFormDecode(pair.substr(0, eq), name) ||
            !MeetingFormDecode(pair.substr(eq + 1), value) || name.empty()) {
            why = "malformed parameter";
            return false;
        }
        if (out.contains(name)) {
            why = "parameter " + name + " given twice";
            return false;
        }
        out[name] = value;
        if (end == text.size()) break;
    }
    return true;
}

struct Endpoint {
    const char* name;
    const char* method;
    enum Kind { Json, Query, Form } kind;
    bool serverTime;  // curTime is the conference server's: 0 allowed
    // The parameters the request reads beside its signature, in a fixed order, each name followed by "#" when
    // it is read as a number. Together with the kind and the signing values they tell one request from
    // another.
    const char* reads;
};

constexpr Endpoint kEndpoints[] = {
    {"createMeeting", "POST", Endpoint::Json, false,
     "userName userDisplayName meetingTopic userPwd meetingPwd hostPwd meetingType# meetingPrivacy# "
     "meetingStartTime# advanceTime# meetingDuration# audioNumber# videoNumber# liveBroadcast# livePwd "
     "userTypes"},
    {"joinMeeting", "POST", Endpoint::Json, false,
     "meetingId# userName userDisplayName meetingPwd getPermissions# uid# roomKey"},
    {"meetingControl", "DELETE", Endpoint::Query, true, "meetingId# controlType# uid# roomKey"},
    {"checkHostPwd", "GET", Endpoint::Query, true, "meetingId# hostPwd uid# roomKey"},
    {"lockMeeting", "POST", Endpoint::Form, false, "meetingId# lock# uid# roomKey"},
    {"getMeetingInfo", "GET", Endpoint::Query, true, "meetingId# uid# roomKey"},
    {"getSortedUserList", "GET", Endpoint::Query, true, "meetingId# uid# roomKey"},
    {"setSortedUserList", "POST", Endpoint::Form, false, "meetingId# list uid# roomKey"},
    {"siteValidation", "GET", Endpoint::Query, false, ""},
    {"getPermissions", "GET", Endpoint::Query, false, "accessCode userDisplayName userName"},
};

// The meeting options createMeeting reads (CMeetingService::ReadMeetingOptions), bounded numbers each, and
// the text "syncMode".
struct BoundedOption {
    const char* name;
    int64_t min, max;
};
constexpr BoundedOption kMeetingOptions[] = {
    {"handsUp", 0, 1},      {"desktopSharing", 0, 1},     {"showMeetingInfo", 0, 1},
    {"reqHost", 0, 1},      {"layoutAutoAndFixed", 0, 1}, {"mcChat", 0, 1},
    {"audioReplace", 0, 1}, {"industryVersion", 0, 255},  {"wbNumber", 0, kMaxWhiteboardPages},
    {"serverRecord", 0, 1}, {"layoutTrim", 0, 1},         {"sortAudioPriority", 0, 1},
};

// One parameter's value as its request reads it: a number (a JSON integer or switch, or decimal digits) by
// its value, whatever its spelling; anything else as given (texts decoded, other JSON values as written).
std::string _readValue(const json& v, bool number) {
    if (number) {
        int64_t s = 0;
        uint64_t u = 0;
        if (v.is_boolean()) return v.get<bool>() ? "n1" : "n0";
        if (v.is_number_unsigned()) return "n" + std::to_string(v.get<uint64_t>());
        if (v.is_number_integer()) return "n" + std::to_string(v.get<int64_t>());
        if (v.is_string() && _decimal(v.get_ref<const std::string&>(), s)) return "n" + std::to_string(s);
        if (v.is_string() && _decimal(v.get_ref<const std::string&>(), u)) return "n" + std::to_string(u);
    }
    if (v.is_string()) return "s" + v.get<std::string>();
    return "j" + _dump(v);
}

// What tells a signed request from every other: its kind, nonce and curTime and the parameters its kind
// reads, in the kind's order (one it reads and was not given, marked as such). The site key, which changes
// nothing, and the parameters the kind does not read are left out. `key` gets the first 128 bits of a digest
// of that text; false when no digest could be made.
bool _requestKey(const Endpoint& ep, int64_t nonce, uint64_t curTime, const json& values,
                 std::pair<uint64_t, uint64_t>& key) {
    std::string text =
        std::string(ep.name) + "\n" + std::to_string(nonce) + "\n" + std::to_string(curTime) + "\n";
    const auto add = [&](const std::string& name, bool number) {
        text += name;
        const auto it = values.find(name);
        if (it == values.end()) {
            text += "!\n";
            return;
        }
        const std::string value = _readValue(*it, number);
        text += "=" + std::to_string(value.size()) + ":" + value + "\n";
    };
    const std::string reads = ep.reads;
    for (size_t at = 0; at < reads.size();) {
        size_t end = reads.find(' ', at);
        if (end == std::string::npos) end = reads.size();
        const std::string word = reads.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        const bool number = word.back() == '#';
        add(number ? word.substr(0, word.size() - 1) : word, number);
    }
    if (std::string(ep.name) == "createMeeting") {
        for (const BoundedOption& o : kMeetingOptions) add(o.name, true);
        add("syncMode", false);
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1 || len < 16) return false;
    std::memcpy(&key.first, md, 8);
    std::memcpy(&key.second, md + 8, 8);
    return true;
}

}  // namespace

CMeetingService::CMeetingService(std::shared_ptr<CMeetingStore> store, std::shared_ptr<CRoomBook> rooms,
                                 std::shared_ptr<const CMediaTicketKey> tickets, std::string siteSecret)
    : m_store(std::move(store)),
      m_rooms(std::move(rooms)),
      m_tickets(std::move(tickets)),
      m_secret(std::move(siteSecret)),
      m_now(NowUnixSeconds) {
    // The meeting rooms are kept with the meetings: a restart keeps who may enter and with which role.
    if (m_rooms && m_store) m_rooms->SetRecords(m_store);
}

std::string CMeetingService::RoomName(uint64_t meetingId, uint32_t generation) {
    return "meeting-" + std::to_string(meetingId) + "-" + std::to_string(generation);
}

namespace {

// The store's answer as the request's: 404 for a meeting that is not there, 500 when the store failed.
bool _storeFailed(CMeetingStore::Result result, const std::string& error, HttpReply& r) {
    if (result == CMeetingStore::Result::Ok) return false;
    if (result == CMeetingStore::Result::NotFound) {
        r = _answer(404, "no such meeting");
    } else {
        _log("store failed: " + error);
        r = _answer(500, "meeting store unavailable");
    }
    return true;
}

// The SHA-256 of a text, as raw bytes (empty when the digest fails).
std::string _requestDigest(const std::string& text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1) return std::string();
    return std::string(reinterpret_cast<const char*>(md), len);
}

// Lower-case hex of bytes.
std::string _hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace

std::string CMeetingService::AddressKey(const std::string& peer) {
    in6_addr a6{};
    if (peer.find(':') == std::string::npos || inet_pton(AF_INET6, peer.c_str(), &a6) != 1) return peer;
    // A mapped IPv4 address is that address; any other IPv6 address counts by its /64.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a6.s6_addr, kMapped, sizeof kMapped) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        return inet_ntop(AF_INET, a6.s6_addr + 12, text, sizeof text) ? std::string(text) : peer;
    }
    std::memset(a6.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET6, &a6, text, sizeof text) ? std::string(text) + "/64" : peer;
}

int CMeetingService::_checkSignature(const Params& cp, bool serverTime, const std::string& endpoint,
                                     const std::string& address, std::string& why, LinkUse& linkUse,
                                     const std::function<bool()>& lacks) {
    Params& p = const_cast<Params&>(cp);
    std::string siteKey, token;
    int64_t nonce = 0;
    uint64_t curTime = 0;
    uint32_t site = 0;
    if (!p.Text("siteKey", kMaxMeetingText, siteKey, true, false) || !p.Number<int64_t>("nonce", 0, 0x7FFFFFFF, nonce) ||
        !p.Number<uint64_t>("curTime", 0, std::numeric_limits<int64_t>::max(), curTime) ||
        !p.Text("siteToken", 32, token) || !p.Number<uint32_t>("site", 1, 1, site)) {
        why = p.bad;
        return 400;
    }
    if (!_sameText(token, MeetingSiteToken(m_secret, nonce, curTime))) {
        why = "signature refused";
        return 401;
    }
    // A signed request is good once: the same request again within the window is refused, whatever it adds
    // that its kind does not read, in whatever order. The signature covers no parameter, so requests that ask
    // for different things may carry the same signing values (two applications in the same second, the
    // application's nonce drawn from 101 values): they are other requests. A site validation answers nothing
    // and changes nothing: it is not kept.
    if (endpoint == "siteValidation") return 0;
    // Only the requests that carry the conference server's time may go without one (none before the
    // conference is joined).
    const int64_t now = m_now();
    const int64_t t = static_cast<int64_t>(curTime);
    if (curTime == 0 ? !serverTime : (t < now - kMaxClockSkew || t > now + kMaxClockSkew)) {
        why = "curTime too far from the server's clock";
        return 401;
    }
    if (lacks && lacks()) return -1;
    const Endpoint* ep = nullptr;
    for (const auto& e : kEndpoints)
        if (endpoint == e.name) ep = &e;
    RequestKey key;
    if (!ep || !_requestKey(*ep, nonce, curTime, p.values, key)) {
        why = "no digest of the request";
        return 500;
    }
    const bool linkRequest = endpoint == "getPermissions";
    std::lock_guard<std::mutex> g(m_nonceMutex);
    const auto forget = [](std::map<std::string, size_t>& byAddress, const std::string& a) {
        if (auto it = byAddress.find(a); it != byAddress.end() && --it->second == 0) byAddress.erase(it);
    };
    // Each address fills its own share of the record: past it, its requests are refused, nobody else's.
    const auto full = [&](const std::map<std::string, size_t>& byAddress, size_t held, size_t all, size_t share) {
        const auto it = byAddress.find(address);
        if (it != byAddress.end() && it->second >= share) {
            why = "too many requests from this address, try again later";
            return true;
        }
        if (held >= all) {
            why = "too many requests, try again later";
            return true;
        }
        return false;
    };
    if (curTime == 0) {
        // Such a request never expires by its time: it is kept until whatever it may carry (a room key) has
        // expired, never forgotten earlier to make room.
        while (!m_timelessOrder.empty() && m_timelessOrder.begin()->first <= now - kTimelessRequestLife) {
            const auto entry = m_timelessRequests.find(m_timelessOrder.begin()->second);
            if (entry != m_timelessRequests.end()) {
                forget(m_timelessByAddress, entry->second.second);
                m_timelessRequests.erase(entry);
            }
            m_timelessOrder.erase(m_timelessOrder.begin());
        }
        if (m_timelessRequests.count(key)) {
            why = "signature used before";
            return 401;
        }
        if (full(m_timelessByAddress, m_timelessRequests.size(), m_recordLimits.timeless,
                 m_recordLimits.timelessPerAddress))
            return 429;
        m_timelessRequests.emplace(key, std::make_pair(now, address));
        m_timelessOrder.insert({now, key});
        ++m_timelessByAddress[address];
        return 0;
    }
    // What is older than the window is refused by its time anyway: forgotten.
    const auto stale = m_seenRequests.lower_bound({now - kMaxClockSkew, RequestKey{}});
    for (auto it = m_seenRequests.begin(); it != stale; ++it) forget(m_seenByAddress, it->second);
    m_seenRequests.erase(m_seenRequests.begin(), stale);
    if (m_seenRequests.count({t, key})) {
        why = "signature used before";
        return 401;
    }
    if (full(m_seenByAddress, m_seenRequests.size(), m_recordLimits.all, m_recordLimits.perAddress)) return 429;
    m_seenRequests.emplace(std::make_pair(t, key), address);
    ++m_seenByAddress[address];
    if (linkRequest) linkUse = LinkUse{true, t, key};
    return 0;
}

void CMeetingService::_giveBackLinkUse(const LinkUse& use) {
    if (!use.taken) return;
    std::lock_guard<std::mutex> g(m_nonceMutex);
    const auto it = m_seenRequests.find({use.curTime, use.key});
    if (it == m_seenRequests.end()) return;
    if (auto a = m_seenByAddress.find(it->second); a != m_seenByAddress.end() && --a->second == 0)
        m_seenByAddress.erase(a);
    m_seenRequests.erase(it);
}

CMeetingService::Proof CMeetingService::_prove(Params& p, const MeetingRecord& m, MeetingParticipant& who,
                                               std::string& why, HttpReply& r) {
    int64_t uid = 0;
    std::string key;
    if (!p.Number<int64_t>("uid", 0, 0x7FFFFFFF, uid, false) || !p.Text("roomKey", kMaxMediaTicketLength, key, false)) {
        why = p.bad;
        return Proof::Refused;
    }
    if (uid == 0 && key.empty()) return Proof::None;
    if (uid == 0 || key.empty()) {
        why = "a uid is proven with the room key of its meeting token";
        return Proof::Refused;
    }
    // The key of the meeting's present conference for that uid, as this service gave it at the join (or the
    // takeover): nobody acts as a participant whose key it does not hold.
    const uint64_t roomId = m_rooms->FindMeetingRoom(RoomName(m.id, m.generation));
    uint8_t role = 0;
    std::string refused;
    if (roomId == 0 ||
        m_rooms->CheckJoin(roomId, static_cast<uint64_t>(uid), key, refused, role) != CRoomBook::JoinCheck::Ok) {
        why = "not a participant of this meeting";
        _log("meetingId=" + std::to_string(m.id) + " uid=" + std::to_string(uid) + " proof refused: " +
             (roomId == 0 ? std::string("no conference") : refused) + " (roomKey=***)");
        return Proof::Refused;
    }
    std::string error;
    const auto found = m_store->FindParticipant(m.id, static_cast<uint64_t>(uid), who, error);
    if (found == CMeetingStore::Result::NotFound) {
        why = "not a participant of this meeting";
        return Proof::Refused;
    }
    if (_storeFailed(found, error, r)) return Proof::Failed;
    return Proof::Ok;
}

HttpReply CMeetingService::Handle(const MeetingRequest& request, const JoinTargets& targets) {
    const Endpoint* ep = nullptr;
    for (const auto& e : kEndpoints)
        if (request.name == e.name) ep = &e;
    if (!ep) {
        HttpReply r = _answer(404, "no such request");
        r.status = 404;
        return r;
    }
    if (request.method != ep->method) {
        HttpReply r = _answer(405, std::string(ep->name) + " takes " + ep->method);
        r.status = 405;
        return r;
    }
    Params p;
    std::string why;
    if (ep->kind == Endpoint::Json) {
        if (request.body.size() > kMaxMeetingBodyBytes) return _answer(400, "body too large");
        if (!ParseJsonObjectStrict(request.body, p.values))
            return _answer(400, "body is not a JSON object, or names a member twice");
    } else {
        p.form = true;
        const std::string& text = ep->kind == Endpoint::Query ? request.query : request.body;
        if (text.size() > kMaxMeetingBodyBytes) return _answer(400, "request too large");
        if (!_parseForm(text, p.values, why)) return _answer(400, why);
    }
    const std::string name = ep->name;
    HttpReply r;
    // A link's follow that joins nobody (no such link, a name is needed) says what it lacks: it asks nothing
    // of the record of requests taken, and takes nothing from it.
    std::string linkJoin;
    std::function<bool()> lacks;
    if (name == "getPermissions") lacks = [&] { return !_linkJoinFields(p, linkJoin, r); };
    LinkUse linkUse;
    const int refused = _checkSignature(p, ep->serverTime, ep->name, AddressKey(request.peer), why, linkUse, lacks);
    if (refused < 0) return r;
    if (refused != 0) {
        _log(std::string(ep->name) + " refused: " + why);
        return _answer(refused, why);
    }
    if (name == "createMeeting") r = _createMeeting(p);
    else if (name == "joinMeeting") r = _joinMeeting(p, targets, request.peer);
    else if (name == "meetingControl") r = _meetingControl(p);
    else if (name == "checkHostPwd") r = _checkHostPwd(p, targets, request.peer);
    else if (name == "lockMeeting") r = _lockMeeting(p);
    else if (name == "getMeetingInfo") r = _getMeetingInfo(p);
    else if (name == "getSortedUserList") r = _getSortedUserList(p);
    else if (name == "siteValidation") r = _answer(200, "ok");
    else if (name == "getPermissions") {
        r = SiteJoin(linkJoin, targets, request.peer);
        // A request the meeting refused (locked, full, a wrong password) is not kept: the application may ask
        // the same again, maybe in the same second with the same nonce.
        const json answer = json::parse(r.body, nullptr, false);
        if (!answer.is_object() || answer.value("code", 0) != 200) _giveBackLinkUse(linkUse);
    }
    else r = _setSortedUserList(p);
    return r;
}



HttpReply CMeetingService::_createMeeting(const Params& cp) {
    Params& p = const_cast<Params&>(cp);
    MeetingRecord m;
    std::string userPwd;
    uint32_t liveBroadcast = 0;
    if (!p.Text("userName", kMaxMeetingText, m.hostName, true, false) ||
        !p.Text("userDisplayName", kMaxMeetingText, m.hostDisplayName) ||
        !p.Text("meetingTopic", kMaxMeetingText, m.topic) || !p.Text("userPwd", kMaxMeetingPassword, userPwd, false) ||
        !p.Text("meetingPwd", kMaxMeetingPassword, m.meetingPwd, false) ||
        !p.Text("hostPwd", kMaxMeetingPassword, m.hostPwd, false) ||
        !p.Number<uint32_t>("meetingType", 0, 255, m.meetingType, false) ||
        !p.Number<uint32_t>("meetingPrivacy", 0, 255, m.privacy, false) ||
        !p.Number<uint32_t>("meetingStartTime", 0, 0xFFFFFFFFu, m.startTime, false) ||
        !p.Number<uint32_t>("advanceTime", 0, 0xFFFFFFFFu, m.advanceTime, false) ||
        !p.Number<int32_t>("meetingDuration", std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max(), m.duration, false) ||
        !p.Number<int>("audioNumber", 0, kMaxBroadcastNumber, m.audioNumber, false) ||
        !p.Number<int>("videoNumber", 0, kMaxBroadcastNumber, m.videoNumber, false) ||
        !p.Number<uint32_t>("liveBroadcast", 0, 1, liveBroadcast, false) ||
        !p.Text("livePwd", kMaxMeetingPassword, m.livePwd, false)) {
        return _answer(400, p.bad);
    }
    m.liveBroadcast = liveBroadcast != 0;
    // Chosen user types by user name (2 assistant, 3 live user, ...), vouched for at each of their joins.
    if (auto it = p.values.find("userTypes"); it != p.values.end()) {
        if (!it->is_object() || it->size() > kMaxUserTypes) return _answer(400, "missing or bad userTypes");
        for (auto t = it->begin(); t != it->end(); ++t) {
            if (t.key().empty() || t.key().size() > kMaxMeetingText || !_cleanText(t.key()) ||
                !t->is_number_integer() || t->get<int64_t>() < 0 || t->get<int64_t>() > 7)
                return _answer(400, "missing or bad userTypes");
            m.userTypes[t.key()] = t->get<int>();
        }
    }
    json options;
    if (!ReadMeetingOptions(p.values, p.form, options, p.bad)) return _answer(400, p.bad);
    m.options = options.dump();
    if (m.hostDisplayName.empty()) m.hostDisplayName = m.hostName;
    // A meeting made without a planned start starts now (its information shows when).
    if (m.startTime == 0) m.startTime = static_cast<uint32_t>(std::max<int64_t>(0, m_now()));
    // A meeting always has a host password: one of its own when the creator sent none.
    if (m.hostPwd.empty()) m.hostPwd = _newHostPassword();
    if (m.hostPwd.empty()) return _answer(500, "no random source");
    std::string error;
    HttpReply r;
    if (_storeFailed(m_store->Create(m, error), error, r)) return r;
    _log("createMeeting meetingId=" + std::to_string(m.id) + " host=" + m.hostName + " hostPwd=***");
    return _answer(200, "ok", json{{"meetingId", m.id}, {"hostPwd", m.hostPwd}});
}

HttpReply CMeetingService::_joinMeeting(const Params& cp, const JoinTargets& targets, const std::string& peer) {
    Params& p = const_cast<Params&>(cp);
    uint64_t meetingId = 0;
    std::string userName, displayName, meetingPwd;
    uint32_t getPermissions = 1;
    if (!p.Number<uint64_t>("meetingId", 1, std::numeric_limits<int64_t>::max(), meetingId) ||
        !p.Text("userName", kMaxMeetingText, userName, true, false) ||
        !p.Text("userDisplayName", kMaxMeetingText, displayName) ||
        !p.Text("meetingPwd", kMaxMeetingPassword, meetingPwd, false) ||
        !p.Number<uint32_t>("getPermissions", 0, 1, getPermissions, false)) {
        return _answer(400, p.bad);
    }
    if (targets.sessionPort <= 0) return _answer(503, "session server not running");
    std::string error;
    HttpReply r;
    MeetingRecord m;
    // Read and given out under the host lock: a join never slips a host key past a takeover.
    std::lock_guard<std::mutex> hostLock(m_hostMutex);
    if (_storeFailed(m_store->Find(meetingId, m, error), error, r)) return r;
    if (m.locked) {
        _log("joinMeeting meetingId=" + std::to_string(meetingId) + " user=" + userName + " refused: locked");
        return _answer(403, "meeting locked");
    }
    // A participant that proves itself (its uid and room key) is one of the meeting's own.
    std::string why;
    MeetingParticipant proven;
    const Proof proof = _prove(p, m, proven, why, r);
    if (proof == Proof::Failed) return r;
    if (proof == Proof::Refused) return _answer(403, why);
    if (!m.meetingPwd.empty()) {
        // Wrong meeting passwords are counted per caller as the host password's are: a proven participant is
        // counted apart, so guesses from its address never lock it out.
        // Everybody else's tries are counted for the meeting too; a proven participant is in already.
        const bool byProof = proof == Proof::Ok;
        const std::string caller = byProof ? "uid " + std::to_string(proven.uid) : "address " + peer;
        PwdTry taken;
        if (!_takeTry(meetingId, PwdKind::Meeting, caller, !byProof, taken))
            return _answer(429, "too many wrong meeting passwords, try again later");
        if (!_sameText(meetingPwd, m.meetingPwd)) {
            _log("joinMeeting meetingId=" + std::to_string(meetingId) + " " + caller + " wrong password (***)");
            return _answer(403, "wrong meeting password");
        }
        _giveBackTry(meetingId, PwdKind::Meeting, caller, taken);
    }
    if (displayName.empty()) displayName = userName;

    MeetingParticipant joiner;
    bool isHost = false;
    if (proof == Proof::Ok) {
        // One of the meeting's own gets its place back: itself, with the role the store keeps for it.
        joiner = proven;
        isHost = (joiner.role & kRoleHost) != 0;
        userName = joiner.userName;
        displayName = joiner.displayName;
    } else {
        // The creator's user name makes the host until a participant takes the role with the host password.
        isHost = m.hostUid == 0 && userName == m.hostName;
        auto type = m.userTypes.find(userName);
        const int userType = type == m.userTypes.end() ? 0 : type->second;
        joiner.meetingId = meetingId;
        joiner.userName = userName;
        joiner.displayName = displayName;
        joiner.role = static_cast<uint8_t>((isHost ? kRoleHost : 0) | (userType & 0x07));
        joiner.address = AddressKey(peer);
        joiner.generation = m.generation;
        joiner.joined = m_now();
        if (!_mayTakePlace(m, joiner.address, isHost, r)) {
            _log("joinMeeting meetingId=" + std::to_string(meetingId) + " user=" + userName + " from " + peer +
                 " refused: " + json::parse(r.body, nullptr, false).value("msg", std::string()));
            return r;
        }
        if (_storeFailed(m_store->AddParticipant(joiner, error), error, r)) return r;
    }

    json token;
    uint64_t roomId = 0;
    if (!_meetingToken(m, joiner, targets, token, roomId)) return _answer(500, "no room could be made");
    json info = {
        {"meetingToken", token},
        {"meetingId", meetingId},
        {"meetingTopic", m.topic},
        {"userName", userName},
        {"displayName", displayName},
        {"hostDisplayName", m.hostDisplayName},
        {"meetingType", m.meetingType},
        {"meetingPrivacy", m.privacy},
        {"meetingStartTime", std::to_string(m.startTime)},
        {"duration", m.duration},
        {"meetingPwd", m.meetingPwd},
    };
    if (isHost) info["hostPwd"] = m.hostPwd;
    const std::string web = targets.scheme + "://" + targets.host + ":" + std::to_string(targets.httpPort);
    info["joinMeetingUrl"] = web + "/j/" + std::to_string(meetingId);
    if (m.liveBroadcast) {
        // The live server's stream of this room, on the recording web side.
        const std::string live = targets.recordPort > 0 ? targets.scheme + "://" + targets.host + ":" +
                                                              std::to_string(targets.recordPort) + "/live/" +
                                                              std::to_string(roomId)
                                                        : std::string();
        info["liveUrl"] = live;
        token["liveBroadcast"] = 1;
        token["cdnConfig"] = json::array(
            {json{{"id", 1}, {"suffix", "hd"}, {"rtmpPullUrl", live.empty() ? json::array() : json::array({live})}}});
        info["meetingToken"] = token;
        // The live password goes to those who run the meeting only.
        if (_mayControl(joiner)) info["livePwd"] = m.livePwd;
    }
    // The in-meeting chat: its page with this participant's chat token, and the file service.
    const int chatPort = targets.chatPort;
    const auto chatKeys = ProcessChatKeys();
    if (chatPort > 0 && chatKeys) {
        const json options = json::parse(m.options, nullptr, false);
        const bool chatOff = options.is_object() && options.value("mcChat", 1) == 0;
        // A meeting with its chat off hands out no chat token (the chat service refuses its room anyway).
        if (!chatOff) {
            const std::string chat = "http://" + targets.host + ":" + std::to_string(chatPort) + "/chat";
            const std::string chatToken = chatKeys->ChatToken(roomId, joiner.uid);
            info["chatUrl"] = chat + "/?token=" + chatToken;
            info["sorvConfig"] = {{"signKey", chatKeys->SignKey(roomId)},
                                  {"download", chat + "/file"},
                                  {"upload", chat + "/upload?token=" + chatToken}};
        }
        token["permissions"] = {{"mcChat", chatOff ? "0" : "1"}, {"liveChatAsk", m.liveBroadcast ? "1" : "0"},
                                {"chatSystem", 1}, {"liveBroadcast", m.liveBroadcast ? 1 : 0}};
        info["meetingToken"] = token;
    }
    _log("joinMeeting meetingId=" + std::to_string(meetingId) + " user=" + userName + " uid=" +
         std::to_string(joiner.uid) + " role=" + std::to_string(joiner.role) + " room=" + std::to_string(roomId) +
         " meetingKey=***");
    return _answer(200, "ok", json{{"permissionsInfo", info}});
}

bool CMeetingService::_mayTakePlace(const MeetingRecord& m, const std::string& address, bool host, HttpReply& answer) {
    // The host takes its place whatever the others hold (its address still counts it).
    if (host) return true;
    const int64_t now = m_now();
    std::string error;
    // The conference's places now: who is in it, and who joined lately and has not come in yet (on the way
    // in). One that came and went holds none: a participant that left frees its place at once.
    const uint64_t roomId = m_rooms->FindMeetingRoom(RoomName(m.id, m.generation));
    std::vector<uint64_t> places = roomId != 0 ? m_rooms->PresentUids(roomId) : std::vector<uint64_t>();
    std::vector<uint64_t> recent;
    if (_storeFailed(m_store->JoinedSince(m.id, m.generation, now - m_placeLimits.wait, recent, error), error, answer))
        return false;
    for (uint64_t uid : recent)
        if (roomId == 0 || !m_rooms->HasEntered(roomId, uid)) places.push_back(uid);
    // What one address holds of them is bounded by itself.
    size_t fromAddress = 0;
    if (_storeFailed(m_store->CountMadeFrom(m.id, address, places, fromAddress, error), error, answer)) return false;
    if (fromAddress >= m_placeLimits.perAddress) {
        answer = _answer(429, "too many joins from this address, try again later");
        return false;
    }
    if (places.size() >= m_placeLimits.perMeeting) {
        answer = _answer(403, "meeting full");
        return false;
    }
    return true;
}

bool CMeetingService::_meetingToken(const MeetingRecord& m, const MeetingParticipant& who, const JoinTargets& targets,
                                    json& token, uint64_t& roomId) {
    // The room key vouches for the role: the conference server stamps it on everything of this participant.
    const CRoomBook::Room room = m_rooms->MeetingRoomFor(RoomName(m.id, m.generation));
    const std::string roomKey = room.id != 0 ? m_rooms->KeyFor(room.id, who.uid, who.role) : std::string();
    if (roomKey.empty()) return false;
    roomId = room.id;
    std::string ticket;
    if (m_tickets && targets.mediaPort > 0)
        ticket = m_tickets->Issue(room.id, who.uid, NowUnixSeconds() + kMediaTicketLifetime.count());
    const std::string tyxUrl = targets.scheme + "://" + targets.host + ":" + std::to_string(targets.httpPort);
    token = {
        {"tyxUrl", tyxUrl},
        {"meetingKey", MakeRoomToken(targets, room.id, roomKey, static_cast<uint32_t>(who.uid), ticket)},
        {"isHost", (who.role & kRoleHost) ? 1 : 0},
        {"userType", who.role & 0x07},
        {"audioNumber", m.audioNumber},
        {"videoNumber", m.videoNumber},
        {"meetingType", m.meetingType},
        {"videoMode", "simulcast"},
        // The largest camera picture the meeting asks for: without one a client sends its largest (1080p).
        {"clarity", "1280*720"},
        {"meetingId", m.id},
        {"uid", who.uid},
    };
    // The options as they were checked when the meeting was made.
    const json options = json::parse(m.options, nullptr, false);
    if (options.is_object() && !options.empty()) token["option"] = options;
    return true;
}

HttpReply CMeetingService::_meetingControl(const Params& cp) {
    Params& p = const_cast<Params&>(cp);
    uint64_t meetingId = 0;
    uint32_t controlType = 0;
    if (!p.Number<uint64_t>("meetingId", 1, std::numeric_limits<int64_t>::max(), meetingId) ||
        !p.Number<uint32_t>("controlType", 0, 0, controlType)) {
        return _answer(400, p.bad);
    }
    std::string error, why;
    HttpReply r;
    MeetingRecord m;
    if (_storeFailed(m_store->Find(meetingId, m, error), error, r)) return r;
    // Only the host or an assistant, proven by the key this service gave it, closes the meeting.
    MeetingParticipant who;
    const Proof proof = _prove(p, m, who, why, r);
    if (proof == Proof::Failed) return r;
    if (proof != Proof::Ok) {
        _log("meetingControl meetingId=" + std::to_string(meetingId) + " refused: " +
             (proof == Proof::None ? std::string("no proof of identity") : why));
        return _answer(403, proof == Proof::None ? "a participant's uid and room key are needed" : why);
    }
    if (!_mayControl(who)) return _answer(403, "only the host or an assistant closes the meeting");
    // Later joins meet in a new conference; the one of this generation is closed for everyone in it.
    uint32_t next = 0;
    if (_storeFailed(m_store->NextGeneration(meetingId, next, error), error, r)) return r;
    const uint64_t roomId = m_rooms->FindMeetingRoom(RoomName(meetingId, m.generation));
    if (roomId != 0) m_rooms->CloseRoom(roomId);  // nobody gets back in with a key of before the close
    const bool closed = roomId != 0 && m_rooms->CloseConference(roomId, kCloseReasonClosedByHost);
    _log("meetingControl close meetingId=" + std::to_string(meetingId) + " uid=" + std::to_string(who.uid) + " conference " +
         (closed ? "closed" : "not open"));
    return _answer(200, "ok");
}

namespace {

// The join fields of a site page's body (meetingId as a number, the texts as they are), checked; false with `why`.
bool _siteJoinFields(const json& in, json& out, std::string& why) {
    out = json::object();
    // The number as the page's form gives it: digits in a text (or a number).
    const auto id = in.find("meetingId");
    if (id == in.end()) return why = "missing or bad meetingId", false;
    if (id->is_string()) {
        const std::string& t = id->get_ref<const std::string&>();
        if (t.empty() || t.size() > 19 || t.find_first_not_of("0123456789") != std::string::npos)
            return why = "missing or bad meetingId", false;
        out["meetingId"] = std::stoull(t);
    } else if (id->is_number_unsigned() || (id->is_number_integer() && id->get<int64_t>() > 0)) {
        out["meetingId"] = id->get<uint64_t>();
    } else {
        return why = "missing or bad meetingId", false;
    }
    for (const char* key : {"meetingPwd", "displayName", "userName"}) {
        const auto v = in.find(key);
        if (v == in.end()) continue;
        const size_t max = std::string(key) == "meetingPwd" ? kMaxMeetingPassword : kMaxMeetingText;
        if (!v->is_string() || v->get_ref<const std::string&>().size() > max) return why = std::string("bad ") + key, false;
        out[key] = *v;
    }
    return true;
}

}  // namespace

HttpReply CMeetingService::SiteJoin(const std::string& body, const JoinTargets& targets, const std::string& peer) {
    if (body.size() > kMaxMeetingBodyBytes) return _answer(400, "body too large");
    json in;
    if (!ParseJsonObjectStrict(body, in)) return _answer(400, "body is not a JSON object, or names a member twice");
    json fields;
    std::string why;
    if (!_siteJoinFields(in, fields, why)) return _answer(400, why);
    Params p;
    p.values["meetingId"] = fields["meetingId"];
    std::string displayName = fields.value("displayName", std::string());
    std::string userName = fields.value("userName", std::string());
    if (userName.empty()) userName = displayName;
    if (userName.empty()) return _answer(400, "a name is needed");
    p.values["userName"] = userName;
    p.values["userDisplayName"] = displayName.empty() ? userName : displayName;
    p.values["meetingPwd"] = fields.value("meetingPwd", std::string());
    p.values["getPermissions"] = 1;
    // A participant may prove itself (its wrong passwords are then counted for its uid).
    for (const char* key : {"uid", "roomKey"})
        if (const auto v = in.find(key); v != in.end()) p.values[key] = *v;
    return _joinMeeting(p, targets, peer);
}

std::string CMeetingService::MakeAccessCode(const json& join, const std::string& site, const std::string& caller,
                                            const std::string& address, std::string& link, HttpReply& refused,
                                            bool host) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        refused = _answer(500, "no random source");
        return std::string();
    }
    const std::string code = _hex(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    // Kept by its digest: the store never holds a code that joins.
    const std::string key = _hex(_requestDigest(code));
    const uint64_t meetingId = join.value("meetingId", uint64_t{0});
    const int64_t now = m_now();
    CMeetingStore::AccessCodeLimits limits = m_codeLimits;
    // The host is counted by its own bound: it always gets its links, whatever others took of its meeting's.
    if (host) limits.perMeeting = limits.perAddress = SIZE_MAX;
    std::string refusedBy, error;
    if (key.empty() ||
        m_store->AddAccessCode(key, meetingId, _dump(join), now + 24 * 3600, caller, "address " + AddressKey(address),
                               now, limits, refusedBy, error) != CMeetingStore::Result::Ok) {
        _log("site link meetingId=" + std::to_string(meetingId) + ": store failed: " + error);
        refused = _answer(500, "meeting store unavailable");
        return std::string();
    }
    if (!refusedBy.empty()) {
        _log("site link meetingId=" + std::to_string(meetingId) + " " + caller + " refused: too many live codes of its " +
             refusedBy);
        refused = _answer(429, "too many join links, try again later");
        return std::string();
    }
    link = "ovmtg5://join?v=1&site=" + site + "&accessCode=" + code;
    return code;
}

HttpReply CMeetingService::SiteMeetingState(uint64_t meetingId, uint64_t uid) {
    MeetingRecord m;
    std::string error;
    if (!m_store || m_store->Find(meetingId, m, error) != CMeetingStore::Result::Ok)
        return _answer(404, "no such meeting");
    // A close opens a new generation; its room is made by the next join.
    const uint64_t roomId = m_rooms->FindMeetingRoom(RoomName(m.id, m.generation));
    const bool ended = roomId == 0 || m_rooms->PresentOthers(roomId, uid) == 0;
    return _answer(200, "ok", json{{"ended", ended}});
}

HttpReply CMeetingService::SiteLink(const std::string& body, const std::string& site, const std::string& peer) {
    if (body.size() > kMaxMeetingBodyBytes) return _answer(400, "body too large");
    json in;
    if (!ParseJsonObjectStrict(body, in)) return _answer(400, "body is not a JSON object, or names a member twice");
    json fields;
    std::string why;
    if (!_siteJoinFields(in, fields, why)) return _answer(400, why);
    const uint64_t meetingId = fields["meetingId"].get<uint64_t>();
    MeetingRecord m;
    std::string error;
    HttpReply r;
    if (_storeFailed(m_store->Find(meetingId, m, error), error, r)) return r;
    // Who asks: a participant of the meeting with its proof, or a caller who knows the host password.
    Params p;
    for (const char* key : {"uid", "roomKey", "hostPwd"})
        if (const auto v = in.find(key); v != in.end()) p.values[key] = *v;
    MeetingParticipant who;
    const Proof proof = _prove(p, m, who, why, r);
    if (proof == Proof::Failed) return r;
    if (proof == Proof::Refused) return _answer(403, why);
    std::string caller;
    if (proof == Proof::Ok) {
        caller = "uid " + std::to_string(who.uid);
    } else {
        std::string hostPwd;
        if (!p.Text("hostPwd", kMaxMeetingPassword, hostPwd, false)) return _answer(400, p.bad);
        if (hostPwd.empty()) return _answer(403, "a participant's uid and room key, or the host password, are needed");
        caller = "address " + peer;
        PwdTry taken;
        if (!_takeTry(meetingId, PwdKind::Host, caller, true, taken))
            return _answer(429, "too many wrong host passwords, try again later");
        if (!_sameText(hostPwd, m.hostPwd)) {
            _log("site link meetingId=" + std::to_string(meetingId) + " " + caller + " wrong host password (***)");
            return _answer(403, "wrong host password");
        }
        _giveBackTry(meetingId, PwdKind::Host, caller, taken);
    }
    std::string link;
    if (MakeAccessCode(fields, site, caller, peer, link, r, proof != Proof::Ok).empty()) return r;
    return _answer(200, "ok", json{{"link", link}});
}

bool CMeetingService::_linkJoinFields(const Params& cp, std::string& body, HttpReply& answer) {
    const auto code = cp.values.find("accessCode");
    if (code == cp.values.end() || !code->is_string() || code->get_ref<const std::string&>().empty()) {
        answer = _answer(400, "missing accessCode");
        return false;
    }
    // Codes are kept by their digest; one of another form is simply not there.
    std::string error;
    const auto found = m_store->FindAccessCode(_hex(_requestDigest(code->get<std::string>())), m_now(), body, error);
    if (found == CMeetingStore::Result::NotFound) {
        answer = _answer(404, "unknown or expired accessCode");
        return false;
    }
    if (found != CMeetingStore::Result::Ok) {
        _log("getPermissions: store failed: " + error);
        answer = _answer(500, "meeting store unavailable");
        return false;
    }
    // A link made without names joins with the names its follower gives ("userDisplayName", "userName");
    // the names a link carries are kept.
    json stored = json::parse(body, nullptr, false);
    if (!stored.is_object()) {
        answer = _answer(500, "bad stored accessCode");
        return false;
    }
    const auto named = [](const json& j, const char* key) {
        const auto v = j.find(key);
        return v != j.end() && v->is_string() && !v->get_ref<const std::string&>().empty();
    };
    if (!named(stored, "displayName") && !named(stored, "userName")) {
        Params& p = const_cast<Params&>(cp);
        std::string displayName, userName;
        if (!p.Text("userDisplayName", kMaxMeetingText, displayName, false) ||
            !p.Text("userName", kMaxMeetingText, userName, false)) {
            answer = _answer(400, p.bad);
            return false;
        }
        stored["displayName"] = displayName;
        stored["userName"] = userName;
        if (!named(stored, "displayName") && !named(stored, "userName")) {
            answer = _answer(400, "a name is needed");
            return false;
        }
        body = stored.dump();
    }
    return true;
}

bool CMeetingService::ReadMeetingOptions(const json& values, bool form, json& out, std::string& bad) {
    out = json::object();
    auto fail = [&bad](const char* key) {
        if (bad.empty()) bad = std::string("missing or bad ") + key;
        return false;
    };
    for (const BoundedOption& b : kMeetingOptions) {
        auto it = values.find(b.name);
        if (it == values.end()) continue;
        int64_t v = 0;
        if (b.max == 1 && it->is_boolean()) {
            v = it->get<bool>() ? 1 : 0;
        } else if (form) {
            if (!it->is_string() || !_decimal(it->get_ref<const std::string&>(), v)) return fail(b.name);
        } else if (it->is_number_integer()) {
            v = it->get<int64_t>();
        } else {
            return fail(b.name);
        }
        if (v < b.min || v > b.max) return fail(b.name);
        out[b.name] = v;
    }
    if (auto it = values.find("syncMode"); it != values.end()) {
        static const char* const kOffers[] = {"0", "1", "0,1", "1,0"};
        if (!it->is_string()) return fail("syncMode");
        const std::string& s = it->get_ref<const std::string&>();
        if (std::find(std::begin(kOffers), std::end(kOffers), s) == std::end(kOffers)) return fail("syncMode");
        out["syncMode"] = s;
    }
    return true;
}

bool CMeetingService::CreateReadyMeeting(const std::string& topic, MeetingRecord& out, std::string& error,
                                         const std::vector<std::string>& options) {
    out = MeetingRecord{};
    json given = json::object();
    for (const std::string& option : options) {
        const size_t eq = option.find('=');
        if (eq == std::string::npos || eq == 0 || given.contains(option.substr(0, eq))) {
            error = "bad meeting option " + option.substr(0, kMaxMeetingText);
            return false;
        }
        given[option.substr(0, eq)] = option.substr(eq + 1);
    }
    json checked;
    std::string bad;
    if (!ReadMeetingOptions(given, true, checked, bad)) {
        error = bad;
        return false;
    }
    if (checked.size() != given.size()) {
        error = "unknown meeting option";
        return false;
    }
    out.options = checked.dump();
    out.topic = topic.substr(0, kMaxMeetingText);
    // A ready meeting of an earlier start with the same topic and options is the one again: every start of
    // the service offers the same meeting, and its id and host password stay as they were printed.
    {
        MeetingRecord earlier;
        std::string ignored;
        if (m_store->FindReady(out.topic, out.options, earlier, ignored) == CMeetingStore::Result::Ok) {
            out = earlier;
            m_readyMeetingId = out.id;
            _log("ready meeting meetingId=" + std::to_string(out.id) + " host=host hostPwd=*** (kept from an earlier start)");
            return true;
        }
    }
    out.hostName = "host";
    out.hostDisplayName = "Host";
    out.startTime = static_cast<uint32_t>(std::max<int64_t>(0, m_now()));
    out.hostPwd = _newHostPassword();
    if (out.hostPwd.empty()) {
        error = "no random source";
        return false;
    }
    if (m_store->Create(out, error) != CMeetingStore::Result::Ok) return false;
    m_readyMeetingId = out.id;
    _log("ready meeting meetingId=" + std::to_string(out.id) + " host=host hostPwd=***");
    return true;
}

bool CMeetingService::MeetingParticipantOfRoom(uint64_t roomId, uint64_t uid, std::string& name) {
    std::string options;
    return m_rooms && m_store && _participantOfRoom(roomId, uid, false, name, options);
}

bool CMeetingService::_participantOfRoom(uint64_t roomId, uint64_t uid, bool present, std::string& name,
                                         std::string& options) {
    std::string roomName;
    if (present) {
        if (!m_rooms->PresentInOpenMeetingRoom(roomId, uid, roomName)) return false;
    } else {
        // Who is named (a private message's recipient) need not be present: the message waits for it.
        if (!m_rooms->IsMeetingRoom(roomId)) return false;
        roomName = m_rooms->MeetingRoomName(roomId);
    }
    uint64_t meetingId = 0;
    uint32_t generation = 0;
    if (std::sscanf(roomName.c_str(), "meeting-%" SCNu64 "-%" SCNu32, &meetingId, &generation) != 2) return false;
    MeetingRecord m;
    MeetingParticipant who;
    std::string error;
    if (m_store->Find(meetingId, m, error) != CMeetingStore::Result::Ok || m.generation != generation) return false;
    if (m_store->FindParticipant(meetingId, uid, who, error) != CMeetingStore::Result::Ok) return false;
    name = who.displayName;
    options = m.options;
    return true;
}

bool CMeetingService::ChatMember(uint64_t roomId, uint64_t uid, std::string& name, std::string& why) {
    std::string options;
    if (!m_rooms || !m_store || !_participantOfRoom(roomId, uid, true, name, options)) {
        why = "not a present participant of an open meeting";
        return false;
    }
    const json o = json::parse(options, nullptr, false);
    if (o.is_object() && o.value("mcChat", 1) == 0) {
        why = "the meeting's chat is off";
        return false;
    }
    return true;
}

bool CMeetingService::_takeTry(uint64_t meetingId, PwdKind kind, const std::string& caller, bool meetingWide,
                               PwdTry& taken) {
    std::lock_guard<std::mutex> g(m_triesMutex);
    const int64_t minute = m_now() / 60;
    taken = PwdTry{minute, false, false, 0};
    const int perCaller = kind == PwdKind::Host ? kHostPwdTriesPerMinute : kMeetingPwdTriesPerMinute;
    // Counts of earlier minutes matter no more.
    if (m_callerTries.size() >= kMaxPwdTryCallers)
        std::erase_if(m_callerTries, [&](const auto& e) { return e.second.first != minute; });
    if (m_meetingTries.size() >= kMaxPwdTryMeetings)
        std::erase_if(m_meetingTries, [&](const auto& e) { return e.second.first != minute; });
    const auto callerKey = std::make_tuple(meetingId, static_cast<int>(kind), caller);
    auto c = m_callerTries.find(callerKey);
    if (c == m_callerTries.end() && m_callerTries.size() >= kMaxPwdTryCallers) {
        // No room to count this caller apart: its meeting's count holds it.
        meetingWide = true;
    } else if (c == m_callerTries.end()) {
        c = m_callerTries.emplace(callerKey, std::make_pair(minute, 0)).first;
    }
    std::map<std::pair<uint64_t, int>, std::pair<int64_t, int>>::iterator m = m_meetingTries.end();
    if (meetingWide) {
        // Meeting 0 is none: the shared count of the meetings that found no room.
        uint64_t key = meetingId;
        if (!m_meetingTries.count({key, static_cast<int>(kind)}) && m_meetingTries.size() >= kMaxPwdTryMeetings - 1)
            key = 0;
        m = m_meetingTries.try_emplace({key, static_cast<int>(kind)}, std::make_pair(minute, 0)).first;
        taken.meetingKey = key;
    }
    if (c != m_callerTries.end() && c->second.first != minute) c->second = {minute, 0};
    if (m != m_meetingTries.end() && m->second.first != minute) m->second = {minute, 0};
    if (c != m_callerTries.end() && c->second.second >= perCaller) return false;
    if (m != m_meetingTries.end() && m->second.second >= kPwdTriesPerMeetingPerMinute) return false;
    if (c != m_callerTries.end()) {
        ++c->second.second;
        taken.caller = true;
    }
    if (m != m_meetingTries.end()) {
        ++m->second.second;
        taken.meeting = true;
    }
    return true;
}

void CMeetingService::_giveBackTry(uint64_t meetingId, PwdKind kind, const std::string& caller, const PwdTry& taken) {
    std::lock_guard<std::mutex> g(m_triesMutex);
    if (taken.caller) {
        if (auto c = m_callerTries.find(std::make_tuple(meetingId, static_cast<int>(kind), caller));
            c != m_callerTries.end() && c->second.first == taken.minute && c->second.second > 0)
            --c->second.second;
    }
    if (taken.meeting) {
        if (auto m = m_meetingTries.find(std::make_pair(taken.meetingKey, static_cast<int>(kind)));
            m != m_meetingTries.end() && m->second.first == taken.minute && m->second.second > 0)
            --m->second.second;
    }
}

HttpReply CMeetingService::_checkHostPwd(const Params& cp, const JoinTargets& targets, const std::string& peer) {
    Params& p = const_cast<Params&>(cp);
    uint64_t meetingId = 0;
    std::string hostPwd;
    if (!p.Number<uint64_t>("meetingId", 1, std::numeric_limits<int64_t>::max(), meetingId) ||
        !p.Text("hostPwd", kMaxMeetingPassword, hostPwd)) {
        return _answer(400, p.bad);
    }
    std::string error, why;
    HttpReply r;
    MeetingRecord m;
    if (_storeFailed(m_store->Find(meetingId, m, error), error, r)) return r;
    MeetingParticipant who;
    const Proof proof = _prove(p, m, who, why, r);
    if (proof == Proof::Failed) return r;
    if (proof == Proof::Refused) return _answer(403, why);
    // Wrong passwords are counted per caller (a guesser locks out itself) and for the meeting: many callers
    // together get a few tries a minute, then everybody waits for the next minute.
    const std::string caller = proof == Proof::Ok ? "uid " + std::to_string(who.uid) : "address " + peer;
    PwdTry tried;
    if (!_takeTry(meetingId, PwdKind::Host, caller, true, tried))
        return _answer(429, "too many wrong host passwords, try again later");
    if (hostPwd.empty() || !_sameText(hostPwd, m.hostPwd)) {
        _log("checkHostPwd meetingId=" + std::to_string(meetingId) + " " + caller + " wrong password (***)");
        return _answer(403, "wrong host password");
    }
    _giveBackTry(meetingId, PwdKind::Host, caller, tried);
    if (proof == Proof::None) return _answer(200, "ok");
    const int64_t uid = static_cast<int64_t>(who.uid);
    // A participant who knows the host password becomes host: its role is stored and it gets a meeting token
    // whose room key vouches for the host role, to join the conference again with. The role comes from the
    // password checked in this request, never from the client. The meeting has one host: whoever held the
    // role before loses it, in the store (so no later request or join of theirs says host), in the keys
    // already given to them (the room book limits them) and in their live sessions (the session server
    // stamps them anew before this answer goes out).
    std::lock_guard<std::mutex> hostLock(m_hostMutex);
    std::vector<MeetingParticipant> demoted;
    const auto taken = m_store->TakeHostRole(meetingId, who.uid, who.role, demoted, error);
    if (taken == CMeetingStore::Result::NotFound) return _answer(403, "not a participant of this meeting");
    if (_storeFailed(taken, error, r)) return r;
    if (_storeFailed(m_store->Find(meetingId, m, error), error, r)) return r;  // its conference as of now
    if (const uint64_t roomId = m_rooms->FindMeetingRoom(RoomName(m.id, m.generation)); roomId != 0) {
        m_rooms->LiftRoleLimit(roomId, who.uid);
        for (const MeetingParticipant& old : demoted) {
            if (!m_rooms->LimitRole(roomId, old.uid, old.role))
                _log("checkHostPwd meetingId=" + std::to_string(meetingId) + " uid=" + std::to_string(old.uid) +
                     ": its sessions could not be reached, its keys are limited");
            _log("checkHostPwd meetingId=" + std::to_string(meetingId) + " uid=" + std::to_string(old.uid) +
                 " is host no more, role=" + std::to_string(old.role));
        }
    }
    json token;
    uint64_t roomId = 0;
    if (!_meetingToken(m, who, targets, token, roomId)) return _answer(500, "no room could be made");
    _log("checkHostPwd meetingId=" + std::to_string(meetingId) + " uid=" + std::to_string(uid) +
         " takes the host role, meetingKey=***");
    return _answer(200, "ok", json{{"meetingToken", token}});
}

HttpReply CMeetingService::_lockMeeting(const Params& cp) {
    Params& p = const_cast<Params&>(cp);
    uint64_t meetingId = 0;
    uint32_t lock = 0;
    int64_t uid = 0;
    if (!p.Number<uint64_t>("meetingId", 1, std::numeric_limits<int64_t>::max(), meetingId) ||
        !p.Number<uint32_t>("lock", 0, 1, lock) || !p.Number<int64_t>("uid", 1, 0x7FFFFFFF, uid)) {
        return _answer(400, p.bad);
    }
    std::string error, why;
    HttpReply r;
    MeetingRecord m;
    if (_storeFailed(m_store->Find(meetingId, m, error), error, r)) return r;
    // Only a participant this service let in as host or assistant, proven by its key, locks the meeting.
    MeetingParticipant who;
    const Proof proof = _prove(p, m, who, why, r);
    if (proof == Proof::Failed) return r;
    if (proof != Proof::Ok) return _answer(403, proof == Proof::None ? "not a participant of this meeting" : why);
    if (!_mayControl(who)) return _answer(403, "only the host or an assistant locks the meeting");
    if (_storeFailed(m_store->SetLocked(meetingId, lock == 1, error), error, r)) return r;
    _log("lockMeeting meetingId=" + std::to_string(meetingId) + " lock=" + std::to_string(lock) + " uid=" +
         std::to_string(uid));
    return _answer(200, "ok");
}

HttpReply CMeetingService::_getMeetingInfo(const Params& cp) {
    Params& p = const_cast<Params&>(cp);
    uint64_t meetingId = 0;
    int64_t uid = 0;
    if (!p.Number<uint64_t>("meetingId", 1, std::numeric_limits<int64_t>::max(), meetingId) ||
        !p.Number<int64_t>("uid", 0, 0x7FFFFFFF, uid, false)) {
        return _answer(400, p.bad);
    }
    std::string error, why;
    HttpReply r;
    MeetingRecord m;
    if (_storeFailed(m_store->Find(meetingId, m, error), error, r)) return r;
    MeetingParticipant who;
    const Proof proof = _prove(p, m, who, why, r);
    if (proof == Proof::Failed) return r;
    json info = {
        {"meetingId", m.id},
        {"meetingTopic", m.topic},
        {"hostName", m.hostName},
        {"hostDisplayName", m.hostDisplayName},
        {"meetingType", m.meetingType},
        {"isLock", m.locked ? 1 : 0},
        {"meetingStartTime", std::to_string(m.startTime)},
        {"meetingDuration", m.duration},
        {"meetingStatus", 1},
    };
    // The passwords go to those who prove to be let in: the meeting's to its participants, the host's to the
    // host as the store knows it now. Anyone else reads what the meeting's join page shows.
    if (proof == Proof::Ok) {
        info["meetingPwd"] = m.meetingPwd;
        if (who.role & kRoleHost) info["hostPwd"] = m.hostPwd;
    }
    return _answer(200, "ok", json{{"meetingInfo", json::array({info})}});
}

HttpReply CMeetingService::_getSortedUserList(const Params& cp) {
    Params& p = const_cast<Params&>(cp);
    uint64_t meetingId = 0;
    if (!p.Number<uint64_t>("meetingId", 1, std::numeric_limits<int64_t>::max(), meetingId)) return _answer(400, p.bad);
    std::string error, why;
    HttpReply r;
    MeetingRecord m;
    if (_storeFailed(m_store->Find(meetingId, m, error), error, r)) return r;
    // The list names the meeting's participants: for those who prove to be one.
    MeetingParticipant who;
    const Proof proof = _prove(p, m, who, why, r);
    if (proof == Proof::Failed) return r;
    if (proof != Proof::Ok) return _answer(403, proof == Proof::None ? "not a participant of this meeting" : why);
    if (m.sortedList.empty()) return _answer(404, "no sorted user list");
    // A list stored before its depth was bounded is never walked.
    if (!_depthWithin(m.sortedList, kMaxSortedListDepth)) {
        _log("getSortedUserList meetingId=" + std::to_string(meetingId) + ": the stored list nests too deep, not read");
        return _answer(404, "no sorted user list");
    }
    const json list = json::parse(m.sortedList, nullptr, false);
    if (list.is_discarded()) return _answer(404, "no sorted user list");
    return _answer(200, "ok", json{{"list", _encodedForReading(list)}});
}

HttpReply CMeetingService::_setSortedUserList(const Params& cp) {
    Params& p = const_cast<Params&>(cp);
    uint64_t meetingId = 0;
    int64_t uid = 0;
    if (!p.Number<uint64_t>("meetingId", 1, std::numeric_limits<int64_t>::max(), meetingId) ||
        !p.Number<int64_t>("uid", 1, 0x7FFFFFFF, uid)) {
        return _answer(400, p.bad);
    }
    auto it = p.values.find("list");
    if (it == p.values.end() || !it->is_string() || it->get_ref<const std::string&>().size() > kMaxSortedListBytes)
        return _answer(400, "missing or bad list");
    if (!_depthWithin(it->get_ref<const std::string&>(), kMaxSortedListDepth))
        return _answer(400, "list nests deeper than " + std::to_string(kMaxSortedListDepth));
    const json list = json::parse(it->get_ref<const std::string&>(), nullptr, false);
    if (list.is_discarded() || !list.is_array()) return _answer(400, "list is not a JSON array");
    std::string error, why;
    HttpReply r;
    MeetingRecord m;
    if (_storeFailed(m_store->Find(meetingId, m, error), error, r)) return r;
    MeetingParticipant who;
    const Proof proof = _prove(p, m, who, why, r);
    if (proof == Proof::Failed) return r;
    if (proof != Proof::Ok) return _answer(403, proof == Proof::None ? "not a participant of this meeting" : why);
    if (!_mayControl(who)) return _answer(403, "only the host or an assistant sets the sorted user list");
    if (_storeFailed(m_store->SetSortedList(meetingId, _dump(list), error), error, r)) return r;
    _log("setSortedUserList meetingId=" + std::to_string(meetingId) + " uid=" + std::to_string(uid) + " entries=" +
         std::to_string(list.size()));
    return _answer(200, "ok");
}

}  // namespace devserver
