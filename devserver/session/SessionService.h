// The session and conference server as a devserver service ("session" in the JSON line).
#pragma once

#include <memory>

#include "../DevOptions.h"
#include "../DevService.h"

namespace devserver {

class CConferenceServer;

class CSessionService : public IDevService {
public:
    explicit CSessionService(const DevOptions& options);
    ~CSessionService() override;
    const char* Name() const override { return "session"; }
    int Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) override;
    void Stop() override;

private:
    DevOptions m_options;
    std::unique_ptr<CConferenceServer> m_server;
};

}  // namespace devserver
