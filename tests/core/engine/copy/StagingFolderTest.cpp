/*
 * Runs the staging step against a throwaway card on disk: where the copy goes, which earlier copy
 * can be resumed, how much room is left and what happens when it is too little. prepare() compares
 * the folder's bytes with the free space less what other runs have booked, and on a shortage turns
 * to the relocation, which takes a robust place, asks the pilot or gives up. Tests steer this
 * through the settings, with invented free space and candidates, and through answers registered on
 * the session's questions. Runs see each other's bookings only when their settings share one
 * StagingReservations.
 */
#include "engine/copy/StagingFolder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/records/CardSession.hpp"
#include "engine/copy/Pass2Marker.hpp"
#include "engine/copy/StagingRelocation.hpp"
#include "support/CardOnDisk.hpp"
#include "support/TestSession.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "engine/records/EngineEvent.hpp"
#include "engine/shared/StagingCandidate.hpp"

namespace fs = std::filesystem;

namespace ferrow {
namespace {

using test::CardOnDisk;

constexpr std::uint64_t kGiB = 1ULL << 30;

// The card name and the session's date make two folder levels, and then follow the folders between
// the mount point and DCIM, without DCIM itself. That keeps two DCIM folders of one card apart. A
// name of ".." used as it stands would climb out of the staging root, so it becomes "__"; slashes
// become underscores, after which the dots in "a_.._.._b" are plain parts of one name.
TEST(StagingFolder, PathIsRootCardDateAndTheFoldersBetweenMountAndDCIM) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"SD128_AVA", "DCIM", "SD128_AVA/20240305"},
        {"SD128_AVA", "PRIVATE/M4ROOT/DCIM", "SD128_AVA/20240305/PRIVATE/M4ROOT"},
        // A card name is one folder level, whatever it holds.
        {"..", "DCIM", "__/20240305"},
        {"a/../../b", "DCIM", "a_.._.._b/20240305"},
    };
    for (const auto& [name, rel, expected] : cases) {
        CardOnDisk card;
        EngineSettings settings = card.settings();
        auto session = test::TestSession{.mount = card.mount(),
                                         .logDir = card.root() / "Logs",
                                         .settings = settings,
                                         .cardName = name}
                           .open();
        EXPECT_EQ(StagingFolder::stagingPath(*session, card.mount() / rel), card.stagingRoot() / expected) << name;
    }
}

// Resuming needs three things of a date folder: a marker with the same fingerprint, the copied
// DCIM beside it, and being a folder at all. Of those that qualify the latest date wins. Here
// 20240301 and 20240302 qualify, 20240303 and 20240304 each lack one thing, and 20240309 is a
// file, so 20240302 is the answer.
TEST(StagingFolder, ResumeTakesTheLastDateFolderWhoseCopyAndMarkerMatch) {
    CardOnDisk card;
    auto session = card.session();
    const fs::path cardFolder = card.stagingRoot() / "SD128_AVA";
    auto stage = [&](const std::string& date, const std::string& fp, bool withCopy) {
        fs::create_directories(cardFolder / date);
        if (withCopy) fs::create_directories(cardFolder / date / "DCIM");
        ASSERT_EQ(Pass2Marker::write(cardFolder / date, "DCIM", fp), 0);
    };
    EXPECT_EQ(StagingFolder::findResumableStaging(*session, card.dcim(), "f1"), std::nullopt);
    stage("20240301", "f1", true);
    stage("20240302", "f1", true);
    stage("20240303", "f2", true);   // another fingerprint
    stage("20240304", "f1", false);  // marker without the copy itself
    test::writeFile(cardFolder / "20240309", "a file, not a folder");
    EXPECT_EQ(StagingFolder::findResumableStaging(*session, card.dcim(), "f1"), cardFolder / "20240302");
    EXPECT_EQ(StagingFolder::findResumableStaging(*session, card.dcim(), "F1"), std::nullopt);
}

TEST(StagingFolder, FreeBytesOfAMissingPathAreThoseOfItsNearestFolder) {
    CardOnDisk card;
    struct statvfs st {};
    ASSERT_EQ(::statvfs(card.root().c_str(), &st), 0);
    // f_bavail counts the blocks open to an unprivileged process, in units of f_frsize; f_bfree
    // would include the reserved ones and could come out higher.
    const std::uint64_t expected = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    const std::uint64_t measured = StagingFolder::freeBytes(card.root() / "not" / "yet" / "made");
    // Other tests write to the same drive meanwhile.
    EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(expected), 512.0 * 1024 * 1024);
    EXPECT_GT(StagingFolder::freeBytes("/definitely/not/here"), 0u);
}

// A booking counts for what is still to come, its size less the bytes already in its folder: 100
// booked and 40 written leave 60, so 940 of the 1000 free bytes are available. Both sessions are
// opened from the same settings and so share one set of bookings.
TEST(StagingFolder, AvailableSpaceLeavesOutWhatOtherRunsStillHaveToWrite) {
    CardOnDisk card;
    EngineSettings settings = card.settings();
    settings.freeBytesProbe = [](const fs::path&) { return std::uint64_t{1000}; };
    auto session = card.session(settings);
    auto other = card.session(settings);
    const fs::path otherStaging = card.stagingRoot() / "OTHER" / "20240305";
    fs::create_directories(otherStaging);
    test::writeFile(otherStaging / "written.bin", std::string(40, 'x'));
    settings.reservations->reserve(other.get(), otherStaging, 100);
    settings.reservations->reserve(session.get(), card.stagingRoot(), 5000);  // its own booking never counts

    EXPECT_EQ(StagingFolder::availableBytes(*session, card.stagingRoot()), 1000u - 60u);
    // Now 4960 bytes are outstanding against 1000 free. The result has to stop at zero, as an
    // unsigned difference would wrap round to a huge amount of room.
    settings.reservations->reserve(other.get(), otherStaging, 5000);
    EXPECT_EQ(StagingFolder::availableBytes(*session, card.stagingRoot()), 0u);
}

// Makes a file of the given size without writing its data, so a card of 1 GiB costs next to no
// time or disk space. A failed ASSERT leaves only this helper, not the test that called it.
void sparse(const fs::path& file, std::uint64_t size) {
    fs::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// The threshold itself counts as large: 2^30 bytes fire the hook at a setting of 1, one byte less
// does not. prepare() succeeds in both cases, as the run goes on once the question is answered
// with Seen.
TEST(StagingFolder, TheLargeCardHookFiresFromTheThresholdOn) {
    for (const auto& [size, fires] : std::vector<std::pair<std::uint64_t, bool>>{{kGiB, true}, {kGiB - 1, false}}) {
        CardOnDisk card;
        sparse(card.dcim() / "100MEDIA" / "BIG.MP4", size);
        EngineSettings settings = card.settings();
        settings.largeCardThresholdGB = 1;
        auto session = card.session(settings);
        std::optional<double> seen;
        session->questions().answerWith<question::LargeCard>([&](const question::LargeCard& q) {
            seen = q.cardGB;
            return question::LargeCard::Seen{};
        });
        ASSERT_TRUE(StagingFolder::prepare(*session, card.dcim(), {}));
        EXPECT_EQ(seen.has_value(), fires) << size;
        if (fires) {
            EXPECT_DOUBLE_EQ(*seen, 1.0);
        }
    }
}

TEST(StagingFolder, SkippedDuplicatesAreNotNeededUnlessTheyAreTheWholeCard) {
    CardOnDisk card;
    card.write("100MEDIA/A.MP4", std::string(300, 'a'));
    card.write("100MEDIA/B.MP4", std::string(700, 'b'));
    EngineSettings settings = card.settings();
    // No free space and no other place force the shortage question, and its neededBytes show what
    // prepare() counted.
    settings.freeBytesProbe = [](const fs::path&) { return std::uint64_t{0}; };
    settings.stagingCandidates = [] { return std::vector<StagingCandidate>{}; };
    auto session = card.session(settings);
    std::uint64_t asked = 0;
    session->questions().answerWith<question::StagingShortage>([&](const question::StagingShortage& q) {
        asked = q.neededBytes;
        return std::optional<std::string>();
    });
    FolderFindings found;
    // Of 300 + 700 bytes the duplicate A is taken off, which leaves 700. A listed file that is not
    // on the card changes nothing.
    found.skippedDuplicates = {"100MEDIA/A.MP4", "100MEDIA/missing.MP4"};
    EXPECT_FALSE(StagingFolder::prepare(*session, card.dcim(), found));
    EXPECT_EQ(asked, 700u);
    // Now nothing would be left to copy, and the full 1000 bytes are counted instead of zero.
    found.skippedDuplicates = {"100MEDIA/A.MP4", "100MEDIA/B.MP4"};
    EXPECT_FALSE(StagingFolder::prepare(*session, card.dcim(), found));
    EXPECT_EQ(asked, 1000u);
}

TEST(StagingFolder, TooLittleRoomAndNoOtherPlaceAbortsWithTheCardUnchanged) {
    CardOnDisk card;
    card.write("100MEDIA/DJI_0001.MP4", std::string(2048, 'v'));
    EngineSettings settings = card.settings();
    settings.freeBytesProbe = [](const fs::path&) { return std::uint64_t{1024}; };
    auto session = card.session(settings);

    EXPECT_FALSE(StagingFolder::prepare(*session, card.dcim(), {}));
    const auto lines = card.logLines(*session);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CACHE ⚠ 0.0 GB free on the cache volume but 0.0 GB is needed — looking for another place…");
    EXPECT_EQ(lines.back(),
              "ABORT — the cache drive has 0.0 GB free but SD128_AVA contains 0.0 GB.  Choose a cache drive with "
              "more free space (the card was not changed).");
    EXPECT_EQ(test::readFile(card.dcim() / "100MEDIA/DJI_0001.MP4"), std::string(2048, 'v'));
    // The booking stays until the run ends.
    auto other = card.session(settings);
    // Asked on behalf of another run, so that this session's booking is counted. The measuring
    // function says nothing is written yet, which leaves the whole 2048 bytes outstanding, without
    // the five percent on top.
    EXPECT_EQ(settings.reservations->outstanding(card.stagingRoot(), other.get(), [](const fs::path&) { return 0; }),
              2048u);
}

// The cache drive unmounted between the card's arrival and its staging: the
// mount-point folder left on the system disk takes no copy.
TEST(StagingFolder, ACacheDriveNoLongerMountedStopsTheStagingBeforeAnyFolderIsMade) {
    CardOnDisk card;
    card.write("100MEDIA/DJI_0001.MP4", std::string(2048, 'v'));
    EngineSettings settings = card.settings();
    // The drive it was chosen on, mounted at the staging root's folder then;
    // that folder is no mount point now.
    const fs::path point = settings.stagingRoot.parent_path();
    settings.stagingDrive = DriveIdentity{point.string(), "/dev/loop-gone", ""};
    auto session = card.session(settings);

    // Free space cannot reveal this, since a leftover folder reports that of the system disk; the
    // drive noted in the settings has to be compared with what is mounted now.
    EXPECT_FALSE(StagingFolder::prepare(*session, card.dcim(), {}));
    const auto lines = card.logLines(*session);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ABORT — the cache drive " + point.string() +
                                " is not mounted any more. Nothing was copied or erased; connect it, or choose another "
                                "under Settings → General, and insert the card again.");
    EXPECT_FALSE(fs::exists(StagingFolder::stagingPath(*session, card.dcim()))) << "no folder on the system disk";

    // Where no drive was noted (the internal place), staging goes on.
    settings.stagingDrive.reset();
    auto internal = card.session(settings);
    EXPECT_TRUE(StagingFolder::prepare(*internal, card.dcim(), {}));
}

// A stand-in list of staging places, measured by the test.
StagingCandidate place(const fs::path& path, std::string label, std::uint64_t freeBytes, bool robust) {
    return StagingCandidate{path.string(), std::move(label), freeBytes, robust, robust ? "ext4" : "exfat"};
}

// Both the choice among places and its lasting effect are checked. A folder of 4096 bytes needs
// 4300 with the five percent, so SMALL and BIG would both do and the roomier BIG is taken; STICK
// has more room but is not robust.
TEST(StagingRelocation, ARobustPlaceWithRoomIsTakenAndKeptForTheNextFolder) {
    CardOnDisk card;
    card.write("100MEDIA/DJI_0001.MP4", std::string(4096, 'v'));
    // Paths are relative to the card's DCIM, so ".." leads to the mount point and this file
    // belongs to a second DCIM folder.
    card.write("../PRIVATE/M4ROOT/DCIM/C0001.MP4", std::string(4096, 'w'));
    const fs::path usual = card.stagingRoot();
    const fs::path big = card.root() / "Volumes" / "BIG" / "ferrow-staging";
    EngineSettings settings = card.settings();
    settings.freeBytesProbe = [usual](const fs::path& p) {
        // rfind with position 0 is a test for a prefix: whatever lies under the usual root has 100
        // bytes free, any other path 2^40.
        return p.string().rfind(usual.string(), 0) == 0 ? std::uint64_t{100} : std::uint64_t{1} << 40;
    };
    settings.stagingCandidates = [&] {
        return std::vector<StagingCandidate>{
            place(usual, "Usual", std::uint64_t{1} << 40, true),                 // the current root: never offered
            place(usual.parent_path(), "Parent", std::uint64_t{1} << 40, true),  // a leading part of it: neither
            place(card.root() / "Volumes" / "SMALL" / "ferrow-staging", "SMALL", 8000, true),
            place(big, "BIG", 9000, true),
            place(card.root() / "Volumes" / "STICK" / "ferrow-staging", "STICK", 1 << 20, false),
        };
    };
    auto session = card.session(settings);
    int asked = 0;
    session->questions().answerWith<question::StagingShortage>([&](const question::StagingShortage&) {
        ++asked;
        return std::optional<std::string>();
    });

    const auto prepared = StagingFolder::prepare(*session, card.dcim(), {});
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->staging, big / "SD128_AVA" / "20240305");
    EXPECT_EQ(session->settings().stagingRoot, big);
    EXPECT_TRUE(card.logged(*session, "CACHE ▶ using BIG (0.0 GB free) for this card — the usual cache volume is too full."));
    const auto moved = card.records(*session, "staging_moved");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].getString("to"), big.string());
    EXPECT_EQ(moved[0].getString("how"), "automatic");
    // Only the folder being prepared is counted, not the second DCIM, and the free figure is the
    // candidate's own 9000 rather than the probe's 2^40.
    EXPECT_EQ(moved[0].getInt("needed"), 4096);
    EXPECT_EQ(moved[0].getInt("free"), 9000);
    EXPECT_EQ(card.eventNames(), (std::vector<std::string>{"status", "stagingMoved", "status"}));

    // The next folder of the card stages under the new root without asking.
    const auto second = StagingFolder::prepare(*session, card.mount() / "PRIVATE" / "M4ROOT" / "DCIM", {});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->staging, big / "SD128_AVA" / "20240305" / "PRIVATE" / "M4ROOT");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(card.records(*session, "staging_moved").size(), 1u);
}

// Neither place is robust, so nothing is moved without an answer. The pilot's answer is the path
// of an offered place, and no answer means declining, which ends in the same abort as having no
// place at all. Either way one staging_moved record is kept.
TEST(StagingRelocation, WithoutARobustPlaceThePilotChoosesOrDeclines) {
    for (const bool chooses : {true, false}) {
        CardOnDisk card;
        card.write("100MEDIA/DJI_0001.MP4", std::string(4096, 'v'));
        const fs::path stick = card.root() / "Volumes" / "STICK" / "ferrow-staging";
        EngineSettings settings = card.settings();
        const fs::path usual = card.stagingRoot();
        settings.freeBytesProbe = [usual](const fs::path& p) {
            return p.string().rfind(usual.string(), 0) == 0 ? std::uint64_t{100} : std::uint64_t{1} << 40;
        };
        settings.stagingCandidates = [&] {
            return std::vector<StagingCandidate>{place(stick, "STICK", 1 << 20, false),
                                                 place(card.root() / "Volumes" / "NAS", "NAS", 1 << 21, false)};
        };
        auto session = card.session(settings);
        std::vector<StagingCandidate> offered;
        session->questions().answerWith<question::StagingShortage>(
            [&](const question::StagingShortage& q) -> std::optional<std::string> {
                EXPECT_EQ(q.card, session->card()) << "the question names the card";
                EXPECT_EQ(q.neededBytes, 4096u);
                EXPECT_EQ(q.freeBytes, 100u);
                offered = q.options;
                if (!chooses) return std::nullopt;
                return stick.string();
            });

        const auto prepared = StagingFolder::prepare(*session, card.dcim(), {});
        ASSERT_EQ(offered.size(), 2u);
        EXPECT_EQ(offered[0].label, "NAS");  // the larger first
        EXPECT_TRUE(card.logged(*session,
                                "STAGING ⚠ no robust drive has enough room — asking whether to use a less robust place."));
        const auto moved = card.records(*session, "staging_moved");
        ASSERT_EQ(moved.size(), 1u);
        if (chooses) {
            ASSERT_TRUE(prepared);
            EXPECT_EQ(prepared->staging, stick / "SD128_AVA" / "20240305");
            EXPECT_EQ(moved[0].getString("how"), "pilot");
            EXPECT_FALSE(moved[0].contains("free"));
        } else {
            EXPECT_FALSE(prepared);
            EXPECT_EQ(moved[0].getString("how"), "declined");
            EXPECT_TRUE(moved[0].get("to")->isNull());
            EXPECT_TRUE(card.logged(*session, "STAGING ✗ no alternative chosen — nothing was copied and the card is untouched."));
            const auto events = card.events();
            bool status = false;
            for (const EngineEvent& e : events)
                if (const auto* s = e.as<EngineEvent::Status>())
                    status = status || s->text == "Not offloaded — there was no room to stage SD128_AVA. The card is untouched.";
            EXPECT_TRUE(status);
            EXPECT_TRUE(card.logged(*session, "ABORT — the cache drive has"));
        }
    }
}

// The candidate states 150 bytes free, of which the other run still has 50 - 20 = 30 to write,
// leaving 120. With five percent rounded down, 116 bytes need 121 and are refused, while 115 need
// 120 and just fit.
TEST(StagingRelocation, OtherRunsBookingsLowerACandidatesRoom) {
    CardOnDisk card;
    const fs::path big = card.root() / "Volumes" / "BIG" / "ferrow-staging";
    fs::create_directories(big / "OTHER");
    test::writeFile(big / "OTHER" / "part.bin", std::string(20, 'x'));
    EngineSettings settings = card.settings();
    settings.stagingCandidates = [&] { return std::vector<StagingCandidate>{place(big, "BIG", 150, true)}; };
    auto session = card.session(settings);
    auto other = card.session(settings);
    settings.reservations->reserve(other.get(), big / "OTHER", 50);  // 30 still to write
    // 120 bytes are left for this run; a card needs 5 % more than its size.
    EXPECT_EQ(StagingRelocation::relocateStaging(*session, 116, 10), std::nullopt);
    EXPECT_EQ(StagingRelocation::relocateStaging(*session, 115, 10), std::optional<fs::path>(big));
}

// Two runs reaching the staging step at once on a drive with room for one:
// the check and the booking are one step, so exactly one of them goes on.
TEST(StagingFolder, TwoRunsNeverBothPassOnTheSameFreeBytes) {
    for (int round = 0; round < 5; ++round) {
        CardOnDisk first("CARD_A"), second("CARD_B");
        first.write("100MEDIA/A.MP4", std::string(600, 'a'));
        second.write("100MEDIA/B.MP4", std::string(600, 'b'));
        // One set of bookings for both runs: without it neither could see the other's, and both
        // would pass.
        auto shared = std::make_shared<StagingReservations>();
        const fs::path root = first.root() / "shared-staging";
        auto settingsFor = [&](const CardOnDisk& card) {
            EngineSettings s = card.settings();
            s.stagingRoot = root;
            s.reservations = shared;
            // Both runs need 600 of the 1000 bytes, so one booking leaves 400 and the second run
            // fails. If checking and booking were separate steps, the pause would let both read
            // 1000 with nothing booked.
            s.freeBytesProbe = [](const fs::path&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the window
                return std::uint64_t{1000};
            };
            return s;
        };
        auto a = first.session(settingsFor(first));
        auto b = second.session(settingsFor(second));
        std::barrier start(2);
        std::atomic<int> passed{0};
        // The barrier holds each thread until the other has arrived, so that both enter prepare()
        // together. passed is atomic because both threads may add to it.
        auto runOne = [&](CardSession& s, const CardOnDisk& card) {
            start.arrive_and_wait();
            if (StagingFolder::prepare(s, card.dcim(), {})) ++passed;
        };
        std::thread ta([&] { runOne(*a, first); });
        std::thread tb([&] { runOne(*b, second); });
        ta.join();
        tb.join();
        EXPECT_EQ(passed.load(), 1) << "round " << round;
    }
}

}  // namespace
}  // namespace ferrow
