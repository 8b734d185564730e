#include "DevServices.h"

#include <nlohmann/json.hpp>

#include "chat/ChatService.h"
#include "http/HttpService.h"
#include "meeting/MeetingService.h"
#include "media/MediaService.h"
#include "record/MediaServers.h"
#include "record/RecordService.h"
#include "session/SessionService.h"
#include "rtutil/RtLog.h"

namespace devserver {

// Add a service here: it is started in this order and its port appears under its Name() in the JSON line.
std::vector<std::unique_ptr<IDevService>> MakeServices(const DevOptions& options,
                                                       std::shared_ptr<const CMediaTicketKey> tickets) {
    std::vector<std::unique_ptr<IDevService>> services;
    // The chat tokens' key is kept in the data folder: a restarted devserver takes the tokens it gave before.
    {
        std::string error;
        const std::string folder = options.dataDir.empty() ? DefaultDataFolder() : options.dataDir;
        auto keys = folder.empty() ? nullptr : CChatKeys::FromFolder(folder, error);
        if (keys)
            SetProcessChatKeys(std::move(keys));
        else
            CRtLogCenter::GetLog()->TraceString(RT_LOG_WARNING, 0,
                                                ("chat: the key of the tokens is kept for this run only: " + error).c_str());
    }
    // The web side's rooms: made by its join, checked by the session server at every join of one.
    auto rooms = std::make_shared<CRoomBook>(tickets);
    // The recording and live servers: invited into conferences by the session server, served over HTTP by
    // the "record" service.
    auto mediaServers = media::MakeMediaServers(options, tickets);
    services.push_back(std::make_unique<CSessionService>(options, rooms, mediaServers));
    auto http = std::make_unique<CHttpService>(options, tickets, rooms);
    CMeetingService* meetings = &http->Meetings();
    services.push_back(std::move(http));
    services.push_back(std::make_unique<CMediaService>(options, tickets, rooms));
    services.push_back(std::make_unique<media::CRecordService>(mediaServers, rooms));
    auto chat = std::make_unique<CChatService>(options, ProcessChatKeys());
    // The meeting service's records say who is in a meeting's chat now and under which name.
    chat->SetPolicy(ChatPolicy{
        [meetings](uint64_t roomId, uint64_t uid, std::string& name, std::string& why) {
            return meetings->ChatMember(roomId, uid, name, why);
        },
        [meetings](uint64_t roomId, uint64_t uid, std::string& name) {
            return meetings->MeetingParticipantOfRoom(roomId, uid, name);
        }});
    services.push_back(std::move(chat));
    return services;
}

}  // namespace devserver

namespace devserver {

std::string ReadyMeetingLine(const DevOptions& options, const std::vector<std::unique_ptr<IDevService>>& services) {
    nlohmann::json line = nlohmann::json::object();
    if (options.readyMeeting.empty()) return line.dump();
    for (const auto& service : services) {
        auto* http = dynamic_cast<CHttpService*>(service.get());
        if (!http) continue;
        MeetingRecord m;
        std::string error;
        if (http->Meetings().CreateReadyMeeting(options.readyMeeting, m, error, options.readyMeetingOptions)) {
            line = {{"meetingId", m.id}, {"hostName", m.hostName}, {"hostPwd", m.hostPwd}, {"meetingTopic", m.topic}};
        } else {
            line = {{"error", error}};
        }
    }
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace devserver
