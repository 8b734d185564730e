// The engine's PDUs: every payload the engine keeps in the shared data tree or sends to a peer.
//
// A PDU is a 3-byte header (u16 type, u8 version 1) and a body that is either fixed binary fields or a
// compact JSON text carried as a u16-length string. Integers are little-endian.
//
// Writer: construct, call Length() (a JSON class renders and keeps its text there), make a block of
// exactly that many bytes, Encode into it. Reader: default-construct the class the path names, Decode.
// Both return 0 or kTyxPduCodecError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "room/TyxRoom.h"
#include "rtutil/RtMessageBlock.h"
#include "tyx/TyxFeatureTypes.h"

namespace tyx {

// Returned by every Encode and Decode on a short block or a failed stream; 0 means success.
constexpr int kTyxPduCodecError = 10001;
// Written by the base Encode; Decode stores whatever version arrives without checking it.
constexpr uint8_t kTyxPduVersion = 1;
// A u16 type plus a u8 version; every Length starts from this.
constexpr uint32_t kTyxPduHeaderLength = 3;

// The u16 written first in every header. These are wire values, so changing one changes what peers
// receive.
enum TyxPduType : uint16_t {
    kTyxPduRoster = 1,
    kTyxPduMessage = 2,
    kTyxPduSvrRecReq = 3,
    kTyxPduLayout = 4,
    kTyxPduSvrRecResp = 5,
    kTyxPduScreenShareCount = 6,
    kTyxPduScreenShareInfo = 7,
    kTyxPduLiveReq = 8,
    kTyxPduLiveResp = 9,
    kTyxPduWhiteboardInfo = 10,
    kTyxPduWhiteboardID = 11,
    kTyxPduScreenShareAntBKImg = 12,
    kTyxPduScreenShareCursor = 13,
    kTyxPduScreenShareMouse = 14,
};

// JSON keys.
inline constexpr const char* kPduRosterKeyUid = "uid";
// Keys are matched exactly on decode; a key spelled differently is treated as missing and the
// field keeps its value.
inline constexpr const char* kPduRosterKeyName = "name";
inline constexpr const char* kPduRosterKeyExtendedData = "ed";
// Same text as kPduLiveKeyState; the two are used by different PDUs, so they never meet in one
// object.
inline constexpr const char* kPduSvrRecKeyState = "state";
inline constexpr const char* kPduSvrRecKeyLayoutType = "layoutType";
inline constexpr const char* kPduSvrRecKeyIntranet = "intranet";
inline constexpr const char* kPduScreenShareKeyCount = "count";
inline constexpr const char* kPduScreenShareKeyTimestamp = "time";
// The width and height keys are shared by the share-info and whiteboard-info PDUs.
inline constexpr const char* kPduDataShareWidth = "width";
inline constexpr const char* kPduDataShareHeight = "height";
inline constexpr const char* kPduLiveKeyReqState = "reqState";
inline constexpr const char* kPduLiveKeyState = "state";
inline constexpr const char* kPduLiveKeyResult = "result";
inline constexpr const char* kPduWhiteboardName = "wbName";
inline constexpr const char* kPduWhiteboardShare = "wbShare";
inline constexpr const char* kPduWhiteboardID = "wbID";
inline constexpr const char* kPduScreenControlMouseIndex = "mouseIndex";
inline constexpr const char* kPduScreenControlMouseX = "mouseX";
inline constexpr const char* kPduScreenControlMouseY = "mouseY";

// Holds only the header; derived classes call its Encode and Decode first, then handle their own
// body.
class CTyxPduBase {
public:
    // The default type 0 is none of TyxPduType's values until a derived constructor passes one.
    explicit CTyxPduBase(uint16_t type = 0) : m_type(type) {}
    virtual ~CTyxPduBase() = default;
    // The header alone.
    virtual int Encode(CRtMessageBlock& block) const;
    // Stores both header fields only when all 3 bytes are present.
    virtual int Decode(CRtMessageBlock& block);
    // Derived classes add their body sizes to this.
    virtual uint32_t Length() const { return kTyxPduHeaderLength; }

    uint16_t GetType() const { return m_type; }
    uint8_t GetVersion() const { return m_version; }

protected:
    // Set by the constructor and replaced by whatever type Decode reads.
    uint16_t m_type;
    uint8_t m_version = kTyxPduVersion;
};

// Base of the classes whose body is (or holds) a JSON text. Length() renders the text and keeps it;
// Encode writes the kept text.
class CTyxPduJson : public CTyxPduBase {
public:
    using CTyxPduBase::CTyxPduBase;
    // The text from the last Length call; empty before the first one.
    const std::string& GetJsonText() const { return m_json; }

protected:
    // Renders the fields into m_json.
    virtual void _render() const = 0;
    // mutable so the const Length can render into it.
    mutable std::string m_json;
};

// 1: one roster entry.
class CTyxPduRoster : public CTyxPduJson {
public:
    CTyxPduRoster();
    CTyxPduRoster(uint32_t uid, const char* name);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    // Setters on the JSON classes reach the wire only after Length runs again and re-renders the
    // text.
    void SetUid(uint32_t uid) { m_user.uid = uid; }
    uint32_t GetUid() const { return m_user.uid; }
    // Null becomes an empty string, so the JSON name is always a string.
    void SetName(const char* name) { m_user.name = name ? name : ""; }
    const std::string& GetName() const { return m_user.name; }
    void SetExtendedData(const char* data) { m_extendedData = data ? data : ""; }
    const std::string& GetExtendedData() const { return m_extendedData; }
    // Returns a mutable reference; changes made through it go into the next render.
    TyxUser& GetUser() { return m_user; }

private:
    void _render() const override;
    TyxUser m_user;
    std::string m_extendedData;
};

// 2: a message between participants. Owns a copy of its bytes.
class CTyxPduMessage : public CTyxPduBase {
public:
    CTyxPduMessage();
    // Copies size bytes from data; null data gives empty bytes.
    CTyxPduMessage(uint32_t msgId, uint32_t sender, const uint8_t* data, uint32_t size);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    // Replaces the owned bytes with a copy; null data or size 0 empties them.
    void SetData(const uint8_t* data, uint32_t size);
    uint32_t GetMsgID() const { return m_msgId; }
    void SetMsgID(uint32_t id) { m_msgId = id; }
    uint32_t GetSender() const { return m_sender; }
    void SetSender(uint32_t sender) { m_sender = sender; }
    uint32_t GetDataSize() const { return static_cast<uint32_t>(m_data.size()); }
    // Resizes the owned bytes (new bytes are zero), so the size on the wire always matches them.
    void SetDataSize(uint32_t size) { m_data.resize(size); }
    // nullptr when there are no bytes, never a pointer to an empty buffer.
    const uint8_t* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }

private:
    uint32_t m_msgId = 0;
    uint32_t m_sender = 0;
    std::vector<uint8_t> m_data;
};

// 3: a server-recording request; JSON, then the video profile text.
class CTyxPduSvrRecReq : public CTyxPduJson {
public:
    CTyxPduSvrRecReq();
    CTyxPduSvrRecReq(TyxRecordState state, TyxSvrRecordLayoutType layoutType, const char* videoProfile);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    TyxRecordState GetState() const { return m_state; }
    void SetState(TyxRecordState state) { m_state = state; }
    // There is no setter; the layout type comes from the constructor or from Decode.
    TyxSvrRecordLayoutType GetLayoutType() const { return m_layoutType; }
    // Null becomes an empty profile, sent as a 2-byte empty string.
    void SetVideoProfile(const char* profile) { m_videoProfile = profile ? profile : ""; }
    const std::string& GetVideoProfile() const { return m_videoProfile; }

private:
    void _render() const override;
    // A decode keeps these defaults when the JSON lacks the key or is not an object.
    TyxRecordState m_state = kRecordStateNone;
    TyxSvrRecordLayoutType m_layoutType = kSvrRecordLayoutCustom;
    std::string m_videoProfile;
};

// 4: a recording or live layout; the layout text (carried unread), then JSON.
class CTyxPduLayout : public CTyxPduJson {
public:
    CTyxPduLayout();
    CTyxPduLayout(const char* layout, int layoutType);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    void SetLayout(const char* layout) { m_layout = layout ? layout : ""; }
    const std::string& GetLayout() const { return m_layout; }
    int GetLayoutType() const { return m_layoutType; }

private:
    void _render() const override;
    std::string m_layout;
    // Read back with _takeNumber, so a float in the JSON is accepted, truncated.
    int32_t m_layoutType = 0;
};

// 5: the recording server's answer.
class CTyxPduSvrRecResp : public CTyxPduJson {
public:
    CTyxPduSvrRecResp();
    explicit CTyxPduSvrRecResp(TyxRecordState state);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    TyxRecordState GetState() const { return m_state; }
    void SetState(TyxRecordState state) { m_state = state; }

private:
    void _render() const override;
    TyxRecordState m_state = kRecordStateNone;
};

// 6: share count or annotation count.
class CTyxPduScreenShareCount : public CTyxPduJson {
public:
    CTyxPduScreenShareCount();
    explicit CTyxPduScreenShareCount(uint32_t count);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    uint32_t GetCount() const { return m_count; }
    void SetCount(uint32_t count) { m_count = count; }

private:
    void _render() const override;
    uint32_t m_count = 0;
};

// 7: the sharer's screen.
class CTyxPduScreenShareInfo : public CTyxPduJson {
public:
    CTyxPduScreenShareInfo();
    explicit CTyxPduScreenShareInfo(uint64_t startTimestamp);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    uint64_t GetStartTimestamp() const { return m_startTimestamp; }
    void SetStartTimestamp(uint64_t ts) { m_startTimestamp = ts; }
    uint32_t getScreenWidth() const { return m_width; }
    void setScreenWidth(uint32_t w) { m_width = w; }
    uint32_t getScreenHeight() const { return m_height; }
    void setScreenHeight(uint32_t h) { m_height = h; }

private:
    void _render() const override;
    uint64_t m_startTimestamp = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

// 8: a live-streaming request; JSON, then the video profile text.
class CTyxPduLiveReq : public CTyxPduJson {
public:
    CTyxPduLiveReq();
    CTyxPduLiveReq(TyxLiveReqState state, const char* videoProfile, bool intranet);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    TyxLiveReqState GetState() const { return m_state; }
    void SetState(TyxLiveReqState state) { m_state = state; }
    void SetVideoProfile(const char* profile) { m_videoProfile = profile ? profile : ""; }
    const std::string& GetVideoProfile() const { return m_videoProfile; }
    void SetIntranet(bool on) { m_intranet = on; }
    bool GetIntranet() const { return m_intranet; }

private:
    void _render() const override;
    TyxLiveReqState m_state = kLiveReqNone;
    std::string m_videoProfile;
    bool m_intranet = false;
};

// 9: the live server's answer.
class CTyxPduLiveResp : public CTyxPduJson {
public:
    // Sent as the int32 "state" value; a decoded value outside these three is kept as it is.
    enum LiveState : int32_t { kNotLive = 0, kLive = 1, kConnecting = 2 };

    CTyxPduLiveResp();
    explicit CTyxPduLiveResp(TyxLiveReqState requestState);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    TyxLiveReqState GetRequestState() const { return m_requestState; }
    void SetRequestState(TyxLiveReqState s) { m_requestState = s; }
    LiveState GetCurLiveState() const { return m_curState; }
    void SetCurLiveState(LiveState s) { m_curState = s; }
    int GetResult() const { return m_result; }
    void SetResult(int r) { m_result = r; }

private:
    void _render() const override;
    TyxLiveReqState m_requestState = kLiveReqNone;
    LiveState m_curState = kNotLive;
    // Read with _takeNumber, so a fractional result is truncated.
    int32_t m_result = 0;
};

// 10: a new whiteboard.
class CTyxPduWhiteboardInfo : public CTyxPduJson {
public:
    CTyxPduWhiteboardInfo();
    CTyxPduWhiteboardInfo(uint32_t width, uint32_t height, const char* name, bool share);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    uint32_t getWhiteboardWidth() const { return m_width; }
    uint32_t getWhiteboardHeight() const { return m_height; }
    const std::string& getWhiteboardName() const { return m_name; }
    bool getWhiteboardShare() const { return m_share; }

private:
    void _render() const override;
    // A default-constructed PDU sends these, and a decode whose JSON lacks the keys keeps them.
    uint32_t m_width = 1920;
    uint32_t m_height = 1080;
    std::string m_name = "whiteboard-default";
    bool m_share = true;
};

// 11: the last whiteboard id.
class CTyxPduWhiteboardID : public CTyxPduJson {
public:
    CTyxPduWhiteboardID();
    explicit CTyxPduWhiteboardID(uint32_t id);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    uint32_t getWhiteboardID() const { return m_id; }

private:
    void _render() const override;
    uint32_t m_id = 0;
};

// 12: an image added to an annotation page. Owns a copy of the image bytes.
class CTyxPduScreenShareAntBKImg : public CTyxPduBase {
public:
    CTyxPduScreenShareAntBKImg();
    CTyxPduScreenShareAntBKImg(uint32_t userId, uint64_t annotationId, int width, int height, int length,
                               const uint8_t* data);
    CTyxPduScreenShareAntBKImg(uint32_t userId, uint64_t annotationId, uint64_t pageId, uint32_t strokeId,
                               int width, int height, int length, const uint8_t* data);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    uint32_t getUserId() const { return m_userId; }
    uint64_t getSSAntId() const { return m_annotationId; }
    uint64_t getPageId() const { return m_pageId; }
    uint32_t getStrokeId() const { return m_strokeId; }
    int getImgWidth() const { return m_width; }
    int getImgHeight() const { return m_height; }
    // The declared length, which can be 0 or negative; getImageData is nullptr in both cases.
    int getImgLenght() const { return m_length; }
    const uint8_t* getImageData() const { return m_image.empty() ? nullptr : m_image.data(); }

private:
    uint32_t m_userId = 0;
    uint64_t m_annotationId = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_length = 0;
    std::vector<uint8_t> m_image;  // m_length bytes when m_length > 0
    // Encoded after the image bytes, not with the other fixed fields.
    uint64_t m_pageId = 0;
    uint32_t m_strokeId = 0;
};

// 13: a cursor image. Owns a copy of the cursor bytes.
class CTyxPduScreenShareCursor : public CTyxPduBase {
public:
    CTyxPduScreenShareCursor();
    CTyxPduScreenShareCursor(uint32_t userId, int shareCount, int length, const uint8_t* data);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    uint32_t getUserId() const { return m_userId; }
    int getShareCount() const { return m_shareCount; }
    // The declared length; getCursorData is nullptr whenever no bytes are held.
    int getCursorLength() const { return m_length; }
    const uint8_t* getCursorData() const { return m_cursor.empty() ? nullptr : m_cursor.data(); }

private:
    uint32_t m_userId = 0;
    int32_t m_shareCount = 0;
    int32_t m_length = 0;
    std::vector<uint8_t> m_cursor;
};

// 14: a remote mouse position.
class CTyxPduScreenShareMouse : public CTyxPduJson {
public:
    CTyxPduScreenShareMouse();
    CTyxPduScreenShareMouse(uint32_t userId, int mouseIndex, int x, int y);
    int Decode(CRtMessageBlock& block) override;
    uint32_t Length() const override;
    int Encode(CRtMessageBlock& block) const override;

    uint32_t getUserId() const { return m_userId; }
    int getMouseIdx() const { return m_mouseIndex; }
    int getXPos() const { return m_x; }
    int getYPos() const { return m_y; }

private:
    void _render() const override;
    uint32_t m_userId = 0;
    int32_t m_mouseIndex = 0;
    int32_t m_x = 0;
    int32_t m_y = 0;
};

}  // namespace tyx
