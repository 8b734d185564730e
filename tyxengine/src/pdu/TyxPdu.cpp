/*
 * Encodes and decodes each PDU class in TyxPdu.h against a CRtMessageBlock through CRtByteStream.
 * Every Encode first writes the 3-byte header through CTyxPduBase::Encode and every Decode first
 * reads it through CTyxPduBase::Decode; a fresh stream on the same block then carries on with the
 * body. The JSON-bodied classes render their fields into m_json in _render, which Length calls, so
 * Length must run before Encode. The message, annotation-image and cursor classes write their
 * integers and owned byte vectors directly. On decode, the _take helpers take JSON fields one key
 * at a time, so a missing or wrongly typed key leaves that field as it was.
 */
#include "pdu/TyxPdu.h"

#include <nlohmann/json.hpp>

#include "log/TyxLog.h"
#include "rtutil/RtByteStream.h"

namespace tyx {

using json = nlohmann::json;

namespace {

// Maps the stream's state onto the codec's two results: 0 while every write or read so far
// succeeded, kTyxPduCodecError once any one failed. A single check at the end therefore covers a
// whole chain of << or >>.
int _result(const CRtByteStream& s) { return s.IsGood() ? 0 : kTyxPduCodecError; }

// Compact text with sorted keys; text that is not valid UTF-8 is replaced rather than refused.
std::string _dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Parses a received JSON body. false (after logging the text and the reason) when it is not JSON or not an
// object; null reads as an empty object.
bool _parseBody(const std::string& text, json& out) {
    std::string reason;
    try {
        out = json::parse(text);
        // A body of exactly "null" counts as an empty object, so the caller's _take calls find no
        // keys and every field keeps its value.
        if (out.is_null()) {
            out = json::object();
            return true;
        }
        if (out.is_object()) return true;
        // Any other parsed value, such as an array or a number, is refused, and the reason names
        // its type, for example "not a JSON object but array".
        reason = std::string("not a JSON object but ") + out.type_name();
    } catch (const std::exception& e) {
        // json::parse throws on malformed text; catching it turns the failure into a logged false
        // return instead of ending the decode.
        reason = e.what();
    }
    TYX_LOG_AT(RT_LOG_ERROR, "Decode", "json = " << text);
    TYX_LOG_AT(RT_LOG_ERROR, "Decode", "json exception = " << reason);
    return false;
}

// Points into j, so it is valid only while j lives unchanged. nullptr for an absent key, which
// every _take helper treats as "leave the field alone".
const json* _member(const json& j, const char* key) {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// A non-negative JSON integer, cut to the field's width.
template <class T>
void _takeUnsigned(const json& j, const char* key, T& field) {
    const json* m = _member(j, key);
    // A negative integer is not unsigned in nlohmann::json, and neither is a float, so both leave
    // the field unchanged. The cut keeps the low bits: 4294967297 into a uint32_t gives 1.
    if (m && m->is_number_unsigned()) field = static_cast<T>(m->get<uint64_t>());
}

// A signed or unsigned JSON integer, cut to the field's width.
template <class T>
void _takeInteger(const json& j, const char* key, T& field) {
    const json* m = _member(j, key);
    // Floats, strings and other types are skipped, not converted.
    if (!m || !m->is_number_integer()) return;
    if (m->is_number_unsigned()) {
        field = static_cast<T>(m->get<uint64_t>());
    } else {
        // Example: -1 read into the uint8_t the decoders use for a record state becomes 255.
        field = static_cast<T>(m->get<int64_t>());
    }
}

// Any JSON number; a fraction is truncated. A fraction outside the 32-bit range is not taken.
void _takeNumber(const json& j, const char* key, int32_t& field) {
    const json* m = _member(j, key);
    if (!m) return;
    // Integers go through _takeInteger, so they are cut to 32 bits rather than range-checked.
    if (m->is_number_integer()) {
        _takeInteger(j, key, field);
    } else if (m->is_number_float()) {
        const double d = m->get<double>();
        // The bounds are exclusive, so a double is taken only if its truncation fits int32_t. For
        // example, 2147483647.9 gives 2147483647 and -3.9 gives -3, while 3e9 leaves the field,
        // and so does NaN, which fails both comparisons.
        if (d > -2147483649.0 && d < 2147483648.0) field = static_cast<int32_t>(d);
    }
}

// A value of any other type, including a number, is ignored rather than converted to text.
void _takeString(const json& j, const char* key, std::string& field) {
    const json* m = _member(j, key);
    if (m && m->is_string()) field = m->get<std::string>();
}

// Only JSON true or false is taken; 1 or "true" leaves the field as it was.
void _takeBool(const json& j, const char* key, bool& field) {
    const json* m = _member(j, key);
    if (m && m->is_boolean()) field = m->get<bool>();
}

// Wire size of a string: a u16 length prefix plus its bytes, so "abc" takes 5. The Length methods
// sum these to size the block Encode fills.
uint32_t _stringLength(const std::string& s) { return 2 + static_cast<uint32_t>(s.size()); }

// Reads one string (u16 length and bytes) of a JSON body; the stream fails on a short block.
std::string _readText(CRtByteStream& is) {
    std::string text;
    // Callers check IsReadGood before trusting the returned text.
    is.ReadString(text);
    return text;
}

// The common decode of a PDU whose body is one JSON text: header, text, then the parsed object. A short block
// is a codec error; text that is not a JSON object leaves `parsed` false and the fields as they were.
int _decodeJsonPdu(CTyxPduBase& pdu, CRtMessageBlock& block, json& j, bool& parsed) {
    // The qualified call reads the header without virtual dispatch; calling pdu.Decode here would
    // re-enter the derived Decode that called this helper.
    if (pdu.CTyxPduBase::Decode(block) != 0) return kTyxPduCodecError;
    // Reading carries on from where the header read left the block.
    CRtByteStream is(block);
    const std::string text = _readText(is);
    if (!is.IsReadGood()) return kTyxPduCodecError;
    // A parse failure still returns 0: the PDU decoded, and its fields stay unchanged because the
    // caller takes keys only when parsed is true.
    parsed = _parseBody(text, j);
    return 0;
}

// Replaces the owned bytes with `length` bytes read from the stream (nothing when length is not above 0).
// A declared length beyond the block's remaining bytes fails the read without allocating.
void _readBytes(CRtByteStream& is, CRtMessageBlock& block, int64_t length, std::vector<uint8_t>& out) {
    out.clear();
    // A stream that has already failed stays failed with no bytes. A declared length of 0 or below
    // yields no bytes and no failure.
    if (!is.IsReadGood() || length <= 0) return;
    // The check against the bytes left in the block comes before resize, so a length such as
    // 2000000000 over a 10-byte remainder never allocates.
    if (static_cast<uint64_t>(length) > block.GetChainedLength()) {
        is.Read(nullptr, block.GetChainedLength() + 1);  // too short: marks the stream failed, reads nothing
        return;
    }
    out.resize(static_cast<size_t>(length));
    is.Read(out.data(), static_cast<uint32_t>(length));
    // A failed read leaves no partial bytes behind, so a failed stream always comes with an empty
    // vector.
    if (!is.IsReadGood()) out.clear();
}

// Null data or a length of 0 or below gives an empty vector, which is why the byte getters can
// return nullptr for "no bytes".
std::vector<uint8_t> _copy(const uint8_t* data, int64_t length) {
    if (!data || length <= 0) return {};
    return std::vector<uint8_t>(data, data + length);
}

}  // namespace

// ---- base ----

int CTyxPduBase::Encode(CRtMessageBlock& block) const {
    // Writes the u16 type and the u8 version, the 3 bytes of kTyxPduHeaderLength.
    CRtByteStream os(block);
    os << m_type << m_version;
    return _result(os);
}

int CTyxPduBase::Decode(CRtMessageBlock& block) {
    // Reads into locals first, so a short block leaves m_type and m_version as they were.
    CRtByteStream is(block);
    uint16_t type = 0;
    uint8_t version = 0;
    is >> type >> version;
    if (!is.IsReadGood()) return kTyxPduCodecError;
    // The header's type is stored as read; nothing compares it with the class's own type.
    m_type = type;
    m_version = version;
    return 0;
}

// The JSON classes share one shape: header, one string of JSON text. These helpers keep each class short.
#define TYX_JSON_PDU_SIMPLE(Class)                                      \
    uint32_t Class::Length() const {                                    \
        _render();                                                      \
        return kTyxPduHeaderLength + _stringLength(m_json);             \
    }                                                                   \
    int Class::Encode(CRtMessageBlock& block) const {                   \
        if (CTyxPduBase::Encode(block) != 0) return kTyxPduCodecError;  \
        CRtByteStream os(block);                                        \
        os << m_json;                                                   \
        return _result(os);                                             \
    }

// ---- 1 roster ----

CTyxPduRoster::CTyxPduRoster() : CTyxPduJson(kTyxPduRoster) {}
CTyxPduRoster::CTyxPduRoster(uint32_t uid, const char* name) : CTyxPduJson(kTyxPduRoster) {
    m_user.uid = uid;
    // SetName stores a null name as an empty string.
    SetName(name);
}
void CTyxPduRoster::_render() const {
    json j = json::object();
    j[kPduRosterKeyUid] = m_user.uid;
    j[kPduRosterKeyName] = m_user.name;
    // "ed" is written only when the extended data is non-empty, so a plain entry renders as
    // {"name":"...","uid":N}.
    if (!m_extendedData.empty()) j[kPduRosterKeyExtendedData] = m_extendedData;
    m_json = _dump(j);
}
// Length renders and keeps m_json, and Encode writes the kept text. A field changed after Length
// and before Encode therefore goes out with the old text.
TYX_JSON_PDU_SIMPLE(CTyxPduRoster)
int CTyxPduRoster::Decode(CRtMessageBlock& block) {
    json j;
    bool parsed = false;
    // A short block fails the decode; a body that is not an object returns 0 with the roster
    // unchanged.
    if (_decodeJsonPdu(*this, block, j, parsed) != 0) return kTyxPduCodecError;
    if (parsed) {
        // Missing keys keep the current values, so decoding into a reused object can mix old and
        // new fields.
        _takeUnsigned(j, kPduRosterKeyUid, m_user.uid);
        _takeString(j, kPduRosterKeyName, m_user.name);
        _takeString(j, kPduRosterKeyExtendedData, m_extendedData);
    }
    return 0;
}

// ---- 2 message ----

CTyxPduMessage::CTyxPduMessage() : CTyxPduBase(kTyxPduMessage) {}
// Null data with a non-zero size gives empty bytes, and GetDataSize then reports 0.
CTyxPduMessage::CTyxPduMessage(uint32_t msgId, uint32_t sender, const uint8_t* data, uint32_t size)
    : CTyxPduBase(kTyxPduMessage), m_msgId(msgId), m_sender(sender), m_data(_copy(data, size)) {}
void CTyxPduMessage::SetData(const uint8_t* data, uint32_t size) { m_data = _copy(data, size); }
// The 12 fixed bytes are msgId, sender and the data size, a u32 each.
uint32_t CTyxPduMessage::Length() const { return kTyxPduHeaderLength + 12 + GetDataSize(); }
int CTyxPduMessage::Encode(CRtMessageBlock& block) const {
    if (CTyxPduBase::Encode(block) != 0) return kTyxPduCodecError;
    CRtByteStream os(block);
    // The size written is the vector's own size, so the size on the wire and the bytes that follow
    // always agree.
    os << m_msgId << m_sender << GetDataSize();
    if (!m_data.empty()) os.Write(m_data.data(), GetDataSize());
    return _result(os);
}
int CTyxPduMessage::Decode(CRtMessageBlock& block) {
    if (CTyxPduBase::Decode(block) != 0) return kTyxPduCodecError;
    CRtByteStream is(block);
    uint32_t size = 0;
    is >> m_msgId >> m_sender >> size;
    // _readBytes checks the declared size against the rest of the block; a size beyond it fails
    // the decode and leaves no data.
    if (is.IsReadGood()) _readBytes(is, block, size, m_data);
    return _result(is);
}

// ---- 3 server-recording request ----

CTyxPduSvrRecReq::CTyxPduSvrRecReq() : CTyxPduJson(kTyxPduSvrRecReq) {}
CTyxPduSvrRecReq::CTyxPduSvrRecReq(TyxRecordState state, TyxSvrRecordLayoutType layoutType,
                                   const char* videoProfile)
    : CTyxPduJson(kTyxPduSvrRecReq), m_state(state), m_layoutType(layoutType) {
    SetVideoProfile(videoProfile);
}
// The video profile is not part of the JSON; it travels as a second string after it.
void CTyxPduSvrRecReq::_render() const {
    json j = json::object();
    // The state is written unsigned, but Decode reads it through a u8, so only its low 8 bits come
    // back: 300 would read as 44.
    j[kPduSvrRecKeyState] = static_cast<unsigned>(m_state);
    j[kPduSvrRecKeyLayoutType] = static_cast<int32_t>(m_layoutType);
    m_json = _dump(j);
}
uint32_t CTyxPduSvrRecReq::Length() const {
    _render();
    // Header plus two prefixed strings. With {"layoutType":0,"state":1} (26 bytes) and an empty
    // profile: 3 + 28 + 2 = 33.
    return kTyxPduHeaderLength + _stringLength(m_json) + _stringLength(m_videoProfile);
}
int CTyxPduSvrRecReq::Encode(CRtMessageBlock& block) const {
    if (CTyxPduBase::Encode(block) != 0) return kTyxPduCodecError;
    CRtByteStream os(block);
    os << m_json << m_videoProfile;
    return _result(os);
}
int CTyxPduSvrRecReq::Decode(CRtMessageBlock& block) {
    if (CTyxPduBase::Decode(block) != 0) return kTyxPduCodecError;
    CRtByteStream is(block);
    const std::string text = _readText(is);
    json j;
    // Unlike the JSON-only classes, a body that is not an object does not end the decode; the
    // profile is still read and the result rests on the stream alone.
    if (is.IsReadGood() && _parseBody(text, j)) {
        // The temporaries start from the current values so a missing key keeps the field, and they
        // exist because _takeInteger needs an integer field, not an enum.
        uint8_t state = m_state;
        int32_t layout = m_layoutType;
        _takeInteger(j, kPduSvrRecKeyState, state);
        _takeInteger(j, kPduSvrRecKeyLayoutType, layout);
        m_state = static_cast<TyxRecordState>(state);
        m_layoutType = static_cast<TyxSvrRecordLayoutType>(layout);
    }
    // If the JSON string read already failed, this read fails too and the decode returns
    // kTyxPduCodecError.
    is.ReadString(m_videoProfile);
    return _result(is);
}

// ---- 4 layout ----

CTyxPduLayout::CTyxPduLayout() : CTyxPduJson(kTyxPduLayout) {}
CTyxPduLayout::CTyxPduLayout(const char* layout, int layoutType)
    : CTyxPduJson(kTyxPduLayout), m_layoutType(layoutType) {
    SetLayout(layout);
}
// Only the layout type is in the JSON; the layout text travels as its own string ahead of it.
void CTyxPduLayout::_render() const {
    json j = json::object();
    j[kPduSvrRecKeyLayoutType] = m_layoutType;
    m_json = _dump(j);
}
uint32_t CTyxPduLayout::Length() const {
    _render();
    // Encode's order is the reverse of the request PDUs: layout text first, JSON second, and
    // Decode reads them in that same order.
    return kTyxPduHeaderLength + _stringLength(m_layout) + _stringLength(m_json);
}
int CTyxPduLayout::Encode(CRtMessageBlock& block) const {
    if (CTyxPduBase::Encode(block) != 0) return kTyxPduCodecError;
    CRtByteStream os(block);
    os << m_layout << m_json;
    return _result(os);
}
int CTyxPduLayout::Decode(CRtMessageBlock& block) {
    if (CTyxPduBase::Decode(block) != 0) return kTyxPduCodecError;
    CRtByteStream is(block);
    is.ReadString(m_layout);
    const std::string text = _readText(is);
    // Both strings must be present; a short block fails before any parse.
    if (!is.IsReadGood()) return kTyxPduCodecError;
    json j;
    // _takeNumber accepts a float here, so a layoutType of 2.0 or 2.7 sets 2.
    if (_parseBody(text, j)) _takeNumber(j, kPduSvrRecKeyLayoutType, m_layoutType);
    return 0;
}

// ---- 5 server-recording answer ----

CTyxPduSvrRecResp::CTyxPduSvrRecResp() : CTyxPduJson(kTyxPduSvrRecResp) {}
CTyxPduSvrRecResp::CTyxPduSvrRecResp(TyxRecordState state) : CTyxPduJson(kTyxPduSvrRecResp), m_state(state) {}
void CTyxPduSvrRecResp::_render() const {
    json j = json::object();
    j[kPduSvrRecKeyState] = static_cast<unsigned>(m_state);
    m_json = _dump(j);
}
TYX_JSON_PDU_SIMPLE(CTyxPduSvrRecResp)
int CTyxPduSvrRecResp::Decode(CRtMessageBlock& block) {
    json j;
    bool parsed = false;
    if (_decodeJsonPdu(*this, block, j, parsed) != 0) return kTyxPduCodecError;
    if (parsed) {
        // The state is read through a u8 as in the request, so -1 becomes 255.
        uint8_t state = m_state;
        _takeInteger(j, kPduSvrRecKeyState, state);
        m_state = static_cast<TyxRecordState>(state);
    }
    return 0;
}

// ---- 6 share count ----

CTyxPduScreenShareCount::CTyxPduScreenShareCount() : CTyxPduJson(kTyxPduScreenShareCount) {}
CTyxPduScreenShareCount::CTyxPduScreenShareCount(uint32_t count)
    : CTyxPduJson(kTyxPduScreenShareCount), m_count(count) {}
void CTyxPduScreenShareCount::_render() const {
    json j = json::object();
    j[kPduScreenShareKeyCount] = m_count;
    m_json = _dump(j);
}
TYX_JSON_PDU_SIMPLE(CTyxPduScreenShareCount)
int CTyxPduScreenShareCount::Decode(CRtMessageBlock& block) {
    json j;
    bool parsed = false;
    if (_decodeJsonPdu(*this, block, j, parsed) != 0) return kTyxPduCodecError;
    // A negative or fractional count is not an unsigned integer and leaves m_count unchanged.
    if (parsed) _takeUnsigned(j, kPduScreenShareKeyCount, m_count);
    return 0;
}

// ---- 7 share info ----

CTyxPduScreenShareInfo::CTyxPduScreenShareInfo() : CTyxPduJson(kTyxPduScreenShareInfo) {}
CTyxPduScreenShareInfo::CTyxPduScreenShareInfo(uint64_t startTimestamp)
    : CTyxPduJson(kTyxPduScreenShareInfo), m_startTimestamp(startTimestamp) {}
void CTyxPduScreenShareInfo::_render() const {
    json j = json::object();
    // The timestamp goes out as a u64 number; width and height share their keys with the
    // whiteboard PDU.
    j[kPduScreenShareKeyTimestamp] = m_startTimestamp;
    j[kPduDataShareWidth] = m_width;
    j[kPduDataShareHeight] = m_height;
    m_json = _dump(j);
}
TYX_JSON_PDU_SIMPLE(CTyxPduScreenShareInfo)
int CTyxPduScreenShareInfo::Decode(CRtMessageBlock& block) {
    json j;
    bool parsed = false;
    if (_decodeJsonPdu(*this, block, j, parsed) != 0) return kTyxPduCodecError;
    if (parsed) {
        // _takeUnsigned reads as uint64_t, so the full timestamp range round-trips.
        _takeUnsigned(j, kPduScreenShareKeyTimestamp, m_startTimestamp);
        _takeUnsigned(j, kPduDataShareWidth, m_width);
        _takeUnsigned(j, kPduDataShareHeight, m_height);
    }
    return 0;
}

// ---- 8 live request ----

CTyxPduLiveReq::CTyxPduLiveReq() : CTyxPduJson(kTyxPduLiveReq) {}
CTyxPduLiveReq::CTyxPduLiveReq(TyxLiveReqState state, const char* videoProfile, bool intranet)
    : CTyxPduJson(kTyxPduLiveReq), m_state(state), m_intranet(intranet) {
    SetVideoProfile(videoProfile);
}
void CTyxPduLiveReq::_render() const {
    json j = json::object();
    // The request state is written and read back as a signed int32, so negative states survive the
    // round trip, unlike the u8-read record state.
    j[kPduSvrRecKeyState] = static_cast<int32_t>(m_state);
    j[kPduSvrRecKeyIntranet] = m_intranet;
    m_json = _dump(j);
}
uint32_t CTyxPduLiveReq::Length() const {
    _render();
    return kTyxPduHeaderLength + _stringLength(m_json) + _stringLength(m_videoProfile);
}
int CTyxPduLiveReq::Encode(CRtMessageBlock& block) const {
    if (CTyxPduBase::Encode(block) != 0) return kTyxPduCodecError;
    CRtByteStream os(block);
    os << m_json << m_videoProfile;
    return _result(os);
}
int CTyxPduLiveReq::Decode(CRtMessageBlock& block) {
    if (CTyxPduBase::Decode(block) != 0) return kTyxPduCodecError;
    CRtByteStream is(block);
    const std::string text = _readText(is);
    json j;
    if (is.IsReadGood() && _parseBody(text, j)) {
        int32_t state = m_state;
        _takeInteger(j, kPduSvrRecKeyState, state);
        m_state = static_cast<TyxLiveReqState>(state);
        // intranet must be a JSON boolean; a number leaves it unchanged.
        _takeBool(j, kPduSvrRecKeyIntranet, m_intranet);
    }
    // This read happens even when the JSON was not an object, and it fails if the JSON string read
    // already failed.
    is.ReadString(m_videoProfile);
    return _result(is);
}

// ---- 9 live answer ----

CTyxPduLiveResp::CTyxPduLiveResp() : CTyxPduJson(kTyxPduLiveResp) {}
CTyxPduLiveResp::CTyxPduLiveResp(TyxLiveReqState requestState)
    : CTyxPduJson(kTyxPduLiveResp), m_requestState(requestState) {}
void CTyxPduLiveResp::_render() const {
    json j = json::object();
    j[kPduLiveKeyReqState] = static_cast<int32_t>(m_requestState);
    // m_curState and m_result have no constructor argument; they go out as their setters left
    // them, or as kNotLive and 0.
    j[kPduLiveKeyState] = static_cast<int32_t>(m_curState);
    j[kPduLiveKeyResult] = m_result;
    m_json = _dump(j);
}
TYX_JSON_PDU_SIMPLE(CTyxPduLiveResp)
int CTyxPduLiveResp::Decode(CRtMessageBlock& block) {
    json j;
    bool parsed = false;
    if (_decodeJsonPdu(*this, block, j, parsed) != 0) return kTyxPduCodecError;
    if (parsed) {
        int32_t req = m_requestState;
        int32_t cur = m_curState;
        _takeInteger(j, kPduLiveKeyReqState, req);
        _takeInteger(j, kPduLiveKeyState, cur);
        // The result goes through _takeNumber, so 1.5 is taken as 1 and a value beyond the int32
        // range is skipped.
        _takeNumber(j, kPduLiveKeyResult, m_result);
        m_requestState = static_cast<TyxLiveReqState>(req);
        // Any int32 is cast into LiveState, including values other than the three named ones.
        m_curState = static_cast<LiveState>(cur);
    }
    return 0;
}

// ---- 10 whiteboard info ----

CTyxPduWhiteboardInfo::CTyxPduWhiteboardInfo() : CTyxPduJson(kTyxPduWhiteboardInfo) {}
// A null name is stored as an empty string, not as the default name.
CTyxPduWhiteboardInfo::CTyxPduWhiteboardInfo(uint32_t width, uint32_t height, const char* name, bool share)
    : CTyxPduJson(kTyxPduWhiteboardInfo), m_width(width), m_height(height), m_name(name ? name : ""),
      m_share(share) {}
void CTyxPduWhiteboardInfo::_render() const {
    json j = json::object();
    j[kPduDataShareWidth] = m_width;
    j[kPduDataShareHeight] = m_height;
    j[kPduWhiteboardName] = m_name;
    j[kPduWhiteboardShare] = m_share;
    m_json = _dump(j);
}
TYX_JSON_PDU_SIMPLE(CTyxPduWhiteboardInfo)
int CTyxPduWhiteboardInfo::Decode(CRtMessageBlock& block) {
    json j;
    bool parsed = false;
    if (_decodeJsonPdu(*this, block, j, parsed) != 0) return kTyxPduCodecError;
    if (parsed) {
        // Missing keys keep the defaults 1920, 1080, "whiteboard-default" and true on a
        // default-constructed PDU.
        _takeUnsigned(j, kPduDataShareWidth, m_width);
        _takeUnsigned(j, kPduDataShareHeight, m_height);
        _takeString(j, kPduWhiteboardName, m_name);
        _takeBool(j, kPduWhiteboardShare, m_share);
    }
    return 0;
}

// ---- 11 whiteboard id ----

CTyxPduWhiteboardID::CTyxPduWhiteboardID() : CTyxPduJson(kTyxPduWhiteboardID) {}
CTyxPduWhiteboardID::CTyxPduWhiteboardID(uint32_t id) : CTyxPduJson(kTyxPduWhiteboardID), m_id(id) {}
void CTyxPduWhiteboardID::_render() const {
    json j = json::object();
    j[kPduWhiteboardID] = m_id;
    m_json = _dump(j);
}
TYX_JSON_PDU_SIMPLE(CTyxPduWhiteboardID)
int CTyxPduWhiteboardID::Decode(CRtMessageBlock& block) {
    json j;
    bool parsed = false;
    if (_decodeJsonPdu(*this, block, j, parsed) != 0) return kTyxPduCodecError;
    // Only a non-negative integer id is taken.
    if (parsed) _takeUnsigned(j, kPduWhiteboardID, m_id);
    return 0;
}

// ---- 12 annotation image ----

CTyxPduScreenShareAntBKImg::CTyxPduScreenShareAntBKImg() : CTyxPduBase(kTyxPduScreenShareAntBKImg) {}
// Delegates with pageId 0 and strokeId 0, which are still encoded.
CTyxPduScreenShareAntBKImg::CTyxPduScreenShareAntBKImg(uint32_t userId, uint64_t annotationId, int width,
                                                       int height, int length, const uint8_t* data)
    : CTyxPduScreenShareAntBKImg(userId, annotationId, 0, 0, width, height, length, data) {}
CTyxPduScreenShareAntBKImg::CTyxPduScreenShareAntBKImg(uint32_t userId, uint64_t annotationId,
                                                       uint64_t pageId, uint32_t strokeId, int width,
                                                       int height, int length, const uint8_t* data)
    : CTyxPduBase(kTyxPduScreenShareAntBKImg), m_userId(userId), m_annotationId(annotationId), m_width(width),
      m_height(height), m_length(length), m_image(_copy(data, length)), m_pageId(pageId),
      m_strokeId(strokeId) {
    // Without bytes there is no image, whatever length was claimed.
    if (length > 0 && !data) m_length = 0;
}
uint32_t CTyxPduScreenShareAntBKImg::Length() const {
    // The 36 fixed bytes are userId 4, annotationId 8, width 4, height 4, length 4, pageId 8 and
    // strokeId 4.
    return kTyxPduHeaderLength + 36 + static_cast<uint32_t>(m_image.size());
}
int CTyxPduScreenShareAntBKImg::Encode(CRtMessageBlock& block) const {
    if (CTyxPduBase::Encode(block) != 0) return kTyxPduCodecError;
    CRtByteStream os(block);
    // The reader takes exactly m_length image bytes after this field, so the declared length and
    // the written bytes must agree for pageId and strokeId to land right.
    os << m_userId << m_annotationId << m_width << m_height << m_length;
    if (!m_image.empty()) os.Write(m_image.data(), static_cast<uint32_t>(m_image.size()));
    // pageId and strokeId follow the image bytes, so a reader reaches them only after skipping the
    // image.
    os << m_pageId << m_strokeId;
    return _result(os);
}
int CTyxPduScreenShareAntBKImg::Decode(CRtMessageBlock& block) {
    if (CTyxPduBase::Decode(block) != 0) return kTyxPduCodecError;
    CRtByteStream is(block);
    is >> m_userId >> m_annotationId >> m_width >> m_height >> m_length;
    // The image length comes from the message and is checked against what is left in the block
    // before any allocation.
    if (is.IsReadGood()) _readBytes(is, block, m_length, m_image);
    is >> m_pageId >> m_strokeId;
    return _result(is);
}

// ---- 13 cursor ----

CTyxPduScreenShareCursor::CTyxPduScreenShareCursor() : CTyxPduBase(kTyxPduScreenShareCursor) {}
CTyxPduScreenShareCursor::CTyxPduScreenShareCursor(uint32_t userId, int shareCount, int length,
                                                   const uint8_t* data)
    : CTyxPduBase(kTyxPduScreenShareCursor), m_userId(userId), m_shareCount(shareCount), m_length(length),
      m_cursor(_copy(data, length)) {
    // As with the annotation image, a positive length without data is reset to 0 to match the
    // empty cursor bytes.
    if (length > 0 && !data) m_length = 0;
}
uint32_t CTyxPduScreenShareCursor::Length() const {
    // The 12 fixed bytes are userId, shareCount and length, 4 each.
    return kTyxPduHeaderLength + 12 + static_cast<uint32_t>(m_cursor.size());
}
int CTyxPduScreenShareCursor::Encode(CRtMessageBlock& block) const {
    if (CTyxPduBase::Encode(block) != 0) return kTyxPduCodecError;
    CRtByteStream os(block);
    os << m_userId << m_shareCount << m_length;
    if (!m_cursor.empty()) os.Write(m_cursor.data(), static_cast<uint32_t>(m_cursor.size()));
    return _result(os);
}
int CTyxPduScreenShareCursor::Decode(CRtMessageBlock& block) {
    if (CTyxPduBase::Decode(block) != 0) return kTyxPduCodecError;
    CRtByteStream is(block);
    is >> m_userId >> m_shareCount >> m_length;
    // Same bounds check as the image: a declared length beyond the block fails the decode with no
    // cursor bytes.
    if (is.IsReadGood()) _readBytes(is, block, m_length, m_cursor);
    return _result(is);
}

// ---- 14 mouse ----

CTyxPduScreenShareMouse::CTyxPduScreenShareMouse() : CTyxPduJson(kTyxPduScreenShareMouse) {}
CTyxPduScreenShareMouse::CTyxPduScreenShareMouse(uint32_t userId, int mouseIndex, int x, int y)
    : CTyxPduJson(kTyxPduScreenShareMouse), m_userId(userId), m_mouseIndex(mouseIndex), m_x(x), m_y(y) {}
void CTyxPduScreenShareMouse::_render() const {
    json j = json::object();
    // The user id reuses the roster's "uid" key.
    j[kPduRosterKeyUid] = m_userId;
    j[kPduScreenControlMouseIndex] = m_mouseIndex;
    j[kPduScreenControlMouseX] = m_x;
    j[kPduScreenControlMouseY] = m_y;
    m_json = _dump(j);
}
TYX_JSON_PDU_SIMPLE(CTyxPduScreenShareMouse)
int CTyxPduScreenShareMouse::Decode(CRtMessageBlock& block) {
    json j;
    bool parsed = false;
    if (_decodeJsonPdu(*this, block, j, parsed) != 0) return kTyxPduCodecError;
    if (parsed) {
        _takeUnsigned(j, kPduRosterKeyUid, m_userId);
        // Only non-negative integers are taken for the index and coordinates, each cut to 32 bits.
        _takeUnsigned(j, kPduScreenControlMouseIndex, m_mouseIndex);
        _takeUnsigned(j, kPduScreenControlMouseX, m_x);
        _takeUnsigned(j, kPduScreenControlMouseY, m_y);
    }
    return 0;
}

#undef TYX_JSON_PDU_SIMPLE

}  // namespace tyx
