/*
 * Tests whether a TCP connection to a host and port can be opened. connectResult looks up the name
 * and tries its addresses in turn with non-blocking connects, leaving the waiting to waitWritable,
 * and stops at the first that succeeds; connect reduces that result to a bool.
 */
#include "foundation/TCPProbe.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>

namespace ferrow::TCPProbe {

namespace {

int timeoutMillis(double timeout) {
    // Written as a negation so that NaN gives 0 too, as zero and negative values do.
    if (!(timeout > 0)) return 0;
    const double ms = timeout * 1000.0;
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// Waits for the socket to become writable; 1 ready, 0 timed out, -1 error.
int waitWritable(int fd, int millis) {
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a poll interrupted by a signal resumes with only the time
    // left: 700 of 1000 ms after 300.
    const auto deadline = clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
        struct pollfd p {};
        p.fd = fd;
        p.events = POLLOUT;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

std::int32_t connectResult(const std::string& host, int port, double timeout) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (host.empty() || ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
        if (list) ::freeaddrinfo(list);
        return -1;
    }

    // The limit applies to each address, not to the call: three silent addresses at 2 seconds take
    // about 6, plus the name lookup.
    const int millis = timeoutMillis(timeout);
    // Ends as the outcome of the last address that got a socket: an errno value, or -1 when the
    // wait timed out or failed.
    std::int32_t result = -1;
    for (auto* ai = list; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);

        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            ::close(fd);
            ::freeaddrinfo(list);
            return 0;
        }
        if (errno == EINPROGRESS) {
            int w = waitWritable(fd, millis);
            if (w == 1) {
                // A failed connect also ends the wait, so only SO_ERROR tells whether the
                // connection was made.
                int err = 0;
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                if (err == 0) {
                    ::close(fd);
                    ::freeaddrinfo(list);
                    return 0;
                }
                result = err;
            } else {
                result = -1;
            }
        } else {
            result = errno;
        }
        ::close(fd);
    }
    ::freeaddrinfo(list);
    return result;
}

bool connect(const std::string& host, int port, double timeout) { return connectResult(host, port, timeout) == 0; }

}  // namespace ferrow::TCPProbe
