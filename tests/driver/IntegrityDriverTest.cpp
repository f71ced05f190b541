// Whole cards through ferrow-driver, about what arrives at the destination:
// other footage there is never replaced, only the card's own files go up, to
// the folder that was checked, and a damaged or incomplete cache mends
// itself on the next run.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Clock.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ProcessRunner.hpp"
#include "DriverRun.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The driver run by pilot-7; `extraEnv` and `onOutput` as runDriver takes them.
DriverRun driveWith(const std::vector<std::string>& args, std::map<std::string, std::string> extraEnv = {},
                const std::function<void(const std::string&, ChildHandle&)>& onOutput = {}) {
    extraEnv["LOGNAME"] = "pilot-7";
    return runDriver(args, extraEnv, onOutput);
}

// Relative path → content of every regular file below the folder.
std::map<std::string, std::string> fileText(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const WalkedFile& f : FileWalk::regularFiles(folder.string())) files[f.relativePath()] = readFile(f.path());
    return files;
}

// The date folder of the day the runs of a case stage and upload into. The
// runs name their folders by the day they start, and a case with two runs
// expects both on one day; so a case starts only with some minutes left
// before local midnight, and otherwise waits until the new day has begun.
std::string caseDay() {
    constexpr long room = 3 * 60;  // seconds: longer than any case takes
    for (;;) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        const long left = 24 * 3600 - (local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec);
        if (left > room) return Clock::fmt("yyyyMMdd", Clock::Zone::local);
        std::this_thread::sleep_for(std::chrono::seconds(left + 1));
    }
}

// Where pilot-7's card lands for a date folder.
fs::path landed(const TempFolder& t, const std::string& card, const std::string& date) {
    return t / ("dest/Pilots/pilot-7/" + card + "/" + date);
}

fs::path staged(const TempFolder& t, const std::string& card, const std::string& day) {
    return t / ("home/Application Support/ferrow/staging/" + card + "/" + day);
}

// A card of two clips whose content depends on `seed`; the sizes do too, so
// that a card filmed again is told apart from the one already uploaded.
void filmCard(const fs::path& card, unsigned seed) {
    writeFile(card / "DCIM/100MEDIA/DJI_0001.MP4", bytes(30000 + seed, seed));
    writeFile(card / "DCIM/100MEDIA/DJI_0002.JPG", bytes(5000 + seed, seed + 100));
}

// An executable standing in for `tool` that runs the real one, but first
// waits for the file `gate` whenever one of its arguments matches the shell
// pattern `when`.
std::string gatedTool(const TempFolder& t, const std::string& tool, const std::string& when, const fs::path& gate) {
    const std::string path = (t / ("bin/" + tool)).string();
    writeExecutable(path, "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in " + when + ") while [ ! -e '" +
                              gate.string() + "' ]; do sleep 0.05; done;; esac; done\nexec /usr/bin/" + tool +
                              " \"$@\"\n");
    return path;
}

// A card whose upload fails once (the destination holds a file where the
// module folder goes), so that its verified copy stays staged.
void stageWithoutUpload(const TempFolder& t, const std::vector<std::string>& args) {
    t.file("dest/Pilots", "a file where the upload needs a folder");
    const DriverRun first = driveWith(args);
    ASSERT_EQ(first.status, 1) << first.out;
    ASSERT_TRUE(hasLine(unstamped(first.out), "PASS 2 ✓ — 0 deltas; copy verified")) << first.out;
    fs::remove(t / "dest/Pilots");
}

TEST(DriverIntegrity, OtherFootageUnderTheSameNamesIsNeverReplaced) {
    struct Case {
        const char* name;
        bool sameCard;  // the card itself, formatted and filmed again; else a second card of the same name
    };
    for (const Case& c : {Case{"the card formatted and filmed again", true},
                          Case{"two different cards both named NO NAME", false}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const std::string day = caseDay();
        const fs::path first = t / "cards/a/NO NAME";
        const fs::path second = c.sameCard ? first : t / "cards/b/NO NAME";
        filmCard(first, 1);
        const auto batch1 = fileText(first / "DCIM");
        const DriverRun run1 = driveWith({"--home", t / "home", "--card", first, "--dest-folder", t / "dest"});
        ASSERT_EQ(run1.status, 0) << run1.out << run1.err;

        if (c.sameCard) fs::remove_all(first / "DCIM");
        filmCard(second, 2);
        const auto batch2 = fileText(second / "DCIM");
        const DriverRun run2 = driveWith({"--home", t / "home", "--card", second, "--dest-folder", t / "dest"});
        ASSERT_EQ(run2.status, 0) << run2.out << run2.err;
        EXPECT_TRUE(has(run2.out, "SUCCESS ✓  All 1 DCIM folder(s) copied, verified, and uploaded.")) << run2.out;

        EXPECT_EQ(fileText(landed(t, "NO NAME", day) / "DCIM"), batch1) << "the first batch is untouched";
        EXPECT_EQ(fileText(landed(t, "NO NAME", day + "-2") / "DCIM"), batch2) << run2.out;
        EXPECT_TRUE(has(run2.out, "DESTINATION ⚠ :local:" + landed(t, "NO NAME", day).string() +
                                      "/ already holds 2 file(s) of other footage under the same names "
                                      "(DCIM/100MEDIA/DJI_0001.MP4, DCIM/100MEDIA/DJI_0002.JPG) — DCIM/ goes to " +
                                      day + "-2 instead, so nothing there is replaced."))
            << run2.out;
    }
}

// The destination drive is pulled after the preflight and its mount point is
// a bare folder on the system disk again: nothing may be uploaded there, and
// no card file deleted on the strength of it.
TEST(DriverIntegrity, ADestinationThatLeftItsDriveFailsTheFolderAndKeepsTheCard) {
    struct Case {
        const char* name;
        const char* tool;     // held at the moment the drive goes
        const char* when;     // … in its run whose arguments name this
        const char* trigger;  // the line after which the drive goes
    };
    for (const Case& c : {Case{"before the upload", "rsync", "--info=progress2", "PASS 1 ▶"},
                          Case{"before the wipe", "rclone", "*.ferrow.done*", "PASS 3 ✓"}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        filmCard(t / "cards/SD1", 1);
        const auto card = fileText(t / "cards/SD1");
        test::TmpfsMount drive8(t / "dest", "size=8m");
        if (!drive8.mounted()) SKIP_OUTSIDE_CI() << "cannot mount tmpfs here: " << drive8.error();
        const fs::path gate = t / "gate";
        const std::string tool = gatedTool(t, c.tool, c.when, gate);
        const std::string env = std::string("FERROW_") + (std::string(c.tool) == "rsync" ? "RSYNC" : "RCLONE");
        bool pulled = false;
        const DriverRun run = driveWith({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                     "--answer", "mission=delete"},
                                    {{env, tool}}, [&](const std::string& out, ChildHandle&) {
                                        if (pulled || !has(out, c.trigger)) return;
                                        drive8.unmount();
                                        writeFile(gate, "");
                                        pulled = true;
                                    });
        ASSERT_TRUE(pulled) << run.out;
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "is no longer on the drive it was on when the run began")) << run.out;
        EXPECT_TRUE(has(run.out, "FAILURE ✗  1 DCIM folder(s) failed transfer or verification. DO NOT format SD1."))
            << run.out;
        EXPECT_EQ(fileText(t / "cards/SD1"), card) << "nothing was deleted from the card";
        if (std::string(c.name) == "before the upload") {
            EXPECT_FALSE(fs::exists(t / "dest/Pilots")) << "nothing was uploaded onto the system disk";
        }
    }
}

TEST(DriverIntegrity, ADestinationNestedWithTheCardIsRefusedBeforeAnythingIsCopied) {
    struct Case {
        const char* name;
        const char* card;  // below the test folder
        const char* dest;
        const char* sentence;
    };
    for (const Case& c :
         {Case{"the destination inside the card", "cards/SD1", "cards/SD1/backup",
               "” is on the card SD1 itself — the footage would stay only on the card. Choose a folder on another "
               "drive."},
          Case{"the card inside the destination", "dest/cards/SD1", "dest",
               "The card SD1 lies inside the upload destination “"}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        filmCard(t / c.card, 1);
        const auto card = fileText(t / c.card / "DCIM");
        const DriverRun run = driveWith({"--home", t / "home", "--card", t / c.card, "--dest-folder", t / c.dest,
                                     "--answer", "mission=delete"});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(has(run.out, c.sentence)) << run.out;
        EXPECT_TRUE(has(run.out, "Nothing was copied or erased.")) << run.out;
        EXPECT_TRUE(has(run.err, "SD1: cannotReachServer(")) << run.err;
        EXPECT_FALSE(has(run.out, "PASS 1"));
        EXPECT_EQ(fileText(t / c.card / "DCIM"), card);
    }
}

// rsync's temporary file of a copy cut short, left in the cache: it is not
// the card's and never goes up.
TEST(DriverIntegrity, StagedFilesTheCardDoesNotHaveAreNeverUploaded) {
    for (const bool checkedAgain : {false, true}) {
        SCOPED_TRACE(checkedAgain ? "the copy is checked again" : "the verified copy is resumed");
        TempFolder t;
        const std::string day = caseDay();
        filmCard(t / "cards/SD1", 1);
        const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder",
                                            t / "dest"};
        stageWithoutUpload(t, args);
        writeFile(staged(t, "SD1", day) / "DCIM/100MEDIA/.DJI_0003.MP4.Xy12Ab", "half a clip");
        if (checkedAgain) fs::remove(staged(t, "SD1", day) / ".DCIM.pass2-verified.json");

        const DriverRun run = driveWith(args);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(fileText(landed(t, "SD1", day) / "DCIM"), fileText(t / "cards/SD1/DCIM")) << run.out;
        if (checkedAgain) {
            EXPECT_TRUE(has(run.out, "PASS 2 ⚠ — 1 file(s) in the cached copy of DCIM/ are not on the card and will "
                                     "not be uploaded: DCIM/100MEDIA/.DJI_0003.MP4.Xy12Ab"))
                << run.out;
        }
    }
}

// A file of the verified copy goes missing. The folder counts as uploaded
// (and the card may be cleared) only once that file is at the destination.
TEST(DriverIntegrity, ACachedFileThatWentMissingIsCopiedAgainBeforeTheFolderCounts) {
    struct Case {
        const char* name;
        bool duringUpload;  // removed while the upload starts, else before the run
    };
    for (const Case& c : {Case{"removed before the run", false}, Case{"removed as the upload starts", true}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const std::string day = caseDay();
        filmCard(t / "cards/SD1", 1);
        writeFile(t / "cards/SD1/DCIM/100MEDIA/DJI_0001.SRT", "subtitles");
        const auto card = fileText(t / "cards/SD1/DCIM");
        const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder",
                                            t / "dest", "--answer", "mission=delete"};
        stageWithoutUpload(t, args);
        const fs::path srt = staged(t, "SD1", day) / "DCIM/100MEDIA/DJI_0001.SRT";

        if (!c.duringUpload) {
            fs::remove(srt);
            const DriverRun run = driveWith(args);
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(has(run.out, "1 file(s) of the card are missing from the verified copy")) << run.out;
            EXPECT_EQ(fileText(landed(t, "SD1", day) / "DCIM"), card);
            EXPECT_FALSE(fs::exists(t / "cards/SD1/DCIM"));
            continue;
        }
        const fs::path gate = t / "gate";
        const std::string rclone = gatedTool(t, "rclone", "copy", gate);
        bool removed = false;
        const DriverRun run = driveWith(args, {{"FERROW_RCLONE", rclone}}, [&](const std::string& out, ChildHandle&) {
            if (removed || !has(out, "PASS 3 ▶")) return;
            fs::remove(srt);
            writeFile(gate, "");
            removed = true;
        });
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "Not recording DCIM/ as uploaded — 1 file(s) of the card were not uploaded and "
                                 "checked: 100MEDIA/DJI_0001.SRT"))
            << run.out;
        EXPECT_FALSE(has(readFile(t / "home/Application Support/ferrow/transfer-ledger.json"), "SD1/DCIM"));
        EXPECT_EQ(fileText(t / "cards/SD1/DCIM"), card) << "the card is kept";

        const DriverRun again = driveWith(args);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(fileText(landed(t, "SD1", day) / "DCIM"), card) << again.out;
    }
}

// A cached file damaged without changing its size or time: the failed check
// names it, and the next run copies it again from the card.
TEST(DriverIntegrity, ADamagedCachedFileIsNamedAndCopiedAgainByTheNextRun) {
    TempFolder t;
    const std::string day = caseDay();
    filmCard(t / "cards/SD1", 1);
    const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder",
                                        t / "dest"};
    stageWithoutUpload(t, args);
    fs::remove(staged(t, "SD1", day) / ".DCIM.pass2-verified.json");
    const fs::path clip = staged(t, "SD1", day) / "DCIM/100MEDIA/DJI_0001.MP4";
    const auto time = fs::last_write_time(clip);
    writeFile(clip, bytes(fs::file_size(clip), 77));
    fs::last_write_time(clip, time);

    const DriverRun failed = driveWith(args);
    EXPECT_EQ(failed.status, 1) << failed.out;
    EXPECT_TRUE(hasLine(unstamped(failed.out),
                        "PASS 2 ✗ — local mismatch: 1 unmatched file(s) in DCIM: DCIM/100MEDIA/DJI_0001.MP4"))
        << failed.out;

    const DriverRun mended = driveWith(args);
    EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
    EXPECT_TRUE(has(mended.out, "Discarding 1 cached file(s) that did not match the card last time: "
                                "DCIM/100MEDIA/DJI_0001.MP4"))
        << mended.out;
    EXPECT_EQ(fileText(landed(t, "SD1", day) / "DCIM"), fileText(t / "cards/SD1/DCIM"));
}

// A card file rewritten in place while the copy reads it (same size, a new
// time): the copy and its proof hold the bytes that were read, so the card's
// new bytes were never proved anywhere and must stay on the card.
TEST(DriverIntegrity, ACardFileRewrittenWhileItIsCopiedStaysOnTheCard) {
    TempFolder t;
    filmCard(t / "cards/SD1", 1);
    const fs::path clip = t / "cards/SD1/DCIM/100MEDIA/DJI_0001.MP4";
    const std::string rewritten = bytes(fs::file_size(clip), 9);
    writeFile(t / "rewritten", rewritten);
    const std::string rsync = (t / "bin/rsync").string();
    writeExecutable(rsync, "#!/bin/sh\n/usr/bin/rsync \"$@\"; status=$?\n"
                           "case \" $* \" in *\" --info=progress2 \"*) /usr/bin/cp '" + (t / "rewritten").string() +
                               "' '" + clip.string() + "'; /usr/bin/touch -d '+1 hour' '" + clip.string() +
                               "';; esac\nexit $status\n");
    const DriverRun run = driveWith({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                     "--answer", "mission=delete"},
                                    {{"FERROW_RSYNC", rsync}});
    ASSERT_TRUE(fs::exists(clip)) << run.out;
    EXPECT_EQ(readFile(clip), rewritten) << run.out;
}

// What is already in the cache, or already at the destination, takes no// What is already in the cache, or already at the destination, takes no
// more room. Where the room is short after all, the two figures differ.
TEST(DriverIntegrity, FreeSpaceCountsOnlyWhatIsStillToCopy) {
    struct Case {
        const char* name;
        const char* drive;     // the small drive: "staging" or "dest"
        bool alreadyThere;     // the card's files are already on it
    };
    for (const Case& c : {Case{"the cache holds the copy already", "staging", true},
                          Case{"the destination holds the files already", "dest", true},
                          Case{"the cache is too small", "staging", false}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const std::string day = caseDay();
        for (int i = 1; i <= 3; ++i)
            writeFile(t / ("cards/SD1/DCIM/100MEDIA/DJI_000" + std::to_string(i) + ".MP4"),
                      bytes(1024 * 1024, static_cast<unsigned>(i)));
        const bool staging = std::string(c.drive) == "staging";
        const fs::path small = staging ? t / "home/Application Support/ferrow/staging" : t / "dest";
        test::TmpfsMount mount(small, c.alreadyThere ? "size=4m" : "size=2m");
        if (!mount.mounted()) SKIP_OUTSIDE_CI() << "cannot mount tmpfs here: " << mount.error();
        if (c.alreadyThere) {
            const fs::path copy = (staging ? staged(t, "SD1", day) : landed(t, "SD1", day)) / "DCIM";
            fs::create_directories(copy.parent_path());
            fs::copy(t / "cards/SD1/DCIM", copy, fs::copy_options::recursive);
            for (int i = 1; i <= 3; ++i) {
                const std::string rel = "100MEDIA/DJI_000" + std::to_string(i) + ".MP4";
                fs::last_write_time(copy / rel, fs::last_write_time(t / "cards/SD1/DCIM" / rel));
            }
        }
        const DriverRun run = driveWith({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"});
        if (c.alreadyThere) {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_EQ(fileText(landed(t, "SD1", day) / "DCIM"), fileText(t / "cards/SD1/DCIM"));
            continue;
        }
        EXPECT_EQ(run.status, 1);
        const std::string head = "ABORT — the cache drive has ";
        std::string line;
        for (const std::string& l : unstamped(run.out))
            if (l.rfind(head, 0) == 0) line = l;
        ASSERT_FALSE(line.empty()) << run.out;
        const std::string freeFigure = line.substr(head.size(), line.find(" GB free") - head.size());
        const std::size_t at = line.find(" contains ") + 10;
        const std::string neededFigure = line.substr(at, line.find(" GB.", at) - at);
        EXPECT_NE(freeFigure, neededFigure) << line;
    }
}

// The card refuses the deletion (a file it will not let go of): the run
// says the card was not cleared, and never that it is safe to format.
TEST(DriverIntegrity, AWipeTheCardRefusesIsReportedAsNotCleared) {
    TempFolder t;
    const std::string day = caseDay();
    filmCard(t / "cards/SD1", 1);
    const std::string locked = (t / "cards/SD1/DCIM/100MEDIA/DJI_0002.JPG").string();
    const ProcessResult lock = ProcessRunner::run("/usr/bin/chattr", {"+i", locked}, 10);
    if (lock.status != 0) SKIP_OUTSIDE_CI() << "cannot make a file immutable here: " << lock.stderrText;
    struct Unlock {
        std::string file;
        ~Unlock() { (void)ProcessRunner::run("/usr/bin/chattr", {"-i", file}, 10); }
    } unlock{locked};

    const DriverRun run = driveWith({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                 "--answer", "mission=delete"});
    EXPECT_FALSE(has(run.out, "Safe to format")) << run.out;
    EXPECT_FALSE(has(run.err, "safe to format")) << run.err;
    EXPECT_TRUE(has(run.out, "⚠ SD1 was NOT cleared — DCIM/ could not be deleted")) << run.out;
    EXPECT_TRUE(has(run.err, "sound fail")) << run.err;
    EXPECT_TRUE(has(run.err, "notify: Ferrow — Card Not Cleared ⚠ | ")) << run.err;
    EXPECT_TRUE(fs::exists(locked));
    EXPECT_EQ(fileText(landed(t, "SD1", day) / "DCIM").size(), 2u);
}

}  // namespace
}  // namespace ferrow
