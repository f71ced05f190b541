/*
 * These tests run full-resolution exports through a real PanoramaQueue, with a shell script in
 * place of PanoVolo. Rig supplies what the queue would otherwise take from the machine: the
 * program's path, the memory probes, the clock and the log. A test sets limits or probes, calls
 * requestExport, and then polls exportStates with eventually, since rendering goes on in the
 * background. After that it checks the files under the export root, the log lines and the calls
 * recorded by the script. Time in the queue moves when a test advances the clock.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "PanoFixtures.hpp"
#include "postprocess/PanoramaQueue.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"
#include "support/Sizes.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using namespace ferrow::test;
using ExportPhase = PanoramaQueue::ExportPhase;

namespace {

// Besides naming the set's folder, this is the name of its folder under the export root and the
// start of each exported file's name, so expected paths are built from it.
const std::string kHarbour = "2024-06-01_143512-Harbour-pan";

// A queue with its surroundings. The mutex, the log lines, the clock and the temporary folder are
// declared before q, so they are destroyed after it and its callbacks can use them until the queue
// is gone. The callbacks hold this, so a Rig has to stay where it was built.
struct Rig {
    TempFolder tmp;
    std::mutex m;
    std::vector<std::string> lines;
    // Atomic because the test advances it while the queue may be reading it from a thread of its
    // own.
    std::atomic<long long> clock{1'800'000'000};
    PanoramaQueue q;
    fs::path set;
    fs::path root;

    explicit Rig(const std::string& mode = "ok") {
        makeFakePanoVolo(tmp / "bin", mode);
        set = makeSet(tmp / "Catalog", kHarbour, 3, false);
        root = tmp.folder("Exports");
        // A local copy which the lambda takes by value, as the variable itself ends with the
        // constructor.
        const fs::path bin = tmp / "bin/PanoVolo";
        q.binary = [bin] { return std::optional<std::string>(bin.string()); };
        // An idle machine with plenty of memory, so that admission does not hold renders back
        // unless a test replaces one of these probes.
        q.probes.ramBytes = [] { return 64 * test::kGiB; };
        q.probes.freeMemoryPct = [] { return 80; };
        q.probes.swapUsedGB = [] { return 0.0; };
        q.probes.externalRenders = [] { return 0; };
        q.now = [this] { return PanoramaQueue::TimePoint(std::chrono::seconds(clock.load())); };
        q.log = [this](const std::string& line) {
            std::lock_guard g(m);
            lines.push_back(line);
        };
    }
    // Returns a copy made under the lock, so callers can compare and index it while the queue goes
    // on logging.
    std::vector<std::string> log() {
        std::lock_guard g(m);
        return lines;
    }
    // The index follows the list of exports, and at() throws when there is no such entry, so call
    // this after a request has been accepted.
    ExportPhase phaseOf(std::size_t i) { return q.exportStates().at(i).phase; }
};

}  // namespace

TEST(PanoramaExports, FormatsFromThePreference) {
    // An unknown preference, an empty one or one shaped like a path falls back to DNG, so that
    // text from the settings does not reach a file name or an option.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"dng", {"dng"}},   {"tiff", {"tiff"}},  {"both", {"dng", "tiff"}},
        {"png", {"dng"}},   {"", {"dng"}},       {"../../x", {"dng"}},
    };
    for (const auto& [preference, formats] : cases)
        EXPECT_EQ(PanoramaQueue::exportFormats(preference), formats) << preference;
}

TEST(PanoramaExports, RequestsQueueOncePerFormatInOrder) {
    Rig r;
    // A paused queue keeps the exports waiting, which is what makes the positions and phases below
    // stable.
    r.q.setPaused(true);
    EXPECT_EQ(r.q.requestExport(r.set.string(), "spherical", {"dng", "tiff"}, r.root), 2);
    // The return value counts the exports added, so asking again for two that are still waiting
    // gives 0.
    EXPECT_EQ(r.q.requestExport(r.set.string(), "spherical", {"dng", "tiff"}, r.root), 0);
    EXPECT_EQ(r.q.requestExport(r.set.string(), "mercator", {"tiff"}, r.root), 1);
    // Names that would land outside the export folder, or formats PanoVolo
    // is not asked for, are turned away.
    EXPECT_EQ(r.q.requestExport(r.set.string(), "../../spherical", {"dng"}, r.root), 0);
    EXPECT_EQ(r.q.requestExport(r.set.string(), "spherical", {"png", "../x"}, r.root), 0);
    // The folder name does not have the shape of a panorama set, which is enough for the request
    // to be turned away.
    EXPECT_EQ(r.q.requestExport((r.tmp / "Holiday").string(), "spherical", {"dng"}, r.root), 0);

    // Three exports make two lines, because a line stands for a request and lists its formats. The
    // refused requests leave no line, which the comparison of the whole list also checks.
    const std::vector<std::string> requested = {
        "PANORAMA ▶ " + kHarbour + " spherical: full-resolution render queued (DNG + TIFF)",
        "PANORAMA ▶ " + kHarbour + " mercator: full-resolution render queued (TIFF)"};
    EXPECT_TRUE(eventually([&] { return r.log() == requested; })) << r.log().size();
    const auto states = r.q.exportStates();
    ASSERT_EQ(states.size(), 3u);
    // An id joins the set's path, the projection and the format, so each combination can be
    // waiting just once.
    EXPECT_EQ(states[0].id, r.set.string() + "|spherical|dng");
    EXPECT_EQ(states[1].id, r.set.string() + "|spherical|tiff");
    EXPECT_EQ(states[2].id, r.set.string() + "|mercator|tiff");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(states[i].position, i + 1);
        EXPECT_EQ(states[i].set, kHarbour);
        EXPECT_EQ(states[i].phase, ExportPhase::queued);
        EXPECT_EQ(states[i].progress, 0);
        EXPECT_EQ(states[i].detail, "");
    }
}

TEST(PanoramaExports, ATIFFLandsBesideItsSetReplacingTheOldOneByRename) {
    Rig r;
    // The format is called tiff in requests and ids, but the exported file ends in .tif.
    const auto target = r.root / kHarbour / (kHarbour + "-spherical.tif");
    writeFile(target, "an older export");
    EXPECT_EQ(r.q.requestExport(r.set.string(), "spherical", {"tiff"}, r.root), 1);
    ASSERT_TRUE(eventually([&] { return r.phaseOf(0) == ExportPhase::done; }, 30));

    const auto state = r.q.exportStates().at(0);
    EXPECT_EQ(state.detail, target.string());
    EXPECT_EQ(state.progress, 1);
    EXPECT_EQ(readFile(target), std::string(1000, 'x')) << "the stand-in's output is the first tile";
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // A rename keeps the inode number, while a copy would get a new one. The script noted the
    // number of the file it wrote, with a line break at the end, hence the added one here.
    EXPECT_EQ(std::to_string(st.st_ino) + "\n", readFile(r.tmp / "bin/last-inode")) << "moved, not copied";
    EXPECT_EQ(folderNames(r.root / kHarbour), (std::vector<std::string>{kHarbour + "-spherical.tif"}))
        << "the working folder is gone";
    const auto calls = fakeCalls(r.tmp / "bin");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].source, r.set.string());
    // The render works in a hidden folder next to the target. Being under the same parent keeps
    // both on one file system, which a rename needs, and the older export stays whole until the
    // new one is ready.
    EXPECT_EQ(calls[0].dest, (r.root / kHarbour / ".render-spherical-tiff").string());
    EXPECT_EQ(calls[0].options, " --projection spherical --output tiff --crop --horizon --force");
    // The done phase can be visible before its log line has been written, so the line is waited
    // for separately.
    ASSERT_TRUE(eventually([&] { return r.log().size() == 2; }));
    const auto log = r.log();
    // The time taken varies from run to run, so the text before and after it is checked and the
    // number is left out.
    EXPECT_EQ(log[1].rfind("PANORAMA ▶ " + kHarbour + " spherical TIFF: exported in ", 0), 0u) << log[1];
    EXPECT_NE(log[1].find(" s → " + target.string()), std::string::npos) << log[1];
    EXPECT_EQ(r.q.counts(), (PanoramaQueue::Counts{0, 0}));
}

TEST(PanoramaExports, AFailedExportLeavesTheOlderFileAndCanBeAskedAgain) {
    Rig r("fail");
    const auto target = r.root / kHarbour / (kHarbour + "-mercator.dng");
    writeFile(target, "an older export");
    r.q.requestExport(r.set.string(), "mercator", {"dng"}, r.root);
    ASSERT_TRUE(eventually([&] { return r.phaseOf(0) == ExportPhase::failed; }, 30));
    EXPECT_EQ(r.q.exportStates().at(0).detail, "bad tiles");
    EXPECT_EQ(readFile(target), "an older export");
    EXPECT_TRUE(eventually([&] { return r.log().back() == "PANORAMA ▶ " + kHarbour + " mercator DNG: FAILED — bad tiles"; }));

    // Writes a working script over the failing one. The queue's binary callback still gives the
    // same path, so the next render picks it up.
    makeFakePanoVolo(r.tmp / "bin", "ok");
    EXPECT_EQ(r.q.requestExport(r.set.string(), "mercator", {"dng"}, r.root), 1) << "a failed export is replaced";
    // The new request takes the place of the failed entry; a second entry would show the same
    // export twice.
    ASSERT_EQ(r.q.exportStates().size(), 1u);
    ASSERT_TRUE(eventually([&] { return r.phaseOf(0) == ExportPhase::done; }, 30));
    EXPECT_EQ(readFile(target), std::string(1000, 'x'));
}

TEST(PanoramaExports, ProgressAndPlaceInLine) {
    // In this mode the script waits until a file named open appears in its folder, so the test
    // decides when renders finish.
    Rig r("gate");
    r.q.limits.maxParallel = 1;
    r.q.requestExport(r.set.string(), "spherical", {"dng"}, r.root);
    // Waiting for the first export to start before asking for more fixes which one holds the
    // single place and which two stand in line.
    ASSERT_TRUE(eventually([&] { return r.phaseOf(0) == ExportPhase::rendering; }));
    r.q.requestExport(r.set.string(), "panini", {"dng", "tiff"}, r.root);

    r.clock += 60;
    auto states = r.q.exportStates();
    ASSERT_FALSE(states.empty());
    // Position 0 means rendering; the waiting exports count from 1.
    EXPECT_EQ(states[0].position, 0);
    EXPECT_EQ(states[1].position, 1);
    EXPECT_EQ(states[2].position, 2);
    EXPECT_DOUBLE_EQ(states[0].progress, 0.5) << "60 s of the 120 s expected for a set never previewed";
    EXPECT_EQ(states[0].detail, "Starting PanoVolo · 1:00 elapsed");
    // 200 s have now passed, which is 3:20. Against the expected 120 s that would be more than the
    // whole, so the estimate stops at 0.95 until the render really ends.
    r.clock += 140;
    ASSERT_FALSE(r.q.exportStates().empty());
    EXPECT_DOUBLE_EQ(r.q.exportStates()[0].progress, 0.95);
    EXPECT_EQ(r.q.exportStates()[0].detail, "Starting PanoVolo · 3:20 elapsed");

    writeFile(r.tmp / "bin/open", "");
    // With one render at a time, the last in line being done means the two before it have finished
    // too. The open file stays in place, so it lets all three through.
    ASSERT_TRUE(eventually([&] { return r.phaseOf(2) == ExportPhase::done; }, 30));
    EXPECT_EQ(folderNames(r.root / kHarbour),
              (std::vector<std::string>{kHarbour + "-panini.dng", kHarbour + "-panini.tif",
                                        kHarbour + "-spherical.dng"}));
}

TEST(PanoramaExports, ReportedProgressIsShownWhileRendering) {
    // The script written below replaces the one Rig made, before a request can start it. It finds
    // its destination as the last argument: the shell fills in the argument count first, so with
    // nine arguments eval sees DEST=${9}.
    Rig r;
    // A stand-in that reports a stage, then waits to be let go.
    writeExecutable(r.tmp / "bin/PanoVolo",
                    "#!/bin/sh\nprintf '\"Processing image: 3 of 12\"\\n' >&2\n"
                    "while [ ! -e '" + (r.tmp / "bin/open").string() + "' ]; do sleep 0.02; done\n"
                    "eval DEST=\\${$#}\nmkdir -p \"$DEST\"; echo x > \"$DEST/p.dng\"\n");
    r.q.requestExport(r.set.string(), "spherical", {"dng"}, r.root);
    ASSERT_TRUE(eventually([&] {
        const auto states = r.q.exportStates();
        // Just the start is compared, as the elapsed time follows the dot.
        return !states.empty() && states[0].detail.rfind("Placing image 3 of 12 · ", 0) == 0;
    }));
    ASSERT_FALSE(r.q.exportStates().empty());
    // The clock has not moved, so an estimate from time would be 0. The value 0.6075 can therefore
    // only come from the stage the script reported.
    EXPECT_NEAR(r.q.exportStates()[0].progress, 0.5 + 0.43 * 0.25, 1e-9);
    writeFile(r.tmp / "bin/open", "");
    ASSERT_TRUE(eventually([&] { return r.phaseOf(0) == ExportPhase::done; }, 30));
}

TEST(PanoramaExports, TooLargeForTheBudgetFailsAtOnce) {
    Rig r;
    // A full render needs at least 11 GiB under the default limits, so no wait could make it fit
    // into 10.5 GiB. That is why the export fails at once instead of staying in line.
    r.q.probes.ramBytes = [] { return 15 * test::kGiB; };  // a budget of 10.5 test::kGiB
    r.q.requestExport(r.set.string(), "spherical", {"dng"}, r.root);
    ASSERT_TRUE(eventually([&] { return r.phaseOf(0) == ExportPhase::failed; }));
    ASSERT_FALSE(r.q.exportStates().empty());
    EXPECT_EQ(r.q.exportStates()[0].detail, "needs more memory than this computer's render budget");
    EXPECT_EQ(r.log().size(), 1u) << "only the request is logged";
    EXPECT_TRUE(fakeCalls(r.tmp / "bin").empty());
}

TEST(PanoramaExports, PreviewsGoFirst) {
    Rig r;
    std::atomic<int> foreign{3};  // someone else's renders fill the machine
    // Three foreign renders keep both jobs from starting, so the preview and the export are known
    // to be waiting together before the count drops to 0 and the queue has to choose.
    r.q.probes.externalRenders = [&] { return foreign.load(); };
    r.q.fastPreviews = false;
    // One projection means one preview render, which is why exactly two calls are expected at the
    // end.
    r.q.projections = {"spherical"};
    r.q.limits.maxParallel = 1;  // the export cannot run beside the preview
    const auto other = makeSet(r.tmp / "Catalog", "2024-06-02_09-Bay-pan", 2, false);
    r.q.enqueue({other.string()});
    r.q.requestExport(r.set.string(), "spherical", {"dng"}, r.root);
    // The preview has to be in the queue before the machine is freed; otherwise the export might
    // start simply because it was alone.
    ASSERT_TRUE(eventually([&] { return r.q.snapshot().size() == 1; }));
    foreign = 0;
    ASSERT_TRUE(eventually([&] { return r.phaseOf(0) == ExportPhase::done; }, 30));
    const auto calls = fakeCalls(r.tmp / "bin");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(fs::path(calls[0].source).filename(), "2024-06-02_09-Bay-pan") << "the preview went first";
}
