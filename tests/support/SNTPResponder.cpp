/*
 * Answers SNTP requests on a loopback UDP socket from one background thread. The constructor binds
 * the socket before the thread starts, so the port is known and requests can queue at once. The
 * offset and the request count are atomics shared with the test's thread, so a new offset applies
 * from the next answer on.
 */
#include "support/SNTPResponder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace ferrow::test {

namespace {

// NTP counts from 1900, 2208988800 seconds before the Unix epoch, with whole seconds in the high
// 32 bits and the fraction in 1/2^32 steps below: half a second becomes 2147483648.
std::uint64_t ntpStamp(double unixSeconds) {
    const double ntp = unixSeconds + 2208988800.0;
    const auto whole = static_cast<std::uint64_t>(ntp);
    const auto fraction = static_cast<std::uint64_t>((ntp - static_cast<double>(whole)) * 4294967296.0);
    return (whole << 32) | fraction;
}

// Network byte order, highest byte first.
void putStamp(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

}  // namespace

SNTPResponder::SNTPResponder(double offsetSeconds, Mode mode)
    : mode_(mode), offsetMillis_(static_cast<long long>(offsetSeconds * 1000)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("SNTPResponder: cannot bind 127.0.0.1");
    // Port 0 was bound, so the system's choice has to be asked for.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

SNTPResponder::~SNTPResponder() {
    // The thread must be gone before the socket is closed, since serve() still polls it.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

void SNTPResponder::serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        // Waking every 50 ms lets a stop request be noticed without traffic.
        if (::poll(&p, 1, 50) <= 0) continue;
        std::array<unsigned char, 512> request{};
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got =
            ::recvfrom(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // An SNTP packet has at least 48 bytes; shorter ones are neither counted nor answered.
        if (got < 48) continue;
        requests_.fetch_add(1);
        if (mode_ == Mode::silent) continue;
        const double shifted =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
            static_cast<double>(offsetMillis_.load()) / 1000.0;
        std::array<unsigned char, 48> answer{};
        // Leap indicator 0, version 4, mode 4 (server): 32 + 4 = 36.
        answer[0] = (0 << 6) | (4 << 3) | 4;
        answer[1] = mode_ == Mode::kissOfDeath ? 0 : 2;
        answer[2] = request[2];
        answer[3] = static_cast<unsigned char>(-20);
        for (int i = 0; i < 8; ++i) answer[24 + i] = request[40 + i];  // origin: the request's transmit time
        // One changed byte is enough for the origin to differ from what the client sent.
        if (mode_ == Mode::wrongOrigin) answer[31] ^= 0xff;
        putStamp(&answer[16], ntpStamp(shifted - 1));
        putStamp(&answer[32], ntpStamp(shifted));
        putStamp(&answer[40], ntpStamp(shifted));
        ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
}

}  // namespace ferrow::test
