// The list of services the devserver runs, in start order.
#pragma once

#include <memory>
#include <vector>

#include "DevOptions.h"
#include "DevService.h"

namespace devserver {

class CMediaTicketKey;

// `tickets` is the key the web side's join signs media tickets and room keys with, the media relay checks the
// tickets with and the session server the room keys.
std::vector<std::unique_ptr<IDevService>> MakeServices(const DevOptions& options,
                                                       std::shared_ptr<const CMediaTicketKey> tickets);

// After start-up: the meeting of --ready-meeting, made by the web side's meeting service, as one JSON line
// ({"meetingId":N,"hostName":"host","hostPwd":"..."}); an empty object when none was asked for, or with
// "error" when it could not be made.
std::string ReadyMeetingLine(const DevOptions& options, const std::vector<std::unique_ptr<IDevService>>& services);

}  // namespace devserver
