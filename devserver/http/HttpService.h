// The collaboration service's web side of the devserver ("http" in the JSON line): the room join, the
// log upload and the meeting service (/api/v5.0/..., meeting/MeetingService.h), over cpp-httplib on threads of its own; HTTPS when a certificate and key are given. Slow, idle
// and malformed clients are bounded as BoundedHttpServer.h says.
//
// With --test-hooks, paths prefixed with a hook change the answer, for tests of the clients:
//   /hook/status/<N>/...   answers with HTTP status N (and {"code":N,...})
//   /hook/code/<N>/...     answers 200 with {"code":N,"msg":"test hook","token":""}
//   /hook/delay/<ms>/...   waits ms (at most 60000) and then answers as usual
//   /hook/notjson/...      answers 200 with a body that is not JSON
// where "..." is "api/v1/joinRoom" or "api/v1.0/logZip".
//
// The site page's files (its upload, download and picture controls; the page carries the server's file token):
//   POST /site/upload        multipart form with the fields "token" and "file" (at most kMaxSiteFileBytes);
//                            stored under <data dir>/site-files/ by its cleaned base name, answered
//                            {"code":200,"msg":"ok","fileName","fileSize","fileUrl"}; 400 no file, 403 wrong
//                            token, 413 too large, 507 the folder holds kMaxSiteFiles already.
//   GET /site/files/<name>   the file's bytes to a request whose "Authorization" is the token; 403, 404. Hooks of the other services (POST, answered with
// {"code":0,"count":N}, or 503 when the hook could not run):
//   /hook/drop-session/<uid>   closes that participant's session connections (0: all) without a word
//   /hook/restart-media/<ms>   the media relay closes every connection and is back after ms; meanwhile
//                              its port takes connections and closes them at once
#pragma once

#include <memory>
#include <thread>

#include "../DevOptions.h"
#include "../DevService.h"
#include "http/HttpHandlers.h"

namespace httplib {
class Server;
}

namespace devserver {

constexpr size_t kMaxSiteFileBytes = 8 * 1024 * 1024;
constexpr size_t kMaxSiteFiles = 256;
constexpr size_t kMaxSiteFormOverhead = 64 * 1024;  // the form's other fields and part headers

// The name a site file is stored under: the base name of `raw` (after its last "/" or backslash), every byte but
// letters, digits, space, ".", "_", "-", "(" and ")" made "_", leading dots and spaces dropped, at most 128
// bytes. Empty when nothing is left.
std::string SiteFileName(const std::string& raw);

class CBoundedHttpServer;
class CMeetingService;

class CHttpService : public IDevService {
public:
    // The room join hands out media tickets issued under `tickets` (the relay's key) and rooms of `rooms`
    // (shared with the session server; a book of its own when null).
    CHttpService(const DevOptions& options, std::shared_ptr<const CMediaTicketKey> tickets,
                 std::shared_ptr<CRoomBook> rooms = nullptr);
    ~CHttpService() override;
    const char* Name() const override { return "http"; }
    int Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) override;
    void Stop() override;

    CRoomBook& Rooms() { return *m_rooms; }
    CMeetingService& Meetings() { return *m_meetings; }

private:
    void _routes();
    JoinTargets _targets() const;

    DevOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    CBoundedHttpServer* m_bounded = nullptr;  // m_server, with the bounds of a server open to any client
    std::thread m_thread;
    std::shared_ptr<CRoomBook> m_rooms;
    CLogZipStore m_logs;
    std::shared_ptr<const CMediaTicketKey> m_tickets;
    std::unique_ptr<CMeetingService> m_meetings;  // the meeting service (/api/v5.0/...)
    std::string m_host;
    std::string m_scheme = "http";
    std::string m_fileToken;  // what the site page's file requests carry
    int m_port = -1;
};

}  // namespace devserver
