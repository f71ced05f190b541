#include "foundation/ScratchFile.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "support/Environment.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The id of a process that has ended and been reaped.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A process of its own that makes a scratch file and a scratch FIFO, says
// so, and ends, without deleting them, when told to (as a kill would end it).
struct ScratchMaker {
    pid_t pid = -1;
    int told = -1;

    ScratchMaker() {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            auto file = ScratchFile::create("list\n", ".files-from");
            auto fifo = ScratchFile::createFifo(".rsync-log");
            const char made = file && fifo ? 'y' : 'n';
            (void)!::write(ready[1], &made, 1);
            // Told by a byte: the ends other children of the test hold
            // keep the pipe from ever reaching its end.
            char c = 0;
            while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char made = 0;
        if (::read(ready[0], &made, 1) != 1 || made != 'y') pid = -1;
        ::close(ready[0]);
        told = go[1];
    }
    void end() {
        if (told >= 0) {
            (void)!::write(told, "x", 1);
            ::close(told);
        }
        told = -1;
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
    }
    ~ScratchMaker() { end(); }
};

// The scratch folders of a temporary folder, each with what it holds.
std::map<std::string, std::set<std::string>> scratchFolders(const fs::path& folder) {
    std::map<std::string, std::set<std::string>> found;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("ferrow-", 0) == 0 && e.is_directory() && !e.is_symlink()) found[name] = namesIn(e.path());
    }
    return found;
}

// Every X of the name's pattern is replaced: the name is this process's id
// and six random letters or digits, each file its own, in a folder of this
// process that only its user can enter.
TEST(ScratchFile, ANameIsTheProcessAndSixRandomCharacters) {
    TempFolder t;
    const test::ScopedVariables tmp({{"TMPDIR", t.path().string()}});
    const std::string pid = std::to_string(::getpid());
    const std::regex form("ferrow-" + pid + "-[A-Za-z0-9]{6}\\.files-from");
    const std::regex folderForm("ferrow-" + pid + "-[A-Za-z0-9]{6}");
    std::set<std::string> names;
    std::set<fs::path> folders;
    for (int i = 0; i < 20; ++i) {
        auto file = ScratchFile::create("a\n", ".files-from");
        ASSERT_TRUE(file) << file.error().message;
        const fs::path path(file->path());
        const std::string name = path.filename().string();
        EXPECT_TRUE(std::regex_match(name, form)) << name;
        EXPECT_EQ(name.find("XXX"), std::string::npos) << name;
        EXPECT_EQ(path.parent_path().parent_path(), t.path());
        EXPECT_TRUE(std::regex_match(path.parent_path().filename().string(), folderForm)) << path;
        folders.insert(path.parent_path());
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    ASSERT_EQ(folders.size(), 1u) << "one folder for the process";
    struct stat st {};
    ASSERT_EQ(::lstat(folders.begin()->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(namesIn(*folders.begin()).empty()) << "each file goes with its object";
}

// What a process that has ended left behind, files and FIFOs, goes at the
// next start, and its folder with them; the files of running processes,
// this one's, links and other names stay.
TEST(ScratchFile, WhatAnEndedProcessLeftIsRemoved) {
    TempFolder t;
    const test::ScopedVariables tmp({{"TMPDIR", t.path().string()}});
    const std::string ended = std::to_string(endedProcess());
    t.file("ferrow-" + ended + "-a1B2c3.files-from", "a file of another kind of name\n");
    t.file("other-" + ended + "-a1B2c3.list", "");
    t.file("target/kept", "");
    fs::create_symlink(t.path() / "target", t.path() / ("ferrow-" + ended + "-link01"));
    auto live = ScratchFile::create("live\n", ".combined");
    ASSERT_TRUE(live) << live.error().message;
    auto liveFifo = ScratchFile::createFifo(".rsync-log");
    ASSERT_TRUE(liveFifo) << liveFifo.error().message;
    const std::string own = fs::path(live->path()).parent_path().filename().string();

    ScratchMaker gone, running, linked;
    ASSERT_GT(gone.pid, 0);
    ASSERT_GT(running.pid, 0);
    ASSERT_GT(linked.pid, 0);
    const auto before = scratchFolders(t.path());
    ASSERT_EQ(before.size(), 4u);
    std::string goneFolder, runningFolder, linkedFolder;
    for (const auto& [name, files] : before) {
        if (name.rfind("ferrow-" + std::to_string(gone.pid) + "-", 0) == 0) goneFolder = name;
        if (name.rfind("ferrow-" + std::to_string(running.pid) + "-", 0) == 0) runningFolder = name;
        if (name.rfind("ferrow-" + std::to_string(linked.pid) + "-", 0) == 0) linkedFolder = name;
    }
    ASSERT_EQ(before.at(goneFolder).size(), 2u);
    gone.end();
    linked.end();
    fs::create_symlink(t.path() / "target/kept", t.path() / linkedFolder / "a-link");

    EXPECT_EQ(ScratchFile::removeLeftBehind(), 4) << "the files and FIFOs of the two ended processes";
    const auto after = scratchFolders(t.path());
    EXPECT_EQ(after.count(goneFolder), 0u);
    ASSERT_EQ(after.count(linkedFolder), 1u) << "a link in it keeps the folder";
    EXPECT_EQ(after.at(linkedFolder), std::set<std::string>{"a-link"});
    EXPECT_TRUE(fs::exists(t.path() / "target/kept")) << "a link is never followed";
    ASSERT_EQ(after.count(runningFolder), 1u);
    EXPECT_EQ(after.at(runningFolder).size(), 2u);
    ASSERT_EQ(after.count(own), 1u);
    EXPECT_EQ(after.at(own).size(), 2u);
    for (const std::string& kept : {"ferrow-" + ended + "-a1B2c3.files-from", "other-" + ended + "-a1B2c3.list",
                                    "ferrow-" + ended + "-link01"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(t.path() / kept))) << kept;

    running.end();
    EXPECT_EQ(ScratchFile::removeLeftBehind(), 2);
    EXPECT_EQ(scratchFolders(t.path()).count(runningFolder), 0u);
}

// A clean-up in its own PID namespace, sharing the temporary folder, sees
// every process outside as gone by its id; the files of a running process
// stay all the same.
TEST(ScratchFile, ACleanUpInAnotherPidNamespaceKeepsTheFilesOfRunningProcesses) {
    TempFolder t;
    const test::ScopedVariables tmp({{"TMPDIR", t.path().string()}});
    auto list = ScratchFile::create("list\n", ".files-from");
    ASSERT_TRUE(list) << list.error().message;
    auto fifo = ScratchFile::createFifo(".rsync-log");
    ASSERT_TRUE(fifo) << fifo.error().message;
    ScratchMaker running;
    ASSERT_GT(running.pid, 0);
    const pid_t ownPid = ::getpid();

    // Exit status: 100 + files removed, 2 when this process could be seen
    // from inside, 3 when no namespace could be made.
    const pid_t outer = ::fork();
    if (outer == 0) {
        if (::unshare(CLONE_NEWPID) != 0) ::_exit(3);
        const pid_t inner = ::fork();
        if (inner == 0) {
            if (::kill(ownPid, 0) == 0 || errno != ESRCH) ::_exit(2);
            ::_exit(100 + ScratchFile::removeLeftBehind());
        }
        int status = 0;
        if (inner < 0 || ::waitpid(inner, &status, 0) != inner || !WIFEXITED(status)) ::_exit(4);
        ::_exit(WEXITSTATUS(status));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) SKIP_OUTSIDE_CI() << "cannot make a PID namespace here";
    ASSERT_NE(WEXITSTATUS(status), 2) << "this process was seen from the other namespace";
    EXPECT_EQ(WEXITSTATUS(status), 100) << "nothing of a running process is removed";
    EXPECT_TRUE(fs::exists(list->path()));
    EXPECT_TRUE(fs::exists(fs::symlink_status(fifo->path())));
    EXPECT_EQ(scratchFolders(t.path()).size(), 2u);
}

}  // namespace
}  // namespace ferrow
