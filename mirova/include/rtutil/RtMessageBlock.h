// Byte blocks with shared storage, read and write positions, and chaining.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CRtMessageBlock {
public:
    enum Flag : int {
        NONE = 0,
    };

    // Room for `size` bytes. When `data` is given its first `size` bytes are copied in, and the write
    // position is advanced by `advanceWritePtr` (at most `size`).
    explicit CRtMessageBlock(uint32_t size, const char* data = nullptr, int flags = 0,
                             uint32_t advanceWritePtr = 0);
    // A block holding a copy of the bytes, ready to read.
    static CRtMessageBlock* FromBytes(const void* data, size_t length);
    static CRtMessageBlock* FromString(const std::string& text) { return FromBytes(text.data(), text.size()); }

    CRtMessageBlock(const CRtMessageBlock&) = delete;
    CRtMessageBlock& operator=(const CRtMessageBlock&) = delete;

    // A new block object (and chain) sharing the same bytes and positions; destroy it with DestroyChained.
    CRtMessageBlock* DuplicateChained() const;
    // Frees this block and every block chained after it.
    void DestroyChained();

    // Appends `n` bytes at the write position of the last block in the chain. Non-zero (and nothing written)
    // when the block has no room for all of them.
    int Write(const void* src, uint32_t n);
    // Reads `n` bytes across the chain. Non-zero (and nothing consumed) when fewer are readable.
    // With dst null the bytes are skipped.
    int Read(void* dst, uint32_t n, bool advance = true);

    uint32_t GetChainedLength() const;       // readable bytes of the whole chain
    uint32_t GetTopLevelLength() const { return m_write - m_read; }
    uint32_t GetTopLevelSpace() const { return m_capacity - m_write; }
    uint32_t GetCapacity() const { return m_capacity; }
    const char* GetTopLevelReadPtr() const { return m_data->data() + m_read; }
    char* GetTopLevelReadPtr() { return m_data->data() + m_read; }
    char* GetTopLevelWritePtr() { return m_data->data() + m_write; }
    int AdvanceTopLevelReadPtr(uint32_t n);
    int AdvanceTopLevelWritePtr(uint32_t n);

    void Append(CRtMessageBlock* next);  // takes ownership of `next` (and its chain)
    CRtMessageBlock* GetNext() const { return m_next; }

    // The readable bytes of the whole chain as one string.
    std::string FlattenChained() const;

    // Frees this block only; a heap chain goes with DestroyChained.
    ~CRtMessageBlock() = default;

private:
    CRtMessageBlock() = default;
    std::shared_ptr<std::vector<char>> m_data;
    uint32_t m_capacity = 0;
    uint32_t m_read = 0;
    uint32_t m_write = 0;
    CRtMessageBlock* m_next = nullptr;
};

// Owns a block chain for its lifetime.
struct CRtMessageBlockDeleter {
    void operator()(CRtMessageBlock* mb) const {
        if (mb) mb->DestroyChained();
    }
};
using CRtMessageBlockPtr = std::unique_ptr<CRtMessageBlock, CRtMessageBlockDeleter>;
