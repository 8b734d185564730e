// The media relay as a devserver service ("media" in the JSON line).
#pragma once

#include <memory>

#include "../DevOptions.h"
#include "../DevService.h"

namespace devserver {

class CMediaRelay;
class CMediaTicketKey;

class CMediaService : public IDevService {
public:
    // Joins are admitted with tickets issued under `tickets` (the web side's join hands them out).
    CMediaService(const DevOptions& options, std::shared_ptr<const CMediaTicketKey> tickets);
    ~CMediaService() override;
    const char* Name() const override { return "media"; }
    int Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) override;
    void Stop() override;

private:
    DevOptions m_options;
    std::shared_ptr<const CMediaTicketKey> m_tickets;
    std::unique_ptr<CMediaRelay> m_relay;
};

}  // namespace devserver
