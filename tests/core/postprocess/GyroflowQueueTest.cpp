/*
 * Exercises the stabilising queue against a scripted Gyroflow: first the pure rules for choosing,
 * naming and finding clips, then jobs carried out by the queue's background worker. The fixture's
 * callbacks read and write its own members, so a test steers the worker through free space,
 * yielding or the running count, and watches it through the recorded log, the change count and
 * snapshots. The fake tool reads its settings file at every run, so a setting must be in place
 * before the run it is meant to shape. Since the worker runs beside the test, outcomes are awaited
 * with `eventually` before they are asserted.
 */
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeGyroflow.hpp"
#include "platform/StatVFS.hpp"
#include "postprocess/GyroflowQueue.hpp"
#include "support/Eventually.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using test::FakeGyroflow;
using test::TempFolder;
namespace fs = std::filesystem;
using Q = GyroflowQueue;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A queue over the fake Gyroflow, with its log and notices recorded.
struct QueueTest : ::testing::Test {
    // Has to stay the first member: `fake` and `clips` are built from it, and members are
    // initialised in the order declared and destroyed in reverse, so the folder also outlives
    // them.
    TempFolder dir;
    FakeGyroflow fake{dir.path() / "bin"};
    fs::path clips = dir.folder("clips");
    // Guards `lines`, which the log callback may extend from the worker while the test reads or
    // clears it.
    std::mutex lock;
    std::vector<std::string> lines;
    std::atomic<int> changes = 0;
    // 2^50 bytes, one pebibyte, so the check for room passes unless a test lowers the figure.
    std::atomic<std::int64_t> free = std::int64_t{1} << 50;
    std::atomic<bool> yield = false;
    std::atomic<int> running = 0;

    // The callbacks capture the fixture through `this`, so a queue built from them must not
    // outlive it. A new set is returned at every call, which lets a test replace single callbacks
    // before it builds its queue.
    Q::Services services() {
        Q::Services s;
        s.binary = [this]() -> std::optional<std::string> { return fake.path(); };
        s.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(lock);
            lines.push_back(line);
        };
        s.onChange = [this] { ++changes; };
        s.freeBytes = [this](const fs::path&) { return free.load(); };
        s.shouldYield = [this] { return yield.load(); };
        s.runningCount = [this](const std::string&) { return running.load(); };
        // Polling every 20 ms fits about 15 polls into the 0.3 s during which a held job is
        // watched further down.
        s.pollSeconds = 0.02;
        return s;
    }

    // Returns a copy taken under the lock, so a test can walk through the lines while the worker
    // goes on logging.
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }

    // The bytes are not real video, yet jobs over such files still reach Done with the fake. Tests
    // make a real clip with ffmpeg where duration or tags matter.
    fs::path clip(const std::string& name, const std::string& bytes = "clip") { return dir.file("clips/" + name, bytes); }

    // A job being rendered counts as pending just like a queued one, so zero means both kinds are
    // gone. The worker may still have its closing notice to send at that moment.
    static bool settled(const Q& queue) { return queue.pending() == 0; }
};

// The phases are separate types held in one variant, so a test names the state it expects as a
// type, as in `is<Q::Done>(job)`.
template <class P>
bool is(const Q::Job& job) {
    return std::holds_alternative<P>(job.phase);
}

// Other phases carry no reason and give an empty string, so matching an expected text also proves
// that the job failed or was skipped, but not which of the two.
std::string why(const Q::Job& job) {
    if (const auto* f = std::get_if<Q::Failed>(&job.phase)) return f->why;
    if (const auto* s = std::get_if<Q::Skipped>(&job.phase)) return s->why;
    return {};
}

}  // namespace

TEST(GyroflowQueueRules, WhichFilesAreClipsAndHowResultsAreNamed) {
    // `nullopt` means the file may be queued. `.MOV` and `-PRES` show that letter case does not
    // matter, and `._a.mp4` that a good extension does not save a dot file.
    const std::vector<std::pair<std::string, std::optional<std::string>>> eligibility = {
        {"/c/2026-11-17_09.02.11-av2.1.mp4", std::nullopt},
        {"/c/clip.MOV", std::nullopt},
        {"/c/a.osv", "not a plain video file"},
        {"/c/noext", "not a plain video file"},
        {"/c/a-smooth-dstb.mp4", "already a stabilized result"},
        {"/c/a-rush-PRES.mov", "already a stabilized result"},
        {"/c/._a.mp4", "not a clip"},
        {"/c/DJI_0001_LRF.mp4", "small preview copy the drone saves beside each clip (LRF)"},
        {"/c/2026-11-17_09.02.11-av360.1.mp4", "360\u00b0 footage is stabilized in DJI Studio"},
        {"/c/2026-11-17_09.02.11-ggl3-x.mp4", "Goggles recordings have no motion data"},
    };
    for (const auto& [file, reason] : eligibility) EXPECT_EQ(Q::ineligibility(file), reason) << file;

    const fs::path clip = "/c/2026-11-17_09.02.11-av2.1.mp4";
    EXPECT_EQ(Q::destination(clip, Gyroflow::smooth(), Gyroflow::Codec::hevc),
              "/c/2026-11-17_09.02.11-av2.1-smooth-dstb.mp4");
    // A trailing `-org` is dropped from the name, so this clip and the one above lead to the same
    // result file.
    EXPECT_EQ(Q::destination("/c/2026-11-17_09.02.11-av2.1-org.mp4", Gyroflow::smooth(), Gyroflow::Codec::hevc),
              "/c/2026-11-17_09.02.11-av2.1-smooth-dstb.mp4");
    // The codec decides both the last suffix and the container: hevc gives `-dstb.mp4`, prores
    // gives `-pres.mov`.
    EXPECT_EQ(Q::destination(clip, Gyroflow::rush(), Gyroflow::Codec::prores),
              "/c/2026-11-17_09.02.11-av2.1-rush-pres.mov");

    // The cases fit a code read from the fourth hyphen-separated field of the name without its
    // extension, empty fields not counted, then cut at the dot and lowercased. `a--b-c-d` splits
    // into a, b, c, d and gives `d`; `a--b-c` has three fields and gives nothing. Empty pieces
    // between dots are passed over too, so `.x.y` gives `x` and a field of dots alone gives
    // nothing.
    const std::vector<std::pair<std::string, std::string>> codes = {
        {"2026-11-17_09.02.11-av2.1.mp4", "av2"}, {"2026-11-17_09.02.11-NEO2.3.MP4", "neo2"},
        {"a--b-c-d.mp4", "d"}, {"a--b-c.mp4", ""},                      {"a-b-c-.x.y.mp4", "x"},
        {"a-b-c-....mp4", ""},                    {"DJI_0001.MP4", ""},
    };
    for (const auto& [name, code] : codes) EXPECT_EQ(Q::cameraCode(name), code) << name;

    const std::vector<std::string> card = {
        "/s/2026-11-17_09.02.11-av2.1.mp4",     "/s/2026-11-17_09.02.11-av2.1_LRF.mp4",
        "/s/2026-11-17_09.02.11-av2.1-smooth-dstb.mp4", "/s/2026-11-17_09.05.00-ne2.2.MOV",
        "/s/2026-11-17_09.05.00-mini4.1.mp4",   "/s/2026-11-17_09.06.00-av2.1.jpg",
        "/s/av2-clip.mp4",                      "/s/2026-11-17_09.07.00-av360.1.osv",
        "/s/2026-11-17_09.08.00-x.1.INSV",
    };
    // The camera code decides as well as the extension: the mini4 clip is an ordinary mp4 and is
    // still left out. `av2-clip.mp4` is left out too, because its `av2` does not stand where a
    // camera code belongs.
    EXPECT_EQ(Q::autoClips(card), (std::vector<fs::path>{"/s/2026-11-17_09.02.11-av2.1.mp4",
                                                          "/s/2026-11-17_09.05.00-ne2.2.MOV"}));
    // Here the extension decides, in either letter case: the `.INSV` file is taken although its
    // code is just `x`.
    EXPECT_EQ(Q::studioFiles(card), (std::vector<fs::path>{"/s/2026-11-17_09.07.00-av360.1.osv",
                                                            "/s/2026-11-17_09.08.00-x.1.INSV"}));
}

TEST(GyroflowQueueRules, ScanFindsTheClipsBelowAFolderNewestFirst) {
    TempFolder dir;
    // Four of these must stay out: the two files whose names start with a dot, the clip inside a
    // hidden folder, and the text file.
    for (const char* name : {"a/2026-01-01_1-av2.1.mp4", "a/b/2026-03-01_1-av2.1.MOV", "2026-02-01_1-av2.1.mp4",
                             "a/._2026-04-01.mp4", ".hidden/2026-05-01.mp4", "a/.2026-06-01.mp4", "a/notes.txt"})
        dir.file(name, "x");
    // The link bears the newest date of all, so following it would put it at the head of the
    // result.
    dir.link("a/2026-07-01-link.mp4", dir.path() / "2026-02-01_1-av2.1.mp4");
    // Newest goes by the date in the file name. The March clip leads although the February one was
    // written after it, and the January clip comes last although its folder would sort it ahead of
    // the top-level file.
    EXPECT_EQ(Q::scan(dir.path()), (std::vector<fs::path>{dir.path() / "a/b/2026-03-01_1-av2.1.MOV",
                                                           dir.path() / "2026-02-01_1-av2.1.mp4",
                                                           dir.path() / "a/2026-01-01_1-av2.1.mp4"}));
    // A folder that does not exist gives an empty list, with no exception for the caller to
    // handle.
    EXPECT_TRUE(Q::scan(dir.path() / "missing").empty());
}

TEST(GyroflowQueueRules, DurationsComeFromFFprobe) {
    TempFolder dir;
    const std::string clip = (dir.path() / "one.mp4").string();
    test::makeSizedClip(clip, 1.0);
    EXPECT_NEAR(Q::durationSeconds(clip, test::kFFprobe), 1.0, 0.05);
    EXPECT_NEAR(Q::durationSeconds(clip), 1.0, 0.05);
    // 60 is the fallback when no duration can be read, the same for a file that is not video and
    // for one that is missing, so callers get a usable number either way.
    EXPECT_EQ(Q::durationSeconds(dir.file("not-a-clip.mp4", "text"), test::kFFprobe), 60);
    EXPECT_EQ(Q::durationSeconds(dir.path() / "missing.mp4", test::kFFprobe), 60);
}

TEST_F(QueueTest, AFinishedCardsClipIsRenderedBesideItsSource) {
    const std::string source = (clips / "2026-11-17_09.02.11-av2.1.mp4").string();
    test::makeSizedClip(source, 1.0);
    Q::Services s = services();
    s.freeBytes = nullptr;  // the real free space of the folder
    Q queue(s);
    const auto added = queue.enqueue({source}, {Gyroflow::smooth()}, Gyroflow::Codec::hevc);
    // The first value is the number of jobs added, the second the list of refused names with their
    // reasons; comparing the whole value also proves that nothing was refused.
    EXPECT_EQ(added, (Q::Enqueued{1, {}}));
    ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));

    const auto jobs = queue.snapshot();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(is<Q::Done>(jobs[0])) << why(jobs[0]);
    EXPECT_EQ(jobs[0].fraction, 1);
    EXPECT_EQ(jobs[0].eta, std::nullopt);
    const fs::path result = clips / "2026-11-17_09.02.11-av2.1-smooth-dstb.mp4";
    EXPECT_EQ(jobs[0].dest, result);
    // The fake's render has the same bytes as its source here, so equality shows that the result
    // arrived whole under its final name.
    EXPECT_EQ(test::readFile(result), test::readFile(source));
    // A quick render of a 1 s clip says "(0 s)": whole seconds, cut down.
    EXPECT_GT(jobs[0].seconds, 0);
    const std::string took = std::to_string(static_cast<long long>(jobs[0].seconds));
    EXPECT_EQ(log(), (std::vector<std::string>{"Stabilizing 2026-11-17_09.02.11-av2.1.mp4 \u2014 Smooth\u2026",
                                               "\u2713 2026-11-17_09.02.11-av2.1-smooth-dstb.mp4 (" + took + " s)"}));
    EXPECT_GT(changes.load(), 3);
}

TEST_F(QueueTest, JobsRunInTheOrderAddedAndAClipIsQueuedOncePerStyle) {
    FakeGyroflow::set("LOG", dir.path() / "calls");
    const auto a = clip("2026-11-17_09.00.00-av2.1.mp4");
    const auto b = clip("2026-11-17_08.00.00-av2.2.mp4");
    const auto stabilised = clip("2026-11-17_07.00.00-av2.3-smooth-dstb.mp4");
    // Held until both clips are queued.
    FakeGyroflow::set("WAIT", dir.path() / "go");
    Q queue(services());
    // Two clips in two styles make 4 jobs. The file that is itself a result is reported once, not
    // once for each style.
    EXPECT_EQ(queue.enqueue({a, b, stabilised}, Gyroflow::styles(), Gyroflow::Codec::hevc),
              (Q::Enqueued{4, Pairs{{stabilised.filename().string(), "already a stabilized result"}}}));
    // Queued or rendering already: nothing added, nothing said.
    EXPECT_EQ(queue.enqueue({a}, Gyroflow::styles(), Gyroflow::Codec::hevc), (Q::Enqueued{0, {}}));
    EXPECT_EQ(queue.pending(), 4);
    dir.file("go");
    ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));

    std::vector<std::string> rendered;
    for (const auto& line : log())
        if (line.starts_with("\u2713 ")) rendered.push_back(line.substr(4, line.find(' ', 4) - 4));
    // The clips keep the order in which they were passed, 09.00 before 08.00, so their time stamps
    // do not sort the queue. Within a clip the styles follow `Gyroflow::styles()`, rush before
    // smooth.
    EXPECT_EQ(rendered, (std::vector<std::string>{"2026-11-17_09.00.00-av2.1-rush-dstb.mp4",
                                                  "2026-11-17_09.00.00-av2.1-smooth-dstb.mp4",
                                                  "2026-11-17_08.00.00-av2.2-rush-dstb.mp4",
                                                  "2026-11-17_08.00.00-av2.2-smooth-dstb.mp4"}));
    // One motion-data probe for the camera, then the four renders.
    const std::string calls = test::readFile(dir.path() / "calls");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 5) << calls;

    // The results are on disk: queued again, each is listed, none added.
    fs::remove(clips / "2026-11-17_09.00.00-av2.1-rush-dstb.mp4");
    // What blocks a finished result is the file on disk, not the finished job in the list: with
    // the rush file deleted, that style is queued again, while the smooth one is refused.
    EXPECT_EQ(queue.enqueue({a}, Gyroflow::styles(), Gyroflow::Codec::hevc),
              (Q::Enqueued{1, Pairs{{"2026-11-17_09.00.00-av2.1-smooth-dstb.mp4", "already stabilized"}}}));
    ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));
    // Finished jobs stay in the list, so the four from before and the new one make five.
    EXPECT_EQ(queue.snapshot().size(), 5u);
}

TEST_F(QueueTest, PausingHoldsTheNextRenderButNotTheRunningOne) {
    const auto a = clip("2026-11-17_09.00.00-av2.1.mp4");
    const auto b = clip("2026-11-17_09.10.00-av2.1.mp4");
    FakeGyroflow::set("STARTED", dir.path() / "started");
    FakeGyroflow::set("WAIT", dir.path() / "go");
    Q queue(services());
    queue.enqueue({a, b}, {Gyroflow::rush()}, Gyroflow::Codec::hevc);
    // The pause must fall while the first render is really running. Set any earlier, it could hold
    // the first job as well, and the wait for that job to finish would never end well.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(dir.path() / "started"); }));
    queue.setPaused(true);
    EXPECT_TRUE(queue.paused());
    dir.file("go");
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto jobs = queue.snapshot();
            return !jobs.empty() && is<Q::Done>(jobs[0]);
        },
        300));
    // The second job waits, queued, for as long as the pause lasts.
    ASSERT_EQ(queue.snapshot().size(), 2u);
    // The marker left by the first render is removed, so that if it turns up again a second run
    // must have started.
    fs::remove(dir.path() / "started");
    // Here a timeout is the pass: `eventually` returns false when the phase stays Queued for the
    // whole half second. The `go` file exists by now, so only the pause can be holding the second
    // job.
    EXPECT_FALSE(test::eventually([&] { return !is<Q::Queued>(queue.snapshot()[1]); }, 0.5));
    EXPECT_FALSE(fs::exists(dir.path() / "started"));
    queue.setPaused(false);
    ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));
    EXPECT_TRUE(is<Q::Done>(queue.snapshot()[1]));
}

TEST_F(QueueTest, TheWorkerWaitsForOffloadsAndOtherGyroflows) {
    const auto a = clip("2026-11-17_09.00.00-av2.1.mp4");
    struct Case {
        const char* what;
        std::function<void(bool)> busy;
    };
    const Case cases[] = {
        {"an offload", [this](bool on) { yield = on; }},
        {"another Gyroflow", [this](bool on) { running = on ? 1 : 0; }},
    };
    for (const auto& c : cases) {
        // The result of the previous round would make the queue refuse the clip as already
        // stabilized. In the first round there is nothing to remove, which `fs::remove` does not
        // treat as an error.
        fs::remove(Q::destination(a, Gyroflow::rush(), Gyroflow::Codec::hevc));
        // Set before the queue gets its job, since the worker could otherwise begin rendering
        // before it sees the condition.
        c.busy(true);
        Q queue(services());
        queue.enqueue({a}, {Gyroflow::rush()}, Gyroflow::Codec::hevc);
        // Several polls pass with the job still queued.
        const int before = changes.load();
        ASSERT_FALSE(queue.snapshot().empty());
        EXPECT_FALSE(test::eventually([&] { return !is<Q::Queued>(queue.snapshot()[0]); }, 0.3)) << c.what;
        // Polls that find the worker still held back send no notice, so listeners are not woken
        // every 20 ms for nothing.
        EXPECT_EQ(changes.load(), before) << c.what;
        c.busy(false);
        ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300)) << c.what;
        EXPECT_TRUE(is<Q::Done>(queue.snapshot()[0])) << c.what;
    }
}

TEST_F(QueueTest, EachCheckBeforeARenderSkipsWithItsReasonAndLine) {
    const std::string tagged = (clips / "2026-11-17_09.01.00-av2.1.mp4").string();
    test::makeSizedClip(tagged, 0.2);
    // The last case below depends on these tags: they mark the clip as stabilized in the drone,
    // and everything else about it would let the render go ahead.
    test::exifWrite(tagged, {"-Comment=EIS:RS;FOV:Normal", "-Encoder=DJI Avata2"});
    const auto gone = clip("2026-11-17_09.02.00-av2.1.mp4");
    const auto big = clip("2026-11-17_09.03.00-av2.1.mp4", std::string(1000, 'x'));

    struct Case {
        const char* what;
        fs::path clip;
        std::function<void(Q::Services&)> arrange;
        std::string why;
        std::vector<std::string> lines;
    };
    // The order matters: the first two cases share `gone`, and the first needs the clip still
    // present so that the missing program is the one possible reason. The second then deletes it.
    const Case cases[] = {
        {"not installed", gone, [](Q::Services& s) { s.binary = [] { return std::optional<std::string>(); }; },
         "Gyroflow is not installed",
         {"Gyroflow is not installed on this computer \u2014 2026-11-17_09.02.00-av2.1-rush-dstb.mp4 skipped."}},
        {"clip gone", gone, [&](Q::Services&) { fs::remove(gone); }, "the clip is no longer there", {}},
        {"no room", big, [&](Q::Services&) { free = 3 * 1000 + 10'000'000'000 - 1; },
         "not enough room beside the clip",
         {"\u2717 2026-11-17_09.03.00-av2.1-rush-dstb.mp4: not enough free space beside the clip (10 GB free) "
          "\u2014 skipped, nothing changed."}},
        {"stabilised in the drone", tagged, [](Q::Services&) {},
         "already stabilized in the drone (in-camera stabilization was on)",
         {"2026-11-17_09.01.00-av2.1.mp4: already stabilized in the drone (EIS on) \u2014 skipped, nothing "
          "changed."}},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> guard(lock);
            lines.clear();
        }
        // Put back before `arrange`, because the case without room leaves the figure one byte
        // short and the next clip would be skipped for the wrong reason.
        free = std::int64_t{1} << 50;
        Q::Services s = services();
        // Runs before the queue is built, since a case may replace one of the services in `s`.
        c.arrange(s);
        Q queue(s);
        // All the cases are accepted here, even the clip that has already been deleted: these
        // checks belong to the worker's turn at the job and not to queueing.
        ASSERT_EQ(queue.enqueue({c.clip}, {Gyroflow::rush()}, Gyroflow::Codec::hevc).queued, 1) << c.what;
        ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300)) << c.what;
        ASSERT_FALSE(queue.snapshot().empty());
        const auto job = queue.snapshot()[0];
        EXPECT_TRUE(is<Q::Skipped>(job)) << c.what;
        EXPECT_EQ(why(job), c.why) << c.what;
        // A clip that has vanished is skipped without a log line, hence the empty list in its
        // case; the other reasons are logged with one line.
        EXPECT_EQ(log(), c.lines) << c.what;
        EXPECT_FALSE(fs::exists(job.dest)) << c.what;
    }

    // Exactly enough room: the job goes on.
    free = 3 * 1000 + 10'000'000'000;
    Q queue(services());
    queue.enqueue({big}, {Gyroflow::rush()}, Gyroflow::Codec::hevc);
    ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));
    EXPECT_TRUE(is<Q::Done>(queue.snapshot()[0])) << why(queue.snapshot()[0]);
}

TEST_F(QueueTest, FreeSpaceIsTheVolumesAsStatvfsTellsIt) {
    const auto big = clip("2026-11-17_09.03.00-av2.1.mp4", std::string(1000, 'x'));
    std::atomic<std::uint64_t> blocks = 0;
    // The function reads `blocks` by reference, so the loop below can change the size of the
    // volume from one queue to the next without installing it again.
    StatVFS::testing::setFunction([&](const char*, struct statvfs* out) {
        *out = {};
        out->f_frsize = 1000;
        out->f_bsize = 1000;
        // `f_bfree` stays zero, so the case with room passes only if the space is counted from the
        // blocks available to ordinary users.
        out->f_bavail = blocks.load();
        out->f_blocks = 1ULL << 40;
        return 0;
    });
    struct Case {
        std::uint64_t blocks;
        bool room;
    };
    // The 1000-byte clip needs 10,000,003,000 bytes, which is 10,000,003 blocks of 1000. One block
    // fewer is 1000 bytes short and must skip the job.
    for (const Case& c : {Case{10'000'002, false}, Case{10'000'003, true}}) {
        blocks = c.blocks;
        fs::remove(Q::destination(big, Gyroflow::rush(), Gyroflow::Codec::hevc));
        Q::Services s = services();
        // Without this callback the queue asks the file system itself, which is where the replaced
        // function comes in.
        s.freeBytes = nullptr;
        Q queue(s);
        queue.enqueue({big}, {Gyroflow::rush()}, Gyroflow::Codec::hevc);
        ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));
        ASSERT_FALSE(queue.snapshot().empty());
        EXPECT_EQ(is<Q::Done>(queue.snapshot()[0]), c.room) << c.blocks;
    }
    StatVFS::testing::setFunction(nullptr);
}

TEST_F(QueueTest, NoMotionDataSkipsEveryClipOfThatCameraAfterOneProbe) {
    FakeGyroflow::set("SOURCE", "");
    FakeGyroflow::set("LOG", dir.path() / "calls");
    const auto a = clip("2026-11-17_09.00.00-ne2.1.mp4");
    const auto b = clip("2026-11-17_09.05.00-ne2.2.mp4");
    Q queue(services());
    queue.enqueue({a, b}, {Gyroflow::rush()}, Gyroflow::Codec::hevc);
    ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));
    // The second clip is skipped on the verdict reached for the first: both names carry the code
    // `ne2`, and the finding is kept for the camera, not for the file.
    for (const auto& job : queue.snapshot()) EXPECT_EQ(why(job), "Gyroflow finds no motion data in this camera's clips");
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "2026-11-17_09.00.00-ne2.1.mp4: Gyroflow 1.5.4 cannot read motion data from this camera "
                         "\u2014 skipped, nothing changed.",
                         "2026-11-17_09.05.00-ne2.2.mp4: Gyroflow 1.5.4 cannot read motion data from this camera "
                         "\u2014 skipped, nothing changed."}));
    // One probe and one version question per skip, and nothing rendered.
    const std::string calls = test::readFile(dir.path() / "calls");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 3) << calls;
    // `--preset` is taken as the mark of a call that renders, so its absence from the log shows
    // that the calls counted above were questions only.
    EXPECT_EQ(calls.find("--preset"), std::string::npos);

    // Without a version the line names Gyroflow alone.
    FakeGyroflow::set("MODE", "version-fails");
    const auto c = clip("2026-11-17_09.09.00-ne2.3.mp4");
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.clear();
    }
    queue.enqueue({c}, {Gyroflow::rush()}, Gyroflow::Codec::hevc);
    ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));
    EXPECT_EQ(log(), (std::vector<std::string>{"2026-11-17_09.09.00-ne2.3.mp4: Gyroflow cannot read motion data "
                                               "from this camera \u2014 skipped, nothing changed."}));
}

TEST_F(QueueTest, AFailedRenderIsLoggedAndRetriedOnlyWhenQueuedAgain) {
    const auto a = clip("2026-11-17_09.00.00-av2.1.mp4");
    FakeGyroflow::set("MODE", "two");
    Q queue(services());
    queue.enqueue({a}, {Gyroflow::smooth()}, Gyroflow::Codec::hevc);
    ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));
    ASSERT_FALSE(queue.snapshot().empty());
    const auto failed = queue.snapshot()[0];
    // In this mode the fake leaves two files where the queue expects one. The queue fails the job
    // instead of choosing between them.
    EXPECT_EQ(why(failed), "Gyroflow made 2 files; expected 1");
    EXPECT_TRUE(is<Q::Failed>(failed));
    // The time spent is kept for a failed job too, not only for one that is done.
    EXPECT_GT(failed.seconds, 0);
    EXPECT_EQ(log().back(), "\u2717 2026-11-17_09.00.00-av2.1-smooth-dstb.mp4: Gyroflow made 2 files; expected 1");

    // A failed job does not block a new one for the same result.
    FakeGyroflow::clear("MODE");
    EXPECT_EQ(queue.enqueue({a}, {Gyroflow::smooth()}, Gyroflow::Codec::hevc).queued, 1);
    ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));
    const auto jobs = queue.snapshot();
    // The retry is a job of its own at the end of the list; the failed one keeps its place and its
    // reason.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(is<Q::Failed>(jobs[0]));
    EXPECT_TRUE(is<Q::Done>(jobs[1]));
}

TEST_F(QueueTest, AQuitMidRenderIsNoFailedAttemptAndARestartFindsTheResults) {
    const auto done = clip("2026-11-17_09.00.00-av2.1.mp4");
    const auto interrupted = clip("2026-11-17_09.10.00-av2.1.mp4");
    {
        // The inner block ends this queue's life before the next one is built, which plays the
        // part of quitting and starting the application again.
        Q queue(services());
        queue.enqueue({done}, {Gyroflow::smooth()}, Gyroflow::Codec::hevc);
        ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));

        FakeGyroflow::set("STARTED", dir.path() / "started");
        // No file of this name is ever created, so the render cannot finish by itself and is
        // certain to be under way when the queue is stopped.
        FakeGyroflow::set("WAIT", dir.path() / "never");
        queue.enqueue({interrupted}, {Gyroflow::smooth()}, Gyroflow::Codec::hevc);
        ASSERT_TRUE(test::eventually([&] { return fs::exists(dir.path() / "started"); }));
        ASSERT_EQ(queue.snapshot().size(), 2u);
        EXPECT_TRUE(is<Q::Rendering>(queue.snapshot()[1]));
        queue.stop();
        ASSERT_EQ(queue.snapshot().size(), 2u);
        const auto job = queue.snapshot()[1];
        // Checked without waiting: by the time `stop()` returns, the interrupted job must be back
        // to Queued with its progress at zero, not marked as failed.
        EXPECT_TRUE(is<Q::Queued>(job)) << why(job);
        EXPECT_EQ(job.fraction, 0);
        for (const auto& line : log()) EXPECT_FALSE(line.starts_with("\u2717")) << line;
        EXPECT_FALSE(fs::exists(job.dest));
        // A queue that is quitting starts nothing new.
        const auto other = clip("2026-11-17_09.20.00-av2.1.mp4");
        // After `stop()` a job is still accepted and counted, but it stays Queued because no
        // worker takes it up.
        EXPECT_EQ(queue.enqueue({other}, {Gyroflow::smooth()}, Gyroflow::Codec::hevc).queued, 1);
        ASSERT_EQ(queue.snapshot().size(), 3u);
        EXPECT_TRUE(is<Q::Queued>(queue.snapshot()[2]));
    }
    FakeGyroflow::clear("WAIT");
    // The held render was waiting for a file that never comes, so a count of zero shows that its
    // process was ended together with the queue and not left behind.
    EXPECT_EQ(Gyroflow::liveCount(), 0u);

    // The next launch's queue knows nothing of the last one, but the result
    // on disk is recognised and the interrupted clip is rendered anew.
    Q queue(services());
    EXPECT_TRUE(queue.snapshot().empty());
    // That the interrupted clip is accepted also proves its broken-off render left nothing under
    // the final name, which would have been taken for a result.
    EXPECT_EQ(queue.enqueue({done, interrupted}, {Gyroflow::smooth()}, Gyroflow::Codec::hevc),
              (Q::Enqueued{1, Pairs{{"2026-11-17_09.00.00-av2.1-smooth-dstb.mp4", "already stabilized"}}}));
    ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));
    ASSERT_FALSE(queue.snapshot().empty());
    EXPECT_TRUE(is<Q::Done>(queue.snapshot()[0]));
}

TEST_F(QueueTest, RenderProgressReachesTheJob) {
    const auto a = clip("2026-11-17_09.00.00-av2.1.mp4");
    std::mutex seenLock;
    std::vector<std::pair<double, std::optional<double>>> seen;
    Q::Services s = services();
    // The callback has to be in place before the queue exists, so it reaches the queue through
    // this pointer, set once the queue is built. Notices that arrive while it is null are ignored.
    std::atomic<Q*> self = nullptr;
    s.onChange = [&] {
        Q* queue = self.load();
        if (!queue) return;
        // The snapshot is taken from inside the notice, so the queue must send its notices without
        // holding a lock that `snapshot()` needs; otherwise this call would hang.
        const auto jobs = queue->snapshot();
        if (jobs.empty() || !is<Q::Rendering>(jobs[0])) return;
        std::lock_guard<std::mutex> guard(seenLock);
        // Several notices may come with the same figures. Keeping only the changes makes the
        // expected list independent of how many are sent.
        if (seen.empty() || seen.back() != std::make_pair(jobs[0].fraction, jobs[0].eta))
            seen.emplace_back(jobs[0].fraction, jobs[0].eta);
    };
    Q queue(s);
    self = &queue;
    queue.enqueue({a}, {Gyroflow::smooth()}, Gyroflow::Codec::hevc);
    ASSERT_TRUE(test::eventually([&] { return settled(queue); }, 300));
    // The worker may still send a closing notice after the queue has settled. With the pointer
    // cleared, such a notice returns before it asks for the queue or for `seenLock`.
    self = nullptr;
    std::lock_guard<std::mutex> guard(seenLock);
    // Progress begins without an estimate, has 0.5 left halfway and 0.0 at the end. The last pair
    // was recorded while the job was still Rendering, so a fraction of 1 does not yet mean Done.
    EXPECT_EQ(seen, (std::vector<std::pair<double, std::optional<double>>>{
                        {0, std::nullopt}, {0.5, 0.5}, {1, 0.0}}));
}

TEST(GyroflowQueueDemo, SeedsFourSampleJobs) {
    int changes = 0;
    Q::Services s;
    s.onChange = [&] { ++changes; };
    Q queue(s);
    queue.seedDemo();
    const auto jobs = queue.snapshot();
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_TRUE(is<Q::Done>(jobs[0]));
    EXPECT_EQ(jobs[1].fraction, 0.42);
    EXPECT_EQ(jobs[1].eta, 214);
    EXPECT_TRUE(is<Q::Queued>(jobs[2]));
    EXPECT_EQ(why(jobs[3]), "Gyroflow finds no motion data in this camera's clips");
    EXPECT_EQ(jobs[3].name(), "2026-11-17_09.26.55-ne2.2-smooth-dstb.mp4");
    // The job at 0.42 and the queued one count as pending; the finished one and the one without
    // motion data do not.
    EXPECT_EQ(queue.pending(), 2);
    // Seeding sends no notice, so whoever shows the demo jobs has to read the snapshot without
    // being prompted.
    EXPECT_EQ(changes, 0);
}

TEST_F(QueueTest, ClipsQueuedFromTheWorkersLastNoticeGetANewWorker) {
    const auto a = clip("2026-11-17_09.00.00-av2.1.mp4");
    const auto b = clip("2026-11-17_09.10.00-av2.1.mp4");
    Q::Services s = services();
    std::atomic<Q*> self = nullptr;
    std::atomic<int> settledNotices = 0;
    // Queues `b` from the worker's own closing notice, when that worker will take no more jobs but
    // has not yet returned. If the queue still took it for an active worker, `b` would stay Queued
    // for good. The counter goes on past 2 when `b` itself finishes, so the clip is added just
    // once.
    s.onChange = [&] {
        Q* queue = self.load();
        if (!queue || queue->pending() != 0) return;
        // The second such notice is the ending worker's own.
        if (++settledNotices == 2) queue->enqueue({b}, {Gyroflow::rush()}, Gyroflow::Codec::hevc);
    };
    Q queue(s);
    self = &queue;
    queue.enqueue({a}, {Gyroflow::rush()}, Gyroflow::Codec::hevc);
    // Waiting for `settled` would not do: nothing is pending between the end of the first job and
    // the arrival of the second, so the test could go on too early.
    ASSERT_TRUE(test::eventually([&] {
        const auto jobs = queue.snapshot();
        return jobs.size() == 2 && is<Q::Done>(jobs[1]);
    }, 30));
    // Cleared before the queue is destroyed at the end of the test, so that a late notice does not
    // call into it.
    self = nullptr;
    ASSERT_FALSE(queue.snapshot().empty());
    EXPECT_TRUE(is<Q::Done>(queue.snapshot()[0]));
}
