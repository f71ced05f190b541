#pragma once
// A loopback SNTP server for tests: answers on 127.0.0.1 with this machine's
// time shifted by a chosen offset, and counts the requests it saw.

#include <atomic>
#include <thread>

namespace ferrow::test {

class SNTPResponder {
public:
    enum class Mode {
        answer,       // a proper answer
        silent,       // reads requests, answers none
        kissOfDeath,  // stratum 0: "go away"
        wrongOrigin,  // an answer to some other request
    };

    explicit SNTPResponder(double offsetSeconds = 0, Mode mode = Mode::answer);
    ~SNTPResponder();
    SNTPResponder(const SNTPResponder&) = delete;
    SNTPResponder& operator=(const SNTPResponder&) = delete;

    int port() const { return port_; }
    int requests() const { return requests_.load(); }
    void setOffset(double seconds) { offsetMillis_.store(static_cast<long long>(seconds * 1000)); }

private:
    void serve(std::stop_token stop);

    int fd_ = -1;
    int port_ = 0;
    Mode mode_;
    std::atomic<long long> offsetMillis_;
    std::atomic<int> requests_{0};
    std::jthread thread_;
};

}  // namespace ferrow::test
