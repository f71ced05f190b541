#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stop_token>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/ProcessRunner.hpp"
#include "foundation/StandardStreams.hpp"
#include "foundation/ToolCommand.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace std::chrono_literals;

namespace {

const std::string kSh = "/bin/sh";

ProcessResult sh(const std::string& script, double timeout = 10, const ProcessOptions& options = {}) {
    return ProcessRunner::run(kSh, {"-c", script}, timeout, options);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits until the handle shows a child, or gives up after a few seconds.
pid_t awaitPid(const ChildHandle& handle) {
    for (int i = 0; i < 500; ++i) {
        if (pid_t p = handle.pid(); p > 0) return p;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// A process is gone when it no longer exists or is a zombie nobody reaped.
bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool awaitGone(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (processGone(pid)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return processGone(pid);
}

// Calls action (once) on the runner's thread as soon as the child has
// written the line "ready", so signals never race the child's start-up.
std::function<void(std::string_view)> onReady(std::function<void()> action) {
    auto seen = std::make_shared<std::string>();
    auto fired = std::make_shared<bool>(false);
    return [seen, fired, action = std::move(action)](std::string_view chunk) {
        seen->append(chunk);
        if (!*fired && seen->find("ready\n") != std::string::npos) {
            *fired = true;
            action();
        }
    };
}

}  // namespace

TEST(ProcessRunner, ReportsExitStatusAndSignals) {
    struct Case {
        std::string script;
        int status;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -SEGV $$", 128 + SIGSEGV},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        const auto r = sh(c.script);
        EXPECT_EQ(r.status, c.status) << c.script;
        EXPECT_FALSE(r.timedOut) << c.script;
        EXPECT_EQ(r.ok(), c.status == 0) << c.script;
    }
}

TEST(ProcessRunner, StartFailuresReturnAtOnceWithTheSystemText) {
    test::TempFolder dir;
    const auto notExecutable = dir.path() / "plain.txt";
    std::ofstream(notExecutable) << "#!/bin/sh\necho hi\n";
    ::chmod(notExecutable.c_str(), 0644);

    struct Case {
        std::string executable;
        int error;
    };
    const Case cases[] = {
        {(dir.path() / "no-such-tool").string(), ENOENT},
        {notExecutable.string(), EACCES},
        {dir.path().string(), EACCES},
        // No PATH search: a bare name is not found.
        {"sh", ENOENT},
    };
    for (const auto& c : cases) {
        auto handle = std::make_shared<ChildHandle>();
        ProcessOptions options;
        options.handle = handle;
        const auto start = std::chrono::steady_clock::now();
        const auto r = ProcessRunner::run(c.executable, {"x"}, 30, options);
        EXPECT_LT(secondsSince(start), 15.0) << c.executable;
        EXPECT_EQ(r.status, -1) << c.executable;
        EXPECT_EQ(r.stderrText, std::strerror(c.error)) << c.executable;
        EXPECT_EQ(r.stdoutText, "") << c.executable;
        EXPECT_FALSE(r.timedOut) << c.executable;
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(handle->pid(), 0);
    }
}

TEST(ProcessRunner, PassesArgumentsVerbatimWithThePathAsArgvZero) {
    const auto cmdline = ProcessRunner::run("/bin/cat", {"/proc/self/cmdline"}, 10);
    EXPECT_EQ(cmdline.stdoutText, std::string("/bin/cat\0/proc/self/cmdline\0", 28));

    const auto r = ProcessRunner::run(kSh, {"-c", "for a; do printf '[%s]' \"$a\"; done", "sh", "a b", "", "-x",
                                            "$HOME", "*", "'q'"},
                                      10);
    EXPECT_EQ(r.stdoutText, "[a b][][-x][$HOME][*]['q']");
    EXPECT_EQ(r.status, 0);
}

TEST(ProcessRunner, StandardInputIsDevNull) {
    const auto r = ProcessRunner::run("/bin/readlink", {"/proc/self/fd/0"}, 10);
    EXPECT_EQ(r.stdoutText, "/dev/null\n");
    // A tool that reads its input sees end of file at once.
    EXPECT_EQ(ProcessRunner::run("/bin/cat", {}, 10).status, 0);
}

TEST(ProcessRunner, SeparatesOrMergesTheStreams) {
    const std::string script = "echo a; echo b >&2; echo c; echo d >&2";
    const auto separate = sh(script);
    EXPECT_EQ(separate.stdoutText, "a\nc\n");
    EXPECT_EQ(separate.stderrText, "b\nd\n");

    ProcessOptions merged;
    merged.mergeStderr = true;
    bool stderrCalled = false;
    merged.onStderr = [&](std::string_view) { stderrCalled = true; };
    const auto r = sh(script, 10, merged);
    EXPECT_EQ(r.stdoutText, "a\nb\nc\nd\n");
    EXPECT_EQ(r.stderrText, "");
    EXPECT_FALSE(stderrCalled);
}

TEST(ProcessRunner, CallbacksSeeEveryRawByteInOrder) {
    // Large enough to arrive in many chunks, and not valid UTF-8.
    const std::string script =
        "i=0; while [ $i -lt 2000 ]; do printf 'line %d \\377\\n' $i; printf 'err %d\\n' $i >&2; i=$((i+1)); "
        "done";
    ProcessOptions options;
    std::string seenOut, seenErr;
    int outChunks = 0;
    options.onStdout = [&](std::string_view chunk) {
        EXPECT_FALSE(chunk.empty());
        seenOut.append(chunk);
        ++outChunks;
    };
    options.onStderr = [&](std::string_view chunk) { seenErr.append(chunk); };
    const auto r = sh(script, 30, options);
    ASSERT_EQ(r.status, 0);

    std::string expectedRaw, expectedText, expectedErr;
    for (int i = 0; i < 2000; ++i) {
        expectedRaw += "line " + std::to_string(i) + " \xFF\n";
        expectedText += "line " + std::to_string(i) + " \xEF\xBF\xBD\n";
        expectedErr += "err " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(seenOut, expectedRaw);
    EXPECT_EQ(r.stdoutText, expectedText);
    EXPECT_EQ(seenErr, expectedErr);
    EXPECT_EQ(r.stderrText, expectedErr);
    EXPECT_GE(outChunks, 1);
}

// A caller that handles standard output as it comes may have it kept
// nowhere else: every byte reaches the callback, none stays in the result
// (standard error, unless merged into it, is kept as ever).
TEST(ProcessRunner, StandardOutputLeftToItsCallbackIsNotKept) {
    const std::string script =
        "i=0; while [ $i -lt 3000 ]; do printf 'line %d\\n' $i; printf 'err %d\\n' $i >&2; i=$((i+1)); done";
    std::string lines, errs;
    for (int i = 0; i < 3000; ++i) {
        lines += "line " + std::to_string(i) + "\n";
        errs += "err " + std::to_string(i) + "\n";
    }
    struct Case {
        const char* name;
        bool merged;
    };
    for (const Case& c : {Case{"apart", false}, Case{"merged", true}}) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.mergeStderr = c.merged;
        options.keepStdout = false;
        std::string seen;
        options.onStdout = [&](std::string_view chunk) { seen.append(chunk); };
        const auto r = sh(script, 30, options);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.stdoutText, "");
        if (c.merged) {
            EXPECT_EQ(seen.size(), lines.size() + errs.size());
            EXPECT_NE(seen.find("line 2999\n"), std::string::npos);
            EXPECT_NE(seen.find("err 2999\n"), std::string::npos);
            EXPECT_EQ(r.stderrText, "");
        } else {
            EXPECT_EQ(seen, lines);
            EXPECT_EQ(r.stderrText, errs);
        }
    }
}

TEST(ProcessRunner, DecodesInvalidUTF8WithReplacementCharacters) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9", "\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9"},
        {"\xFF", R},
        {"a\xC3", "a" + R},                       // cut short at the end
        {"\xE2\x82", R},                          // one mark for a truncated sequence
        {"\xE2\x82x", R + "x"},                   // the breaking byte is kept
        {"\xC0\xAF", R + R},                      // overlong lead
        {"\xE0\x80\x80", R + R + R},              // overlong three-byte
        {"\xED\xA0\x80", R + R + R},              // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},      // beyond U+10FFFF
        {"\xF0\x9F\x98", R},                      // truncated four-byte
        {"\x80\xBF", R + R},                      // stray continuations
        {"\xF5\xFE", R + R},
    };
    for (const auto& c : cases) {
        std::string raw;
        ProcessOptions options;
        options.onStdout = [&](std::string_view chunk) { raw.append(chunk); };
        const auto r = ProcessRunner::run("/usr/bin/printf", {"%s", c.bytes}, 10, options);
        EXPECT_EQ(raw, c.bytes);
        EXPECT_EQ(r.stdoutText, c.text) << "bytes of length " << c.bytes.size();
    }
    // Standard error is decoded the same way.
    EXPECT_EQ(sh("printf 'x\\377y' >&2").stderrText, "x" + R + "y");
}

TEST(ProcessRunner, EnvironmentIsExactlyTheOneGiven) {
    ProcessOptions options;
    options.environment = std::map<std::string, std::string>{{"ONLY", "one value"}};
    const auto r = ProcessRunner::run("/usr/bin/env", {}, 10, options);
    EXPECT_EQ(r.stdoutText, "ONLY=one value\n");

    options.environment = std::map<std::string, std::string>{};
    EXPECT_EQ(ProcessRunner::run("/usr/bin/env", {}, 10, options).stdoutText, "");
}

namespace {

// Sets variables of this process for one test and puts them back after it.
class RunnerEnvOverride {
public:
    explicit RunnerEnvOverride(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~RunnerEnvOverride() {
        for (const auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    RunnerEnvOverride(const RunnerEnvOverride&) = delete;
    RunnerEnvOverride& operator=(const RunnerEnvOverride&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The names of `env`'s output, one "NAME=value" a line.
std::set<std::string> runnerVariableNames(const std::string& envOutput) {
    std::set<std::string> names;
    std::istringstream in(envOutput);
    for (std::string line; std::getline(in, line);) {
        if (const auto eq = line.find('='); eq != std::string::npos && eq > 0) names.insert(line.substr(0, eq));
    }
    return names;
}

}  // namespace

TEST(ProcessRunner, WithoutAnEnvironmentTheChildGetsOnlyWhatEveryToolMaySee) {
    const RunnerEnvOverride set({{"FERROW_S3_SECRET", "s3cr3t"},
                               {"AWS_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt"},
                               {"AWS_SECRET_ACCESS_KEY", "k"},
                               {"RCLONE_CONFIG_NAS_PASS", "p"},
                               {"FERROW_PROCESS_TEST", "inherited=yes"},
                               {"LC_TIME", "C"},
                               {"TZ", "UTC"},
                               {"XDG_RUNTIME_DIR", "/tmp"}});
    EXPECT_EQ(ProcessRunner::currentEnvironment().at("FERROW_PROCESS_TEST"), "inherited=yes");

    // A plain run, a one-off tool command (as exiftool runs outside a card
    // run) and a child that outlives the call (the card run's exiftool).
    const std::string plain = ProcessRunner::run("/usr/bin/env", {}, 10).stdoutText;
    const std::string command = oneOffCommand("/usr/bin/env")({}, {}, 10).stdoutText;
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const auto started = ProcessRunner::start("/usr/bin/env", {}, -1, pipeFds[1], -1);
    ::close(pipeFds[1]);
    ASSERT_TRUE(started.ok());
    std::string kept;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) kept.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(started.value(), &status, 0);

    for (const std::string* output : {&plain, &command, static_cast<const std::string*>(&kept)}) {
        const auto names = runnerVariableNames(*output);
        for (const char* present : {"PATH", "LC_TIME", "TZ", "XDG_RUNTIME_DIR"}) EXPECT_TRUE(names.contains(present)) << present << "\n" << *output;
        for (const auto& name : names) {
            EXPECT_FALSE(name.starts_with("FERROW_") || name.starts_with("AWS_") || name.starts_with("RCLONE_"))
                << name;
        }
        EXPECT_EQ(output->find("s3cr3t"), std::string::npos);
    }

    // A caller that needs more builds the environment from the tool's one.
    ProcessOptions options;
    options.environment = ProcessRunner::toolEnvironment();
    (*options.environment)["FERROW_PROCESS_TEST"] = "handed=on";
    EXPECT_EQ(sh("printf '%s' \"$FERROW_PROCESS_TEST\"", 10, options).stdoutText, "handed=on");
}

TEST(ProcessRunner, TimeoutSendsTermAndReportsIt) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = ProcessRunner::run("/bin/sleep", {"30"}, 0.2);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_FALSE(r.ok());
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 0.2);
    EXPECT_LT(elapsed, 20.0);
}

TEST(ProcessRunner, CallerThatBlocksOrIgnoresTermStillGetsAStoppableChild) {
    // A caller thread with SIGTERM blocked and SIGPIPE ignored (as a GUI or
    // a signal-handling thread may have) must still be able to time out its
    // tool with SIGTERM, and the tool must see default dispositions.
    std::thread caller([] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, nullptr), 0);
        const auto r = ProcessRunner::run("/bin/sleep", {"30"}, 0.2);
        EXPECT_TRUE(r.timedOut);
        EXPECT_EQ(r.status, 128 + SIGTERM);
    });
    caller.join();

    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
    const auto r = sh("grep -E '^(SigBlk|SigIgn)' /proc/self/status");
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_NE(r.stdoutText.find("SigBlk:\t0000000000000000"), std::string::npos) << r.stdoutText;
    // SIGPIPE is bit 13 (value 0x1000 in the mask).
    const auto ign = r.stdoutText.substr(r.stdoutText.find("SigIgn:"));
    EXPECT_EQ(std::stoull(ign.substr(8, 16), nullptr, 16) & 0x1000ULL, 0ULL) << r.stdoutText;
}

TEST(ProcessRunner, OddTimeoutsNeitherHangNorOverflow) {
    struct Case {
        double timeout;
        bool timedOut;
    };
    const Case cases[] = {
        {0, true},
        {-5, true},
        {std::nan(""), true},
        {1e300, false},
        {std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases) {
        const auto r = sh("/bin/sleep 0.3; exit 0", c.timeout);
        EXPECT_EQ(r.timedOut, c.timedOut) << c.timeout;
        EXPECT_EQ(r.status, c.timedOut ? 128 + SIGTERM : 0) << c.timeout;
    }
}

TEST(ProcessRunner, ChildIgnoringTermIsKilledTwoSecondsLater) {
    const auto start = std::chrono::steady_clock::now();
    // The shell ignores TERM and so does the sleep it waits for.
    const auto r = sh("trap '' TERM; echo started; /bin/sleep 30", 0.5);
    const double elapsed = secondsSince(start);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.stdoutText, "started\n");
    EXPECT_GE(elapsed, 0.5 + 2.0);
    EXPECT_LT(elapsed, 20.0);
}

TEST(ProcessRunner, ChildEndingAfterTheDeadlineKeepsItsOwnStatus) {
    const auto caught = sh("trap 'exit 7' TERM; /bin/sleep 30 & wait", 0.5);
    EXPECT_TRUE(caught.timedOut);
    EXPECT_EQ(caught.status, 7);

    const auto late = sh("trap '' TERM; /bin/sleep 1; exit 0", 0.5);
    EXPECT_TRUE(late.timedOut);
    EXPECT_EQ(late.status, 0);
    EXPECT_FALSE(late.ok());
}

TEST(ProcessRunner, GrandchildHoldingThePipeDoesNotHoldTheCall) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = sh("echo before; /bin/sleep 30 & echo $!; echo after >&2; exit 4", 20);
    const double elapsed = secondsSince(start);
    EXPECT_EQ(r.status, 4);
    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(elapsed, 20.0);
    EXPECT_EQ(r.stderrText, "after\n");
    // The pending output before the exit was all collected.
    ASSERT_EQ(r.stdoutText.rfind("before\n", 0), 0u) << r.stdoutText;
    const pid_t grandchild = std::stoi(r.stdoutText.substr(7));
    ASSERT_GT(grandchild, 0);
    ::kill(grandchild, SIGKILL);
}

TEST(ProcessRunner, ChildClosingItsOutputEarlyIsStillWaitedForAndTimedOut) {
    const auto start = std::chrono::steady_clock::now();
    const auto waited = sh("echo early; exec >&- 2>&-; /bin/sleep 0.5; exit 5", 10);
    EXPECT_EQ(waited.status, 5);
    EXPECT_EQ(waited.stdoutText, "early\n");
    EXPECT_GE(secondsSince(start), 0.5);

    const auto timed = sh("exec >&- 2>&-; /bin/sleep 30", 0.2);
    EXPECT_TRUE(timed.timedOut);
    EXPECT_EQ(timed.status, 128 + SIGTERM);
}

TEST(ProcessRunner, OwnProcessGroupTakesTheWholeGroupDownAtTheDeadline) {
    ProcessOptions options;
    options.ownProcessGroup = true;
    const auto r = sh("echo $$; /bin/sleep 30 & echo $!; /bin/cat /proc/self/stat; wait", 1.0, options);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status, 128 + SIGTERM);

    // Lines: the shell's pid, the grandchild's pid, cat's stat line.
    std::istringstream lines(r.stdoutText);
    std::string shellPid, grandchildPid, catStat;
    std::getline(lines, shellPid);
    std::getline(lines, grandchildPid);
    std::getline(lines, catStat);
    // Field 5 of stat is the process group: it is the shell's own pid.
    std::istringstream fields(catStat.substr(catStat.rfind(')') + 2));
    std::string state, ppid, pgrp;
    fields >> state >> ppid >> pgrp;
    EXPECT_EQ(pgrp, shellPid);
    EXPECT_NE(pgrp, std::to_string(::getpgrp()));
    EXPECT_TRUE(awaitGone(std::stoi(grandchildPid), 15000ms));
}

TEST(ProcessRunner, HandleHoldsThePidOnlyWhileTheChildRuns) {
    auto handle = std::make_shared<ChildHandle>();
    EXPECT_EQ(handle->pid(), 0);
    handle->terminate();  // nothing to stop: no effect
    handle->terminateGroup();
    handle->terminateGroupThenKill();

    ProcessOptions options;
    options.handle = handle;
    pid_t seen = 0;
    options.onStdout = onReady([&] {
        seen = handle->pid();
        handle->terminate();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto r = sh("echo $$; echo ready; exec /bin/sleep 30", 30, options);
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.stdoutText, std::to_string(seen) + "\nready\n");
    EXPECT_EQ(handle->pid(), 0);

    // Another thread sees the pid while the child runs.
    options.onStdout = nullptr;
    std::atomic<pid_t> fromThread{0};
    std::thread stopper([&] {
        fromThread = awaitPid(*handle);
        handle->terminate();
    });
    const auto stopped = ProcessRunner::run("/bin/sleep", {"30"}, 30, options);
    stopper.join();
    EXPECT_GT(fromThread.load(), 0);
    EXPECT_EQ(stopped.status, 128 + SIGTERM);
    EXPECT_EQ(handle->pid(), 0);

    // Reused for further calls, ending well or at the deadline.
    EXPECT_EQ(sh("exit 0", 10, options).status, 0);
    EXPECT_EQ(handle->pid(), 0);
    EXPECT_TRUE(sh("/bin/sleep 30", 0.1, options).timedOut);
    EXPECT_EQ(handle->pid(), 0);
}

TEST(ProcessRunner, ACancelBeforeTheChildIsKnownStillStopsIt) {
    // A cancel that comes while no child is held (between two tools) is not
    // lost: the next child is stopped as soon as its pid is published, and
    // so is every later one.
    auto handle = std::make_shared<ChildHandle>();
    handle->cancel();
    EXPECT_TRUE(handle->cancelled());
    ProcessOptions options;
    options.handle = handle;
    for (int i = 0; i < 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto r = ProcessRunner::run("/bin/sleep", {"30"}, 30, options);
        EXPECT_LT(secondsSince(start), 20.0);
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(handle->pid(), 0);
    }

    // A cancel while a child runs stops it, and the handle stays cancelled.
    auto running = std::make_shared<ChildHandle>();
    options.handle = running;
    std::thread stopper([&] {
        awaitPid(*running);
        running->cancel();
    });
    EXPECT_EQ(ProcessRunner::run("/bin/sleep", {"30"}, 30, options).status, 128 + SIGTERM);
    stopper.join();
    EXPECT_EQ(ProcessRunner::run("/bin/sleep", {"30"}, 30, options).status, 128 + SIGTERM);
}

TEST(ProcessRunner, AStopTokenStopsTheChildWhetherAskedBeforeOrDuringTheRun) {
    // Asked before the run: the child is stopped the moment it starts.
    std::stop_source early;
    early.request_stop();
    ProcessOptions options;
    options.stop = early.get_token();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ProcessRunner::run("/bin/sleep", {"30"}, 30, options).status, 128 + SIGTERM);
    EXPECT_LT(secondsSince(start), 20.0);

    // Asked while it runs, through the caller's own handle too.
    std::stop_source later;
    auto handle = std::make_shared<ChildHandle>();
    options.stop = later.get_token();
    options.handle = handle;
    std::thread stopper([&] {
        awaitPid(*handle);
        later.request_stop();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(ProcessRunner::run("/bin/sleep", {"30"}, 30, options).status, 128 + SIGTERM);
    stopper.join();
    EXPECT_LT(secondsSince(start), 20.0);

    // A token never asked leaves the child alone.
    std::stop_source unused;
    ProcessOptions calm;
    calm.stop = unused.get_token();
    EXPECT_TRUE(ProcessRunner::run("/bin/true", {}, 30, calm).ok());
}

TEST(ProcessRunner, TerminateGroupReachesGrandchildren) {
    auto handle = std::make_shared<ChildHandle>();
    ProcessOptions options;
    options.handle = handle;
    options.ownProcessGroup = true;
    options.onStdout = onReady([&] { handle->terminateGroup(); });
    const auto r = sh("/bin/sleep 30 & echo $!; echo ready; wait", 30, options);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_FALSE(r.timedOut);
    ASSERT_FALSE(r.stdoutText.empty());
    EXPECT_TRUE(awaitGone(std::stoi(r.stdoutText), 15000ms));
}

TEST(ProcessRunner, TerminateGroupThenKillKillsAGroupThatIgnoresTerm) {
    auto handle = std::make_shared<ChildHandle>();
    ProcessOptions options;
    options.handle = handle;
    options.ownProcessGroup = true;
    options.onStdout = onReady([&] { handle->terminateGroupThenKill(); });
    const auto start = std::chrono::steady_clock::now();
    const auto r = sh("trap '' TERM; echo ready; /bin/sleep 30", 30, options);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_FALSE(r.timedOut);
    EXPECT_GE(secondsSince(start), 2.0);
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_EQ(handle->pid(), 0);
}

TEST(ProcessRunner, TerminateGroupThenKillSparesAnEndedOrLaterChild) {
    test::TempFolder dir;
    const auto marker = dir.path() / "survivor";
    auto handle = std::make_shared<ChildHandle>();
    ProcessOptions options;
    options.handle = handle;
    options.ownProcessGroup = true;

    // The shell exits on TERM; its background child ignores TERM and would
    // only die of the delayed SIGKILL. It leaves a mark when it lives on.
    ProcessOptions first = options;
    first.onStdout = onReady([&] { handle->terminateGroupThenKill(); });
    const std::string script = "trap 'exit 0' TERM; (trap '' TERM; echo ready; /bin/sleep 2.6; touch '" +
                               marker.string() + "') & /bin/sleep 30 & wait";
    const auto firstResult = sh(script, 30, first);
    EXPECT_EQ(firstResult.status, 0);
    EXPECT_EQ(handle->pid(), 0);

    // The same handle now serves a new child that runs past the 2 s mark.
    const auto start = std::chrono::steady_clock::now();
    const auto second = sh("/bin/sleep 2.4; exit 9", 30, options);
    EXPECT_EQ(second.status, 9) << "the delayed SIGKILL reached the later child";
    EXPECT_GE(secondsSince(start), 2.4);

    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the delayed SIGKILL reached the ended child's group";
}

TEST(ProcessRunner, ThrowingCallbackStopsAndReapsTheChild) {
    auto handle = std::make_shared<ChildHandle>();
    ProcessOptions options;
    options.handle = handle;
    pid_t child = 0;
    options.onStdout = [&](std::string_view chunk) {
        child = std::stoi(std::string(chunk));
        throw std::runtime_error("caller gave up");
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(sh("echo $$; exec /bin/sleep 30", 30, options), std::runtime_error);
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_EQ(handle->pid(), 0);
    ASSERT_GT(child, 0);
    // Reaped by the runner: not even a zombie is left of it.
    EXPECT_EQ(::kill(child, 0), -1);
}

TEST(ProcessRunner, ConcurrentCallsKeepTheirOwnOutput) {
    constexpr int kThreads = 8;
    std::vector<ProcessResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &results] {
            results[i] = ProcessRunner::run(kSh, {"-c", "for k in 1 2 3; do echo $0-$k; /bin/sleep 0.05; done",
                                                  std::to_string(i)},
                                            30);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        const auto n = std::to_string(i);
        EXPECT_EQ(results[i].stdoutText, n + "-1\n" + n + "-2\n" + n + "-3\n");
        EXPECT_EQ(results[i].status, 0);
    }
}

TEST(ProcessRunner, AChildDiesWithTheProcessThatStartedIt) {
    test::TempFolder t;
    const std::string pidFile = t / "child.pid";
    // A process of its own runs a tool, then is killed without a chance to
    // stop it: the tool must not run on.
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        (void)ProcessRunner::run(kSh, {"-c", "echo $$ > '" + pidFile + ".tmp'; mv '" + pidFile + ".tmp' '" + pidFile +
                                           "'; exec sleep 60"},
                           120);
        ::_exit(0);
    }
    pid_t child = 0;
    for (int i = 0; i < 500 && child == 0; ++i) {
        std::ifstream in(pidFile);
        if (!(in >> child)) child = 0;
        if (child == 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(child, 0) << "the tool started";
    EXPECT_FALSE(processGone(child));
    ::kill(starter, SIGKILL);
    int raw = 0;
    ::waitpid(starter, &raw, 0);
    EXPECT_TRUE(awaitGone(child, 15000ms)) << "the tool outlived the process that started it";
    if (!processGone(child)) ::kill(child, SIGKILL);
}

namespace {

// Runs `body` in a forked child whose descriptors 0, 1 and 2 are closed; the
// child's exit code is the body's.
int withStandardStreamsClosed(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(0);
        ::close(1);
        ::close(2);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string fdTarget(int fd) {
    char buf[256] = {};
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

TEST(ProcessRunner, AProcessStartedWithItsStandardStreamsClosedStillReadsItsChildren) {
    // The pipes land on the free numbers 0 to 2 unless something is open
    // there: the runner moves them out of the way.
    EXPECT_EQ(withStandardStreamsClosed([] {
                  const auto r = sh("printf out; printf err >&2");
                  return r.status == 0 && r.stdoutText == "out" && r.stderrText == "err" ? 0 : 1;
              }),
              0);
    // ensureOpen puts /dev/null on them, so nothing later lands there.
    EXPECT_EQ(withStandardStreamsClosed([] {
                  StandardStreams::ensureOpen();
                  for (int fd = 0; fd <= 2; ++fd) {
                      if (fdTarget(fd) != "/dev/null") return 10 + fd;
                  }
                  if ((::fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY) return 20;
                  if ((::fcntl(1, F_GETFL) & O_ACCMODE) != O_WRONLY) return 21;
                  const auto r = sh("printf out");
                  return r.stdoutText == "out" ? 0 : 2;
              }),
              0);
    // Open streams are left alone.
    const std::string before = fdTarget(1);
    StandardStreams::ensureOpen();
    EXPECT_EQ(fdTarget(1), before);
}


// This process's own peak resident memory (VmHWM), in bytes.
std::int64_t ownPeakMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    }
    return 0;
}

TEST(ProcessRunner, PeakMemoryComesFromTheReapedChildAndWhatItWaitedFor) {
    constexpr std::int64_t kMiB = 1024 * 1024;
    struct Case {
        const char* what;
        std::string executable;
        std::vector<std::string> arguments;
        std::int64_t atLeast;
    };
    // dd fills one block of the given size in memory before it writes it.
    const std::vector<Case> cases = {
        {"a small tool", "/bin/true", {}, 1},
        {"a tool holding 96 MiB", "/bin/dd", {"if=/dev/zero", "of=/dev/null", "bs=96M", "count=1"}, 96 * kMiB},
        {"a shell whose child held 96 MiB", kSh, {"-c", "/bin/dd if=/dev/zero of=/dev/null bs=96M count=1; true"},
         96 * kMiB},
    };
    for (const auto& c : cases) {
        // The time-out only bounds a hung tool: filling 96 MiB takes long on
        // a machine short of memory.
        const auto r = ProcessRunner::run(c.executable, c.arguments, 600);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.stderrText;
        EXPECT_GE(r.peakMemoryBytes, c.atLeast) << c.what;
        // Above the tool's own needs only by what it shared with this
        // process between the fork and the exec.
        EXPECT_LT(r.peakMemoryBytes, std::max(c.atLeast, ownPeakMemory()) + 64 * kMiB) << c.what;
    }
    EXPECT_EQ(ProcessRunner::run("/nonexistent/tool", {}, 5).peakMemoryBytes, 0);
}

TEST(ProcessRunner, AGroupStoppedAtItsDeadlineLeavesNoMemberBehindItsLeader) {
    // The leader dies of SIGTERM at once; a member that ignores SIGTERM
    // would run on unseen once the leader is gone.
    ProcessOptions options;
    options.ownProcessGroup = true;
    const auto start = std::chrono::steady_clock::now();
    const auto r = sh("(trap '' TERM; exec /bin/sleep 30) & echo $!; wait", 0.5, options);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_TRUE(r.timedOut);
    EXPECT_LT(secondsSince(start), 20.0);
    ASSERT_FALSE(r.stdoutText.empty());
    const pid_t member = std::stoi(r.stdoutText);
    EXPECT_TRUE(awaitGone(member, 15000ms));
    ::kill(member, SIGKILL);

    // Without a stop, the group's other members are the tool's own business.
    const auto ended = sh("/bin/sleep 30 & echo $!", 10, options);
    EXPECT_EQ(ended.status, 0);
    const pid_t left = std::stoi(ended.stdoutText);
    EXPECT_FALSE(processGone(left));
    ::kill(left, SIGKILL);
}
