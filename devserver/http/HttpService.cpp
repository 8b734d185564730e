#include "http/HttpService.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "../DevPorts.h"
#include "http/BoundedHttpServer.h"
#include "meeting/MeetingService.h"
#include "site/SitePages.h"
#include "site/SiteSecret.h"

namespace devserver {

namespace {

void _send(httplib::Response& res, const HttpReply& r) {
    res.status = r.status;
    res.set_content(r.body, r.contentType.c_str());
}

// Reads the request body through the content reader, bounded; httplib has already inflated a body sent
// with "Content-Encoding: deflate" or "gzip".
// 200 when read, 413 when larger than max, 400 when it cannot be read (a body that does not inflate).
int _readBody(const httplib::ContentReader& reader, size_t max, std::string& body) {
    bool tooLarge = false;
    const bool ok = reader([&](const char* data, size_t n) {
        if (body.size() + n > max) {
            tooLarge = true;
            return false;
        }
        body.append(data, n);
        return true;
    });
    if (tooLarge) return 413;
    return ok ? 200 : 400;
}

bool _bodyRefused(int status, httplib::Response& res) {
    if (status == 200) return false;
    _send(res, HttpReply{status, "{\"code\":" + std::to_string(status) + ",\"msg\":\"" +
                                     (status == 413 ? "body too large" : "body cannot be read") + "\"}"});
    return true;
}

// The query text of a request as it came, without the "?".
std::string _rawQuery(const httplib::Request& req) {
    const size_t q = req.target.find('?');
    return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// The site secret the meeting service checks signatures with: the setting shared with the client.
std::string _siteSecret() {
    bool set = false, valid = false;
    std::string secret = brelin::SiteSecretFromEnvironment(&set, &valid);
    if (set && !valid)
        std::fprintf(stderr, "devserver: %s ignored: not 32 printable characters; the built-in default is used\n",
                     brelin::kSiteSecretEnv);
    return secret;
}

bool _isEncoded(const httplib::Request& req) {
    const std::string enc = req.get_header_value("Content-Encoding");
    return enc == "deflate" || enc == "gzip";
}

}  // namespace

CHttpService::CHttpService(const DevOptions& options, std::shared_ptr<const CMediaTicketKey> tickets,
                           std::shared_ptr<CRoomBook> rooms)
    : m_options(options),
      m_rooms(rooms ? std::move(rooms) : std::make_shared<CRoomBook>(tickets)),
      m_logs(options.logDir),
      m_tickets(std::move(tickets)),
      m_meetings(std::make_unique<CMeetingService>(
          std::make_shared<CMeetingStore>(options.dataDir.empty() ? DefaultDataFolder() : options.dataDir), m_rooms,
          m_tickets, _siteSecret())) {}

CHttpService::~CHttpService() { Stop(); }

JoinTargets CHttpService::_targets() const {
    JoinTargets t;
    t.host = m_host;
    t.sessionPort = ServicePort("session");
    t.mediaPort = ServicePort("media");
    t.httpPort = m_port;
    t.recordPort = ServicePort("record");
    t.chatPort = ServicePort("chat");
    t.scheme = m_scheme;
    return t;
}

void CHttpService::_routes() {
    httplib::Server& s = *m_server;

    auto joinRoom = [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        if (_bodyRefused(_readBody(reader, kMaxJoinBodyBytes, body), res)) return;
        _send(res, HandleJoinRoom(body, _targets(), *m_rooms, m_tickets.get()));
    };
    auto logZip = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        if (_bodyRefused(_readBody(reader, kMaxLogZipInflatedBytes, body), res)) return;
        // A body sent without an encoding header may still be a deflate stream.
        const bool compressed = !_isEncoded(req) && !body.empty() && body[0] == 0x78;
        _send(res, HandleLogZip(body, compressed, m_logs));
    };
    s.Post("/api/v1/joinRoom", joinRoom);
    s.Post("/api/v1.0/logZip", logZip);

    // The meeting service: the request's name is the path's last segment.
    const std::string meeting = R"(/api/v5\.0/([A-Za-z]{1,32}))";
    auto meetingQuery = [this](const char* method) {
        return [this, method](const httplib::Request& req, httplib::Response& res) {
            _send(res, m_meetings->Handle(MeetingRequest{method, req.matches[1], _rawQuery(req), std::string(), req.remote_addr},
                                          _targets()));
        };
    };
    s.Get(meeting, meetingQuery("GET"));
    s.Delete(meeting, meetingQuery("DELETE"));
    s.Post(meeting, [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        if (_bodyRefused(_readBody(reader, kMaxMeetingBodyBytes, body), res)) return;
        _send(res, m_meetings->Handle(MeetingRequest{"POST", req.matches[1], _rawQuery(req), body, req.remote_addr}, _targets()));
    });

    // The meeting site's own page and its join.
    s.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        const uint64_t ready = m_meetings->ReadyMeetingId();
        res.set_header("Cache-Control", "no-store");
        res.set_content(SiteIndexPage(ready ? std::to_string(ready) : std::string()), "text/html; charset=utf-8");
    });
    s.Get("/qlnjsbridge.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(SiteBridgeScript(), "text/javascript; charset=utf-8");
    });
    s.Post("/site/join", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        if (_bodyRefused(_readBody(reader, kMaxMeetingBodyBytes, body), res)) return;
        (void)req;
        _send(res, m_meetings->SiteJoin(body, _targets()));
    });

    if (!m_options.testHooks) return;
    const std::string api = R"(/(api/v1/joinRoom|api/v1\.0/logZip))";
    s.Post(R"(/hook/status/([1-5][0-9][0-9]))" + api,
           [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               std::string body;
               _readBody(reader, kMaxLogZipInflatedBytes, body);
               const int status = std::stoi(req.matches[1]);
               _send(res, HttpReply{status, "{\"code\":" + std::to_string(status) + ",\"msg\":\"test hook\"}"});
           });
    s.Post(R"(/hook/code/(\d{1,6}))" + api,
           [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               std::string body;
               _readBody(reader, kMaxLogZipInflatedBytes, body);
               _send(res, HttpReply{200, "{\"code\":" + std::string(req.matches[1]) +
                                             ",\"msg\":\"test hook\",\"token\":\"\"}"});
           });
    s.Post(R"(/hook/notjson)" + api,
           [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
               std::string body;
               _readBody(reader, kMaxLogZipInflatedBytes, body);
               _send(res, HttpReply{200, "<html>not json</html>", "text/html"});
           });
    // Hooks of the other services: the number of things acted on, or 503 when the hook could not run.
    auto serviceHook = [](const char* name) {
        return [name](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            std::string body;
            _readBody(reader, kMaxJoinBodyBytes, body);
            const int n = RunTestHook(name, std::stoull(req.matches[1]));
            _send(res, n < 0 ? HttpReply{503, R"({"code":503,"msg":"hook failed"})"}
                             : HttpReply{200, "{\"code\":0,\"count\":" + std::to_string(n) + "}"});
        };
    };
    s.Post(R"(/hook/drop-session/(\d{1,19}))", serviceHook("drop-session"));
    s.Post(R"(/hook/restart-media/(\d{1,5}))", serviceHook("restart-media"));
    s.Post(R"(/hook/delay/(\d{1,5}))" + api,
           [joinRoom, logZip](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
               const int ms = std::min(std::stoi(req.matches[1]), 60000);
               std::this_thread::sleep_for(std::chrono::milliseconds(ms));
               if (std::string(req.matches[2]) == "api/v1/joinRoom") {
                   joinRoom(req, res, reader);
               } else {
                   logZip(req, res, reader);
               }
           });
}

int CHttpService::Start(asio::io_context&, const std::string& host, uint16_t port, std::string& error) {
    auto server = std::make_unique<CBoundedHttpServer>();
    if (!m_options.tlsCert.empty()) {
        if (!server->UseTls(m_options.tlsCert, m_options.tlsKey, error)) return -1;
        m_scheme = "https";
    }
    m_bounded = server.get();
    m_server = std::move(server);
    m_host = host;
    // Larger than what the handlers take, so their own bounds answer first (413).
    m_server->set_payload_max_length(kMaxLogZipBodyBytes);
    m_server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(R"({"code":500,"msg":"internal error"})", "application/json");
    });
    _routes();
    const int bound = m_bounded->Bind(host, port);
    if (bound <= 0) {
        error = "cannot bind " + host + ":" + std::to_string(port);
        m_server.reset();
        m_bounded = nullptr;
        return -1;
    }
    m_port = bound;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a server that is already listening: wait for that, so an early stop is not lost.
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

void CHttpService::Stop() {
    if (m_bounded) m_bounded->Stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
    m_bounded = nullptr;
}

}  // namespace devserver
