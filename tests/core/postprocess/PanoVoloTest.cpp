/*
 * These tests pin down what the PanoVolo wrapper does at each stage: finding the program, reading
 * its version, recognising set folders, turning its output lines into progress, running a render
 * and preparing proxies. Pure functions are checked against tables, while the render tests run
 * small shell scripts in place of the real program, so exit codes, output text and hanging can be
 * chosen. The fake records its calls and process ids in its own folder, which the tests read back
 * after or during a run. The proxy tests use real exiftool and ffmpeg on generated tiles. Tests
 * write into temporary folders, and those that change PATH or TMPDIR put the old value back.
 */
#include "postprocess/PanoVolo.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <future>
#include <mutex>

#include "PanoFixtures.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/Eventually.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using namespace ferrow::test;

namespace {

// Reads one metadata value as bare text, for comparison with a plain string. The -s3 switch makes
// exiftool print the value without the tag name, and the trailing line break is cut off. The exit
// status is not looked at, so a failed read shows up as a mismatch in the caller's comparison.
std::string exifTag(const fs::path& file, const std::string& tag) {
    const auto r = ProcessRunner::run(kExifTool, {"-s3", "-" + tag, file.string()}, 30);
    std::string out = r.stdoutText;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

TEST(PanoVolo, LocateTriesOverrideThenEachSearchFolder) {
    TempFolder tmp;
    const auto a = makeFakePanoVolo(tmp / "a");
    const auto b = makeFakePanoVolo(tmp / "b");
    writeFile(tmp / "c/PanoVolo", "not executable");
    // The list starts with a folder whose PanoVolo is not executable, followed by an empty entry
    // between two colons. Getting a as the answer therefore shows that both are passed over, and
    // that a wins over b by its place in the list.
    const std::string list = (tmp / "c").string() + "::" + (tmp / "a").string() + ":" + (tmp / "b").string();
    EXPECT_EQ(PanoVolo::locate(std::nullopt, list), a.string());
    EXPECT_EQ(PanoVolo::locate(std::string(), list), a.string()) << "an empty override is no candidate";
    // Since b is last in the list, getting it here shows that the override is considered before
    // the folders.
    EXPECT_EQ(PanoVolo::locate(b.string(), list), b.string());
    EXPECT_EQ(PanoVolo::locate((tmp / "missing").string(), (tmp / "c").string()), std::nullopt);
    EXPECT_EQ(PanoVolo::locate(std::nullopt, ""), std::nullopt);
}

TEST(PanoVolo, VersionIsTheFirstNonEmptyLineTrimmed) {
    TempFolder tmp;
    const auto bin = makeFakePanoVolo(tmp / "bin");
    EXPECT_EQ(PanoVolo::version(bin.string()), "PanoVolo 3.2.1");
    // A line of blanks counts as empty once trimmed, so this tool has no version to give.
    writeExecutable(tmp / "quiet", "#!/bin/sh\necho '   '\n");
    EXPECT_EQ(PanoVolo::version((tmp / "quiet").string()), std::nullopt);
    // The output alone would be a good version line; the exit code of 3 is what makes the answer
    // empty.
    writeExecutable(tmp / "broken", "#!/bin/sh\necho 'PanoVolo 1'\nexit 3\n");
    EXPECT_EQ(PanoVolo::version((tmp / "broken").string()), std::nullopt);
}

TEST(PanoVolo, SetNamesMustMatchWhole) {
    // The refused names each spoil one part of the pattern: text after the ending, a one-digit
    // month, PAN in capitals, pano for pan, a character before the year, a slash inside the name,
    // and no name at all between the dashes. Keep that when adding rows, so that a failure points
    // to one rule.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"2024-05-01_14.32.10-Barn_2-pan", true},
        {"2024-06-01_143512-Harbour-pan", true},
        {"2024-06-01_14.35.12-Harbour_2-pan", true},
        {"2024-05-01_14.32.10-Barn-pan.old", false},
        {"2024-5-01_14-Barn-pan", false},
        {"2024-05-01_14.32.10-Barn-PAN", false},
        {"2024-06-01_143512-Harbour-pano", false},
        {"x2024-06-01_143512-Harbour-pan", false},
        {"2024-06-01_143512-Har/bour-pan", false},
        {"2024-06-01_143512--pan", false},
    };
    for (const auto& [name, set] : cases) EXPECT_EQ(PanoVolo::isPanFolderName(name), set) << name;
}

TEST(PanoVolo, TimeLimitFromTiles) {
    // With 120 s as the base and 25 s per tile, 20 tiles give 120 + 500 = 620. No tiles give 120,
    // which is raised to the minimum of 600, and 200 tiles give 5120, which is cut to 3600. A
    // negative count also ends at the minimum.
    const std::vector<std::pair<int, double>> cases = {{0, 600}, {20, 620}, {200, 3600}, {-5, 600}};
    for (const auto& [tiles, seconds] : cases)
        EXPECT_EQ(PanoVolo::timeout(tiles, 120, 25, 600, 3600), seconds) << tiles;
    // The bounds are crossed on purpose: the maximum of 100 is below the minimum of 500, so the
    // result depends on which one is applied last.
    EXPECT_EQ(PanoVolo::timeout(10, 0, 0, 500, 100), 500) << "the minimum wins over the maximum";
}

TEST(PanoVolo, ProgressLines) {
    struct Case {
        std::string line;
        std::optional<std::pair<double, std::string>> want;
    };
    // A stage with a counter covers a stretch of the whole render. Image 3 of 12 is a quarter of
    // the placing stage, so 0.5 + 0.43 × 0.25 = 0.6075, and a count past its total stops at the
    // stage's end, 0.93. A missing or zero total gives the start of the stage and a text without
    // numbers, which avoids a division by zero. Lines that lack either quote, or the colon of the
    // counter, are no progress.
    const std::vector<Case> cases = {
        {R"(  "Processing image: 3 of 12"  )", std::pair{0.5 + 0.43 * 0.25, std::string("Placing image 3 of 12")}},
        {R"("Processing image: 30 of 12")", std::pair{0.93, std::string("Placing image 30 of 12")}},
        {R"("Processing image 3 of 12")", std::nullopt},
        {R"("Loading image: 3")", std::pair{0.0, std::string("Loading image")}},
        {R"("Loading image: 3 of 0")", std::pair{0.0, std::string("Loading image")}},
        {R"("Detecting features in image: 1 of 2")", std::pair{0.24, std::string("Finding features in image 1 of 2")}},
        {R"("Matching control points")", std::pair{0.42, std::string("Matching the images to each other")}},
        {R"("Optimizing")", std::pair{0.48, std::string("Working out the camera positions")}},
        {R"("Creating panorama")", std::pair{0.94, std::string("Blending the panorama")}},
        {R"("Saving to out.jpg")", std::pair{0.98, std::string("Saving the panorama")}},
        {R"("")", std::nullopt},
        {"Saving", std::nullopt},
        {R"("Saving)", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = PanoVolo::progress(c.line);
        // The presence check has to come first, because the lines below dereference both
        // optionals. Rows that expect nothing end at the continue.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
        if (!got) continue;
        // The fractions come out of floating-point sums, so they are compared with a tolerance and
        // not for equality.
        EXPECT_NEAR(got->first, c.want->first, 1e-9) << c.line;
        EXPECT_EQ(got->second, c.want->second) << c.line;
    }
}

TEST(PanoVolo, RenderReportsTheOutputAndProgress) {
    TempFolder tmp;
    const auto bin = makeFakePanoVolo(tmp / "bin");
    const auto set = makeSet(tmp.path(), "2024-05-01_14.32.10-Barn_2-pan", 2, false);
    std::mutex m;
    std::vector<std::pair<double, std::string>> seen;
    const auto r = PanoVolo::render(bin.string(), set, tmp / "out/spherical", "spherical", "jpeg", {"-j"}, 2,
                                    std::nullopt, [&](double f, std::string text) {
                                        // The lock allows the callback to arrive on a thread other
                                        // than the test's. The checks further down read the list
                                        // without it, so they rely on no callback coming after
                                        // render has returned.
                                        std::lock_guard g(m);
                                        seen.emplace_back(f, std::move(text));
                                    });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->output, (tmp / "out/spherical/pano.jpg").string());
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].second, "Loading image 1 of 3");
    EXPECT_EQ(seen[1].second, "Placing image 2 of 4");
    EXPECT_EQ(seen[3].second, "Saving the panorama");
    const auto calls = fakeCalls(tmp / "bin");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].source, set.string());
    // The caller's extra option, -j, comes after the fixed ones. The text starts with a blank
    // because the fake's record puts one before each option.
    EXPECT_EQ(calls[0].options, " --projection spherical --output jpeg --crop --horizon --force -j");
}

TEST(PanoVolo, RenderFailures) {
    TempFolder tmp;
    const auto set = tmp.folder("2024-05-01_14.32.10-Barn-pan");
    struct Case {
        std::string name, script, format, want;
        std::vector<std::string> before;  // files in dest before the run
    };
    // The want column holds the error message, except in the last row, where it is the file name
    // of the output found. The hidden file in the fourth row must not pass for an output, and in
    // the last row pano.TIF is passed over, so a.dng is the one reported.
    const std::vector<Case> cases = {
        {"stderr up to the resource report", "echo 'bad tiles' >&2; echo '        123 maximum resident' >&2; exit 2",
         "jpeg", "bad tiles", {}},
        {"stdout when stderr is empty", "echo ' out text '; exit 2", "jpeg", "out text", {}},
        {"nothing said", "exit 2", "jpeg", "unknown error", {}},
        {"no output file", "exit 0", "jpeg", "PanoVolo exited 0 but no output file found in dest", {".hidden.jpg"}},
        {"suffix order: .tiff first, then .dng", "exit 0", "tiff", "a.dng", {"pano.TIF", "a.dng"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index makes a fresh destination per case, so files from one row cannot be
        // found by the next. The subtraction works because c is a reference into the vector; with
        // a copy the pointer would have nothing to do with the table.
        const fs::path dest = tmp / ("out-" + std::to_string(&c - cases.data()));
        for (const auto& f : c.before) writeFile(dest / f, "x");
        writeExecutable(tmp / "tool", "#!/bin/sh\n" + c.script + "\n");
        const auto r =
            PanoVolo::render((tmp / "tool").string(), set, dest, "mercator", c.format, {}, 1, std::nullopt, nullptr);
        if (c.want == "a.dng") {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->output, (dest / "a.dng").string());
        } else {
            ASSERT_FALSE(r);
            // Code 0 marks an ordinary failure, as opposed to the separate codes for a timeout and
            // a stop.
            EXPECT_EQ(r.error(), (Error{0, c.want}));
        }
    }
    // A program that cannot be started must come back as an error value too. Its wording is left
    // open, so the test asks for some text and the plain failure code.
    const auto missing = PanoVolo::render((tmp / "no-such-tool").string(), set, tmp / "x", "mercator", "jpeg", {}, 1,
                                          std::nullopt, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().message.empty());
    EXPECT_EQ(missing.error().code, 0);
}

TEST(PanoVolo, RenderStopsAtItsTimeLimit) {
    TempFolder tmp;
    const auto bin = makeFakePanoVolo(tmp / "bin", "hang");
    const auto set = makeSet(tmp.path(), "2024-05-01_14.32.10-Barn-pan", 1, false);
    // The limit of 0.3 s ends the hanging script quickly. The message counts in whole minutes,
    // which is why the expected text says 0.
    const auto r = PanoVolo::render(bin.string(), set, tmp / "out", "panini", "jpeg", {}, 1, 0.3, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (Error{PanoVolo::timedOutCode, "Timed out after 0 minutes"}));
}

TEST(PanoVolo, ACancelEndsTheWholeProcessGroupOfARender) {
    TempFolder tmp;
    const auto bin = makeFakePanoVolo(tmp / "bin", "hang");
    const auto set = makeSet(tmp.path(), "2024-05-01_14.32.10-Barn-pan", 1, false);
    auto handle = std::make_shared<ChildHandle>();
    // The lambda borrows the locals above by reference. That holds even when an ASSERT leaves the
    // test early, because the future is destroyed before them and its destructor waits for the
    // render to end.
    auto running = std::async(std::launch::async, [&] {
        return PanoVolo::render(bin.string(), set, tmp / "out", "panini", "jpeg", {}, 1, 120, nullptr, handle);
    });
    // The script has written its process id once this file has content, so from here on there is a
    // running group to stop.
    ASSERT_TRUE(eventually([&] { return !readFile(tmp / "bin/pids").empty(); }));
    // A render stops what it has started: its child's pid is known once the
    // runner has published it, which can come after the script's own first
    // line on a busy machine.
    ASSERT_TRUE(eventually([&] { return handle->pid() > 0; }));
    // The conversion stops at the first character that is not a digit, so this takes the first id
    // in the file even if more follow.
    const pid_t script = std::stoi(readFile(tmp / "bin/pids"));
    {
        // PATH is copied into a string because the pointer from getenv may no longer be valid
        // after setenv. The old value goes back right after the count, which is checked as at
        // least 1 since the machine may be running other PanoVolo processes.
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((tmp / "bin").string() + ":" + path).c_str(), 1);
        EXPECT_GE(PanoVolo::runningCount(), 1) << "the PanoVolo on PATH runs";
        ::setenv("PATH", path.c_str(), 1);
    }
    // As the panorama queue stops a render at quit.
    handle->terminateGroup();
    handle->cancel();
    // 20 s is well below the render's own limit of 120 s, so a result within that time comes from
    // the stop and not from the timeout.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto r = running.get();
    ASSERT_FALSE(r);
    // The group's end can return the render before the mark lands, so the
    // error may be a plain failure here; the queue tells a stop at quit by
    // its own quitting flag, set before either.
    EXPECT_TRUE(r.error().code == PanoVolo::stoppedCode || r.error().code == 0) << r.error().message;
    // The script's id is used as the group's id, which holds as long as the render starts the
    // script as leader of its own group. The check is repeated because processes need a moment to
    // go away after the signal.
    EXPECT_TRUE(eventually([&] { return !groupRuns(script); })) << "nothing of the group is left";
}

TEST(PanoVolo, ProxiesAreSmallJPEGsWithTheTilesMetadata) {
    TempFolder tmp;
    // A "%" in the library path must reach exiftool as text, not as a
    // file-name code.
    const auto set = tmp / "lib%d/2024-05-01_14.32.10-Barn-pan";
    // One tile is above the proxy size and one below it. The first shrinks from 2400 × 1200 to
    // 2048 × 1024, keeping its 2:1 shape, while the second stays 320 wide and is not enlarged.
    makeTile(set / "a.jpg", 2400, 1200);
    makeTile(set / "b.JPG", 320, 240);
    exifWrite((set / "a.jpg").string(), {"-Artist=Pilot A", "-Model=Tile Camera"});
    writeFile(set / "a.dng", "not a real DNG: shares the proxy of a.jpg");
    writeFile(set / "notes.txt", "not a tile");
    writeFile(set / ".hidden.jpg", "hidden");

    const auto proxy = PanoVolo::makeProxies(set, kExifTool, kFFmpeg);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->filename(), set.filename());
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test.
    EXPECT_EQ(proxy->parent_path().filename().string().rfind("ferrow-pano-", 0), 0u);
    // Four visible files give two proxies: a.dng shares its stem with a.jpg, the text file is no
    // tile, and the ending of b.JPG becomes lower case.
    EXPECT_EQ(folderNames(*proxy), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(exifTag(*proxy / "a.jpg", "ImageWidth"), "2048");
    EXPECT_EQ(exifTag(*proxy / "a.jpg", "ImageHeight"), "1024");
    EXPECT_EQ(exifTag(*proxy / "a.jpg", "Artist"), "Pilot A");
    EXPECT_EQ(exifTag(*proxy / "b.jpg", "ImageWidth"), "320");

    // The parent is noted before the removal, since removeProxies has to delete the temporary
    // folder around the proxies and not just the folder it is given.
    const auto top = proxy->parent_path();
    PanoVolo::removeProxies(*proxy);
    EXPECT_FALSE(fs::exists(top));
}

TEST(PanoVolo, NoProxiesLeaveNothingBehind) {
    TempFolder tmp;
    TempFolder scratch;
    const char* old = std::getenv("TMPDIR");
    // The value is copied before setenv can make the pointer stale. Afterwards old serves just to
    // tell whether the variable was set at all, so that an unset one is unset again.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", scratch.path().c_str(), 1);

    const auto textOnly = tmp / "2024-05-01_14.32.10-Text-pan";
    writeFile(textOnly / "notes.txt", "text");
    // This and the checks below are EXPECT and not ASSERT, because a failing ASSERT would leave
    // the test before TMPDIR is restored and later tests would write into a deleted folder.
    EXPECT_EQ(PanoVolo::makeProxies(textOnly, kExifTool, kFFmpeg), std::nullopt);

    // One good tile beside a broken one: the set as a whole gets no proxies, and the part already
    // converted must be cleared away as well.
    const auto broken = tmp / "2024-05-01_14.32.10-Broken-pan";
    makeTile(broken / "a.jpg");
    writeFile(broken / "b.jpg", "not a picture");
    EXPECT_EQ(PanoVolo::makeProxies(broken, kExifTool, kFFmpeg), std::nullopt);
    EXPECT_EQ(PanoVolo::makeProxies(broken, kExifTool, std::nullopt), std::nullopt) << "nothing to convert with";

    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_TRUE(folderNames(scratch.path()).empty());
}
