// Small process facts and text helpers.
#pragma once

#include <string>

// The user's home folder, or null when it cannot be found.
const char* get_home_env();
// A folder of the XDG base-directory kind: $VAR when it is an absolute path, else <home>/<homeRelative>
// (for example "XDG_STATE_HOME" and ".local/state"); empty without either.
std::string get_xdg_dir(const char* var, const char* homeRelative);
// The process's short name.
const char* RtGetProcessName();

// Base64 with the RFC 4648 alphabet and '=' fill. Decoding stops at the first '=', keeps whole bytes only
// and counts a character outside the alphabet as zero bits (a JSON read of the result then fails).
std::string RtBase64Encode(const std::string& bytes);
std::string RtBase64Decode(const std::string& text);
