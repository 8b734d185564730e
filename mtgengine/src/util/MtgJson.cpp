/*
 * Checks how deeply a JSON text nests by counting brackets, without parsing. Brackets inside
 * strings are skipped, and escaped quotes are handled.
 */
#include "util/MtgJson.h"

namespace mtg {

bool MtgJsonDepthWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Stops at the first bracket past the limit: with maxDepth 2, "[[[" is refused at its
            // third bracket.
            if (++depth > maxDepth) return false;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace mtg
