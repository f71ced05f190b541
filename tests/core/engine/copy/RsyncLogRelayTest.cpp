#include "engine/copy/RsyncLogRelay.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "engine/records/CardSession.hpp"
#include "support/CardOnDisk.hpp"
#include "support/Environment.hpp"
#include "support/TempFolder.hpp"

namespace fs = std::filesystem;

namespace ferrow {
namespace {

using test::CardOnDisk;
using test::TempFolder;

std::string logText(const CardSession& session) {
    std::error_code ec;
    if (!fs::exists(session.logFile(), ec)) return {};
    return test::readFile(session.logFile());
}

// Writes every piece with a write of its own, as rsync's processes do,
// through an end opened as rsync opens its log file.
void writeAsRsync(const std::string& fifo, const std::vector<std::string>& pieces) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0) << fifo;
    for (const std::string& piece : pieces) ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    ::close(fd);
}

// finish() on another thread, so that a relay that never ends fails the
// test instead of stopping the whole run.
bool finishesInTime(RsyncLogRelay& relay) {
    auto done = std::async(std::launch::async, [&relay] { relay.finish(); });
    return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

class RsyncLogRelayTest : public ::testing::Test {
protected:
    TempFolder temp;
    const test::ScopedVariables tmpdir{{{"TMPDIR", temp.path().string()}}};
    CardOnDisk card;
    std::shared_ptr<CardSession> session = card.session();
    std::string before = logText(*session);

    std::unique_ptr<RsyncLogRelay> startRelay() {
        auto relay = RsyncLogRelay::start(*session);
        if (!relay) ADD_FAILURE() << relay.error().message;
        return relay ? std::move(*relay) : nullptr;
    }
    // What the relay appended to the ".log".
    std::string relayed() const {
        const std::string now = logText(*session);
        EXPECT_EQ(now.compare(0, before.size(), before), 0);
        return now.substr(std::min(before.size(), now.size()));
    }
};

// rsync 3.2.7 writes names raw: a BEL, and a line break that cuts a record
// in two. Its processes write their records each through its own handle.
TEST_F(RsyncLogRelayTest, RawRecordsOfTwoWritersArriveOnceEachEscapedInOrder) {
    auto relay = startRelay();
    ASSERT_TRUE(relay);
    const std::string fifo = relay->path();
    // In this process's own scratch folder.
    const std::string name = "ferrow-" + std::to_string(::getpid()) + "-[A-Za-z0-9]{6}";
    const std::regex form(temp.path().string() + "/" + name + "/" + name + "\\..*");
    EXPECT_TRUE(std::regex_match(fifo, form)) << fifo;
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    writeAsRsync(fifo, {"2026/12/17 16:13:47 [19774] building file list\n",
                        "2026/12/17 16:13:47 [19774] cL+++++++++ DCIM/100MEDIA/bell\a.MP4 -> DJI_0001.MP4\n"});
    writeAsRsync(fifo, {"2026/12/17 16:13:47 [19775] >f+++++++++ DCIM/100MEDIA/two\nlin",
                        "es.MP4\n2026/12/17 16:13:47 [19775] >f+++++++++ DCIM/100MEDIA/c\r\x1b[2Jr\tt.MP4\n"});
    writeAsRsync(fifo, {"2026/12/17 16:13:48 [19774] sent 2,345 bytes  received 67 bytes  total size 2,000\n"});
    ASSERT_TRUE(finishesInTime(*relay));

    EXPECT_EQ(relayed(),
              "2026/12/17 16:13:47 [19774] building file list\n"
              "2026/12/17 16:13:47 [19774] cL+++++++++ DCIM/100MEDIA/bell\\x07.MP4 -> DJI_0001.MP4\n"
              "2026/12/17 16:13:47 [19775] >f+++++++++ DCIM/100MEDIA/two\\nlines.MP4\n"
              "2026/12/17 16:13:47 [19775] >f+++++++++ DCIM/100MEDIA/c\\r\\x1B[2Jr\tt.MP4\n"
              "2026/12/17 16:13:48 [19774] sent 2,345 bytes  received 67 bytes  total size 2,000\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(fifo))) << "the FIFO goes when the relay finishes";
}

// A name's piece that looks almost like a record (no process id, no blank
// after it, a letter for a digit) is still the rest of the name.
TEST_F(RsyncLogRelayTest, OnlyRsyncsOwnPrefixBeginsARecord) {
    auto relay = startRelay();
    ASSERT_TRUE(relay);
    writeAsRsync(relay->path(), {"2026/12/17 16:13:47 [1] >f+++++++++ a\n2026/12/17 16:13:47 [] b\n"
                                 "2026/12/17 16:13:47 [7]c\n2026/12/1x 16:13:47 [7] d\n\n"
                                 "2026/12/17 16:13:47 [12] e\n"});
    ASSERT_TRUE(finishesInTime(*relay));
    EXPECT_EQ(relayed(),
              "2026/12/17 16:13:47 [1] >f+++++++++ a\\n2026/12/17 16:13:47 [] b\\n2026/12/17 16:13:47 [7]c"
              "\\n2026/12/1x 16:13:47 [7] d\\n\n"
              "2026/12/17 16:13:47 [12] e\n");
}

// Whatever rsync does with its log, finish() returns once it is gone, with
// all it wrote, and the FIFO goes.
TEST_F(RsyncLogRelayTest, EndsWhateverTheWriterDid) {
    struct Case {
        std::string name;
        std::function<void(const std::string& fifo)> writer;  // runs in a child process
        std::string relayed;
    };
    // Made before the fork: the child only opens, writes and ends.
    const std::string half = "2026/12/17 16:13:47 [5] >f+++++++++ DCIM/100MEDIA/half\nway";
    const std::vector<std::string> records{"2026/12/17 16:13:47 [0] open\n", "2026/12/17 16:13:47 [1] open\n",
                                           "2026/12/17 16:13:47 [2] open\n"};
    const std::vector<Case> cases{
        {"never opens it", [](const std::string&) {}, ""},
        {"dies in the middle of a record",
         [&half](const std::string& fifo) {
             const int fd = ::open(fifo.c_str(), O_WRONLY);
             if (fd >= 0 && ::write(fd, half.data(), half.size()) > 0) ::kill(::getpid(), SIGKILL);
         },
         "2026/12/17 16:13:47 [5] >f+++++++++ DCIM/100MEDIA/half\\nway\n"},
        {"opens it again and again",
         [&records](const std::string& fifo) {
             for (const std::string& record : records) {
                 const int fd = ::open(fifo.c_str(), O_WRONLY | O_APPEND);
                 if (fd < 0 || ::write(fd, record.data(), record.size()) <= 0) ::_exit(1);
                 ::close(fd);
             }
         },
         records[0] + records[1] + records[2]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        before = logText(*session);
        auto relay = startRelay();
        ASSERT_TRUE(relay);
        const std::string fifo = relay->path();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            c.writer(fifo);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(finishesInTime(*relay));
        EXPECT_EQ(relayed(), c.relayed);
        EXPECT_FALSE(fs::exists(fs::symlink_status(fifo)));
    }
}

// A process rsync left behind that holds the FIFO open without writing does
// not keep the relay from ending.
TEST_F(RsyncLogRelayTest, EndsWhenAWriterHoldsTheFifoOpen) {
    auto relay = startRelay();
    ASSERT_TRUE(relay);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string record = "2026/12/17 16:13:47 [9] held\n";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(relay->path().c_str(), O_WRONLY);
        if (fd >= 0 && ::write(fd, record.data(), record.size()) > 0) (void)::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool wrote = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    const bool finished = wrote && finishesInTime(*relay);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(wrote);
    EXPECT_TRUE(finished);
    EXPECT_EQ(relayed(), "2026/12/17 16:13:47 [9] held\n");
}

// Where no FIFO can be made there is no relay: rsync writes the ".log"
// itself.
TEST_F(RsyncLogRelayTest, FailsWhereNoFifoCanBeMade) {
    const test::ScopedVariables missing({{"TMPDIR", (temp.path() / "missing").string()}});
    EXPECT_FALSE(RsyncLogRelay::start(*session));
}

}  // namespace
}  // namespace ferrow
