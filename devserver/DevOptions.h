// Command-line options of the devserver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devserver {

struct DevOptions {
    std::string host = "127.0.0.1";
    // 0: every service picks a free port. Otherwise the services take port, port+1, ... in start order.
    uint16_t port = 0;
    // Invitations of servers into a conference are answered with 119 (for tests).
    bool refuseInvite = false;
    // Folder where the log upload keeps accepted records (none kept when empty).
    std::string logDir;
    // The devserver's data folder (the meeting service's meetings.db, the recording server's files under
    // "recordings/"). Empty: DefaultDataFolder() (meeting/MeetingStore.h), $DEVSERVER_DATA_DIR or under the
    // user's data folder.
    std::string dataDir;
    // When set, a meeting of this topic is made at start and printed as a second JSON line after the ports
    // ({"meetingId":N,"hostName":"host","hostPwd":"..."}), for people trying the client.
    std::string readyMeeting;
    // Options of that meeting ("KEY=VALUE", as createMeeting takes them).
    std::vector<std::string> readyMeetingOptions;
    // Test-only answers of the web side (see http/HttpService.h); never on in normal runs.
    bool testHooks = false;
    // Certificate and private key (PEM files): the web side then speaks HTTPS only.
    std::string tlsCert;
    std::string tlsKey;
    // File holding the media tickets' key (created with a fresh one when missing): devservers started with the
    // same file accept each other's tickets. Empty: a random key for this process only.
    std::string mediaKeyFile;
    // Ed25519 private key (PEM) that signs the update feed of the packages in <data dir>/updates/. Empty: no feed.
    std::string updateKeyFile;
    // Session-server connections one address may hold at once (a participant holds up to three).
    uint32_t maxConnectionsPerAddress = 512;
    // Memory the session server's send queues may hold, in all and for the connections of one address
    // (ServerOptions::maxQueuedBytes and maxQueuedBytesPerAddress); 0: the server's defaults.
    size_t sessionQueueMemory = 0;
    size_t sessionAddressQueueMemory = 0;
    // How the live server behaves (for tests of the clients' warnings): "ok"; "refuse" (invitations answered
    // 5); "fail" (connecting, then not live with result 5); "vanish" (connecting, then its answer goes away).
    std::string liveServer = "ok";
    // --help / -h and --version: answered before anything starts.
    bool help = false;
    bool version = false;
};

// Parses argv into `options`. false with `error` set on a bad or unknown option.
bool ParseDevOptions(const std::vector<std::string>& args, DevOptions& options, std::string& error);

const char* DevUsage();

}  // namespace devserver
