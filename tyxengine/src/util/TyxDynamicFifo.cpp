/*
 * Thread-safe queue of variable-size entries. Write copies a data block and an optional parameter
 * block into one heap buffer and appends it. Read removes the oldest entry and copies it out, and
 * can block until an entry arrives. The mutex guards both the node list and the abort flag: Abort
 * sets the flag so that readers return false, and Start clears it. Write never checks the flag, so
 * entries keep queuing while aborted.
 */
#include "tyx/TyxDynamicFifo.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace tyx {

CTyxDynamicFifo::CTyxDynamicFifo() = default;

CTyxDynamicFifo::~CTyxDynamicFifo() {
    Reset();
}

// Returns false without queuing in three cases: empty data, a param pointer and length that
// disagree (one null or zero and the other not), or a failed allocation.
bool CTyxDynamicFifo::Write(unsigned char* data, size_t dataLength, void* param, size_t paramLength) {
    if (data == nullptr || dataLength == 0) {
        return false;
    }
    if ((param == nullptr) != (paramLength == 0)) {
        return false;
    }
    // Entry lengths are kept in 32 bits; a longer block would be cut silently.
    constexpr size_t kMaxLength = std::numeric_limits<uint32_t>::max();
    if (dataLength > kMaxLength || paramLength > kMaxLength) {
        return false;
    }

    Node node;
    // The data goes first in one buffer and the param follows it, starting at offset dataLength.
    node.block.reset(new (std::nothrow) unsigned char[dataLength + paramLength]);
    if (!node.block) {
        return false;
    }
    std::memcpy(node.block.get(), data, dataLength);
    if (paramLength != 0) {
        std::memcpy(node.block.get() + dataLength, param, paramLength);
    }
    node.dataLength = static_cast<uint32_t>(dataLength);
    node.paramLength = static_cast<uint32_t>(paramLength);

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nodes.push_back(std::move(node));
    }
    m_cond.notify_one();
    return true;
}

// An entry longer than capacity or paramCapacity is cut to fit, and the rest is lost when the node
// is popped. paramLength is left untouched when param is null. While aborted, Read returns false
// even if entries are waiting.
bool CTyxDynamicFifo::Read(unsigned char* data, size_t capacity, size_t& dataLength, void* param,
                           size_t paramCapacity, size_t& paramLength, bool wait) {
    if (data == nullptr) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_abort) {
        if (!m_nodes.empty()) {
            Node& node = m_nodes.front();
            const size_t copied = std::min<size_t>(capacity, node.dataLength);
            std::memcpy(data, node.block.get(), copied);
            dataLength = copied;
            if (param != nullptr) {
                const size_t paramCopied = std::min<size_t>(paramCapacity, node.paramLength);
                std::memcpy(param, node.block.get() + node.dataLength, paramCopied);
                paramLength = paramCopied;
            }
            m_nodes.pop_front();
            return true;
        }
        if (!wait) {
            return false;
        }
        // The wait sits inside the loop, so a spurious wakeup, or a wake with nothing queued,
        // simply checks the abort flag and the queue again.
        m_cond.wait(lock);
    }
    return false;
}

size_t CTyxDynamicFifo::GetNodeNum() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nodes.size();
}

void CTyxDynamicFifo::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_abort = false;
}

void CTyxDynamicFifo::Abort() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_abort = true;
    }
    m_cond.notify_one();
}

void CTyxDynamicFifo::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nodes.clear();
}

}  // namespace tyx
