// Keeps the meeting service's secrets out of log lines: passwords, meeting tokens, room keys and request
// signatures are written as "***".
#pragma once

#include <string>
#include <string_view>

namespace mtg {

// A JSON text with the values of secret members ("meetingPwd", "hostPwd", "userPwd", "meetingToken",
// "meetingKey", "siteToken", "password", "pwd", "token", "roomKey", "signKey", "mediaTicket", "accessCode",
// "livePwd", and any name holding "token", "pwd", "password" or "secret", in any case, at any depth)
// replaced by "***", and the secret query fields of any text value (an address's "?token=...") too. A text
// that is not JSON is returned unchanged unless it names one of those members: then only its size.
std::string MtgRedactJson(const std::string& text);
// A URL or form text ("a=1&b=2", with or without "...?") with the values of the same keys replaced by "***".
std::string MtgRedactQuery(std::string_view text);

}  // namespace mtg
