// Whole cards through ferrow-driver whose file names hold every kind of
// character a card's file system can hold: each file goes up under its own
// name and is checked before the card lets it go, or is refused with its
// reason and stays on the card. And the files a run makes beside the card's
// own (identity sidecars) go up with them, without becoming card files.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "support/MediaFixtures.hpp"
#include "support/RcloneServer.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;


// The content of every file the card sent, found anywhere below `dest`, by
// its name there (the run's markers and logs left out).
std::map<std::string, std::string> namesByName(const fs::path& dest) {
    std::map<std::string, std::string> out;
    for (const auto& [rel, bytes] : contentsBelow(dest)) {
        const std::string name = fs::path(rel).filename().string();
        if (name.rfind(".ferrow.", 0) == 0 || name.rfind("offload-", 0) == 0) continue;
        out[name] = bytes;
    }
    return out;
}

std::map<std::string, std::string> namesEnv() {
    return {{"LOGNAME", "pilot-7"}, {"FERROW_RCLONE", std::string(test::RcloneServer::kRclone)}};
}

std::vector<std::string> namesFolderCardArgs(const TempFolder& t) {
    return {"--home", t / "home", "--dest-folder", t / "dest", "--folder-card", "TAB=" + (t / "cards/TAB").string(),
            "--answer", "mission=delete"};
}

// The issue's own card: a name with a tab beside a plain one. Before, the tab
// name never went up (rclone read its list entry as another name), the check
// said nothing of it, and the wipe deleted it: the file existed nowhere.
TEST(DriverNames, AFolderCardWithATabInANameUploadsItBeforeItIsCleared) {
    TempFolder t;
    t.file("cards/TAB/DCIM/100MEDIA/tab\there.MP4", std::string(3000, 't'));
    t.file("cards/TAB/DCIM/100MEDIA/DJI_0001.MP4", std::string(2000, 'd'));
    const DriverRun run = runDriver(namesFolderCardArgs(t), namesEnv());
    const auto landed = namesByName(t / "dest");
    ASSERT_EQ(landed.count("tab\there.MP4"), 1u) << run.out;
    EXPECT_EQ(landed.at("tab\there.MP4"), std::string(3000, 't'));
    EXPECT_EQ(landed.at("DJI_0001.MP4"), std::string(2000, 'd'));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "SUCCESS ✓")) << run.out;
    EXPECT_FALSE(fs::exists(t / "cards/TAB/DCIM/100MEDIA/tab\there.MP4"));
}

// Every kind of name a Linux-formatted card can hold, on one card: each goes
// up under its own name with its own bytes, then leaves the card.
TEST(DriverNames, EveryKindOfNameGoesUpUnchangedBeforeTheCardIsCleared) {
    const std::vector<std::string> names = {
        "tab\there.MP4",     "bell\a.MP4",       "esc\x1b[0m.MP4",       "del\x7f.MP4",
        "c1\xC2\x85.MP4",    "bad\xff\xfe.MP4",  "-dash.MP4",            "--files-from=x",
        " lead.MP4",         "trail.MP4 ",       "back\\slash.MP4",      "q\"u'o`.MP4",
        "#glob*?[x]{a}.MP4", "...",              "\uFF0E",               std::string(236, 'L') + ".MP4",
        "DJI_0001.MP4"};
    TempFolder t;
    std::map<std::string, std::string> before;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string bytes = "clip " + std::to_string(i) + std::string(500 + i, 'x');
        t.file("cards/TAB/DCIM/100MEDIA/" + names[i], bytes);
        before[names[i]] = bytes;
    }
    const DriverRun run = runDriver(namesFolderCardArgs(t), namesEnv());
    EXPECT_EQ(namesByName(t / "dest"), before) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(contentsBelow(t / "cards/TAB").empty()) << run.out;
}

// A name rclone would read back as another name is refused before anything
// goes up, with the reason, and the whole card stays.
TEST(DriverNames, ANameRcloneCannotCarryIsRefusedAndTheCardKept) {
    struct Case {
        const char* kind;
        std::string name;
        std::string why;
    };
    for (const Case& c : std::vector<Case>{
             {"line break", "two\nlines.MP4", "holds a line break"},
             {"control symbol", "lit\u2409x.MP4",
              "holds one of the symbols rclone writes for control characters"}}) {
        SCOPED_TRACE(c.kind);
        TempFolder t;
        t.file("cards/TAB/DCIM/100MEDIA/" + c.name, "odd");
        t.file("cards/TAB/DCIM/100MEDIA/DJI_0001.MP4", "plain");
        const auto before = contentsBelow(t / "cards/TAB");
        const DriverRun run = runDriver(namesFolderCardArgs(t), namesEnv());
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(has(run.out, c.why)) << run.out;
        EXPECT_TRUE(has(run.out, "so it cannot be listed for rclone — rename it on the card")) << run.out;
        EXPECT_TRUE(has(run.out, "FAILURE ✗")) << run.out;
        EXPECT_FALSE(has(run.out, "SUCCESS")) << run.out;
        EXPECT_EQ(contentsBelow(t / "cards/TAB"), before);
    }
}

// A subtitle file's identity goes into a sidecar the run writes beside it in
// the staged copy: it reaches the destination with the card's files and is
// checked there, while the card is cleared of its own files only.
TEST(DriverNames, IdentitySidecarsTheRunMadeGoUpWithTheCard) {
    TempFolder t;
    const std::string media = (t / "cards/SD1/DCIM/100MEDIA").string();
    taggedJPEG(media + "/DJI_0002.JPG", {"-SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI", "-Model=DJI Avata 2"});
    makeClip(media + "/DJI_0001.MP4");
    writeFile(media + "/DJI_0001.SRT", "1\n00:00:00,000 --> 00:00:00,033\nF/2.8\n");
    writeFile(media + "/notes.txt", "stray");  // a card file nothing is made for
    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                     "--answer", "mission=delete"},
                                    namesEnv());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto landed = namesByName(t / "dest");
    ASSERT_EQ(landed.count("DJI_0001.SRT.xmp"), 1u) << run.out;
    EXPECT_NE(landed.at("DJI_0001.SRT.xmp").find("<x:xmpmeta"), std::string::npos);
    EXPECT_EQ(landed.count("DJI_0001.SRT"), 1u);
    EXPECT_EQ(landed.count("notes.txt"), 1u);
    // Nothing else the staged copy held went up.
    std::set<std::string> names;
    for (const auto& [name, bytes] : landed) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"DJI_0001.MP4", "DJI_0001.SRT", "DJI_0001.SRT.xmp", "DJI_0002.JPG",
                                            "notes.txt"}));
    EXPECT_TRUE(contentsBelow(t / "cards/SD1/DCIM").empty()) << run.out;
}

}  // namespace
}  // namespace ferrow
