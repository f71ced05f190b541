// Whole cards through ferrow-driver into a destination laid out as a dated
// catalog (a local folder and a loopback S3 bucket), and the shadow record
// of a card uploaded as received.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "DriverRun.hpp"
#include "foundation/JSONValue.hpp"
#include "support/MediaFixtures.hpp"
#include "support/S3TestServer.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

// A card of two clips of one second with their subtitles, a camera photo
// with two sidecars that would share its name, and an undated file.
std::string card(const TempFolder& t, const std::string& name) {
    const std::string root = "cards/" + name + "/DCIM/";
    t.file(root + "100MEDIA/DJI_20240614102231_0001_D.MP4", std::string(30000, 'a'));
    t.file(root + "100MEDIA/DJI_20240614102231_0001_D.SRT", "1\n");
    t.file(root + "100MEDIA/DJI_20240614102231_0002_D.MP4", std::string(30000, 'b'));
    t.file(root + "100MEDIA/DJI_20240614102231_0002_D.SRT", "2\n");
    taggedJPEG((t / (root + "101FUJI/DSCF0001.JPG")).string(),
               {"-Make=FUJIFILM", "-Model=X-T5", "-LensModel=XF23mmF1.4 R", "-DateTimeOriginal=2024:06:14 11:05:09"});
    t.file(root + "101FUJI/DSCF0001.JPG.xmp", "<x:xmpmeta>jpg</x:xmpmeta>");
    t.file(root + "101FUJI/DSCF0001.xmp", "<x:xmpmeta>plain</x:xmpmeta>");
    t.file(root + "MISC/notes.bin", "notes");
    return t / ("cards/" + name);
}

// Card file (below DCIM) → where the catalog puts it (below the root), the
// zone being two hours east of UTC.
const std::map<std::string, std::string> kFiled = {
    {"100MEDIA/DJI_20240614102231_0001_D.MP4", "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-unknown-u.mp4"},
    {"100MEDIA/DJI_20240614102231_0001_D.SRT", "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-unknown-u.srt"},
    {"100MEDIA/DJI_20240614102231_0002_D.MP4", "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-unknown-u-1.mp4"},
    {"100MEDIA/DJI_20240614102231_0002_D.SRT", "Videos/Catalog/2024/06/14/2024-06-14_10.22.31-unknown-u-1.srt"},
    {"101FUJI/DSCF0001.JPG", "Photographs/Catalog/2024/06/14/2024-06-14_11.05.09-x-t5-23mm.jpg"},
    {"101FUJI/DSCF0001.JPG.xmp", "Photographs/Catalog/2024/06/14/2024-06-14_11.05.09-x-t5-23mm.xmp"},
    {"101FUJI/DSCF0001.xmp", "Photographs/Catalog/2024/06/14/2024-06-14_11.05.09-x-t5-23mm-1.xmp"},
};

const std::map<std::string, std::string> kZone = {{"TZ", "Etc/GMT-2"}};

fs::path support(const TempFolder& t) { return t / "home/Application Support/ferrow"; }

void writePrefs(const TempFolder& t, const JSONObject& prefs) {
    t.file("home/Application Support/ferrow/prefs.json", prefs.dumps(2));
}

// The one path of `files` that ends in `suffix`, or empty.
std::string endingIn(const std::set<std::string>& files, const std::string& suffix) {
    std::string found;
    for (const auto& f : files)
        if (f.size() >= suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0) {
            EXPECT_TRUE(found.empty()) << "two files end in " << suffix;
            found = f;
        }
    return found;
}

TEST(CatalogDriver, ACardIsFiledIntoADatedFolderCatalogThenSkippedOnReinsert) {
    TempFolder t;
    const std::string sd = card(t, "SDC");
    const fs::path dest = t / "library";
    fs::create_directories(dest);
    writePrefs(t, JSONObject{{"upload_method", "local_folder"},
                             {"local_folder", dest.string()},
                             {"dest_layout", "catalog"},
                             {"show_card_preview", false}});
    const DriverRun run = runDriver({"--home", t / "home", "--card", sd}, kZone);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "(Catalog layout: 8 file(s) in 3 folder(s))")) << run.out;
    EXPECT_TRUE(has(run.out, "PASS 3 ✓ — upload complete and checksum-verified on ")) << run.out;
    EXPECT_TRUE(has(run.out, "SUCCESS ✓  All 1 DCIM folder(s) copied, verified, and uploaded.")) << run.out;

    const auto filed = fileSet(dest);
    for (const auto& [from, to] : kFiled) {
        // The photo was stamped on the staged copy before it went up.
        if (from.ends_with(".JPG")) {
            EXPECT_TRUE(fs::is_regular_file(dest / to)) << to;
        }
        else EXPECT_EQ(readFile(dest / to), readFile(fs::path(sd) / "DCIM" / from)) << from << " → " << to;
    }
    // The undated file goes below the run's day, in a folder of its card.
    const std::string unsorted = endingIn(filed, "/_unsorted/SDC/MISC/notes.bin");
    ASSERT_FALSE(unsorted.empty());
    EXPECT_EQ(unsorted.rfind("Photographs/Catalog/", 0), 0u) << unsorted;
    EXPECT_EQ(readFile(dest / unsorted), "notes");
    // Only the card's files and the run's logs; no tree of links is left.
    std::size_t logs = 0;
    for (const auto& f : filed) {
        if (f.rfind("Logs/SDC/", 0) == 0) ++logs;
        else EXPECT_TRUE(f == unsorted || std::any_of(kFiled.begin(), kFiled.end(), [&](const auto& p) {
                             return p.second == f;
                         })) << f;
    }
    EXPECT_EQ(logs, 2u);
    for (const auto& f : fileSet(support(t) / "staging")) EXPECT_FALSE(has(f, ".catalog-arranged-")) << f;
    EXPECT_TRUE(fileSet(support(t) / "shadow").empty()) << "a catalog upload records no shadow";

    // The same card again: recognised, nothing uploaded.
    const DriverRun again = runDriver({"--home", t / "home", "--card", sd}, kZone);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(has(again.err, "SDC: run finished — alreadyUploaded(deleted: false)")) << again.err;
    EXPECT_FALSE(has(again.out, "PASS 3"));
    EXPECT_EQ(fileSet(dest), filed);
}

// A second card whose clips were all uploaded from the first: nothing is
// left to go up, which is no failure of the upload. The card ends as it
// does when the destination keeps cards as received: its clips hold the
// bytes that went up from the first card, still held at the destination, so
// they are proven and the wipe clears them.
TEST(CatalogDriver, ACardOfClipsAllUploadedBeforeEndsAsInTheReceivingLayout) {
    std::map<std::string, std::string> verdicts;
    for (const std::string layout : {"receiving", "catalog"}) {
        SCOPED_TRACE(layout);
        TempFolder t;
        const fs::path dest = t / "library";
        fs::create_directories(dest);
        writePrefs(t, JSONObject{{"upload_method", "local_folder"},
                                 {"local_folder", dest.string()},
                                 {"dest_layout", layout},
                                 {"show_card_preview", false}});
        t.file("cards/SDA/DCIM/100MEDIA/DJI_20240614102231_0001_D.MP4", std::string(30000, 'a'));
        t.file("cards/SDA/DCIM/100MEDIA/DJI_20240614102231_0002_D.MP4", std::string(30000, 'b'));
        const DriverRun first = runDriver({"--home", t / "home", "--card", t / "cards/SDA"}, kZone);
        ASSERT_EQ(first.status, 0) << first.out << first.err;

        // The same clips, copied onto another card as they were.
        for (const char* clip : {"DJI_20240614102231_0001_D.MP4", "DJI_20240614102231_0002_D.MP4"}) {
            const fs::path from = t / "cards/SDA/DCIM/100MEDIA" / clip;
            const fs::path to = t.file(std::string("cards/SDB/DCIM/100MEDIA/") + clip, readFile(from));
            fs::last_write_time(to, fs::last_write_time(from));
        }
        const DriverRun run =
            runDriver({"--home", t / "home", "--card", t / "cards/SDB", "--answer", "mission=delete"}, kZone);
        EXPECT_TRUE(has(run.out, "DUPLICATE CLIPS ⚠ 2 clip(s)")) << run.out;
        EXPECT_FALSE(has(run.out, "FAILURE ✗")) << run.out << run.err;
        EXPECT_FALSE(has(run.out, "PASS 3 ✗")) << run.out;
        EXPECT_TRUE(fileSet(t / "cards/SDB").empty()) << run.out;
        std::string verdict;
        for (const std::string& line : unstamped(run.out))
            if (line.rfind("KEPT ", 0) == 0 || line.rfind("SUCCESS ", 0) == 0 || line.rfind("FAILURE ", 0) == 0)
                verdict = line;
        verdicts[layout] = verdict + " (rc " + std::to_string(run.status) + ")";
    }
    EXPECT_EQ(verdicts["catalog"], verdicts["receiving"]);
    EXPECT_EQ(verdicts["catalog"], "SUCCESS ✓  All 1 DCIM folder(s) copied, verified, and uploaded. (rc 0)");
}

TEST(CatalogDriver, ACardIsFiledIntoALoopbackS3Catalog) {
    S3TestServer server({"footage"});
    TempFolder t;
    const std::string sd = card(t, "SDS");
    writePrefs(t, JSONObject{{"upload_method", "s3_custom"},
                             {"s3", JSONObject{{"endpoint", server.endpoint()},
                                               {"bucket", "footage"},
                                               {"prefix", "library"},
                                               {"path_style", true},
                                               {"access_key", S3TestServer::kAccessKey}}},
                             {"dest_layout", "catalog"},
                             {"show_card_preview", false}});
    auto env = kZone;
    env["FERROW_S3_SECRET"] = S3TestServer::kSecretKey;
    const DriverRun run = runDriver({"--home", t / "home", "--card", sd}, env);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "PASS 3 ✓ — upload complete and checksum-verified on ")) << run.out;
    const fs::path bucket = fs::path(server.dataDir()) / "footage";
    const auto keys = fileSet(bucket);
    // The server keeps each object's bytes in a file named after its key.
    const auto object = [](const std::string& key) { return key + "._S3rver_object"; };
    for (const auto& [from, to] : kFiled) {
        if (from.ends_with(".JPG")) {
            EXPECT_TRUE(keys.count(object("library/" + to))) << to;
        }
        else EXPECT_EQ(readFile(bucket / object("library/" + to)), readFile(fs::path(sd) / "DCIM" / from)) << to;
    }
    EXPECT_FALSE(endingIn(keys, object("/_unsorted/SDS/MISC/notes.bin")).empty());

    const DriverRun again = runDriver({"--home", t / "home", "--card", sd}, env);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(has(again.err, "SDS: run finished — alreadyUploaded(deleted: false)")) << again.err;
}

TEST(CatalogDriver, TheSystemsClutterOnACardGoesUpWithItAndTheCardCanBeWiped) {
    TempFolder t;
    const std::string sd = card(t, "SDX");
    // What another computer leaves on a card: a resource-fork file beside a
    // clip, folder settings, and a resource-fork file of nothing.
    t.file("cards/SDX/DCIM/100MEDIA/._DJI_20240614102231_0001_D.MP4", std::string(4096, 'r'));
    t.file("cards/SDX/DCIM/100MEDIA/.DS_Store", "folder settings");
    t.file("cards/SDX/DCIM/MISC/._gone.bin", "orphan fork");
    const fs::path dest = t / "library";
    fs::create_directories(dest);
    writePrefs(t, JSONObject{{"upload_method", "local_folder"},
                             {"local_folder", dest.string()},
                             {"dest_layout", "catalog"},
                             {"show_card_preview", false}});
    const DriverRun run = runDriver({"--home", t / "home", "--card", sd, "--answer", "mission=delete"}, kZone);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(has(run.out, "Not recording")) << run.out;
    EXPECT_FALSE(has(run.out, "DO NOT format")) << run.out;
    // Eight filed files and the three items of clutter, which add the
    // folder of the card's undated 100MEDIA items.
    EXPECT_TRUE(has(run.out, "(Catalog layout: 11 file(s) in 4 folder(s))")) << run.out;
    EXPECT_TRUE(has(run.out, "SUCCESS ✓")) << run.out;

    const auto filed = fileSet(dest);
    const std::string settings = endingIn(filed, "/_unsorted/SDX/100MEDIA/.DS_Store");
    ASSERT_FALSE(settings.empty()) << "the folder settings went up where undated items go";
    EXPECT_EQ(readFile(dest / settings), "folder settings");
    for (const auto& [from, to] : kFiled) EXPECT_TRUE(filed.count(to)) << to;
    // Every file of the card was proven at the destination, so all of them
    // were deleted from the card.
    EXPECT_TRUE(fileSet(fs::path(sd) / "DCIM").empty()) << run.out;
}

TEST(CatalogDriver, AReceivedCardRecordsItsCatalogShadow) {
    TempFolder t;
    const std::string sd = card(t, "SDR");
    const DriverRun run = runDriver({"--home", t / "home", "--card", sd, "--dest-folder", t / "dest"}, kZone);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto shadows = fileSet(support(t) / "shadow");
    ASSERT_EQ(shadows.size(), 1u) << run.out;
    const std::string name = *shadows.begin();
    EXPECT_TRUE(has(run.out, "  Catalog shadow: 8 file(s) recorded for comparison (" + name + ")")) << run.out;
    EXPECT_EQ(name.find("-DCIM-"), 8u) << name;  // run date, the staged folder's name, the recording time
    const auto object = parseJSONObject(readFile(support(t) / "shadow" / name));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->getString("card"), "DCIM");
    const JSONValue* items = object->get("items");
    ASSERT_TRUE(items && items->arrayValue());
    std::map<std::string, std::string> recorded;
    for (const auto& item : *items->arrayValue())
        recorded[*item.objectValue()->getString("rel")] = *item.objectValue()->getString("destination");
    for (const auto& [from, to] : kFiled) EXPECT_EQ(recorded[from], to) << from;
}

}  // namespace
}  // namespace ferrow
