/*
 * Checks the Gyroflow wrapper on two levels. Tables of inputs pin the plain functions that read
 * progress and version output, pick a time limit, find the executable and write the preset, while
 * the render tests run a fake renderer, steered through named settings, against clips in a
 * temporary folder. A render goes from a request through a scratch folder to a result beside the
 * clip, so those tests look at the returned value and also at what is left on disk. Live and
 * running counts, process ids and scratch locks show that stopped or crashed renders leave nothing
 * behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeGyroflow.hpp"
#include "foundation/JSONValue.hpp"
#include "postprocess/Gyroflow.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using test::FakeGyroflow;
using test::TempFolder;
namespace fs = std::filesystem;

namespace {

// Members are built in the order they are declared, and the later ones lie inside `dir`, so it has
// to stay first. It is also destroyed last, after the fake that lives in it.
struct Renders : ::testing::Test {
    TempFolder dir;
    FakeGyroflow fake{dir.path() / "bin"};
    fs::path clips = dir.folder("clips");
    fs::path scratch = dir.folder("scratch");

    fs::path clip(const std::string& name, const std::string& bytes = "clip bytes") {
        return dir.file("clips/" + name, bytes);
    }

    // The scratch root is a folder of the test's own, which lets a test demand that it is empty
    // after a render. Time limit and progress callback keep their defaults until a test sets them.
    Gyroflow::RenderRequest request(const fs::path& source, const fs::path& dest) {
        Gyroflow::RenderRequest r;
        r.binary = fake.path();
        r.source = source;
        r.dest = dest;
        r.style = Gyroflow::smooth();
        r.scratchRoot = scratch;
        return r;
    }
};

// Signal 0 delivers nothing and just asks whether the pid can be signalled. A zombie still answers
// that call, hence the second look at its state.
bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // A zombie nobody reaped yet is gone too.
    const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or a ")", so the search
    // runs from the end. The state letter comes two characters later: in "12 (sh) Z 1" the ")" is
    // at index 6 and the "Z" at 8.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

TEST(Gyroflow, ProgressLinesGiveTheFractionAndTheTimeLeft) {
    using P = std::optional<Gyroflow::Progress>;
    // An empty `expected` means the line is no progress line at all, which differs from a Progress
    // that merely lacks its time left.
    struct Case {
        std::string line;
        P expected;
    };
    // The fraction comes from the frame counts, as the lines without a percentage show: 50/200 is
    // 0.25, and 250/200 would be 1.25 but is held at 1.0. A total of zero gives nothing even with
    // a percentage beside it. Text before the phrase is accepted, another letter case is not.
    const Case cases[] = {
        {"Rendering progress: 50/200 frames (25.00%) ETA 12.5s", Gyroflow::Progress{0.25, 12.5}},
        {"[info] Rendering progress: 50/200 frames", Gyroflow::Progress{0.25, std::nullopt}},
        {"Rendering progress: 250/200 frames", Gyroflow::Progress{1.0, std::nullopt}},
        {"Rendering progress: 3/4 frames ETA 7s", Gyroflow::Progress{0.75, 7.0}},
        // A remaining time that is no number is left out, the fraction stays.
        {"Rendering progress: 1/4 frames ETA 1.2.3s", Gyroflow::Progress{0.25, std::nullopt}},
        {"Rendering progress: 5/0 frames (1.00%)", std::nullopt},
        {"Rendering progress: -5/10 frames", std::nullopt},
        {"rendering progress: 5/10 frames", std::nullopt},
        {"Loading clip", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Gyroflow::progress(c.line), c.expected) << c.line;
}

TEST(Gyroflow, TheTimeLimitGrowsWithTheClipWithinItsBounds) {
    struct Case {
        double clipSeconds;
        Gyroflow::Codec codec;
        double limit;
    };
    // The ProRes rows fit 16 seconds of limit per second of clip: 150 gives 2400, while 150.09
    // would give 2401.44 and still expects 2400, so small excesses are rounded away. Results are
    // held between 1800 and 10800: 1200 seconds would give 19200 and ends at the upper bound, and
    // a negative length ends at the lower one.
    const Case cases[] = {
        {0, Gyroflow::Codec::hevc, 1800},       {60, Gyroflow::Codec::hevc, 1800},
        {112.5, Gyroflow::Codec::hevc, 1800},   {150, Gyroflow::Codec::prores, 2400},
        {150.09, Gyroflow::Codec::prores, 2400}, {1200, Gyroflow::Codec::prores, 10800},
        {7200, Gyroflow::Codec::hevc, 10800},   {7200, Gyroflow::Codec::prores, 10800},
        {-50, Gyroflow::Codec::hevc, 1800},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Gyroflow::timeout(c.clipSeconds, c.codec), c.limit)
            << c.clipSeconds << " " << Gyroflow::rawValue(c.codec);
}

TEST(Gyroflow, VersionIsReadOnlyFromASuccessfulRunNamingGyroflowWithADottedNumber) {
    TempFolder dir;
    struct Case {
        std::string script;
        std::optional<std::string> version;
    };
    // Standard output and standard error both count, and the name may follow other lines. The "v"
    // is optional and dropped from the answer, as is a suffix such as "-beta". A right-looking
    // line is worth nothing when the run exits with 1.
    const Case cases[] = {
        {"echo 'Gyroflow v1.5.4'", "Gyroflow 1.5.4"},
        {"echo 'starting'; echo 'Gyroflow 1.6.0-beta' >&2", "Gyroflow 1.6.0"},
        {"echo 'gyroflow v1.5.4'", std::nullopt},
        {"echo 'Gyroflow v2'", std::nullopt},
        {"echo 'Gyroflow v1.5.4'; exit 1", std::nullopt},
        {"", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A numbered name gives each script its own file, so no case rewrites one that has already
        // been run.
        const auto tool = dir.path() / ("gyroflow" + std::to_string(n++));
        test::writeExecutable(tool, "#!/bin/sh\n" + c.script + "\n");
        EXPECT_EQ(Gyroflow::version(tool), c.version) << c.script;
    }
    // A tool that cannot be started gives the same empty answer as one that prints nothing useful.
    EXPECT_EQ(Gyroflow::version((dir.path() / "missing").string()), std::nullopt);
}

TEST(Gyroflow, LocateFindsTheExecutableOnThePathOrNothing) {
    TempFolder dir;
    FakeGyroflow fake(dir.path() / "bin");
    // The missing folder comes first on purpose: the search has to pass over it and go on to the
    // next one.
    EXPECT_EQ(Gyroflow::locate(std::nullopt, "/nonexistent:" + fake.folder()), fake.path());
    EXPECT_EQ(Gyroflow::locate(std::nullopt, "/nonexistent"), std::nullopt);
    const char* saved = std::getenv("PATH");
    // The value is copied before PATH is changed, because setenv may invalidate the pointer that
    // getenv returned.
    const std::string before = saved ? saved : "";
    ::setenv("PATH", (fake.folder() + ":" + before).c_str(), 1);
    // Called without arguments, the search reads PATH from the environment, where the fake's
    // folder now comes first and so wins over an installed copy.
    EXPECT_EQ(Gyroflow::locate(), fake.path());
    ::setenv("PATH", before.c_str(), 1);
}

TEST(Gyroflow, PresetCarriesTheStyleExactlyWithSortedKeys) {
    TempFolder dir;
    // The space in the folder name is there for the output folder check below, which expects it
    // escaped in the URL.
    const fs::path out = dir.folder("scratch space/out");
    const auto text = Gyroflow::derivedPreset(Gyroflow::smooth(), Gyroflow::Codec::hevc, out, "a-smooth-dstb.mp4",
                                              1920, 1080);
    ASSERT_TRUE(text);
    const auto preset = parseJSONObject(*text);
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->keys(), (std::vector<std::string>{"output", "stabilization", "version"}));
    EXPECT_EQ(preset->getInt("version"), 3);

    const auto stab = preset->getObject("stabilization");
    ASSERT_TRUE(stab);
    // The exact count catches a setting that is added or dropped, which the few values checked
    // below would miss.
    EXPECT_EQ(stab->size(), 22u);
    auto keys = stab->keys();
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // These doubles are compared exactly, so the preset must write enough digits for a parse to
    // give back the same value. Rounding to six places would fail here.
    EXPECT_EQ(stab->getDouble("horizon_lock_amount"), 83.19128787878788);
    EXPECT_EQ(stab->getDouble("frame_readout_time"), 7.386534684321746);
    EXPECT_EQ(stab->getBool("use_gravity_vectors"), false);
    EXPECT_EQ(stab->getInt("max_zoom_iterations"), 5);
    const auto* params = stab->get("smoothing_params")->arrayValue();
    ASSERT_TRUE(params);
    // A vector of pairs keeps the order of the parameters, so the comparison below checks their
    // sequence along with their values.
    std::vector<std::pair<std::string, double>> seen;
    for (const auto& p : *params) {
        const auto* o = p.objectValue();
        ASSERT_TRUE(o);
        EXPECT_EQ(o->keys(), (std::vector<std::string>{"name", "value"}));
        seen.emplace_back(*o->getString("name"), *o->getDouble("value"));
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, double>>{{"smoothness", 0.21097044334975373},
                                                                 {"smoothness_pitch", 0.5},
                                                                 {"smoothness_yaw", 0.5},
                                                                 {"smoothness_roll", 0.5},
                                                                 {"per_axis", 0.0},
                                                                 {"trim_range_only", 1.0},
                                                                 {"max_smoothness", 0.7949712643678162},
                                                                 {"alpha_0_1s", 0.1}}));

    const auto output = preset->getObject("output");
    ASSERT_TRUE(output);
    EXPECT_EQ(output->getString("codec"), "H.265/HEVC");
    EXPECT_EQ(output->getInt("bitrate"), 150);
    EXPECT_EQ(output->getString("codec_options"), "");
    EXPECT_EQ(output->getInt("output_width"), 1920);
    EXPECT_EQ(output->getInt("output_height"), 1080);
    EXPECT_EQ(output->getString("output_filename"), "a-smooth-dstb.mp4");
    // A file URL, its space escaped, ending in "/".
    EXPECT_EQ(output->getString("output_folder"), "file://" + dir.path().string() + "/scratch%20space/out/");

    // ProRes has no bitrate; one side of the size alone writes no size.
    const auto prores = parseJSONObject(
        *Gyroflow::derivedPreset(Gyroflow::rush(), Gyroflow::Codec::prores, out, "a-rush-pres.mov", 1920, 0));
    const auto proresOut = prores->getObject("output");
    EXPECT_EQ(proresOut->getString("codec"), "ProRes");
    for (const char* absent : {"bitrate", "codec_options", "output_width", "output_height"})
        EXPECT_FALSE(proresOut->contains(absent)) << absent;
    // Rush keeps a maximum below its smoothness, as it is.
    const auto rushStabilization = prores->getObject("stabilization");
    // Index 6 is where max_smoothness stands in the smooth preset's list above. The lookup goes by
    // position, so reordering the parameters means changing this index too.
    const auto rushParams = rushStabilization->get("smoothing_params")->arrayValue();
    EXPECT_EQ((*rushParams)[6].objectValue()->getDouble("value"), 0.1);
}

TEST_F(Renders, ARenderPutsItsSingleResultBesideTheClipAndReportsProgress) {
    // The stem has dots of its own, as in "av2.1", so code that cut the name at the first dot
    // would go wrong here.
    const auto source = clip("2026-11-17_09.02.11-av2.1.mp4", "the clip's bytes");
    const auto dest = clips / "2026-11-17_09.02.11-av2.1-smooth-dstb.mp4";
    // The scratch folder is gone once the render returns, so the fake is told to leave its call
    // log and a copy of the preset outside it.
    FakeGyroflow::set("LOG", dir.path() / "calls");
    FakeGyroflow::set("KEEP", dir.path() / "preset.json");
    auto r = request(source, dest);
    std::vector<Gyroflow::Progress> seen;
    r.onProgress = [&](double fraction, std::optional<double> eta) { seen.push_back({fraction, eta}); };

    const auto result = Gyroflow::render(r);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->output, dest);
    EXPECT_GT(result->seconds, 0);
    EXPECT_GT(result->peakMemoryBytes, 0);
    // The fake's output carries the clip's bytes, which shows that the file saved here came out of
    // the renderer's run.
    EXPECT_EQ(test::readFile(dest), "the clip's bytes");
    // The full listing also proves that no temporary file stayed beside the clip.
    EXPECT_EQ(test::folderNames(clips),
              (std::vector<std::string>{"2026-11-17_09.02.11-av2.1-smooth-dstb.mp4", "2026-11-17_09.02.11-av2.1.mp4"}));
    EXPECT_TRUE(test::folderNames(scratch).empty());
    // The first report is zero with no time left, before any estimate exists. The last is a whole
    // 1 with zero seconds to go.
    EXPECT_EQ(seen, (std::vector<Gyroflow::Progress>{{0, std::nullopt}, {0.5, 0.5}, {1, 0.0}}));

    // The renderer was asked for exactly this, and the preset named the result.
    const std::string calls = test::readFile(dir.path() / "calls");
    // The scratch folder's name has a part that differs between renders, so the call is checked
    // from both ends around it.
    EXPECT_TRUE(calls.starts_with(source.string() + " --preset " + scratch.string() + "/ferrow-gyro-")) << calls;
    EXPECT_TRUE(calls.ends_with("/preset.gyroflow -f --stdout-progress\n")) << calls;
    const auto preset = parseJSONObject(test::readFile(dir.path() / "preset.json"));
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->getObject("output")->getString("output_filename"), dest.filename().string());
}

TEST_F(Renders, EachFailureOfTheRendererHasItsOutcomeAndLeavesTheOldResult) {
    const auto source = clip("c-av2.1.mp4", "new");
    const auto dest = clips / "c-av2.1-smooth-dstb.mp4";
    // An older result already stands at the destination, so a failed render that touched it too
    // early would be noticed.
    test::writeFile(dest, "an earlier result");
    struct Case {
        std::string mode;
        std::string detail;
        double timeout;
    };
    // The limit of 60 seconds lies far above the 20 seconds allowed below, so a renderer that was
    // merely left to time out cannot pass for one that was stopped at its fatal line.
    const Case cases[] = {
        {"fail", "Error: cannot decode " + source.string() + " its broken sorry", 60},
        {"fatal", "thread main panicked at index out of bounds src/render.rs:10:5", 60},
        {"two", "Gyroflow made 2 files; expected 1", 60},
    };
    for (const auto& c : cases) {
        FakeGyroflow::set("MODE", c.mode);
        auto r = request(source, dest);
        r.timeout = c.timeout;
        const auto start = std::chrono::steady_clock::now();
        const auto result = Gyroflow::render(r);
        ASSERT_FALSE(result) << c.mode;
        // These failures carry code 0 and differ only in their text. A timeout has a code of its
        // own.
        EXPECT_EQ(result.error(), (Error{0, c.detail})) << c.mode;
        // A fatal line stops the renderer at once, not at its limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.mode;
        EXPECT_EQ(test::readFile(dest), "an earlier result") << c.mode;
        EXPECT_TRUE(test::folderNames(scratch).empty()) << c.mode;
        // Checks the name the destination would have with ".part" added, so an unfinished copy
        // left beside the clip is caught.
        EXPECT_FALSE(fs::exists(dest.string() + ".part")) << c.mode;
    }
    // Failed renders must leave the live count as well, or they would go on being counted as
    // running.
    EXPECT_EQ(Gyroflow::liveCount(), 0u);

    // A render that succeeds takes the old result's place.
    FakeGyroflow::clear("MODE");
    EXPECT_TRUE(Gyroflow::render(request(source, dest)));
    EXPECT_EQ(test::readFile(dest), "new");
}

TEST_F(Renders, AHangIsStoppedAtItsLimitWithItsWholeProcessGroup) {
    const auto source = clip("h-av2.1.mp4");
    FakeGyroflow::set("MODE", "hang");
    FakeGyroflow::set("PIDS", dir.path() / "pids");
    // The limit must pass after the fake has started its group; a machine
    // too busy to start it within a second gets a longer limit.
    std::string pid;
    // The loop ends at the first limit that let the fake write its pid. An attempt that timed out
    // too early leaves the file empty and is repeated with more time.
    for (const int limit : {1, 5, 30}) {
        auto r = request(source, clips / "h-av2.1-rush-dstb.mp4");
        r.timeout = limit;
        const auto result = Gyroflow::render(r);
        ASSERT_FALSE(result);
        // The message counts whole minutes, so each of these limits reads as 0: even 30 seconds is
        // less than one minute.
        EXPECT_EQ(result.error(), (Error{Gyroflow::timedOutCode, "Timed out after 0 minutes"}));
        pid = test::readFile(dir.path() / "pids");
        if (!pid.empty()) break;
    }
    ASSERT_FALSE(pid.empty());
    // The member that ignores SIGTERM went with its leader.
    EXPECT_TRUE(test::eventually([&] { return gone(std::stoi(pid)); }, 3));
    EXPECT_FALSE(fs::exists(clips / "h-av2.1-rush-dstb.mp4"));
    EXPECT_TRUE(test::folderNames(scratch).empty());
}

TEST_F(Renders, StopAllEndsARunningRenderAsAFailure) {
    const auto source = clip("s-av2.1.mp4");
    // The fake creates the first file when it begins and waits for the second, which this test
    // never makes. The render therefore runs until it is stopped.
    FakeGyroflow::set("STARTED", dir.path() / "started");
    FakeGyroflow::set("WAIT", dir.path() / "never");
    // Rendering blocks its caller, so it runs on a thread of its own. The lambda refers to locals
    // of this test, and a future from std::async waits in its destructor, so they outlive the
    // render even if an ASSERT returns early.
    auto pending = std::async(std::launch::async, [&] { return Gyroflow::render(request(source, clips / "s.mp4")); });
    ASSERT_TRUE(test::eventually([&] { return fs::exists(dir.path() / "started"); }));
    EXPECT_EQ(Gyroflow::liveCount(), 1u);
    // The fake's wait loop forks for each pause: for a moment the fork runs
    // the fake too.
    EXPECT_TRUE(test::eventually([&] { return Gyroflow::runningCount(fake.path()) == 1; }));
    // A stop reaches a render whose child's pid is known; on a busy machine
    // the runner may publish it after the fake has begun, so the stop is
    // sent until the render ends.
    ASSERT_TRUE(test::eventually([&] {
        Gyroflow::stopAll();
        return pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    const auto result = pending.get();
    ASSERT_FALSE(result);
    // A stop is reported with the general code 0, not with the timeout's code.
    EXPECT_EQ(result.error(), (Error{0, "Gyroflow stopped with an error"}));
    EXPECT_EQ(Gyroflow::liveCount(), 0u);
    // The process may outlast the render's return by a moment, so the count is polled.
    EXPECT_TRUE(test::eventually([&] { return Gyroflow::runningCount(fake.path()) == 0; }));
}

TEST_F(Renders, ScratchAndSaveFailuresAreReported) {
    const auto source = clip("f-av2.1.mp4");
    // A scratch root that is a file.
    auto r = request(source, clips / "f-smooth-dstb.mp4");
    // No folder can be made beneath a regular file, so this fails before the renderer has any work
    // to do.
    r.scratchRoot = dir.file("a file", "x");
    const auto noScratch = Gyroflow::render(r);
    ASSERT_FALSE(noScratch);
    EXPECT_EQ(noScratch.error().message, "Cannot make a scratch folder");
    // A destination whose folder is gone: the result cannot be saved.
    const auto result = Gyroflow::render(request(source, dir.path() / "missing/f-smooth-dstb.mp4"));
    ASSERT_FALSE(result);
    // Just the start is compared, because the rest gives the particular cause.
    EXPECT_TRUE(result.error().message.starts_with("Cannot save the result: ")) << result.error().message;
    // Here the renderer did its work and the saving failed, and the scratch folder must be removed
    // on that path too.
    EXPECT_TRUE(test::folderNames(scratch).empty());
}

TEST_F(Renders, TheMotionProbeAnswersFromTheExportedSourceAndLeavesNoFile) {
    const auto source = clip("p-av2.1.mp4");
    const fs::path tmp = dir.folder("tmp");
    const char* saved = std::getenv("TMPDIR");
    // Copied before TMPDIR changes. The probe's temporary files then land in an empty folder of
    // the test's own, where a leftover shows.
    const std::string before = saved ? saved : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    struct Case {
        std::string detected;
        bool answer;
    };
    for (const Case& c : {Case{"DJI Avata 2", true}, Case{"", false}}) {
        // The setting is what the fake reports as the detected source. A name means the clip has
        // motion data to work with, an empty one means it has none.
        FakeGyroflow::set("SOURCE", c.detected);
        EXPECT_EQ(Gyroflow::canStabilize(fake.path(), source, 30), c.answer) << c.detected;
        EXPECT_TRUE(test::folderNames(tmp).empty());
    }
    // A probe that fails, or a tool that is not there, answers false.
    test::writeExecutable(dir.path() / "failing", "#!/bin/sh\nexit 3\n");
    EXPECT_FALSE(Gyroflow::canStabilize((dir.path() / "failing").string(), source, 30));
    EXPECT_FALSE(Gyroflow::canStabilize((dir.path() / "missing").string(), source, 30));
    EXPECT_TRUE(test::folderNames(tmp).empty());
    // A variable that was absent must be unset again: an empty TMPDIR is not the same as none.
    if (saved) {
        ::setenv("TMPDIR", before.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

// After a crash the scratch folders of this app's renders are swept, and
// nothing else: not a render that runs (its lock is held), not a folder
// being made (no lock yet, and recent), not a link, not another name.
TEST(GyroflowScratch, AStaleScratchFolderIsSweptAndNothingElse) {
    TempFolder t;
    const fs::path root = t / "tmp";
    // The folder gets a nested file, so sweeping it has to remove a whole tree.
    const auto folder = [&](const std::string& uuid) {
        const fs::path f = root / ("ferrow-gyro-" + uuid);
        fs::create_directories(f / "out");
        std::ofstream(f / "out/partial.mp4") << "half a render";
        return f;
    };
    const fs::path crashed = folder("11111111-1111-4111-8111-111111111111");
    // The lock file exists but nobody holds a lock on it. That is how a crash looks, since the
    // kernel drops a flock when its holder ends.
    std::ofstream(crashed / Gyroflow::kScratchLock) << "";
    const fs::path running = folder("22222222-2222-4222-8222-222222222222");
    // A flock belongs to the open file description, so the sweep's own open of this file conflicts
    // with it even within one process. The descriptor has to stay open until the first sweep has
    // been checked.
    const int held = ::open((running / Gyroflow::kScratchLock).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const fs::path beingMade = folder("33333333-3333-4333-8333-333333333333");
    const fs::path old = folder("44444444-4444-4444-8444-444444444444");
    // The time is set last because creating entries in the folder would renew it. Without a lock
    // file, age alone separates this folder from the one being made.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(48));
    const fs::path elsewhere = t / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep.txt") << "keep";
    // The link's name has the right form, so nothing but its being a link can spare it. Following
    // it would delete the folder it points to.
    fs::create_directory_symlink(elsewhere, root / "ferrow-gyro-55555555-5555-4555-8555-555555555555");
    const fs::path otherName = root / "ferrow-gyro-notes";
    fs::create_directories(otherName);

    // The two are the crashed folder, whose lock is free, and the old one without a lock.
    EXPECT_EQ(Gyroflow::sweepScratch(root), 2);
    EXPECT_FALSE(fs::exists(crashed));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(running / "out/partial.mp4"));
    EXPECT_TRUE(fs::exists(beingMade / "out/partial.mp4"));
    EXPECT_TRUE(fs::is_symlink(root / "ferrow-gyro-55555555-5555-4555-8555-555555555555"));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
    EXPECT_TRUE(fs::exists(otherName));
    ::close(held);
    // Its render gone, the folder it held is swept too.
    EXPECT_EQ(Gyroflow::sweepScratch(root), 1);
    EXPECT_FALSE(fs::exists(running));
}

