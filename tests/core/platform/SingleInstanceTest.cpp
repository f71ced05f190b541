/*
 * Tests the rule that one copy of the application runs per home. The decision tests call acquire()
 * in this process with made-up process IDs and hand in the functions that list, question and
 * terminate other copies, so outcomes and calls can be compared exactly. The channel tests pass
 * requests over a socket beside the lock file. The last groups start real processes, where the
 * lock, the signals and the process table are the system's own. The lock taken by acquire() is
 * state of the whole process, so the fixture releases it after each decision test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/AppPaths.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/ProcessTable.hpp"
#include "support/Environment.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// POSIX leaves it to the program to declare this. Copy hands it to posix_spawn so that the started
// process inherits the test's environment.
extern char** environ;

namespace {

// Holds a lock file the way another copy would: its own open file
// description, locked, with an owner record written into it.
class ForeignHolder {
public:
    // flock() locks belong to the open file description, so this one conflicts with acquire() even
    // within one process. The record is written from the start without truncating the file, so a
    // longer record already there would keep its tail. The checks are EXPECT because ASSERT cannot
    // be used in a constructor.
    ForeignHolder(const fs::path& file, const std::string& record) {
        fs::create_directories(file.parent_path());
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(::pwrite(fd_, record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
    }
    ~ForeignHolder() { releaseLock(); }
    void releaseLock() {
        // Closing the only descriptor drops the lock. Setting fd_ to -1 lets a test release early
        // and the destructor run afterwards without closing a number that may by then belong to
        // another file.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Tries the lock on a descriptor of its own and gives it back by closing. A missing file counts as
// not free, because the file is not created here.
bool lockIsFree(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

struct Call {
    std::int32_t pid;
    bool force;
    bool operator==(const Call&) const = default;
};

class SingleInstanceDecisions : public ::testing::Test {
protected:
    // Without this, a lock taken in one test would still be held by the process when the next
    // begins.
    void TearDown() override { SingleInstance::release(); }

    // Must stay above lock, whose initializer reads it: members are initialized in the order they
    // are declared.
    TempFolder home;
    // This test's own lock: never the session's runtime folder.
    fs::path lock = SingleInstance::lockPath(AppPaths::Environment{.home = home.path()});
    std::vector<Call> calls;
    // Only notes the call and sends no signal, so process IDs such as 4711 can be invented.
    SingleInstance::TerminateFunction recordTerminate = [this](std::int32_t pid, bool force) {
        calls.push_back({pid, force});
    };
    SingleInstance::BusyFunction idle = [](std::int32_t) { return false; };
    SingleInstance::OthersFunction none = [] { return std::vector<std::int32_t>{}; };
};

TEST_F(SingleInstanceDecisions, FreeLockIsTakenAndCarriesTheOwnerRecord) {
    ASSERT_EQ(lock, AppPaths::controlFolder(AppPaths::Environment{.home = home.path()}) / "instance.lock");
    fs::create_directories(lock.parent_path());
    // The old record is longer than the new one. Comparing the whole file below shows that the
    // rest is cut off and not left behind "4711 312".
    writeFile(lock, "99999 311 and a stale tail that is longer than the new record\n");

    const auto outcome = SingleInstance::acquire(lock, 4711, "312", none, idle, recordTerminate, 1);
    EXPECT_EQ(outcome, SingleInstance::Outcome(SingleInstance::Acquired{}));
    EXPECT_EQ(readFile(lock), "4711 312\n");
    EXPECT_GE(SingleInstance::held(), 0);
    EXPECT_FALSE(lockIsFree(lock));
    EXPECT_TRUE(calls.empty());

    SingleInstance::release();
    EXPECT_TRUE(lockIsFree(lock));
}

TEST_F(SingleInstanceDecisions, NewLockFileIsCreatedWithItsFolders) {
    ::umask(022);
    const auto outcome = SingleInstance::acquire(lock, 12, "1", none, idle, recordTerminate, 1);
    EXPECT_EQ(outcome, SingleInstance::Outcome(SingleInstance::Acquired{}));
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    // The umask was set to 022 above, so the expected mode does not depend on the one the test run
    // was started with.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(SingleInstanceDecisions, HeldLockGivesWayUnlessAnIdleOlderBuildHoldsIt) {
    struct Case {
        std::string record;
        std::string build;
        // The process ID that acquire() reports, or 0 when the record gives no usable one.
        std::int32_t deferredTo;
    };
    const std::vector<Case> cases{
        {"4711 312\n", "312", 4711},       // same build running
        {"4711 314\n", "313", 4711},       // newer build running
        {"4711\n", "313", 4711},           // owner's build missing
        {"4711 beta\n", "313", 4711},      // owner's build not a number
        {"4711 312\n", "dev", 4711},       // own build not a number
        {"abc 312\n", "313", 0},           // no owner ID
        {"", "313", 0},                    // empty file
        {"99999999999 312\n", "313", 0},   // beyond 32 bits
        {"--5 312\n", "313", 0},
    };
    // Giving way is the answer whenever the record does not prove an older build: both build
    // numbers must be readable and the owner's must be lower. An unreadable owner also means
    // giving way, because the lock itself is held.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record + " / " + c.build);
        calls.clear();
        ForeignHolder other(lock, c.record);
        const auto outcome = SingleInstance::acquire(lock, 1, c.build, none, idle, recordTerminate, 1);
        EXPECT_EQ(outcome, SingleInstance::Outcome(SingleInstance::Deferred{c.deferredTo}));
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(SingleInstance::held(), -1);
        // The next holder does not truncate the file. Without the removal, "4711\n" written over
        // "4711 314\n" would leave "4711\n314\n" and test another record than the one listed.
        fs::remove(lock);
    }
}

TEST_F(SingleInstanceDecisions, BusyOlderBuildIsLeftRunning) {
    ForeignHolder other(lock, "4711 312\n");
    std::vector<std::int32_t> asked;
    // Build 312 is older than 313 and would be terminated if idle. The busy function says yes and
    // notes whom it was asked about, which must be the lock's owner alone.
    const auto outcome = SingleInstance::acquire(
        lock, 1, "313", none, [&](std::int32_t pid) { asked.push_back(pid); return true; }, recordTerminate, 1);
    EXPECT_EQ(outcome, SingleInstance::Outcome(SingleInstance::Deferred{4711}));
    EXPECT_EQ(asked, std::vector<std::int32_t>{4711});
    EXPECT_TRUE(calls.empty());
}

TEST_F(SingleInstanceDecisions, IdleOlderBuildIsTerminatedAndOtherCopiesToo) {
    // Extra spaces and a plus sign are accepted in a record: this one still reads as process 4711,
    // build 312.
    auto other = std::make_unique<ForeignHolder>(lock, "  +4711  312 \n");
    SingleInstance::TerminateFunction terminate = [&](std::int32_t pid, bool force) {
        calls.push_back({pid, force});
        // Letting go of the lock inside the call lets acquire() obtain it on a later try, well
        // before its 5 seconds run out.
        if (pid == 4711) other->releaseLock();  // the old copy quits
    };
    // The owner shows up again among the running copies; this process is skipped.
    SingleInstance::OthersFunction others = [] { return std::vector<std::int32_t>{4711, 1, 5000}; };

    const auto outcome = SingleInstance::acquire(lock, 1, "313", others, idle, terminate, 5);
    // The owner is listed first, then the running copies in the order given, without removing
    // duplicates: 4711 as owner, then 4711 and 5000. Process 1 is the caller itself.
    EXPECT_EQ(outcome, SingleInstance::Outcome(SingleInstance::TookOver{{4711, 4711, 5000}}));
    EXPECT_EQ(calls, (std::vector<Call>{{4711, false}, {4711, false}, {5000, false}}));
    EXPECT_EQ(readFile(lock), "1 313\n");
}

TEST_F(SingleInstanceDecisions, OldCopyThatKeepsTheLockIsForcedThenGivenWayTo) {
    ForeignHolder other(lock, "4711 312\n");
    const auto start = std::chrono::steady_clock::now();
    // recordTerminate frees nothing, so the lock stays held for the full 0.6 seconds. acquire()
    // asks politely once, then by force once, and at the end gives way instead of running without
    // the lock.
    const auto outcome = SingleInstance::acquire(lock, 1, "313", none, idle, recordTerminate, 0.6);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome, SingleInstance::Outcome(SingleInstance::Deferred{4711}));
    EXPECT_EQ(calls, (std::vector<Call>{{4711, false}, {4711, true}}));
    EXPECT_GE(elapsed, 0.6);
    // The upper limit is loose to allow for a slow machine; it only catches a wait that does not
    // stop.
    EXPECT_LT(elapsed, 3.0);
    EXPECT_EQ(SingleInstance::held(), -1);
}

TEST_F(SingleInstanceDecisions, BusyCopyWithoutTheLockWinsAndTheLockIsReleased) {
    SingleInstance::OthersFunction others = [] { return std::vector<std::int32_t>{5000, 6000}; };
    SingleInstance::BusyFunction busy = [](std::int32_t pid) { return pid == 6000; };
    // The lock is free here, so acquire() gets it first and then goes through the other copies. It
    // terminates the idle 5000, meets the busy 6000 and gives way. It must then release the lock,
    // or a launch that is about to quit would block the next one.
    const auto outcome = SingleInstance::acquire(lock, 1, "313", others, busy, recordTerminate, 1);
    EXPECT_EQ(outcome, SingleInstance::Outcome(SingleInstance::Deferred{6000}));
    EXPECT_EQ(calls, (std::vector<Call>{{5000, false}}));
    EXPECT_TRUE(lockIsFree(lock));
    EXPECT_EQ(SingleInstance::held(), -1);
}

TEST_F(SingleInstanceDecisions, UnopenableLockFileDoesNotStopTheLaunch) {
    // An ordinary file stands where a folder would be needed, so the lock file below it can be
    // neither created nor opened.
    writeFile(home / "file", "x");
    const auto outcome = SingleInstance::acquire(home / "file" / "instance.lock", 1, "1", none, idle,
                                                 recordTerminate, 1);
    EXPECT_EQ(outcome, SingleInstance::Outcome(SingleInstance::Acquired{}));
    // Acquired therefore does not always mean that a lock is held: here the launch goes ahead with
    // no descriptor.
    EXPECT_EQ(SingleInstance::held(), -1);
}

// The lock and its socket live in the login session's runtime folder when
// there is one, else in the data folder.
TEST(SingleInstanceTexts, TheLockAndTheSocketGoToTheRuntimeFolder) {
    const AppPaths::Environment session{.home = "/home/p", .xdgRuntimeDir = "/run/user/1000"};
    EXPECT_EQ(SingleInstance::lockPath(session), "/run/user/1000/ferrow/instance.lock");
    EXPECT_EQ(SingleInstance::channelPath(SingleInstance::lockPath(session)), "/run/user/1000/ferrow/instance.sock");
    const AppPaths::Environment none{.home = "/home/p"};
    EXPECT_EQ(SingleInstance::lockPath(none), "/home/p/.local/share/ferrow/instance.lock");
    // The overload that takes only a home folder reads the process environment, so the variables
    // are set for this scope.
    const ScopedVariables scoped({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"XDG_DATA_HOME", std::nullopt}});
    EXPECT_EQ(SingleInstance::lockPath(fs::path("/home/q")), "/run/user/7/ferrow/instance.lock");
}

TEST(SingleInstanceTexts, DeferredMessageAndCountedCopies) {
    EXPECT_EQ(SingleInstance::deferredMessage(4711),
              "Ferrow: another copy (pid 4711) is already running — this launch quits.");
    EXPECT_TRUE(SingleInstance::countsAsCopy("/opt/ferrow/FerrowApp"));
    // A demo or probe run does not count as a copy, whether its option stands alone or carries a
    // value after "=".
    EXPECT_FALSE(SingleInstance::countsAsCopy("/opt/ferrow/FerrowApp --demo-lanes"));
    EXPECT_FALSE(SingleInstance::countsAsCopy("/opt/ferrow/FerrowApp --probe-card=/media/x"));
}

// A copy is this home's copy only when its environment leads to the same
// control folder; a sandboxed copy never is.
TEST(SingleInstanceTexts, OnlyCopiesOfTheSameHomeCount) {
    const fs::path home = "/home/pilot";
    const fs::path ours = "/home/pilot/.local/share/ferrow";
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        bool same;
    };
    // What counts is the control folder that the variables lead to, not the text of HOME. With
    // HOME=/elsewhere and XDG_DATA_HOME=/home/pilot/.local/share the folder is still
    // /home/pilot/.local/share/ferrow. FERROW_HOME rules a copy out by being present, even when
    // empty.
    const std::vector<Case> cases = {
        {"same HOME", {{"HOME", "/home/pilot"}}, true},
        {"same HOME, written with a trailing slash", {{"HOME", "/home/pilot/"}}, true},
        {"XDG_DATA_HOME naming the same folder", {{"HOME", "/elsewhere"}, {"XDG_DATA_HOME", "/home/pilot/.local/share"}}, true},
        {"sandboxed (FERROW_HOME)", {{"HOME", "/home/pilot"}, {"FERROW_HOME", "/tmp/sandbox"}}, false},
        {"sandboxed with an empty FERROW_HOME", {{"HOME", "/home/pilot"}, {"FERROW_HOME", ""}}, false},
        {"another HOME", {{"HOME", "/home/other"}}, false},
        {"another XDG_DATA_HOME", {{"HOME", "/home/pilot"}, {"XDG_DATA_HOME", "/data"}}, false},
        {"a relative XDG_DATA_HOME counts as unset", {{"HOME", "/home/pilot"}, {"XDG_DATA_HOME", "data"}}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(SingleInstance::sameHome(c.environment, ours), c.same) << c.what;
    (void)home;
}

// The channel: a later launch's request reaches the copy that listens, from
// a short path and from one too long for a socket address alike.
TEST(SingleInstanceChannel, ARequestReachesTheListeningCopy) {
    TempFolder t;
    const fs::path shortPath = SingleInstance::channelPath(t / "instance.lock");
    // The folder name alone has 120 characters, more than the 108 bytes a Linux socket address has
    // for a path.
    const fs::path longPath = t / std::string(120, 'x') / "instance.sock";
    fs::create_directories(longPath.parent_path());
    for (const fs::path& path : {shortPath, longPath}) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(SingleInstance::ask(path, SingleInstance::showRequest, 1)) << "nobody listens yet";
        {
            // The channel lives only in this block, so that the checks after it see what its
            // destructor leaves.
            SingleInstance::Channel channel(path);
            ASSERT_GE(channel.fd(), 0);
            EXPECT_EQ(channel.take(), std::nullopt) << "nothing waiting";
            std::optional<std::string> received;
            // take() does not wait when nothing has come, so the listener polls first. It runs in
            // a thread of its own so that the channel can be served while ask() is still busy in
            // this one.
            std::jthread listener([&] {
                pollfd p{channel.fd(), POLLIN, 0};
                if (::poll(&p, 1, 10000) == 1) received = channel.take();
            });
            EXPECT_TRUE(SingleInstance::ask(path, SingleInstance::showRequest, 10));
            // Joining before the comparison matters: received is written by the other thread, and
            // the jthread's own join would come only at the end of the block.
            listener.join();
            EXPECT_EQ(received, std::string(SingleInstance::showRequest));
        }
        EXPECT_FALSE(fs::exists(path)) << "the socket goes with the channel";
        EXPECT_FALSE(SingleInstance::ask(path, SingleInstance::showRequest, 1));
    }
}

// A folder handed to a later launch crosses the channel whole, whatever its
// name holds (a new line, "%", spaces, bytes that are no UTF-8, a long path).
TEST(SingleInstanceChannel, AHandedFolderCrossesTheChannelWhole) {
    TempFolder t;
    const fs::path path = SingleInstance::channelPath(t / "instance.lock");
    SingleInstance::Channel channel(path);
    ASSERT_GE(channel.fd(), 0);
    // The names cover a space, a line break beside a percent sign, bytes that are not UTF-8, and a
    // path of over 3000 characters.
    const std::vector<fs::path> folders = {"/media/pilot/DJI CARD", "/run/media/p/line\nbreak%20 100%",
                                           std::string("/mnt/\xff\x01tab\there"), "/m/" + std::string(3000, 'n')};
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.string().substr(0, 60));
        const std::string request = SingleInstance::openRequest(folder);
        // A line break in a folder name has to be encoded, so that the request stays a single
        // line.
        EXPECT_EQ(request.find('\n'), std::string::npos);
        std::optional<std::string> received;
        std::jthread listener([&] {
            pollfd p{channel.fd(), POLLIN, 0};
            if (::poll(&p, 1, 10000) == 1) received = channel.take();
        });
        EXPECT_TRUE(SingleInstance::ask(path, request, 10));
        listener.join();
        // Stops the test before the optional is read if nothing arrived in time.
        ASSERT_TRUE(received);
        EXPECT_EQ(SingleInstance::openedFolder(*received), folder);
    }
    EXPECT_EQ(SingleInstance::openedFolder(SingleInstance::openRequest("sftp://nas/f")), fs::path("sftp://nas/f"))
        << "what is no folder reaches the running copy, which refuses it";
    // Each of these must be refused: another request, no folder at all, an escape cut short, an
    // escape with letters that are not hex digits, an encoded zero byte, and a word that merely
    // begins with "open".
    for (const std::string other : {"show", "open ", "open /a%2", "open /a%zz", "open /a%00b", "opened /a"}) {
        EXPECT_EQ(SingleInstance::openedFolder(other), std::nullopt) << other;
    }
}

TEST(SingleInstanceChannel, AStaleSocketIsReplacedAndAnOrdinaryFileIsNot) {
    TempFolder t;
    const fs::path path = SingleInstance::channelPath(t / "instance.lock");
    {
        // A copy killed without cleaning up leaves its socket file behind.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // bind() creates the socket file, and closing the descriptor does not remove it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::is_socket(path));
    {
        SingleInstance::Channel channel(path);
        // Opening the channel works although the path is already taken, so the leftover socket has
        // been replaced; a plain bind() there would fail with "address in use".
        EXPECT_GE(channel.fd(), 0);
    }
    // The channel above removed its socket when it ended, which frees the name for an ordinary
    // file.
    t.file("instance.sock", "not a socket");
    SingleInstance::Channel refused(path);
    EXPECT_LT(refused.fd(), 0);
    // The content is compared to show that the refused channel neither deleted nor changed the
    // file.
    EXPECT_EQ(readFile(path), "not a socket");
}

// ---- Real copies: separate processes of a stand-in application ----

// A started copy of the stand-in, with its first output line.
class Copy {
public:
    explicit Copy(const std::vector<std::string>& args) {
        int out[2];
        // Close-on-exec keeps both pipe ends out of other processes started later. A write end
        // inherited by another copy would hide the end of this copy's output.
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate on descriptor 1 does not carry the close-on-exec flag, so it is the one
        // end that the new program keeps.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> all{FERROW_INSTANCE_HOLDER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of all, so all must be complete before this loop and
        // stay alive until the spawn.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns the error number itself, so the result is checked through rc and not
        // errno.
        const int rc = posix_spawn(&pid_, FERROW_INSTANCE_HOLDER, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With the parent's write end closed, read() reports the end of the output once the copy
        // has gone, and line() need not wait for its deadline.
        out_ = out[0];
        if (rc != 0) throw std::runtime_error("spawn");
    }
    ~Copy() {
        // Once ended() has collected the process, its ID may be given to another one, so neither
        // the signal nor the wait may be repeated.
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    pid_t pid() const { return pid_; }

    // The first line the copy prints, or "" when none comes within the time.
    std::string line(std::chrono::milliseconds timeout = 20s) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            // Waits in steps of 50 ms so that the deadline is checked again even when the copy
            // prints nothing.
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            // The copy has closed its output or the read failed, so no more text will come.
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        // If no line break came, find() gives npos and the text so far is returned as it is.
        // Whatever was read after the first line break is dropped.
        return text.substr(0, text.find('\n'));
    }

    // The wait status once the copy has ended, or none while it still runs
    // after the time.
    std::optional<int> ended(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The status is asked for at least once, even with a timeout of zero.
        do {
            int status = 0;
            // WNOHANG gives 0 while the copy still runs. The status can be collected only once: a
            // second call after a success finds no such child and returns none after its full
            // timeout.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return status;
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    bool reaped_ = false;
};

class SingleInstanceCopies : public ::testing::Test {
protected:
    TempFolder home;
    std::string lock = SingleInstance::lockPath(AppPaths::Environment{.home = home.path()}).string();
    // Ties the copies of this test together, apart from other tests' copies.
    std::string tag = "copies-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());

    // The started program takes the lock path, the build and the tag in this order, with options
    // after them.
    std::vector<std::string> args(const std::string& build, std::vector<std::string> extra = {}) {
        std::vector<std::string> all{lock, build, tag};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
};

TEST_F(SingleInstanceCopies, SecondLaunchOfTheSameBuildIsToldOneIsRunning) {
    Copy first(args("312"));
    // Reading the first line also puts the launches in order: without waiting for it, the second
    // copy could reach the lock before the first.
    ASSERT_EQ(first.line(), "acquired");
    Copy second(args("312"));
    EXPECT_EQ(second.line(), "deferred " + std::to_string(first.pid()));
    const auto status = second.ended();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_FALSE(first.ended(200ms)) << "the running copy must be left alone";
    // The second launch gave way without touching the owner record.
    EXPECT_EQ(readFile(lock), std::to_string(first.pid()) + " 312\n");
}

TEST_F(SingleInstanceCopies, NewerBuildTerminatesAnIdleOldCopy) {
    Copy old(args("312"));
    ASSERT_EQ(old.line(), "acquired");
    Copy fresh(args("313"));
    const std::string line = fresh.line();
    // Only the beginning is compared, because the old copy may be listed again as a running copy
    // after being listed as the owner.
    EXPECT_TRUE(line.starts_with("tookOver " + std::to_string(old.pid()))) << line;
    const auto status = old.ended();
    ASSERT_TRUE(status);
    // The old copy ended by the polite signal, so force was not needed.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    EXPECT_EQ(readFile(lock), std::to_string(fresh.pid()) + " 313\n");
}

TEST_F(SingleInstanceCopies, OldCopyIgnoringSigtermIsKilledAfterHalfTheWait) {
    Copy old(args("312", {"--ignore-term"}));
    ASSERT_EQ(old.line(), "acquired");
    Copy fresh(args("313", {"--wait", "2"}));
    EXPECT_TRUE(fresh.line().starts_with("tookOver " + std::to_string(old.pid())));
    const auto status = old.ended();
    ASSERT_TRUE(status);
    // The old copy ignores SIGTERM, so an end by SIGKILL shows that the forced step was taken.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

TEST_F(SingleInstanceCopies, OldCopyRunningAToolIsNotReplaced) {
    Copy old(args("312", {"--busy"}));
    ASSERT_EQ(old.line(), "acquired");
    Copy fresh(args("313"));
    // A newer build gives way too when the older copy is busy; the build number decides only
    // between idle copies.
    EXPECT_EQ(fresh.line(), "deferred " + std::to_string(old.pid()));
    EXPECT_FALSE(old.ended(200ms));
}

TEST_F(SingleInstanceCopies, CopiesWithoutTheLockAreEndedButDemoRunsAreNot) {
    Copy stray(args("312", {"--no-lock"}));
    Copy demo(args("312", {"--no-lock", "--demo"}));
    // Both copies must have reported before the launch starts, so that it finds them already
    // running.
    ASSERT_EQ(stray.line(), "running");
    ASSERT_EQ(demo.line(), "running");
    Copy launch(args("312"));
    // The lock was free, yet the outcome is a takeover because a copy without the lock had to be
    // ended. The demo copy has the same lock path, build and tag and differs only in its option.
    EXPECT_EQ(launch.line(), "tookOver " + std::to_string(stray.pid()));
    EXPECT_TRUE(stray.ended());
    EXPECT_FALSE(demo.ended(200ms));
}

TEST_F(SingleInstanceCopies, LockLeftByADeadCopyIsTakenOver) {
    {
        Copy gone(args("312"));
        ASSERT_EQ(gone.line(), "acquired");
    }  // killed: the lock goes with it, the record stays
    ASSERT_FALSE(readFile(lock).empty());
    Copy next(args("312"));
    // The system drops a lock when its holder dies, so the record left in the file does not count
    // as a running copy, and the result is "acquired" and not "tookOver".
    EXPECT_EQ(next.line(), "acquired");
    EXPECT_EQ(readFile(lock), std::to_string(next.pid()) + " 312\n");
}

TEST(SingleInstanceProbes, BusyMeansHavingChildProcesses) {
    // Holds only if earlier tests in this process have collected their children, which is why each
    // test here waits for the processes it starts.
    EXPECT_FALSE(SingleInstance::hasChildren(::getpid()));
    pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The child counts from the fork on, so there is no need to wait until it has become sleep.
    EXPECT_TRUE(SingleInstance::hasChildren(::getpid()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(SingleInstanceProbes, OtherInstancesAreProcessesOfThisExecutable) {
    pid_t twin = ::fork();  // same executable, same user
    if (twin == 0) {
        ::pause();
        ::_exit(0);
    }
    pid_t stranger = ::fork();
    if (stranger == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Between fork and exec the stranger is still a process of this executable and would be listed
    // as a copy. The loop allows up to 2 seconds (200 times 10 ms) for the change.
    for (int i = 0; i < 200 && ProcessTable::executableOf(stranger) == ProcessTable::selfExecutable(); ++i)
        std::this_thread::sleep_for(10ms);
    const auto others = SingleInstance::otherInstances(::getpid());
    EXPECT_NE(std::find(others.begin(), others.end(), twin), others.end());
    EXPECT_EQ(std::find(others.begin(), others.end(), stranger), others.end());
    // The caller must not appear in its own list, or a takeover could turn on the launch itself.
    EXPECT_EQ(std::find(others.begin(), others.end(), ::getpid()), others.end());
    for (pid_t p : {twin, stranger}) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
}

TEST(SingleInstanceProbes, TerminateLeavesOtherProgramsAlone) {
    pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 200 && ProcessTable::executableOf(child) == ProcessTable::selfExecutable(); ++i)
        std::this_thread::sleep_for(10ms);  // until the exec is done
    // Force is requested, yet nothing may be sent, because the child now runs another executable.
    // This guards against a process ID from an old record that has since passed to another
    // program.
    SingleInstance::terminateProcess(child, true);
    // A signal is settled when it is sent: had the child been sent SIGKILL,
    // this SIGTERM would not be what ends it.
    ::kill(child, SIGTERM);
    int status = 0;
    // Waits without WNOHANG: the SIGTERM just sent ends sleep at once, and the wait also clears
    // the child away for later tests.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "sleep is not this application";
}

}  // namespace
