#include "RecordService.h"

#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <atomic>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>

#include "TcpProgress.h"
#include "http/HttpHandlers.h"
#include "meeting/MeetingService.h"

namespace devserver::media {

struct LiveReaderCounts {
    std::mutex mutex;
    std::map<std::string, size_t> byAddress;
    // Counts a reader of `address` in; false when that address holds its share already.
    bool Add(const std::string& address) {
        std::lock_guard<std::mutex> g(mutex);
        size_t& n = byAddress[address];
        if (n >= kMaxLiveReadersPerAddress) return false;
        ++n;
        return true;
    }
    void Remove(const std::string& address) {
        std::lock_guard<std::mutex> g(mutex);
        const auto it = byAddress.find(address);
        if (it != byAddress.end() && --it->second == 0) byAddress.erase(it);
    }
};

namespace {

using asio::ip::tcp;

constexpr size_t kMaxRequest = 8192;
constexpr size_t kMaxQueued = 8u * 1024 * 1024;  // a live reader this far behind is dropped

// The query's name=value pairs, form-decoded; false for a malformed one.
bool ParseQuery(const std::string& query, std::map<std::string, std::string>& out) {
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        start = end + 1;
        const size_t eq = pair.find('=');
        std::string name, value;
        if (eq == std::string::npos || !MeetingFormDecode(pair.substr(0, eq), name) ||
            !MeetingFormDecode(pair.substr(eq + 1), value) || out.count(name))
            return false;
        out[name] = value;
    }
    return true;
}

template <class T>
bool Decimal(const std::string& text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(tcp::socket socket, std::shared_ptr<MediaServers> servers, std::shared_ptr<CRoomBook> rooms,
                   std::shared_ptr<std::atomic<size_t>> open, std::shared_ptr<LiveReaderCounts> readers)
        : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_writeTimer(m_socket.get_executor()),
          m_buffer(kMaxRequest), m_servers(std::move(servers)), m_rooms(std::move(rooms)), m_count(std::move(open)),
          m_readers(std::move(readers)) {}
    ~HttpConnection() { _release(); }

    void Refuse() {
        m_answered = true;
        _reply("503 Service Unavailable", "text/plain", "too many connections\n");
    }

    void Start() {
        auto self = shared_from_this();
        m_timer.expires_after(std::chrono::seconds(5));
        m_timer.async_wait([self](std::error_code ec) {
            if (!ec && !self->m_answered) self->Close();
        });
        asio::async_read_until(m_socket, m_buffer, "\r\n\r\n", [self](std::error_code ec, size_t) {
            if (ec) return self->Close();
            self->_onRequest();
        });
    }

    // Queues bytes for the reader (any thread). false when the reader is too far behind.
    bool Queue(std::shared_ptr<const std::string> bytes) {
        if (m_queued.fetch_add(bytes->size()) + bytes->size() > kMaxQueued) return false;
        auto self = shared_from_this();
        asio::post(m_socket.get_executor(), [self, bytes] {
            self->m_out.push_back(bytes);
            if (self->m_out.size() == 1) self->_write();
        });
        return true;
    }
    void CloseAfterWrites(std::chrono::milliseconds flush = kLiveWriteTimeout) {
        auto self = shared_from_this();
        asio::post(m_socket.get_executor(), [self, flush] {
            self->m_closing = true;
            if (self->m_out.empty() && (!self->m_live || self->_unsent() == 0)) return self->Close();
            // What is queued goes out if the reader takes it soon; then, or at the latest, it is closed.
            self->m_timer.expires_after(flush);
            self->m_timer.async_wait([self](std::error_code ec) {
                if (!ec) self->Close(true);
            });
            if (self->m_out.empty()) self->_watchUnsent();
        });
    }
    // `reset`: closed with a reset, what the reader did not take is dropped.
    void Close(bool reset = false) {
        std::error_code ec;
        m_timer.cancel();
        m_writeTimer.cancel();
        m_idleTimer.cancel();
        m_open = false;
        if (reset && m_socket.is_open()) m_socket.set_option(asio::socket_base::linger(true, 0), ec);
        if (!reset) m_socket.shutdown(tcp::socket::shutdown_both, ec);
        m_socket.close(ec);
        // Its place is free now, whatever still holds the connection object.
        _release();
    }

private:
    void _reply(const std::string& status, const std::string& type, const std::string& body) {
        m_answered = true;
        Queue(std::make_shared<const std::string>("HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                                                  "\r\nContent-Length: " + std::to_string(body.size()) +
                                                  "\r\nConnection: close\r\n\r\n" + body));
        CloseAfterWrites();
    }

    void _onRequest() {
        std::istream in(&m_buffer);
        std::string method, target, version;
        in >> method >> target >> version;
        if (method != "GET") return _reply("405 Method Not Allowed", "text/plain", "GET only\n");
        if (target == "/recordings" || target.rfind("/recordings?", 0) == 0) {
            // Only a room's own people see its recordings (in a meeting its host): the listing names rooms.
            std::map<std::string, std::string> q;
            uint64_t room = 0, uid = 0;
            std::string why = "a room, a uid and its room key are needed";
            uint8_t role = 0;
            bool allowed = m_rooms && target.size() > 12 && ParseQuery(target.substr(12), q) &&
                           Decimal(q["room"], room) && Decimal(q["uid"], uid) && room != 0 && uid != 0 &&
                           m_rooms->CheckJoin(room, uid, q["roomKey"], why, role) == CRoomBook::JoinCheck::Ok;
            if (allowed && m_rooms->IsMeetingRoom(room) && !(role & 0x08)) {
                allowed = false;
                why = "the meeting's host only";
            }
            if (!allowed) return _reply("403 Forbidden", "text/plain", why + "\n");
            const std::string prefix = "rec-" + std::to_string(room) + "-";
            nlohmann::json list = nlohmann::json::array();
            for (auto& [name, size] : CRecordingServer::List(m_servers->dataDir))
                if (name.rfind(prefix, 0) == 0) {
                    const std::string cut = "-truncated.webm";
                    const bool truncated =
                        name.size() > cut.size() && name.compare(name.size() - cut.size(), cut.size(), cut) == 0;
                    list.push_back({{"name", name}, {"size", size}, {"truncated", truncated}});
                }
            return _reply("200 OK", "application/json", list.dump() + "\n");
        }
        const std::string prefix = "/live/";
        uint64_t room = 0;
        if (target.compare(0, prefix.size(), prefix) == 0) {
            const char* b = target.data() + prefix.size();
            const char* e = target.data() + target.size();
            auto [end, ec] = std::from_chars(b, e, room);
            if (ec != std::errc() || end != e) room = 0;
        }
        auto broadcast = room != 0 && m_servers->live ? m_servers->live->Broadcast(room) : nullptr;
        if (!broadcast) return _reply("404 Not Found", "text/plain", "not live\n");
        // One client address holds a few of the port's places as readers, never all of them.
        std::error_code peerError;
        const auto peer = m_socket.remote_endpoint(peerError);
        if (peerError) return Close();
        m_readerAddress = peer.address().to_string();
        if (!m_readers || !m_readers->Add(m_readerAddress)) {
            m_readerAddress.clear();
            return _reply("503 Service Unavailable", "text/plain", "too many live readers from this address\n");
        }
        m_answered = true;
        Queue(std::make_shared<const std::string>(
            "HTTP/1.1 200 OK\r\nContent-Type: video/webm\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n"));
        // The broadcast keeps the reader until the broadcast ends or the reader fails (goes, or lags behind).
        // It holds the connection weakly: a closed reader's place and memory go at once.
        std::weak_ptr<HttpConnection> weak = shared_from_this();
        const bool added = broadcast->AddReader(
            [weak](const std::shared_ptr<const std::string>& bytes) {
                auto self = weak.lock();
                return self && self->m_open.load() && self->Queue(bytes);
            },
            [weak] {
                if (auto self = weak.lock()) self->CloseAfterWrites(kLiveEndFlush);
            });
        if (!added) return CloseAfterWrites();
        m_live = true;
        std::error_code ec;
        m_socket.set_option(asio::socket_base::send_buffer_size(kLiveSendBuffer), ec);
        _watchUnsent();
    }

    // Bytes handed to the socket that its reader has not taken yet.
    int _unsent() {
        int n = 0;
        if (!m_socket.is_open() || ::ioctl(m_socket.native_handle(), SIOCOUTQ, &n) != 0) return 0;
        return n;
    }

    // Every second: a reader that has taken nothing of what reached it or waits for it for kLiveIdleTimeout
    // is reset. What its program reads shows in its receive window: bytes that its kernel acknowledged but
    // only buffers close the window, bytes read open it again. Bytes the kernel takes from us, or buffers on
    // its side, are no progress. A reader with nothing sent to it and nothing waiting is not idle.
    void _watchUnsent() {
        auto self = shared_from_this();
        m_idleTimer.expires_after(std::chrono::seconds(1));
        m_idleTimer.async_wait([self](std::error_code ec) {
            if (ec || !self->m_socket.is_open()) return;
            const auto now = std::chrono::steady_clock::now();
            TcpProgress p;
            const bool known = ReadTcpProgress(self->m_socket.native_handle(), p);
            const int unsent = known ? static_cast<int>(p.unacked) : self->_unsent();
            const bool waiting = unsent > 0 || !self->m_out.empty();
            if (!waiting && self->m_closing) return self->Close();
            bool moved = false;
            if (!known) {
                // No TCP information: the bytes waiting on this side, as far as they can be seen.
                moved = !waiting || unsent < self->m_lastUnsent;
            } else if (!self->m_progressKnown) {
                moved = true;
            } else {
                // Its window opens as its program reads and closes as its kernel buffers what it does not:
                // delivered bytes with the window not closing, or a window opening, are progress.
                const bool delivered = p.acked != self->m_progress.acked;
                const uint32_t before = self->m_progress.window;
                moved = p.window > before || (p.window == before && delivered) || (!delivered && !waiting);
            }
            if (known) self->m_progress = p;
            self->m_progressKnown = known;
            self->m_lastUnsent = unsent;
            if (moved) self->m_lastMove = now;
            if (now - self->m_lastMove >= kLiveIdleTimeout) return self->Close(true);
            self->_watchUnsent();
        });
    }

    void _release() {
        if (m_released.exchange(true)) return;
        m_count->fetch_sub(1);
        if (!m_readerAddress.empty() && m_readers) m_readers->Remove(m_readerAddress);
    }

    void _write() {
        auto self = shared_from_this();
        // A reader that takes nothing is closed: a write that does not finish in time ends the connection.
        m_writeTimer.expires_after(kLiveWriteTimeout);
        m_writeTimer.async_wait([self](std::error_code ec) {
            if (ec) return;
            self->Close(true);
        });
        asio::async_write(m_socket, asio::buffer(*m_out.front()), [self](std::error_code ec, size_t n) {
            self->m_writeTimer.cancel();
            self->m_queued -= n;
            // A finished write is no sign of a reader (live readers are watched by what they take); a request's
            // answer is written once.
            if (!self->m_live) self->m_lastMove = std::chrono::steady_clock::now();
            if (ec) {
                self->m_open = false;
                return self->Close();
            }
            self->m_out.pop_front();
            if (!self->m_out.empty())
                self->_write();
            else if (self->m_closing && (!self->m_live || self->_unsent() == 0))
                self->Close();
        });
    }

    tcp::socket m_socket;
    asio::steady_timer m_timer;
    asio::steady_timer m_writeTimer;
    asio::steady_timer m_idleTimer{m_socket.get_executor()};
    asio::streambuf m_buffer;
    std::shared_ptr<MediaServers> m_servers;
    std::shared_ptr<CRoomBook> m_rooms;
    std::shared_ptr<std::atomic<size_t>> m_count;
    std::deque<std::shared_ptr<const std::string>> m_out;
    std::atomic<size_t> m_queued{0};
    std::atomic<bool> m_open{true};
    bool m_closing = false;
    bool m_answered = false;
    bool m_live = false;
    std::atomic<bool> m_released{false};
    std::chrono::steady_clock::time_point m_lastMove = std::chrono::steady_clock::now();
    int m_lastUnsent = 0;
    TcpProgress m_progress;
    bool m_progressKnown = false;
    std::shared_ptr<LiveReaderCounts> m_readers;
    std::string m_readerAddress;  // counted as a live reader of this address
};

}  // namespace

CRecordService::~CRecordService() { Stop(); }

int CRecordService::Start(asio::io_context& io, const std::string& host, uint16_t port, std::string& error) {
    std::error_code ec;
    tcp::endpoint ep(asio::ip::make_address(host, ec), port);
    m_acceptor = std::make_unique<tcp::acceptor>(io);
    if (!ec) m_acceptor->open(ep.protocol(), ec);
    if (!ec) m_acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) m_acceptor->bind(ep, ec);
    if (!ec) m_acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = host + ":" + std::to_string(port) + ": " + ec.message();
        return -1;
    }
    m_readers = std::make_shared<LiveReaderCounts>();
    _accept();
    return m_acceptor->local_endpoint().port();
}

void CRecordService::_accept() {
    m_acceptor->async_accept([this](std::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_acceptor || !m_acceptor->is_open()) return;
        if (!ec) {
            std::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            const bool full = m_open->fetch_add(1) >= kMaxRecordConnections;
            auto c = std::make_shared<HttpConnection>(std::move(socket), m_servers, m_rooms, m_open, m_readers);
            if (full)
                c->Refuse();
            else
                c->Start();
            _accept();
            return;
        }
        // Out of descriptors, say: try again a little later rather than spin.
        auto timer = std::make_shared<asio::steady_timer>(m_acceptor->get_executor(), std::chrono::milliseconds(100));
        timer->async_wait([this, timer](std::error_code wec) {
            if (!wec && m_acceptor && m_acceptor->is_open()) _accept();
        });
    });
}

void CRecordService::Stop() {
    if (!m_acceptor) return;
    std::error_code ec;
    m_acceptor->close(ec);
    m_acceptor.reset();
}

}  // namespace devserver::media
