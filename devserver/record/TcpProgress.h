// What the kernel knows of a TCP connection's reader: how much of what was sent it has acknowledged and how
// much room its receive window offers. Together they tell whether the reader's program takes anything: bytes
// that reach a reader that reads nothing close its window, bytes it reads open it again.
#pragma once

#include <cstdint>

namespace devserver::media {

struct TcpProgress {
    uint64_t acked = 0;    // bytes the peer acknowledged since the connection began
    uint32_t window = 0;   // the peer's advertised receive window, in bytes
    uint32_t unacked = 0;  // bytes in the send queue: not sent yet, or sent and not acknowledged
};

// false when the socket gives no TCP information (not TCP, closed, or a kernel without these fields).
bool ReadTcpProgress(int fd, TcpProgress& out);

}  // namespace devserver::media
