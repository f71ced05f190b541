/*
 * Checks the log file on disk: the form of its lines, its permissions, its size limit and how a
 * failure is reported. Lines passed to add() are queued, so a test reads the file or failure()
 * only after flush() or after the log object is gone. Each test works in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AppLogFile.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// Splits at newlines; exchange hands over the finished line and leaves an empty one for the next.
// Text left at the end means the last line was not completed, which is reported while the lines
// are still returned.
std::vector<std::string> fileLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : test::readFile(file)) {
        if (c == '\n') lines.push_back(std::exchange(line, {}));
        else line += c;
    }
    EXPECT_EQ(line, "") << "the file ends in the middle of a line";
    return lines;
}

TEST(AppLogFile, EachLineIsWrittenWholeWithItsTimeAndMarkInAFolderMadeForIt) {
    test::TempFolder tmp;
    const fs::path file = tmp / "state/ferrow/logs/ferrow.log";
    {
        AppLogFile log(file);
        log.add("disk service: mounted the card /dev/sdb1 (\u201CDJI\u201D) at /media/pilot/DJI", "info");
        // The newline inside this text must come out as a space, or one entry would take two
        // lines. "fail" and "ok" become a prefix in brackets, while "info" and an empty mark add
        // nothing.
        log.add("Card DJI: 3 files failed\nsee the run log", "fail");
        log.add("all files verified", "ok");
        log.add("no mark", "");
        // The window's lines carry their time; the file's stamp is the
        // one time a line shows.
        log.add("[14:02:11] Card DJI: offload started", "info");
        log.add("[14:02:12] Card DJI: ejected", "ok");
        log.add("[not a time] kept", "");
    }  // gone: what was queued is written
    const std::vector<std::string> lines = fileLines(file);
    ASSERT_EQ(lines.size(), 7u);
    // The stamp is date, time and a four-digit UTC offset; group 1 holds the rest of the line,
    // which is compared with the expected text.
    const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d{4} (.*))");
    const std::vector<std::string> texts{
        "disk service: mounted the card /dev/sdb1 (\u201CDJI\u201D) at /media/pilot/DJI",
        "[fail] Card DJI: 3 files failed see the run log", "[ok] all files verified", "no mark",
        "Card DJI: offload started", "[ok] Card DJI: ejected", "[not a time] kept"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, stamped)) << lines[i];
        EXPECT_EQ(m[1].str(), texts[i]);
    }
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A later run adds to it.
    AppLogFile again(file);
    again.add("second launch");
    again.flush();
    // Seven lines from the first log plus one: opening an existing file appends to it.
    EXPECT_EQ(fileLines(file).size(), 8u);
    EXPECT_EQ(again.failure(), std::nullopt);
}

// Lines added from several threads at once each stay one line; past the
// size limit the file starts again and the old one is kept beside it.
TEST(AppLogFile, ManyWritersAndRotation) {
    test::TempFolder tmp;
    const fs::path file = tmp / "ferrow.log";
    // The 200 lines take about 42 bytes each with their stamp, some 8 KB in all, so a limit of
    // 4096 forces rotation. As one older file is checked beside the current one, the test looks at
    // size and line form, not at the number of lines kept.
    AppLogFile log(file, 4096);
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 50; ++i) log.add("writer " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    // Destroying the jthreads joins them, so every add() has returned before flush() is called.
    writers.clear();
    log.flush();
    const fs::path older = tmp / "ferrow.log.1";
    ASSERT_TRUE(fs::exists(older));
    EXPECT_LE(fs::file_size(file), 4096u);
    EXPECT_LE(fs::file_size(older), 4096u);
    for (const fs::path& f : {file, older}) {
        for (const std::string& line : fileLines(f))
            EXPECT_TRUE(std::regex_match(line, std::regex(R"(\S+ \S+ writer \d line \d+)"))) << line;
    }
    EXPECT_EQ(log.failure(), std::nullopt);
}

TEST(AppLogFile, AFileThatCannotBeWrittenIsReportedNotFatal) {
    test::TempFolder tmp;
    // A plain file takes the name of the log folder, so the folder cannot be made and the log
    // cannot be opened.
    tmp.file("logs", "a file where the folder should be");
    AppLogFile log(tmp / "logs/ferrow.log");
    log.add("lost");
    log.flush();
    ASSERT_TRUE(log.failure().has_value());
    EXPECT_NE(log.failure()->find("cannot open " + (tmp / "logs/ferrow.log").string()), std::string::npos)
        << *log.failure();
}

}  // namespace
}  // namespace ferrow
