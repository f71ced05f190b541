#include "engine/records/CardWipe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <string>
#include <thread>

#include "foundation/ContentHash.hpp"
#include "support/FuseVolume.hpp"
#include "support/LoopCard.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Returns once the kernel's clock for file times has moved past the file's
// change time, so that a change made now gives the file another one.
void afterTheChangeTimeTicks(const fs::path& file) {
    struct stat was {};
    ASSERT_EQ(::stat(file.c_str(), &was), 0);
    const fs::path probe = file.parent_path() / ".tick";
    for (int i = 0; i < 1'000'000; ++i) {
        test::writeFile(probe, "tick");
        struct stat now {};
        ASSERT_EQ(::stat(probe.c_str(), &now), 0);
        if (now.st_ctim.tv_sec != was.st_ctim.tv_sec || now.st_ctim.tv_nsec != was.st_ctim.tv_nsec) break;
    }
    fs::remove(probe);
}

// Other bytes of the same length in the file, its modification time then
// set back: in place, or as a new file put in its place. Where the file
// system keeps a change time of its own, the change is made once its clock
// has ticked.
void rewriteKeepingSizeAndTime(const fs::path& file, bool inPlace, bool changeTimeKept = true) {
    const auto time = fs::last_write_time(file);
    const std::string other(test::readFile(file).size(), 'X');
    if (changeTimeKept) afterTheChangeTimeTicks(file);
    if (inPlace) {
        std::FILE* f = std::fopen(file.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fwrite(other.data(), 1, other.size(), f), other.size());
        // On the file system before its time is set back.
        EXPECT_EQ(std::fflush(f), 0);
        EXPECT_EQ(::fsync(::fileno(f)), 0);
        std::fclose(f);
    } else {
        test::writeFile(file.string() + ".new", other);
        fs::rename(file.string() + ".new", file);
    }
    fs::last_write_time(file, time);
}

// Sets the file's modification time back to the one in `was` through the
// mount until the file system shows the size and time of `was` steadily:
// the kernel keeps a FUSE driver's attributes for a second, and the
// driver's own record of a write can surface after the time was set. True
// once they have held for longer than that; false when they never did.
bool timePutBackSteadily(const fs::path& file, const struct stat& was) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::optional<Clock::time_point> heldSince;
    while (Clock::now() < deadline) {
        struct stat now {};
        if (::stat(file.c_str(), &now) != 0) return false;
        if (now.st_size != was.st_size || now.st_mtim.tv_sec != was.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != was.st_mtim.tv_nsec) {
            heldSince.reset();
            const struct timespec times[2] = {now.st_atim, was.st_mtim};
            if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) return false;
        } else if (!heldSince) {
            heldSince = Clock::now();
        } else if (Clock::now() - *heldSince > std::chrono::milliseconds(1500)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// What the run did with the one file DCIM/100MEDIA/A.MP4 of a card, and
// whether it may leave the card.
TEST(CardWipe, AFileGoesOnlyWhenCopiedComparedAndCheckedInThisRun) {
    struct Case {
        const char* name;
        std::function<void(CardWipe&, const fs::path& dcim, const fs::path& file)> run;
        const char* reason;  // "" when deleted
    };
    const std::set<std::string> file{"100MEDIA/A.MP4"};
    const Case cases[] = {
        {"proven", [&](CardWipe& w, const fs::path& d, const fs::path&) {
             w.noteCopied(d);
             w.noteCompared(d, {});
             w.noteAtDestination(d, file);
         }, ""},
        {"never copied", [&](CardWipe&, const fs::path&, const fs::path&) {}, "not copied in this run"},
        {"not compared", [&](CardWipe& w, const fs::path& d, const fs::path&) {
             w.noteCopied(d);
             w.noteAtDestination(d, file);
         }, "not compared with its staged copy in this run"},
        {"not at the destination", [&](CardWipe& w, const fs::path& d, const fs::path&) {
             w.noteCopied(d);
             w.noteCompared(d, {});
         }, "not checked at the destination in this run"},
        {"left out as a duplicate", [&](CardWipe& w, const fs::path& d, const fs::path&) {
             w.noteCopied(d);
             w.noteCompared(d, file);
             w.noteAtDestination(d, file);
         }, "left out of the copy as a clip already uploaded from another card — a match by name, size and time is "
            "not proof"},
        {"written to after the copy", [&](CardWipe& w, const fs::path& d, const fs::path& f) {
             w.noteCopied(d);
             w.noteCompared(d, {});
             w.noteAtDestination(d, file);
             test::writeFile(f, "clip bytes, and more");
         }, "changed on the card since it was copied"},
        {"touched after the copy", [&](CardWipe& w, const fs::path& d, const fs::path& f) {
             w.noteCopied(d);
             w.noteCompared(d, {});
             w.noteAtDestination(d, file);
             fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(2));
         }, "changed on the card since it was copied"},
        {"rewritten in place, its size and time put back", [&](CardWipe& w, const fs::path& d, const fs::path& f) {
             w.noteCopied(d);
             w.noteCompared(d, {});
             w.noteAtDestination(d, file);
             rewriteKeepingSizeAndTime(f, true);
         }, "changed on the card since it was copied"},
        {"replaced by a file of the same size and time", [&](CardWipe& w, const fs::path& d, const fs::path& f) {
             w.noteCopied(d);
             w.noteCompared(d, {});
             w.noteAtDestination(d, file);
             rewriteKeepingSizeAndTime(f, false);
         }, "changed on the card since it was copied"},
        {"copied again after the check", [&](CardWipe& w, const fs::path& d, const fs::path&) {
             w.noteCopied(d);
             w.noteCompared(d, {});
             w.noteAtDestination(d, file);
             w.noteCopied(d);
         }, "not compared with its staged copy in this run"},
        {"card checked against the destination", [&](CardWipe& w, const fs::path& d, const fs::path&) {
             w.noteCopied(d);
             w.noteCardChecked(d, file);
         }, ""},
        {"card check without the file", [&](CardWipe& w, const fs::path& d, const fs::path&) {
             w.noteCopied(d);
             w.noteCardChecked(d, {});
         }, "not checked at the destination in this run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const fs::path file = t.file("card/PRIVATE/DCIM/100MEDIA/A.MP4", "clip bytes");
        const fs::path dcim = t / "card/PRIVATE/DCIM";
        CardWipe wipe(t / "card");
        EXPECT_EQ(wipe.key(dcim), "PRIVATE/DCIM");
        c.run(wipe, dcim, file);
        const CardWipe::Tally result = wipe.wipeFolder(dcim, {});
        if (*c.reason == '\0') {
            EXPECT_TRUE(result.kept.empty());
            EXPECT_EQ(result.deleted, 1);
            EXPECT_TRUE(result.folderGone);
            EXPECT_FALSE(fs::exists(dcim));
        } else {
            ASSERT_EQ(result.kept.size(), 1u);
            EXPECT_EQ(result.kept[0], (CardWipe::Kept{"PRIVATE/DCIM/100MEDIA/A.MP4", c.reason}));
            EXPECT_TRUE(fs::exists(file));
        }
    }
}

// A clip left out of the copy as already uploaded goes only when its
// upload's record proved it in this run, and then only while its bytes on
// the card, read again, are the ones recorded; one not proven stays, named
// after the card it went up from. The copied clip beside it goes.
TEST(CardWipe, ADuplicateGoesOnlyWhenItsUploadIsProven) {
    struct Case {
        const char* name;
        const char* from;      // where the clip ledger says it went up from
        bool proven;           // the check of its upload's record proved it
        bool rewritten;        // the clip is written to once it was proven
        const char* reason;    // "" when deleted
        bool recorded = false; // its bytes are recorded as uploaded, not proven held now
    };
    for (const Case& c : {Case{"proven", "SD1/20261217", true, false, ""},
                          Case{"proven, then written to on the card", "SD1/20261217", true, true,
                               "changed on the card since it was copied"},
                          Case{"from this card, not proven", "SD1/20261217", false, false,
                               "left out of the copy as a clip already uploaded from this card (SD1) — not proven at "
                               "the destination now"},
                          Case{"from another card", "SD2/20261216", false, false,
                               "left out of the copy as a clip already uploaded from another card (SD2) — a match by "
                               "name, size and time is not proof"},
                          Case{"from another card, proven by its bytes", "SD2/20261216", true, false, ""},
                          Case{"from another card, its upload not held now", "SD2/20261216", false, false,
                               "left out of the copy as a clip already uploaded from another card (SD2) — not proven "
                               "at the destination now",
                               true}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const fs::path clip = t.file("card/DCIM/100MEDIA/OLD.MP4", "old clip bytes");
        t.file("card/DCIM/100MEDIA/NEW.MP4", "new clip bytes");
        const fs::path dcim = t / "card/DCIM";
        const std::optional<ContentHash> bytes = ContentHash::ofFile(clip);
        ASSERT_TRUE(bytes);
        const std::optional<ContentHash> copied = ContentHash::ofFile(dcim / "100MEDIA/NEW.MP4");
        ASSERT_TRUE(copied);
        CardWipe wipe(t / "card");
        wipe.noteCopied(dcim);
        wipe.noteCompared(dcim, {"100MEDIA/OLD.MP4"});
        wipe.noteContent(dcim, {{"100MEDIA/NEW.MP4", copied->sha256}});
        wipe.noteDuplicates(dcim, "SD1", {{"100MEDIA/OLD.MP4", c.from}},
                            c.proven ? std::map<std::string, std::string>{{"100MEDIA/OLD.MP4", bytes->sha256}}
                                     : std::map<std::string, std::string>{},
                            c.recorded ? std::set<std::string>{"100MEDIA/OLD.MP4"} : std::set<std::string>{});
        wipe.noteAtDestination(dcim, {"100MEDIA/NEW.MP4"});
        if (c.rewritten) test::writeFile(clip, "OLD clip bytes");
        const std::vector<CardWipe::Kept> leftOut = wipe.leftOut(dcim);
        const CardWipe::Tally result = wipe.wipeFolder(dcim, {});
        EXPECT_FALSE(fs::exists(dcim / "100MEDIA/NEW.MP4"));
        if (*c.reason == '\0') {
            EXPECT_TRUE(leftOut.empty());
            EXPECT_EQ(result.deleted, 2);
            EXPECT_TRUE(result.folderGone);
        } else {
            const CardWipe::Kept kept{"DCIM/100MEDIA/OLD.MP4", c.reason};
            EXPECT_EQ(leftOut, c.proven ? std::vector<CardWipe::Kept>{} : std::vector<CardWipe::Kept>{kept});
            EXPECT_EQ(result.kept, std::vector<CardWipe::Kept>{kept});
            EXPECT_TRUE(fs::exists(clip));
        }
    }
}

TEST(CardWipe, FoldersAreKeyedByTheirPathNotTheirName) {
    TempFolder t;
    t.file("card/DCIM/100MEDIA/A.MP4", "root");
    t.file("card/PRIVATE/M4ROOT/DCIM/100MEDIA/A.MP4", "nested");
    CardWipe wipe(t / "card");
    wipe.noteCopied(t / "card/DCIM");
    wipe.noteCompared(t / "card/DCIM", {});
    wipe.noteAtDestination(t / "card/DCIM", {"100MEDIA/A.MP4"});
    const auto nested = wipe.wipeFolder(t / "card/PRIVATE/M4ROOT/DCIM", {});
    ASSERT_EQ(nested.kept.size(), 1u);
    EXPECT_EQ(nested.kept[0].reason, "not copied in this run");
    EXPECT_EQ(wipe.wipeFolder(t / "card/DCIM", {}).deleted, 1);
}

TEST(CardWipe, LinksOtherEntriesAndAStopKeepWhatTheyHold) {
    TempFolder t;
    t.file("card/DCIM/100MEDIA/A.MP4", "a");
    t.file("card/DCIM/100MEDIA/B.MP4", "b");
    t.file("outside/X.MP4", "x");
    t.link("card/DCIM/100MEDIA/L.MP4", t / "outside/X.MP4");
    t.link("card/DCIM/OUT", t / "outside");
    ASSERT_EQ(::mkfifo((t / "card/DCIM/pipe").c_str(), 0644), 0);
    const fs::path dcim = t / "card/DCIM";
    CardWipe wipe(t / "card");
    wipe.noteCopied(dcim);
    wipe.noteCompared(dcim, {});
    wipe.noteAtDestination(dcim, {"100MEDIA/A.MP4", "100MEDIA/B.MP4", "100MEDIA/L.MP4", "OUT/X.MP4"});
    int asked = 0;
    const auto result = wipe.wipeFolder(dcim, [&] { return ++asked > 1; });  // stop after the first deletion
    EXPECT_EQ(result.deleted, 1);
    EXPECT_EQ(result.kept, (std::vector<CardWipe::Kept>{
                               {"DCIM/100MEDIA/B.MP4", "the run was asked to stop"},
                               {"DCIM/100MEDIA/L.MP4", "a symbolic link — links on a card are never followed"},
                               {"DCIM/OUT", "a symbolic link — links on a card are never followed"},
                               {"DCIM/pipe", "not a regular file"},
                           }));
    EXPECT_TRUE(fs::exists(t / "outside/X.MP4"));
    EXPECT_FALSE(result.folderGone);
    EXPECT_EQ(CardWipe::summary(result.kept), "1 the run was asked to stop; 2 a symbolic link — links on a card are "
                                              "never followed; 1 not a regular file");

    // A card folder that is itself a link is never entered.
    t.link("card2/DCIM", t / "card/DCIM");
    CardWipe other(t / "card2");
    other.noteCopied(t / "card2/DCIM");
    const auto linked = other.wipeFolder(t / "card2/DCIM", {});
    EXPECT_EQ(linked.kept, (std::vector<CardWipe::Kept>{{"DCIM", "a symbolic link — links on a card are never followed"}}));
    EXPECT_TRUE(fs::exists(t / "card/DCIM/100MEDIA/B.MP4"));
}

// Once the content the copy's proof found is noted, a file goes only while
// it is unchanged since its first read: on the watch's word where its folder
// is watched, else on its bytes read again just before it goes, which must
// hash to that content whatever the file's stamp says.
TEST(CardWipe, AFileGoesOnlyUnchangedSinceItsFirstReadOnceItsProvenContentIsNoted) {
    struct Case {
        const char* name;
        // Before the file is noted as copied; then after the proof.
        std::function<void(const fs::path& file)> before;
        std::function<void(const fs::path& file)> after;
        bool noteItsContent;
        const char* watched;    // the reason kept when the folder is watched, "" when deleted
        const char* unwatched;  // the same, unwatched
    };
    const auto nothing = [](const fs::path&) {};
    const char* const changed = "changed on the card since it was copied";
    const std::vector<Case> cases{
        {"its bytes are the proven ones", nothing, nothing, true, "", ""},
        // Content noted that is not the file's (in a run it is the bytes of
        // two reads made after the watch began): only a read can tell.
        {"other bytes than the noted content before it was first looked at",
         [](const fs::path& f) { rewriteKeepingSizeAndTime(f, true); }, nothing, true, "", changed},
        {"rewritten in place after the proof", nothing, [](const fs::path& f) { rewriteKeepingSizeAndTime(f, true); },
         true, changed, changed},
        {"replaced after the proof", nothing, [](const fs::path& f) { rewriteKeepingSizeAndTime(f, false); }, true,
         changed, changed},
        {"no content taken for it", nothing, nothing, false,
         "its content was not taken from its proven copy in this run",
         "its content was not taken from its proven copy in this run"},
    };
    for (const bool watch : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (watch ? ", watched" : ", not watched"));
            TempFolder t;
            const std::string bytes = "the bytes the camera recorded";
            const fs::path file = t.file("card/DCIM/100MEDIA/A.MP4", bytes);
            const fs::path dcim = t / "card/DCIM";
            const auto proven = ContentHash::ofFile(t.file("proof", bytes));
            ASSERT_TRUE(proven);
            CardWipe wipe(t / "card", watch);
            c.before(file);
            wipe.noteCopied(dcim);
            wipe.noteCompared(dcim, {});
            wipe.noteContent(dcim, c.noteItsContent ? std::map<std::string, std::string>{{"100MEDIA/A.MP4", proven->sha256}}
                                                    : std::map<std::string, std::string>{});
            wipe.noteAtDestination(dcim, {"100MEDIA/A.MP4"});
            c.after(file);
            const CardWipe::Tally result = wipe.wipeFolder(dcim, {});
            const char* reason = watch ? c.watched : c.unwatched;
            if (*reason == '\0') {
                EXPECT_TRUE(result.kept.empty());
                EXPECT_EQ(result.deleted, 1);
                EXPECT_FALSE(fs::exists(file));
            } else {
                ASSERT_EQ(result.kept.size(), 1u);
                EXPECT_EQ(result.kept[0], (CardWipe::Kept{"DCIM/100MEDIA/A.MP4", reason}));
                EXPECT_TRUE(fs::exists(file));
                EXPECT_EQ(result.deleted, 0);
            }
        }
    }
}

// A file found at the destination by the check of the card folder itself
// goes only while the watch vouches that nothing changed it since: there
// is no content of two reads to compare its bytes with.
TEST(CardWipe, AFileCheckedOnTheCardGoesOnlyWhileWatchedAndUnchanged) {
    struct Case {
        const char* name;
        bool watch;
        bool rewrite;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"watched, unchanged", true, false, ""},
        {"watched, rewritten with its size and time put back", true, true, "changed on the card since it was copied"},
        {"not watched", false, false,
         "could not be watched for changes since it was checked at the destination — its bytes cannot be vouched for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const fs::path file = t.file("card/DCIM/100MEDIA/A.MP4", "clip bytes");
        const fs::path dcim = t / "card/DCIM";
        CardWipe wipe(t / "card", c.watch);
        wipe.noteCopied(dcim);
        wipe.noteCardChecked(dcim, {"100MEDIA/A.MP4"});
        if (c.rewrite) rewriteKeepingSizeAndTime(file, true);
        const CardWipe::Tally result = wipe.wipeFolder(dcim, {});
        if (*c.reason == '\0') {
            EXPECT_EQ(result.deleted, 1);
            EXPECT_FALSE(fs::exists(file));
        } else {
            ASSERT_EQ(result.kept.size(), 1u);
            EXPECT_EQ(result.kept[0].reason, c.reason);
            EXPECT_TRUE(fs::exists(file));
        }
    }
}

// A clip the pilot chose to delete goes by its bytes too.
TEST(CardWipe, AChosenClipGoesOnlyWithItsProvenBytes) {
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "rewritten" : "as proven");
        TempFolder t;
        const fs::path clip = t.file("card/DCIM/100MEDIA/EXPORT.MP4", "an exported cut");
        const fs::path dcim = t / "card/DCIM";
        const auto proven = ContentHash::ofFile(clip);
        ASSERT_TRUE(proven);
        CardWipe wipe(t / "card");
        wipe.noteCopied(dcim);
        wipe.noteCompared(dcim, {});
        wipe.noteContent(dcim, {{"100MEDIA/EXPORT.MP4", proven->sha256}});
        wipe.noteChosen(dcim, clip);
        if (rewritten) rewriteKeepingSizeAndTime(clip, true);
        const CardWipe::Tally result = wipe.wipeFile(dcim, clip, {});
        EXPECT_EQ(result.deleted, rewritten ? 0 : 1);
        EXPECT_EQ(fs::exists(clip), rewritten);
        if (rewritten) {
            ASSERT_EQ(result.kept.size(), 1u);
            EXPECT_EQ(result.kept[0].reason, "changed on the card since it was copied");
        }
    }
}

// On a card's own file systems a file rewritten in place with its size and
// modification time put back looks as it did: the FUSE drivers of FAT32 and
// exFAT report no change time of their own and number files anew. Whether
// its proof came from the copy (and its content is not read again at the
// deletion) or from the check of the card folder at the destination, the
// file stays; its unchanged neighbour goes.
TEST(CardWipe, OnFat32AndExfatARewriteWithSizeAndTimePutBackKeepsTheFile) {
    for (const test::FuseVolume::Kind kind : {test::FuseVolume::Kind::fat32, test::FuseVolume::Kind::exfat}) {
        for (const bool cardChecked : {false, true}) {
            SCOPED_TRACE(std::string(test::FuseVolume::name(kind)) +
                         (cardChecked ? ", checked on the card" : ", proven through the copy"));
            TempFolder t;
            const test::FuseVolume volume(kind, (t / "card.img").string(), (t / "card").string());
            if (!volume.mounted()) SKIP_OUTSIDE_CI() << "cannot mount a FUSE card here: " << volume.error();
            const fs::path dcim = t / "card/DCIM";
            const fs::path a = t.file("card/DCIM/100MEDIA/A.MP4", std::string(70000, 'a'));
            const fs::path b = t.file("card/DCIM/100MEDIA/B.MP4", std::string(70000, 'b'));
            CardWipe wipe(t / "card");
            wipe.noteCopied(dcim);
            if (cardChecked) {
                wipe.noteCardChecked(dcim, {"100MEDIA/A.MP4", "100MEDIA/B.MP4"});
            } else {
                const auto hashA = ContentHash::ofFile(a);
                const auto hashB = ContentHash::ofFile(b);
                ASSERT_TRUE(hashA && hashB);
                wipe.noteCompared(dcim, {});
                wipe.noteContent(dcim, {{"100MEDIA/A.MP4", hashA->sha256}, {"100MEDIA/B.MP4", hashB->sha256}});
                wipe.noteAtDestination(dcim, {"100MEDIA/A.MP4", "100MEDIA/B.MP4"});
            }
            struct stat before {};
            ASSERT_EQ(::stat(a.c_str(), &before), 0);
            rewriteKeepingSizeAndTime(a, true, false);
            ASSERT_TRUE(timePutBackSteadily(a, before)) << "the mount never showed the time put back";
            struct stat after {};
            ASSERT_EQ(::stat(a.c_str(), &after), 0);
            // The file system itself cannot tell.
            EXPECT_EQ(after.st_size, before.st_size);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(after.st_ctim.tv_sec, after.st_mtim.tv_sec);
            const CardWipe::Tally result = wipe.wipeFolder(dcim, {});
            // Nor could it while the wipe looked: the content told.
            struct stat wiped {};
            ASSERT_EQ(::stat(a.c_str(), &wiped), 0);
            EXPECT_EQ(wiped.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(wiped.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            EXPECT_EQ(result.deleted, 1);
            EXPECT_FALSE(fs::exists(b));
            EXPECT_TRUE(fs::exists(a));
            ASSERT_EQ(result.kept.size(), 1u);
            EXPECT_EQ(result.kept[0], (CardWipe::Kept{"DCIM/100MEDIA/A.MP4", "changed on the card since it was copied"}));
        }
    }
}

// A card unmounted and mounted again before its wipe (from the same reader,
// or another whose device has another number): the watch lost track and
// the files may sit on another device, but that alone changes nothing. Each
// file is read again from the card and goes when its bytes are the ones
// proven; one whose bytes changed meanwhile (its size and times as they
// were) stays as changed.
TEST(CardWipe, ACardMountedAgainHasItsFilesReadAgainBeforeAnyIsCalledChanged) {
    if (::geteuid() != 0) SKIP_OUTSIDE_CI() << "loop devices and mounts need root";
    for (const bool anotherDevice : {false, true}) {
        SCOPED_TRACE(anotherDevice ? "from another device" : "from the same device");
        TempFolder t;
        const std::string same(300'000, 's'), changing = std::string(299'999, 'c') + "Q";
        t.file("source/DCIM/100MEDIA/SAME.MP4", same);
        t.file("source/DCIM/100MEDIA/CHANGED.MP4", changing);
        t.file("source/DCIM/ROOT.JPG", same + "r");
        test::LoopCard card(t / "source", t / "card.img", t / "card", true);
        if (!card.mounted()) SKIP_OUTSIDE_CI() << card.error();
        const fs::path dcim = t / "card/DCIM";
        std::map<std::string, std::string> proven;
        for (const char* rel : {"100MEDIA/SAME.MP4", "100MEDIA/CHANGED.MP4", "ROOT.JPG"})
            proven[rel] = ContentHash::ofFile(dcim / rel)->sha256;
        CardWipe wipe(t / "card");
        wipe.noteCopied(dcim);
        wipe.noteCompared(dcim, {});
        wipe.noteAtDestination(dcim, {"100MEDIA/SAME.MP4", "100MEDIA/CHANGED.MP4", "ROOT.JPG"});
        wipe.noteContent(dcim, proven);

        ASSERT_TRUE(card.unmount());
        // Changed while out of this computer: its last byte, on the card.
        const auto place = test::LoopCard::placeIn(t / "card.img", std::string(40, 'c') + "Q");
        ASSERT_TRUE(place);
        ASSERT_TRUE(test::LoopCard::writeUnderCache(t / "card.img", *place + 40, "R"));
        ASSERT_TRUE(anotherDevice ? card.mountFromAnotherDevice() : card.mount());

        const CardWipe::Tally tally = wipe.wipeFolder(dcim, {});
        EXPECT_EQ(tally.deleted, 2);
        EXPECT_EQ(tally.kept,
                  (std::vector<CardWipe::Kept>{{"DCIM/100MEDIA/CHANGED.MP4", "changed on the card since it was copied"}}));
        EXPECT_FALSE(fs::exists(dcim / "100MEDIA/SAME.MP4"));
        EXPECT_FALSE(fs::exists(dcim / "ROOT.JPG"));
        EXPECT_TRUE(fs::exists(dcim / "100MEDIA/CHANGED.MP4"));
    }
}

}  // namespace
}  // namespace ferrow
