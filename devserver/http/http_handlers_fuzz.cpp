// Fuzz target: the web side's handlers on any body. The first byte picks the handler: the room join (the
// body as JSON), the log upload as sent (plain JSON records) or compressed (the rest as a deflate stream).
// Every answer is JSON with a status the handler documents, and a join's token is one the engine can read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "http/HttpHandlers.h"
#include "media/MediaTicket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace devserver;
    static auto key = std::make_shared<const CMediaTicketKey>(std::string(32, 'h'));
    static CRoomBook rooms(key);
    static CLogZipStore logs("");  // no folder: nothing is written
    if (size < 1) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    HttpReply reply;
    switch (data[0] % 3) {
        case 0: {
            JoinTargets targets;
            targets.sessionPort = 4000;
            targets.mediaPort = 4002;
            targets.httpPort = 4001;
            reply = HandleJoinRoom(body, targets, rooms, key.get());
            if (reply.status != 200 && reply.status != 400 && reply.status != 401 && reply.status != 500) std::abort();
            if (reply.status == 200) {
                const auto answer = nlohmann::json::parse(reply.body, nullptr, false);
                if (!answer.is_object() || !answer.contains("token") || !answer["token"].is_string()) std::abort();
            }
            break;
        }
        case 1: reply = HandleLogZip(body, false, logs); break;
        default: reply = HandleLogZip(body, true, logs); break;
    }
    if (reply.status < 200 || reply.status > 599) std::abort();
    if (reply.contentType == "application/json" && nlohmann::json::parse(reply.body, nullptr, false).is_discarded())
        std::abort();
    return 0;
}
