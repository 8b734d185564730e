/*
 * Serves the devserver's web side. Start builds a bounded httplib server, with TLS when a
 * certificate is configured, installs the routes through _routes, binds, and runs the listen loop
 * on a thread of its own until Stop. Handlers read bodies under per-route caps, then pass them to
 * the join and log handlers or to the meeting service, along with _targets() so answers name the
 * running host, scheme and ports. The update routes describe the highest-versioned package of the
 * data folder's updates directory in a JSON feed and sign it with an Ed25519 key. Site file routes
 * are guarded by a random per-process token, and test hooks are added only with testHooks.
 */
#include "http/HttpService.h"

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>
#include <chrono>
#include <cstdio>

#include "../DevPorts.h"
#include "http/BoundedHttpServer.h"
#include "meeting/MeetingService.h"
#include "site/SitePages.h"
#include "site/SiteSecret.h"

namespace devserver {

namespace {

// Every handler below answers through this, so status, body and content type always travel
// together from the HttpReply.
void _send(httplib::Response& res, const HttpReply& r) {
    res.status = r.status;
    res.set_content(r.body, r.contentType.c_str());
}

// Reads the request body through the content reader, bounded; httplib has already inflated a body sent
// with "Content-Encoding: deflate" or "gzip".
// 200 when read, 413 when larger than max, 400 when it cannot be read (a body that does not inflate).
int _readBody(const httplib::ContentReader& reader, size_t max, std::string& body) {
    bool tooLarge = false;
    // The reader calls this once per chunk; returning false stops it. The size check comes before
    // the append, so body never exceeds max: with max 10 and 8 bytes held, a 3-byte chunk gives 11
    // > 10 and is refused, leaving body at 8.
    const bool ok = reader([&](const char* data, size_t n) {
        if (body.size() + n > max) {
            tooLarge = true;
            return false;
        }
        body.append(data, n);
        return true;
    });
    // Checked before ok because a chunk refused here also makes the reader return false; without
    // the flag, an oversized body would be reported as 400.
    if (tooLarge) return 413;
    return ok ? 200 : 400;
}

// Returns true after sending the JSON error, so the caller returns at once. For 200 it sends
// nothing and the caller goes on with the body.
bool _bodyRefused(int status, httplib::Response& res) {
    if (status == 200) return false;
    _send(res, HttpReply{status, "{\"code\":" + std::to_string(status) + ",\"msg\":\"" +
                                     (status == 413 ? "body too large" : "body cannot be read") + "\"}"});
    return true;
}

// The query text of a request as it came, without the "?".
std::string _rawQuery(const httplib::Request& req) {
    // Taken from the request target rather than from httplib's parsed parameters, so the meeting
    // service gets the query text in the order and spelling it was sent.
    const size_t q = req.target.find('?');
    return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// The site secret the meeting service checks signatures with: the setting shared with the client.
std::string _siteSecret() {
    // set tells whether the environment variable exists and valid whether it met the rule. Only a
    // value that is set but invalid is reported, and the returned secret is used either way.
    bool set = false, valid = false;
    std::string secret = brelin::SiteSecretFromEnvironment(&set, &valid);
    if (set && !valid)
        std::fprintf(stderr, "devserver: %s ignored: not 32 printable characters; the built-in default is used\n",
                     brelin::kSiteSecretEnv);
    return secret;
}

bool _isEncoded(const httplib::Request& req) {
    const std::string enc = req.get_header_value("Content-Encoding");
    // Only these two values count, and any other encoding or a missing header gives false; logZip
    // uses this to skip its own deflate guess on bodies httplib has already inflated.
    return enc == "deflate" || enc == "gzip";
}

// Dotted version texts part by part; nothing for anything but digits and dots.
std::optional<std::vector<uint64_t>> _dotted(const std::string& text) {
    std::vector<uint64_t> out;
    size_t pos = 0;
    // Splits at each dot; each part must be 1 to 9 digits, all consumed by from_chars. For example
    // "1.2.10" gives {1,2,10}, while "1..2", "1.2a" and "" give nothing. Nine digits keep every
    // part below 10^9.
    while (true) {
        const size_t dot = text.find('.', pos);
        const std::string part = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        uint64_t v = 0;
        const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        if (part.empty() || part.size() > 9 || ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
        out.push_back(v);
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    while (out.size() > 1 && out.back() == 0) out.pop_back();
    return out;
}

// version is the text exactly as it appears in the file name; path is the full path the feed and
// hash are taken from.
struct UpdatePackage {
    std::string version;
    std::filesystem::path path;
};

// The newest brelinmac_<version>_<arch>.deb of the folder.
std::optional<UpdatePackage> _newestPackage(const std::filesystem::path& folder) {
    std::optional<UpdatePackage> best;
    std::optional<std::vector<uint64_t>> bestVersion;
    std::error_code ec;
    // The error_code overload means a missing or unreadable folder yields an empty loop and so no
    // package, not an exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        // The length floor of 15 is the 10-character prefix, the 4-character ".deb" and at least
        // one character between them.
        if (!e.is_regular_file(ec) || name.rfind("brelinmac_", 0) != 0 || name.size() < 15 ||
            name.substr(name.size() - 4) != ".deb")
            continue;
        // rest drops the prefix and the extension, and the version runs up to the first
        // underscore: "<prefix>1.4.2_amd64.deb" gives rest "1.4.2_amd64" and version "1.4.2".
        const std::string rest = name.substr(10, name.size() - 14);
        const std::string version = rest.substr(0, rest.find('_'));
        const auto v = _dotted(version);
        if (!v) continue;
        // Strictly greater, so among equal versions (such as "1.2" and "1.2.0") the first one the
        // directory iteration meets is kept; that order is not specified.
        if (!bestVersion || *v > *bestVersion) {
            bestVersion = v;
            best = UpdatePackage{version, e.path()};
        }
    }
    return best;
}

// Two lowercase digits per byte, high nibble first: 0xAB gives "ab", so n bytes give 2n
// characters.
std::string _hex(const unsigned char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

// Hashes in 64 KiB blocks so a large package is never held whole; size counts exactly the bytes
// hashed.
bool _fileSha256(const std::filesystem::path& path, std::string& hex, uint64_t& size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    size = 0;
    // The last read comes up short and sets eof and fail, but gcount still reports its bytes, so
    // the tail is hashed before the loop ends.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = in.gcount();
        if (n > 0) {
            EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
            size += static_cast<uint64_t>(n);
        }
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    hex = _hex(md, len);
    // Reaching the end sets only eof and fail; badbit, a read error, is the only case reported as
    // failure.
    return !in.bad();
}

// Base64 of the Ed25519 signature of data under the PEM private key in keyFile; empty on failure.
std::string _signEd25519(const std::string& keyFile, const std::string& data) {
    // The key file is read again on every call.
    FILE* f = std::fopen(keyFile.c_str(), "rb");
    if (!f) return std::string();
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!key) return std::string();
    std::string out;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    // Ed25519 signs in one shot with no separate digest, hence the null digest argument; any other
    // key type leaves out empty. The signature is 64 bytes.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519 &&
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
        // Base64 of 64 bytes is 88 characters plus the NUL that EVP_EncodeBlock writes, which fits
        // in 100; n excludes the NUL.
        unsigned char b64[100];
        const int n = EVP_EncodeBlock(b64, sig, static_cast<int>(len));
        out.assign(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
}

std::filesystem::path _siteFilesFolder(const DevOptions& options) {
    return std::filesystem::path(options.dataDir.empty() ? DefaultDataFolder() : options.dataDir) / "site-files";
}

// Equal texts, in a time that does not depend on where they differ.
bool _sameSecret(const std::string& a, const std::string& b) {
    // Unequal lengths return at once, and an empty text never matches. If RAND_bytes failed in the
    // constructor and m_fileToken stayed empty, every file request is refused. Otherwise the XOR
    // of every byte pair is collected with no early exit.
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

HttpReply _fileAnswer(int code, const std::string& msg) {
    return HttpReply{code, nlohmann::json{{"code", code}, {"msg", msg}}.dump()};
}

}  // namespace

// For example "../a b?.txt" gives "a b_.txt", "...x" gives "x", and "." or ".." give empty, so the
// result is never a path step. Work is byte by byte, so a two-byte UTF-8 letter becomes "__".
// Trailing spaces are trimmed after the cut to 128, so the cut cannot leave them.
std::string SiteFileName(const std::string& raw) {
    const size_t slash = raw.find_last_of("/\\");
    std::string name = slash == std::string::npos ? raw : raw.substr(slash + 1);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == ' ' || c == '.' || c == '_' || c == '-' || c == '(' || c == ')';
        if (!plain) c = '_';
    }
    const size_t first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    if (name.size() > 128) name.resize(128);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// Members initialize in declaration order: m_rooms comes before m_tickets, so the tickets
// parameter still holds its pointer when a fresh CRoomBook is built from it. m_rooms and m_tickets
// are both set before m_meetings reads them.
CHttpService::CHttpService(const DevOptions& options, std::shared_ptr<const CMediaTicketKey> tickets,
                           std::shared_ptr<CRoomBook> rooms)
    : m_options(options),
      m_rooms(rooms ? std::move(rooms) : std::make_shared<CRoomBook>(tickets)),
      m_logs(options.logDir),
      m_tickets(std::move(tickets)),
      m_meetings(std::make_unique<CMeetingService>(
          std::make_shared<CMeetingStore>(options.dataDir.empty() ? DefaultDataFolder() : options.dataDir), m_rooms,
          m_tickets, _siteSecret())) {
    unsigned char random[16];
    // 16 random bytes give a 32-character token. It is embedded in the index page and checked on
    // every upload and download.
    if (RAND_bytes(random, sizeof random) == 1) m_fileToken = _hex(random, sizeof random);
}

// Stop stops the server and joins the listen thread before the members it uses are destroyed.
CHttpService::~CHttpService() { Stop(); }

// Host, scheme and HTTP port come from Start. The other ports are looked up through ServicePort at
// each call, not stored.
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
        // Join bodies are capped at kMaxJoinBodyBytes; a refusal answers 413 or 400 before
        // HandleJoinRoom runs.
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
    // Builds one handler per method name, for the routes without a body (GET and DELETE); the body
    // is passed empty.
    auto meetingQuery = [this](const char* method) {
        return [this, method](const httplib::Request& req, httplib::Response& res) {
            _send(res, m_meetings->Handle(MeetingRequest{method, req.matches[1], _rawQuery(req), std::string(), req.remote_addr},
                                          _targets()));
        };
    };
    // The application's version request is sent unsigned; the feed names the newest package of
    // <data dir>/updates/ and is signed with --update-key-file.
    const std::filesystem::path updates =
        std::filesystem::path(m_options.dataDir.empty() ? DefaultDataFolder() : m_options.dataDir) / "updates";
    auto siteBase = [this]() { return m_scheme + "://" + m_host + ":" + std::to_string(m_port); };
    s.Get("/api/v5.0/version", [this, updates, siteBase](const httplib::Request& req, httplib::Response& res) {
        const std::string feedUrl = siteBase() + "/updates/feed.json";
        const auto newest = m_options.updateKeyFile.empty() ? std::nullopt : _newestPackage(updates);
        const auto running = _dotted(req.get_param_value("version"));
        // Code 101 requires a configured key file, a package, a parseable version parameter and a
        // strictly newer package: "1.4.2" against "1.4" compares {1,4,2} > {1,4}. Dereferencing is
        // sound because _newestPackage only keeps versions that parse. Anything else gets code
        // 100.
        if (newest && running && *_dotted(newest->version) > *running) {
            _send(res, HttpReply{200, nlohmann::json{{"code", 101},
                                           {"version_info",
                                            {{"downUrl", feedUrl}, {"version", newest->version},
                                             {"updateGradle", "2"}, {"distribution", 3}}}}
                                          .dump()});
            return;
        }
        _send(res, HttpReply{200, nlohmann::json{{"code", 100}, {"downUrl", feedUrl}}.dump()});
    });
    // Rescans the folder and rehashes the package on every request. nlohmann::json keeps object
    // keys sorted, so the same package yields the same text for the feed and for the signature
    // route.
    auto feedBytes = [this, updates, siteBase](std::string& out) {
        if (m_options.updateKeyFile.empty()) return false;
        const auto newest = _newestPackage(updates);
        if (!newest) return false;
        std::string sha;
        uint64_t size = 0;
        if (!_fileSha256(newest->path, sha, size)) return false;
        out = nlohmann::json{{"version", newest->version},
                   {"url", siteBase() + "/updates/" + newest->path.filename().string()},
                   {"size", size},
                   {"sha256", sha}}
                  .dump();
        return true;
    };
    s.Get("/updates/feed.json", [feedBytes](const httplib::Request&, httplib::Response& res) {
        std::string body;
        if (!feedBytes(body)) return _send(res, HttpReply{404, R"({"code":404,"msg":"no update feed"})"});
        res.set_content(body, "application/json");
    });
    // Rebuilds the feed text itself and signs those bytes; a missing key, package or signature all
    // answer 404.
    s.Get("/updates/feed.json.sig", [this, feedBytes](const httplib::Request&, httplib::Response& res) {
        std::string body;
        const std::string sig = feedBytes(body) ? _signEd25519(m_options.updateKeyFile, body) : std::string();
        if (sig.empty()) return _send(res, HttpReply{404, R"({"code":404,"msg":"no update feed"})"});
        res.set_content(sig + "\n", "text/plain");
    });
    // The pattern allows no slash, so the joined path stays inside the updates folder. The whole
    // file is read into memory.
    s.Get(R"(/updates/(brelinmac_[0-9.]{1,40}_[a-z0-9]{1,16}\.deb))",
          [updates](const httplib::Request& req, httplib::Response& res) {
              const std::filesystem::path file = updates / std::string(req.matches[1]);
              std::ifstream in(file, std::ios::binary);
              if (!in) return _send(res, HttpReply{404, R"({"code":404,"msg":"no such package"})"});
              std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
              res.set_content(body, "application/vnd.debian.binary-package");
          });
    s.Get(meeting, meetingQuery("GET"));
    s.Delete(meeting, meetingQuery("DELETE"));
    s.Post(meeting, [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        // Meeting POST bodies are capped at kMaxMeetingBodyBytes and passed to the same Handle as
        // GET and DELETE.
        if (_bodyRefused(_readBody(reader, kMaxMeetingBodyBytes, body), res)) return;
        _send(res, m_meetings->Handle(MeetingRequest{"POST", req.matches[1], _rawQuery(req), body, req.remote_addr}, _targets()));
    });

    // The meeting site's own page and its join.
    s.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        // 0 stands for no ready meeting and becomes empty text for the page.
        const uint64_t ready = m_meetings->ReadyMeetingId();
        res.set_header("Cache-Control", "no-store");
        res.set_content(SiteIndexPage(ready ? std::to_string(ready) : std::string(), m_fileToken),
                        "text/html; charset=utf-8");
    });
    // A web short link of a meeting: the same page with the number filled in.
    s.Get(R"(/j/(\d{1,19}))", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(SiteIndexPage(req.matches[1], m_fileToken), "text/html; charset=utf-8");
    });
    // The page's files: kept in the data folder under their cleaned base names, nowhere else.
    const std::filesystem::path files = _siteFilesFolder(m_options);
    s.Post("/site/upload", [this, files](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
        if (!req.is_multipart_form_data())
            return _send(res, _fileAnswer(400, "a multipart form with a file is wanted"));
        std::string part, token, fileName, content;
        bool hasFile = false, tooLarge = false, tooManyFields = false;
        size_t otherBytes = 0;
        // The reader answers false at a closing delimiter that ends the body without a line break (as the
        // application's uploads end); what the parts delivered is what counts.
        reader(
            [&](const httplib::MultipartFormData& header) {
                part = header.name;
                // Non-file parts are accepted while under kMaxSiteFormOverhead; otherwise the
                // assignment sets tooManyFields and the negation stops the read. A second file
                // part stops the read without a flag, so the first file is kept.
                if (part != "file") return otherBytes < kMaxSiteFormOverhead || !(tooManyFields = true);
                if (hasFile) return false;
                hasFile = true;
                fileName = header.filename;
                return true;
            },
            [&](const char* data, size_t n) {
                // part holds the name from the most recent header, so data chunks go to the part
                // they belong to.
                if (part == "file") {
                    // Checked before the append, as in _readBody, so content never exceeds
                    // kMaxSiteFileBytes.
                    if (content.size() + n > kMaxSiteFileBytes) return !(tooLarge = true);
                    content.append(data, n);
                    return true;
                }
                otherBytes += n;
                if (otherBytes > kMaxSiteFormOverhead) return !(tooManyFields = true);
                // Field bytes count toward the overhead, but only the token's bytes are kept.
                if (part == "token") token.append(data, n);
                return true;
            });
        // Size errors come first, then the token, then the name, so an oversized file with a wrong
        // token answers 413.
        if (tooLarge) return _send(res, _fileAnswer(413, "file too large"));
        if (tooManyFields) return _send(res, _fileAnswer(400, "the form's other fields are too large"));
        if (!_sameSecret(token, m_fileToken)) return _send(res, _fileAnswer(403, "no file token of this site"));
        const std::string name = SiteFileName(fileName);
        if (!hasFile || name.empty()) return _send(res, _fileAnswer(400, "no file with a name"));
        std::error_code ec;
        std::filesystem::create_directories(files, ec);
        // owner_all replaces the permission bits, leaving the folder readable and writable by its
        // owner only.
        std::filesystem::permissions(files, std::filesystem::perms::owner_all, ec);
        size_t stored = 0;
        // Counts every regular file, so with 256 stored a new name is refused with 507 but
        // replacing an existing name still goes through.
        for (const auto& e : std::filesystem::directory_iterator(files, ec)) stored += e.is_regular_file(ec);
        if (stored >= kMaxSiteFiles && !std::filesystem::exists(files / name, ec))
            return _send(res, _fileAnswer(507, "the site's file folder is full"));
        unsigned char random[8];
        RAND_bytes(random, sizeof random);
        // The temporary name begins with a dot, which SiteFileName never produces, so no upload
        // can collide with it and the download route never serves it.
        const std::filesystem::path part_path = files / (".upload-" + _hex(random, sizeof random));
        {
            std::ofstream out(part_path, std::ios::binary | std::ios::trunc);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            if (!out) {
                std::filesystem::remove(part_path, ec);
                return _send(res, _fileAnswer(500, "the file cannot be stored"));
            }
        }
        // On POSIX systems rename replaces an existing file of that name in one step, so a reader
        // sees either the old or the new file whole.
        std::filesystem::rename(part_path, files / name, ec);
        if (ec) {
            std::filesystem::remove(part_path, ec);
            return _send(res, _fileAnswer(500, "the file cannot be stored"));
        }
        _send(res, HttpReply{200, nlohmann::json{{"code", 200},
                                                 {"msg", "ok"},
                                                 {"fileName", name},
                                                 {"fileSize", content.size()},
                                                 {"fileUrl", "/site/files/" + name}}
                                      .dump()});
    });
    s.Get(R"(/site/files/([^/]{1,200}))", [this, files](const httplib::Request& req, httplib::Response& res) {
        // The token is compared with the whole Authorization value as sent, with no scheme word.
        if (!_sameSecret(req.get_header_value("Authorization"), m_fileToken))
            return _send(res, _fileAnswer(403, "no file token of this site"));
        const std::string name = req.matches[1];
        std::error_code ec;
        // Any name that cleaning would change is refused: ".upload-ab" becomes "upload-ab" and so
        // gets 404, as do names with backslashes or odd bytes.
        if (SiteFileName(name) != name || !std::filesystem::is_regular_file(files / name, ec))
            return _send(res, _fileAnswer(404, "no such file"));
        std::ifstream in(files / name, std::ios::binary);
        std::string body;
        if (in) body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A full read sets eof and passes. A file that failed to open, or a read error, leaves the
        // stream neither good nor at eof.
        if (!in.good() && !in.eof()) return _send(res, _fileAnswer(404, "no such file"));
        // Site file names hold no quote characters, so quoting the name keeps the header well
        // formed.
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        res.set_content(body, "application/octet-stream");
    });
    // A join link of a meeting (24 hours), for the page's "invite" and for run.sh.
    s.Post("/site/link", [this, siteBase](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
        std::string body;
        if (_bodyRefused(_readBody(reader, kMaxSiteBodyBytes, body), res)) return;
        // SiteLink gets the site base so the link it builds points at this server's scheme, host
        // and port.
        _send(res, m_meetings->SiteLink(body, siteBase(), req.remote_addr));
    });
    // Nineteen digits always fit in 64 bits. Both numbers go to SiteMeetingState, uncached.
    s.Get(R"(/site/state/(\d{1,19})/(\d{1,19}))", [this](const httplib::Request& req, httplib::Response& res) {
        uint64_t meetingId = 0, uid = 0;
        const std::string a = req.matches[1], b = req.matches[2];
        if (std::from_chars(a.data(), a.data() + a.size(), meetingId).ec != std::errc() ||
            std::from_chars(b.data(), b.data() + b.size(), uid).ec != std::errc())
            return _send(res, HttpReply{400, R"({"code":400,"msg":"bad number"})"});
        res.set_header("Cache-Control", "no-store");
        _send(res, m_meetings->SiteMeetingState(meetingId, uid));
    });
    s.Get("/help", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(SiteHelpPage(), "text/html; charset=utf-8");
    });
    s.Get("/qlnjsbridge.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(SiteBridgeScript(), "text/javascript; charset=utf-8");
    });
    s.Post("/site/join", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        if (_bodyRefused(_readBody(reader, kMaxSiteBodyBytes, body), res)) return;
        _send(res, m_meetings->SiteJoin(body, _targets(), req.remote_addr));
    });

    // The routes below exist only when testHooks is set; without it these paths are simply not
    // routed.
    if (!m_options.testHooks) return;
    // The alternation is a capture group, so in each hook path it follows that hook's own group as
    // matches[2].
    const std::string api = R"(/(api/v1/joinRoom|api/v1\.0/logZip))";
    // The status is 100 to 599. The body is read and discarded before answering.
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
               // Clamped to 60000 ms. It sleeps on the httplib worker thread, then calls copies of
               // the same joinRoom and logZip lambdas as the real routes, so the answer is the
               // usual one.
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
    // TLS is set up before anything else, so a bad certificate or key fails Start with nothing
    // bound.
    auto server = std::make_unique<CBoundedHttpServer>();
    if (!m_options.tlsCert.empty()) {
        if (!server->UseTls(m_options.tlsCert, m_options.tlsKey, error)) return -1;
        m_scheme = "https";
    }
    // m_bounded aliases the same object before ownership moves into m_server, giving access to the
    // bounded server's own calls.
    m_bounded = server.get();
    m_server = std::move(server);
    // Stored before the routes run; siteBase and _targets read it at request time.
    m_host = host;
    // Larger than what the handlers take, so their own bounds answer first (413).
    m_server->set_payload_max_length(std::max(kMaxLogZipBodyBytes, kMaxSiteFileBytes + kMaxSiteFormOverhead));
    // An exception thrown by a handler becomes a JSON 500 rather than reaching the listen thread.
    m_server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(R"({"code":500,"msg":"internal error"})", "application/json");
    });
    m_bounded->AllowMultipartOn("/site/upload");
    _routes();
    // Returns the bound port, or 0 or less on failure; with port 0 the system picks one and that
    // port is returned.
    const int bound = m_bounded->Bind(host, port);
    if (bound <= 0) {
        error = "cannot bind " + host + ":" + std::to_string(port);
        // Cleared on failure so Stop and the destructor find nothing to stop.
        m_server.reset();
        m_bounded = nullptr;
        return -1;
    }
    // Set only after a successful bind; the feed URLs and join targets use it.
    m_port = bound;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only reaches a server that is already listening: wait for that, so an early stop is not lost.
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

void CHttpService::Stop() {
    // Stopping the server first makes listen_after_bind return, so the join cannot hang; a second
    // call finds nothing to stop or join.
    if (m_bounded) m_bounded->Stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
    m_bounded = nullptr;
}

}  // namespace devserver
