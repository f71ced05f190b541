#pragma once
// The PASS 1 rsync run: copies one DCIM folder with rsync, reads rsync's
// output while it runs, cuts it into lines and turns every progress line into
// progress events (percent with a smoothed speed and remaining time, and the
// count of files done). Lines in which rsync reports an error or a warning
// become failure lines of the run's log.

#include <functional>
#include <optional>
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
    explicit RsyncLineSplitter(std::function<void(const std::string&)> onLine) : onLine_(std::move(onLine)) {}
    void feed(std::string_view chunk);

private:
    std::function<void(const std::string&)> onLine_;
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
    // when it names the files to check); an error or warning line is logged
    // with tag "fail", also when it follows a progress line that had no line
    // end yet (rsync's last update before an error); anything else is
    // ignored.
    void handleRsyncLine(const std::string& line);

    // Reset at the start of every run.
    ETASmoother etaSmoother;
    // The card's files the copy takes, when known: the count of files
    // done is told of them, not of rsync's entries, which count folders too.
    std::optional<int> cardFiles;

private:
    CardSession& session_;
    std::function<double()> uptime_;
};

}  // namespace ferrow
