// Annotation strokes in the shared data tree: publishes page changes as resource updates and turns received
// updates into typed signals. One network per annotating module: whiteboards under "/ant/wb", shared screens
// under "/ant/as".
//
// Paths (ids unsigned decimal, uid and index signed decimal):
//   stroke             <prefix>/<doc>/<page>/<uid>/<index>      binary, the stroke encoding (+ appended
//   points) remove-all marker  <prefix>/<doc>/<page>/<uid>/clear        binary, no value image
//   <prefix>/<doc>/<page>/<uid>/img/<index>  document share, PDU type 12 document           <prefix>/<doc>
//   folder
// Engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "annotation/AntStroke.h"
#include "annotation/OxemEchoFilter.h"
#include "rtutil/sigslot.h"

struct OxemUpdate;

namespace tyx {

class CAntFileStore;
class CTyxPduScreenShareAntBKImg;

enum TyxAntKind : int32_t {
    kAntKindNone = 0,
    kAntKindWhiteboard = 1,
    kAntKindDocShare = 2,
    kAntKindScreenShare = 3,
};

enum TyxAntAction : uint32_t {
    kAntActionNone = 0,
    kAntAddStroke = 100,
    kAntModifyStroke = 101,
    kAntRemoveStroke = 102,
    kAntAppendStroke = 103,
    kAntRemoveAllBegin = 104,
    kAntRemoveAllEnd = 105,
    kAntImageCreated = 201,
    kAntImageData = 202,
    kAntImageRemoved = 204,
};

class AntNetwork {
public:
    template <class... Args>
    using Signal = sigslot::signal_with_thread_policy<sigslot::single_threaded, Args...>;

    // The action record of one received update.
    struct _tagANT_OXEM_PDU_HEAD {
        uint32_t kind = 0;
        uint32_t pduType = kAntActionNone;
        uint64_t docId = 0;
        uint64_t pageId = 0;
        uint32_t index = 0;
        uint32_t uid = 0;
    };

    AntNetwork() = default;
    ~AntNetwork();
    AntNetwork(const AntNetwork&) = delete;
    AntNetwork& operator=(const AntNetwork&) = delete;

    static const char* PrefixOf(int32_t kind);
    static std::string StrokePath(int32_t kind, uint64_t doc, uint64_t page, uint32_t uid, uint32_t index);

    // Sets the conference and kind and registers the kind's prefix; the result of oxem_conf_register.
    // selfUid is the local user, whose own writes come back from the tree and are dropped.
    int registerOxem(uint64_t confId, int32_t kind, uint32_t selfUid = 0);
    void unregisterOxem();
    // Where received images are written; without one an image is logged as "open file error" and dropped.
    void setFileStore(CAntFileStore* store) { m_files = store; }

    // Publishers: the result of oxem_conf_modify, -1 while unregistered.
    int addAntStroke(uint64_t doc, uint64_t page, AntStroke* stroke);
    int modifyAntStroke(uint64_t doc, uint64_t page, AntStroke* stroke);
    int appendAntStroke(uint64_t doc, uint64_t page, AntStroke* stroke);
    int removeAntStroke(uint64_t doc, uint64_t page, uint32_t uid, uint32_t index);
    int removeAllAntStroke(uint64_t doc, uint64_t page, uint32_t uid, bool begin);
    int addAntImageData(uint64_t doc, uint64_t page, CTyxPduScreenShareAntBKImg& pdu);
    int removeAntImageData(uint64_t doc, uint64_t page, uint32_t uid, uint32_t index);
    int removeAntDoc(uint64_t doc);

    // Receiving: the callback registered for the prefix, and one record.
    static int antnetwork_callback(void* user, uint64_t conf, short msg, uint64_t p1, uint64_t count,
                                   void* data);
    void OnRecvResourceUpdate(uint64_t conf, const OxemUpdate& update);

    // Whether `writer` may remove what belongs to `owner` on document `doc` (whose creator is doc >> 32): its
    // owner, the document's creator, or a participant the servers vouch for as host or assistant.
    static bool MayRemove(uint64_t confId, uint64_t writer, uint32_t owner, uint64_t doc);

    // Path to action; false when the path forms none.
    static bool _convertAntPathToAction(const OxemUpdate& update, _tagANT_OXEM_PDU_HEAD& head);
    static std::vector<std::string> _splitPath(const std::string& path);

    Signal<uint64_t, uint64_t, AntStroke*> sigAddStroke;     // the slot takes ownership of the stroke
    Signal<uint64_t, uint64_t, AntStroke*> sigModifyStroke;  // the stroke exists only during the call
    Signal<uint64_t, uint64_t, AntStroke*> sigAppendStroke;  // owner, index and the new points only
    Signal<uint64_t, uint64_t, uint32_t, uint32_t> sigRemoveStroke;
    Signal<uint64_t, uint64_t, bool> sigRemoveAllStroke;
    Signal<uint64_t, uint64_t, uint32_t, uint32_t, const char*>
        sigReqImageComplete;  // doc, page, index, uid, path

    // The five stroke signals to a module's slots of the same names (onAddStroke ... onRemoveAllStroke).
    template <class T>
    void connectStrokes(T* module) {
        sigAddStroke.connect(module, &T::onAddStroke);
        sigModifyStroke.connect(module, &T::onModifyStroke);
        sigAppendStroke.connect(module, &T::onAppendStroke);
        sigRemoveStroke.connect(module, &T::onRemoveStroke);
        sigRemoveAllStroke.connect(module, &T::onRemoveAllStroke);
    }
    template <class T>
    void disconnectStrokes(T* module) {
        sigAddStroke.disconnect(module);
        sigModifyStroke.disconnect(module);
        sigAppendStroke.disconnect(module);
        sigRemoveStroke.disconnect(module);
        sigRemoveAllStroke.disconnect(module);
    }

    uint64_t m_confId = 0;
    int32_t m_antType = kAntKindNone;

private:
    int _modify(const char* operation, uint8_t dataType, uint8_t action, const std::string& path, uint32_t dw,
                uint32_t dw2, CRtMessageBlock* payload);
    void _handleAnt(const OxemUpdate& update, const _tagANT_OXEM_PDU_HEAD& head);
    void _requestImage(const std::string& path);
    void _storeImage(const OxemUpdate& update, const _tagANT_OXEM_PDU_HEAD& head);

    CAntFileStore* m_files = nullptr;
    uint32_t m_selfUid = 0;
    COxemEchoFilter m_echo;
};

}  // namespace tyx
