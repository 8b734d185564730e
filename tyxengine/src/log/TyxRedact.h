// Keeps secrets out of log lines: passwords, keys and tokens are written as "***".
#pragma once

#include <string>

namespace tyx {

inline constexpr const char* kTyxRedacted = "***";

// "***" for a non-empty secret, "" for an empty one (so the log still tells whether one was set).
inline const char* TyxRedact(const std::string& secret) { return secret.empty() ? "" : kTyxRedacted; }
inline const char* TyxRedact(const char* secret) { return (secret && *secret) ? kTyxRedacted : ""; }

// A JSON text with the values of secret members ("roomKey", "token", "appToken", "password", "pwd",
// "secret", "mediaTicket", at any depth; a value nested too deep to look into is replaced whole) replaced by
// "***". Text that is not JSON is returned unchanged unless it names one of those members: then only its size.
std::string TyxRedactJson(const std::string& text);

}  // namespace tyx
