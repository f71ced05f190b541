// The stamping steps of a folder taken together: each file is rewritten by
// one exiftool command that holds every step's tags, and the steps say what
// they say when each writes on its own. A file that command cannot write
// takes the steps' own writes, and their lines tell what landed.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "foundation/FileIdentity.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/ExifToolCache.hpp"
#include "metadata/StayOpenExifTool.hpp"
#include "stamping/BwNamespace.hpp"
#include "stamping/Stamper.hpp"
#include "StagedStamper.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

// Clips, Air 3S stills (one with a blank serial, one with someone's
// copyright), a clip shot near the stills, a clip with junk after its last
// box (exiftool writes it only when told to ignore minor errors), a file
// that is no JPEG, and stills of no known camera that take the same stamps
// as it and as each other.
void makeFolderCard(const std::string& dcim) {
    const std::string media = dcim + "/100MEDIA/";
    for (int i = 1; i <= 3; ++i) makeClip(media + "DJI_000" + std::to_string(i) + ".MP4", i % 2 == 0);
    makeClip(media + "DJI_20250412153045_0007_D.MP4");
    for (int i = 1; i <= 4; ++i)
        taggedJPEG(media + "DJI_010" + std::to_string(i) + ".JPG",
                   {i == 4 ? "-ExifIFD:SerialNumber= " : "-ExifIFD:SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI",
                    "-Model=FC9113", "-FocalLength=8.7", "-DateTimeOriginal=2025:04:12 15:30:35"});
    exifWrite(media + "DJI_0102.JPG", {"-XMP-dc:Rights=Someone else"});
    makeClip(media + "DJI_0009.MP4");
    writeFile(media + "DJI_0009.MP4", readFile(media + "DJI_0009.MP4") + "JUNKJUNK");
    writeFile(media + "DJI_0199.JPG", "not a jpeg at all");
    for (int i = 1; i <= 7; ++i) makeJPEG(media + "IMG_030" + std::to_string(i) + ".JPG");
}

// The run's exiftool, except that a write of several files at once ends as
// one that overran its time-out, having written nothing.
class NoSharedWrites final : public ExifToolCLI {
public:
    explicit NoSharedWrites(std::shared_ptr<StayOpenExifTool> tool) : ExifToolCLI(kExifTool), tool_(std::move(tool)) {}
    int workers() const override { return tool_->workers(); }
    mutable std::atomic<int> refused{0};

protected:
    ProcessResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                             double timeoutSeconds) const override {
        if (files.size() > 1 &&
            std::find(arguments.begin(), arguments.end(), "-overwrite_original") != arguments.end()) {
            ++refused;
            ProcessResult r;
            r.timedOut = true;
            return r;
        }
        return tool_->execute(arguments, files, timeoutSeconds);
    }

private:
    std::shared_ptr<StayOpenExifTool> tool_;
};

struct FolderOutcome {
    std::string lines;  // "[tag] text" a line
    std::vector<std::string> missed;
    std::map<std::string, std::string> tags;  // file name to its stamped tags
    std::map<std::string, int> rewrites;      // file name to the commands that rewrote it
    std::map<std::string, std::string> rewrittenBy;  // file name to those commands, a line each
    int toolsStarted = 0;  // more than the workers: a command overran its time-out
    int sharedWrites = 0;  // commands that rewrote more than one file
    int refusedWrites = 0;  // of them, those the writer ended unwritten
    LensReport lens;
    bool stampsComplete = false;
    std::map<std::string, int> told;          // file name to the times it was told landed
    std::set<std::string> written;            // the files the stamping wrote
    std::set<std::string> writtenAfterTold;   // the files that changed after they were told landed
};

// The folder stamped by the four steps one after another, or together.
FolderOutcome stampCard(bool together, bool sharedWrites = true) {
    const TempFolder stage;
    const std::string dcim = (stage / "DCIM").string();
    makeFolderCard(dcim);
    const auto tool = std::make_shared<StayOpenExifTool>(kExifTool, std::stop_token{}, 3);
    if (const auto config = CardSidecars::writeConfig()) tool->preferConfig(*config);
    tool->keepCommands();
    FolderOutcome out;
    Stamper stamper = stagedStamper(tool, stage.path().string(), out.lines);
    const auto refusing = std::make_shared<NoSharedWrites>(tool);
    if (!sharedWrites) stamper.writer = refusing;
    const Stamper::Mission mission{"Bay survey", "", "", "bay, night"};
    std::map<std::string, FileIdentity> before, atTelling;
    for (const std::string& rel : filesBelow(dcim))
        before.emplace(fs::path(rel).filename().string(), *FileIdentity::of(dcim + "/" + rel));
    std::mutex telling;
    stamper.landed = [&](const std::string& path) {
        const std::optional<FileIdentity> now = FileIdentity::of(path);
        const std::lock_guard<std::mutex> guard(telling);
        const std::string name = fs::path(path).filename().string();
        ++out.told[name];
        if (now) atTelling.insert_or_assign(name, *now);
    };
    int identities = 0;
    if (together) {
        const Stamper::FolderStamps stamps = stamper.stampFolder(
            dcim, "Ana Pilot", 2026, mission, [&out, &identities](IdentityRules::TreeResult& tree) {
                identities = static_cast<int>(tree.identities.size());
                out.lines += "[after identity]\n";
            });
        out.lens = stamps.lens;
        out.stampsComplete = stamps.stampsComplete;
    } else {
        identities = static_cast<int>(stamper.injectIdentity(dcim).identities.size());
        out.lines += "[after identity]\n";
        stamper.injectTechnicalMeta(dcim);
        out.lens = stamper.stampLens(dcim);
        out.stampsComplete = stamper.embedStamps(dcim, "Ana Pilot", 2026, mission);
    }
    EXPECT_GT(identities, 0);
    for (const std::string& file : stamper.tally->files()) out.missed.push_back(fs::path(file).filename().string());
    for (const std::string& rel : filesBelow(dcim)) {
        const ProcessResult r = ProcessRunner::run(
            kExifTool,
            {"-config", CardSidecars::writeConfig().value_or(""), "-s3", "-f", "-XMP:SerialNumber",
             "-XMP-xmpDM:VideoCompressor", "-XMP-bw:LensCamera", "-XMP-dc:Rights", "-XMP-dc:Title", "-XMP-dc:Subject",
             dcim + "/" + rel},
            30);
        out.tags[fs::path(rel).filename().string()] = r.stdoutText;
    }
    for (const std::vector<std::string>& command : tool->commandsKept()) {
        if (std::find(command.begin(), command.end(), "-overwrite_original") == command.end()) continue;
        std::string line;
        for (const std::string& arg : command) line += arg.rfind(dcim + "/", 0) == 0 ? " <file>" : " " + arg;
        if (std::count_if(command.begin(), command.end(),
                          [&dcim](const std::string& arg) { return arg.rfind(dcim + "/", 0) == 0; }) > 1)
            ++out.sharedWrites;
        for (const std::string& arg : command) {
            if (arg.rfind(dcim + "/", 0) != 0) continue;
            const std::string name = fs::path(arg).filename().string();
            ++out.rewrites[name];
            out.rewrittenBy[name] += line + "\n";
        }
    }
    for (const std::string& rel : filesBelow(dcim)) {
        const std::string name = fs::path(rel).filename().string();
        const std::optional<FileIdentity> now = FileIdentity::of(dcim + "/" + rel);
        if (now && before.count(name) && *now != before.at(name)) out.written.insert(name);
        if (atTelling.count(name) && now != atTelling.at(name)) out.writtenAfterTold.insert(name);
    }
    out.toolsStarted = tool->processesStarted();
    out.refusedWrites = refusing->refused;
    return out;
}

class StamperFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixTimeZone();
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    }
    const TempFolder runtime;
};

}  // namespace

TEST_F(StamperFolderTest, EachFileIsRewrittenOnceAndTheLinesAreTheSteps) {
    const FolderOutcome alone = stampCard(false);
    const FolderOutcome together = stampCard(true);
    const auto has = [&](const std::string& head) { return together.lines.find("] " + head) != std::string::npos; };
    // Every step wrote: identity into the clips and the blank-serial still,
    // the technical tags, the lens of the stills and of the clip near them,
    // copyright and mission everywhere that can take them.
    EXPECT_TRUE(has("TECH INJECT \u2713  injected=4  already-readable=0  skipped=1")) << together.lines;
    EXPECT_TRUE(has("LENS \u2713  4 still(s) 8.7 mm, 1 clip(s) inferred")) << together.lines;
    EXPECT_TRUE(has("STAMPS \u26a0  copyright on 15 file(s), mission metadata on 16; 1 batch(es) incomplete"))
        << together.lines;
    // The same lines, in the same order, the same tags and the same files
    // noted as when each step writes on its own.
    EXPECT_EQ(together.lines, alone.lines);
    EXPECT_EQ(together.tags, alone.tags);
    EXPECT_EQ(together.missed, alone.missed);
    EXPECT_EQ(together.lens, alone.lens);
    EXPECT_EQ(together.stampsComplete, alone.stampsComplete);
    // Each file that one command could write was rewritten by that command
    // alone, though several steps wrote into most of them.
    for (const char* name : {"DJI_0001.MP4", "DJI_0002.MP4", "DJI_0003.MP4", "DJI_20250412153045_0007_D.MP4",
                             "DJI_0101.JPG", "DJI_0102.JPG", "DJI_0103.JPG", "DJI_0104.JPG"}) {
        EXPECT_EQ(together.rewrites.count(name) ? together.rewrites.at(name) : 0, 1)
            << name << ", tools started: " << together.toolsStarted << "\n"
            << (together.rewrittenBy.count(name) ? together.rewrittenBy.at(name) : "") << together.lines;
    }
    EXPECT_GT(alone.rewrites.at("DJI_0001.MP4"), 1);
    EXPECT_GT(alone.rewrites.at("DJI_0104.JPG"), 1);
}

// The clip with junk after its last box refuses the one command (it carries
// no "-m"); it then takes each step's own write: identity's and the
// technical step's fail as they fail alone, the copyright and mission land.
TEST_F(StamperFolderTest, AFileTheOneCommandCannotWriteTakesEachStepsOwnWrite) {
    const FolderOutcome together = stampCard(true);
    const auto has = [&](const std::string& head) { return together.lines.find("] " + head) != std::string::npos; };
    EXPECT_TRUE(has("  write failed for DJI_0009.MP4: Error: [minor] Possible garbage at end of file")) << together.lines;
    EXPECT_TRUE(has("  exiftool write failed for DJI_0009.MP4: Error: [minor] Possible garbage at end of file"))
        << together.lines;
    // Four commands: the one that failed, then identity's, the technical
    // step's and the copyright's.
    EXPECT_EQ(together.rewrites.at("DJI_0009.MP4"), 4);
    const std::string& tags = together.tags.at("DJI_0009.MP4");
    EXPECT_EQ(tags.find("1581F6Z9C24ABC0012"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("h264"), std::string::npos) << tags;
    EXPECT_NE(tags.find("\u00a9 2026 Ana Pilot"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Bay survey"), std::string::npos) << tags;
    EXPECT_NE(std::find(together.missed.begin(), together.missed.end(), "DJI_0009.MP4"), together.missed.end());
}

// Files whose writes are the same command share one: fewer commands than
// files, each rewritten once. A shared command that fails in any way leaves
// every one of its files to be written as it would be alone: the lines, the
// tags and the files noted are those of a writer that takes no shared
// command at all, and so is a share holding the file that is no JPEG.
TEST_F(StamperFolderTest, FilesThatShareACommandEndAsFilesWrittenAlone) {
    const FolderOutcome shared = stampCard(true);
    const FolderOutcome refused = stampCard(true, false);
    EXPECT_GT(shared.sharedWrites, 0);
    EXPECT_EQ(shared.refusedWrites, 0);
    EXPECT_GT(refused.refusedWrites, 0);
    EXPECT_EQ(shared.lines, refused.lines);
    EXPECT_EQ(shared.tags, refused.tags);
    EXPECT_EQ(shared.missed, refused.missed);
    EXPECT_EQ(shared.stampsComplete, refused.stampsComplete);
    for (int i = 1; i <= 7; ++i) {
        const std::string name = "IMG_030" + std::to_string(i) + ".JPG";
        ASSERT_TRUE(shared.tags.count(name)) << name;
        EXPECT_NE(shared.tags.at(name).find("\u00a9 2026 Ana Pilot"), std::string::npos) << name;
        EXPECT_NE(shared.tags.at(name).find("Bay survey"), std::string::npos) << name;
        // Its share's command, and its own when that share failed.
        const int rewrites = shared.rewrites.count(name) ? shared.rewrites.at(name) : 0;
        EXPECT_GE(rewrites, 1) << name;
        EXPECT_LE(rewrites, 2) << name << "\n" << (shared.rewrittenBy.count(name) ? shared.rewrittenBy.at(name) : "");
    }
    // The stills of one camera were each rewritten by one command.
    for (const char* name : {"DJI_0101.JPG", "DJI_0103.JPG"}) EXPECT_EQ(shared.rewrites.at(name), 1) << name;
}

// Writing the folder tells each file as landed once its last write has
// ended, while the others are still being written: every file the writes
// wrote is told once, and none is written after it was told, whether
// its writes went in one command, in a share of several files, or (a
// share or its one command failing) one step's write after another.
TEST_F(StamperFolderTest, EachFileIsToldLandedOnceAfterItsLastWrite) {
    for (const bool sharedWrites : {true, false}) {
        SCOPED_TRACE(sharedWrites ? "shared commands" : "shared commands refused");
        const FolderOutcome out = stampCard(true, sharedWrites);
        ASSERT_TRUE(out.written.count("DJI_0009.MP4")) << "the clip the one command cannot write was rewritten";
        EXPECT_GT(out.written.size(), 10u);
        for (const std::string& name : out.written)
            EXPECT_EQ(out.told.count(name) ? out.told.at(name) : 0, 1) << name;
        EXPECT_EQ(out.writtenAfterTold, std::set<std::string>{});
    }
}

// A card a Mac has touched holds a "._" file beside each file it looked at:
// no footage, only what the Mac noted of it. The technical, lens and stamp
// steps leave them out, as identity does: nothing is tagged in them,
// nothing is missed, no clip is inferred from them, and they stay as they
// were — whether each step writes alone or all write together.
TEST_F(StamperFolderTest, TheFilesAMacLeavesBesideTheFootageTakeNoStamps) {
    std::string header("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        \x00\x00", 26);
    header += std::string(4070, '\0');
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "together" : "alone");
        const TempFolder stage;
        const std::string media = (stage / "DCIM/100MEDIA").string() + "/";
        taggedJPEG(media + "DJI_0101.JPG", {"-ExifIFD:SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI", "-Model=FC9113",
                                            "-FocalLength=8.7", "-DateTimeOriginal=2025:04:12 15:30:35"});
        makeClip(media + "DJI_20250412153045_0007_D.MP4");
        for (const char* name : {"._DJI_0101.JPG", "._DJI_20250412153045_0007_D.MP4"}) writeFile(media + name, header);
        const auto tool = std::make_shared<StayOpenExifTool>(kExifTool, std::stop_token{}, 2);
        if (const auto config = CardSidecars::writeConfig()) tool->preferConfig(*config);
        std::string lines;
        Stamper stamper = stagedStamper(tool, stage.path().string(), lines);
        const std::string dcim = (stage / "DCIM").string();
        LensReport lens;
        bool complete = false;
        if (together) {
            const Stamper::FolderStamps stamps = stamper.stampFolder(dcim, "Ana Pilot", 2026, std::nullopt, {});
            lens = stamps.lens;
            complete = stamps.stampsComplete;
        } else {
            (void)stamper.injectIdentity(dcim);
            stamper.injectTechnicalMeta(dcim);
            lens = stamper.stampLens(dcim);
            complete = stamper.embedStamps(dcim, "Ana Pilot", 2026, std::nullopt);
        }
        EXPECT_TRUE(complete) << lines;
        EXPECT_EQ(stamper.tally->files(), std::vector<std::string>{}) << lines;
        EXPECT_EQ(lens.videosInferred, 1) << lines;
        EXPECT_EQ(lines.find("\u26a0"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("._"), std::string::npos) << lines;
        EXPECT_NE(lines.find("] TECH INJECT \u2713  injected=1  already-readable=0  skipped=0\n"), std::string::npos)
            << lines;
        EXPECT_NE(lines.find("] LENS \u2713  1 still(s) 8.7 mm, 1 clip(s) inferred\n"), std::string::npos) << lines;
        EXPECT_NE(lines.find("] STAMPS \u2713  copyright on 2 file(s)\n"), std::string::npos) << lines;
        for (const char* name : {"._DJI_0101.JPG", "._DJI_20250412153045_0007_D.MP4"})
            EXPECT_EQ(readFile(media + name), header) << name;
        EXPECT_EQ(filesBelow(stage / "DCIM").size(), 4u);
    }
}
