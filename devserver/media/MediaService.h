// The media relay as a devserver service ("media" in the JSON line).
#pragma once

#include <memory>

#include "../DevOptions.h"
#include "../DevService.h"

namespace devserver {

class CMediaRelay;

class CMediaService : public IDevService {
public:
    explicit CMediaService(const DevOptions& options);
    ~CMediaService() override;
    const char* Name() const override { return "media"; }
    int Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) override;
    void Stop() override;

private:
    DevOptions m_options;
    std::unique_ptr<CMediaRelay> m_relay;
};

}  // namespace devserver
