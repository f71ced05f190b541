// The stamper with several exiftool workers writes side by side, yet logs
// the same lines, in the same order, with the same counts, and leaves the
// same tags and the same notes of files whose stamps did not land as with
// one worker.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "destinations/CatalogLayout.hpp"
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

// A card's worth of a folder: clips, stills complete and with a blank
// serial, a still that carries someone's copyright, and a file exiftool
// cannot write.
void makeWorkersCard(const std::string& dcim) {
    for (int i = 1; i <= 5; ++i) makeClip(dcim + "/100MEDIA/DJI_000" + std::to_string(i) + ".MP4", i % 2 == 0);
    for (int i = 1; i <= 4; ++i)
        taggedJPEG(dcim + "/100MEDIA/DJI_010" + std::to_string(i) + ".JPG",
                   {"-ExifIFD:SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI", "-Model=FC9113"});
    for (int i = 5; i <= 8; ++i)
        taggedJPEG(dcim + "/100MEDIA/DJI_010" + std::to_string(i) + ".JPG",
                   {"-ExifIFD:SerialNumber= ", "-Make=DJI", "-Model=FC9113"});
    exifWrite(dcim + "/100MEDIA/DJI_0102.JPG", {"-XMP-dc:Rights=Someone else"});
    writeFile(dcim + "/100MEDIA/DJI_0199.JPG", "not a jpeg at all");
}

struct WorkersOutcome {
    std::string lines;  // "[tag] text" a line
    std::vector<std::string> missed;
    std::map<std::string, std::string> tags;  // file name to its stamped tags
};

WorkersOutcome stampWith(int workers) {
    const TempFolder stage;
    const std::string dcim = (stage / "DCIM").string();
    makeWorkersCard(dcim);
    auto tool = std::make_shared<StayOpenExifTool>(kExifTool, std::stop_token{}, workers);
    WorkersOutcome out;
    Stamper stamper = stagedStamper(tool, stage.path().string(), out.lines);
    stamper.injectIdentity(dcim);
    stamper.injectTechnicalMeta(dcim);
    if (!stamper.embedStamps(dcim, "Ana Pilot", 2026, Stamper::Mission{"Bay survey", "", "", "bay, night"}))
        out.lines += "[stamps did not finish]\n";
    for (const std::string& file : stamper.tally->files()) out.missed.push_back(fs::path(file).filename().string());
    for (const std::string& rel : filesBelow(dcim)) {
        const ProcessResult r = ProcessRunner::run(
            kExifTool,
            {"-s3", "-f", "-XMP:SerialNumber", "-XMP-xmpDM:VideoCompressor", "-XMP-dc:Rights", "-XMP-dc:Title",
             "-XMP-dc:Subject", dcim + "/" + rel},
            30);
        out.tags[rel] = r.stdoutText;
    }
    return out;
}

}  // namespace

TEST(StamperWorkersTest, FourWorkersLogAndWriteWhatOneDoes) {
    fixTimeZone();
    const TempFolder runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const WorkersOutcome one = stampWith(1);
    const WorkersOutcome four = stampWith(4);
    // The stamps did land: identity on the clips and the stills with a
    // blank serial, the technical tags on the clips, the copyright and
    // mission on the rest; the file that is no JPEG took none.
    const auto has = [&](const std::string& head) { return one.lines.find("] " + head) != std::string::npos; };
    EXPECT_TRUE(has("IDENTITY \u2713  stamped=9  sidecars=0  already-complete=4  unresolved=0  skipped=1")) << one.lines;
    EXPECT_TRUE(has("TECH INJECT \u2713  injected=5  already-readable=0  skipped=0"));
    EXPECT_TRUE(has("  write failed for DJI_0199.JPG: "));
    EXPECT_TRUE(has("STAMPS \u26a0  copyright on 12 file(s), mission metadata on 13; 1 batch(es) incomplete"))
        << one.lines;
    EXPECT_EQ(four.lines, one.lines);
    EXPECT_EQ(four.missed, one.missed);
    EXPECT_EQ(four.tags, one.tags);
}

// The lens step reads its stills in batches on the workers side by side:
// the lines, the report and the tags of every file are those of one worker.
TEST(StamperWorkersTest, LensOnFourWorkersIsLensOnOne) {
    fixTimeZone();
    const TempFolder runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    struct Lensed {
        std::string lines;
        LensReport report;
        std::map<std::string, std::string> tags;
    };
    const auto lensWith = [](int workers) {
        const TempFolder stage;
        const std::string dcim = (stage / "DCIM").string();
        // Nine stills (wide, tele, with the adapter, another camera, one
        // without a time) and clips named by their times near them.
        const char* focal[] = {"8.7", "19.4", "6.5", "8.7", "19.4", "8.7", "4.5", "8.7", "19.4"};
        for (int i = 0; i < 9; ++i) {
            std::vector<std::string> tags = {i == 6 ? "-Model=FC3411" : "-Model=FC9113",
                                             std::string("-FocalLength=") + focal[i],
                                             "-SerialNumber=1581F6Z9C24ABC0012"};
            if (i != 3) tags.push_back("-DateTimeOriginal=2025:04:12 " + std::to_string(10 + i) + ":00:00");
            taggedJPEG(dcim + "/100MEDIA/DJI_000" + std::to_string(i + 1) + ".JPG", tags);
        }
        for (const char* clip : {"DJI_20250412100010_0010_D.MP4", "DJI_20250412110005_0011_D.MP4",
                                 "DJI_20250412120020_0012_D.MP4"})
            makeClip(dcim + "/100MEDIA/" + clip);
        auto tool = std::make_shared<StayOpenExifTool>(kExifTool, std::stop_token{}, workers);
        Lensed out;
        Stamper stamper = stagedStamper(tool, stage.path().string(), out.lines);
        out.report = stamper.stampLens(dcim);
        for (const std::string& rel : filesBelow(dcim)) {
            const auto config = CardSidecars::writeConfig();
            out.tags[rel] = ProcessRunner::run(kExifTool,
                                               {"-config", config.value_or(""), "-s3", "-f", "-XMP-bw:LensCamera",
                                                "-XMP-bw:LensAdapter", "-XMP-bw:LensBasis", dcim + "/" + rel},
                                               30)
                                .stdoutText;
        }
        return out;
    };
    const Lensed one = lensWith(1);
    const Lensed four = lensWith(4);
    // The stills were told apart and clips inferred from them.
    EXPECT_EQ(one.report.stills, 8) << one.lines;
    EXPECT_EQ(one.report.videosInferred, 3) << one.lines;
    EXPECT_TRUE(one.report.adapterSeen);
    EXPECT_EQ(one.tags.at("100MEDIA/DJI_0002.JPG").rfind("Tele (3x)\n", 0), 0u) << one.tags.at("100MEDIA/DJI_0002.JPG");
    EXPECT_EQ(four.lines, one.lines);
    EXPECT_EQ(four.report, one.report);
    EXPECT_EQ(four.tags, one.tags);
}

// The run's one read of each file serves every step after it: identity,
// the technical check, the copyright decision, and then the camera settings
// and the catalog's facts, which take the read with what the stamps wrote.
TEST(StamperWorkersTest, EachFileIsReadOnceForEveryStep) {
    fixTimeZone();
    const TempFolder runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const TempFolder stage;
    const std::string dcim = (stage / "DCIM").string();
    for (int i = 1; i <= 3; ++i) makeClip(dcim + "/100MEDIA/DJI_000" + std::to_string(i) + ".MP4");
    for (int i = 5; i <= 7; ++i)
        taggedJPEG(dcim + "/100MEDIA/DJI_010" + std::to_string(i) + ".JPG",
                   {"-ExifIFD:SerialNumber= ", "-Make=DJI", "-Model=FC9113", "-FocalLength=4.5"});
    const auto tool = std::make_shared<StayOpenExifTool>(kExifTool, std::stop_token{}, 2);
    if (const auto config = CardSidecars::writeConfig()) tool->preferConfig(*config);
    tool->keepCommands();
    const auto cache = std::make_shared<ExifToolCache>(tool);
    Stamper stamper;
    stamper.exiftool = kExifTool;
    stamper.ffprobe = kFFprobe;
    stamper.exif = cache;
    stamper.writer = tool;
    std::vector<std::string> lines;
    stamper.log = [&lines](const std::string& text, const std::string&) { lines.push_back(text); };
    stamper.injectIdentity(dcim);
    stamper.injectTechnicalMeta(dcim);
    ASSERT_TRUE(stamper.embedStamps(dcim, "Ana Pilot", 2026, std::nullopt));

    // What the later steps ask comes from the read, as the files now are.
    const std::string clip = dcim + "/100MEDIA/DJI_0001.MP4";
    const std::optional<JSONObject> clipRecord = cache->record(clip);
    ASSERT_TRUE(clipRecord);
    EXPECT_EQ(clipRecord->getString("VideoCompressor"), std::optional<std::string>("h264"));
    EXPECT_TRUE(clipRecord->get("ImageWidth"));
    const std::vector<CatalogLayout::FileFacts> facts = CatalogLayout::facts(
        dcim, {}, {}, ExifToolCLI::command(tool), {},
        [&cache](const std::string& path) { return cache->record(path); });
    ASSERT_EQ(facts.size(), 6u);
    const auto& still = facts.back();
    EXPECT_EQ(still.relativePath, "100MEDIA/DJI_0107.JPG");
    EXPECT_EQ(cache->carriesRights(dcim + "/100MEDIA/DJI_0107.JPG"), std::optional<bool>(true));
    EXPECT_EQ(cache->stillSerial(dcim + "/100MEDIA/DJI_0107.JPG"), "");

    // Every command that named a file and wrote nothing was the one read
    // (a clip's embedded-stream serial read with it).
    std::map<std::string, int> reads, rewrites;
    for (const std::vector<std::string>& command : tool->commandsKept()) {
        const bool writes = std::find(command.begin(), command.end(), "-overwrite_original") != command.end();
        for (const std::string& a : command)
            if (a.rfind(dcim, 0) == 0) ++(writes ? rewrites : reads)[a.substr(dcim.size() + 1)];
    }
    const std::vector<std::string> media = {"100MEDIA/DJI_0001.MP4", "100MEDIA/DJI_0002.MP4", "100MEDIA/DJI_0003.MP4",
                                            "100MEDIA/DJI_0105.JPG", "100MEDIA/DJI_0106.JPG", "100MEDIA/DJI_0107.JPG"};
    for (const std::string& file : media) {
        EXPECT_EQ(reads[file], 1) << file << ::testing::PrintToString(lines);
        EXPECT_GE(rewrites[file], 1) << file;
    }
    // And the facts it gave are those a fresh read of the stamped files gives.
    EXPECT_EQ(facts, CatalogLayout::facts(dcim, {}, {}, ExifToolCLI::command(tool)));
}
