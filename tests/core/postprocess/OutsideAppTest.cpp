/*
 * Checks how an outside program is found and how its running copies are counted. The search is
 * tried against a folder tree holding good and unusable candidates, with a preference and a path
 * list given for each case. The count is tried against real processes, started together in one
 * group so that one signal can end them all.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "foundation/ProcessRunner.hpp"
#include "postprocess/OutsideApp.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using test::TempFolder;

TEST(OutsideApp, LocateTakesThePreferenceThenEachPathFolderInOrder) {
    TempFolder dir;
    const std::string a = dir.path() / "a";
    const std::string b = dir.path() / "b";
    const std::string empty = dir.path() / "empty";
    test::writeExecutable(dir.path() / "a/gyroflow", "#!/bin/sh\n");
    test::writeExecutable(dir.path() / "b/gyroflow", "#!/bin/sh\n");
    test::writeFile(dir.path() / "plain/gyroflow", "not executable");
    // A folder usually has execute permission as well, so a check of that bit alone would take it
    // for the program.
    dir.folder("folder/gyroflow");
    dir.folder("empty");
    const std::string chosen = dir.path() / "chosen-gyroflow";
    test::writeExecutable(chosen, "#!/bin/sh\n");

    struct Case {
        const char* what;
        std::optional<std::string> override;
        std::string path;
        std::optional<std::string> found;
    };
    // Order decides between two good folders: with b listed before a, b's copy is the answer. A
    // preference that cannot be used gives way to the path list and is no error.
    const Case cases[] = {
        {"the preference wins", chosen, a + ":" + b, chosen},
        {"no preference: the first folder on PATH", std::nullopt, empty + "::" + b + ":" + a, b + "/gyroflow"},
        {"an empty preference counts as none", std::string(), a, a + "/gyroflow"},
        {"a preference that is not executable falls through", dir.path() / "plain/gyroflow", b, b + "/gyroflow"},
        {"a missing preference falls through", dir.path() / "gone", a, a + "/gyroflow"},
        {"a folder or a plain file of that name is passed over", std::nullopt,
         std::string(dir.path() / "folder") + ":" + std::string(dir.path() / "plain") + ":" + a, a + "/gyroflow"},
        {"a trailing slash on a folder", std::nullopt, a + "/", a + "/gyroflow"},
        {"a relative preference or folder is never used", "a/gyroflow", "a:.:" + empty, std::nullopt},
        {"not found is an answer", std::nullopt, "", std::nullopt},
        {"nothing on PATH", std::nullopt, empty + ":/nonexistent", std::nullopt},
    };
    const auto cwd = std::filesystem::current_path();
    // From here "a/gyroflow" and the folder "a" do lead to a real executable, so finding nothing
    // proves that relative paths are refused and not merely missing.
    std::filesystem::current_path(dir.path());
    for (const auto& c : cases) EXPECT_EQ(OutsideApp::locate(c.override, "gyroflow", c.path), c.found) << c.what;
    // The working directory belongs to the whole process, so it is put back for later tests, and
    // before the temporary folder is removed.
    std::filesystem::current_path(cwd);
}

TEST(OutsideApp, RunningCountCountsCopiesOfThatBinaryOnly) {
    TempFolder dir;
    // A script runs as its interpreter with its own path as the second
    // argument; a binary (a copy of sleep) runs as itself.
    const std::string app = dir.path() / "app/gyroflow";
    // The same file name in another folder: a count that went by name alone would mix the two up.
    const std::string other = dir.path() / "other/gyroflow";
    test::writeExecutable(app, "#!/bin/sh\n/bin/sleep 30\n");
    test::writeExecutable(other, "#!/bin/sh\n/bin/sleep 30\n");
    const std::string binary = dir.path() / "bin/sleeper";
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::copy_file("/bin/sleep", binary);

    // Nothing has been started yet, so each path counts zero, and an empty path must not match
    // every process.
    for (const auto& path : {app, other, binary, std::string()}) EXPECT_EQ(OutsideApp::runningCount(path), 0) << path;

    auto handle = std::make_shared<ChildHandle>();
    auto copies = std::async(std::launch::async, [&] {
        ProcessOptions options;
        options.handle = handle;
        options.ownProcessGroup = true;
        // The shell starts two copies of one script and one each of the others, then waits, which
        // keeps the group's leader alive while they are counted.
        return ProcessRunner::run("/bin/sh",
                                  {"-c", app + " & " + app + " & " + other + " & " + binary + " 30 & wait"}, 30,
                                  options);
    });
    EXPECT_TRUE(test::eventually([&] {
        return OutsideApp::runningCount(app) == 2 && OutsideApp::runningCount(other) == 1 &&
               OutsideApp::runningCount(binary) == 1;
    })) << OutsideApp::runningCount(app) << " " << OutsideApp::runningCount(other) << " "
        << OutsideApp::runningCount(binary);
    // The runner's thread publishes the pid, and there is no group to signal until it has.
    ASSERT_TRUE(test::eventually([&] { return handle->pid() > 0; }));
    // The signal goes to the group, so it also reaches the sleeps that the scripts started, which
    // would otherwise run on for their 30 seconds.
    handle->terminateGroup();
    copies.get();
    // The copies are not children of this test, so the end of the shell does not prove that they
    // are gone; their counts are polled.
    for (const auto& path : {app, other, binary})
        EXPECT_TRUE(test::eventually([&] { return OutsideApp::runningCount(path) == 0; })) << path;
}
