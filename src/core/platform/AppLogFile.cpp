/*
 * Appends log lines to a file from a thread of its own and rotates the file by size. add formats
 * and stamps a line on the caller's thread and queues it; writeLoop takes the whole queue at once
 * and passes it to write with the lock released. Two running counts, lines queued and lines dealt
 * with, let flush wait for exactly what was queued before it.
 */
#include "platform/AppLogFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <tuple>
#include <utility>

#include "foundation/ThreadName.hpp"

namespace ferrow {

namespace {

std::string localTime() {
    const std::time_t now = std::time(nullptr);
    // localtime_r fills a local buffer, since callers of add may be on several threads.
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S%z", &local);
    return text;
}

}  // namespace

AppLogFile::AppLogFile(std::filesystem::path file, std::uint64_t rotateBytes)
    : file_(std::move(file)), rotateBytes_(rotateBytes),
      thread_([this](std::stop_token stop) { writeLoop(std::move(stop)); }) {}

// The flush empties the queue first; the stop then ends the wait in writeLoop, and the jthread
// member joins as it is destroyed.
AppLogFile::~AppLogFile() {
    flush();
    thread_.request_stop();
    ready_.notify_all();
}

std::string AppLogFile::lineText(const std::string& text, const std::string& tag) {
    std::string out;
    if (!tag.empty() && tag != "info") out += "[" + tag + "] ";
    // The window's lines begin with their time ("[14:02:11] "): the file
    // stamps each line with its date and time already.
    std::string_view rest = text;
    const auto digit = [&](std::size_t i) { return rest[i] >= '0' && rest[i] <= '9'; };
    // The size test comes first because the others index up to 10. "[14:02:11] copied" with tag
    // "ok" becomes "[ok] copied".
    if (rest.size() >= 11 && rest[0] == '[' && digit(1) && digit(2) && rest[3] == ':' && digit(4) && digit(5) &&
        rest[6] == ':' && digit(7) && digit(8) && rest[9] == ']' && rest[10] == ' ')
        rest.remove_prefix(11);
    for (char c : rest) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

void AppLogFile::add(const std::string& text, const std::string& tag) {
    std::string line = localTime() + " " + lineText(text, tag) + "\n";
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(std::move(line));
        ++queued_;
    }
    ready_.notify_one();
}

void AppLogFile::flush() {
    std::unique_lock<std::mutex> g(lock_);
    // Fixed on entry, so lines added by other threads during the wait do not prolong it.
    const std::uint64_t target = queued_;
    written_.wait(g, [&] { return done_ >= target; });
}

std::optional<std::string> AppLogFile::failure() const {
    std::lock_guard<std::mutex> g(lock_);
    return failure_;
}

void AppLogFile::writeLoop(std::stop_token stop) {
    setCurrentThreadName("app-log-file");
    std::unique_lock<std::mutex> g(lock_);
    while (true) {
        // Returns on new lines or on a stop request; lines still queued at a stop are written
        // before the loop ends.
        ready_.wait(g, stop, [&] { return !queue_.empty(); });
        if (queue_.empty()) return;  // stopped with nothing left
        std::deque<std::string> lines;
        lines.swap(queue_);
        // write must run unlocked: its failure path takes this lock, and add would otherwise wait
        // for the disk.
        g.unlock();
        write(lines);
        g.lock();
        // Lines that failed count as done too, or flush would wait forever on a bad disk.
        done_ += lines.size();
        written_.notify_all();
    }
}

void AppLogFile::write(const std::deque<std::string>& lines) {
    const auto fail = [&](const std::string& what, int error) {
        std::lock_guard<std::mutex> g(lock_);
        if (!failure_) failure_ = what + " " + file_.string() + ": " + std::strerror(error);
    };
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    const auto open = [&]() -> std::pair<int, std::uint64_t> {
        // O_APPEND keeps what is already there, O_NOFOLLOW refuses a symbolic link as the file
        // itself, and 0600 keeps a new log to its owner.
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            fail("cannot open", errno);
            return {-1, 0};
        }
        struct stat st{};
        return {fd, ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0};
    };
    int fd = -1;
    std::uint64_t size = 0;
    std::tie(fd, size) = open();
    for (const std::string& line : lines) {
        if (fd < 0) return;
        // With a limit of 100, a file of 80 still takes a line of 20, but a file of 90 is rotated
        // first. An empty file takes a line of any length, so an oversized line does not rotate
        // endlessly.
        if (size > 0 && size + line.size() > rotateBytes_) {
            ::close(fd);
            const std::filesystem::path older = file_.string() + ".1";
            if (::rename(file_.c_str(), older.c_str()) != 0) fail("cannot rotate", errno);
            std::tie(fd, size) = open();
            if (fd < 0) return;
        }
        std::size_t at = 0;
        // A write may take only part of the line, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        while (at < line.size()) {
            const ssize_t n = ::write(fd, line.data() + at, line.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fail("cannot write", n < 0 ? errno : EIO);
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        size += at;
    }
    ::close(fd);
}

}  // namespace ferrow
