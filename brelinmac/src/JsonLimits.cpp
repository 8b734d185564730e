/*
 * Measures JSON nesting by scanning the text, and parses only text within the given size and
 * depth.
 */
#include "JsonLimits.h"

namespace brelin {

int jsonNestingDepth(std::string_view text, int stopAbove) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stopAbove) return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closer at depth 0 is ignored, so the count never goes below zero.
            --depth;
        }
    }
    return deepest;
}

std::optional<nlohmann::json> parseBoundedJson(std::string_view text, size_t maxBytes, int maxDepth) {
    // The cheapest test runs first. The parse runs without exceptions, so invalid text gives the
    // discarded value.
    if (text.size() > maxBytes || jsonNestingDepth(text, maxDepth) > maxDepth) return std::nullopt;
    nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace brelin
