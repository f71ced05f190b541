#include "engine/records/CardWipe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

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
// set back: in place, or as a new file put in its place.
void rewriteKeepingSizeAndTime(const fs::path& file, bool inPlace) {
    const auto time = fs::last_write_time(file);
    const std::string other(test::readFile(file).size(), 'X');
    afterTheChangeTimeTicks(file);
    if (inPlace) {
        std::FILE* f = std::fopen(file.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fwrite(other.data(), 1, other.size(), f), other.size());
        std::fclose(f);
    } else {
        test::writeFile(file.string() + ".new", other);
        fs::rename(file.string() + ".new", file);
    }
    fs::last_write_time(file, time);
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

}  // namespace
}  // namespace ferrow
