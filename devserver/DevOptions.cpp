/*
 * Turns the devserver's command-line words into a DevOptions and supplies its usage text.
 * ParseDevOptions reads the arguments once, left to right, filling fields as it goes. A repeated
 * option overwrites the earlier value, except --ready-meeting-option, which appends. Parsing stops
 * at the first bad or unknown option with a message in `error`, leaving `options` partly filled.
 * The TLS pair is checked only after every argument has been read.
 */
#include "DevOptions.h"

#include <charconv>

namespace devserver {

// The text is a string literal, so the caller owns nothing and may keep the pointer for the life
// of the process.
const char* DevUsage() {
    return "usage: devserver [--port N] [--host ADDR] [--refuse-invite] [--log-dir DIR] [--data-dir DIR] [--test-hooks]\n"
           "                 [--tls-cert FILE --tls-key FILE] [--media-key-file FILE] [--update-key-file FILE]\n"
           "                 [--max-connections-per-address N] [--session-queue-memory BYTES]\n"
           "                 [--session-address-queue-memory BYTES] [--ready-meeting TOPIC]\n"
           "                 [--ready-meeting-option KEY=VALUE]... [--live-server MODE] [--help] [--version]\n"
           "The local stand-in for every server the meeting client talks to: the meeting service, the\n"
           "collaboration service, the site's pages, chat, the session and conference servers, recording,\n"
           "live broadcast and the media relay, all in one process on loopback. It prints the ports it\n"
           "listens on as one JSON line and serves until SIGINT or SIGTERM.\n"
           "  --port N         first port (0, the default: free ports)\n"
           "  --host ADDR      address to listen on (default 127.0.0.1)\n"
           "  --refuse-invite  answer every server invitation with 119\n"
           "  --log-dir DIR    keep uploaded log records in DIR\n"
           "  --data-dir DIR   data folder: the meeting service's meetings and the recordings (default:\n"
           "                   $DEVSERVER_DATA_DIR, else brelin/devserver under $XDG_DATA_HOME, else\n"
           "                   ~/.local/share)\n"
           "  --ready-meeting TOPIC  make a meeting at start and print its id and host password as a second\n"
           "                   JSON line\n"
           "  --ready-meeting-option KEY=VALUE  an option of that meeting (handsUp=1, syncMode=0,1, ...;\n"
           "                   repeatable)\n"
           "  --test-hooks     let /hook/... paths of the web side answer as tests ask\n"
           "  --tls-cert FILE  certificate (PEM) of the web side, which then speaks HTTPS\n"
           "  --tls-key FILE   its private key (PEM)\n"
           "  --media-key-file FILE  key of the media tickets, shared by devservers given the same file\n"
           "                   (created, mode 600, when missing; default: a random key per process)\n"
           "  --update-key-file FILE  Ed25519 private key (PEM) that signs the update feed of the packages\n"
           "                   (brelinmac_<version>_<arch>.deb) in <data dir>/updates/\n"
           "  --max-connections-per-address N  session-server connections one address may hold (default 512;\n"
           "                   a participant holds up to three)\n"
           "  --session-queue-memory BYTES  memory the session server's send queues may hold (default 256 MiB);\n"
           "                   past it the members with the longest queues are dropped\n"
           "  --session-address-queue-memory BYTES  the same for the connections of one address (default\n"
           "                   64 MiB)\n"
           "  --live-server MODE  how the live server answers: ok (default), refuse, fail or vanish (for\n"
           "                   tests of the clients' warnings)\n"
           "  -h, --help       this text\n"
           "  --version        the version\n"
           "Example:\n"
           "  devserver --port 17800 --ready-meeting \"Team meeting\"\n"
           "  (services on 17800 and the ports after it, one ready meeting; the site page is on the \"http\" port)\n";
}

bool ParseDevOptions(const std::vector<std::string>& args, DevOptions& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the value even when it begins with "--": "--host --port" sets
        // host to "--port". It moves `i` past the value so the loop does not read it again.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = "missing value for " + a;
                return false;
            }
            out = args[++i];
            return true;
        };
        // Help and version only set flags and parsing goes on, so a bad option after --help still
        // makes the call fail.
        if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--version") {
            options.version = true;
        } else if (a == "--port") {
            std::string v;
            if (!value(v)) return false;
            unsigned p = 0;
            // from_chars rejects a sign, leading blanks and trailing text ("80x"). Digits beyond
            // unsigned's range give an error code, and the explicit check rejects 65536 to the
            // unsigned limit. "0" passes and means free ports.
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), p);
            if (ec != std::errc() || end != v.data() + v.size() || p > 65535) {
                error = "bad port: " + v;
                return false;
            }
            options.port = static_cast<uint16_t>(p);
        } else if (a == "--host") {
            // The host is not checked here, and an empty value is accepted.
            if (!value(options.host)) return false;
        } else if (a == "--refuse-invite") {
            options.refuseInvite = true;
        } else if (a == "--log-dir") {
            if (!value(options.logDir)) return false;
        } else if (a == "--data-dir") {
            if (!value(options.dataDir)) return false;
            // An empty value is refused because an empty dataDir means the default folder, so
            // "--data-dir ''" would otherwise quietly pick that default.
            if (options.dataDir.empty()) {
                error = "empty --data-dir";
                return false;
            }
        } else if (a == "--ready-meeting") {
            if (!value(options.readyMeeting)) return false;
        } else if (a == "--ready-meeting-option") {
            std::string v;
            if (!value(v)) return false;
            // Each occurrence is kept in order. The KEY=VALUE form is not checked here.
            options.readyMeetingOptions.push_back(v);
        } else if (a == "--test-hooks") {
            options.testHooks = true;
        } else if (a == "--tls-cert") {
            if (!value(options.tlsCert)) return false;
        } else if (a == "--tls-key") {
            if (!value(options.tlsKey)) return false;
        } else if (a == "--media-key-file") {
            if (!value(options.mediaKeyFile)) return false;
        } else if (a == "--update-key-file") {
            if (!value(options.updateKeyFile)) return false;
        } else if (a == "--live-server") {
            if (!value(options.liveServer)) return false;
            // Only these four words are accepted, and they are compared exactly, case included.
            if (options.liveServer != "ok" && options.liveServer != "refuse" && options.liveServer != "fail" &&
                options.liveServer != "vanish") {
                error = "bad live server mode: " + options.liveServer;
                return false;
            }
        } else if (a == "--max-connections-per-address") {
            std::string v;
            if (!value(v)) return false;
            uint32_t n = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            // The count must fit uint32_t (from_chars reports overflow) and must not be 0.
            if (ec != std::errc() || end != v.data() + v.size() || n == 0) {
                error = "bad connection count: " + v;
                return false;
            }
            options.maxConnectionsPerAddress = n;
        } else if (a == "--session-queue-memory" || a == "--session-address-queue-memory") {
            std::string v;
            if (!value(v)) return false;
            size_t n = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            // At least 65536 bytes, so "65535" fails. Because of this the default 0 (server
            // defaults) cannot be given explicitly.
            if (ec != std::errc() || end != v.data() + v.size() || n < 64 * 1024) {
                error = "bad queue memory (64 KiB at least): " + v;
                return false;
            }
            (a == "--session-queue-memory" ? options.sessionQueueMemory : options.sessionAddressQueueMemory) = n;
        } else {
            // Anything else, including a word without dashes, ends parsing as an error.
            error = "unknown option: " + a;
            return false;
        }
    }
    // Both must be given or neither: "--tls-cert a.pem" alone fails. The check comes after the
    // loop, so the two may appear in either order.
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        error = "--tls-cert and --tls-key go together";
        return false;
    }
    return true;
}

}  // namespace devserver
