#include "engine/records/CardReread.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "foundation/ContentHash.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::optional<std::string> sha256Of(const fs::path& file) {
    const auto hash = ContentHash::ofFile(file);
    return hash ? std::optional<std::string>(hash->sha256) : std::nullopt;
}

// What the reread gives for each kind of entry below a card folder, read
// beside the rest of the run or at once.
TEST(CardReread, GivesTheBytesOfRegularFilesOnlyAndNeverFollowsALink) {
    TempFolder t;
    const fs::path dcim = t / "card/DCIM";
    t.file("card/DCIM/100MEDIA/A.MP4", "first clip");
    t.file("card/DCIM/100MEDIA/-n .MP4", "a name that looks like an option");
    t.file("outside/X.MP4", "not on the card");
    t.link("card/DCIM/100MEDIA/L.MP4", t / "outside/X.MP4");
    t.link("card/DCIM/OUT", t / "outside");
    ASSERT_EQ(::mkfifo((dcim / "100MEDIA/pipe").c_str(), 0644), 0);
    struct Case {
        const char* relative;
        std::optional<std::string> sha256;
    };
    const std::vector<Case> cases{
        {"100MEDIA/A.MP4", sha256Of(dcim / "100MEDIA/A.MP4")},
        {"100MEDIA/-n .MP4", sha256Of(dcim / "100MEDIA/-n .MP4")},
        {"100MEDIA/L.MP4", std::nullopt},   // a link to a file
        {"OUT/X.MP4", std::nullopt},        // through a linked folder
        {"100MEDIA/pipe", std::nullopt},    // not a regular file: never waited on
        {"100MEDIA/GONE.MP4", std::nullopt},
        {"../outside/X.MP4", std::nullopt},  // out of the folder
    };
    ASSERT_TRUE(cases[0].sha256);
    std::vector<CardReread::File> files;
    for (const Case& c : cases) files.push_back({dcim, c.relative});
    const CardReread reread(files);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(reread.sha256(dcim, c.relative), c.sha256);
        EXPECT_EQ(CardReread::readNow(dcim, c.relative), c.sha256);
    }
    // A file it was not given is read when asked for.
    t.file("card/DCIM/100MEDIA/B.MP4", "second clip");
    EXPECT_EQ(reread.sha256(dcim, "100MEDIA/B.MP4"), sha256Of(dcim / "100MEDIA/B.MP4"));
}

// A run asked to stop ends the reading: what was not read is no proof, and
// nobody waits for it.
TEST(CardReread, AStoppedRunProvesNothingAndWaitsForNothing) {
    TempFolder t;
    const fs::path dcim = t / "card/DCIM";
    std::vector<CardReread::File> files;
    for (int i = 0; i < 50; ++i) {
        const std::string rel = "100MEDIA/C" + std::to_string(i) + ".MP4";
        t.file("card/DCIM/" + rel, std::string(4096, static_cast<char>('a' + i % 26)));
        files.push_back({dcim, rel});
    }
    std::stop_source run;
    run.request_stop();
    const CardReread reread(files, run.get_token());
    for (const CardReread::File& f : files) EXPECT_EQ(reread.sha256(dcim, f.relative), std::nullopt) << f.relative;
}

}  // namespace
}  // namespace ferrow
