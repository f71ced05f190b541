/*
 * Keeps one copy running through an flock on a small file and lets later launches talk to that
 * copy over a Unix socket. A launch calls acquire, which takes the lock, gives way to the owner,
 * or ends an older idle owner and waits for the lock to come free. The winning descriptor goes
 * into a process-wide variable, for the lock lasts only while it stays open. The winner then opens
 * a Channel and calls take when its descriptor turns readable; a launch that gave way calls ask
 * with a request line. Both ends derive the socket address from the same path, so they must spell
 * it alike.
 */
#include "platform/SingleInstance.hpp"

#include "platform/AppPaths.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/PercentDecoding.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/SafeWrite.hpp"
#include "platform/ProcessTable.hpp"

namespace ferrow::SingleInstance {

namespace {

// Guards heldFd, which keep, held and release may touch from different threads.
std::mutex heldLock;
int heldFd = -1;

// Strict parse of the whole text: "42x", "+" and "" give none. The value is read as 64 bits and
// range-checked after the sign is applied, so "-2147483648" passes although its digits alone
// exceed the 32-bit maximum.
std::optional<std::int32_t> parseInt32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // from_chars takes a minus of its own, so without this check "--5" would be read as 5.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// A build number: decimal digits with an optional sign, any size.
std::optional<std::int64_t> parseBuild(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    // from_chars refuses a leading plus but reads a minus itself, so only the plus is taken off
    // here; the digit check then keeps "+-7" out.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Splits at spaces and newlines and drops empty pieces: "4242 118\n" gives "4242" and "118", and
// an empty file gives no pieces.
std::vector<std::string> splitOwnerRecord(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\n') {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

// Does not wait: a lock held elsewhere fails at once. The lock belongs to the open file
// description, so a second open of the file conflicts even within one process.
bool tryLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

void writeOwnerRecord(int fd, std::int32_t pid, const std::string& build) {
    const std::string record = std::to_string(pid) + " " + build + "\n";
    // Emptied first, so that a shorter record leaves no tail of a longer one behind.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return;
    // The lock is what makes this the one instance; a second one that finds
    // no record defers to it all the same.
    (void)SafeWrite::writeAll(fd, record);
}

// Takes over the descriptor. One kept earlier is closed, which ends its lock, unless it is the
// same descriptor, which must stay open.
void keep(int fd) {
    std::lock_guard guard(heldLock);
    if (heldFd >= 0 && heldFd != fd) ::close(heldFd);
    heldFd = fd;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::filesystem::path lockPath(const AppPaths::Environment& env) { return AppPaths::runtimeFolder(env) / "instance.lock"; }

std::filesystem::path lockPath(const std::filesystem::path& home) {
    AppPaths::Environment env = AppPaths::Environment::ofProcess();
    env.home = home;
    return lockPath(env);
}

bool hasChildren(std::int32_t pid) {
    // pgrep exits with 0 only when it found a match, so a process without children also ends at
    // the status check.
    const ProcessResult r = ProcessRunner::run("/usr/bin/pgrep", {"-P", std::to_string(pid)}, 5);
    if (r.status != 0 || r.timedOut) return false;
    return r.stdoutText.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
}

void terminateProcess(std::int32_t pid, bool force) {
    // The pid may come from the text of the lock file. To kill, 0 means the caller's whole process
    // group and a negative number a group or every process, so neither may get through.
    if (pid <= 0 || pid == ::getpid()) return;
    // A pid can have passed to an unrelated program since the record was written.
    if (!ProcessTable::isSameApplication(pid)) return;
    ::kill(pid, force ? SIGKILL : SIGTERM);
}

bool countsAsCopy(const std::string& commandLine) {
    // A plain substring search over the joined arguments, so "--demo=2" leaves a process out as
    // well.
    return commandLine.find("--demo") == std::string::npos &&
           commandLine.find("--probe") == std::string::npos;
}

bool sameHome(const std::map<std::string, std::string>& environment, const std::filesystem::path& controlFolder) {
    // The variable's presence is enough, even with an empty value.
    if (environment.contains("FERROW_HOME")) return false;
    AppPaths::Environment env;
    if (const auto data = environment.find("XDG_DATA_HOME"); data != environment.end()) env.xdgDataHome = data->second;
    if (const auto home = environment.find("HOME"); home != environment.end() && !home->second.empty()) {
        env.home = home->second;
    } else {
        env.home = AppPaths::Environment::ofProcess().home;  // the same user's password entry
    }
    // Compared as text after folding "." and ".."; symbolic links are not resolved.
    return AppPaths::controlFolder(env).lexically_normal() == controlFolder.lexically_normal();
}

std::vector<std::int32_t> otherInstances(std::int32_t excluding) {
    const std::filesystem::path ours = AppPaths::controlFolder(AppPaths::Environment::ofProcess());
    std::vector<std::int32_t> pids;
    for (const auto& entry : ProcessTable::instancesOf(ProcessTable::selfExecutable(), ::getuid())) {
        if (entry.pid == excluding) continue;
        if (!countsAsCopy(entry.commandLine)) continue;
        const auto environment = ProcessTable::environmentOf(entry.pid);
        // A process whose environment cannot be read is left out, so acquire does not end a copy
        // whose home is unknown.
        if (!environment || !sameHome(*environment, ours)) continue;
        pids.push_back(entry.pid);
    }
    return pids;
}

// Goes in four steps: open and try the lock; if it is held, read the owner's record and either
// defer or end the owner and wait; then deal with copies that run without the lock; last, write
// the record and keep the descriptor. Each Deferred return closes the descriptor first.
Outcome acquire(const std::filesystem::path& lockPath, std::int32_t pid, const std::string& build,
                const OthersFunction& others, const BusyFunction& isBusy,
                const TerminateFunction& terminate, double wait) {
    std::error_code ec;
    std::filesystem::create_directories(lockPath.parent_path(), ec);

    // Not truncated on opening, because a launch that fails to get the lock still has to read the
    // owner's record. Close-on-exec keeps child programs from inheriting the descriptor and
    // holding the lock after this process has ended.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Acquired{};  // proceed without a lock

    std::vector<std::int32_t> replaced;
    if (!tryLock(fd)) {
        char buffer[127];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
        const auto pieces = splitOwnerRecord(std::string_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
        const auto owner = pieces.empty() ? std::nullopt : parseInt32(pieces[0]);
        // The owner may have locked the file but not yet written its record; pid 0 stands for an
        // owner not known.
        if (!owner) {
            ::close(fd);
            return Deferred{0};
        }
        const auto ownerBuild = pieces.size() > 1 ? parseBuild(pieces[1]) : std::nullopt;
        const auto ownBuild = parseBuild(build);
        // Only a strictly newer build takes over: 120 replaces 118, but 120 against 120 defers, as
        // does a build on either side that does not parse.
        if (!ownerBuild || !ownBuild || *ownerBuild >= *ownBuild) {
            ::close(fd);
            return Deferred{*owner};
        }
        if (isBusy && isBusy(*owner)) {
            ::close(fd);
            return Deferred{*owner};
        }
        replaced.push_back(*owner);
        if (terminate) terminate(*owner, false);
        const auto start = std::chrono::steady_clock::now();
        bool forced = false;
        // With a wait of 15 the owner is asked to end at once, the lock is tried about every 200
        // ms, force follows after 7.5 s and the launch defers after 15 s. The lock is tried before
        // the clock is checked, so one freed during the last sleep is still taken.
        for (;;) {
            if (tryLock(fd)) break;
            const double elapsed = secondsSince(start);
            if (elapsed > wait) {
                ::close(fd);
                return Deferred{*owner};
            }
            if (!forced && elapsed > wait / 2) {
                forced = true;
                if (terminate) terminate(*owner, true);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    if (others) {
        for (std::int32_t other : others()) {
            if (other == pid) continue;
            // The lock is given back here, since this launch quits in favour of the busy copy.
            if (isBusy && isBusy(other)) {
                ::flock(fd, LOCK_UN);
                ::close(fd);
                return Deferred{other};
            }
            if (terminate) terminate(other, false);
            replaced.push_back(other);
        }
    }

    writeOwnerRecord(fd, pid, build);
    keep(fd);
    // Also the result when the lock was free but copies without it were told to end.
    if (!replaced.empty()) return TookOver{std::move(replaced)};
    return Acquired{};
}

int held() {
    std::lock_guard guard(heldLock);
    return heldFd;
}

// The file stays on disk: were it removed, a copy holding the old file and one creating a new file
// could both have a lock.
void release() {
    std::lock_guard guard(heldLock);
    if (heldFd >= 0) ::close(heldFd);
    heldFd = -1;
}

std::string deferredMessage(std::int32_t pid) {
    return "Ferrow: another copy (pid " + std::to_string(pid) + ") is already running — this launch quits.";
}

// ---- the channel ---------------------------------------------------------------

namespace {

// The socket address of a channel path: the file itself when it fits,
// else an abstract name (leading NUL) made from the path and the user.
socklen_t channelAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string file = path.string();
    // Strictly less leaves room for the closing NUL: with the 108 bytes Linux gives sun_path, a
    // path of 107 fits and one of 108 takes the abstract name.
    if (file.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + file.size() + 1);
    }
    const std::string name = "ferrow-instance-" + std::to_string(::getuid()) + "-" +
                             std::to_string(std::hash<std::string>{}(file));
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The exact length matters, as each byte counted, zeros included, is part of an abstract name.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out anew on each pass, so that interrupted polls do not stretch the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// One line (without its newline) read until the deadline; none on failure.
// A request names at most one path, each byte written as up to three.
constexpr std::size_t kLongestRequest = 3 * 4096 + 16;

// Reads byte by byte up to the newline. A line that reaches kLongestRequest, 12304 bytes, gives
// none; the longest open request for a 4096-byte path is 5 + 12288 = 12293 and fits.
std::optional<std::string> readLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    char c = 0;
    while (line.size() < kLongestRequest) {
        if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // A peer that closes without a newline still has its text taken as the line.
        if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

}  // namespace

std::string openRequest(const std::filesystem::path& folder) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "open ";
    for (const char c : folder.string()) {
        // As a signed char, the bytes of UTF-8 letters would be negative and count as below a
        // space; unsigned, they pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == '%' || byte == 0x7f) {
            out += '%';
            // A space is 0x20, so its halves 2 and 0 make "%20": "/media/CARD 1" becomes "open
            // /media/CARD%201".
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::filesystem::path> openedFolder(std::string_view request) {
    constexpr std::string_view kOpen = "open ";
    if (!request.starts_with(kOpen) || request.size() == kOpen.size()) return std::nullopt;
    const std::optional<std::string> path = percentDecoded(request.substr(kOpen.size()));
    if (!path) return std::nullopt;
    return std::filesystem::path(*path);
}

std::filesystem::path channelPath(const std::filesystem::path& lockPath) {
    return lockPath.parent_path() / "instance.sock";
}

// Needs the lock to be held already, since it removes the socket file it finds, which would
// otherwise cut off a live copy. Any other kind of file is left, bind then fails and fd() stays
// -1.
Channel::Channel(std::filesystem::path path) : path_(std::move(path)) {
    sockaddr_un address{};
    const socklen_t length = channelAddress(path_, address);
    const bool isFile = address.sun_path[0] != '\0';
    if (isFile) {
        // Only a socket is replaced: a copy that ended left it behind.
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
    }
    // Non-blocking, so that take returns at once when no connection waits.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Set only after bind and listen succeeded, so a channel that failed to open does not remove
    // the file at its path.
    ownsFile_ = isFile;
}

Channel::~Channel() {
    if (fd_ >= 0) ::close(fd_);
    if (ownsFile_) ::unlink(path_.c_str());
}

std::optional<std::string> Channel::take() {
    if (fd_ < 0) return std::nullopt;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return std::nullopt;
    std::optional<std::string> request;
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel reports the peer's user, so the caller cannot misstate it. A stranger is closed
    // off without an answer, and its ask returns false.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid()) {
        request = readLine(client, std::chrono::steady_clock::now() + std::chrono::seconds(1));
        // The request is taken either way; a client gone before the answer
        // loses nothing.
        if (request) (void)SafeWrite::writeAll(client, "ok\n");
    }
    ::close(client);
    return request;
}

bool ask(const std::filesystem::path& path, std::string_view request, double seconds) {
    // Fixed before connecting, so time spent connecting and sending leaves less for the answer.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    sockaddr_un address{};
    const socklen_t length = channelAddress(path, address);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        SafeWrite::writeAll(fd, std::string(request) + "\n")) {
        // No line in time compares unequal to "ok", so it counts as unanswered.
        answered = readLine(fd, deadline) == "ok";
    }
    ::close(fd);
    return answered;
}

}  // namespace ferrow::SingleInstance
