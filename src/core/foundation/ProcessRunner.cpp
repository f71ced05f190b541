#include "foundation/ProcessRunner.hpp"

#include "foundation/DelayedWork.hpp"

#include "foundation/UnicodeText.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stop_token>
#include <thread>
#include <utility>

extern char** environ;

namespace ferrow {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kReadBufferSize = 65536;
constexpr int kPollMillis = 100;
constexpr auto kKillDelay = std::chrono::milliseconds(2000);

// One owned file descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A pipe whose ends are both close-on-exec, so a child started meanwhile by
// another thread inherits neither; the spawn's dup2 gives our own child its
// descriptor without the flag. The read end never blocks.
// Neither end is ever 0, 1 or 2 (possible when this process was started
// with one of them closed): the child's own dup2 onto those numbers and the
// closing of the pipe's ends would otherwise undo each other.
bool makePipe(Fd& readEnd, Fd& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    for (int& end : ends) {
        if (end > 2) continue;
        const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
        ::close(end);
        end = moved;
    }
    if (ends[0] < 0 || ends[1] < 0) {
        for (int end : ends) {
            if (end >= 0) ::close(end);
        }
        return false;
    }
    readEnd = Fd(ends[0]);
    writeEnd = Fd(ends[1]);
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return true;
}

// NUL-terminated copies for argv and envp, with the pointer array over them.
class CStringArray {
public:
    void add(std::string text) { strings_.push_back(std::move(text)); }
    char* const* data() {
        pointers_.clear();
        pointers_.reserve(strings_.size() + 1);
        for (auto& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};


// What the child needs between fork and exec, all prepared beforehand: the
// child may only make async-signal-safe calls.
struct ChildSetup {
    const char* executable;
    char* const* argv;
    char* const* envp;
    int in;           // becomes descriptor 0; -1 for /dev/null
    int out;          // becomes descriptor 1; -1 for /dev/null
    int err;          // becomes descriptor 2; -1 for /dev/null
    int execError;    // close-on-exec; receives errno when the exec fails
    bool ownGroup;
    pid_t parent;
    const char* workingFolder;  // or nullptr: this process's own
};

// In the child: tether it to this process (it is killed the moment the
// thread that started it, and so this process, dies), give it its standard
// streams, default dispositions and an empty signal mask, then exec. Never
// returns.
[[noreturn]] void startChild(const ChildSetup& c) {
    auto fail = [&c](int error) {
        [[maybe_unused]] const ssize_t n = ::write(c.execError, &error, sizeof error);
        ::_exit(127);
    };
#ifdef __linux__
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // The parent may have died before the tether was set.
    if (::getppid() != c.parent) ::_exit(127);
#endif
    if (c.ownGroup && ::setpgid(0, 0) != 0) fail(errno);
    if (c.workingFolder && ::chdir(c.workingFolder) != 0) fail(errno);
    const int streams[3] = {c.in, c.out, c.err};
    for (int target = 0; target < 3; ++target) {
        if (streams[target] >= 0) {
            if (::dup2(streams[target], target) < 0) fail(errno);
            continue;
        }
        const int null = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0) fail(errno);
        if (null != target) {
            if (::dup2(null, target) < 0) fail(errno);
            ::close(null);
        }
    }
    // The pipes' own descriptors are close-on-exec; 0, 1 and 2 are not.
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::sigaction(sig, &dflt, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve(c.executable, c.argv, c.envp);
    fail(errno);
    ::_exit(127);
}

// Forks and execs the child of `c` (its execError is filled in here).
// Returns the pid, or 0 with the errno of the fork or the exec.
pid_t forkExec(ChildSetup c, int& error) {
    // The exec's failure comes back through this pipe: it closes unread when
    // the exec succeeds.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = errno;
        return 0;
    }
    c.execError = ends[1];
    // Every signal stays blocked in this thread across the fork, so that no
    // handler of ours runs in the child before it has set up its own.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // vfork: the child borrows this process's memory until its exec instead
    // of copying its page tables, which in a large process (a sanitized one
    // above all) costs tens of milliseconds a tool. The child only makes
    // system calls on what was prepared above, and this thread waits until
    // it has exec'd or exited.
    const pid_t pid = ::vfork();
    if (pid == 0) startChild(c);  // never returns
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        error = forkError;
        return 0;
    }
    int childErrno = 0;
    ssize_t got = 0;
    do {
        got = ::read(ends[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    ::close(ends[0]);
    if (got == static_cast<ssize_t>(sizeof childErrno)) {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        error = childErrno;
        return 0;
    }
    error = 0;
    return pid;
}

struct Stream {
    Fd fd;
    std::string bytes;
    const std::function<void(std::string_view)>* callback = nullptr;
    bool keep = true;  // the bytes are kept for the result
};

// The deadline from now; no positive number means at once, and an absurdly
// long time is capped rather than overflowing the clock.
SteadyClock::time_point deadlineAfter(SteadyClock::time_point start, double seconds) {
    constexpr double kLongest = 10.0 * 365 * 24 * 3600;
    if (!(seconds > 0)) seconds = 0;
    if (seconds > kLongest) seconds = kLongest;
    return start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

ProcessResult failure(std::string text) {
    ProcessResult result;
    result.stderrText = std::move(text);
    result.status = -1;
    result.timedOut = false;
    return result;
}

// Reads one chunk from the stream; closes it on end of file or a read error.
// Returns the number of streams closed (0 or 1).
int readChunk(Stream& stream, char* buffer) {
    const ssize_t n = ::read(stream.fd.get(), buffer, kReadBufferSize);
    if (n > 0) {
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        if (stream.keep) stream.bytes.append(chunk);
        if (stream.callback && *stream.callback) (*stream.callback)(chunk);
        return 0;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    stream.fd.reset();
    return 1;
}

// One poll over the open streams, reading every stream that reports an
// event, standard output first. Returns the number of streams closed.
int pollAndRead(std::vector<Stream*>& streams, int timeoutMillis, char* buffer) {
    pollfd entries[2];
    const nfds_t count = static_cast<nfds_t>(streams.size());
    for (nfds_t k = 0; k < count; ++k) entries[k] = pollfd{streams[k]->fd.get(), POLLIN, 0};
    const int ready = ::poll(entries, count, timeoutMillis);
    if (ready <= 0) return 0;
    int closed = 0;
    for (nfds_t k = 0; k < count; ++k) {
        if (streams[k]->fd.open() && entries[k].revents != 0) closed += readChunk(*streams[k], buffer);
    }
    return closed;
}

bool anyPending(const std::vector<Stream*>& streams) {
    for (const Stream* s : streams) {
        if (!s->fd.open()) continue;
        pollfd entry{s->fd.get(), POLLIN, 0};
        if (::poll(&entry, 1, 0) > 0 && entry.revents != 0) return true;
    }
    return false;
}

// Owns the started child until it is reaped: when the call leaves early (a
// callback that throws) the child is killed and reaped rather than left
// running, and the handle is cleared.
class ChildGuard {
public:
    ChildGuard(pid_t pid, bool group, const std::shared_ptr<ChildHandle>& handle)
        : pid_(pid), group_(group), handle_(handle) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (reaped_) return;
        signal(SIGKILL);
        withdraw();
        reap();
    }

    void signal(int sig) const { ::kill(group_ ? -pid_ : pid_, sig); }

    // The child is being stopped (its deadline passed): once its leader has
    // ended, whatever is left of its group is killed.
    void stopping() { stopping_ = true; }

    std::int64_t peakMemoryBytes() const { return peakMemoryBytes_; }

    // Non-blocking: true once the child has ended, with its status. The
    // handle lets go of the pid while the child is still a zombie, so the pid
    // cannot have been reused by the time anyone reads the handle as 0.
    bool tryReap(int& status) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) return false;
            // Not waitable any more (reaped elsewhere): its status is unknown.
            withdraw();
            reaped_ = true;
            status = -1;
            return true;
        }
        if (info.si_pid != pid_) return false;
        // The zombie leader still holds the group's id, so the kill cannot
        // reach a group that took the number over.
        if (group_ && stopping_) ::kill(-pid_, SIGKILL);
        withdraw();
        const int raw = reap();
        reaped_ = true;
        status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
        return true;
    }

private:
    void withdraw() {
        if (handle_ && !withdrawn_) {
            handle_->setPid(0);
            withdrawn_ = true;
        }
    }

    // Reaps the child, keeping the peak memory its rusage reports (kilobytes
    // on Linux, bytes on macOS).
    int reap() {
        int raw = 0;
        struct rusage usage {};
        while (::wait4(pid_, &raw, 0, &usage) < 0) {
            if (errno != EINTR) return raw;
        }
#ifdef __APPLE__
        peakMemoryBytes_ = static_cast<std::int64_t>(usage.ru_maxrss);
#else
        peakMemoryBytes_ = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
#endif
        return raw;
    }

    pid_t pid_;
    bool group_;
    std::shared_ptr<ChildHandle> handle_;
    bool reaped_ = false;
    bool withdrawn_ = false;
    bool stopping_ = false;
    std::int64_t peakMemoryBytes_ = 0;
};

}  // namespace

// ---- ChildHandle ----

pid_t ChildHandle::pid() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pid_;
}

void ChildHandle::setPid(pid_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    pid_ = pid;
    ++tenancy_;
    if (cancelled_ && pid_ > 0) ::kill(pid_, SIGTERM);
}

void ChildHandle::cancel() {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_ = true;
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

bool ChildHandle::cancelled() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cancelled_;
}

std::optional<std::uint64_t> ChildHandle::signalHeld(int sig, bool group) {
    // The signal goes out under the lock: the runner withdraws the pid under
    // this lock before reaping, so a pid read here still names our child.
    std::lock_guard<std::mutex> guard(lock_);
    if (pid_ <= 0) return std::nullopt;
    ::kill(group ? -pid_ : pid_, sig);
    return tenancy_;
}

void ChildHandle::terminate() { signalHeld(SIGTERM, false); }

void ChildHandle::terminateGroup() { signalHeld(SIGTERM, true); }

void ChildHandle::terminateGroupThenKill() {
    const auto tenancy = signalHeld(SIGTERM, true);
    if (!tenancy) return;
    std::weak_ptr<ChildHandle> weak = weak_from_this();
    if (weak.expired()) return;
    // The process's timers for these kills live as long as the process.
    static DelayedWork* killTimers = new DelayedWork("kill-delay");
    const double delay = std::chrono::duration<double>(kKillDelay).count();
    // No thread to be had: the SIGTERM stands alone.
    (void)killTimers->after(delay, [weak, t = *tenancy] {
        if (auto self = weak.lock()) self->killGroupIfStill(t);
    });
}

void ChildHandle::killGroupIfStill(std::uint64_t tenancy) {
    std::lock_guard<std::mutex> guard(lock_);
    if (pid_ > 0 && tenancy_ == tenancy) ::kill(-pid_, SIGKILL);
}

// ---- ProcessRunner ----

namespace ProcessRunner {

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return env;
}

bool isToolVariable(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "PATH",    "HOME",     "USER",       "LOGNAME",         "LANG",
        "LANGUAGE", "TZ",      "TMPDIR",     "DISPLAY",         "WAYLAND_DISPLAY",
        "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"};
    for (std::string_view allowed : kNames) {
        if (name == allowed) return true;
    }
    return name.starts_with("LC_") || name.starts_with("XDG_");
}

std::map<std::string, std::string> toolEnvironment() {
    std::map<std::string, std::string> env = currentEnvironment();
    std::erase_if(env, [](const auto& entry) { return !isToolVariable(entry.first); });
    return env;
}

ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                  double timeoutSeconds, const ProcessOptions& options) {
    const bool merged = options.mergeStderr;
    Stream out{{}, {}, &options.onStdout, options.keepStdout || !options.onStdout};
    Stream err{{}, {}, &options.onStderr};
    Fd outWrite, errWrite;
    if (!makePipe(out.fd, outWrite)) return failure("pipe failed");
    if (!merged && !makePipe(err.fd, errWrite)) return failure("pipe failed");

    // The input is written whole into the pipe before the child starts, so
    // it must fit the pipe's buffer.
    Fd inRead;
    if (options.input) {
        constexpr std::size_t kMaxInput = 64 * 1024;
        if (options.input->size() > kMaxInput) return failure("input too large");
        Fd inWrite;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return failure("pipe failed");
        inRead = Fd(ends[0]);
        inWrite = Fd(ends[1]);
        // Never blocks: a pipe with less room than the input fails the run.
        ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        std::string_view left = *options.input;
        while (!left.empty()) {
            const ssize_t n = ::write(inWrite.get(), left.data(), left.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return failure(n < 0 && errno == EAGAIN ? "input too large" : "pipe failed");
            left.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // A stop asked of the caller's token cancels the child as its handle
    // would, also when it comes before the child has started.
    std::shared_ptr<ChildHandle> handle = options.handle;
    if (!handle && options.stop.stop_possible()) handle = std::make_shared<ChildHandle>();
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (options.stop.stop_possible()) onStop.emplace(options.stop, std::function<void()>([handle] { handle->cancel(); }));

    CStringArray argv;
    argv.add(executable);
    for (const auto& a : arguments) argv.add(a);

    CStringArray envp;
    for (const auto& [key, value] : options.environment ? *options.environment : toolEnvironment())
        envp.add(key + "=" + value);
    char* const* envData = envp.data();
    char* const* argvData = argv.data();

    int startError = 0;
    const pid_t pid = forkExec({executable.c_str(), argvData, envData, inRead.open() ? inRead.get() : -1,
                                outWrite.get(), merged ? outWrite.get() : errWrite.get(), -1,
                                options.ownProcessGroup, ::getpid(), nullptr},
                               startError);
    outWrite.reset();
    errWrite.reset();
    inRead.reset();
    if (pid == 0) return failure(std::strerror(startError));

    if (handle) handle->setPid(pid);
    ChildGuard child(pid, options.ownProcessGroup, handle);

    const auto deadline = deadlineAfter(SteadyClock::now(), timeoutSeconds);
    std::optional<SteadyClock::time_point> termSentAt;

    std::vector<Stream*> streams{&out};
    if (!merged) streams.push_back(&err);
    int openStreams = static_cast<int>(streams.size());

    std::vector<char> buffer(kReadBufferSize);
    int status = -1;
    bool timedOut = false;

    // Once the child has closed its streams it is usually gone within
    // microseconds: look again soon, then less and less often, rather than
    // a whole poll interval after each look.
    int idleMillis = 1;
    while (!child.tryReap(status)) {
        const auto now = SteadyClock::now();
        if (!termSentAt && now > deadline) {
            child.signal(SIGTERM);
            child.stopping();
            timedOut = true;
            termSentAt = now;
        }
        if (termSentAt && now - *termSentAt > kKillDelay) child.signal(SIGKILL);
        if (openStreams > 0) {
            openStreams -= pollAndRead(streams, kPollMillis, buffer.data());
        } else {
            ::poll(nullptr, 0, idleMillis);
            idleMillis = std::min(idleMillis * 2, kPollMillis);
        }
    }

    // Drain what is pending without waiting for end of file: a grandchild
    // that still holds a pipe does not hold the call.
    while (openStreams > 0) {
        openStreams -= pollAndRead(streams, 0, buffer.data());
        if (openStreams > 0 && !anyPending(streams)) break;
    }
    out.fd.reset();
    err.fd.reset();

    ProcessResult result;
    result.stdoutText = UnicodeText::decodeUTF8Lossy(std::move(out.bytes));
    result.stderrText = UnicodeText::decodeUTF8Lossy(std::move(err.bytes));
    result.status = status;
    result.timedOut = timedOut;
    result.peakMemoryBytes = child.peakMemoryBytes();
    return result;
}

Result<pid_t> start(const std::string& executable, const std::vector<std::string>& arguments, int in, int out,
                    int err, const std::optional<std::string>& workingFolder) {
    CStringArray argv;
    argv.add(executable);
    for (const auto& a : arguments) argv.add(a);
    CStringArray envp;
    for (const auto& [key, value] : toolEnvironment()) envp.add(key + "=" + value);
    int error = 0;
    const pid_t pid = forkExec({executable.c_str(), argv.data(), envp.data(), in, out, err, -1, false, ::getpid(),
                                workingFolder ? workingFolder->c_str() : nullptr},
                               error);
    if (pid > 0) return pid;
    return Error::fromErrno(error != 0 ? error : ECHILD);
}

}  // namespace ProcessRunner

}  // namespace ferrow
