#include "foundation/ScratchFile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/Environment.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// The id of a process that has ended and been reaped.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Every X of the name's pattern is replaced: the name is this process's id
// and six random letters or digits, each file its own.
TEST(ScratchFile, ANameIsTheProcessAndSixRandomCharacters) {
    TempFolder t;
    const test::ScopedVariables tmp({{"TMPDIR", t.path().string()}});
    const std::regex form("ferrow-" + std::to_string(::getpid()) + "-[A-Za-z0-9]{6}\\.files-from");
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        auto file = ScratchFile::create("a\n", ".files-from");
        ASSERT_TRUE(file) << file.error().message;
        const std::string name = fs::path(file->path()).filename().string();
        EXPECT_TRUE(std::regex_match(name, form)) << name;
        EXPECT_EQ(name.find("XXX"), std::string::npos) << name;
        EXPECT_EQ(file->path(), (t.path() / name).string());
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    EXPECT_TRUE(namesIn(t.path()).empty()) << "each file goes with its object";
}

// What a process that has ended left behind, files and FIFOs, goes at the
// next start; those of running processes, links, folders and other names
// stay.
TEST(ScratchFile, WhatAnEndedProcessLeftIsRemoved) {
    TempFolder t;
    const test::ScopedVariables tmp({{"TMPDIR", t.path().string()}});
    const std::string ended = std::to_string(endedProcess());
    const std::string own = std::to_string(::getpid());
    t.file("ferrow-" + ended + "-a1B2c3.files-from", "list\n");
    t.file("ferrow-" + ended + "-Zz9Yy8.sentinel", "");
    t.file("ferrow-" + own + "-a1B2c3.list", "mine\n");
    t.file("ferrow-1-a1B2c3.list", "init is running\n");
    t.file("ferrow-" + ended + "-short.list", "not a scratch name\n");
    t.file("ferrow-exclude-" + ended + ".txt", "not a scratch name\n");
    t.file("other-" + ended + "-a1B2c3.list", "");
    t.file("target", "");
    fs::create_symlink(t.path() / "target", t.path() / ("ferrow-" + ended + "-link01.list"));
    fs::create_directory(t.path() / ("ferrow-" + ended + "-fold01.list"));
    ASSERT_EQ(::mkfifo((t / ("ferrow-" + ended + "-f1F2o3.rsync-log")).c_str(), 0600), 0);
    fs::create_symlink(t.path() / ("ferrow-" + ended + "-f1F2o3.rsync-log"), t.path() / ("ferrow-" + ended + "-flnk01.rsync-log"));
    auto live = ScratchFile::create("live\n", ".combined");
    ASSERT_TRUE(live);
    auto liveFifo = ScratchFile::createFifo(".rsync-log");
    ASSERT_TRUE(liveFifo) << liveFifo.error().message;

    EXPECT_EQ(ScratchFile::removeLeftBehind(), 3);
    const std::set<std::string> left = namesIn(t.path());
    EXPECT_EQ(left.count("ferrow-" + ended + "-a1B2c3.files-from"), 0u);
    EXPECT_EQ(left.count("ferrow-" + ended + "-Zz9Yy8.sentinel"), 0u);
    EXPECT_EQ(left.count("ferrow-" + ended + "-f1F2o3.rsync-log"), 0u);
    for (const std::string& kept :
         {"ferrow-" + own + "-a1B2c3.list", std::string("ferrow-1-a1B2c3.list"), "ferrow-" + ended + "-short.list",
          "ferrow-exclude-" + ended + ".txt", "other-" + ended + "-a1B2c3.list", std::string("target"),
          "ferrow-" + ended + "-link01.list", "ferrow-" + ended + "-fold01.list",
          "ferrow-" + ended + "-flnk01.rsync-log", fs::path(live->path()).filename().string(),
          fs::path(liveFifo->path()).filename().string()})
        EXPECT_EQ(left.count(kept), 1u) << kept;
}

}  // namespace
}  // namespace ferrow
