// Raw clients of a running devserver for its tests: plain loopback sockets and a participant of the session
// server on raw frames (join with a room key, both transports, changes and refusals).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "oxem/OxemWire.h"
#include "rtutil/RtUtil.h"

namespace rawclient {

// ----- plain sockets -----

inline int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// A connection to `port` from the loopback address `from` (127.x.y.z): another host, as the server sees it.
// `rcvbuf` > 0 sets the receive buffer first.
inline int ConnectFrom(const std::string& from, int port, int rcvbuf = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (inet_pton(AF_INET, from.c_str(), &a.sin_addr) == 1 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return fd;
    close(fd);
    return -1;
}

inline bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Bytes that arrive within timeoutMs; false once the peer closed (or on an error).
inline bool ReadSome(int fd, std::string& into, int timeoutMs, size_t max = 65536) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return true;
    char buf[65536];
    const ssize_t n = recv(fd, buf, std::min(max, sizeof buf), 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
}

// ----- a participant of the session server on raw frames -----

class Session {
public:
    ~Session() { Leave(); }
    // A slow reader: its data transport reads at most this many bytes every 2 ms (0: as fast as it can).
    size_t slowChunk = 0;
    // JOIN_REQ and its result (~0u without an answer); on 0 both transports are opened and the snapshot read.
    uint32_t Join(int port, uint64_t conf, uint64_t id, const std::string& key) {
        uid = id;
        const int fd = Connect(port);
        oxemwire::Message req;
        req.type = oxemwire::JOIN_REQ;
        req.siteId = 10;
        req.confId = conf;
        req.uid = id;
        req.key = key;
        uint32_t result = ~0u;
        oxemwire::Message rsp;
        if (fd >= 0 && SendAll(fd, oxemwire::Encode(req, false)) && Read(fd, m_session, rsp, {oxemwire::JOIN_RSP}))
            result = rsp.result;
        if (fd >= 0) close(fd);
        if (result != 0) return result;
        m_cmd = Connect(port);
        m_data = Connect(port);
        if (slowChunk && m_data >= 0) {
            const int small = 16 * 1024;
            setsockopt(m_data, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        for (auto [fd2, kind] : {std::pair{m_cmd, oxemwire::kCommand}, std::pair{m_data, oxemwire::kData}}) {
            oxemwire::Message open;
            open.type = oxemwire::OPEN;
            open.token = rsp.token;
            open.kind = kind;
            oxemwire::Message ok;
            if (fd2 < 0 || !SendAll(fd2, oxemwire::Encode(open, false)) ||
                !Read(fd2, kind == oxemwire::kCommand ? m_cmdSplit : m_dataSplit, ok, {oxemwire::OPEN_RSP}) ||
                ok.result != 0)
                return ~0u - 1;
        }
        for (;;) {
            oxemwire::Message m;
            if (!Read(m_data, m_dataSplit, m, {oxemwire::SNAPSHOT_ITEM, oxemwire::SNAPSHOT_END})) return ~0u - 2;
            if (m.type == oxemwire::SNAPSHOT_END) break;
            snapshot[m.record.path] = m.record;
        }
        return 0;
    }
    void Change(uint8_t action, const std::string& path, const std::string& payload, uint8_t attrib = 0,
                uint8_t dataType = 3) {
        oxemwire::Message m;
        m.type = oxemwire::CHANGE;
        m.record.dataType = dataType;
        m.record.action = action;
        m.record.attrib = attrib;
        m.record.path = path;
        m.record.uid = uid;
        m.record.payload = payload;
        SendAll(m_data, oxemwire::Encode(m, false));
    }
    // The next change (or refusal) on the data transport; type 0 when none within the wait.
    oxemwire::Message Next(int timeoutMs = 10000) {
        oxemwire::Message m;
        if (!Read(m_data, m_dataSplit, m, {oxemwire::CHANGE, oxemwire::CHANGE_REFUSED}, timeoutMs)) m.type = 0;
        return m;
    }
    // Whether the server sent a CLOSE (or closed the command transport) within the wait.
    bool Closed(int timeoutMs) {
        oxemwire::Message m;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            std::string bytes;
            if (!ReadSome(m_cmd, bytes, 100)) return true;
            m_cmdSplit.Feed(bytes.data(), bytes.size());
            std::string frame;
            while (m_cmdSplit.Next(frame) == oxemwire::FrameSplitter::kFrame)
                if (oxemwire::Decode(frame, true, m) && m.type == oxemwire::CLOSE) return true;
        }
        return false;
    }
    void Leave() {
        if (m_cmd >= 0) close(m_cmd);
        if (m_data >= 0) close(m_data);
        m_cmd = m_data = -1;
    }
    uint64_t uid = 0;
    std::map<std::string, oxemwire::Record> snapshot;

private:
    bool Read(int fd, oxemwire::FrameSplitter& split, oxemwire::Message& out, std::initializer_list<uint8_t> types,
              int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::string frame;
            while (split.Next(frame) == oxemwire::FrameSplitter::kFrame) {
                if (!oxemwire::Decode(frame, true, out)) return false;
                for (uint8_t t : types)
                    if (out.type == t) return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::string bytes;
            const bool slow = slowChunk && fd == m_data;
            if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!ReadSome(fd, bytes, 100, slow ? slowChunk : 65536)) return false;
            split.Feed(bytes.data(), bytes.size());
        }
    }
    int m_cmd = -1, m_data = -1;
    oxemwire::FrameSplitter m_session, m_cmdSplit, m_dataSplit;
};

// Enters the conference of a meeting join's answer ("permissionsInfo") with its room key: that participant is
// present (for the chat, the media relay) while the returned session lives. Null when the join was refused.
inline std::unique_ptr<Session> EnterMeeting(int sessionPort, const nlohmann::json& permissionsInfo) {
    if (!permissionsInfo.is_object() || !permissionsInfo.contains("meetingToken")) return nullptr;
    const nlohmann::json& token = permissionsInfo["meetingToken"];
    const nlohmann::json room =
        nlohmann::json::parse(RtBase64Decode(token.value("meetingKey", std::string())), nullptr, false);
    if (!room.is_object()) return nullptr;
    auto s = std::make_unique<Session>();
    if (s->Join(sessionPort, room.value("roomId", uint64_t{0}), token.value("uid", uint64_t{0}),
                room.value("roomKey", std::string())) != 0)
        return nullptr;
    return s;
}

}  // namespace rawclient
