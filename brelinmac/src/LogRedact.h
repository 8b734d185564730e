// The one redaction every log and console line of the application passes before it is written (and before
// any cut to length): the values of secret members are replaced by "***". No Qt.
//
// Secret members: "meetingToken", "meetingKey", "signKey", "token", "siteToken", "roomKey", "mediaTicket",
// and every name that holds "pwd" or "password" (any case). They are recognised as JSON members ("name":
// value, also with escaped quotes as inside a JSON text that is itself a string, and as single-quoted names)
// and as query or form fields (name=value). An object or array value is replaced whole.
#pragma once

#include <string>
#include <string_view>

namespace brelin {

// Whether a member or field name names a secret.
bool isSecretName(std::string_view name);

// The text with every secret value written as "***".
std::string redactSecrets(std::string_view text);

// The text cut to `limit` characters (UTF-16 units, as the bridge counts them), with " [...]" after a cut
// one; `limit` below 0 counts as 0. The cut never splits a UTF-8 sequence.
std::string cutForLog(std::string_view text, int limit, bool* cut = nullptr);

}  // namespace brelin

#include <functional>

namespace brelin {

// One console line of the application (standard output), redacted. Tests may catch the lines instead.
void consoleLine(const std::string& line);
void setConsoleSink(std::function<void(const std::string& line)> sink);

}  // namespace brelin
