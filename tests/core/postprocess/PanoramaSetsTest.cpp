/*
 * Checks the parts of PanoramaQueue that work directly on set folders: finding sets, counting
 * tiles and bytes, choosing projections, finding a preview, and handling markers and claims.
 * Nothing is enqueued, so each result is there when the call returns and no test has to wait.
 * Where time or host matter, a test puts its own now and hostName into the queue. Claims also
 * depend on how many PanoVolo programs the probe reports and on the modification time of the claim
 * folder.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "PanoFixtures.hpp"
#include "foundation/JSONValue.hpp"
#include "postprocess/PanoramaQueue.hpp"
#include "support/TempFolder.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using namespace ferrow::test;

namespace {

const std::string kSet = "2024-06-01_143512-Harbour-pan";

PanoramaQueue::TimePoint at(long long seconds) { return PanoramaQueue::TimePoint(std::chrono::seconds(seconds)); }

// Sets a folder's modification time, in seconds since the epoch.
void touch(const fs::path& p, long long seconds) {
    // The first entry is the access time, the second the modification time. A failed ASSERT below
    // leaves touch, but not the test that called it.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

}  // namespace

TEST(PanoramaSets, ScanFindsSetsButNotInsideSetsPreviewsHyperlapsesOrHiddenFolders) {
    TempFolder tmp;
    const auto root = tmp / "Catalog";
    // Holds one folder for each way to be passed over: inside a set, inside previews, inside a
    // hyperlapse, under a hidden folder, and -pano, which is not the ending -pan.
    for (const auto* rel : {"2024/06/2024-06-01_143512-Harbour-pan/tile",
                            "2024/06/2024-06-01_143512-Harbour-pan/2024-06-01_150000-Inner-pan",
                            "2024/05/2024-05-01_14.32.10-Barn_2-pan", "2024/05/x_previews/2024-05-02_1-Pv-pan",
                            "2024/05/2024-05-03_1-Lapse-hyp/2024-05-03_2-InLapse-pan", "2024/.hidden/2024-05-04_1-H-pan",
                            "2024/04/2024-04-01_1-Other-pano"})
        tmp.folder("Catalog/" + std::string(rel));
    tmp.file("Catalog/2024/04/2024-04-02_1-File-pan", "a file, not a set");
    tmp.link("Catalog/linked", tmp / "Catalog/2024/05");
    // The link leads to 2024/05, so following it would list Barn_2 a second time. The result is
    // sorted: May comes first although June was made first.
    EXPECT_EQ(PanoramaQueue::scan(root),
              (std::vector<std::string>{(root / "2024/05/2024-05-01_14.32.10-Barn_2-pan").string(),
                                        (root / "2024/06/2024-06-01_143512-Harbour-pan").string()}));
    EXPECT_TRUE(PanoramaQueue::scan(tmp / "missing").empty());
}

TEST(PanoramaSets, TilesAndInputBytes) {
    TempFolder tmp;
    const auto set = tmp / kSet;
    tmp.file(kSet + "/a.jpg", std::string(100, 'a'));
    tmp.file(kSet + "/b.dng", std::string(300, 'b'));
    tmp.file(kSet + "/.DS_Store", std::string(5000, 'x'));
    tmp.file(kSet + "/old_previews/p.jpg", std::string(10, 'p'));
    struct stat st {};
    ASSERT_EQ(::lstat((set / "old_previews").c_str(), &st), 0);
    EXPECT_EQ(PanoramaQueue::tileCount(set), 2);
    // The two tiles give 100 + 300 = 400. The previews folder adds the size of its own directory
    // entry, not the 10 bytes inside it, and the 5000 of .DS_Store are left out.
    EXPECT_EQ(PanoramaQueue::inputBytes(set), 400 + st.st_size) << "the previews folder counts in the bytes";
    EXPECT_EQ(PanoramaQueue::tileCount(tmp / "missing"), 0);
    EXPECT_EQ(PanoramaQueue::inputBytes(tmp / "missing"), 0);
}

TEST(PanoramaSets, ProjectionsByTileCount) {
    PanoramaQueue q;
    // 33 tiles is the last count that gets the standard projections. Given a path, the overload
    // counts the tiles itself.
    EXPECT_EQ(q.projectionsFor(33), PanoVolo::standardProjections);
    EXPECT_EQ(q.projectionsFor(34), (std::vector<std::string>{"stereographic"}));
    TempFolder tmp;
    const auto set = makeSet(tmp.path(), kSet, 40, false);
    EXPECT_EQ(q.projectionsFor(set.string()), (std::vector<std::string>{"stereographic"}));
}

TEST(PanoramaSets, PreviewFileIsTheFirstVisibleJPEG) {
    TempFolder tmp;
    PanoramaQueue q;
    const std::string set = (tmp / kSet).string();
    tmp.file(kSet + "_previews/spherical/b.jpg", "b");
    tmp.file(kSet + "_previews/spherical/a.JPG", "a");
    tmp.file(kSet + "_previews/spherical/._0.jpg", "apple double");
    tmp.file(kSet + "_previews/mercator/notes.txt", "t");
    // ._0.jpg would sort before a.JPG, so hidden names have to be dropped before the first is
    // picked. The ending matches in capitals too.
    EXPECT_EQ(q.previewFile(set, "spherical"), tmp / (kSet + "_previews/spherical/a.JPG"));
    EXPECT_EQ(q.previewFile(set, "mercator"), std::nullopt);
    EXPECT_EQ(q.previewFile(set, "panini"), std::nullopt);
}

TEST(PanoramaSets, FailedAttemptsFromTheMarker) {
    TempFolder tmp;
    PanoramaQueue q;
    const auto set = tmp.folder(kSet);
    // An object without a usable number still tells of one failure, hence 1. Text that is no JSON
    // object counts like a missing marker, hence 0.
    const std::vector<std::pair<std::string, int>> cases = {
        {R"({"attempts":2,"errors":[]})", 2}, {R"({"attempts":"two"})", 1}, {R"({"errors":[]})", 1},
        {"[1,2]", 0},  {"not json", 0},
    };
    for (const auto& [text, attempts] : cases) {
        writeFile(set / ".ferrow-pano-failed", text);
        EXPECT_EQ(q.failedAttempts(set), attempts) << text;
    }
    fs::remove(set / ".ferrow-pano-failed");
    EXPECT_EQ(q.failedAttempts(set), 0);
}

TEST(PanoramaSets, MarkersAreCompactSortedJSONLines) {
    TempFolder tmp;
    PanoramaQueue q;
    q.hostName = [] { return "studio-1"; };
    long long clock = 1717245296;  // 2024-06-01T12:34:56Z
    q.now = [&] { return at(clock); };
    const auto set = tmp.folder(kSet);
    // The host passed in is replaced by the queue's own, time is added, and the keys come out
    // sorted whatever order they went in.
    q.writeMarker(set, PanoramaQueue::markerFailed,
                  JSONObject{{"errors", JSONArray{"spherical: bad tiles", "panini: \"x\""}}, {"attempts", 2},
                             {"host", "given"}});
    EXPECT_EQ(readFile(set / ".ferrow-pano-failed"),
              R"({"attempts":2,"errors":["spherical: bad tiles","panini: \"x\""],"host":"studio-1",)"
              R"("time":"2024-06-01T12:34:56Z"})"
              "\n");
    // now reads clock by reference, so the next marker is 61 seconds later: 12:34:56 becomes
    // 12:35:57.
    clock += 61;
    q.writeMarker(set, PanoramaQueue::markerFailed, JSONObject{{"attempts", 3}});
    EXPECT_EQ(readFile(set / ".ferrow-pano-failed"),
              R"({"attempts":3,"host":"studio-1","time":"2024-06-01T12:35:57Z"})"
              "\n");
    // A link planted in place of a marker is replaced, not written through.
    tmp.file("elsewhere.txt", "keep");
    tmp.link(kSet + "/.panovolo-skipped-too-large", tmp / "elsewhere.txt");
    q.writeMarker(set, PanoramaQueue::markerSkipped, JSONObject{{"est_rss_gb", 4.5}});
    EXPECT_EQ(readFile(tmp / "elsewhere.txt"), "keep");
    EXPECT_NE(readFile(set / ".panovolo-skipped-too-large").find(R"("est_rss_gb":4.5,)"), std::string::npos);
}

TEST(PanoramaSets, ClaimsAreFoldersNamingTheHost) {
    TempFolder tmp;
    PanoramaQueue q;
    q.hostName = [] { return "studio-1"; };
    int panovolos = 0;
    q.probes.externalRenders = [&] { return panovolos; };
    // Real time is needed here: the system stamps the folder that claim makes, and its age is
    // measured against now.
    const long long clock = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    q.now = [&] { return at(clock); };
    const auto set = tmp.folder(kSet);
    const auto claimFolder = set / ".panovolo-claim";

    ASSERT_TRUE(q.claim(set));
    EXPECT_EQ(readFile(claimFolder / "owner.json"), R"({"host":"studio-1","role":"ferrow"})");
    EXPECT_TRUE(q.claimIsOurs(set));
    struct stat st {};
    ASSERT_EQ(::stat(claimFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // Our own claim again: a leftover only when no PanoVolo runs here.
    panovolos = 1;
    // The host matches, yet a running PanoVolo may still be working under this claim, so it is
    // refused.
    EXPECT_FALSE(q.claim(set));
    panovolos = 0;
    EXPECT_TRUE(q.claim(set));

    struct Case {
        std::string name, owner;
        long long ageSeconds;
        bool taken;
    };
    // The limit is two hours, 7200 seconds: 3600 is refused, 7300 is taken. Role ferrow without a
    // host counts as ours and is taken after just 10 seconds.
    const std::vector<Case> cases = {
        {"another host's claim, young", R"({"host":"laptop","role":"ferrow"})", 3600, false},
        {"another host's claim, older than 2 hours", R"({"host":"laptop","role":"ferrow"})", 7300, true},
        {"another tool's claim, young", R"({"role":"stitcher"})", 10, false},
        {"a claim without owner, old", "", 8000, true},
        {"an older release's claim of ours", R"({"role":"ferrow"})", 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(claimFolder);
        fs::create_directory(claimFolder);
        if (!c.owner.empty()) writeFile(claimFolder / "owner.json", c.owner);
        // Comes after the write, because adding owner.json gives the folder a new modification
        // time.
        touch(claimFolder, clock - c.ageSeconds);
        EXPECT_EQ(q.claim(set), c.taken);
        EXPECT_EQ(q.claimIsOurs(set), c.taken);
    }
}
