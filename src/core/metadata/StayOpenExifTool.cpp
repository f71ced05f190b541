#include "metadata/StayOpenExifTool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include "foundation/ProcessRunner.hpp"
#include "foundation/TextRules.hpp"


namespace ferrow {

namespace {

using Steady = std::chrono::steady_clock;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

ProcessResult notStarted(const std::string& why) {
    ProcessResult r;
    r.stderrText = why;
    r.status = -1;
    return r;
}

ProcessResult timedOut() {
    ProcessResult r;
    r.status = -1;
    r.timedOut = true;
    return r;
}

}  // namespace

struct StayOpenExifTool::Process {
    pid_t pid = 0;
    int input = -1;   // our end of the tool's standard input (a socket: no SIGPIPE)
    int output = -1;  // the read end of the tool's standard output
    std::mt19937_64 ids{std::random_device{}()};

    ~Process() { stop(); }

    // Starts `path` reading its commands from standard input; standard
    // error goes nowhere, as a one-off read never looks at it.
    std::optional<std::string> start(const std::string& path) {
        if (::access(path.c_str(), X_OK) != 0) return std::string("exiftool is not executable: ") + path;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::string("socketpair failed");
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            ::close(pair[0]);
            ::close(pair[1]);
            return std::string("pipe failed");
        }
        input = pair[0];
        output = pipeEnds[0];
        int childIn = pair[1], childOut = pipeEnds[1];
        ::fcntl(input, F_SETFL, ::fcntl(input, F_GETFL) | O_NONBLOCK);
        ::fcntl(output, F_SETFL, ::fcntl(output, F_GETFL) | O_NONBLOCK);

        // Every name it is given is absolute; a tool that lives for the whole
        // run must not hold this process's working folder (a card, maybe)
        // busy. Tethered like every tool: it dies with this process.
        const ProcessRunner::Started started =
            ProcessRunner::start(path, {"-stay_open", "True", "-@", "-"}, childIn, childOut, -1, std::string("/"));
        pid = started.pid;
        const int rc = started.pid > 0 ? 0 : started.error;
        ::close(childIn);
        ::close(childOut);
        if (rc != 0) {
            pid = 0;
            stop();
            return std::string("exiftool did not start: ") + std::strerror(rc);
        }
        return std::nullopt;
    }

    bool ended() {
        if (pid <= 0) return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = 0;
            return true;
        }
        return false;
    }

    // Kills the tool at once and reaps it.
    void stop() {
        closeFd(input);
        closeFd(output);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid = 0;
    }

    // Asks the tool to finish; stops it when it has not within `seconds`.
    void close(double seconds) {
        if (pid > 0 && input >= 0) {
            static const std::string bye = "-stay_open\nFalse\n";
            [[maybe_unused]] const ssize_t n = ::send(input, bye.data(), bye.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::shutdown(input, SHUT_WR);
            const auto until = Steady::now() + std::chrono::duration<double>(seconds);
            while (!ended() && Steady::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop();
    }

    enum class Exchange { done, timedOut, ended };

    // Sends one command and reads its output up to the tool's ready line.
    Exchange exchange(const std::vector<std::string>& arguments, Steady::time_point deadline, std::string& out,
                      int& status) {
        const std::string id = std::to_string(ids());
        std::string payload;
        for (const std::string& a : arguments) payload += a + "\n";
        const std::string statusMark = "{status" + id + "=";
        payload += "-echo3\n" + statusMark + "${status}}\n-execute" + id + "\n";
        const std::string ready = "{ready" + id + "}\n";

        std::size_t sent = 0;
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
            if (left <= 0) return Exchange::timedOut;
            pollfd fds[2] = {{output, POLLIN, 0}, {input, POLLOUT, 0}};
            const nfds_t count = sent < payload.size() ? 2 : 1;
            const int events = ::poll(fds, count, static_cast<int>(std::min<long long>(left, 1000)));
            if (events < 0 && errno != EINTR) return Exchange::ended;
            if (events <= 0) continue;
            if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t n =
                    ::send(input, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return Exchange::ended;
                }
            }
            if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
                const ssize_t n = ::read(output, chunk, sizeof chunk);
                if (n == 0) return Exchange::ended;
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                    return Exchange::ended;
                }
                buffer.append(chunk, static_cast<std::size_t>(n));
                if (buffer.size() >= ready.size() &&
                    buffer.compare(buffer.size() - ready.size(), ready.size(), ready) == 0) {
                    const std::size_t mark = buffer.rfind(statusMark);
                    if (mark == std::string::npos) return Exchange::ended;
                    status = std::atoi(buffer.c_str() + mark + statusMark.size());
                    out = buffer.substr(0, mark);
                    return Exchange::done;
                }
            }
        }
    }
};

StayOpenExifTool::StayOpenExifTool(std::string path) : ExifToolCLI(std::move(path)) {}

StayOpenExifTool::~StayOpenExifTool() {
    std::lock_guard<std::mutex> guard(lock_);
    if (process_) process_->close(1.0);
}

int StayOpenExifTool::processesStarted() const {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
}

pid_t StayOpenExifTool::pid() const {
    std::lock_guard<std::mutex> guard(lock_);
    return process_ ? process_->pid : 0;
}

bool StayOpenExifTool::passesArgumentFile(const std::string& argument) {
    if (argument.empty()) return false;  // a blank line is skipped
    const unsigned char first = static_cast<unsigned char>(argument.front());
    if (first == '#' || first == ' ' || (first >= '\t' && first <= '\r')) return false;
    return argument.find_first_of("\r\n") == std::string::npos;
}

ProcessResult StayOpenExifTool::runCommand(const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& files, double timeoutSeconds) const {
    std::vector<std::string> all = arguments;
    all.insert(all.end(), files.begin(), files.end());
    // A relative name is found from the caller's working folder at the time
    // of the read, which the long-lived tool does not share.
    const bool oneOff =
        std::any_of(all.begin(), all.end(), [](const std::string& a) { return !passesArgumentFile(a); }) ||
        std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.front() != '/'; });
    if (oneOff) return ExifToolCLI::runCommand(arguments, files, timeoutSeconds);

    const auto deadline =
        Steady::now() + std::chrono::duration_cast<Steady::duration>(
                            std::chrono::duration<double>(timeoutSeconds > 0 ? timeoutSeconds : 0));
    std::lock_guard<std::mutex> guard(lock_);
    // A tool that ended on its own is started again and the command sent
    // once more; a second end gives the read a failed run.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (process_ && process_->ended()) process_.reset();
        if (!process_) {
            auto fresh = std::make_unique<Process>();
            if (auto failed = fresh->start(path)) return notStarted(*failed);
            process_ = std::move(fresh);
            ++started_;
        }
        std::string out;
        int status = -1;
        switch (process_->exchange(all, deadline, out, status)) {
            case Process::Exchange::done: {
                ProcessResult r;
                r.stdoutText = TextRules::decodeUTF8Lossy(out);
                r.status = status;
                return r;
            }
            case Process::Exchange::timedOut:
                process_.reset();
                return timedOut();
            case Process::Exchange::ended:
                process_.reset();
                if (Steady::now() >= deadline) return timedOut();
                break;
        }
    }
    return notStarted("exiftool ended while reading");
}

}  // namespace ferrow
