// JSON from outside the application (the site's answers, the pages' messages, link and join data) is
// measured before it is parsed: a text over its size, or nested deeper than its depth, is refused without
// building anything, so no later print or copy of a value can run out of stack or memory. No Qt.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace brelin {

// Nesting depth any outside JSON may have (objects and arrays together).
constexpr int kMaxJsonDepth = 64;

// The deepest nesting of arrays and objects in the text (brackets inside strings do not count), counted
// without parsing; the count stops once it passes `stopAbove`.
int jsonNestingDepth(std::string_view text, int stopAbove = 1 << 30);

// The text parsed when it is at most `maxBytes` long, nests at most `maxDepth` deep and is valid JSON;
// none otherwise.
std::optional<nlohmann::json> parseBoundedJson(std::string_view text, size_t maxBytes,
                                               int maxDepth = kMaxJsonDepth);

}  // namespace brelin
