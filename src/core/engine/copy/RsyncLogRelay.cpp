#include "engine/copy/RsyncLogRelay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "engine/records/CardSession.hpp"
#include "foundation/ThreadName.hpp"

namespace ferrow {

namespace {

// How long the relay waits, once nothing more is read, before it appends
// the record it holds (a name's next piece may still come), and how long
// finish() waits for a writer that holds the FIFO without writing.
constexpr int kQuietMs = 1000;
// How long the relay lets rsync's records gather after a read.
constexpr std::chrono::milliseconds kRecordsGather{20};

bool isDigitChar(char c) { return c >= '0' && c <= '9'; }

// True when `line` begins as rsync begins each record of its log:
// "YYYY/MM/DD HH:MM:SS [pid] ".
bool beginsRecord(std::string_view line) {
    static constexpr std::string_view form = "0000/00/00 00:00:00 [";
    if (line.size() < form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i] == '0' ? !isDigitChar(line[i]) : line[i] != form[i]) return false;
    }
    std::size_t i = form.size();
    const std::size_t digits = i;
    while (i < line.size() && isDigitChar(line[i])) ++i;
    return i > digits && line.substr(i, 2) == "] ";
}

}  // namespace

Result<std::unique_ptr<RsyncLogRelay>> RsyncLogRelay::start(CardSession& session) {
    auto fifo = ScratchFile::createFifo(".rsync-log");
    if (!fifo) return fifo.error();
    // Opened for reading first, without waiting for a writer; then for
    // writing, which a FIFO with a reader allows at once.
    const int readEnd = ::open(fifo->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (readEnd < 0) return Error::fromErrno(errno, fifo->path());
    struct stat st {};
    if (::fstat(readEnd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
        const int error = errno;
        ::close(readEnd);
        return Error::fromErrno(error != 0 ? error : EINVAL, fifo->path());
    }
    const int writeEnd = ::open(fifo->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (writeEnd < 0) {
        const int error = errno;
        ::close(readEnd);
        return Error::fromErrno(error, fifo->path());
    }
    return std::unique_ptr<RsyncLogRelay>(new RsyncLogRelay(session, std::move(*fifo), readEnd, writeEnd));
}

RsyncLogRelay::RsyncLogRelay(CardSession& session, ScratchFile fifo, int readEnd, int writeEnd)
    : session_(session), fifo_(std::move(fifo)), path_(fifo_->path()), readEnd_(readEnd), writeEnd_(writeEnd) {
    thread_ = std::jthread([this](std::stop_token stop) { relay(std::move(stop)); });
}

RsyncLogRelay::~RsyncLogRelay() { finish(); }

void RsyncLogRelay::finish() {
    if (finished_) return;
    finished_ = true;
    thread_.request_stop();
    // With its own end closed, the reading comes to the FIFO's end once
    // every writer has closed it and all that was written is read.
    ::close(writeEnd_);
    writeEnd_ = -1;
    if (thread_.joinable()) thread_.join();
    ::close(readEnd_);
    readEnd_ = -1;
    fifo_.reset();  // removes the FIFO
}

void RsyncLogRelay::relay(std::stop_token stop) {
    setCurrentThreadName("rsync-log");
    char buffer[16384];
    for (;;) {
        pollfd p{readEnd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, kQuietMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            // Nothing more for a while: a writer left behind holds the FIFO
            // after rsync ended, or rsync is busy with a file.
            if (stop.stop_requested()) break;
            if (line_.empty()) appendPending();
            continue;
        }
        const ssize_t n = ::read(readEnd_, buffer, sizeof buffer);
        if (n > 0) {
            take(std::string_view(buffer, static_cast<std::size_t>(n)));
            // rsync writes a record at a time, one for every file: on a card
            // of many small files, a read for each would take the cores the
            // copy needs. What comes meanwhile is read at once, after a
            // pause (the FIFO holds far more than comes in it).
            if (static_cast<std::size_t>(n) < sizeof buffer && !stop.stop_requested())
                std::this_thread::sleep_for(kRecordsGather);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;  // every writer has closed it and it is empty, or it broke
        }
    }
    // A record rsync did not end (it died writing it) is still its record.
    if (!line_.empty()) take("\n");
    appendPending();
}

void RsyncLogRelay::take(std::string_view bytes) {
    for (const char c : bytes) {
        if (c != '\n') {
            line_ += c;
            continue;
        }
        if (beginsRecord(line_)) {
            holdPending();
            pending_ = std::move(line_);
        } else {
            // The rest of a name a line break cut.
            pending_ += '\n';
            pending_ += line_;
        }
        line_.clear();
    }
    writeHeld();
}

void RsyncLogRelay::holdPending() {
    if (pending_.empty()) return;
    held_ += CardSession::escapedControls(pending_, "\t");
    held_ += '\n';
    pending_.clear();
}

void RsyncLogRelay::writeHeld() {
    if (held_.empty()) return;
    session_.logVerbatim(held_);
    held_.clear();
}

void RsyncLogRelay::appendPending() {
    holdPending();
    writeHeld();
}

}  // namespace ferrow
