#pragma once
// A tiny HTTP server on 127.0.0.1 for tests: it answers every request with a
// fixed status and body, with what a responder makes of the request, or
// never answers at all. A reply to HEAD carries no body.

#include <atomic>
#include <functional>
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

    struct Reply {
        int status = 200;
        std::map<std::string, std::string> headers;
        std::string body;
    };
    using Responder = std::function<Reply(const Request&)>;

    LoopbackHTTPServer(int status, std::string body, Mode mode = Mode::respond);
    // Answers each request with the responder's reply (called on the
    // server's thread).
    explicit LoopbackHTTPServer(Responder responder);
    // The same on a port of the caller's choice (a scheme's default port);
    // throws std::runtime_error when that port cannot be had.
    LoopbackHTTPServer(Responder responder, int port);
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& target = "/") const;
    std::vector<Request> requests() const;
    // The status of the replies from now on.
    void setStatus(int status) { status_ = status; }

private:
    LoopbackHTTPServer(int status, std::string body, Mode mode, Responder responder, int port = 0);
    void serve();
    void handle(int fd);

    std::atomic<int> status_;
    std::string body_;
    Mode mode_;
    Responder responder_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<Request> requests_;
    std::vector<int> held_;  // connections left unanswered
};

}  // namespace ferrow::test
