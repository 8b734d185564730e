// A test server that takes connections and never answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tyxtest {

// A log server that takes connections and never answers.
class SilentServer {
public:
    SilentServer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(m_listen, 4) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        m_url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    ~SilentServer() {
        for (int fd : m_clients) close(fd);
        if (m_listen >= 0) close(m_listen);
    }
    const std::string& Url() const { return m_url; }  // empty when the socket could not be set up
    // Takes the next connection and waits until its request has come in.
    bool WaitForRequest(int ms) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0) return false;
        m_clients.push_back(fd);
        p = {fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }

private:
    int m_listen = -1;
    std::string m_url;
    std::vector<int> m_clients;
};

}  // namespace tyxtest
