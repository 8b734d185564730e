// The chat service of the devserver ("chat" in the JSON line): the in-meeting chat page, its messages and
// its files, on a port of its own. Every request but the page, the script and a download carries the
// participant's chat token as the query field "token".
//
//   GET  /chat/                  the chat page (messages drawn as text, never as HTML)
//   GET  /chat/qlnjsbridge.js    the bridge's page side
//   POST /chat/send              {"content","kind":"msg"|"question","to":uid,"toName","name","file"?}:
//                                content at most 4 KiB; a file message names an upload of the meeting
//   GET  /chat/poll?after=<seq>  long-poll: the messages after seq that the caller may see (to everybody, to
//                                it, or from it); 1,000 kept per meeting
//   POST /chat/upload            multipart: "bizCode", "orginFileName", "sign" (MD5 of the sorted fields
//                                and the meeting's sign key) and "file", streamed to
//                                <data dir>/chat-files/ (0600); at most 104,858,623 bytes a file and
//                                1 GiB a meeting;
//                                {"code":0,"data":{"sorvFileId","token"}}
//   GET  /chat/file/<sorvFileId>?token=<file token>&v=1.0&<name>   the file's bytes
//
// The chat token (made by the meeting service's join, chat/ChatKeys.h) is the only thing the service trusts
// about who is asking; names are as the page reports them.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "DevOptions.h"
#include "DevService.h"
#include "chat/ChatKeys.h"

namespace httplib {
class Server;
}

namespace devserver {

class CBoundedHttpServer;

constexpr uint64_t kChatFileMaxBytes = 104'858'623;
constexpr uint64_t kChatMeetingMaxBytes = 1ull << 30;
constexpr size_t kChatMessageMaxBytes = 4096;
constexpr size_t kChatMessagesKept = 1000;

class CChatService : public IDevService {
public:
    CChatService(const DevOptions& options, std::shared_ptr<const CChatKeys> keys);
    ~CChatService() override;
    const char* Name() const override { return "chat"; }
    int Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) override;
    void Stop() override;

    // The long-poll's longest wait (tests shorten it).
    void SetPollWaitMs(int ms) { m_pollWaitMs = ms; }

private:
    struct StoredFile {
        uint64_t roomId = 0;
        std::string path;
        uint64_t size = 0;
    };
    struct Room {
        std::deque<nlohmann::json> messages;
        uint64_t nextSeq = 1;
        uint64_t fileBytes = 0;
    };
    void _routes();
    std::string _filesDir() const;

    DevOptions m_options;
    std::shared_ptr<const CChatKeys> m_keys;
    std::unique_ptr<httplib::Server> m_server;
    CBoundedHttpServer* m_bounded = nullptr;
    std::thread m_thread;
    int m_pollWaitMs = 10000;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<uint64_t, Room> m_rooms;
    std::map<std::string, StoredFile> m_files;
};

// The chat page's own text (devserver/chat/chat.html).
const std::string& ChatPageHtml();

}  // namespace devserver
