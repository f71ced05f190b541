/*
 * Serves HTTP on a loopback socket from one background thread, one connection at a time and one
 * request per connection. The constructor binds, listens and learns the port before it starts the
 * thread, so a client can connect as soon as it returns. serve() polls the listening socket
 * together with a pipe, and handle() reads a request, records it, then answers and closes or keeps
 * the connection open. lock_ guards the recorded requests and held connections, which the test and
 * the server thread share.
 */
#include "support/LoopbackHTTPServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace ferrow::test {

LoopbackHTTPServer::LoopbackHTTPServer(Responder responder)
    : LoopbackHTTPServer(200, {}, Mode::respond, std::move(responder)) {}

LoopbackHTTPServer::LoopbackHTTPServer(Responder responder, int port)
    : LoopbackHTTPServer(200, {}, Mode::respond, std::move(responder), port) {}

LoopbackHTTPServer::LoopbackHTTPServer(int status, std::string body, Mode mode)
    : LoopbackHTTPServer(status, std::move(body), mode, nullptr) {}

LoopbackHTTPServer::LoopbackHTTPServer(int status, std::string body, Mode mode, Responder responder, int port)
    : status_(status), body_(std::move(body)), mode_(mode), responder_(std::move(responder)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // A chosen port may still have closed connections in TIME_WAIT from an earlier server, which
    // would make bind fail without this option.
    if (port != 0) {
        const int on = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("bind/listen failed");
    }
    // With port 0 the kernel picks a free port, and only the socket can tell which one.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { serve(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    // This byte is never read, so the pipe stays readable and serve() sees it whenever it next
    // polls.
    char c = 'x';
    (void)!::write(stopPipe_[1], &c, 1);
    // The thread uses the descriptors and held_, so it must have ended before they are closed;
    // after that held_ needs no lock. A request being handled is finished first.
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string LoopbackHTTPServer::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

// Gives a copy made under the lock, so a test can go through it while further requests arrive.
std::vector<LoopbackHTTPServer::Request> LoopbackHTTPServer::requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

void LoopbackHTTPServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Looked at before the listening socket, so a connection still waiting at shutdown is not
        // accepted.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) handle(fd);
        }
    }
}

void LoopbackHTTPServer::handle(int fd) {
    std::string data;
    char buf[4096];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    Request req;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 5 seconds apply to each wait for more bytes, not to the whole request.
        if (::poll(&p, 1, 5000) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        if (headerEnd == std::string::npos) {
            // Searches everything received so far, because the blank line may be split between two
            // reads.
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::string head = data.substr(0, headerEnd);
                std::size_t lineEnd = head.find("\r\n");
                std::string first = head.substr(0, lineEnd);
                auto sp1 = first.find(' ');
                auto sp2 = first.find(' ', sp1 + 1);
                req.method = first.substr(0, sp1);
                // The target lies between the two spaces: in "GET /a HTTP/1.1" they are at 3 and
                // 6, which gives 2 characters from 4, "/a".
                req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
                std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
                while (pos < head.size()) {
                    std::size_t e = head.find("\r\n", pos);
                    if (e == std::string::npos) e = head.size();
                    std::string line = head.substr(pos, e - pos);
                    pos = e + 2;
                    auto colon = line.find(':');
                    if (colon == std::string::npos) continue;
                    std::string name = line.substr(0, colon);
                    // Header names are case-insensitive in HTTP; lower case makes the
                    // content-length lookup below work. When a name is repeated, the later value
                    // replaces the earlier.
                    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    std::string value = line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    req.headers[name] = value;
                }
                if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
                    contentLength = std::stoul(it->second);
                }
            }
        }
        // The 4 is the length of the blank line's "\r\n\r\n". Without a Content-Length the body
        // counts as empty.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
    }
    // Recorded before the reply is sent, so a client that has its answer finds its request in
    // requests(). A request whose headers never ended is not recorded.
    if (headerEnd != std::string::npos) {
        req.body = data.substr(headerEnd + 4, contentLength);
        std::lock_guard<std::mutex> g(lock_);
        requests_.push_back(req);
    }
    // The descriptor stays open until the destructor, so the client sees neither a reply nor a
    // close.
    if (mode_ == Mode::hang) {
        std::lock_guard<std::mutex> g(lock_);
        held_.push_back(fd);
        return;
    }
    // Called without the lock held, so a responder may itself call requests().
    const Reply answer = responder_ ? responder_(req) : Reply{status_.load(), {}, body_};
    // Content-Length gives the size of the full body for HEAD too, though the body is then left
    // out.
    std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\nContent-Length: " +
                        std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : answer.headers) reply += name + ": " + value + "\r\n";
    reply += "\r\n";
    if (req.method != "HEAD") reply += answer.body;
    const char* p = reply.data();
    std::size_t left = reply.size();
    while (left > 0) {
        // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace ferrow::test
