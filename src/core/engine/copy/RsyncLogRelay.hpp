#pragma once
// rsync's own transfer log, passed on into the run's ".log". rsync is told to
// write it into a FIFO of this user's in the temporary folder; a thread reads
// it while rsync runs and appends each of rsync's records to the ".log" as
// rsync wrote it, its time stamp and process id first, with control
// characters escaped as the run's own lines are. Some versions of rsync write
// a file name raw: a line break in a name then cuts a record in two, and
// the piece after it, which does not begin as a record does, is joined to
// the record before it (with the break escaped), so a name can neither split
// a record nor pass for one of rsync's lines. A record is appended once the
// next one begins, or once nothing more has come for a second; a piece that
// comes after its record was appended gets a line of its own, beginning
// with the escaped break. The records one read completes are appended in
// one write: a card of many small files has a record for every file.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/Result.hpp"
#include "foundation/ScratchFile.hpp"

namespace ferrow {

class CardSession;

class RsyncLogRelay {
public:
    // Makes the FIFO and starts reading it. Fails, leaving nothing behind,
    // when the FIFO cannot be made or opened: rsync then writes into the
    // ".log" itself.
    static Result<std::unique_ptr<RsyncLogRelay>> start(CardSession& session);

    RsyncLogRelay(const RsyncLogRelay&) = delete;
    RsyncLogRelay& operator=(const RsyncLogRelay&) = delete;
    // Finishes.
    ~RsyncLogRelay();

    // The FIFO, for rsync's "--log-file=".
    const std::string& path() const { return path_; }

    // Called once rsync has been reaped (whether it opened the FIFO or not,
    // once or several times, and however it ended): what rsync left in the
    // FIFO is read and appended, with the last record even when rsync died
    // before ending it; then the reading ends and the FIFO is removed. A
    // writer still holding the FIFO open without writing (a process rsync
    // left behind) is waited for about a second at most. The calls after
    // the first do nothing.
    void finish();

private:
    RsyncLogRelay(CardSession& session, ScratchFile fifo, int readEnd, int writeEnd);
    void relay(std::stop_token stop);
    // Takes what was read: the records it completes are appended to the
    // ".log" together, in one write for all of them.
    void take(std::string_view bytes);
    // Moves the record being gathered to the complete ones not yet written.
    void holdPending();
    void writeHeld();
    void appendPending();

    CardSession& session_;
    std::optional<ScratchFile> fifo_;
    std::string path_;
    int readEnd_ = -1;
    // Held open while rsync runs, so that the reading sees no end between
    // rsync's processes opening and closing the FIFO; closed by finish(),
    // after which the end of the FIFO is the end of rsync's log.
    int writeEnd_ = -1;
    // Bytes after the last line break read, and the record being gathered
    // (complete only once the next record begins, or nothing more comes).
    std::string line_;
    std::string pending_;
    std::string held_;  // complete records, escaped, to append in one write
    bool finished_ = false;
    std::jthread thread_;  // last: ends before the rest goes
};

}  // namespace ferrow
