/*
 * Masks the values of secret-named fields in log text, cuts text to a count of UTF-16 units, and
 * sends console lines to a replaceable sink or to stdout. redactSecrets takes each whole word and
 * tests it with isSecretName. For a match it finds the value in one of three forms: a quoted JSON
 * member at any backslash nesting level, a name=value parameter, or a bare name: value.
 * consoleLine passes every line through redactSecrets first.
 */
#include "LogRedact.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace brelin {

namespace {

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Backslashes right before position `pos`.
size_t backslashesBefore(std::string_view t, size_t pos) {
    size_t n = 0;
    while (pos > n && t[pos - 1 - n] == '\\') ++n;
    return n;
}

// A quote at `pos` closes a string opened by a quote with `level` backslashes in front of it: JSON text
// nested as a string doubles the backslashes of every level (0, 1, 3, 7, ...), so a closing quote of that
// level has level, 2 level + 2 + level, ... of them.
bool closesAt(std::string_view t, size_t pos, char quote, size_t level) {
    if (t[pos] != quote) return false;
    // At level 1, a quote after one backslash closes the string (1 % 4 = 1). A quote after three
    // backslashes is an escaped quote inside the nested string (3 % 4 = 3).
    return backslashesBefore(t, pos) % (2 * level + 2) == level;
}

void skipBlanks(std::string_view t, size_t& i) {
    while (i < t.size()) {
        if (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n') {
            ++i;
        } else if (t[i] == '\\' && i + 1 < t.size() &&
                   (t[i + 1] == 'n' || t[i + 1] == 't' || t[i + 1] == 'r')) {
            i += 2;  // an escaped line break of a nested JSON text
        } else {
            break;
        }
    }
}

// The end of a JSON value starting at `i` (its first character after blanks) in quote style (quote, level):
// one past its last character.
size_t valueEnd(std::string_view t, size_t i, char quote, size_t level) {
    const std::string openQuote = std::string(level, '\\') + quote;
    // A string value opens with the same backslashes and quote as the name. If it is never closed,
    // it runs to the end of the text, so the whole rest is masked.
    if (t.compare(i, openQuote.size(), openQuote) == 0) {
        for (size_t j = i + openQuote.size(); j < t.size(); ++j)
            if (closesAt(t, j, quote, level)) return j + 1;
        return t.size();
    }
    // Brackets count only outside strings of the same quote style, so a brace inside such a string
    // does not end the value.
    if (t[i] == '{' || t[i] == '[') {
        int depth = 0;
        bool inString = false;
        for (size_t j = i; j < t.size(); ++j) {
            const char c = t[j];
            if (c == quote && closesAt(t, j, quote, level)) {
                inString = !inString;
            } else if (!inString && (c == '{' || c == '[')) {
                ++depth;
            } else if (!inString && (c == '}' || c == ']')) {
                if (--depth == 0) return j + 1;
            }
        }
        return t.size();
    }
    // A bare value, such as a number, stops at the first delimiter, blank, quote or backslash.
    size_t j = i;
    while (j < t.size() && t[j] != ',' && t[j] != '}' && t[j] != ']' && t[j] != ' ' && t[j] != '\n' &&
           t[j] != '\r' && t[j] != '\t' && t[j] != '&' && t[j] != '"' && t[j] != '\'' && t[j] != '\\')
        ++j;
    return j;
}

}  // namespace

bool isSecretName(std::string_view name) {
    static const std::array<std::string_view, 7> kNames{"meetingtoken", "meetingkey", "signkey",    "token",
                                                        "sitetoken",    "roomkey",    "mediaticket"};
    const std::string l = lower(name);
    // The listed names match only whole and regardless of case, so Token matches but tokenType
    // does not. Any name containing pwd or password matches.
    if (std::find(kNames.begin(), kNames.end(), l) != kNames.end()) return true;
    return l.find("pwd") != std::string::npos || l.find("password") != std::string::npos;
}

std::string redactSecrets(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    size_t copied = 0;  // t[0, copied) is in `out`
    size_t i = 0;
    while (i < t.size()) {
        // Only the start of a word is tested, so mytoken is never taken for token.
        if (!isNameChar(t[i]) || (i > 0 && isNameChar(t[i - 1]))) {
            ++i;
            continue;
        }
        size_t e = i;
        while (e < t.size() && isNameChar(t[e])) ++e;
        const std::string_view name = t.substr(i, e - i);
        if (!isSecretName(name)) {
            i = e;
            continue;
        }
        // Quoted member name: "name", \"name\", 'name'.
        char quote = 0;
        size_t level = 0;
        if (i > 0 && (t[i - 1] == '"' || t[i - 1] == '\'')) {
            quote = t[i - 1];
            // The backslashes before the opening quote give the nesting level. The closing quote,
            // the value and the replacement all repeat it.
            level = backslashesBefore(t, i - 1);
        }
        size_t j = e;
        size_t valueStart = 0, valueStop = 0;
        std::string replacement;
        if (quote) {
            const std::string close = std::string(level, '\\') + quote;
            if (t.compare(j, close.size(), close) != 0) {
                i = e;
                continue;
            }
            j += close.size();
            skipBlanks(t, j);
            if (j >= t.size() || t[j] != ':') {
                i = e;
                continue;
            }
            ++j;
            skipBlanks(t, j);
            if (j >= t.size()) break;
            valueStart = j;
            valueStop = valueEnd(t, j, quote, level);
            // At level 1, \"token\": \"abc\" becomes \"token\": \"***\".
            replacement = close + "***" + close;
        } else {
            // A == comparison is left alone.
            if (j >= t.size() || (t[j] != '=' && t[j] != ':') ||
                (t[j] == '=' && j + 1 < t.size() && t[j + 1] == '=')) {
                i = e;
                continue;
            }
            const bool query = t[j] == '=';
            ++j;
            // After =, the value starts at once and may be empty: token=&a becomes token=***&a.
            // After :, blanks are skipped, and a quoted or bracketed value is measured as plain
            // JSON.
            if (!query) skipBlanks(t, j);
            valueStart = j;
            valueStop = j;
            if (!query && j < t.size() && (t[j] == '"' || t[j] == '{' || t[j] == '[')) {
                valueStop = valueEnd(t, j, '"', 0);
            } else {
                while (valueStop < t.size() && t[valueStop] != '&' && t[valueStop] != ' ' &&
                       t[valueStop] != '\n' && t[valueStop] != '\r' && t[valueStop] != '\t' &&
                       t[valueStop] != '"' && t[valueStop] != '\'' && t[valueStop] != '#' &&
                       t[valueStop] != ',' && t[valueStop] != '\\')
                    ++valueStop;
            }
            replacement = "***";
        }
        // The text up to the value is kept, the value is replaced, and copying resumes after it.
        out.append(t.substr(copied, valueStart - copied));
        out.append(replacement);
        copied = valueStop;
        i = std::max(valueStop, e);
    }
    out.append(t.substr(std::min(copied, t.size())));
    return out;
}

std::string cutForLog(std::string_view text, int limit, bool* cut) {
    // A negative limit counts as 0, so any non-empty text is cut.
    const size_t max = limit < 0 ? 0 : static_cast<size_t>(limit);
    size_t units = 0, i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length. A stray continuation byte or an invalid byte
        // counts as one character.
        const size_t len = c < 0x80           ? 1
                           : (c >> 5) == 0x6  ? 2
                           : (c >> 4) == 0xE  ? 3
                           : (c >> 3) == 0x1E ? 4
                                              : 1;
        // A four-byte character takes two UTF-16 units. With limit 3, "ab" plus one such character
        // needs 4 units, so the result is "ab [...]".
        const size_t u = len == 4 ? 2 : 1;
        if (units + u > max) break;
        units += u;
        // min keeps i inside the text when the last sequence is truncated.
        i = std::min(text.size(), i + len);
    }
    const bool isCut = i < text.size();
    if (cut) *cut = isCut;
    return isCut ? std::string(text.substr(0, i)) + " [...]" : std::string(text);
}

}  // namespace brelin

#include <cstdio>
#include <mutex>

namespace brelin {

namespace {
std::mutex g_consoleMutex;
std::function<void(const std::string&)> g_console;
}  // namespace

void setConsoleSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> g(g_consoleMutex);
    g_console = std::move(sink);
}

void consoleLine(const std::string& line) {
    const std::string text = redactSecrets(line);
    // The sink runs with the mutex held, so lines are delivered one at a time. A sink must not
    // call consoleLine or setConsoleSink itself.
    std::lock_guard<std::mutex> g(g_consoleMutex);
    if (g_console) {
        g_console(text);
        return;
    }
    // Without a sink, each line is printed and flushed at once.
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace brelin
