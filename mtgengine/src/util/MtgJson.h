// JSON helpers of the meeting core.
#pragma once

#include <cstddef>
#include <string_view>

namespace mtg {

// Deepest nesting of objects and arrays the meeting core accepts in a text from outside. Deeper texts are
// refused before parsing, so neither the reader nor the writer recurses without bound.
inline constexpr int kMtgJsonMaxDepth = 64;

// True when no object or array in `text` nests deeper than `maxDepth` (brackets inside strings ignored).
bool MtgJsonDepthWithin(std::string_view text, int maxDepth = kMtgJsonMaxDepth);

}  // namespace mtg
