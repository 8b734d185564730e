/*
 * Joins a conference session over asio in two stages. Start opens a connection to every candidate
 * server at once, and the first one to connect sends the join request. A successful join response
 * closes that connection and opens a command transport and a data transport to the first returned
 * server, each presenting the response token. When both transports have answered their open
 * request, the session becomes ready: the join timer stops, rate sampling starts and frames held
 * back during opening are handed to the sink. Every asynchronous handler checks a weak pointer to
 * the shared alive flag, and most also check m_done, so that after Stop no handler uses the
 * object.
 */
#include "ZolmSession.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>

#include "rtutil/RtLog.h"

namespace oxem {

using namespace oxemwire;
using asio::ip::tcp;

// m_alive is shared so that handlers can hold a weak pointer to it; a handler that outlives the
// object sees it expired, and one queued before Stop sees it false.
CZolmSession::CZolmSession(asio::io_context& io, IZolmSessionSink* sink)
    : m_io(io), m_sink(sink), m_timer(io), m_rateTimer(io), m_graceTimer(io), m_alive(std::make_shared<bool>(true)) {}

CZolmSession::~CZolmSession() { Stop(); }

void CZolmSession::Stop() {
    // Setting m_done and clearing the alive flag before closing anything makes every later
    // handler, and any later _fail or _lost, return without a sink call.
    m_done = true;
    *m_alive = false;
    m_timer.cancel();
    m_rateTimer.cancel();
    m_graceTimer.cancel();
    for (auto& c : m_candidates) c->Close();
    m_candidates.clear();
    // The three held connections are closed but not reset, so they stay non-null after Stop.
    for (auto* c : {&m_session, &m_cmd, &m_data})
        if (*c) (*c)->Close();
}

void CZolmSession::Start(const ZolmJoinParams& params) {
    m_params = params;
    std::weak_ptr<bool> alive = m_alive;
    m_timer.expires_after(std::chrono::seconds(10));
    m_timer.async_wait([this, alive](std::error_code ec) {
        if (ec || alive.expired() || !*alive.lock()) return;
        if (!m_ready) {
            RT_LOG(RT_LOG_WARNING, "zolm: join timed out");
            // m_session stays set after the join connection is closed on purpose, so a timeout
            // while the transports are opening reports ZOLM_ERR_LOST rather than ZOLM_ERR_CONNECT.
            _fail(m_session ? ZOLM_ERR_LOST : ZOLM_ERR_CONNECT);
        }
    });
    for (const auto& a : m_params.servers) {
        auto c = std::make_shared<CFramedConnection>(m_io);
        m_candidates.push_back(c);
        auto onConnect = [this, alive, c](std::error_code ec2) {
            // Once one candidate has won, the callbacks of the losers return here, whether they
            // succeed or fail.
            if (alive.expired() || !*alive.lock() || m_done || m_session) return;
            if (ec2) {
                // Only the failure of the last candidate reports ZOLM_ERR_CONNECT: with 3 servers,
                // the third failure makes the count 3, which equals the list size, while 2
                // failures followed by a success never reach it.
                if (++m_failedCandidates == static_cast<int>(m_candidates.size())) _fail(ZOLM_ERR_CONNECT);
                return;
            }
            _onConnected(c);
        };
        _connect(c, a, onConnect);
    }
    if (m_params.servers.empty()) {
        // With no servers, no connect callback would ever fire, so the failure is posted and
        // reaches the sink after Start returns rather than from inside it.
        asio::post(m_io, [this, alive] {
            if (!alive.expired() && *alive.lock()) _fail(ZOLM_ERR_CONNECT);
        });
    }
}

void CZolmSession::_connect(const std::shared_ptr<CFramedConnection>& c, const Address& a,
                            std::function<void(std::error_code)> done) {
    // There are three routes: the SOCKS5 connector is given the host name as written, a literal IP
    // is connected to directly, and any other name is resolved and each resolved endpoint is tried
    // in turn.
    if (m_params.proxy.on) {
        AsyncConnectViaSocks5(c->Socket(), m_params.proxy, a.host, a.port, [c, done](std::error_code ec) { done(ec); });
        return;
    }
    std::error_code ec;
    auto addr = asio::ip::make_address(a.host, ec);
    if (!ec) {
        c->Socket().async_connect(tcp::endpoint(addr, a.port), [c, done](std::error_code e) { done(e); });
        return;
    }
    // The resolver lives in a shared_ptr captured by its own handler, so it stays alive until
    // resolution completes.
    auto resolver = std::make_shared<tcp::resolver>(m_io);
    resolver->async_resolve(a.host, std::to_string(a.port),
                            [c, resolver, done](std::error_code rec, tcp::resolver::results_type r) {
                                if (rec) return done(rec);
                                asio::async_connect(c->Socket(), r,
                                                    [c, done](std::error_code cec, const tcp::endpoint&) { done(cec); });
                            });
}

void CZolmSession::_onConnected(const std::shared_ptr<CFramedConnection>& c) {
    m_session = c;
    for (auto& other : m_candidates)
        if (other != c) other->Close();
    m_candidates.clear();
    std::weak_ptr<bool> alive = m_alive;
    c->Start(
        [this, alive](const Message& m) {
            if (alive.expired() || !*alive.lock()) return;
            if (m.type == JOIN_RSP) _onJoinResponse(m);
        },
        [this, alive](int) {
            if (!alive.expired() && *alive.lock() && m_token == 0) _fail(ZOLM_ERR_LOST);
        });
    Message req;
    req.type = JOIN_REQ;
    req.siteId = m_params.siteId;
    req.siteName = m_params.siteName;
    req.confId = m_params.confId;
    req.uid = m_params.uid;
    req.key = m_params.key;
    req.areas = m_params.areas;
    c->Send(Encode(req, false));
}

void CZolmSession::_onJoinResponse(const Message& m) {
    // A second join response after a token has been accepted is ignored.
    if (m_token != 0) return;
    if (m.result != 0) {
        RT_LOG(RT_LOG_WARNING, "zolm: join refused by the server, result=" << m.result);
        // The server's refusal code is passed to the sink unchanged as the failure reason.
        return _fail(static_cast<int>(m.result));
    }
    std::vector<Address> servers;
    // Each server entry is parsed as a list and the results are joined in order; only the first
    // address is used below.
    for (const auto& s : m.servers) {
        auto parsed = ParseServerList(s);
        servers.insert(servers.end(), parsed.begin(), parsed.end());
    }
    if (servers.empty() || m.token == 0) return _fail(ZOLM_ERR_LOST);
    // The token is stored before the join connection is closed, which keeps its close handler from
    // reporting a loss.
    m_token = m.token;
    m_serverTick = m.serverTick;
    m_serverTime = m.serverTime;
    m_session->Close();
    _openTransport(kCommand, servers.front());
    _openTransport(kData, servers.front());
}

void CZolmSession::_openTransport(uint8_t kind, const Address& addr) {
    auto c = std::make_shared<CFramedConnection>(m_io);
    (kind == kCommand ? m_cmd : m_data) = c;
    std::weak_ptr<bool> alive = m_alive;
    _connect(c, addr, [this, alive, c, kind](std::error_code cec) {
        if (alive.expired() || !*alive.lock() || m_done) return;
        if (cec) return _fail(ZOLM_ERR_CONNECT);
        c->Start(
            [this, alive, kind](const Message& m) {
                if (alive.expired() || !*alive.lock() || m_done) return;
                if (m.type == OPEN_RSP) {
                    if (m.result != 0) return _fail(static_cast<int>(m.result));
                    (kind == kCommand ? m_cmdOpen : m_dataOpen) = true;
                    if (m_cmdOpen && m_dataOpen && !m_ready) {
                        m_ready = true;
                        m_timer.cancel();
                        _sample();
                        m_sink->OnSessionReady(m_serverTick, m_serverTime);
                        // m_early is moved out before delivery, and m_done is checked before each
                        // frame, because the sink may call Stop from OnSessionReady or
                        // OnSessionFrame.
                        auto early = std::move(m_early);
                        for (const auto& e : early) {
                            if (m_done) return;
                            m_sink->OnSessionFrame(e);
                        }
                    }
                    return;
                }
                // The other transport may still be opening: keep what comes before the session is ready.
                if (!m_ready) return m_early.push_back(m);
                m_sink->OnSessionFrame(m);
            },
            [this, alive, kind](int) {
                if (alive.expired() || !*alive.lock() || m_done) return;
                // Losing either transport before ready is a join failure. After ready, a command
                // close is an immediate loss, while a data close waits one second.
                if (!m_ready) return _fail(ZOLM_ERR_LOST);
                if (kind == kCommand) return _lost();
                // The data transport may close just before the command transport brings the close reason.
                m_graceTimer.expires_after(std::chrono::seconds(1));
                m_graceTimer.async_wait([this, alive](std::error_code gec) {
                    // If the command transport closes during the grace second, its own handler
                    // calls _lost first. That Stop cancels this timer, and m_done guards the
                    // callback anyway.
                    if (!gec && !alive.expired() && *alive.lock() && !m_done) _lost();
                });
            });
        Message open;
        open.type = OPEN;
        open.token = m_token;
        open.kind = kind;
        c->Send(Encode(open, false));
    });
}

// Returns false before the session is ready or when no command transport exists; otherwise it
// returns the connection's Send result.
bool CZolmSession::SendCommand(std::string frame) { return m_cmd && m_ready && m_cmd->Send(std::move(frame)); }

bool CZolmSession::SendData(std::string frame, size_t bound) {
    return m_data && m_ready && m_data->Send(std::move(frame), bound);
}

void CZolmSession::_fail(int reason) {
    // Stop runs before the sink call, so at most one of OnSessionFailed and OnSessionLost is ever
    // delivered, and no handler reaches the sink afterwards.
    if (m_done) return;
    Stop();
    m_sink->OnSessionFailed(reason);
}

void CZolmSession::_lost() {
    if (m_done) return;
    Stop();
    m_sink->OnSessionLost();
}

// Each rate is the byte difference since the previous sample, taken once a second. The first
// sample at ready counts from zero: if 300 bytes arrived during the open exchange, the first
// receive rate is 300. The sample reschedules itself until Stop cancels it or m_done is set.
void CZolmSession::_sample() {
    if (m_data) {
        uint64_t in = m_data->BytesIn(), out = m_data->BytesOut();
        m_rxRate = static_cast<uint32_t>(in - m_lastIn);
        m_txRate = static_cast<uint32_t>(out - m_lastOut);
        m_lastIn = in;
        m_lastOut = out;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_rateTimer.expires_after(std::chrono::seconds(1));
    m_rateTimer.async_wait([this, alive](std::error_code ec) {
        if (!ec && !alive.expired() && *alive.lock() && !m_done) _sample();
    });
}

}  // namespace oxem
