/*
 * Spawns node with the launcher script, its stdin and stdout on pipes and its stderr in a file of
 * the work folder. The constructor reads the port from the launcher's stdout, then tries to
 * connect until something accepts there. stop() serves both the destructor and the failed starts,
 * so it copes with a child that was never spawned.
 */
#include "support/S3TestServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/JSONValue.hpp"

extern char** environ;

namespace ferrow::test {

namespace {

// Tries fixed places in this order and takes the first executable one; PATH is not searched.
std::string nodeExecutable() {
    for (const char* p : {"/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    throw std::runtime_error("S3TestServer: node is not installed");
}

// Only a TCP connection is tried; no HTTP request is sent.
bool answers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

S3TestServer::S3TestServer(const std::vector<std::string>& buckets) {
    const std::string npmDir = std::string(FERROW_SOURCE_DIR) + "/tests/npm";
    if (!std::filesystem::exists(npmDir + "/node_modules/s3rver")) {
        throw std::runtime_error("S3TestServer: s3rver is not installed; run `npm install` in " +
                                 npmDir);
    }
    const std::string node = nodeExecutable();

    dataDir_ = work_ / "data";
    std::filesystem::create_directories(dataDir_);
    const std::string errLog = work_ / "server.err";

    int in[2], out[2];
    // With O_CLOEXEC the child keeps just the ends copied to 0 and 1 below, since dup2 clears the
    // flag on the copy.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("S3TestServer: pipe failed");

    std::vector<std::string> args = {node, npmDir + "/s3-server.js", "--directory", dataDir_};
    for (const auto& b : buckets) {
        args.push_back("--bucket");
        args.push_back(b);
    }
    // These pointers lead into the strings of args, so args must not change or go away before the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, npmDir.c_str());
    const int rc = ::posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Held open for the life of the server; closing it in stop() gives the launcher end of file on
    // its stdin.
    stdinFd_ = in[1];
    if (rc != 0) {
        ::close(out[0]);
        // Nothing was spawned, so stop() must find no process to signal or wait for and only
        // closes the pipe.
        pid_ = -1;
        stop();
        throw std::runtime_error("S3TestServer: cannot start node");
    }

    // The launcher prints {"port": N} once it listens.
    std::string line;
    // A loaded machine can take a minute to start the launcher.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // The 200 ms limit brings the loop back to its deadline check even when the launcher
        // prints nothing.
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        // End of file here means the launcher closed its stdout, so no port will follow.
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // The text may arrive in pieces or with more after it; only the first line is parsed. Without
    // a usable port, port_ stays 0 and the loop below is skipped.
    if (auto o = parseJSONObject(line.substr(0, line.find('\n')))) {
        port_ = static_cast<int>(o->getInt("port").value_or(0));
    }
    bool up = false;
    // Up to 600 tries 50 ms apart, about 30 seconds.
    for (int i = 0; port_ > 0 && i < 600 && !up; ++i) {
        up = answers(port_);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
        const std::string err = readFile(errLog);
        stop();
        throw std::runtime_error("S3TestServer: the server did not start: " + err);
    }
}

S3TestServer::~S3TestServer() { stop(); }

std::string S3TestServer::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Closes stdin, sends SIGTERM and waits about 3 seconds (100 × 30 ms) before SIGKILL. Resetting
// both fields makes a second call do nothing.
void S3TestServer::stop() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool reaped = false;
        for (int i = 0; i < 100 && !reaped; ++i) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            // An error other than EINTR, such as no such child, also ends the wait, as there is
            // nothing left to reap.
            reaped = r == pid_ || (r < 0 && errno != EINTR);
            if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        if (!reaped) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
}

}  // namespace ferrow::test
