// Kept apart: the kernel's struct tcp_info (with the peer's window) clashes with the C library's older one,
// which the network headers of the rest of the service bring in.
#include "TcpProgress.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace devserver::media {

bool ReadTcpProgress(int fd, TcpProgress& out) {
    struct tcp_info info {};
    socklen_t len = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    if (len < offsetof(struct tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) return false;
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    out.acked = info.tcpi_bytes_acked;
    out.window = info.tcpi_snd_wnd;
    out.unacked = static_cast<uint32_t>(queued);
    return true;
}

}  // namespace devserver::media
