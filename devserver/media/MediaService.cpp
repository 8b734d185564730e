#include "MediaService.h"

#include "MediaRelay.h"

namespace devserver {

CMediaService::CMediaService(const DevOptions& options, std::shared_ptr<const CMediaTicketKey> tickets)
    : m_options(options), m_tickets(std::move(tickets)) {}
CMediaService::~CMediaService() = default;

int CMediaService::Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) {
    m_relay = std::make_unique<CMediaRelay>(io, m_tickets);
    return m_relay->Listen(host, port, error);
}

void CMediaService::Stop() {
    if (m_relay) m_relay->Close();
    m_relay.reset();
}

}  // namespace devserver
