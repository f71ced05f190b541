// ferrow-driver: runs the real engine on folders standing in for cards.
// Test infrastructure, not part of the product.

#include <fcntl.h>
#include <signal.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>

#include "Driver.hpp"
#include "DriverOutput.hpp"
#include "foundation/FreeMemory.hpp"
#include "foundation/ScratchFile.hpp"
#include "foundation/StandardStreams.hpp"
#include "metadata/clock/MacClock.hpp"
#include "metadata/clock/SNTPClient.hpp"

namespace {

// Printed word for word in two places: --help sends it to standard output and ends with status 0,
// while usageError sends it to standard error after the complaint. An option added to the parsing
// in main has to be described here by hand, as nothing ties the two together.
const char* const kUsage = R"(ferrow-driver — runs the Ferrow engine on folders standing in for cards.

Usage:
  ferrow-driver --home DIR --card DIR [--card DIR ...] [--dest-folder DIR]
                [--answer KIND=VALUE ...] [--folder-card NAME=DIR ...]
                [--pick-folder DIR ...]
                [--settle SECONDS] [--grace SECONDS] [--ntp HOST:PORT]
                [--report-memory] [--report-tools] [--progress SECONDS]
  ferrow-driver --help

  --home DIR         The run's home, laid out as a sandboxed run lays it out:
                     DIR/Application Support/ferrow (support files, prefs.json,
                     ledgers, staging in its "staging" folder) and
                     DIR/Logs/ferrow (the runs' .log and .jsonl files). Stand-in
                     volumes are made in DIR/Volumes. FERROW_HOME is set to DIR,
                     so FERROW_<TOOL> (FERROW_RSYNC, FERROW_RCLONE, FERROW_EXIFTOOL,
                     FERROW_FFPROBE, FERROW_FFMPEG) names a tool to use.
                     FERROW_DRIVER_DIE_AFTER=TEXT kills the driver (SIGKILL)
                     right after it prints the first log line holding TEXT.
                     FERROW_DRIVER_EJECT_TAKES_CARD=1 takes a card out (its
                     folder moves to <its name>.taken) the moment it is ejected.
  --card DIR         A folder offered as a mounted card (repeatable). It appears
                     as DIR/Volumes/<its name> and goes through the card test,
                     admission (at most 4 runs at once, the rest wait in line)
                     and a card run.
  --folder-card NAME=DIR
                     A folder opened as a folder card named NAME (repeatable):
                     no card test; the run treats it as a folder, never as a
                     volume (it is cleaned of dot items and never ejected).
  --pick-folder DIR  A folder the pilot picks to offload as a card (repeatable),
                     started as the app starts it: refused with its sentence
                     when it is Ferrow's own storage (or holds it), the home
                     folder, "/", on a network or read-only drive or not
                     writable; given a DCIM folder when it has none; named
                     with the next free "FLD_PC.<n>".
  --dest-folder DIR  Writes a local-folder destination for DIR into the home's
                     prefs.json before the run. S3 and remote destinations are
                     set up in prefs.json itself; an S3 secret key is taken from
                     FERROW_S3_SECRET.
  --answer KIND=VALUE
                     How the pilot answers a question (repeatable). A question
                     without an answer expires and takes its kind's default.
                       mission=eject|delete|none|TITLE    (default: none)
                       alreadyUploaded=yes|no            (default: no)
                       newSerial=registered|skip:REASON|register:CODE|FLEET|DESC|LANE
                                                         (default: skip "timeout")
                       derivative=yes|no                 (default: no)
                       nameCard=NAME|default|skip|never  (default: skip;
                                                          default = the
                                                          proposed name)
                       nameDevice=skip|never|use:UNIT[:NICKNAME]
                                                         (default: skip)
                       slowLink=continue|never|reader    (default: continue)
                       stagingShortage=PATH|first|none   (default: none)
                       grace=cancel|wait                 (default: wait; cancel
                                                          = the pilot cancels
                                                          during the countdown)
                     The large-card notice (largeCard) takes no answer: one
                     given for it is refused.
  --card-facts NAME=FILE
                     The hardware facts the card reader reports for the volume
                     NAME (repeatable): a JSON object with any of "mfr_id",
                     "product_name", "revision", "serial", "mfg_date",
                     "spec_version", "card_class", "capacity_bytes", "smart",
                     "bus_mode" and "nvme". Without it a card has none. The
                     runs and card sightings are recorded in the home's
                     "cards.sqlite".
  --volume-facts NAME=FILE
                     The disk facts of the volume NAME (repeatable): a JSON
                     object with any of "media_name", "bus_protocol",
                     "reader_name", "solid_state", "removable", "block_size",
                     "total_size", "file_system", "volume_uuid" and
                     "parent_whole_disk". Without it the system's own
                     reading is used.
  --settle SECONDS   Delay between a volume appearing and its card test
                     (default 0.2; the product waits 4).
  --grace SECONDS    Length of each run's grace countdown (default 0.3; the
                     product counts down 10).
  --report-memory    At the end, prints this process's own peak resident
                     memory ("[driver] peak memory: N kB"), its children's
                     (exiftool, rsync, rclone) not counted, and the most
                     its allocator had handed out at once ("[driver] peak
                     heap in use: N kB"), sampled at every new high of the
                     resident size (looked at every 10 ms) and every 250 ms.
  --report-tools     At the end, once every run has ended, prints how many
                     exiftool processes this process still runs
                     ("[driver] exiftool processes left: N").
  --progress SECONDS Prints the progress each run posts, as the app's progress
                     bar shows it ("[driver] progress: CARD — PASS 1 45% ·
                     9000 of 20000 files · 60.1MB/s", "… — PASS 2 63%"), when
                     it moved, at most once every SECONDS (0: every move).
                     Without it no progress is printed.
  --ntp HOST:PORT    The SNTP server the clock check compares this computer's
                     clock with. Without it the driver asks no network time
                     (the product asks a public server).

Output: the human log lines of the admission controller and of every run on
standard output; the driver's own notes (questions asked with their answers,
system services called, camera-settings reports, run outcomes) on standard
error, prefixed "[driver] ".

SIGINT or SIGTERM closes the main window: every grace countdown is cancelled,
waiting cards are dropped, each run's current tool gets SIGTERM and its cancel
hook is called; the driver then waits for the runs to end. A second signal
exits at once.

Exit status: 0 when every card ended in success or was already uploaded;
1 otherwise; 2 for a usage error.
)";

// At file scope because a signal handler receives nothing but the signal number. onSignal writes
// to end 1 and the thread started in main reads from end 0. Both stay -1 until main makes the
// pipe, which it does before it installs the handlers.
int signalPipe[2] = {-1, -1};

// Runs in the middle of whatever the interrupted thread was doing, perhaps holding a lock, so it
// may use only async-signal-safe calls such as write. The closing itself is left to the thread
// that reads the pipe.
void onSignal(int) {
    const char byte = 1;
    // One byte stands for one signal, and the reader counts bytes to tell the first from the
    // second. Its value is not looked at. The result is taken only to quiet the compiler, since a
    // handler could do nothing about a failure.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Hands back the exit status so that main can complain and leave in a single return statement. The
// failure to make the signal pipe goes out this way too, and so also ends with status 2.
int usageError(const std::string& message) {
    std::cerr << "ferrow-driver: " << message << "\n\n" << kUsage;
    return 2;
}

// This process's children running the named program (the name the kernel
// gives them, as /proc/<pid>/stat shows it).
int childrenNamed(const std::string& name) {
    const pid_t self = ::getpid();
    int count = 0;
    std::error_code ec;
    // With the error code passed in, a /proc that cannot be opened gives an empty loop, and so a
    // count of 0, instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        // Entries of /proc that are not processes, and processes that ended since the listing was
        // read, yield no line here and are passed over. The "self" entry does no harm: it shows
        // this process, whose parent is another one.
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!stat || !std::getline(stat, text)) continue;
        // The name stands in parentheses and may itself hold spaces or parentheses, so it runs
        // from the first "(" to the last ")". In "812 (exiftool) S 640", open is 4 and close is
        // 13, which gives the 8 characters between them.
        const std::size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        // Splitting at spaces is dependable only after the closing parenthesis, where the state
        // and then the parent's process id come first.
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        long parent = 0;
        if (!(rest >> state >> parent)) continue;
        // A child in state Z has already ended and merely waits to be reaped, so it does not count
        // as running. Linux cuts the name to 15 characters, so a longer name passed in would never
        // match.
        if (parent == self && state != "Z" && text.substr(open + 1, close - open - 1) == name) ++count;
    }
    return count;
}

// Writes to out only on success, so a refused text leaves the caller's value as it was.
bool parseSeconds(const char* text, double& out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The whole text must be a number: "" stops at its start and "1.5s" stops at the "s", and both
    // are refused. The test is written as !(value >= 0) because every comparison with NaN is
    // false, so "nan" is refused along with negatives; "inf" fails the upper limit.
    if (end == text || *end != '\0' || !(value >= 0) || value > 3600) return false;
    out = value;
    return true;
}

// This process's resident pages (/proc/self/statm), read without the
// allocator; -1 when it cannot be read.
long ownResidentPages() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    // One byte is kept back for the terminator that sscanf needs, as read does not add one.
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    long size = 0, resident = 0;
    // The first two fields are the total and the resident size, counted in pages and not in bytes.
    // That is enough for the sampler in main, which only compares one reading with another.
    return std::sscanf(text, "%ld %ld", &size, &resident) == 2 ? resident : -1;
}

}  // namespace

// Works in a fixed order: the arguments are read and checked, the signal pipe and handlers are set
// up, the clock source is set and old scratch files are removed, and only then is the driver built
// and run. The reports come after the run, and the driver's own status is what the process
// returns.
int main(int argc, char** argv) {
    // Before anything opens a file: a closed 0, 1 or 2 must not be reused.
    ferrow::StandardStreams::ensureOpen();
    ferrow::shareAllocatorArenas();
    using ferrow::driver::Options;
    using ferrow::driver::ScriptedPrompts;
    Options options;
    // Stays null unless --ntp is given, and is handed to the clock even so.
    std::shared_ptr<ferrow::NetworkTime> ntp;
    bool reportMemory = false;
    bool reportTools = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option. At the end of the line it returns null and leaves i alone, which each option
        // turns into its own usage error.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--home") {
            const char* v = value();
            if (!v) return usageError("--home needs a folder");
            options.home = v;
        } else if (arg == "--card") {
            const char* v = value();
            if (!v) return usageError("--card needs a folder");
            options.cards.emplace_back(v);
        } else if (arg == "--dest-folder") {
            const char* v = value();
            if (!v) return usageError("--dest-folder needs a folder");
            options.destFolder = v;
        } else if (arg == "--answer") {
            const char* v = value();
            // A missing value becomes an empty text, which holds no "=" and so meets the same
            // refusal as a malformed pair. The options below that take a pair do likewise.
            const std::string pair = v ? v : "";
            // The first "=" splits the pair, so the value may hold more of them: "nameCard=A=B"
            // answers nameCard with "A=B".
            const auto eq = pair.find('=');
            if (eq == std::string::npos) return usageError("--answer needs KIND=VALUE, got \"" + pair + "\"");
            if (const auto refused = ScriptedPrompts::refusal(pair.substr(0, eq))) {
                return usageError("--answer " + pair + ": " + *refused);
            }
            options.answers[pair.substr(0, eq)] = pair.substr(eq + 1);
        } else if (arg == "--ntp") {
            const char* v = value();
            const std::string pair = v ? v : "";
            // The last colon splits the pair, so a host that holds colons stays whole: "::1:1123"
            // gives host "::1" and port 1123.
            const auto colon = pair.rfind(':');
            int port = 0;
            if (colon == std::string::npos || colon == 0 ||
                std::sscanf(pair.c_str() + colon + 1, "%d", &port) != 1 || port <= 0 || port > 65535) {
                return usageError("--ntp needs HOST:PORT, got \"" + pair + "\"");
            }
            ntp = std::make_shared<ferrow::SNTPClient>(pair.substr(0, colon), port);
        } else if (arg == "--folder-card") {
            const char* v = value();
            const std::string pair = v ? v : "";
            const auto eq = pair.find('=');
            // Both halves must be there: "=DIR" has eq at 0, and in "SD1=" eq is 3 and the size 4,
            // so eq + 1 reaches the end. The two facts options below use the same test.
            if (eq == std::string::npos || eq == 0 || eq + 1 == pair.size()) {
                return usageError("--folder-card needs NAME=DIR, got \"" + pair + "\"");
            }
            options.folderCards.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        } else if (arg == "--card-facts") {
            const char* v = value();
            const std::string pair = v ? v : "";
            const auto eq = pair.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == pair.size()) {
                return usageError("--card-facts needs NAME=FILE, got \"" + pair + "\"");
            }
            options.cardFacts[pair.substr(0, eq)] = pair.substr(eq + 1);
        } else if (arg == "--volume-facts") {
            const char* v = value();
            const std::string pair = v ? v : "";
            const auto eq = pair.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == pair.size()) {
                return usageError("--volume-facts needs NAME=FILE, got \"" + pair + "\"");
            }
            options.volumeFacts[pair.substr(0, eq)] = pair.substr(eq + 1);
        } else if (arg == "--pick-folder") {
            const char* v = value();
            if (!v) return usageError("--pick-folder needs a folder");
            options.pickedFolders.emplace_back(v);
        } else if (arg == "--report-memory") {
            reportMemory = true;
        } else if (arg == "--report-tools") {
            reportTools = true;
        } else if (arg == "--progress") {
            const char* v = value();
            double seconds = 0;
            if (!v || !parseSeconds(v, seconds)) return usageError("--progress needs seconds between 0 and 3600");
            options.progressEvery = seconds;
        } else if (arg == "--settle" || arg == "--grace") {
            const char* v = value();
            double seconds = 0;
            if (!v || !parseSeconds(v, seconds)) return usageError(arg + " needs seconds between 0 and 3600");
            (arg == "--settle" ? options.settleSeconds : options.graceSeconds) = seconds;
        } else {
            return usageError("unknown argument \"" + arg + "\"");
        }
    }
    // Checked only after the loop, because the options may come in any order.
    if (options.home.empty()) return usageError("--home is required");
    if (options.cards.empty() && options.folderCards.empty() && options.pickedFolders.empty()) {
        return usageError("at least one --card (or --folder-card) is required");
    }

    // Made before the handlers are installed, so that onSignal never finds a descriptor of -1.
    if (::pipe(signalPipe) != 0) return usageError(std::string("pipe: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    // Set before the driver is built, so that no run can start with the clock still lacking its
    // source.
    ferrow::MacClock::shared().setSource(ntp);
    // As the application does at its start: the scratch lists of a run
    // killed before it could remove them go.
    ferrow::ScratchFile::removeLeftBehind();
    ferrow::driver::Driver driver(options);
    // Does in an ordinary thread what the handler may not do. It is detached because it spends its
    // life blocked in read, and nothing closes the pipe to wake it for a join.
    std::thread([&driver] {
        char byte = 0;
        int received = 0;
        while (::read(signalPipe[0], &byte, 1) == 1) {
            if (++received == 1) {
                driver.close();
            } else {
                ferrow::driver::note("second signal: exiting at once");
                // Leaves without running destructors or exit handlers, which could wait on runs
                // still at work. By shell custom 130 is 128 + 2, the status for SIGINT; a second
                // SIGTERM gives it as well.
                std::_Exit(130);
            }
        }
    }).detach();
    // With --report-memory, the most the allocator had handed out at once
    // beside the peak resident size: a resident peak far above it is memory
    // freed but not given back. Asking the allocator holds its lock while it
    // walks every free block, and a large card's run keeps tens of thousands:
    // asked every 10 ms, it held the run's threads waiting for seconds (a
    // stall the application does not have). So the resident size, which
    // costs no lock, is looked at every 10 ms, and the allocator asked at
    // each new high of it, and every 250 ms.
    std::atomic<std::size_t> heapPeak{0};
    // Declared after heapPeak, so it is destroyed, and thereby joined, before the value its thread
    // writes to. Without --report-memory it stays empty, and the stop request further down has no
    // effect.
    std::jthread heapSampler;
    if (reportMemory) {
        heapSampler = std::jthread([&heapPeak](std::stop_token stop) {
            long highest = 0;
            // Set a second into the past so that the first pass already counts as overdue and asks
            // the allocator at once.
            auto asked = std::chrono::steady_clock::now() - std::chrono::seconds(1);
            while (!stop.stop_requested()) {
                const long resident = ownResidentPages();
                const auto now = std::chrono::steady_clock::now();
                // With readings of 5000, 5200 and 5100 pages, the allocator is asked at the first
                // two, and at the third only if 250 ms have gone by since. A reading of -1 gives
                // no hint about growth, so it leads to asking as well.
                if (resident > highest || resident < 0 || now - asked >= std::chrono::milliseconds(250)) {
                    // Taking the larger keeps a failed reading of -1, or a shrunken size, from
                    // lowering the mark and making old sizes look like new highs.
                    highest = std::max(highest, resident);
                    asked = now;
                    const std::size_t inUse = mallinfo2().uordblks;
                    // Load and store need not be one atomic step, as this thread is the only
                    // writer.
                    if (inUse > heapPeak.load()) heapPeak.store(inUse);
                }
                // Also bounds how long the join after the run waits: the stop request is noticed
                // after about one such pause.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // Blocks this thread until the driver is done, while signals are dealt with by the thread
    // above.
    const int status = driver.run();
    heapSampler.request_stop();
    // Joined before the report, so that heapPeak has its final value when it is printed.
    if (heapSampler.joinable()) heapSampler.join();
    if (reportTools) ferrow::driver::note("exiftool processes left: " + std::to_string(childrenNamed("exiftool")));
    if (reportMemory) {
        rusage own{};
        ::getrusage(RUSAGE_SELF, &own);
        // Linux gives ru_maxrss in kilobytes already, whereas heapPeak is in bytes and is divided
        // below: 5242880 bytes print as 5120 kB.
        ferrow::driver::note("peak memory: " + std::to_string(own.ru_maxrss) + " kB");
        ferrow::driver::note("peak heap in use: " + std::to_string(heapPeak.load() / 1024) + " kB");
    }
    return status;
}
