#include "postprocess/PanoramaQueue.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "PanoFixtures.hpp"
#include "foundation/JSONValue.hpp"
#include "support/Eventually.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"
#include "support/Sizes.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using namespace ferrow::test;
using Phase = PanoramaQueue::Phase;

namespace {

const std::string kBarn = "2024-05-01_14.32.10-Barn_2-pan";

// The owner's side of a queue: its log lines, kept in order.
struct Owner {
    mutable std::mutex m;
    std::vector<std::string> lines;
    // Returns a copy made under the lock, so callers can loop over it and compare it without
    // holding up a log callback.
    std::vector<std::string> log() const {
        std::lock_guard g(m);
        return lines;
    }
    // Wants the whole line, so a change in wording or counts fails the test. saidPart below is for
    // lines with a part that varies, such as a duration.
    bool said(const std::string& text) const {
        for (const auto& l : log())
            if (l == text) return true;
        return false;
    }
    bool saidPart(const std::string& text) const {
        for (const auto& l : log())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// A queue on a test machine: 64 test::kGiB, plenty free, no swap, no foreign
// renders; the stand-in PanoVolo in `bin`; a fixed host name.
void setUp(PanoramaQueue& q, Owner& owner, const fs::path& bin) {
    // Captures bin by value: callers pass a temporary path such as tmp / "bin", which is gone
    // before the queue asks for the program.
    q.binary = [bin] { return std::optional<std::string>((bin / "PanoVolo").string()); };
    // Fixed readings keep the admission of renders independent of the machine that runs the tests.
    q.probes.ramBytes = [] { return 64 * test::kGiB; };
    q.probes.freeMemoryPct = [] { return 80; };
    q.probes.swapUsedGB = [] { return 0.0; };
    q.probes.externalRenders = [] { return 0; };
    q.hostName = [] { return "studio-1"; };
    // The queue calls this from its own thread, hence the lock. The lambda holds a reference, so
    // the owner has to live until the queue's last call; an Owner declared before its queue does.
    q.log = [&owner](const std::string& line) {
        std::lock_guard g(owner.m);
        owner.lines.push_back(line);
    };
}

std::optional<JSONObject> marker(const fs::path& file) { return parseJSONObject(readFile(file)); }

// Searches a snapshot by folder name and returns a copy of the first match, or nothing. Callers
// use the result with -> at once, which relies on finished sets staying in the snapshot.
std::optional<PanoramaQueue::SetState> stateOf(const PanoramaQueue& q, const std::string& name) {
    for (const auto& s : q.snapshot())
        if (s.name == name) return s;
    return std::nullopt;
}

}  // namespace

TEST(PanoramaQueue, ASetGetsItsFivePreviewsFromStandInTiles) {
    TempFolder tmp;
    Owner owner;
    makeFakePanoVolo(tmp / "bin");
    const auto set = makeSet(tmp / "Catalog", kBarn, 3);
    exifWrite((set / "DJI_0001.JPG").string(), {"-Artist=Pilot A"});
    PanoramaQueue q;
    setUp(q, owner, tmp / "bin");
    q.exiftool = [] { return std::optional<std::string>(kExifTool); };
    q.ffmpeg = [] { return std::optional<std::string>(kFFmpeg); };

    q.enqueue({set.string()});
    // The checks below read marker, claim, phase and counts without waiting, so the queue has to
    // be through with all of them before it logs the ✓ line.
    ASSERT_TRUE(eventually([&] { return owner.saidPart("PANORAMA ✓"); }, 300));

    EXPECT_EQ(owner.log().front(), "PANORAMA ▶ queued " + kBarn + " (3 tiles)");
    EXPECT_TRUE(owner.said("PANORAMA ▶ " + kBarn + ": fast previews from small stand-in tiles"));
    EXPECT_TRUE(owner.said("PANORAMA ✓ " + kBarn + ": 5 of 5 previews"));
    const auto previews = tmp / "Catalog" / (kBarn + "_previews");
    // The names come back sorted; the order of the renders is a different one, with spherical
    // first.
    EXPECT_EQ(folderNames(previews), (std::vector<std::string>{"cylindrical", "mercator", "panini", "rectilinear",
                                                               "spherical"}));
    for (const auto& projection : PanoVolo::standardProjections) {
        EXPECT_EQ(q.previewFile(set.string(), projection), previews / projection / "pano.jpg") << projection;
        EXPECT_TRUE(owner.saidPart("PANORAMA ▶ " + kBarn + " " + projection + ": done in ")) << projection;
    }
    const auto done = marker(set / ".panovolo-previews-done");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->getString("by"), "ferrow");
    EXPECT_EQ(done->getBool("fast"), true);
    EXPECT_EQ(done->getInt("projections_ok"), 5);
    EXPECT_EQ(done->getString("host"), "studio-1");
    EXPECT_FALSE(fs::exists(set / ".panovolo-claim"));
    EXPECT_EQ(stateOf(q, kBarn)->phase, Phase::done);
    EXPECT_EQ(q.counts(), (PanoramaQueue::Counts{0, 0}));

    // Every render read the stand-in tiles, which kept the tiles' metadata
    // and are gone now.
    const auto calls = fakeCalls(tmp / "bin");
    ASSERT_EQ(calls.size(), 5u);
    // The tiles' folder bears the set's own name and lies in a ferrow-pano- folder; that parent is
    // what has to disappear after the renders.
    const fs::path proxies = calls[0].source;
    EXPECT_EQ(proxies.filename(), kBarn);
    // rfind with start 0 can match only at the front, so a result of 0 means the name begins with
    // the prefix.
    EXPECT_EQ(proxies.parent_path().filename().string().rfind("ferrow-pano-", 0), 0u);
    EXPECT_NE(calls[0].options.find(" --output jpeg "), std::string::npos);
    EXPECT_NE(calls[0].options.find(" -j"), std::string::npos);
    EXPECT_FALSE(fs::exists(proxies.parent_path()));
    EXPECT_EQ(folderNames(set), (std::vector<std::string>{".panovolo-previews-done", "DJI_0001.JPG", "DJI_0002.JPG",
                                                          "DJI_0003.JPG"}))
        << "nothing else is left in the set";

    // Enqueued again, the set is left as it is.
    q.enqueue({set.string()});
    ASSERT_TRUE(eventually([&] { return owner.said("PANORAMA ▶ " + kBarn + ": previews already exist — left as they are"); }));
    EXPECT_EQ(fakeCalls(tmp / "bin").size(), 5u);
}

TEST(PanoramaQueue, EnqueueAddsEachSetOnceAndPicksItsProjections) {
    TempFolder tmp;
    Owner owner;
    makeFakePanoVolo(tmp / "bin");
    PanoramaQueue q;
    setUp(q, owner, tmp / "bin");
    q.limits.maxParallel = 1;  // one render at a time shows the order
    // Paused before the sets go in, so both are certain to be still queued when the snapshot and
    // the counts are compared.
    q.setPaused(true);
    const auto big = makeSet(tmp.path(), "2024-05-01_10-Big-pan", 40, false);
    const auto small = makeSet(tmp.path(), "2024-05-01_11-Small-pan", 20, false);
    const auto notSet = makeSet(tmp.path(), "Holiday", 3, false);
    // Big appears twice and Small comes again in the next call, yet each is queued and logged
    // once. Holiday lacks the -pan ending and is dropped without a line; the whole log is
    // compared, so an extra line would fail.
    q.enqueue({big.string(), small.string(), big.string(), notSet.string()});
    q.enqueue({small.string()});
    EXPECT_EQ(owner.log(), (std::vector<std::string>{"PANORAMA ▶ queued 2024-05-01_10-Big-pan (40 tiles)",
                                                     "PANORAMA ▶ queued 2024-05-01_11-Small-pan (20 tiles)"}));
    EXPECT_EQ(q.snapshot(), (std::vector<PanoramaQueue::SetState>{{"2024-05-01_10-Big-pan", Phase::queued, big.string()},
                                                                  {"2024-05-01_11-Small-pan", Phase::queued,
                                                                   small.string()}}));
    EXPECT_EQ(q.counts(), (PanoramaQueue::Counts{2, 0}));

    q.setPaused(false);
    ASSERT_TRUE(eventually([&] { return q.counts().folders == 0; }, 30));
    std::vector<std::string> projections;
    // The last part of a destination is its projection. Big has 40 tiles and gets stereographic
    // alone, Small has 20 and gets the five standard ones: 1 + 5 = 6 calls, in the order the sets
    // were queued.
    for (const auto& c : fakeCalls(tmp / "bin")) projections.push_back(fs::path(c.dest).filename());
    EXPECT_EQ(projections, (std::vector<std::string>{"stereographic", "spherical", "cylindrical", "mercator",
                                                     "panini", "rectilinear"}));
    // The count can reach zero before the last line is logged, so the lines are waited for as
    // well.
    EXPECT_TRUE(eventually([&] { return owner.said("PANORAMA ✓ 2024-05-01_10-Big-pan: 1 of 1 previews"); }));
    EXPECT_TRUE(eventually([&] { return owner.said("PANORAMA ✓ 2024-05-01_11-Small-pan: 5 of 5 previews"); }));
}

TEST(PanoramaQueue, PreparationLeavesSetsAlone) {
    TempFolder tmp;
    Owner owner;
    makeFakePanoVolo(tmp / "bin");
    // One way a set is ended before any render: arrange changes a fresh set, line is the text
    // expected after its name, and phase is the outcome.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> arrange;
        std::string line;
        Phase phase;
    };
    // Small details decide here. A previews folder with an index.html counts as finished, while an
    // empty one counts as another renderer's start. The parked set has used up its three attempts,
    // and the claim names laptop where this queue is studio-1.
    const std::vector<Case> cases = {
        {"2024-05-01_01-Index-pan",
         [&](const fs::path& s) { writeFile(s.parent_path() / (s.filename().string() + "_previews/index.html"), ""); },
         "previews already exist — left as they are", Phase::done},
        {"2024-05-01_02-Large-pan", [](const fs::path& s) { writeFile(s / ".panovolo-skipped-too-large", "{}"); },
         "marked too large for a renderer — left alone", Phase::skipped},
        {"2024-05-01_03-Parked-pan", [](const fs::path& s) { writeFile(s / ".ferrow-pano-failed", R"({"attempts":3})"); },
         "failed 3 times before — parked (delete .ferrow-pano-failed to retry)", Phase::skipped},
        {"2024-05-01_04-Empty-pan", [](const fs::path& s) { fs::remove_all(s), fs::create_directories(s); },
         "no tiles in the folder", Phase::skipped},
        {"2024-05-01_05-Started-pan",
         [](const fs::path& s) { fs::create_directories(s.parent_path() / (s.filename().string() + "_previews")); },
         "another renderer has already started it — left alone", Phase::skipped},
        {"2024-05-01_06-Claimed-pan",
         [](const fs::path& s) { writeFile(s / ".panovolo-claim/owner.json", R"({"host":"laptop","role":"ferrow"})"); },
         "claimed by another renderer — left alone", Phase::skipped},
    };
    PanoramaQueue q;
    setUp(q, owner, tmp / "bin");
    q.fastPreviews = false;
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        // Two tiles each, so a case is ended by what arrange did and not by an empty folder.
        const auto set = makeSet(tmp.path(), c.name, 2, false);
        c.arrange(set);
        paths.push_back(set.string());
    }
    q.enqueue(paths);
    ASSERT_TRUE(eventually([&] { return q.counts().folders == 0; }, 30));
    for (const auto& c : cases) {
        EXPECT_TRUE(eventually([&] { return owner.said("PANORAMA ▶ " + c.name + ": " + c.line); })) << c.name;
        EXPECT_EQ(stateOf(q, c.name)->phase, c.phase) << c.name;
    }
    EXPECT_TRUE(fakeCalls(tmp / "bin").empty());
    EXPECT_EQ(readFile(tmp / "2024-05-01_06-Claimed-pan/.panovolo-claim/owner.json"),
              R"({"host":"laptop","role":"ferrow"})")
        << "another's claim is left as it is";
}

TEST(PanoramaQueue, ASetTooLargeForA4GiBMachineIsMarked) {
    TempFolder tmp;
    Owner owner;
    makeFakePanoVolo(tmp / "bin");
    writeFile(tmp / "meminfo", meminfoText(4 * 1024 * 1024, 3 * 1024 * 1024, 0, 0));
    PanoramaQueue q;
    setUp(q, owner, tmp / "bin");
    // 1048576 pages of 4096 bytes are 4294967296 bytes, which is 4 GiB. Only the system call is
    // replaced; physicalRAM itself still runs.
    const auto sysconf4GiB = [](int name) -> long { return name == _SC_PHYS_PAGES ? 1048576 : 4096; };
    const fs::path meminfo = tmp / "meminfo";
    q.probes.ramBytes = [sysconf4GiB] { return PanoramaQueue::physicalRAM(sysconf4GiB); };
    q.probes.freeMemoryPct = [meminfo] { return PanoramaQueue::freeMemoryPercent(meminfo); };
    q.probes.swapUsedGB = [meminfo] { return PanoramaQueue::swapUsedGB(meminfo); };
    const auto set = makeSet(tmp.path(), kBarn, 30, false);
    q.enqueue({set.string()});
    ASSERT_TRUE(eventually([&] { return q.counts().folders == 0; }, 30));
    // The line shows the estimate without its decimals, 4, while the marker keeps about 4.93.
    EXPECT_TRUE(eventually([&] { return owner.said("PANORAMA ▶ " + kBarn + ": needs ~4 GB / 30 tiles, over this computer's limit"); }));
    const auto skipped = marker(set / ".panovolo-skipped-too-large");
    ASSERT_TRUE(skipped);
    EXPECT_NEAR(skipped->getDouble("est_rss_gb").value_or(0), 4.93, 0.005);
    EXPECT_EQ(stateOf(q, kBarn)->phase, Phase::skipped);
    EXPECT_FALSE(fs::exists(set / ".panovolo-claim"));
    EXPECT_TRUE(fakeCalls(tmp / "bin").empty());
}

TEST(PanoramaQueue, RendersRunInParallelWithinAdmission) {
    TempFolder tmp;
    Owner owner;
    makeFakePanoVolo(tmp / "bin", "gate");
    PanoramaQueue q;
    setUp(q, owner, tmp / "bin");
    q.fastPreviews = false;
    const auto set = makeSet(tmp.path(), kBarn, 3, false);
    q.enqueue({set.string()});
    // In gate mode a render stays running until bin/open exists. Three of the five projections
    // start and two wait, so the counts settle at one folder and three renders.
    ASSERT_TRUE(eventually([&] { return fakeCalls(tmp / "bin").size() == 3; }));
    EXPECT_EQ(q.counts(), (PanoramaQueue::Counts{1, 3}));
    EXPECT_EQ(stateOf(q, kBarn)->phase, Phase::rendering);

    // Nothing waits on a render: the readers answer while three run.
    auto reader = std::async(std::launch::async, [&] { return q.snapshot().size() + q.exportStates().size(); });
    EXPECT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);

    // Paused, the three finish and are booked back; nothing new starts.
    q.setPaused(true);
    // The gate opens only after the pause. The other way round, a finished render could make room
    // for a fourth before the pause took hold.
    writeFile(tmp / "bin/open", "");
    ASSERT_TRUE(eventually([&] { return q.counts().renders == 0; }));
    EXPECT_EQ(fakeCalls(tmp / "bin").size(), 3u);
    // Two projections are outstanding, so the folder still counts although no render runs.
    EXPECT_EQ(q.counts().folders, 1);
    q.setPaused(false);
    ASSERT_TRUE(eventually([&] { return q.counts().folders == 0; }, 30));
    EXPECT_EQ(fakeCalls(tmp / "bin").size(), 5u);
    EXPECT_TRUE(eventually([&] { return owner.said("PANORAMA ✓ " + kBarn + ": 5 of 5 previews"); }));
    const auto done = marker(set / ".panovolo-previews-done");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->getBool("fast"), false);
}

TEST(PanoramaQueue, ThreeRealFailuresParkASet) {
    TempFolder tmp;
    Owner owner;
    makeFakePanoVolo(tmp / "bin", "fail");
    PanoramaQueue q;
    setUp(q, owner, tmp / "bin");
    q.fastPreviews = false;
    // Two projections in three attempts make the six calls counted at the end; the parked fourth
    // round adds none.
    q.projections = {"spherical", "panini"};
    const auto set = makeSet(tmp.path(), kBarn, 2, false);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        q.enqueue({set.string()});
        const std::string line = "PANORAMA ✗ " + kBarn + ": 0 of 2 previews rendered (attempt " +
                                 std::to_string(attempt) + " of 3) — ";
        // The order in which the two renders fail is not fixed, and either error may end the line,
        // so both texts are accepted.
        ASSERT_TRUE(eventually([&] { return owner.said(line + "spherical: bad tiles") || owner.said(line + "panini: bad tiles"); }, 30)) << attempt;
        // Without this wait the next enqueue could meet the set still in the queue and be ignored
        // as a duplicate.
        ASSERT_TRUE(eventually([&] { return q.counts().folders == 0; }));
        EXPECT_EQ(q.failedAttempts(set), attempt);
        EXPECT_FALSE(fs::exists(set / ".panovolo-claim")) << "the claim goes with every ending";
        EXPECT_EQ(stateOf(q, kBarn)->phase, Phase::failed);
    }
    EXPECT_TRUE(owner.said("PANORAMA ▶ " + kBarn + " panini: FAILED — bad tiles"));
    const auto failed = marker(set / ".ferrow-pano-failed");
    ASSERT_TRUE(failed);
    const auto* errors = failed->get("errors");
    ASSERT_TRUE(errors && errors->arrayValue());
    EXPECT_EQ(errors->arrayValue()->size(), 2u);

    q.enqueue({set.string()});
    ASSERT_TRUE(eventually([&] {
        return owner.said("PANORAMA ▶ " + kBarn + ": failed 3 times before — parked (delete .ferrow-pano-failed to retry)");
    }));
    EXPECT_EQ(fakeCalls(tmp / "bin").size(), 6u);

}

TEST(PanoramaQueue, AFailedAttemptBeforeASuccessIsCleared) {
    TempFolder tmp;
    Owner owner;
    makeFakePanoVolo(tmp / "bin");
    PanoramaQueue q;
    setUp(q, owner, tmp / "bin");
    q.fastPreviews = false;
    q.projections = {"mercator"};
    const auto set = makeSet(tmp.path(), kBarn, 1, false);
    // Two attempts are one short of parking, so the set is tried again. With this marker present,
    // the previews folder made below does not stop it; in PreparationLeavesSetsAlone a previews
    // folder without the marker gets its set skipped.
    writeFile(set / ".ferrow-pano-failed", R"({"attempts":2})");
    fs::create_directories(tmp / (kBarn + "_previews/mercator"));  // left by the failed attempt
    q.enqueue({set.string()});
    ASSERT_TRUE(eventually([&] { return owner.said("PANORAMA ✓ " + kBarn + ": 1 of 1 previews"); }, 30));
    EXPECT_FALSE(fs::exists(set / ".ferrow-pano-failed"));
}

// A marker is written whole beside its name and renamed over it: a marker
// that shares its file with another name (a hard link) is replaced, and the
// other file keeps its bytes.
TEST(PanoramaQueue, AMarkerIsReplacedNotWrittenInPlace) {
    TempFolder tmp;
    Owner owner;
    makeFakePanoVolo(tmp / "bin", "fail");
    PanoramaQueue q;
    setUp(q, owner, tmp / "bin");
    q.fastPreviews = false;
    q.projections = {"mercator"};
    const auto set = makeSet(tmp.path(), kBarn, 1, false);
    writeFile(tmp / "elsewhere.json", R"({"attempts":1})");
    // Gives the marker's file a second name, for a link count of 2. Writing in place would change
    // elsewhere.json too; after a rename the marker is a new file with a count of 1, and its
    // attempts have gone from 1 to 2.
    fs::create_hard_link(tmp / "elsewhere.json", set / ".ferrow-pano-failed");
    q.enqueue({set.string()});
    ASSERT_TRUE(eventually([&] { return q.counts().folders == 0 && q.failedAttempts(set) == 2; }, 30))
        << readFile(set / ".ferrow-pano-failed");
    EXPECT_EQ(readFile(tmp / "elsewhere.json"), R"({"attempts":1})");
    EXPECT_EQ(fs::hard_link_count(set / ".ferrow-pano-failed"), 1u);
    for (const auto& entry : fs::directory_iterator(set))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(PanoramaQueue, ASetInterruptedByAQuitResumesAfterARestart) {
    TempFolder tmp;
    Owner first;
    makeFakePanoVolo(tmp / "bin", "hang");
    const auto set = makeSet(tmp.path(), kBarn, 2, false);
    const auto state = tmp / "support/panorama-queue.json";
    {
        PanoramaQueue q;
        setUp(q, first, tmp / "bin");
        q.fastPreviews = false;
        q.statePath = state;
        q.enqueue({set.string()});
        ASSERT_TRUE(eventually([&] { return q.counts().renders == 3; }));
        // Each stand-in has started its sleep (the shell and its child).
        ASSERT_TRUE(eventually([&] {
            // Each line of pids names the process group of one render. Two members mean that the
            // shell and its child both run, so the quit meets complete groups and not some that
            // are still starting.
            std::istringstream in(readFile(tmp / "bin/pids"));
            int ready = 0;
            for (std::string one; std::getline(in, one);) ready += groupMembers(std::stoi(one)) == 2;
            return ready == 3;
        }));
        // The quit.
    }
    EXPECT_FALSE(fs::exists(set / ".ferrow-pano-failed")) << "a quit is no failure of the set";
    EXPECT_TRUE(fs::exists(set / ".panovolo-claim")) << "the claim stays for the next run";
    for (const auto& line : first.log()) EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    // Destroying the queue has to end whole groups: a child that outlived its shell would still
    // keep its group running.
    for (const auto& pid : {std::string("pids")}) {
        std::istringstream in(readFile(tmp / "bin" / pid));
        std::string one;
        while (std::getline(in, one)) EXPECT_TRUE(eventually([&] { return !groupRuns(std::stoi(one)); })) << one;
    }

    Owner second;
    makeFakePanoVolo(tmp / "bin", "ok");
    PanoramaQueue q;
    setUp(q, second, tmp / "bin");
    q.fastPreviews = false;
    q.statePath = state;
    // The set comes from the saved file, not from an enqueue. The claim left by the first run
    // names the same host, studio-1, so this queue can take it over as its own.
    q.resume();
    ASSERT_TRUE(eventually([&] { return second.said("PANORAMA ✓ " + kBarn + ": 5 of 5 previews"); }, 30));
    EXPECT_FALSE(fs::exists(set / ".panovolo-claim"));
    // The finished set has to leave the saved file too, or the next restart would take it up
    // again.
    ASSERT_TRUE(eventually([&] { return readFile(state).find(kBarn) == std::string::npos; }));

    // With nothing unfinished a restart resumes nothing.
    PanoramaQueue third;
    Owner none;
    setUp(third, none, tmp / "bin");
    third.statePath = state;
    third.resume();
    EXPECT_EQ(third.counts().folders, 0);
}

TEST(PanoramaQueue, AQueueThatCannotBeSavedIsSaidAndTheSetStillRenders) {
    TempFolder tmp;
    Owner owner;
    makeFakePanoVolo(tmp / "bin", "ok");
    const auto set = makeSet(tmp.path(), kBarn, 2, false);
    // A folder that is not empty where the saved queue should be: nothing
    // can be renamed over it, not even by root.
    writeFile(tmp / "support/panorama-queue.json/keep", "x");
    PanoramaQueue q;
    setUp(q, owner, tmp / "bin");
    q.fastPreviews = false;
    q.statePath = tmp / "support/panorama-queue.json";
    q.enqueue({set.string()});
    ASSERT_TRUE(eventually([&] { return owner.said("PANORAMA ✓ " + kBarn + ": 5 of 5 previews"); }, 30));
    // Checked only up to the bracket, so the test does not depend on the wording of the reason
    // inside.
    EXPECT_TRUE(owner.saidPart("PANORAMA \u26a0 the queue could not be saved for the next launch ("));
}

TEST(PanoramaQueue, CallbacksAreMadeWithoutTheLock) {
    TempFolder tmp;
    makeFakePanoVolo(tmp / "bin");
    // The counters outlive the queue: its worker may still call back while
    // the queue is being destroyed.
    std::atomic<int> calls{0};
    std::atomic<int> blocked{0};
    PanoramaQueue q;
    Owner owner;
    setUp(q, owner, tmp / "bin");
    q.fastPreviews = false;
    // Each callback asks the queue from another thread and waits for the
    // answer: under the queue's lock that answer could never come.
    auto probe = [&calls, &blocked, &q] {
        ++calls;
        // The destructor of reader waits for its thread, so no reader outlives the callback that
        // started it.
        auto reader = std::async(std::launch::async, [&q] { return q.counts(); });
        if (reader.wait_for(std::chrono::seconds(2)) != std::future_status::ready) ++blocked;
    };
    q.log = [probe](const std::string&) { probe(); };
    q.onChange = probe;
    const auto set = makeSet(tmp.path(), kBarn, 1, false);
    q.enqueue({set.string()});
    ASSERT_TRUE(eventually([&] { return q.counts().folders == 0; }, 60));
    q.requestExport(set.string(), "spherical", {"tiff"}, tmp.folder("exports"));
    // front() needs an entry in the list, so requestExport has to have added the export before it
    // returns.
    ASSERT_TRUE(eventually([&] { return q.exportStates().front().phase == PanoramaQueue::ExportPhase::done; }, 60));
    // Shows that the probe really ran: without callbacks, blocked would be 0 as well.
    EXPECT_GT(calls.load(), 10);
    EXPECT_EQ(blocked.load(), 0);
}

TEST(PanoramaQueue, OutcomesKeepTheNewest40) {
    TempFolder tmp;
    Owner owner;
    makeFakePanoVolo(tmp / "bin");
    PanoramaQueue q;
    setUp(q, owner, tmp / "bin");
    q.setPaused(true);
    std::vector<std::string> paths;
    for (int i = 0; i < 45; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "2024-05-01_%02d-Set-pan", i);
        const auto set = tmp.folder(name);
        // The done marker alone ends preparation, so these sets need no tiles and start no render.
        writeFile(set / ".panovolo-previews-done", "{}");
        paths.push_back(set.string());
    }
    q.enqueue(paths);
    q.enqueue({paths[0]});  // while jobs remain: the outcomes stay
    q.setPaused(false);
    ASSERT_TRUE(eventually([&] { return q.counts().folders == 0; }, 30));
    const auto states = q.snapshot();
    ASSERT_EQ(states.size(), 40u);
    // 45 outcomes with room for 40: the five oldest, 00 to 04, are gone, which leaves 05 to 44.
    EXPECT_EQ(states.front().name, "2024-05-01_05-Set-pan");
    EXPECT_EQ(states.back().name, "2024-05-01_44-Set-pan");

    // A new batch after an idle spell starts a fresh list.
    const auto set = makeSet(tmp.path(), kBarn, 1, false);
    q.setPaused(true);
    q.enqueue({set.string()});
    // One entry and none of the 40 outcomes: an enqueue that finds no job left clears the list
    // first.
    EXPECT_EQ(q.snapshot(), (std::vector<PanoramaQueue::SetState>{{kBarn, Phase::queued, set.string()}}));
}
