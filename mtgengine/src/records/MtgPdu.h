// The meeting-state records kept under "/Mtg" in the shared data tree. Each resource's payload is one
// record: u16 type, u8 version (1), u16 text length n, then n bytes of a compact JSON object whose keys are
// in ascending byte order. Readers take any JSON object and only values whose JSON type fits; other values
// leave the field at the default the reader set. The resource path, not the type field, says which record a
// payload holds. Engine thread only; records are short-lived values.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "mtg/MtgTypes.h"

class CRtMessageBlock;

namespace mtg {

// Record types.
enum MtgPduType : uint16_t {
    kMtgPduGlobalOption = 3,
    kMtgPduMtgSynchr = 4,
    kMtgPduMtgRole = 5,
    kMtgPduSyncLayout = 6,
    kMtgPduMtgInfo = 7,
    kMtgPduMtgPermission = 8,
    kMtgPduSyncInfo = 9,
    kMtgPduCallRoll = 10,
    kMtgPduExamination = 11,
    kMtgPduMtgState = 12,
    kMtgPduLockScreen = 13,
    kMtgPduChatPermission = 14,
    kMtgPduMtgSortedUserList = 15,
};

inline constexpr uint8_t kMtgPduVersion = 1;
inline constexpr uint32_t kMtgPduHeadSize = 5;
// The longest JSON text a record carries.
inline constexpr uint32_t kMtgPduMaxText = 32766;

// Paths of the meeting state.
inline constexpr const char* kServerPathMtg = "/Mtg";
inline constexpr const char* kServerPathHost = "/Mtg/Host";
inline constexpr const char* kServerPathPresenter = "/Mtg/Presenter";
inline constexpr const char* kServerPathSyncer = "/Mtg/Syncer";
inline constexpr const char* kServerPathGlobalOption = "/Mtg/GlobalOption";
inline constexpr const char* kServerPathMtgSyncLayout = "/Mtg/MtgSyncLayout";
inline constexpr const char* kServerPathMtgSynchr = "/Mtg/MtgSynchr";
inline constexpr const char* kServerPathMtgInfo = "/Mtg/Info";
inline constexpr const char* kServerPathAntPermissionSS = "/Mtg/MtgAntPermission/ss";
inline constexpr const char* kServerPathAntPermissionWB = "/Mtg/MtgAntPermission/wb";
inline constexpr const char* kServerPathShareSSPermission = "/Mtg/MtgShareSSPermission";
inline constexpr const char* kServerPathShareWBPermission = "/Mtg/MtgShareWBPermission";
inline constexpr const char* kServerPathMtgSyncInfo = "/Mtg/MtgSyncInfo";
inline constexpr const char* kServerPathCallRoll = "/Mtg/CallRoll";
inline constexpr const char* kServerPathExamination = "/Mtg/Examination";
inline constexpr const char* kServerPathMtgState = "/Mtg/MtgState";
inline constexpr const char* kServerPathLockScreen = "/Mtg/LockScreen";
inline constexpr const char* kServerPathChatPermission = "/Mtg/ChatPermission";
inline constexpr const char* kServerPathSortedUserList = "/Mtg/MtgSortedUserlist";
inline constexpr const char* kServerPathAudioLimiter = "/Mtg/ALimiter";
inline constexpr const char* kServerPathVideoLimiter = "/Mtg/VLimiter";

// Which fields a global-option write changes ("ur").
enum GLOBALOPTION_MODIFYRANGE : uint32_t {
    kGlobalOptionRangePermission = 1,
    kGlobalOptionRangeControl = 2,
    kGlobalOptionRangePresenterPermission = 3,
    kGlobalOptionRangeFlag = 5,
};

// The tag a video source's limiter unit is held under: a 31-bit hash of its source id (each byte taken as a
// signed 8-bit value, h = h * 131 + c). 0 is never sent: it goes out as 0xFFFFFFFF, see MtgLimiterTag.
uint32_t MtgSourceIdHash(const std::string& sourceId);
// The tag as written and as it comes back: the hash, with 0 written as 0xFFFFFFFF.
uint32_t MtgLimiterTag(const std::string& sourceId);

class CMtgPduBase {
public:
    explicit CMtgPduBase(uint16_t type) : m_type(type) {}
    virtual ~CMtgPduBase() = default;
    // Writes the 3-byte head: type, version. 0 or 10001.
    virtual int Encode(CRtMessageBlock& block) const;
    // Reads the 3-byte head. 0 or 10001.
    virtual int Decode(CRtMessageBlock& block);
    // The head's size.
    virtual int Length() const { return 3; }
    // The whole record's size.
    virtual int Length() { return static_cast<const CMtgPduBase*>(this)->Length(); }

    uint8_t version() const { return m_version; }
    uint16_t type() const { return m_type; }

protected:
    uint8_t m_version = kMtgPduVersion;
    uint16_t m_type;
};

// What every record class shares: the JSON text, built from the fields and read back into them.
class CMtgPduJson : public CMtgPduBase {
public:
    using CMtgPduBase::Encode;
    using CMtgPduBase::Length;
    explicit CMtgPduJson(uint16_t type) : CMtgPduBase(type) {}
    // Builds the text and answers 5 + its byte length.
    int Length() override;
    // Appends the record to the block: 0, or 10001 when the block is too small or the text too long.
    int Encode(CRtMessageBlock& block);
    // Reads one record from the block's read position: 0, or 10001 for a short head, a declared length
    // above 32766 or past the data (the fields are then left as they were). A text that is not a JSON
    // object, or values of other JSON types, are logged and leave the fields they concern alone.
    int Decode(CRtMessageBlock& block) override;
    // The last built text.
    const std::string& text() const { return m_text; }
    // Builds the JSON text from the fields.
    void _jsonEncode();

protected:
    virtual void _toJson(nlohmann::json& j) const = 0;
    // Reads the keys in table order; may throw the JSON library's errors, which end the reading.
    virtual void _fromJson(const nlohmann::json& j) = 0;

    std::string m_text;
};

// Type 3, "/Mtg/GlobalOption".
class CMtgPduGlobalOption : public CMtgPduJson {
public:
    CMtgPduGlobalOption() : CMtgPduJson(kMtgPduGlobalOption) {}
    uint32_t globalPermission = 0;
    uint32_t globalControl = 0;
    uint32_t presenterPermission = 0;
    uint32_t permissionChange = 0;
    uint32_t globalFlag = 0;
    uint32_t updateRange = 0;

protected:
    void _toJson(nlohmann::json& j) const override;
    void _fromJson(const nlohmann::json& j) override;
};

// Type 4, "/Mtg/MtgSynchr".
class CMtgPduMtgSynchr : public CMtgPduJson {
public:
    CMtgPduMtgSynchr() : CMtgPduJson(kMtgPduMtgSynchr) {}
    bool sync = false;
    uint32_t syncType = kMtgSyncFreeDefault;

protected:
    void _toJson(nlohmann::json& j) const override;
    void _fromJson(const nlohmann::json& j) override;
};

// Type 5, "/Mtg/Host", "/Mtg/Presenter", "/Mtg/Syncer".
class CMtgPduMtgRole : public CMtgPduJson {
public:
    CMtgPduMtgRole() : CMtgPduJson(kMtgPduMtgRole) {}
    uint32_t uid = 0;

protected:
    void _toJson(nlohmann::json& j) const override;
    void _fromJson(const nlohmann::json& j) override;
};

// Type 6, "/Mtg/MtgSyncLayout".
class CMtgPduSyncLayout : public CMtgPduJson {
public:
    CMtgPduSyncLayout() : CMtgPduJson(kMtgPduSyncLayout) {}
    MtgSyncLayout layout;
    uint32_t fromUid = 0;

protected:
    void _toJson(nlohmann::json& j) const override;
    void _fromJson(const nlohmann::json& j) override;
};

// Type 7, "/Mtg/Info".
class CMtgPduMtgInfo : public CMtgPduJson {
public:
    CMtgPduMtgInfo() : CMtgPduJson(kMtgPduMtgInfo) {}
    uint64_t openTime = 0;

protected:
    void _toJson(nlohmann::json& j) const override;
    void _fromJson(const nlohmann::json& j) override;
};

// Type 8, the annotation and sharing permissions.
class CMtgPduMtgPermission : public CMtgPduJson {
public:
    CMtgPduMtgPermission() : CMtgPduJson(kMtgPduMtgPermission) {}
    bool allowed = false;
    MtgDataType dataType = static_cast<MtgDataType>(-1);

protected:
    void _toJson(nlohmann::json& j) const override;
    void _fromJson(const nlohmann::json& j) override;
};

// Type 9, "/Mtg/MtgSyncInfo" (written by the whiteboard module).
class CMtgPduSyncInfo : public CMtgPduJson {
public:
    CMtgPduSyncInfo() : CMtgPduJson(kMtgPduSyncInfo) { info.module = -1; }
    MtgSyncInfo info;

protected:
    void _toJson(nlohmann::json& j) const override;
    void _fromJson(const nlohmann::json& j) override;
};

// Types 10 and 11: call roll and examination.
class CMtgPduClassroomPage : public CMtgPduJson {
public:
    using CMtgPduJson::CMtgPduJson;
    uint32_t state = 0;
    std::string hostUrl;
    std::string attendeeUrl;
    uint32_t sendUid = 0;

protected:
    void _toJson(nlohmann::json& j) const override;
    void _fromJson(const nlohmann::json& j) override;
};

class CMtgPduCallRoll : public CMtgPduClassroomPage {
public:
    CMtgPduCallRoll() : CMtgPduClassroomPage(kMtgPduCallRoll) {}
};

class CMtgPduExamination : public CMtgPduClassroomPage {
public:
    CMtgPduExamination() : CMtgPduClassroomPage(kMtgPduExamination) {}
};

// Type 12, "/Mtg/MtgState".
class CMtgPduMtgState : public CMtgPduJson {
public:
    CMtgPduMtgState() : CMtgPduJson(kMtgPduMtgState) {}
    MtgState state = static_cast<MtgState>(0);
    uint64_t timestamp = 0;

protected:
    void _toJson(nlohmann::json& j) const override;
    void _fromJson(const nlohmann::json& j) override;
};

// Type 13, "/Mtg/LockScreen".
class CMtgPduLockScreen : public CMtgPduJson {
public:
    CMtgPduLockScreen() : CMtgPduJson(kMtgPduLockScreen) {}
    bool lock = false;

protected:
    void _toJson(nlohmann::json& j) const override;
    void _fromJson(const nlohmann::json& j) override;
};

// Type 14, "/Mtg/ChatPermission".
class CMtgPduChatPermission : public CMtgPduJson {
public:
    CMtgPduChatPermission() : CMtgPduJson(kMtgPduChatPermission) {}
    MtgChatPermission permission = static_cast<MtgChatPermission>(0);

protected:
    void _toJson(nlohmann::json& j) const override;
    void _fromJson(const nlohmann::json& j) override;
};

// Type 15, "/Mtg/MtgSortedUserlist".
class CMtgPduMtgSortedUserList : public CMtgPduJson {
public:
    CMtgPduMtgSortedUserList() : CMtgPduJson(kMtgPduMtgSortedUserList) {}
    uint32_t fromUid = 0;
    std::string list;

protected:
    void _toJson(nlohmann::json& j) const override;
    void _fromJson(const nlohmann::json& j) override;
};

}  // namespace mtg
