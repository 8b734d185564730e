// The session transport: parallel connection to the candidate servers, join request and response, then the
// command and data transports to the data server. Runs on one thread's io_context.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connprovider/FramedConnection.h"
#include "connprovider/Socks5Connector.h"
#include "oxem/OxemWire.h"

namespace oxem {

struct ZolmJoinParams {
    std::vector<oxemwire::Address> servers;
    uint32_t siteId = 0;
    std::string siteName;
    uint64_t confId = 0;
    uint64_t uid = 0;
    std::string key;
    std::string areas;
    ProxySettings proxy;  // every connection goes through it when on
};

class IZolmSessionSink {
public:
    virtual ~IZolmSessionSink() = default;
    // Both transports are open; the snapshot follows on the data transport.
    virtual void OnSessionReady(uint64_t serverTick, uint64_t serverTime) = 0;
    // The join did not complete (201 for transport failures, or the server's refusal).
    virtual void OnSessionFailed(int reason) = 0;
    // A frame on the command or data transport after the session is ready.
    virtual void OnSessionFrame(const oxemwire::Message& m) = 0;
    // A transport was lost after the session was ready.
    virtual void OnSessionLost() = 0;
};

// Error codes of the session transport, reported to the conference as 201.
enum : int {
    ZOLM_ERR_CONNECT = 11000,  // no candidate server could be reached
    ZOLM_ERR_LOST = 11001,     // a transport closed during the join
};

class CZolmSession {
public:
    CZolmSession(asio::io_context& io, IZolmSessionSink* sink);
    ~CZolmSession();

    void Start(const ZolmJoinParams& params);
    // Closes every connection; no sink call follows.
    void Stop();

    bool SendCommand(std::string frame);
    // false when the data transport's queue is past `bound` (the frame is not queued).
    bool SendData(std::string frame, size_t bound = SIZE_MAX);

    size_t DataQueued() const { return m_data ? m_data->Queued() : 0; }
    // Data transport rates in bytes per second, refreshed once a second.
    uint32_t ReceiveRate() const { return m_rxRate; }
    uint32_t SendRate() const { return m_txRate; }

private:
    void _onConnected(const std::shared_ptr<CFramedConnection>& c);
    void _onJoinResponse(const oxemwire::Message& m);
    void _openTransport(uint8_t kind, const oxemwire::Address& addr);
    void _connect(const std::shared_ptr<CFramedConnection>& c, const oxemwire::Address& a,
                  std::function<void(std::error_code)> done);
    void _fail(int reason);
    void _lost();
    void _sample();

    asio::io_context& m_io;
    IZolmSessionSink* m_sink;
    ZolmJoinParams m_params;
    asio::steady_timer m_timer;
    asio::steady_timer m_rateTimer;
    asio::steady_timer m_graceTimer;
    std::vector<std::shared_ptr<CFramedConnection>> m_candidates;
    std::shared_ptr<CFramedConnection> m_session, m_cmd, m_data;
    int m_failedCandidates = 0;
    uint64_t m_token = 0;
    uint64_t m_serverTick = 0, m_serverTime = 0;
    bool m_cmdOpen = false, m_dataOpen = false;
    bool m_ready = false, m_done = false;
    uint64_t m_lastIn = 0, m_lastOut = 0;
    uint32_t m_rxRate = 0, m_txRate = 0;
    std::vector<oxemwire::Message> m_early;
    std::shared_ptr<bool> m_alive;
};

}  // namespace oxem
