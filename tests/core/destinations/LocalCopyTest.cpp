// Local destination checks and kept local copies.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "destinations/LocalCopy.hpp"
#include "destinations/LocalDestination.hpp"
#include "foundation/JSONValue.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;
using LD = LocalDestination::Failure;

namespace {

// Turning success into "ok" lets accepted and refused folders share one table column.
std::string messageOf(const ferrow::Result<LocalDestination::Info>& r) { return r ? "ok" : r.error().message; }

}  // namespace

TEST(LocalDestinationTest, FoldersThatCannotTakeFootage) {
    TempFolder t;
    writeFile(t / "file", "x");
    // Never created on disk. The case below it must still get the sentence about working files, so
    // that check comes before the one for a missing folder.
    const std::string own = (t / "staging").string();
    struct Case {
        std::string path;
        std::int64_t needed;
        std::string message;
    };
    // The free space of the machine is not known, so the oversized case gives only the start of
    // its sentence. Half of INT64_MAX also leaves room to add the margin without overflow.
    const Case cases[] = {
        {"", 0, "Choose a folder first."},
        {" \t ", 0, "Choose a folder first."},
        {own + "/not-yet/there", 0, "“" + own + "/not-yet/there” is where Ferrow keeps its own working files. Choose a different folder."},
        {(t / "missing").string(), 0, "The folder “" + (t / "missing").string() + "” isn't there. If it is on a network share or an external disk, connect or mount it, then try again."},
        {(t / "file").string(), 0, "“" + (t / "file").string() + "” is a file, not a folder. Choose a folder."},
        {t.path().string(), INT64_MAX / 2, "Not enough free space: "},
        {t.path().string(), 0, "ok"},
        {t.path().string(), 1000, "ok"},
    };
    for (const auto& c : cases) {
        const auto result = LocalDestination::validate(c.path, c.needed, 10, {own});
        // Only as many characters as the expected text has are compared, which lets a case end
        // before the part that varies.
        EXPECT_EQ(messageOf(result).substr(0, c.message.size()), c.message) << c.path;
    }
    // Only the test file was made, and it is gone again.
    EXPECT_EQ(folderNames(t.path()), (std::vector<std::string>{"file"}));

    // Free bytes come first, then needed bytes. Both are shown in decimal gigabytes, so
    // 104'000'000'000 reads 104.0 GB.
    const LD noSpace{LD::NoSpace{104'000'000'000, 100'000'000'000}};
    EXPECT_EQ(noSpace.message(),
              "Not enough free space: 104.0 GB free, 100.0 GB needed for this card.");
    const LD timedOut{LD::TimedOut{LocalDestination::Kind::smb}};
    // 56 characters reach exactly to the end of the first sentence; the advice after it is left
    // out.
    EXPECT_EQ(timedOut.message().substr(0, 56),
              "The folder didn't answer in time (an SMB network share).");
    EXPECT_EQ(LocalDestination::kind("vfat", "/media/x", "/home/u"), LocalDestination::Kind::fat);
    // The place below the home folder's Library/Mobile Documents decides here, not the file system
    // type.
    EXPECT_EQ(LocalDestination::kind("apfs", "/home/u/Library/Mobile Documents/x", "/home/u"),
              LocalDestination::Kind::icloud);
}

TEST(LocalDestinationTest, SmallAndReadOnlyVolumes) {
    TempFolder t;
    // The volume holds 1,048,576 bytes, small enough for the margin to decide between two amounts
    // close to its size.
    ferrow::test::TmpfsMount small((t / "small").string(), "size=1m");
    if (!small.mounted()) SKIP_OUTSIDE_CI() << "cannot mount a tmpfs here: " << small.error();
    // 5 % margin: 1 MiB free does not take 1 MB plus 50 kB.
    EXPECT_EQ(LocalDestination::validate((t / "small").string(), 1'000'000, 10, {}).error().code, ENOSPC);
    // 900,000 bytes plus 5 % are 945,000, which fits.
    EXPECT_TRUE(LocalDestination::validate((t / "small").string(), 900'000, 10, {}).ok());
    // Changes the existing mount to read-only. The same 1,000,000 bytes that failed for lack of
    // space above now give the read-only sentence, so that state is looked at first.
    ASSERT_EQ(::mount("tmpfs", (t / "small").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
    EXPECT_EQ(messageOf(LocalDestination::validate((t / "small").string(), 1'000'000, 10, {})),
              "This folder is read-only (this folder). Pick a folder you can write to, or remount the disk with write access.");
}

TEST(LocalCopyTest, FolderNames) {
    struct Case {
        std::string stamp, title, expected;
    };
    // Month 13 and hour 24 are no valid time, so those stamps stay unformatted. In titles a run of
    // blanks and punctuation becomes one underscore, and a title with nothing left drops the dash
    // as well. 59 letters plus " b" make 61 characters; cut to 60 they end in an underscore, which
    // is removed too, leaving 59.
    const Case cases[] = {
        {"20240501-093015", "  Roof / Survey: North  ", "2024-05-01_09.30.15-Roof_Survey_North"},
        {"20241301-093015", "t", "20241301-093015-t"},
        {"20240501-243015", "t", "20240501-243015-t"},
        {"20240501-093015", "..--//**", "2024-05-01_09.30.15"},
        {"20240501-093015", std::string(59, 'a') + " b", "2024-05-01_09.30.15-" + std::string(59, 'a')},
        {"20240501-093015", std::string(80, 'x'), "2024-05-01_09.30.15-" + std::string(60, 'x')},
        {"20240501-093015", "Café du \u00a0 port", "2024-05-01_09.30.15-Café_du_port"},
        {"20240501-093015", "tab\tand\nline", "2024-05-01_09.30.15-tabandline"},  // control characters go first
    };
    for (const auto& c : cases) EXPECT_EQ(LocalCopy::folderName(c.stamp, c.title), c.expected) << c.title;
}

// claim() creates the run's folder and adopt() then moves the staged DCIM into it, so the claim
// has to come first.
TEST(LocalCopyTest, TargetsAndMoves) {
    TempFolder t;
    const fs::path repo = t / "repo";
    fs::create_directories(t / "staged/DCIM/100MEDIA");
    writeFile(t / "staged/DCIM/100MEDIA/a.MP4", std::string(1024, 'a'));
    writeFile(t / "staged/DCIM/b.JPG", "b");

    // The parent "repo" does not exist yet; claim() makes it along with the folder.
    const auto claimed = LocalCopy::claim(repo, "F");
    ASSERT_TRUE(claimed) << claimed.error().message;
    EXPECT_EQ(claimed.value(), repo / "F");
    const fs::path first = claimed.value() / "DCIM";
    // The last argument says whether both sides share a volume. With no value adopt() settles that
    // itself, while the false further down forces the refusal without needing a second volume.
    const auto moved = LocalCopy::adopt(t / "staged/DCIM", first, "CARD", "S1", "Title", std::nullopt);
    ASSERT_TRUE(moved) << moved.error().message;
    // The two files hold 1025 bytes together, which rounds to 0.00 GB.
    EXPECT_EQ(moved.value(), "0.00 GB kept in place — no second copy");
    EXPECT_EQ(readFile(first / "100MEDIA/a.MP4"), std::string(1024, 'a'));
    EXPECT_FALSE(fs::exists(t / "staged/DCIM"));
    // The marker lies beside DCIM in the claimed folder, not inside the footage.
    const auto marker = parseJSONObject(readFile(repo / "F" / ".ferrow-local.json"));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->getString("card"), "CARD");

    // The folder is taken now: the next claim of the name gets "-2".
    const auto next = LocalCopy::claim(repo, "F");
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next.value(), repo / "F-2");

    // Onto an existing target, or across volumes: refused, nothing touched.
    fs::create_directories(t / "staged/DCIM");
    writeFile(t / "staged/DCIM/c.MP4", "c");
    const auto onto = LocalCopy::adopt(t / "staged/DCIM", first, "CARD", "S1", "Title", std::nullopt);
    EXPECT_EQ(onto, ferrow::Result<std::string>(Error{0, first.string() + " already exists"}));
    const auto across = LocalCopy::adopt(t / "staged/DCIM", repo / "G/DCIM", "CARD", "S1", "", false);
    EXPECT_EQ(across.error().message, "the staged copy and " + (repo / "G").string() + " are on different volumes — cannot move");
    EXPECT_TRUE(fs::exists(t / "staged/DCIM/c.MP4"));
}

// Runs started in the same second share a folder name: each one that
// claims it at the same time gets a folder of its own, and nothing that
// was there is taken over. A name that cannot be made says why.
TEST(LocalCopyTest, RunsClaimingOneNameAtOnceEachGetTheirOwnFolder) {
    TempFolder t;
    const fs::path repo = t / "Upload Cache";
    writeFile(repo / "F/DCIM/a.MP4", "an earlier run's copy");
    // A plain file blocks a name just as a folder does, so F-3 has to be skipped.
    writeFile(repo / "F-3", "a file under a folder's name");
    constexpr int kRuns = 8;
    // One slot for each thread, sized beforehand. No two threads write the same element, so no
    // lock is needed.
    std::vector<std::optional<fs::path>> claimed(kRuns);
    {
        // Each thread counts itself in and spins until all eight are there, so that the claims
        // really overlap. Declared before the threads, the counter outlives them.
        std::atomic<int> ready{0};
        // A jthread joins when it is destroyed. The end of this scope therefore waits for all
        // runs, and the slots may be read after it.
        std::vector<std::jthread> runs;
        for (int i = 0; i < kRuns; ++i) {
            runs.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kRuns) std::this_thread::yield();
                const auto made = LocalCopy::claim(repo, "F");
                // A failed claim leaves its slot empty, and the main thread reports that below.
                if (made) claimed[static_cast<std::size_t>(i)] = made.value();
            });
        }
    }
    std::set<fs::path> distinct;
    for (const auto& c : claimed) {
        ASSERT_TRUE(c);
        EXPECT_TRUE(fs::is_directory(*c)) << *c;
        EXPECT_TRUE(fs::is_empty(*c)) << *c;
        distinct.insert(*c);
    }
    // Had two runs been given the same folder, the set would hold fewer than eight paths.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kRuns));
    EXPECT_FALSE(distinct.count(repo / "F"));
    EXPECT_FALSE(distinct.count(repo / "F-3"));
    EXPECT_EQ(readFile(repo / "F/DCIM/a.MP4"), "an earlier run's copy");
    EXPECT_EQ(readFile(repo / "F-3"), "a file under a folder's name");

    // A file cannot contain folders, so creating the area below it must fail.
    writeFile(t / "blocked", "a file where the area should be");
    const auto refused = LocalCopy::claim(t / "blocked/Upload Cache", "F");
    ASSERT_FALSE(refused);
    // rfind() with position 0 looks only at the start, so the system's own wording after the
    // prefix may vary.
    EXPECT_EQ(refused.error().message.rfind("FileSystemError: ", 0), 0u) << refused.error().message;
}

TEST(LocalCopyTest, StatusRowAndSwitchOffPhrase) {
    TempFolder t;
    const std::string kept = t.folder("Kept Copies").string();
    using C = LocalCopy::HUDColor;
    struct Case {
        bool enabled;
        std::optional<std::string> path;
        double freeGB;
        std::string last;
        LocalCopy::HUDRow row;
    };
    // The cases fix the order of the checks: switched off or no folder, then a missing folder,
    // then a failed last copy, then low space. The limit of 20 GB is compared before rounding, so
    // 19.6 is shown as 20 GB but is still yellow, while exactly 20 is green.
    const Case cases[] = {
        {false, kept, 500, "ok", {"Off", C::gray}},
        {true, std::nullopt, 500, "ok", {"Off", C::gray}},
        {true, (t / "gone").string(), 500, "ok", {"Missing: gone", C::red}},
        {true, kept, 500, "failed", {"Last copy FAILED", C::red}},
        {true, kept, 12, "ok", {"Kept Copies — low space (12 GB)", C::yellow}},
        {true, kept, 19.6, "", {"Kept Copies — low space (20 GB)", C::yellow}},
        {true, kept, 20, "ok", {"Kept Copies (20 GB free)", C::green}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalCopy::hudStatus(c.enabled, c.path, c.freeGB, c.last), c.row) << c.row.text;

    // Outer white space and letter case are ignored, but the words and the space between them must
    // match. No input at all counts as a refusal.
    EXPECT_TRUE(LocalCopy::confirmPhraseOK("  stop saving \n"));
    EXPECT_TRUE(LocalCopy::confirmPhraseOK("STOP SAVING"));
    EXPECT_FALSE(LocalCopy::confirmPhraseOK("stop saving now"));
    EXPECT_FALSE(LocalCopy::confirmPhraseOK("stopsaving"));
    EXPECT_FALSE(LocalCopy::confirmPhraseOK(std::nullopt));
}
