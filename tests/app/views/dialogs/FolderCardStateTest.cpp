// The folder card sheet: when the run may start, the line under the folder,
// the cloud box, a look at a folder that is no longer chosen being dropped,
// and the look itself on real folders.

#include "app/views/dialogs/FolderCardState.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <utility>

#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// Exercises the folder card sheet's state with made-up looks, then the look itself on real
// folders. The state opens with a suggested name, `chose` starts waiting for a look at one folder,
// and `applyScan` accepts the answer if it is for that folder and still awaited. The mounted
// drives' names may arrive separately through `drivesRead`. `ready` brings these together: it
// needs a finished look without refusal or error, a usable name and enough room. This helper and
// the next two build the looks, always with 12 files when a report is given.
FolderCardLook report(std::size_t stubs, std::uint64_t stubSize, std::uint64_t freeBytes, bool iCloud,
                      bool hasDCIM = true) {
    FolderCardLook look;
    look.hasDCIM = hasDCIM;
    CloudFiles::Report& r = look.cloud;
    r.files = 12;
    r.isICloudManaged = iCloud;
    r.freeBytes = freeBytes;
    for (std::size_t i = 0; i < stubs; ++i) r.stubs.push_back({"/f/" + std::to_string(i), stubSize, false});
    return look;
}

FolderCardLook refused(std::string why) {
    FolderCardLook look;
    look.refusal = std::move(why);
    return look;
}

// An error differs from a refusal: its text is put into "This folder cannot be read: …", while a
// refusal is shown word for word. Both stop the run.
FolderCardLook unreadable(std::string why) {
    FolderCardLook look;
    look.error = std::move(why);
    return look;
}

TEST(FolderCardState, OpensWithTheNextFreeNameAndNoFolder) {
    // The first list holds the known names, the second those of mounted drives. Numbering goes on
    // from the highest in either, here 4, so 5 is suggested although 2 is free.
    const FolderCardState::Context ctx{{"FLD_PC.1", "fld_pc.3"}, {"FLD_PC.4"}, {}};
    const auto s = FolderCardState::opened(ctx);
    EXPECT_EQ(s.name, "FLD_PC.5");
    EXPECT_EQ(s.folderText(), "No folder chosen");
    EXPECT_EQ(s.primaryTitle(), "Offload");
    EXPECT_FALSE(s.ready(ctx));
    EXPECT_FALSE(s.refusal());
    EXPECT_FALSE(s.folderLine());
}

TEST(FolderCardState, ReadyNeedsALookedAtFolderAGoodNameAndRoom) {
    // The two lists weigh differently: a name in the first may be used again, a name in the second
    // blocks the run.
    const FolderCardState::Context ctx{{"FLD_PC.1"}, {"SD_128"}, {}};

    FolderCardState s = FolderCardState::opened(ctx);
    s.chose("/footage");
    EXPECT_TRUE(s.scanning);
    EXPECT_FALSE(s.folderLine()) << "nothing is known while the look runs";
    EXPECT_FALSE(s.ready(ctx)) << "not while the look runs";

    ASSERT_TRUE(s.applyScan("/footage", report(0, 0, 0, false)));
    EXPECT_TRUE(s.ready(ctx));

    struct NameCase {
        std::string name;
        bool ready;
        std::size_t problems;
    };
    // The limit is 11 characters and "ABCDEFGHIJKL" has 12. "sd_128" clashes with the mounted
    // SD_128 because case is ignored.
    const NameCase names[] = {
        {"FLD_PC.2", true, 0},   {"", false, 1},       {"ABCDEFGHIJKL", false, 1},
        {".hidden", false, 1},    {"sd_128", false, 1}, {"fld_pc.1", true, 0},  // known, other case: a note only
    };
    for (const auto& c : names) {
        s.name = c.name;
        EXPECT_EQ(s.ready(ctx), c.ready) << c.name;
        EXPECT_EQ(s.nameProblems(ctx).size(), c.problems) << c.name;
    }
    s.name = "fld_pc.1";
    EXPECT_TRUE(s.known(ctx));
    s.name = "";
    EXPECT_EQ(s.counterText(), "0/11");
    EXPECT_EQ(s.nameProblems(ctx).front(), "Enter a name.");
}

// The mounted drives' names come after the sheet opened: until then the run
// cannot start; when they come the name is checked against them, and a
// suggested name the pilot has not changed moves past a drive of its own.
TEST(FolderCardState, TheMountedNamesComeLaterAndTheUntouchedSuggestionFollowsThem) {
    struct Case {
        const char* what;
        std::optional<std::string> typed;  // typed while the names are read
        std::vector<std::string> mounted;
        std::string name;
        bool ready;
    };
    // In the last case the typed text equals the suggestion, so it counts as unchanged and moves
    // on to FLD_PC.3. A name that differs, such as "sd_128", is the pilot's own: it is kept even
    // when a drive has it, and the run is blocked instead.
    const Case cases[] = {
        {"no drive", std::nullopt, {}, "FLD_PC.2", true},
        {"a drive of the suggested name", std::nullopt, {"FLD_PC.2"}, "FLD_PC.3", true},
        {"a drive with another name", std::nullopt, {"SD_128"}, "FLD_PC.2", true},
        {"typed, free", "Trip 12", {"SD_128"}, "Trip 12", true},
        {"typed, a mounted drive's name", "sd_128", {"SD_128"}, "sd_128", false},
        {"typed the suggestion, which a drive has", "FLD_PC.2", {"FLD_PC.2"}, "FLD_PC.3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderCardState::Context ctx{{"FLD_PC.1"}, {}, {}};
        // The second argument tells the state that the drives' names are still to come, which sets
        // `readingDrives`.
        FolderCardState s = FolderCardState::opened(ctx, true);
        EXPECT_EQ(s.name, "FLD_PC.2");
        s.chose("/footage");
        ASSERT_TRUE(s.applyScan("/footage", report(0, 0, 0, false)));
        if (c.typed) s.name = *c.typed;
        // The folder's look is already in and the name is good, so the missing drive names are all
        // that holds the run back.
        EXPECT_FALSE(s.ready(ctx)) << "not before the drives' names came";

        // `drivesRead` stores the names in the context, which is why `ctx` is not const here, and
        // then checks the suggestion against them.
        ASSERT_TRUE(s.drivesRead(ctx, c.mounted));
        EXPECT_FALSE(s.readingDrives);
        EXPECT_EQ(ctx.mountedNames, c.mounted);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.ready(ctx), c.ready);
        EXPECT_FALSE(s.drivesRead(ctx, {"LATE"})) << "one answer is awaited";
        EXPECT_EQ(ctx.mountedNames, c.mounted);
    }
    // A sheet without a reader of the drives' names waits for none.
    const FolderCardState::Context none{};
    EXPECT_FALSE(FolderCardState::opened(none).readingDrives);
}

TEST(FolderCardState, TheLineUnderTheFolderAndWhetherItMayRun) {
    const FolderCardState::Context ctx{};
    const std::string noDCIM =
        "No DCIM folder inside \u2014 its contents will be moved into a new DCIM folder within it before the offload "
        "starts.";
    using Line = FolderCardState::FolderLine;
    // An empty `look` leaves the state waiting, as if the folder were still being read. The flag
    // in `Line` is true in the two cases that stop the run.
    struct Case {
        const char* name;
        std::optional<FolderCardLook> look;
        std::optional<Line> line;
        bool ready;
    };
    const Case cases[] = {
        {"look running", std::nullopt, std::nullopt, false},
        {"DCIM inside", report(0, 0, 0, false), Line{"\u2713 A DCIM folder was found inside.", false}, true},
        {"no DCIM: it still goes", report(0, 0, 0, false, false), Line{noDCIM, false}, true},
        {"refused", refused("That folder is part of Ferrow's own storage area."),
         Line{"That folder is part of Ferrow's own storage area.", true}, false},
        {"unreadable", unreadable("Permission denied"), Line{"This folder cannot be read: Permission denied.", true},
         false},
    };
    for (const Case& c : cases) {
        FolderCardState s = FolderCardState::opened(ctx);
        s.chose("/a");
        if (c.look) {
            ASSERT_TRUE(s.applyScan("/a", *c.look)) << c.name;
        }
        EXPECT_EQ(s.folderLine(), c.line) << c.name;
        EXPECT_EQ(s.ready(ctx), c.ready) << c.name;
        // An unreadable folder blocks the run as well, but it must not be reported as a refusal.
        EXPECT_EQ(s.refusal().has_value(), c.look && c.look->refusal) << c.name;
    }
    // A refused or unreadable folder shows no cloud facts, whatever its
    // report holds.
    for (FolderCardLook look : {refused("No."), unreadable("Input/output error")}) {
        FolderCardState s = FolderCardState::opened(ctx);
        s.chose("/a");
        // Adds two cloud files and too little space to a failed look, facts that would otherwise
        // bring up the cloud box and the download title.
        look.cloud = report(2, 1, 0, true).cloud;
        ASSERT_TRUE(s.applyScan("/a", look));
        EXPECT_FALSE(s.cloudBox());
        EXPECT_EQ(s.iCloudLine(), "");
        EXPECT_EQ(s.primaryTitle(), "Offload");
        // A look that comes after the awaited one changes nothing.
        EXPECT_FALSE(s.applyScan("/a", report(0, 0, 0, false)));
        // A good look arriving late must not unblock a folder that was turned down.
        EXPECT_FALSE(s.ready(ctx));
    }
}

TEST(FolderCardState, ALookAtAnEarlierFolderIsDroppedAndTheNewerOneDecides) {
    const FolderCardState::Context ctx{};
    FolderCardState s = FolderCardState::opened(ctx);
    s.chose("/first");
    s.chose("/second");

    // The dropped answer has cloud files and almost no free space, so letting it in would visibly
    // change the title and block the run.
    EXPECT_FALSE(s.applyScan("/first", report(3, 1'000'000'000, 1, false)));
    EXPECT_TRUE(s.scanning);
    EXPECT_FALSE(s.look);

    EXPECT_TRUE(s.applyScan("/second", report(0, 0, 0, true)));
    EXPECT_FALSE(s.scanning);
    EXPECT_TRUE(s.ready(ctx));
    // The folder is in a cloud drive but its files are all on this computer, so there is nothing
    // to download: no box, just the warning about deletion.
    EXPECT_EQ(s.primaryTitle(), "Offload");
    EXPECT_FALSE(s.cloudBox());
    EXPECT_EQ(s.iCloudLine(),
              "This folder is in a cloud drive. When the upload is verified it is deleted, which also removes it from "
              "the cloud drive and your other devices (its trash may keep them for a while).");
}

TEST(FolderCardState, CloudOnlyFilesNeedRoomForThemAndTheHeadroom) {
    const FolderCardState::Context ctx{};
    FolderCardState s = FolderCardState::opened(ctx);
    s.chose("/cloud");
    // 2 × 2 GB to fetch, 5 GB free: short by 4 GB + 10 GiB − 5 GB.
    ASSERT_TRUE(s.applyScan("/cloud", report(2, 2'000'000'000, 5'000'000'000, true)));
    EXPECT_EQ(s.primaryTitle(), "Download & Offload");
    EXPECT_FALSE(s.ready(ctx));
    const auto box = s.cloudBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->headline, "2 of 12 files (4.0 GB) are stored only in the cloud.");
    EXPECT_NE(box->download.find("it needs about 4.0 GB of free space on this computer (5.0 GB free)."), std::string::npos);
    EXPECT_FALSE(box->iCloud.empty());
    // 4,000,000,000 + 10,737,418,240 − 5,000,000,000 = 9,737,418,240 bytes, shown as 9.7 GB.
    EXPECT_EQ(box->shortfall, "Not enough free space: free at least 9.7 GB more on this computer, then choose the folder again.");
    // The cloud drive warning now stands in the box, so the separate line is empty and it isn't
    // shown twice.
    EXPECT_EQ(s.iCloudLine(), "");

    // With room: the box stays, without the red line, and the run may start.
    s.chose("/cloud");
    // About 14.7 GB are needed, the 4 GB of files plus the 10 GiB of headroom, and 50 GB are free.
    ASSERT_TRUE(s.applyScan("/cloud", report(2, 2'000'000'000, 50'000'000'000, false)));
    EXPECT_TRUE(s.ready(ctx));
    EXPECT_EQ(s.cloudBox()->shortfall, "");
    EXPECT_EQ(s.cloudBox()->iCloud, "");
}

TEST(FolderCardLook, ChecksAndWalksRealFolders) {
    test::TempFolder t;
    // DCIM lies one level further down, inside "sub", and still counts as found.
    t.file("Trip/sub/DCIM/100MEDIA/DJI_0001.MP4", "clip");
    t.file("Trip/sub/DCIM/100MEDIA/.DJI_0002.MP4.icloud", "stub");
    t.file("Loose/clip.MP4", "clip");
    t.folder("storage/inside");
    t.file("notes.txt", "x");

    const auto trip = FolderCardLook::read(t / "Trip", {t / "storage"});
    ASSERT_TRUE(trip);
    EXPECT_FALSE(trip->refusal || trip->error);
    EXPECT_TRUE(trip->hasDCIM);
    // The placeholder counts as a file of the card, next to the clip that is really there.
    EXPECT_EQ(trip->cloud.files, 2);
    ASSERT_EQ(trip->cloud.stubs.size(), 1u);
    // The stub is listed under the name the file will have once fetched, without the leading dot
    // and the ".icloud" ending.
    EXPECT_EQ(trip->cloud.stubs[0].path, (t / "Trip/sub/DCIM/100MEDIA/DJI_0002.MP4").string());

    const auto loose = FolderCardLook::read(t / "Loose", {t / "storage"});
    ASSERT_TRUE(loose);
    EXPECT_FALSE(loose->hasDCIM || loose->refusal || loose->error);

    // A plain file and a missing path get the same answer. The storage folder is turned down from
    // within as well, not just at its top.
    const std::pair<fs::path, std::string> refusals[] = {
        {t / "storage/inside", "That folder is part of Ferrow's own storage area."},
        {t / "notes.txt", "Choose a folder."},
        {t / "gone", "Choose a folder."},
    };
    for (const auto& [folder, why] : refusals) {
        const auto look = FolderCardLook::read(folder, {t / "storage"});
        ASSERT_TRUE(look);
        EXPECT_EQ(look->refusal, why) << folder;
        EXPECT_EQ(look->cloud.files, 0) << "a refused folder is not walked";
    }

    std::stop_source stopped;
    // Stopped before the look begins, so the result doesn't depend on timing. The same folder was
    // read without trouble above, which leaves the stop as the reason for the empty result.
    stopped.request_stop();
    EXPECT_FALSE(FolderCardLook::read(t / "Trip", {}, stopped.get_token())) << "a stopped look has no result";
}

}  // namespace
}  // namespace ferrow
