// Fuzz target: the meeting-state records and the control object's "/Mtg" dispatcher on changes as any
// participant could write them. The input is a sequence of changes, each: u8 action, u8 kind (bit 0: a
// limiter answer instead of a resource change, bits 1-7: the result of that answer), u8 path length, the
// path bytes, u16 payload length (little-endian), the payload. Every payload is also read by each record
// class directly, then encoded again; a change goes to the control's registered callback, with the event
// handlers reading what they are given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/MtgConfig.h"
#include "control/MtgControlImpl.h"
#include "oxem/oxem.h"
#include "records/MtgPdu.h"
#include "rtutil/RtLog.h"
#include "rtutil/RtMessageBlock.h"
#include "user/MtgUserManagerImpl.h"

namespace {

class QuietLog : public IRtLogSink {
public:
    void OnLog(int, const char*) override {}
};

size_t g_seen = 0;
void See(const char* text) { g_seen += text ? std::string(text).size() : 0; }

class Edu : public mtg::IEduControlEvHandler {
public:
    void onCallRollHostOpen(uint32_t, const char* u) override { See(u); }
    void onCallRollStart(uint32_t, const char* h, const char* a) override {
        See(h);
        See(a);
    }
    void onCallRollStop(uint32_t uid) override { g_seen += uid; }
    void onExaminationHostOpen(uint32_t, const char* u) override { See(u); }
    void onExaminationStart(uint32_t, const char* h, const char* a) override {
        See(h);
        See(a);
    }
    void onExaminationStop(uint32_t uid) override { g_seen += uid; }
    void onMeetingState(mtg::MtgState s, uint64_t ts) override { g_seen += static_cast<size_t>(s) + ts; }
    void onLockScreen(bool lock) override { g_seen += lock; }
    void onChatPermission(mtg::MtgChatPermission p) override { g_seen += static_cast<size_t>(p); }
};

class Slot : public sigslot::has_slots<sigslot::single_threaded> {
public:
    void onSyncInfo(mtg::MtgSyncInfo* info) { g_seen += static_cast<size_t>(info->pageId + info->left); }
};

template <class R>
void ReadAndWriteBack(const std::string& payload) {
    R record;
    CRtMessageBlockPtr in(CRtMessageBlock::FromBytes(payload.data(), payload.size()));
    if (record.Decode(*in) != 0) return;
    const int length = record.Length();
    CRtMessageBlock out(static_cast<uint32_t>(length));
    record.Encode(out);
}

void ReadAll(const std::string& payload) {
    ReadAndWriteBack<mtg::CMtgPduGlobalOption>(payload);
    ReadAndWriteBack<mtg::CMtgPduMtgSynchr>(payload);
    ReadAndWriteBack<mtg::CMtgPduMtgRole>(payload);
    ReadAndWriteBack<mtg::CMtgPduSyncLayout>(payload);
    ReadAndWriteBack<mtg::CMtgPduMtgInfo>(payload);
    ReadAndWriteBack<mtg::CMtgPduMtgPermission>(payload);
    ReadAndWriteBack<mtg::CMtgPduSyncInfo>(payload);
    ReadAndWriteBack<mtg::CMtgPduCallRoll>(payload);
    ReadAndWriteBack<mtg::CMtgPduExamination>(payload);
    ReadAndWriteBack<mtg::CMtgPduMtgState>(payload);
    ReadAndWriteBack<mtg::CMtgPduLockScreen>(payload);
    ReadAndWriteBack<mtg::CMtgPduChatPermission>(payload);
    ReadAndWriteBack<mtg::CMtgPduMtgSortedUserList>(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietLog quiet;
    static bool once = (CRtLogCenter::GetLog()->SetSink(&quiet), true);
    (void)once;
    mtg::MtgConfig config;
    mtg::MtgUserManagerImpl users;
    users.getSelfUserInfo()->uid = 10;
    users.getSelfUserInfo()->videos.resize(2);
    users.getSelfUserInfo()->videos[0].sourceId = "cam";
    Edu edu;
    Slot slot;
    {
        // No conference: the control's own writes (limiter releases) answer 203 and send nothing.
        mtg::MtgControlImpl control(&config, nullptr, nullptr, &users);
        control.setEduControlHandler(&edu);
        control.sigModifyMeetingSyncInfo.connect(&slot, &Slot::onSyncInfo);
        size_t at = 0;
        while (at + 3 <= size) {
            const uint8_t action = data[at];
            const uint8_t kind = data[at + 1];
            const size_t pathSize = data[at + 2];
            at += 3;
            if (at + pathSize + 2 > size) break;
            std::string path(reinterpret_cast<const char*>(data + at), pathSize);
            at += pathSize;
            size_t payloadSize = data[at] | (size_t(data[at + 1]) << 8);
            at += 2;
            if (payloadSize > size - at) payloadSize = size - at;
            std::string payload(reinterpret_cast<const char*>(data + at), payloadSize);
            at += payloadSize;
            ReadAll(payload);

            OxemUpdate u;
            u.action = action;
            u.path = path;
            u.writer = u.uid = 7;
            if (!payload.empty()) u.param_bs = CRtMessageBlock::FromBytes(payload.data(), payload.size());
            if (kind & 1) {
                u.data_type = OXEM_DATA_TYPE_LIMITER;
                u.param_dw2 = payload.size() >= 4 ? uint32_t(uint8_t(payload[0])) | uint32_t(uint8_t(payload[1])) << 8 |
                                                         uint32_t(uint8_t(payload[2])) << 16 |
                                                         uint32_t(uint8_t(payload[3])) << 24
                                                   : mtg::MtgLimiterTag("cam");
                mtg::pfn_callback_mtg_res(&control, 1, OXEM_MSG_TYPE_LIMITER_RESULT, kind >> 1, 0, &u);
            } else {
                u.data_type = OXEM_DATA_TYPE_BINARY;
                mtg::pfn_callback_mtg_res(&control, 1, OXEM_MSG_TYPE_RESOURCE_UPDATE, 0, 1, &u);
            }
        }
        g_seen += control.getMtgOpenTimestamp();
    }
    return 0;
}
