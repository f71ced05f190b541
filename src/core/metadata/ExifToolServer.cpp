/*
 * Keeps one exiftool process running and feeds it commands through a named pipe, which saves a
 * start for each command. runCommand writes a block of argument lines, a runner thread collects
 * the process's output, and runCommand waits until the end mark of its own command appears there.
 * mutex_ is held from choosing the process to taking the reply, so commands on the pipe run one at
 * a time; Process::lock guards what the runner thread shares with them. A process that fails or
 * overruns a deadline is dropped, and the next command starts another.
 */
#include "metadata/ExifToolServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "foundation/PyCompat.hpp"

namespace ferrow {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough never to end a healthy server; commands keep their own limits.
constexpr double kServerLifetimeSeconds = 7 * 24 * 3600.0;
// stop() may spend this twice, once on sending the goodbye and once on waiting for the end, before
// it stops the group.
constexpr auto kShutdownGrace = std::chrono::seconds(2);

bool fitsOnArgumentLine(const std::string& file) {
    // Argument-file lines lose leading white space, end at a line break and
    // are comments when they begin with "#".
    if (file.empty() || file.find_first_of("\r\n") != std::string::npos) return false;
    // With such a start the line can be neither an option ("-...") nor a comment.
    return file.front() == '/' || file.rfind("./", 0) == 0;
}

}  // namespace

// One exiftool run with its pipe and thread. The thread captures this, so the object must stay in
// place until stop() has joined it.
struct ExifToolServer::Process {
    std::string dir;      // private folder holding the pipe
    std::string fifo;
    int fd = -1;          // our end of the pipe (read-write, so it never blocks on open)
    std::shared_ptr<ChildHandle> handle = std::make_shared<ChildHandle>();
    std::thread runner;
    // Touched only by runCommand under the server's mutex_, so lock need not cover it.
    std::size_t commands = 0;

    // Guards output and finished.
    std::mutex lock;
    std::condition_variable changed;
    std::string output;   // raw bytes not yet consumed
    bool finished = false;

    ~Process() { stop(); }

    bool start(const std::string& exe) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-exiftool-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return false;
        // Set only once the folder exists. When a later step fails, start() just returns and the
        // destructor removes the folder.
        dir = pattern;
        fifo = dir + "/args";
        if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
        // Holding a write end keeps exiftool from meeting an end of file between commands.
        // Non-blocking writes let send() keep its deadline when the pipe is full.
        fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        runner = std::thread([this, exe] {
            ProcessOptions options;
            options.handle = handle;
            options.ownProcessGroup = true;
            options.onStdout = [this](std::string_view chunk) {
                std::lock_guard<std::mutex> guard(lock);
                output.append(chunk);
                changed.notify_all();
            };
            options.onStderr = [](std::string_view) {};
            ProcessRunner::run(exe, {"-stay_open", "True", "-@", fifo}, kServerLifetimeSeconds, options);
            std::lock_guard<std::mutex> guard(lock);
            // Set however the run ended, so that a waiting command wakes at once instead of
            // sitting out its deadline.
            finished = true;
            changed.notify_all();
        });
        return true;
    }

    bool isFinished() {
        std::lock_guard<std::mutex> guard(lock);
        return finished;
    }

    // Writes every byte before the deadline; false when that fails.
    bool send(const std::string& bytes, Clock::time_point deadline) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            // Our descriptor is also a reader, so writing to a dead exiftool gives no broken-pipe
            // error; only finished reveals it.
            if (Clock::now() >= deadline || isFinished()) return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
        return true;
    }

    // Stops the process group at once (a command overran its time-out).
    void abort() {
        // Comes before stop(), whose goodbye a busy exiftool would read only after its current
        // command.
        if (runner.joinable() && !isFinished()) handle->terminateGroupThenKill();
        stop();
    }

    void stop() {
        // After abort() this runs again from the destructor and then finds no thread to join and
        // no open descriptor.
        if (runner.joinable()) {
            if (!isFinished()) {
                // Ask politely, then stop the process group.
                if (fd >= 0) (void)send("-stay_open\nFalse\n", Clock::now() + kShutdownGrace);
                std::unique_lock<std::mutex> guard(lock);
                if (!changed.wait_for(guard, kShutdownGrace, [this] { return finished; })) {
                    // The runner needs this lock to deliver its last output and set finished, so
                    // it must be free before the join.
                    guard.unlock();
                    handle->terminateGroupThenKill();
                }
            }
            runner.join();
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!dir.empty()) {
            // The error code keeps a failed removal from throwing out of the destructor.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

ExifToolServer::ExifToolServer(std::string path, std::size_t commandsPerProcess)
    : path_(std::move(path)), commandsPerProcess_(commandsPerProcess), random_(std::random_device{}()) {}

ExifToolServer::~ExifToolServer() = default;

// Waits while a command is running, as runCommand holds the same mutex.
std::size_t ExifToolServer::processesStarted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return started_;
}

ProcessResult ExifToolServer::runCommand(const std::vector<std::string>& arguments,
                                         const std::vector<std::string>& files, double timeoutSeconds) const {
    // One unsuitable name sends the whole command to a process of its own, so all its files still
    // share one reply.
    for (const std::string& f : files) {
        if (!fitsOnArgumentLine(f)) {
            std::vector<std::string> args = arguments;
            args.insert(args.end(), files.begin(), files.end());
            return ProcessRunner::run(path_, args, timeoutSeconds);
        }
    }
    // Taken before the mutex, so time spent waiting for another command counts against this one's
    // limit.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    std::lock_guard<std::mutex> guard(mutex_);

    // With a limit of 2, the third command finds commands at 2 and starts a new process.
    if (process_ && (process_->isFinished() || process_->commands >= commandsPerProcess_)) process_.reset();
    if (!process_) {
        auto fresh = std::make_unique<Process>();
        if (!fresh->start(path_)) {
            ProcessResult failed;
            failed.stderrText = "cannot set up the exiftool argument pipe";
            return failed;
        }
        ++started_;
        process_ = std::move(fresh);
    }
    Process& p = *process_;
    ++p.commands;

    // A token nobody can guess marks the end of this command's output, so
    // a tag value cannot pose as the end of a reply.
    const std::string token = std::to_string(random_() >> 1);
    const std::string statusMark = "{status" + token + " ";
    const std::string readyMark = "{ready" + token + "}\n";
    std::string command;
    for (const std::string& a : arguments) command += a + "\n";
    for (const std::string& f : files) command += f + "\n";
    // exiftool prints the echo line after the work and the ready mark last. With token 42 and
    // success the reply ends in "{status42 0}", then "{ready42}".
    command += "-echo3\n" + statusMark + "${status}}\n-execute" + token + "\n";

    ProcessResult result;
    if (!p.send(command, deadline)) {
        result.timedOut = Clock::now() >= deadline;
        process_->abort();
        process_.reset();
        return result;
    }
    std::unique_lock<std::mutex> wait(p.lock);
    const bool ready = p.changed.wait_until(wait, deadline, [&] {
        return p.finished || p.output.find(readyMark) != std::string::npos;
    });
    // The mark decides, not how the wait ended: a full reply counts even if exiftool has finished
    // since.
    const std::size_t readyAt = p.output.find(readyMark);
    if (readyAt == std::string::npos) {
        // Timed out, or exiftool ended without answering.
        result.timedOut = !ready;
        result.status = -1;
        // abort() takes this lock itself, and reset() destroys it.
        wait.unlock();
        process_->abort();
        process_.reset();
        return result;
    }
    const std::size_t statusAt = p.output.rfind(statusMark, readyAt);
    std::string raw = p.output.substr(0, statusAt == std::string::npos ? readyAt : statusAt);
    if (statusAt != std::string::npos) {
        // atoi stops at the closing brace, so "1}" gives 1.
        result.status = std::atoi(p.output.c_str() + statusAt + statusMark.size());
    }
    // Drops the reply with its marks, so the next command's output starts at the front.
    p.output.erase(0, readyAt + readyMark.size());
    // Decoded only when complete, since a chunk may end in the middle of a multi-byte character.
    result.stdoutText = PyCompat::decodeUTF8Lossy(raw);
    return result;
}

}  // namespace ferrow
