#pragma once
// A tiny HTTP server on 127.0.0.1 for tests: it answers every request with a
// fixed status and body, or never answers at all.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferrow::test {

class LoopbackHTTPServer {
public:
    enum class Mode { respond, hang };

    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    LoopbackHTTPServer(int status, std::string body, Mode mode = Mode::respond);
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& target = "/") const;
    std::vector<Request> requests() const;
    // The status of the replies from now on.
    void setStatus(int status) { status_ = status; }

private:
    void serve();
    void handle(int fd);

    std::atomic<int> status_;
    std::string body_;
    Mode mode_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<Request> requests_;
    std::vector<int> held_;  // connections left unanswered
};

}  // namespace ferrow::test
