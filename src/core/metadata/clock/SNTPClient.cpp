/*
 * Measures how far this computer's clock is from an NTP server's with a single UDP exchange.
 * offsetSeconds looks up the host, sends one 48-byte request and then reads datagrams until one
 * matches it or the time runs out. Datagrams that do not belong to the request are skipped, while
 * a matching answer that carries no usable time ends the attempt. All times are held as seconds
 * since 1900, so that the local and the server's stamps can be subtracted directly.
 */
#include "metadata/clock/SNTPClient.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

namespace ferrow {

namespace {

// Seconds from 1900-01-01 (the NTP era) to 1970-01-01.
constexpr double kEraOffset = 2208988800.0;

// Closes the descriptor on each of the many early returns; -1 means none was opened.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

double nowNTP() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count() + kEraOffset;
}

// Puts the eight bytes together with the most significant first, the order NTP sends them in,
// whatever the byte order of this machine.
std::uint64_t readStamp(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// The upper 32 bits are whole seconds and the lower 32 a binary fraction: a lower half of
// 0x80000000 adds 0.5 s.
double stampSeconds(std::uint64_t stamp) {
    return static_cast<double>(stamp >> 32) + static_cast<double>(stamp & 0xffffffffu) / 4294967296.0;
}

}  // namespace

SNTPClient::SNTPClient(std::string host, int port, double limitSeconds)
    : host_(std::move(host)), port_(port), limitSeconds_(limitSeconds) {}

std::optional<double> SNTPClient::offsetSeconds() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0 || !found) return std::nullopt;
    Socket sock;
    sock.fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    // A connected socket: only datagrams from the server's address are read.
    const bool connected = sock.fd >= 0 && ::connect(sock.fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!connected) return std::nullopt;

    // The request: version 4, client mode; its transmit time is a random
    // nonce the answer must echo (the origin time), so a stray or forged
    // datagram is not taken for the answer.
    std::array<unsigned char, 48> request{};
    request[0] = (0 << 6) | (4 << 3) | 3;
    std::random_device random;
    std::uint64_t nonce = (static_cast<std::uint64_t>(random()) << 32) | random();
    for (int i = 0; i < 8; ++i) request[40 + i] = static_cast<unsigned char>(nonce >> (56 - 8 * i));
    // Taken right before sending, since time spent between the two would count as travel time.
    const double t1 = nowNTP();
    if (::send(sock.fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return std::nullopt;

    // Measured on the steady clock, because the system clock is the one in doubt and may be set
    // while waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds_);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Worked out anew on each round, so skipped datagrams and interrupted waits do not extend
        // the limit. Less than a millisecond counts as nothing left.
        if (left.count() <= 0) return std::nullopt;
        pollfd p{sock.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        std::array<unsigned char, 512> answer{};
        const ssize_t got = ::recv(sock.fd, answer.data(), answer.size(), 0);
        const double t4 = nowNTP();
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;  // refused: nothing listens there
        }
        // Bytes up to index 47 are read below, so a shorter datagram cannot be an answer.
        if (got < 48) continue;
        const int leap = answer[0] >> 6;
        const int version = (answer[0] >> 3) & 7;
        const int mode = answer[0] & 7;
        const int stratum = answer[1];
        if (mode != 4 || version < 3 || version > 4) continue;
        if (readStamp(&answer[24]) != nonce) continue;
        // An unsynchronised server or a kiss-o'-death answer tells no time.
        if (leap == 3 || stratum == 0 || stratum > 15) return std::nullopt;
        const std::uint64_t receive = readStamp(&answer[32]);
        const std::uint64_t transmit = readStamp(&answer[40]);
        if (receive == 0 || transmit == 0) return std::nullopt;
        const double t2 = stampSeconds(receive);
        const double t3 = stampSeconds(transmit);
        // Averaging both directions cancels the travel time when it is equal each way. With t1 =
        // 100.0, t2 = t3 = 105.1 and t4 = 100.2 the result is (5.1 + 4.9) / 2 = 5.0 s.
        return ((t2 - t1) + (t3 - t4)) / 2;
    }
}

}  // namespace ferrow
