/*
 * Covers the parts a cloud download is built from: recognising files that are not on the disk,
 * scanning a folder for them, working out the space needed, fetching them in parallel and tracking
 * progress. scan() turns a folder into a Report with its Stubs, materialize() runs a Fetch for
 * such stubs with a limit on parallel calls, and a Tracker turns bytes and times into a rate. The
 * platform is replaced by FakeCloud, and most fetches are lambdas, so no network is used. Time is
 * passed to the Tracker as a number, which keeps its results exact, while the fetch tests do wait
 * in real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "destinations/StorageArea.hpp"
#include "engine/discovery/CloudFiles.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::CloudFiles;
using namespace std::chrono_literals;

namespace {

// Stands in for a platform with dataless files: the paths it is given are
// dataless until a download of them is asked for (when `downloads` is on).
class FakeCloud : public LinuxCloudFileService {
public:
    explicit FakeCloud(std::set<std::string> dataless = {}, bool downloads = true)
        : dataless_(std::move(dataless)), downloads_(downloads) {}
    bool isDataless(const std::string& path) override {
        std::lock_guard g(l_);
        return dataless_.contains(path);
    }
    // Notes the request even when downloads are off, so a test can tell "not asked" from "asked in
    // vain". Reading the file does not end its dataless state; only this call does.
    void startDownloading(const std::string& path) override {
        std::lock_guard g(l_);
        asked_.push_back(path);
        if (downloads_) dataless_.erase(path);
    }
    bool isUbiquitousItem(const std::string& folder) override { return folder == ubiquitous; }
    std::optional<std::uint64_t> importantUsageCapacity(const std::string&) override { return capacity; }
    std::vector<std::string> asked() {
        std::lock_guard g(l_);
        return asked_;
    }

    // These two are read without the lock, so a test must set them before other threads use the
    // object.
    std::string ubiquitous;
    std::optional<std::uint64_t> capacity;

private:
    std::mutex l_;
    std::set<std::string> dataless_;
    std::vector<std::string> asked_;
    bool downloads_;
};

}  // namespace

namespace ferrow::CloudFiles {
// GoogleTest finds PrintTo through the namespace of the argument's type. It therefore has to stand
// beside Stub, which is why the unnamed namespace is closed before it and opened again after.
void PrintTo(const Stub& s, std::ostream* os) { *os << s.path << " " << s.size << (s.legacyPlaceholder ? " legacy" : ""); }
}  // namespace ferrow::CloudFiles

namespace {

double secondsAfter(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(CloudFilesNames, PlaceholderTargets) {
    // A placeholder has a leading dot, the ending .icloud in lower case and at least one character
    // between them. "..icloud" has the dot and the ending but leaves an empty name, so it is no
    // placeholder.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {".clip.mp4.icloud", "clip.mp4"},
        {".x.icloud", "x"},
        {"..icloud", std::nullopt},
        {".icloud", std::nullopt},
        {"clip.mp4.icloud", std::nullopt},
        {".clip.mp4", std::nullopt},
        {".clip.mp4.ICLOUD", std::nullopt},
    };
    for (const auto& [name, target] : cases) EXPECT_EQ(placeholderTarget(name), target) << name;
}

TEST(CloudFilesNames, SizesAndTimeLimits) {
    // Sizes are shown in decimal gigabytes with one digit: 10,737,418,240 bytes give 10.7 GB,
    // although the same number is exactly 10 GiB.
    EXPECT_EQ(gb(0), "0.0 GB");
    EXPECT_EQ(gb(10737418240ull), "10.7 GB");
    EXPECT_EQ(gb(12345678901ull), "12.3 GB");
    // The larger file gets 2000 s, which is 500,000 bytes per second. At that pace 40 MB would
    // take 80 s, yet the limit is 120 s: small files get a minimum.
    EXPECT_EQ(timeLimit(40'000'000), 120);
    EXPECT_EQ(timeLimit(1'000'000'000), 2000);
    EXPECT_EQ(headroomBytes, 10'737'418'240ull);
}

TEST(CloudFilesScan, FindsPlaceholdersAndDatalessFilesInWalkOrder) {
    test::TempFolder t;
    t.file("DCIM/b.mp4", "12345");
    // The 16 bytes of text belong to the placeholder, not to the clip. The stub is expected with
    // size 0, and they must not appear in the total either.
    t.file("DCIM/.a.mp4.icloud", "placeholder text");
    t.file("DCIM/sub/c.mov", "1234567");
    t.file("DCIM/sub/.d.mov.icloud");
    t.file(".dir.icloud/e.jpg", "12");  // a folder with a placeholder-like name is walked
    t.file("z.txt", "1");
    t.link("loop", t.path());           // a link back to the top is not walked twice
    FakeCloud cloud({t / "DCIM/sub/c.mov", t / "z.txt"});

    const Report r = scan(t.path(), 5'000'000'000ull, false, cloud);
    // The six are b.mp4, the two placeholders, c.mov, e.jpg and z.txt. A placeholder counts as a
    // file; the link does not add any.
    EXPECT_EQ(r.files, 6);
    EXPECT_EQ(r.totalBytes, 5u + 7 + 2 + 1);
    const std::vector<Stub> expected{
        {t / "DCIM/a.mp4", 0, true},
        {t / "DCIM/sub/d.mov", 0, true},  // ".d.mov.icloud" sorts before "c.mov"
        {t / "DCIM/sub/c.mov", 7, false},
        {t / "z.txt", 1, false},
    };
    EXPECT_EQ(r.stubs, expected);
    // Only the dataless files have a known size, 7 + 1; the two placeholders add nothing.
    EXPECT_EQ(r.stubBytes(), 8u);
    EXPECT_TRUE(r.hasStubs());
    EXPECT_EQ(r.freeBytes, 5'000'000'000ull);
    EXPECT_FALSE(r.isICloudManaged);
}

TEST(CloudFilesScan, OnLinuxNothingIsDatalessAndFreeSpaceIsTheVolumes) {
    test::TempFolder t;
    t.file("DCIM/a.mp4", "abc");
    const Report r = scan(t.path());
    EXPECT_EQ(r.files, 1);
    EXPECT_FALSE(r.hasStubs());
    EXPECT_FALSE(r.isICloudManaged);
    EXPECT_GT(r.freeBytes, 0u);
    // Without stubs there is nothing to download, so the report fits however little space is free.
    EXPECT_TRUE(r.fits());

    FakeCloud cloud;
    // A figure from the platform wins over the volume's own, even one as small as this.
    cloud.capacity = 77;
    EXPECT_EQ(freeBytes(t.path(), cloud), 77u);
    cloud.capacity = 0;  // no answer from the platform: the volume's own figure
    EXPECT_GT(freeBytes(t.path(), cloud), 77u);
    // A missing folder yields zero free space and an empty scan instead of an exception.
    EXPECT_EQ(freeBytes(t / "missing"), 0u);
    EXPECT_EQ(scan(t / "missing", 1, false).files, 0);
}

TEST(CloudFilesScan, ShortfallKeepsTenGibibytesFree) {
    const std::uint64_t G = 1'000'000'000;
    struct Case {
        std::vector<Stub> stubs;
        std::uint64_t free;
        std::uint64_t shortfall;
    };
    // The shortfall is the stub bytes plus the headroom less the free space, and never below 0.
    // With 5 G to fetch and 5 G free, exactly the headroom is missing. A placeholder of size 0
    // still calls for the headroom, but with no stubs the shortfall is 0 even on a full disk.
    const std::vector<Case> cases{
        {{}, 0, 0},
        {{{"/f/a", 0, true}}, 9 * G, headroomBytes - 9 * G},
        {{{"/f/a", 0, true}}, headroomBytes, 0},
        {{{"/f/a", 5 * G, false}, {"/f/b", 0, true}}, 20 * G, 0},
        {{{"/f/a", 5 * G, false}}, 5 * G, headroomBytes},
    };
    for (const auto& c : cases) {
        Report r;
        r.stubs = c.stubs;
        r.freeBytes = c.free;
        EXPECT_EQ(r.shortfall(), c.shortfall);
        EXPECT_EQ(r.fits(), c.shortfall == 0);
    }
}

TEST(CloudFilesScan, ICloudManagedFolders) {
    test::TempFolder t;
    FakeCloud cloud;
    EXPECT_TRUE(isICloudManaged("/Users/p/Library/Mobile Documents/com~apple~CloudDocs/Cards", cloud));
    // The ".." is resolved before the path is compared; read literally, "x/../Library" would hide
    // that the folder lies in the managed place.
    EXPECT_TRUE(isICloudManaged("/Users/p/x/../Library/Mobile Documents/a", cloud));
    EXPECT_FALSE(isICloudManaged(t.path(), cloud));
    cloud.ubiquitous = t.path();
    EXPECT_TRUE(isICloudManaged(t.path(), cloud));
    // The platform still says yes for this folder, but this function goes by the path and so says
    // no.
    EXPECT_FALSE(isICloudManagedPath(t.path(), cloud));

    struct Case {
        std::string folder;
        std::optional<bool> on;
        bool synced;
    };
    // Desktop and Documents count only as whole folder names, so Documents2 is outside, and ".."
    // is resolved first. The setting must be present and true; an absent one is treated like off.
    const std::vector<Case> cases{
        {"/home/p/Documents", true, true},
        {"/home/p/Desktop/cards/", true, true},
        {"/home/p/Documents/../Documents/x", true, true},
        {"/home/p/Documents2", true, false},
        {"/home/p/Pictures", true, false},
        {"/home/p/Documents", false, false},
        {"/home/p/Documents", std::nullopt, false},  // Linux: no such sync
    };
    for (const auto& c : cases)
        EXPECT_EQ(StorageArea::isICloudSynced(c.folder, "/home/p", c.on, cloud), c.synced) << c.folder;
}

// ---- Downloading ----

std::vector<Stub> threeStubs() {
    // Deliberately not in order of size, so that a test can see materialize sort them. The sizes
    // add up to 600 and are small enough for the minimum time limit of 120 s.
    return {{"/f/small", 100, false}, {"/f/big", 300, false}, {"/f/mid", 200, false}};
}

TEST(CloudFilesMaterialize, EmptyListAndCancelledBeforeTheStart) {
    std::atomic<int> calls = 0;
    Fetch counting = [&](const Stub&, double, const Cancel&) { ++calls; return true; };
    const Outcome none = materialize({}, 4, std::make_shared<Cancel>(), counting);
    EXPECT_EQ(none.downloaded, 0);
    EXPECT_TRUE(none.ok());
    EXPECT_EQ(none.retries, 0);

    auto cancel = std::make_shared<Cancel>();
    cancel->cancel();
    const Outcome o = materialize(threeStubs(), 4, cancel, counting);
    EXPECT_EQ(o.downloaded, 0);
    // After an early cancel, files that were never tried are listed as failed, so a caller can't
    // mistake the run for a complete one.
    EXPECT_EQ(o.failed, (std::vector<std::string>{"/f/big", "/f/mid", "/f/small"}));
    EXPECT_EQ(o.retries, 0);
    EXPECT_FALSE(o.ok());
    EXPECT_EQ(calls, 0);
}

TEST(CloudFilesMaterialize, LargestFirstWithOneRetryPerFile) {
    std::mutex l;
    std::vector<std::string> order;
    std::map<std::string, int> attempts;
    std::vector<double> limits;
    Fetch fetch = [&](const Stub& s, double limit, const Cancel&) {
        std::lock_guard g(l);
        order.push_back(s.path);
        limits.push_back(limit);
        // The attempt count is kept per path: mid fails on its first call and succeeds on its
        // second, while small fails on both.
        const int n = ++attempts[s.path];
        if (s.path == "/f/mid") return n == 2;  // fails once, then arrives
        return s.path != "/f/small";            // never arrives
    };
    std::vector<Progress> progress;
    // One fetch at a time makes the order predictable, and the retry of a file can be seen to come
    // straight after its failure, before the next file starts.
    const Outcome o = materialize(threeStubs(), 1, std::make_shared<Cancel>(), fetch, nullptr,
                                  [&](const Progress& p) { progress.push_back(p); });
    EXPECT_EQ(order, (std::vector<std::string>{"/f/big", "/f/mid", "/f/mid", "/f/small", "/f/small"}));
    EXPECT_EQ(limits, std::vector<double>(5, 120.0));
    EXPECT_EQ(o.downloaded, 2);
    EXPECT_EQ(o.failed, std::vector<std::string>{"/f/small"});
    EXPECT_EQ(o.retries, 2);
    // One report for each file once it is settled, not for each attempt. After big it is 1 of 3
    // files and 300 of 600 bytes, after mid 2 and 500. The failure of small leaves those figures
    // alone and raises the last one to 1.
    EXPECT_EQ(progress, (std::vector<Progress>{{1, 3, 300, 600, 0}, {2, 3, 500, 600, 0}, {2, 3, 500, 600, 1}}));
}

TEST(CloudFilesMaterialize, AtMostConcurrencyFetchesAtOnceAndTheTrackerFollows) {
    std::vector<Stub> stubs;
    for (int i = 0; i < 12; ++i) stubs.push_back({"/f/" + std::to_string(i), 10, false});
    std::atomic<int> inFlight = 0, peak = 0;
    std::atomic<bool> first = true;
    Fetch fetch = [&](const Stub&, double, const Cancel&) {
        const int now = ++inFlight;
        int seen = peak;
        // Raises peak to now without a lock. When another thread gets in between, the exchange
        // fails and loads its value into seen, and the loop ends once that is at least as high.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
        // The first fetch lasts until a second one runs beside it.
        if (first.exchange(false)) test::eventually([&] { return peak >= 2; });
        // Keeps each fetch in flight for a moment, so that calls overlap and a breach of the limit
        // would show in peak.
        std::this_thread::sleep_for(2ms);
        --inFlight;
        return true;
    };
    auto tracker = std::make_shared<Tracker>();
    const Outcome o = materialize(stubs, 4, std::make_shared<Cancel>(), fetch, tracker);
    EXPECT_EQ(o.downloaded, 12);
    EXPECT_TRUE(o.ok());
    EXPECT_LE(peak, 4);
    EXPECT_GE(peak, 2);
    // After the run the tracker must have let go of its entries: 12 files of 10 bytes give 120,
    // and none is still active.
    const auto s = tracker->snapshot(0);
    EXPECT_EQ(s.done, 12);
    EXPECT_EQ(s.total, 12);
    EXPECT_EQ(s.bytes, 120u);
    EXPECT_EQ(s.active, 0);
}

TEST(CloudFilesMaterialize, CancelledMidwayListsTheFilesNotDownloaded) {
    auto cancel = std::make_shared<Cancel>();
    Fetch fetch = [&](const Stub& s, double, const Cancel& c) {
        // With two fetches at once, big and mid start first because they are the largest. Big
        // holds its place until the cancel, so small has no chance to begin before it.
        if (s.path == "/f/big") {  // still downloading when the run is cancelled
            while (!c.isCancelled()) std::this_thread::sleep_for(5ms);
            return false;
        }
        cancel->cancel();  // the mid file arrives, then the pilot cancels
        return true;
    };
    const Outcome o = materialize(threeStubs(), 2, cancel, fetch);
    // Mid returned true after the cancel was already set, and it still counts: a file that has
    // arrived is not thrown away.
    EXPECT_EQ(o.downloaded, 1);
    EXPECT_EQ(o.retries, 0);
    EXPECT_EQ(o.failed, (std::vector<std::string>{"/f/big", "/f/small"}));
}

TEST(CloudFilesTracker, RateAndEtaOverTheLastThirtySeconds) {
    Tracker t;
    t.setTotals(2, 1000);
    t.setPartial("/f/a", 100);
    auto s = t.snapshot(0);
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.bytes, 100u);
    EXPECT_FALSE(s.bytesPerSecond);
    t.setPartial("/f/a", 300);
    // A snapshot also stores a sample, so the one taken at 0 is what this call measures against.
    EXPECT_FALSE(t.snapshot(4.9).bytesPerSecond) << "under 5 s since the oldest sample";
    // The samples compared are 100 bytes at 0 s and 300 at 5 s. Five seconds is just enough for a
    // rate.
    s = t.snapshot(5);
    ASSERT_TRUE(s.bytesPerSecond);
    EXPECT_DOUBLE_EQ(*s.bytesPerSecond, 40.0);  // 200 bytes in 5 s
    EXPECT_EQ(s.etaSeconds, 17);                // 700 left at 40/s, cut toward zero
    t.snapshot(10);  // one more sample, at 10 s

    t.finish("/f/a", 500, true);  // done: the entry goes, its size counts
    s = t.snapshot(40);            // samples older than 30 s are dropped down to two
    EXPECT_EQ(s.done, 1);
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.bytes, 500u);
    ASSERT_TRUE(s.bytesPerSecond);
    // The sample at 10 s held 300 bytes and is exactly 30 s old, so it is kept: (500 - 300) / 30.
    EXPECT_DOUBLE_EQ(*s.bytesPerSecond, 200.0 / 30.0);  // from the sample at 10 s

    Tracker still;
    still.setTotals(1, 100);
    still.snapshot(0);
    EXPECT_FALSE(still.snapshot(60).bytesPerSecond) << "no growth, no rate";

    // A partial size may run past the expected total; the sum shown is held at the total, 100 here
    // and not 500.
    Tracker capped;
    capped.setTotals(1, 100);
    capped.setPartial("/f/x", 500);
    EXPECT_EQ(capped.snapshot(0).bytes, 100u);
    capped.setPartial("/f/y", -5);
    // A negative partial size still makes the file count as active.
    EXPECT_EQ(capped.snapshot(0).active, 2);
}

TEST(CloudFilesFetch, LegacyPlaceholderArrivesWhenTheRealFileAppears) {
    test::TempFolder t;
    // The stub carries the path of the real file, and the fetch succeeds once that appears, here
    // after 300 ms of the 10 s allowed.
    const Stub stub{t / "clip.mp4", 0, true};
    Cancel cancel;
    std::thread creator([&] {
        std::this_thread::sleep_for(300ms);
        t.file("clip.mp4", "data");
    });
    EXPECT_TRUE(systemFetch(stub, 10, cancel));
    // The thread uses t and must be joined before the end of the test; destroying a thread that is
    // still joinable ends the program.
    creator.join();

    const Stub never{t / "never.mp4", 0, true};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(systemFetch(never, 0.6, cancel));
    EXPECT_LT(secondsAfter(start), 2.0);

    cancel.cancel();
    start = std::chrono::steady_clock::now();
    // The cancel is set before the call, so the fetch must give up at once and not wait out its 60
    // s.
    EXPECT_FALSE(systemFetch(never, 60, cancel));
    EXPECT_LT(secondsAfter(start), 1.0);
}

TEST(CloudFilesFetch, DatalessFileIsReadOnceToBringItIn) {
    test::TempFolder t;
    // The folder names matter: a path through Library/Mobile Documents counts as iCloud managed,
    // and for such a file the platform is asked to download. The other file has the same content
    // outside it.
    const std::string managed = t.file("Library/Mobile Documents/card/clip.mp4", "data");
    const std::string plain = t.file("card/clip.mp4", "data");
    auto cloud = std::make_shared<FakeCloud>(std::set<std::string>{managed, plain});
    Cancel cancel;
    EXPECT_TRUE(systemFetch({managed, 4, false}, 5, cancel, cloud));
    EXPECT_EQ(cloud->asked(), std::vector<std::string>{managed});
    // FakeCloud would have cleared the dataless state if asked, so this failure also shows that no
    // download was requested for a file outside the managed folder.
    EXPECT_FALSE(systemFetch({plain, 4, false}, 5, cancel, cloud)) << "still dataless after the read";

    // Through materialize with the system fetcher: one retry, then failed.
    const Outcome o = materialize({{plain, 4, false}}, 4, std::make_shared<Cancel>(), systemFetcher(cloud));
    EXPECT_EQ(o.failed, std::vector<std::string>{plain});
    EXPECT_EQ(o.retries, 1);
}

}  // namespace
