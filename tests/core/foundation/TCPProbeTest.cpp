#include "platform/HudProbe.hpp"
#include "foundation/TCPProbe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace ferrow {
namespace {

// A listening socket on 127.0.0.1 (connections complete in the backlog).
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the system picks a free one at bind; getsockname below reads back
        // which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Makes a second close harmless: closedPort() closes by hand and the destructor then runs
        // close() again.
        fd_ = -1;
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port that nothing listens on.
int closedPort() {
    // Binding first gives a port that was free a moment ago; once closed, a connection to it is
    // refused.
    Listener l;
    int port = l.port();
    l.close();
    return port;
}

TEST(TCPProbe, ConnectResultNamesTheOutcome) {
    Listener open;
    EXPECT_EQ(TCPProbe::connectResult("127.0.0.1", open.port(), 2), 0);
    EXPECT_TRUE(TCPProbe::connect("localhost", open.port(), 2));

    EXPECT_EQ(TCPProbe::connectResult("127.0.0.1", closedPort(), 2), ECONNREFUSED);
    EXPECT_FALSE(TCPProbe::connect("127.0.0.1", closedPort(), 2));

    EXPECT_EQ(TCPProbe::connectResult("", 80, 2), -1);  // nothing to resolve
}

TEST(HudProbe, ProbeOnceReportsTargetAndTiming) {
    Listener open;
    HudProbe probe;  // the real timed connection
    EXPECT_FALSE(probe.probeOnce(1.0));  // no target yet

    probe.target = [&] { return HudProbe::Target{"127.0.0.1", open.port()}; };
    auto up = probe.probeOnce(1700000000.5);
    ASSERT_TRUE(up);
    EXPECT_TRUE(up->ok);
    ASSERT_TRUE(up->latencyMs);
    EXPECT_GE(*up->latencyMs, 0);
    EXPECT_LT(*up->latencyMs, 2000);
    EXPECT_EQ(up->ts, 1700000000.5);
    EXPECT_EQ(up->host, "127.0.0.1");
    EXPECT_EQ(up->port, open.port());
    EXPECT_FALSE(up->lan);

    const int closed = closedPort();
    probe.target = [closed] { return HudProbe::Target{"127.0.0.1", closed}; };
    auto down = probe.probeOnce(2.0);
    ASSERT_TRUE(down);
    // A refused connection still yields a result, with ok false and no latency, unlike a missing
    // target, which yields none.
    EXPECT_FALSE(down->ok);
    EXPECT_FALSE(down->latencyMs);
}

TEST(HudProbe, ThreadReportsEveryIntervalUntilStopped) {
    std::atomic<int> results{0}, missing{0};
    HudProbe probe([](const std::string&, int) { return std::optional<double>(3.0); });
    probe.intervalSec = 0.02;
    std::atomic<bool> haveTarget{false};
    // Runs on the probe's thread, hence the atomic flag: rounds count as missing until it is set,
    // as results after.
    probe.target = [&]() -> std::optional<HudProbe::Target> {
        if (!haveTarget) return std::nullopt;
        return HudProbe::Target{"nas.local", 445};
    };
    probe.onResult = [&](const std::optional<HUD::NASProbe>& r) {
        if (r) {
            ++results;
        } else {
            ++missing;
        }
    };
    probe.start();
    probe.start();  // a second start does nothing
    // Both waits share this one 5 s limit; at 0.02 s a round, the five reports needed take about
    // 0.1 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (missing < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    haveTarget = true;
    while (results < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Has to come before the scope ends: haveTarget is declared after probe, so it is destroyed
    // first, while the target callback still refers to it.
    probe.stop();
    EXPECT_GE(missing.load(), 2);
    EXPECT_GE(results.load(), 3);
}

}  // namespace
}  // namespace ferrow
