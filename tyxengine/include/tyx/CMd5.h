// MD5 digest (RFC 1321) of a block of bytes as 32 lower-case hexadecimal digits.
#pragma once

#include <cstddef>

#include "tyx/TyxExport.h"

class TYX_API CMd5 {
public:
    CMd5();
    ~CMd5() = default;

    // Computes the digest of exactly these bytes with a fresh context (calls do not accumulate) and
    // overwrites the text in place. Null data with a non-zero length leaves the text empty.
    void Update(const void* data, size_t length);
    // The hexadecimal digest of the last Update; empty before the first.
    const char* toString();

private:
    char m_text[33];
};
