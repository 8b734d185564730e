// A blocking first-in first-out queue of byte blocks, each carrying an optional parameter block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "tyx/TyxExport.h"

namespace tyx {

class TYX_API CTyxDynamicFifo {
public:
    CTyxDynamicFifo();
    virtual ~CTyxDynamicFifo();

    CTyxDynamicFifo(const CTyxDynamicFifo&) = delete;
    CTyxDynamicFifo& operator=(const CTyxDynamicFifo&) = delete;

    // Queues a copy of data and of the optional parameter and wakes one waiting reader. False, queueing
    // nothing, for null or empty data, a parameter pointer without a length or a length without a
    // pointer, a length that does not fit in 32 bits, or when the copy cannot be allocated.
    virtual bool Write(unsigned char* data, size_t dataLength, void* param, size_t paramLength);

    // Takes the oldest entry: copies at most `capacity` data bytes into `data` and sets `dataLength` to
    // the count copied; when `param` is not null, copies at most `paramCapacity` parameter bytes and sets
    // `paramLength` likewise. Bytes beyond the capacities are dropped with the entry. On an empty queue
    // waits for a Write when `wait` is true, else returns false. False for null `data` and whenever the
    // queue is aborted (entries stay queued).
    virtual bool Read(unsigned char* data, size_t capacity, size_t& dataLength, void* param,
                      size_t paramCapacity, size_t& paramLength, bool wait);

    size_t GetNodeNum();
    // Opens the queue again after Abort.
    void Start();
    // Makes every Read fail until Start, and wakes one waiting reader.
    void Abort();
    // Releases every queued entry.
    void Reset();

private:
    struct Node {
        std::unique_ptr<unsigned char[]> block;  // data bytes followed directly by the parameter bytes
        uint32_t dataLength = 0;
        uint32_t paramLength = 0;
    };

    std::list<Node> m_nodes;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_abort = false;
};

}  // namespace tyx
