// A folder the pilot picks, offloaded as a card from end to end: refused
// when it is the app's own storage, the home folder or "/", otherwise given
// a DCIM folder, named with the next folder-card number, uploaded, checked
// and cleared.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DriverRun.hpp"
#include "destinations/DeliveryPending.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

TEST(FolderCardDriver, APickedFolderIsNamedPreparedUploadedAndCleared) {
    TempFolder t;
    // Names already taken: a card the health store knows, a mounted volume.
    t.file("home/Application Support/ferrow/card-health.json", "{\"FLD_PC.3\": {}}");
    t.folder("home/Volumes/fld_pc-7");
    // A folder of footage without a DCIM folder, with the Mac's clutter.
    t.file("picked/Roof/100MEDIA/DJI_0001.JPG", "not really a picture");
    t.file("picked/Roof/DJI_0002.MP4", "not really a clip");
    t.file("picked/Roof/.DS_Store", "finder");

    const DriverRun run = runDriver({"--home", (t / "home").string(), "--dest-folder", (t / "dest").string(),
                                     "--pick-folder", (t / "picked/Roof").string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("picked folder " + (t / "picked/Roof").string() + " opens as FLD_PC.8"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("[driver] FLD_PC.8: "), std::string::npos) << run.err;

    // Both files reached the destination, each once, as the card's DCIM.
    std::vector<std::string> uploaded;
    for (const std::string& rel : filesBelow(t / "dest")) {
        const std::string name = fs::path(rel).filename().string();
        if (name == "DJI_0001.JPG" || name == "DJI_0002.MP4") uploaded.push_back(name);
        if (name == "DJI_0002.MP4") {
            EXPECT_EQ(readFile(t / "dest" / rel), "not really a clip");
        }
    }
    std::sort(uploaded.begin(), uploaded.end());
    EXPECT_EQ(uploaded, (std::vector<std::string>{"DJI_0001.JPG", "DJI_0002.MP4"})) << run.out;
    // With nothing foreign left, the picked folder is gone.
    EXPECT_FALSE(fs::exists(t / "picked/Roof")) << run.out;
    EXPECT_NE(run.out.find("✓ Deleted the folder Roof/."), std::string::npos) << run.out;
}

TEST(FolderCardDriver, TheAppsOwnFoldersTheHomeFolderAndTheRootAreRefused) {
    TempFolder t;
    const std::string home = (t / "home").string();
    t.folder("home/Application Support/ferrow/staging/old");
    t.folder("user/Footage");
    struct Case {
        std::string folder;
        std::string sentence;
    };
    const Case cases[] = {
        {home + "/Application Support/ferrow/staging/old", "That folder is part of Ferrow's own storage area."},
        {home + "/Logs/ferrow", "That folder is part of Ferrow's own storage area."},
        {home, "That folder holds Ferrow's own storage area — choose a folder that holds only the footage."},
        {(t / "user").string(), "That folder is your home folder — choose the folder that holds the footage."},
        {"/", "That folder is the top of the system drive — choose the folder that holds the footage."},
    };
    for (const Case& c : cases) {
        const DriverRun run = runDriver({"--home", home, "--pick-folder", c.folder}, {{"HOME", (t / "user").string()}});
        EXPECT_EQ(run.status, 1) << c.folder;
        EXPECT_NE(run.out.find("] Folder card not started — " + c.sentence + "\n"), std::string::npos)
            << c.folder << "\n" << run.out << run.err;
    }
    EXPECT_TRUE(fs::exists(t / "home/Application Support/ferrow/staging/old"));
}

}  // namespace
}  // namespace ferrow

namespace ferrow {
namespace {

TEST(KeptCopyDriver, TheVerifiedCopyIsKeptInPlaceAndWaitsForDeliveryAcrossRestarts) {
    TempFolder t;
    const fs::path area = t.folder("Area");
    t.file("home/Application Support/ferrow/prefs.json",
           "{\"local_repo_enabled\": true, \"local_repo_path\": \"" + area.string() + "\"}");
    // Two clips of one name, not of one size: neither is taken for the
    // other by name, size and time.
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", "clip of SD1");
    t.file("cards/SD2/DCIM/100MEDIA/DJI_0001.MP4", "another clip, of SD2");
    auto runCard = [&](const char* card) {
        return runDriver({"--home", (t / "home").string(), "--dest-folder", (t / "dest").string(), "--card",
                          (t / ("cards/" + std::string(card))).string()});
    };

    const DriverRun first = runCard("SD1");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("kept in place — no second copy"), std::string::npos) << first.out;
    auto store = DeliveryPending::open((t / "home/Application Support/ferrow/delivery.sqlite").string()).db;
    auto rows = store->pending();
    ASSERT_EQ(rows.size(), 1u) << first.err;
    const PendingDelivery kept = rows[0];
    EXPECT_EQ(kept.card, "SD1");
    EXPECT_EQ(kept.area, (area / "Upload Cache").string());
    EXPECT_EQ(fs::path(kept.path).parent_path(), area / "Upload Cache");
    EXPECT_EQ(readFile(fs::path(kept.path) / "DCIM/100MEDIA/DJI_0001.MP4"), "clip of SD1");
    EXPECT_TRUE(fs::exists(fs::path(kept.path) / ".ferrow-local.json"));
    EXPECT_EQ(kept.files, 1);  // the card's clip: the marker beside it is none of the card's files
    store.reset();

    // A restart: the copy already in the upload cache stays where it is.
    const DriverRun second = runCard("SD2");
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    store = DeliveryPending::open((t / "home/Application Support/ferrow/delivery.sqlite").string()).db;
    rows = store->pending();
    ASSERT_EQ(rows.size(), 2u);
    bool firstStill = false;
    for (const PendingDelivery& row : rows) firstStill = firstStill || row.path == kept.path;
    EXPECT_TRUE(firstStill);
    EXPECT_FALSE(fs::exists(area / "Upload Cache/Upload Cache"));
    EXPECT_EQ(second.err.find("moved into the upload cache"), std::string::npos) << second.err;
}

}  // namespace
}  // namespace ferrow
