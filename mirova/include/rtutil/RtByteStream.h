// Little-endian (or host-order) byte stream over a message block, with a sticky failure flag.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "rtutil/RtMessageBlock.h"

// Converters: how integers are laid out on the wire.
struct CRtHostConvertorIntelFirst {  // little-endian
    template <class T>
    static T Swap(T v) {
        // Values leave unchanged on a little-endian host or for one-byte types; otherwise their
        // bytes are reversed, so a uint16_t 0x1234 lands in memory as 34 12 on either host.
        if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
            return v;
        } else {
            T out;
            auto* s = reinterpret_cast<const unsigned char*>(&v);
            auto* d = reinterpret_cast<unsigned char*>(&out);
            for (size_t i = 0; i < sizeof(T); ++i) d[i] = s[sizeof(T) - 1 - i];
            return out;
        }
    }
};

// The longest string a stream moves (its length travels as u16).
constexpr uint32_t RT_BYTESTREAM_MAX_STRING = 32766;

// Block must offer Write and Read that return 0 on success; reads and writes carry separate
// failure flags, and once a flag is false every later call on that side does nothing.
template <class Block, class Convertor>
class CRtByteStreamT {
public:
    explicit CRtByteStreamT(Block& block) : m_block(block) {}

    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    CRtByteStreamT& operator<<(T v) {
        auto w = Convertor::Swap(v);
        return Write(&w, sizeof(w));
    }
    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    CRtByteStreamT& operator>>(T& v) {
        // Reads into a temporary, so on a short read the caller's variable keeps its earlier value
        // rather than taking partial bytes.
        T r{};
        Read(&r, sizeof(r));
        if (m_readGood) v = Convertor::Swap(r);
        return *this;
    }
    CRtByteStreamT& operator<<(const std::string& s) { return WriteString(s.data(), s.size()); }
    CRtByteStreamT& operator<<(const char* s) { return WriteString(s, s ? std::strlen(s) : 0); }
    CRtByteStreamT& operator>>(std::string& s) { return ReadString(s); }

    CRtByteStreamT& Write(const void* data, uint32_t n) {
        // A zero-length write neither touches the block nor fails the stream.
        if (m_writeGood && n > 0 && m_block.Write(data, n) != 0) m_writeGood = false;
        return *this;
    }
    CRtByteStreamT& Read(void* data, uint32_t n) {
        if (m_readGood && n > 0 && m_block.Read(data, n) != 0) m_readGood = false;
        return *this;
    }
    // u16 length, then the bytes. Longer than RT_BYTESTREAM_MAX_STRING fails the stream.
    CRtByteStreamT& WriteString(const char* s, size_t n) {
        // On rejection nothing is written, not even the length prefix.
        if (n > RT_BYTESTREAM_MAX_STRING || (n > 0 && !s)) {
            m_writeGood = false;
            return *this;
        }
        *this << static_cast<uint16_t>(n);
        return Write(s, static_cast<uint32_t>(n));
    }
    CRtByteStreamT& ReadString(std::string& s) {
        uint16_t n = 0;
        *this >> n;
        if (!m_readGood) return *this;
        // A prefix the u16 can hold but above the limit, such as 40000, fails the read.
        if (n > RT_BYTESTREAM_MAX_STRING) {
            m_readGood = false;
            return *this;
        }
        // The bytes go to a scratch string first, so the target string stays untouched when fewer
        // than n bytes are readable.
        std::string tmp(n, '\0');
        Read(tmp.data(), n);
        if (m_readGood) s = std::move(tmp);
        return *this;
    }

    // True only when neither a read nor a write has failed since construction.
    bool IsGood() const { return m_readGood && m_writeGood; }
    bool IsReadGood() const { return m_readGood; }
    bool IsWriteGood() const { return m_writeGood; }

private:
    Block& m_block;
    bool m_readGood = true;
    bool m_writeGood = true;
};

using CRtByteStream = CRtByteStreamT<CRtMessageBlock, CRtHostConvertorIntelFirst>;
