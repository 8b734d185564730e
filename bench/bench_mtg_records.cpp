// The meeting-state records and the control object's dispatcher: encoding and reading a synchronised layout
// of 16 regions, and one change of "/Mtg/Host" through the registered callback.
#include <benchmark/benchmark.h>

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

mtg::CMtgPduSyncLayout Layout() {
    mtg::CMtgPduSyncLayout record;
    record.fromUid = 7;
    record.layout.layout = 4;
    // The record holds 16 sub-items: uids 100 to 115, names "camera-0" to "camera-15", all of
    // video type and false, with the last field running from 0 to 15.
    for (uint32_t i = 0; i < 16; ++i)
        record.layout.vctSyncSubItem.push_back({100 + i, "camera-" + std::to_string(i), mtg::kMtgDataVideo, false,
                                                static_cast<uint8_t>(i)});
    return record;
}

void BM_EncodeSyncLayout(benchmark::State& state) {
    mtg::CMtgPduSyncLayout record = Layout();
    for (auto _ : state) {
        // Each iteration builds a new block sized by the record's Length(), so the timed work
        // includes creating the block as well as encoding into it.
        CRtMessageBlock block(static_cast<uint32_t>(record.Length()));
        benchmark::DoNotOptimize(record.Encode(block));
    }
}
BENCHMARK(BM_EncodeSyncLayout);

void BM_DecodeSyncLayout(benchmark::State& state) {
    mtg::CMtgPduSyncLayout record = Layout();
    CRtMessageBlock block(static_cast<uint32_t>(record.Length()));
    record.Encode(block);
    // The encoded bytes are flattened once, outside the timed loop, so that each iteration only
    // rebuilds a block from them and decodes into a new record.
    const std::string bytes = block.FlattenChained();
    for (auto _ : state) {
        CRtMessageBlockPtr in(CRtMessageBlock::FromBytes(bytes.data(), bytes.size()));
        mtg::CMtgPduSyncLayout back;
        benchmark::DoNotOptimize(back.Decode(*in));
    }
    // The throughput is the encoded size times the iteration count, and it is not taken for the
    // encode.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeSyncLayout);

void BM_DispatchHostChange(benchmark::State& state) {
    static QuietLog quiet;
    CRtLogCenter::GetLog()->SetSink(&quiet);
    mtg::MtgConfig config;
    mtg::MtgUserManagerImpl users;
    mtg::MtgControlImpl control(&config, nullptr, nullptr, &users);
    mtg::CMtgPduMtgRole role;
    role.uid = 42;
    CRtMessageBlock block(static_cast<uint32_t>(role.Length()));
    role.Encode(block);
    OxemUpdate u;
    u.data_type = OXEM_DATA_TYPE_BINARY;
    u.action = OXEM_ACTION_UPDATE;
    u.path = mtg::kServerPathHost;
    u.writer = u.uid = 3;
    // The role record is encoded once, and the same update is passed on every iteration, so only
    // the dispatch through the callback is timed.
    u.param_bs = CRtMessageBlock::FromString(block.FlattenChained());
    for (auto _ : state) mtg::pfn_callback_mtg_res(&control, 1, OXEM_MSG_TYPE_RESOURCE_UPDATE, 0, 1, &u);
    CRtLogCenter::GetLog()->SetSink(nullptr);
}
BENCHMARK(BM_DispatchHostChange);

}  // namespace
