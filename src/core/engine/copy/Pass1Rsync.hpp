#pragma once
// The PASS 1 rsync run: copies one DCIM folder with rsync, reads rsync's
// output while it runs, cuts it into lines and turns every progress line into
// progress events (percent with a smoothed speed and remaining time, and the
// count of files done). Lines in which rsync reports an error or a warning
// become failure lines of the run's log. With the digest arguments, rsync
// also prints, for every file it copies, the SHA-1 of the bytes it read from
// the card (the digest it checks the written file against); those lines are
// kept as the copy's digests, so that the proof of the copy need not read
// the card again.

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ETASmoother.hpp"

namespace ferrow {

class CardSession;

// Cuts a byte stream into lines at every carriage return and line feed;
// each line is decoded as UTF-8 (invalid sequences replaced), trimmed, and
// handed on when not empty. Bytes after the last line end are kept until the
// next chunk completes them, and dropped when the stream ends.
class RsyncLineSplitter {
public:
    // `onRawLine`, when set, sees each line first, as bytes, untrimmed; a
    // line it takes (returns true for) goes no further.
    explicit RsyncLineSplitter(std::function<void(const std::string&)> onLine,
                               std::function<bool(std::string_view)> onRawLine = {})
        : onLine_(std::move(onLine)), onRawLine_(std::move(onRawLine)) {}
    void feed(std::string_view chunk);

private:
    std::function<void(const std::string&)> onLine_;
    std::function<bool(std::string_view)> onRawLine_;
    std::string buffer_;
};

class Pass1Rsync {
public:
    // `uptime` gives seconds on a clock that only moves forward (the system
    // uptime unless a test fixes it).
    explicit Pass1Rsync(CardSession& session, std::function<double()> uptime = {});

    // Runs rsync "-aHA", then `arguments`, `src` and `dest`, with stderr
    // merged into stdout, the child registered in the session's handle (so a
    // cancel stops it) and a 24 h limit. True when rsync exited 0 in time.
    bool runRsyncStreaming(const std::vector<std::string>& arguments, const std::string& src,
                           const std::string& dest, double timeoutSeconds = 86400);

    // One line of rsync output: a progress line posts filePct (and overall
    // when it names the files to check, or, while rsync still lists the
    // card and its count of files is known, the files copied); an error or
    // warning line is logged
    // with tag "fail", also when it follows a progress line that had no line
    // end yet (rsync's last update before an error); anything else is
    // ignored.
    void handleRsyncLine(const std::string& line);

    // Reset at the start of every run.
    ETASmoother etaSmoother;
    // The card's files the copy takes, when known: the count of files
    // done is told of them, not of rsync's entries, which count folders too.
    std::optional<int> cardFiles;

    // The arguments that have rsync print a digest line for every file it
    // copies.
    static std::vector<std::string> digestArguments();

    // One raw line of rsync output: true when it is a digest line; its
    // digest is kept (unless the name already has another one, in which
    // case the name keeps none).
    bool handleDigestLine(std::string_view line);

    // Told of each file rsync has sent, by its name (as rsync names it) and
    // digest, once the line of the next one comes: the file is then most
    // likely whole in its place, though rsync's receiver may still be
    // closing it, so whoever reads it checks what it finds. The last file of
    // a run is not told.
    std::function<void(const std::string& name, const std::string& digest)> onFinished;

    // The SHA-1 (lowercase hex) of each file rsync copied in the last run,
    // by its path as rsync names it (below the destination folder). A file
    // rsync left as it was has none.
    std::map<std::string, std::string> copiedDigests() const;

private:
    CardSession& session_;
    std::function<double()> uptime_;
    std::map<std::string, std::string> digests_;
    std::set<std::string> ambiguous_;
    std::optional<std::pair<std::string, std::string>> lastCopied_;
};

}  // namespace ferrow
