/*
 * Reads and writes the participants' binary messages: a two-byte little-endian type, one byte
 * (written as 1, skipped on reading), then strings each led by a two-byte little-endian length.
 * Requests hold a JSON object and a profile string, layouts hold the layout text and a JSON
 * object. Every decoder yields nothing on short, overlong or malformed input. ParseLayout turns a
 * layout's JSON into regions that are checked, clipped and sorted by z.
 */
#include "ServerPdu.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace devserver::media {

namespace {

// Counts only the regions kept, so the loop in ParseLayout stops once this many are accepted,
// however many items the text has.
constexpr size_t kMaxRegions = 64;

// A cursor over a borrowed string, which must outlive it. After the first failed read `ok` stays
// false and every later read yields 0 or empty, so callers check `ok` once at the end.
struct Reader {
    const std::string& b;
    size_t at = 0;
    bool ok = true;
    uint32_t Int(size_t n) {
        // `at` never passes `b.size()`, so the subtraction cannot wrap.
        if (!ok || b.size() - at < n) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        // Little-endian: bytes 0x03 0x00 read as 3.
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
        at += n;
        return v;
    }
    std::string Str() {
        const uint32_t n = Int(2);
        // A length above 32766 fails even when that many bytes follow.
        if (!ok || n > 32766 || b.size() - at < n) {
            ok = false;
            return {};
        }
        std::string s = b.substr(at, n);
        at += n;
        return s;
    }
};

// Low byte first, the order Reader::Int reads; only the low `n` bytes of `v` are written.
void PutInt(std::string& out, uint32_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The two-byte length then the bytes, the form Reader::Str reads back.
void PutStr(std::string& out, const std::string& s) {
    PutInt(out, static_cast<uint32_t>(s.size()), 2);
    out += s;
}
std::string Header(uint16_t type) {
    std::string out;
    PutInt(out, type, 2);
    out.push_back(1);
    return out;
}

// The JSON object of a message, or nothing (null reads as an empty object).
std::optional<nlohmann::json> Object(const std::string& text) {
    // Parsing without exceptions: bad text comes back as a discarded value instead of throwing.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    // A message whose text is `null` decodes as a request with every field 0.
    if (j.is_null()) return nlohmann::json::object();
    if (!j.is_object()) return std::nullopt;
    return j;
}

// A missing key, a non-integer such as 1.5, or a value outside int32 such as 3000000000 all read
// as 0.
int32_t IntOf(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return 0;
    const int64_t v = it->get<int64_t>();
    return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}

// The type and the byte after it are read but not checked; only the two strings and the JSON
// object decide the result.
std::optional<ServerRequest> DecodeRequest(const std::string& bytes, bool live) {
    Reader r{bytes};
    r.Int(2);
    r.Int(1);
    std::string json = r.Str();
    std::string profile = r.Str();
    if (!r.ok) return std::nullopt;
    auto j = Object(json);
    if (!j) return std::nullopt;
    ServerRequest req;
    req.state = IntOf(*j, "state");
    if (live) {
        auto it = j->find("intranet");
        // Only a JSON boolean true sets it; `"true"` or 1 read as false.
        req.intranet = it != j->end() && it->is_boolean() && it->get<bool>();
    } else {
        req.layoutType = IntOf(*j, "layoutType");
    }
    req.profile = std::move(profile);
    return req;
}

// Non-numbers read as 0 and numbers are clamped into [0, 1], so 1.4 reads 1 and -0.2 reads 0.
double Fraction(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return 0;
    const double v = it->get<double>();
    return v != v ? 0 : std::clamp(v, 0.0, 1.0);  // NaN reads as 0
}

}  // namespace

std::optional<ServerRequest> DecodeRecordRequest(const std::string& bytes) { return DecodeRequest(bytes, false); }
std::optional<ServerRequest> DecodeLiveRequest(const std::string& bytes) { return DecodeRequest(bytes, true); }

// The second string must be present and well formed, though its content is dropped.
std::optional<std::string> DecodeLayout(const std::string& bytes) {
    Reader r{bytes};
    r.Int(2);
    r.Int(1);
    std::string layout = r.Str();
    r.Str();
    if (!r.ok) return std::nullopt;
    return layout;
}

std::string EncodeRecordAnswer(uint8_t state) {
    std::string out = Header(5);
    PutStr(out, nlohmann::json{{"state", state}}.dump());
    return out;
}

std::string EncodeLiveAnswer(int32_t requestState, int32_t liveState, int32_t result) {
    std::string out = Header(9);
    PutStr(out, nlohmann::json{{"reqState", requestState}, {"result", result}, {"state", liveState}}.dump());
    return out;
}

std::string EncodeRecordRequest(int32_t state, int32_t layoutType, const std::string& profile) {
    std::string out = Header(3);
    PutStr(out, nlohmann::json{{"layoutType", layoutType}, {"state", state}}.dump());
    PutStr(out, profile);
    return out;
}

std::string EncodeLayout(const std::string& layout, int32_t layoutType) {
    std::string out = Header(4);
    PutStr(out, layout);
    PutStr(out, nlohmann::json{{"layoutType", layoutType}}.dump());
    return out;
}

std::vector<LayoutRegion> ParseLayout(const std::string& text) {
    std::vector<LayoutRegion> regions;
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return regions;
    const nlohmann::json* list = nullptr;
    // "layouts" wins only as a non-empty array whose first element is an object; then a missing
    // inner "layout" gives no regions at all, with no fallback to the top-level "layout".
    if (auto l = j.find("layouts"); l != j.end() && l->is_array() && !l->empty() && (*l)[0].is_object()) {
        if (auto inner = (*l)[0].find("layout"); inner != (*l)[0].end()) list = &*inner;
    } else if (auto l2 = j.find("layout"); l2 != j.end()) {
        list = &*l2;
    }
    if (!list || !list->is_array()) return regions;
    for (const auto& item : *list) {
        if (regions.size() >= kMaxRegions) break;
        if (!item.is_object()) continue;
        LayoutRegion r;
        auto uid = item.find("uid");
        // Negative numbers parse as signed and are skipped here, like 0 and values above 32 bits.
        if (uid == item.end() || !uid->is_number_unsigned() || uid->get<uint64_t>() == 0 ||
            uid->get<uint64_t>() > UINT32_MAX)
            continue;
        r.uid = static_cast<uint32_t>(uid->get<uint64_t>());
        if (auto s = item.find("sourceId"); s != item.end() && s->is_string()) r.sourceId = s->get<std::string>();
        r.x = Fraction(item, "x");
        r.y = Fraction(item, "y");
        // Clipped so the region ends inside the picture: x 0.8 with width 0.5 keeps width 0.2.
        r.width = std::min(Fraction(item, "width"), 1.0 - r.x);
        r.height = std::min(Fraction(item, "height"), 1.0 - r.y);
        // Without the key the default 2 stays; a present non-integer value reads as 0.
        if (item.contains("renderMode")) r.renderMode = IntOf(item, "renderMode");
        r.z = IntOf(item, "z");
        // A region at x 1 has width 0 after clipping and is dropped here.
        if (r.width <= 0 || r.height <= 0) continue;
        regions.push_back(std::move(r));
    }
    // Stable, so regions with equal z keep their order in the text.
    std::stable_sort(regions.begin(), regions.end(), [](const LayoutRegion& a, const LayoutRegion& b) { return a.z < b.z; });
    return regions;
}

}  // namespace devserver::media
