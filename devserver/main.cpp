// devserver: the local stand-in for the servers the client talks to.
//
// Starts every service of DevServices.cpp on loopback, prints one JSON line naming their ports
// ({"session": 40123, ...}) and serves until SIGTERM or SIGINT, then exits 0.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "DevOptions.h"
#include "DevPorts.h"
#include "DevServices.h"
#include "media/MediaTicket.h"

int main(int argc, char** argv) {
    using namespace devserver;
    std::signal(SIGPIPE, SIG_IGN);

    DevOptions options;
    std::string error;
    if (!ParseDevOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "devserver: %s\n%s", error.c_str(), DevUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(DevUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("devserver %s\n", BRELIN_VERSION_CODE);
        return 0;
    }

    asio::io_context io;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](const std::error_code&, int) { io.stop(); });

    // The media tickets' key, shared by the web side's join and the media relay of this process.
    std::shared_ptr<const CMediaTicketKey> tickets =
        options.mediaKeyFile.empty() ? CMediaTicketKey::Generate() : CMediaTicketKey::FromFile(options.mediaKeyFile, error);
    if (!tickets) {
        std::fprintf(stderr, "devserver: no media ticket key: %s\n", error.empty() ? "no random source" : error.c_str());
        return 1;
    }

    auto services = MakeServices(options, tickets);
    nlohmann::json ports = nlohmann::json::object();
    size_t started = 0;
    for (auto& service : services) {
        uint16_t want = options.port == 0 ? 0 : static_cast<uint16_t>(options.port + started);
        int port = service->Start(io, options.host, want, error);
        if (port < 0) {
            const std::string where = want == 0 ? "a free port" : "port " + std::to_string(want);
            std::fprintf(stderr, "devserver: %s failed to start on %s of %s: %s\n", service->Name(), where.c_str(),
                         options.host.c_str(), error.c_str());
            for (size_t i = started; i-- > 0;) services[i]->Stop();
            return 1;
        }
        ports[service->Name()] = port;
        RecordServicePort(service->Name(), port);
        ++started;
    }
    std::cout << ports.dump() << std::endl;
    if (!options.readyMeeting.empty()) std::cout << ReadyMeetingLine(options, services) << std::endl;

    io.run();

    for (size_t i = services.size(); i-- > 0;) services[i]->Stop();
    std::fprintf(stderr, "devserver: stopped\n");
    return 0;
}
