// What server recording and live streaming share: the default layout of the enabled videos, and the way both
// write their resources into the room's shared data tree (through a seam tests replace).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/MediaServerConn.h"
#include "oxem/oxem.h"
#include "rtutil/RtMessageBlock.h"

namespace tyx {

// Content of a placed region: a user's video.
inline constexpr int kServerRecordContentVideo = 0;
// At most this many users are placed by the default layouts.
inline constexpr size_t kDefaultLayoutMaxUsers = 16;

// One region of the recording, as fractions of its width and height.
struct SvrLayoutCell {
    double x = 0, y = 0, width = 0, height = 0;
};

// The regions for n users: one full region for 0 or 1, two halves side by side for 2, otherwise a k-by-k grid
// numbered row by row (k = 2 below 5 users, 3 below 10, else 4).
std::vector<SvrLayoutCell> SvrLayoutCells(size_t n);

// The default recording layout: {"default":type,"layout":[{"content","height","renderMode","sourceId","uid",
// "width","x","y","z"},...]}, compact, keys in ascending order, at most 16 users placed.
std::string SvrRecordDefaultLayout(uint32_t defaultType, const std::vector<VideoItem>& users);
// The default live layout: {"layouts":[{"layout":[...],"profileId":0}]}, items without "renderMode".
std::string LiveDefaultLayout(const std::vector<VideoItem>& users);

// The shared data tree operations the two modules use; the library's functions unless a test sets others.
struct SvrTreeOps {
    std::function<int(uint64_t conf, OxemUpdate* update)> modify = oxem_conf_modify;
    std::function<int(uint64_t conf, const char* path)> checkPath = oxem_conf_check_path;
    std::function<int(uint64_t conf, uint8_t type)> invite = oxem_invite_server;
    std::function<int(uint64_t conf, const char* prefix, oxem_conf_callback cb, void* user)> registerPrefix =
        oxem_conf_register;
};

// Encodes pdu and writes it to path as binary data: created when the tree has no such path, else updated
// (`alwaysUpdate`: updated without asking). The tree's result, or 10001 when the PDU cannot be encoded (then
// nothing is written).
template <class Pdu>
int SvrWritePdu(const SvrTreeOps& ops, uint64_t conf, const char* path, const Pdu& pdu, bool alwaysUpdate) {
    const uint32_t length = pdu.Length();
    auto* block = new CRtMessageBlock(length);
    if (pdu.Encode(*block) != 0) {
        block->DestroyChained();
        return 10001;
    }
    OxemUpdate rec;
    rec.data_type = OXEM_DATA_TYPE_BINARY;
    rec.action = alwaysUpdate || ops.checkPath(conf, path) == 0 ? OXEM_ACTION_UPDATE : OXEM_ACTION_CREATE;
    rec.attrib = 0;
    rec.priority = 0;
    rec.path = path;
    rec.uid = 0;
    rec.param_dw = 0;
    rec.param_dw2 = 0xFFFFFFFF;
    rec.param_dw3 = 0;
    rec.param_w = 0;
    rec.param_bs = block;  // the record owns this reference
    return ops.modify(conf, &rec);
}

// Decodes a received payload (read from a copy: the record keeps its own).
template <class Pdu>
int SvrDecodePdu(Pdu& pdu, CRtMessageBlock* payload) {
    if (!payload) return 10001;
    std::unique_ptr<CRtMessageBlock, CRtMessageBlockDeleter> copy(payload->DuplicateChained());
    return copy ? pdu.Decode(*copy) : 10001;
}

}  // namespace tyx
