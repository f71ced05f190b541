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
#include "foundation/UnicodeText.hpp"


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

// As the process runner reports a tool its stop ended.
ProcessResult stopped() {
    ProcessResult r;
    r.status = 128 + SIGTERM;
    return r;
}

}  // namespace

struct StayOpenExifTool::Process {
    pid_t pid = 0;
    int input = -1;   // our end of the tool's standard input (a socket: no SIGPIPE)
    int output = -1;  // the read end of the tool's standard output
    int error = -1;   // the read end of the tool's standard error
    std::string config;  // the user configuration it was started with, if any
    bool asked = false;  // asked to finish
    std::mt19937_64 ids{std::random_device{}()};

    ~Process() { stop(); }

    // Starts `path` reading its commands from standard input, with the user
    // configuration `configFile` loaded when one is given (exiftool takes it
    // only on its own command line, before everything else).
    std::optional<std::string> start(const std::string& path, const std::string& configFile) {
        if (::access(path.c_str(), X_OK) != 0) return std::string("exiftool is not executable: ") + path;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::string("socketpair failed");
        int outEnds[2];
        if (::pipe2(outEnds, O_CLOEXEC) != 0) {
            ::close(pair[0]);
            ::close(pair[1]);
            return std::string("pipe failed");
        }
        int errEnds[2];
        if (::pipe2(errEnds, O_CLOEXEC) != 0) {
            ::close(pair[0]);
            ::close(pair[1]);
            ::close(outEnds[0]);
            ::close(outEnds[1]);
            return std::string("pipe failed");
        }
        input = pair[0];
        output = outEnds[0];
        error = errEnds[0];
        config = configFile;
        int childIn = pair[1], childOut = outEnds[1], childErr = errEnds[1];
        for (int fd : {input, output, error}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

        std::vector<std::string> args;
        if (!configFile.empty()) args = {"-config", configFile};
        args.insert(args.end(), {"-stay_open", "True", "-@", "-"});
        // Every name it is given is absolute; a tool that lives for the whole
        // run must not hold this process's working folder (a card, maybe)
        // busy. Tethered like every tool: it dies with this process.
        const Result<pid_t> started = ProcessRunner::start(path, args, childIn, childOut, childErr, std::string("/"));
        pid = started.valueOr(0);
        ::close(childIn);
        ::close(childOut);
        ::close(childErr);
        if (!started) {
            stop();
            return "exiftool did not start: " + started.error().message;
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
        closeFd(error);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid = 0;
    }

    // Asks the tool to finish, without waiting for it.
    void askToClose() {
        if (pid > 0 && input >= 0 && !asked) {
            static const std::string bye = "-stay_open\nFalse\n";
            [[maybe_unused]] const ssize_t n = ::send(input, bye.data(), bye.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::shutdown(input, SHUT_WR);
            asked = true;
        }
    }

    // Asks the tool to finish; stops it when it has not within `seconds`.
    void close(double seconds) {
        if (pid > 0 && input >= 0) {
            askToClose();
            const auto until = Steady::now() + std::chrono::duration<double>(seconds);
            while (!ended() && Steady::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop();
    }

    enum class Exchange { done, timedOut, ended, stopped };

    // Sends one command and reads its output up to the tool's ready line,
    // and its error output up to the mark echoed there after the command.
    Exchange exchange(const std::vector<std::string>& arguments, Steady::time_point deadline,
                      const std::stop_token& stop, std::string& out, std::string& err, int& status) {
        // A stop is looked for between two waits.
        const long long longestWait = stop.stop_possible() ? 100 : 1000;
        const std::string id = std::to_string(ids());
        std::string payload;
        for (const std::string& a : arguments) payload += a + "\n";
        const std::string statusMark = "{status" + id + "=";
        const std::string errorMark = "{done" + id + "}\n";
        payload += "-echo3\n" + statusMark + "${status}}\n-echo4\n{done" + id + "}\n-execute" + id + "\n";
        const std::string ready = "{ready" + id + "}\n";

        std::size_t sent = 0;
        std::string buffer, errors;
        bool outDone = false, errDone = false;
        char chunk[65536];
        auto endsWith = [](const std::string& text, const std::string& tail) {
            return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
        };
        for (;;) {
            if (outDone && errDone) {
                const std::size_t mark = buffer.rfind(statusMark);
                if (mark == std::string::npos) return Exchange::ended;
                status = std::atoi(buffer.c_str() + mark + statusMark.size());
                out = buffer.substr(0, mark);
                err = errors.substr(0, errors.size() - errorMark.size());
                return Exchange::done;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
            if (left <= 0) return Exchange::timedOut;
            if (stop.stop_requested()) return Exchange::stopped;
            pollfd fds[3] = {{output, POLLIN, 0}, {error, POLLIN, 0}, {input, POLLOUT, 0}};
            const nfds_t count = sent < payload.size() ? 3 : 2;
            const int events = ::poll(fds, count, static_cast<int>(std::min<long long>(left, longestWait)));
            if (events < 0 && errno != EINTR) return Exchange::ended;
            if (events <= 0) continue;
            if (count == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t n =
                    ::send(input, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return Exchange::ended;
                }
            }
            for (int which = 0; which < 2; ++which) {
                if (!(fds[which].revents & (POLLIN | POLLERR | POLLHUP))) continue;
                const ssize_t n = ::read(fds[which].fd, chunk, sizeof chunk);
                if (n == 0) return Exchange::ended;
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                    return Exchange::ended;
                }
                std::string& into = which == 0 ? buffer : errors;
                into.append(chunk, static_cast<std::size_t>(n));
                if (which == 0) outDone = endsWith(buffer, ready);
                if (which == 1) errDone = endsWith(errors, errorMark);
            }
        }
    }
};

StayOpenExifTool::StayOpenExifTool(std::string path, std::stop_token stop, int workers)
    : ExifToolCLI(std::move(path), std::move(stop)), workers_(static_cast<std::size_t>(std::max(1, workers))) {}

StayOpenExifTool::~StayOpenExifTool() {
    for (std::jthread& t : warming_) t.join();
    std::unique_lock<std::mutex> guard(lock_);
    // A command still running in another thread finishes first.
    idle_.wait(guard, [this] {
        return std::none_of(workers_.begin(), workers_.end(), [](const Worker& w) { return w.busy; });
    });
    for (Worker& w : workers_)
        if (w.process) w.process->askToClose();
    for (Worker& w : workers_)
        if (w.process) w.process->close(1.0);
}

void StayOpenExifTool::finish() {
    std::vector<std::unique_ptr<Process>> idle;
    {
        std::lock_guard<std::mutex> guard(lock_);
        finished_ = true;
        for (Worker& w : workers_) {
            if (w.busy || !w.process) continue;
            idle.push_back(std::move(w.process));
            w.pid = 0;
        }
    }
    for (auto& p : idle) p->askToClose();
    for (auto& p : idle) p->close(1.0);
}

void StayOpenExifTool::warmUp(int tools) {
    std::vector<Worker*> idle;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (finished_) return;
        int running = 0;
        for (const Worker& w : workers_) running += (w.busy || w.process) ? 1 : 0;
        for (Worker& w : workers_) {
            if (running >= tools) break;
            if (w.busy || w.process) continue;
            w.busy = true;
            idle.push_back(&w);
            ++running;
        }
    }
    for (Worker* worker : idle) {
        const auto warm = [this, worker] {
            std::string config;
            {
                std::lock_guard<std::mutex> guard(lock_);
                config = configWanted_;
            }
            auto process = std::make_unique<Process>();
            std::optional<std::string> failed;
            if (!stop.stop_requested()) {
                starter_.async([&] { failed = process->start(path, config); });
                starter_.sync();
            }
            // The tool has loaded once it answers.
            std::string out, err;
            int status = -1;
            const bool ready =
                !stop.stop_requested() && !failed &&
                process->exchange({"-ver"}, Steady::now() + std::chrono::seconds(30), stop, out, err, status) ==
                    Process::Exchange::done;
            std::unique_ptr<Process> ending;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (ready) ++started_;
                if (ready && !finished_) {
                    worker->process = std::move(process);
                    worker->pid = worker->process->pid;
                } else if (ready) {
                    ending = std::move(process);
                }
                worker->busy = false;
            }
            idle_.notify_one();
            if (ending) {
                ending->askToClose();
                ending->close(1.0);
            }
        };
        try {
            warming_.emplace_back(warm);
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> guard(lock_);
            worker->busy = false;
        }
    }
}

int StayOpenExifTool::processesStarted() const {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
}

pid_t StayOpenExifTool::pid() const {
    std::lock_guard<std::mutex> guard(lock_);
    return workers_.front().pid;
}

std::vector<pid_t> StayOpenExifTool::pids() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<pid_t> out;
    for (const Worker& w : workers_)
        if (w.pid > 0) out.push_back(w.pid);
    return out;
}

int StayOpenExifTool::workers() const { return static_cast<int>(workers_.size()); }

int StayOpenExifTool::busyWorkers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return w.busy; }));
}

long long StayOpenExifTool::commandsRun() const {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
}

void StayOpenExifTool::keepCommands() {
    std::lock_guard<std::mutex> guard(lock_);
    keeping_ = true;
}

std::vector<std::vector<std::string>> StayOpenExifTool::commandsKept() const {
    std::lock_guard<std::mutex> guard(lock_);
    return kept_;
}

bool StayOpenExifTool::passesArgumentFile(const std::string& argument) {
    if (argument.empty()) return false;  // a blank line is skipped
    const unsigned char first = static_cast<unsigned char>(argument.front());
    if (first == '#' || first == ' ' || (first >= '\t' && first <= '\r')) return false;
    return argument.find_first_of("\r\n") == std::string::npos;
}

void StayOpenExifTool::preferConfig(const std::string& config) {
    if (config.empty() || config.front() != '/') return;
    std::lock_guard<std::mutex> guard(lock_);
    if (std::none_of(workers_.begin(), workers_.end(), [](const Worker& w) { return w.busy || w.process != nullptr; }))
        configWanted_ = config;
}

ProcessResult StayOpenExifTool::runCommand(const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& files, double timeoutSeconds) const {
    // A user configuration can only be loaded when the tool starts: the
    // tool is started with it (or started again once, when it runs
    // without), and commands without one run in whichever tool runs.
    std::string config;
    std::vector<std::string> all = arguments;
    if (all.size() >= 2 && all[0] == "-config") {
        config = all[1];
        all.erase(all.begin(), all.begin() + 2);
    }
    all.insert(all.end(), files.begin(), files.end());
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++commands_;
        if (keeping_) {
            std::vector<std::string> sent = arguments;
            sent.insert(sent.end(), files.begin(), files.end());
            kept_.push_back(std::move(sent));
        }
    }
    // A relative name is found from the caller's working folder at the time
    // of the read, which the long-lived tool does not share.
    const bool oneOff =
        std::any_of(all.begin(), all.end(), [](const std::string& a) { return !passesArgumentFile(a); }) ||
        std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.front() != '/'; }) ||
        (!config.empty() && config.front() != '/');
    if (stop.stop_requested()) return stopped();
    if (oneOff) return ExifToolCLI::runCommand(arguments, files, timeoutSeconds);

    // A free worker is taken: one whose tool runs with the configuration
    // wanted first, then one with a running tool, then any.
    std::unique_lock<std::mutex> guard(lock_);
    const auto freeWorker = [this] {
        return std::any_of(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.busy; });
    };
    idle_.wait(guard, freeWorker);
    const std::string& want = config.empty() ? configWanted_ : config;
    Worker* worker = nullptr;
    for (int pass = 0; pass < 3 && worker == nullptr; ++pass) {
        for (Worker& w : workers_) {
            if (w.busy) continue;
            const bool running = w.process != nullptr;
            if ((pass == 0 && running && (config.empty() || w.process->config == want)) || (pass == 1 && running) ||
                pass == 2) {
                worker = &w;
                break;
            }
        }
    }
    worker->busy = true;
    // The time-out counts from the command's own turn: time spent waiting
    // behind another thread's command is not this command's.
    const auto deadline =
        Steady::now() + std::chrono::duration_cast<Steady::duration>(
                            std::chrono::duration<double>(timeoutSeconds > 0 ? timeoutSeconds : 0));
    std::unique_ptr<Process> process = std::move(worker->process);
    const std::string startWith = config.empty() ? configWanted_ : config;
    if (!config.empty()) configWanted_ = config;
    guard.unlock();

    // The worker's tool is this command's alone until it is handed back.
    const auto handBack = [&](ProcessResult result, int fresh) {
        guard.lock();
        started_ += fresh;
        // Finished meanwhile: the tool ends with its command.
        std::unique_ptr<Process> ending;
        if (finished_) ending = std::move(process);
        worker->process = std::move(process);
        worker->pid = worker->process ? worker->process->pid : 0;
        worker->busy = false;
        guard.unlock();
        idle_.notify_one();
        if (ending) {
            ending->askToClose();
            ending->close(1.0);
        }
        return result;
    };
    int fresh = 0;
    if (process && !config.empty() && process->config != config) {
        process->close(1.0);
        process.reset();
    }
    // A tool that ended on its own is started again and the command sent
    // once more; a second end gives the run a failed result.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (process && process->ended()) process.reset();
        if (!process) {
            auto started = std::make_unique<Process>();
            std::optional<std::string> failed;
            starter_.async([&] { failed = started->start(path, startWith); });
            starter_.sync();
            if (failed) return handBack(notStarted(*failed), fresh);
            process = std::move(started);
            ++fresh;
            guard.lock();
            worker->pid = process->pid;
            guard.unlock();
        }
        std::string out, err;
        int status = -1;
        switch (process->exchange(all, deadline, stop, out, err, status)) {
            case Process::Exchange::done: {
                ProcessResult r;
                r.stdoutText = UnicodeText::decodeUTF8Lossy(std::move(out));
                r.stderrText = UnicodeText::decodeUTF8Lossy(std::move(err));
                r.status = status;
                return handBack(std::move(r), fresh);
            }
            case Process::Exchange::timedOut:
                // Replaced: the next command on this worker starts another.
                process.reset();
                return handBack(timedOut(), fresh);
            case Process::Exchange::stopped:
                process.reset();
                return handBack(stopped(), fresh);
            case Process::Exchange::ended:
                process.reset();
                if (Steady::now() >= deadline) return handBack(timedOut(), fresh);
                break;
        }
    }
    return handBack(notStarted("exiftool ended while reading"), fresh);
}

}  // namespace ferrow
