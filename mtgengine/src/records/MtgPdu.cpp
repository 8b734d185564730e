/*
 * Turns the meeting-state records into their wire form and back: a 3-byte head of type and
 * version, then, for the JSON records, a length-prefixed JSON text. Each record class supplies
 * _toJson and _fromJson. CMtgPduJson builds the text through nlohmann::json, whose objects keep
 * their keys sorted; on decode it parses the text and hands it to _fromJson. Reading is lenient:
 * the Read helpers store a value only when its JSON type fits, and any JSON error stops the
 * reading without failing the decode. The source-id hash used for limiter tags is defined here
 * too.
 */
#include "records/MtgPdu.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "rtutil/RtByteStream.h"
#include "rtutil/RtMessageBlock.h"
#include "util/MtgJson.h"
#include "util/MtgLog.h"

namespace mtg {

using nlohmann::json;

namespace {

// The value at `key`, or null when it is missing (a text that is not an object ends the reading).
const json& At(const json& j, const char* key) {
    // Static, so a missing key can be answered by reference with a value that outlives the call.
    static const json kNull;
    // The throw is caught in CMtgPduJson::Decode, and fields read before it keep their new values.
    // In a sync layout, a region that is not an object ends the reading with the earlier regions
    // already appended.
    if (!j.is_object()) throw std::invalid_argument("the text is not a JSON object");
    auto it = j.find(key);
    return it == j.end() ? kNull : *it;
}

// The integer's bits as 64 bits (a negative value keeps its two's complement).
uint64_t Bits(const json& v) {
    // Example: -1, parsed as a signed number, gives 0xFFFFFFFFFFFFFFFF, and 5 gives 5 either way.
    return v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
}

// Stores an unsigned value (a JSON number without fraction and sign) into the field, keeping its low bits.
template <class T>
void ReadUnsigned(const json& j, const char* key, T& field) {
    const json& v = At(j, key);
    // Negative and fractional numbers are skipped. Example: 4294967297 read into a uint32_t field
    // stores 1.
    if (v.is_number_unsigned()) field = static_cast<T>(v.get<uint64_t>());
}

// Stores an integer of either sign into the field, keeping its low bits.
template <class T>
void ReadInteger(const json& j, const char* key, T& field) {
    const json& v = At(j, key);
    // Example: -1 read into an int32_t field passes through 0xFFFFFFFFFFFFFFFF and comes back as
    // -1.
    if (v.is_number_integer()) field = static_cast<T>(Bits(v));
}

void ReadBool(const json& j, const char* key, bool& field) {
    const json& v = At(j, key);
    // Stored only for a JSON boolean; the numbers 0 and 1 are skipped.
    if (v.is_boolean()) field = v.get<bool>();
}

void ReadString(const json& j, const char* key, std::string& field) {
    const json& v = At(j, key);
    // Stored only for a JSON string; a number is not turned into text.
    if (v.is_string()) field = v.get<std::string>();
}

}  // namespace

uint32_t MtgSourceIdHash(const std::string& sourceId) {
    uint32_t h = 0;
    // Each char is sign-extended before the add, so a byte 0xFF adds 0xFFFFFFFF, which subtracts 1
    // modulo 2^32. Example: "ab" gives 97, then 97 * 131 + 98 = 12805.
    for (char c : sourceId) h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    return h & 0x7FFFFFFFu;
}

uint32_t MtgLimiterTag(const std::string& sourceId) {
    uint32_t h = MtgSourceIdHash(sourceId);
    // Keeps 0 out of the tags written; every other hash is its own tag.
    return h == 0 ? 0xFFFFFFFFu : h;
}

int CMtgPduBase::Encode(CRtMessageBlock& block) const {
    CRtByteStream os(block);
    // Writes only the type and version; CMtgPduJson::Encode appends the text after them.
    os << m_type << m_version;
    return os.IsWriteGood() ? kMtgOk : kMtgErrEncode;
}

int CMtgPduBase::Decode(CRtMessageBlock& block) {
    CRtByteStream is(block);
    // Reads into locals first, so a short head leaves m_type and m_version as they were.
    uint16_t type = 0;
    uint8_t version = 0;
    is >> type >> version;
    if (!is.IsReadGood()) return kMtgErrEncode;
    m_type = type;
    m_version = version;
    return kMtgOk;
}

void CMtgPduJson::_jsonEncode() {
    // nlohmann::json objects keep their keys in ascending order, and dump(-1) writes no
    // whitespace, which gives the compact, sorted text the records use.
    json j = json::object();
    _toJson(j);
    // Texts from peers may hold bytes that are not UTF-8: they are replaced rather than refused.
    m_text = j.dump(-1, ' ', false, json::error_handler_t::replace);
}

int CMtgPduJson::Length() {
    // Builds the text as a side effect. The answer is the 5-byte head plus the text's byte count.
    _jsonEncode();
    return static_cast<int>(kMtgPduHeadSize + m_text.size());
}

int CMtgPduJson::Encode(CRtMessageBlock& block) {
    _jsonEncode();
    // An over-long text is refused before anything is written to the block.
    if (m_text.size() > kMtgPduMaxText) return kMtgErrEncode;
    if (CMtgPduBase::Encode(block) != kMtgOk) return kMtgErrEncode;
    CRtByteStream os(block);
    os << m_text;
    return os.IsWriteGood() ? kMtgOk : kMtgErrEncode;
}

int CMtgPduJson::Decode(CRtMessageBlock& block) {
    // The head's type is stored but not compared with the class's own type.
    if (CMtgPduBase::Decode(block) != kMtgOk) return kMtgErrEncode;
    CRtByteStream is(block);
    std::string text;
    is >> text;  // refuses a length above 32766 and one past the data, reading nothing
    if (!is.IsReadGood()) return kMtgErrEncode;
    // Errors from the depth check, the parse and _fromJson all land in the catch. They are logged,
    // the decode still answers kMtgOk, and any fields read before the error keep their values.
    try {
        if (!MtgJsonDepthWithin(text)) throw std::invalid_argument("the text nests too deep");
        _fromJson(json::parse(text));
    } catch (const std::exception& e) {
        MTG_ERROR("json = " << text.c_str());
        MTG_ERROR("json exception = " << e.what());
    }
    return kMtgOk;
}

void CMtgPduGlobalOption::_toJson(json& j) const {
    j["gp"] = globalPermission;
    j["pp"] = presenterPermission;
    j["ctrl"] = globalControl;
    j["pc"] = permissionChange;
    j["ur"] = updateRange;
    j["gf"] = globalFlag;
}

void CMtgPduGlobalOption::_fromJson(const json& j) {
    // A key that is missing, or whose value is not an unsigned number, keeps the field's current
    // value rather than setting 0.
    ReadUnsigned(j, "gp", globalPermission);
    ReadUnsigned(j, "pp", presenterPermission);
    ReadUnsigned(j, "ctrl", globalControl);
    ReadUnsigned(j, "pc", permissionChange);
    ReadUnsigned(j, "ur", updateRange);
    ReadUnsigned(j, "gf", globalFlag);
}

void CMtgPduMtgSynchr::_toJson(json& j) const {
    // The legacy flag is 1 exactly for type 2.
    j["sync"] = static_cast<uint32_t>(syncType == kMtgSyncFreeDefault ? 1 : 0);
    j["synct"] = static_cast<uint32_t>(syncType & 0xFFu);
}

void CMtgPduMtgSynchr::_fromJson(const json& j) {
    // Older writers put a JSON boolean here.
    const json& s = At(j, "sync");
    if (s.is_number_integer())
        sync = Bits(s) != 0;
    else if (s.is_boolean())
        sync = s.get<bool>();
    const json& t = At(j, "synct");
    if (t.is_number_unsigned())
        syncType = static_cast<uint32_t>(t.get<uint64_t>());
    else if (t.is_null())
        syncType = sync ? kMtgSyncFollow : kMtgSyncFreeDefault;
}

void CMtgPduMtgRole::_toJson(json& j) const { j["rId"] = uid; }

void CMtgPduMtgRole::_fromJson(const json& j) { ReadInteger(j, "rId", uid); }

void CMtgPduSyncLayout::_toJson(json& j) const {
    j["fuid"] = fromUid;
    // The layout goes out as a signed value, so a negative one is skipped by ReadUnsigned when
    // read back.
    j["sl"] = static_cast<int64_t>(static_cast<int32_t>(layout.layout));
    j["slf"] = layout.bLayoutFixed;
    // With no regions, the "sr" key is left out.
    if (layout.vctSyncSubItem.empty()) return;
    json regions = json::array();
    for (const auto& item : layout.vctSyncSubItem) {
        json r = json::object();
        r["suid"] = item.uid;
        r["ssid"] = item.sourceID;
        r["sf"] = item.fullScreen;
        r["sd"] = static_cast<int64_t>(item.dataType);
        r["sp"] = static_cast<uint32_t>(item.pos);
        regions.push_back(std::move(r));
    }
    j["sr"] = std::move(regions);
}

void CMtgPduSyncLayout::_fromJson(const json& j) {
    ReadUnsigned(j, "fuid", fromUid);
    // Starts from the current layout, so a missing or unfitting "sl" keeps it.
    uint32_t type = layout.layout;
    ReadUnsigned(j, "sl", type);
    layout.layout = type;
    ReadBool(j, "slf", layout.bLayoutFixed);
    const json& regions = At(j, "sr");
    if (!regions.is_array()) return;
    // Regions are appended to the vector as it stands; they do not replace what it holds.
    for (const auto& r : regions) {
        MtgSyncSubItem item;
        ReadUnsigned(r, "suid", item.uid);
        ReadString(r, "ssid", item.sourceID);
        ReadBool(r, "sf", item.fullScreen);
        // A region without "sd" gets data type 0.
        uint32_t dataType = 0;
        ReadUnsigned(r, "sd", dataType);
        item.dataType = static_cast<MtgDataType>(dataType);
        ReadUnsigned(r, "sp", item.pos);
        layout.vctSyncSubItem.push_back(std::move(item));
    }
}

void CMtgPduMtgInfo::_toJson(json& j) const { j["tsOpen"] = openTime; }

void CMtgPduMtgInfo::_fromJson(const json& j) { ReadUnsigned(j, "tsOpen", openTime); }

void CMtgPduMtgPermission::_toJson(json& j) const {
    j["aphp"] = static_cast<uint32_t>(allowed ? 1 : 0);
    j["apdt"] = static_cast<int64_t>(dataType);
}

void CMtgPduMtgPermission::_fromJson(const json& j) {
    const json& a = At(j, "aphp");
    // Only the low 8 bits decide: 256 reads as false, while 1 and 257 read as true.
    if (a.is_number_integer()) allowed = static_cast<uint8_t>(Bits(a)) != 0;
    // Starts from the current type, so a missing "apdt" keeps it.
    int32_t type = dataType;
    ReadInteger(j, "apdt", type);
    dataType = static_cast<MtgDataType>(type);
}

void CMtgPduSyncInfo::_toJson(json& j) const {
    j["sim"] = static_cast<int64_t>(info.module);
    j["sid"] = info.documentId;
    j["sip"] = info.pageId;
    j["sircl"] = static_cast<int64_t>(info.left);
    j["sirct"] = static_cast<int64_t>(info.top);
    j["sircr"] = static_cast<int64_t>(info.right);
    j["sircb"] = static_cast<int64_t>(info.bottom);
}

void CMtgPduSyncInfo::_fromJson(const json& j) {
    // The signed fields are written as JSON integers, so a negative one, such as the module -1 of
    // an empty info, is skipped here and the field keeps its value.
    ReadUnsigned(j, "sim", info.module);
    ReadUnsigned(j, "sid", info.documentId);
    ReadUnsigned(j, "sip", info.pageId);
    ReadUnsigned(j, "sircl", info.left);
    ReadUnsigned(j, "sirct", info.top);
    ReadUnsigned(j, "sircr", info.right);
    ReadUnsigned(j, "sircb", info.bottom);
}

void CMtgPduClassroomPage::_toJson(json& j) const {
    j["state"] = static_cast<int64_t>(static_cast<int32_t>(state));
    j["hu"] = hostUrl;
    j["au"] = attendeeUrl;
    j["suid"] = sendUid;
}

void CMtgPduClassroomPage::_fromJson(const json& j) {
    // state is written as a signed value, so a negative one is skipped when read back.
    ReadUnsigned(j, "state", state);
    ReadString(j, "hu", hostUrl);
    ReadString(j, "au", attendeeUrl);
    ReadInteger(j, "suid", sendUid);
}

void CMtgPduMtgState::_toJson(json& j) const {
    j["ts"] = timestamp;
    j["state"] = static_cast<int64_t>(state);
}

void CMtgPduMtgState::_fromJson(const json& j) {
    ReadUnsigned(j, "ts", timestamp);
    // Starts from the current state, so a missing or negative "state" keeps it.
    uint32_t s = static_cast<uint32_t>(state);
    ReadUnsigned(j, "state", s);
    state = static_cast<MtgState>(s);
}

void CMtgPduLockScreen::_toJson(json& j) const { j["lock"] = lock; }

void CMtgPduLockScreen::_fromJson(const json& j) { ReadBool(j, "lock", lock); }

void CMtgPduChatPermission::_toJson(json& j) const { j["p"] = static_cast<int64_t>(permission); }

void CMtgPduChatPermission::_fromJson(const json& j) {
    uint32_t p = static_cast<uint32_t>(permission);
    ReadUnsigned(j, "p", p);
    permission = static_cast<MtgChatPermission>(p);
}

void CMtgPduMtgSortedUserList::_toJson(json& j) const {
    j["fuid"] = fromUid;
    j["list"] = list;
}

void CMtgPduMtgSortedUserList::_fromJson(const json& j) {
    ReadUnsigned(j, "fuid", fromUid);
    ReadString(j, "list", list);
}

}  // namespace mtg
