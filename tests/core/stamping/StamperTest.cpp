// The stamper on staged folders made at test time, with the real exiftool
// and ffprobe: identity, technical, lens, copyright and mission stamps, each
// written once, read back, and reported in its log lines.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "stamping/Stamper.hpp"
#include "metadata/DeviceText.hpp"
#include "metadata/ExifToolCache.hpp"
#include "metadata/StayOpenExifTool.hpp"
#include "stamping/BwNamespace.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TmpfsMount.hpp"
#include "metadata/FFprobe.hpp"
#include "foundation/JSONValue.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

// One-off exiftool runs, counted.
class CountingExifTool final : public ExifToolCLI {
public:
    using ExifToolCLI::ExifToolCLI;
    // Mutable because runCommand is const, and atomic so the count stays right even when runs are
    // started from more than one thread.
    mutable std::atomic<int> runs{0};

protected:
    // Counts the run before handing it on unchanged, so a run that fails or times out is counted
    // like one that succeeds. Tests read the total, or the difference between two totals, to see
    // how many exiftool commands a step cost.
    ProcessResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                             double timeoutSeconds) const override {
        ++runs;
        return ExifToolCLI::runCommand(arguments, files, timeoutSeconds);
    }
};

// A clip as a DJI aircraft records it: h264 and aac at 30000/1001, and no
// encoder name of ffmpeg's own.
void makeDJIClip(const std::string& path) {
    // ffmpeg does not create missing folders for its output, so the parent has to exist first.
    fs::create_directories(fs::path(path).parent_path());
    const ProcessResult r = ProcessRunner::run(
        kFFmpeg,
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=64x48:r=30000/1001", "-f", "lavfi", "-i",
         "sine=f=440:sample_rate=48000", "-ac", "2", "-c:a", "aac", "-t", "0.5", "-c:v", "libx264", "-pix_fmt",
         "yuv420p", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact", "-y", path},
        60);
    // A failed ASSERT returns from this helper only. The calling test runs on with the failure
    // recorded, so its later checks may fail as a consequence; ffmpeg's message here is the one to
    // read first.
    ASSERT_TRUE(r.ok()) << r.stderrText;
}

// A clip with every technical fact the stamper writes: a colour space, and
// 24-bit audio (a sample type).
void makeFullClip(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    // The settings fix the values that EveryTechnicalFactLandsAndIsCounted expects. Uncompressed
    // audio of 48000 samples, 2 channels and 24 bits is 48000 x 2 x 24 = 2,304,000 bits a second,
    // the "2304" of that test. Changing the size, rate, codec or colour options here means
    // changing the expected map there.
    const ProcessResult r = ProcessRunner::run(
        kFFmpeg,
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=64x48:r=30000/1001", "-f", "lavfi", "-i",
         "sine=f=440:sample_rate=48000", "-ac", "2", "-c:a", "pcm_s24le", "-t", "1.2", "-c:v", "libx264", "-pix_fmt",
         "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-y", path},
        60);
    ASSERT_TRUE(r.ok()) << r.stderrText;
}

// One object of "exiftool -j -n" of a file's tags.
JSONObject readBack(const std::string& file, const std::vector<std::string>& args) {
    // Only the file is appended here: the caller's arguments must themselves ask exiftool for
    // JSON, and must carry the -config pair at the front when bw tags are wanted.
    std::vector<std::string> all = args;
    all.push_back(file);
    const ProcessResult r = ProcessRunner::run(kExifTool, all, 30);
    const auto parsed = JSONValue::parse(r.stdoutText);
    // exiftool's JSON is an array with one object per file. Output that does not parse, or an
    // array of another length, gives an empty object, so a failed read looks to the caller like a
    // file with none of the tags.
    if (!parsed || !parsed->arrayValue() || parsed->arrayValue()->size() != 1) return {};
    const JSONObject* o = parsed->arrayValue()->front().objectValue();
    return o ? *o : JSONObject();
}

// Reads tag values in a fresh exiftool process, apart from the fixture's long-lived one, so what a
// test sees does not depend on the stamper's own reader. With -s3 exiftool prints bare values, one
// a line, in the order asked, and prints nothing for a missing tag, so later values move up a
// line. The text keeps its last newline, which is why callers trim it or split it into lines.
std::string read(const std::string& file, const std::vector<std::string>& tags, bool withConfig = false) {
    std::vector<std::string> args;
    if (withConfig) {
        const auto config = CardSidecars::writeConfig();
        // The bw tags are not built into exiftool, which knows them only through this
        // configuration. -config has to be the first argument on the command line, so the list
        // starts with it and the other arguments are appended after.
        if (config) args = {"-config", *config};
    }
    args.push_back("-s3");
    args.insert(args.end(), tags.begin(), tags.end());
    args.push_back(file);
    return ProcessRunner::run(kExifTool, args, 30).stdoutText;
}

// Gives each test a Stamper wired to the real tools and keeps what it reports: log lines with
// their tag, named records with their fields, and phase texts. Tests replace single parts, such as
// the writer or the reader, before calling it, then check both these lists and the files on disk.
class StamperTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixTimeZone();
        // The environment belongs to the whole process, so the old value is kept before it is
        // replaced. The optional tells "was not set" from "was set to an empty text", and TearDown
        // needs that difference to put things back exactly.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime = old;
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        stamper.exiftool = kExifTool;
        stamper.ffprobe = kFFprobe;
        // Reader and writer are the same object, so tag reads and writes share one long-lived
        // exiftool. The identity test relies on this when it limits the number of processes
        // started.
        stamper.exif = tool;
        stamper.writer = tool;
        // The three callbacks capture the fixture. A copy of the stamper, as one lens test makes,
        // therefore still reports into these same lists.
        stamper.log = [this](const std::string& text, const std::string& tag) { lines.push_back({text, tag}); };
        stamper.event = [this](const std::string& name, const Stamper::Fields& fields) {
            records.push_back({name, fields});
        };
        stamper.phase = [this](const std::string& text) { phases.push_back(text); };
    }
    void TearDown() override {
        if (oldRuntime) ::setenv("XDG_RUNTIME_DIR", oldRuntime->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }

    // The whole line has to match, counts and double spaces included. An empty tag accepts a line
    // of whatever tag.
    bool logged(const std::string& line, const std::string& tag = "") const {
        for (const auto& [text, t] : lines)
            if (text == line && (tag.empty() || t == tag)) return true;
        return false;
    }
    // Counts rather than answering yes or no, so a test can insist on a line appearing exactly
    // once. rfind with position 0 can match only at the start of the text, which makes it a prefix
    // test.
    int loggedStarting(const std::string& head) const {
        int n = 0;
        for (const auto& [text, t] : lines) n += text.rfind(head, 0) == 0;
        return n;
    }
    std::string allLines() const {
        std::string out;
        for (const auto& [text, t] : lines) out += "[" + t + "] " + text + "\n";
        return out;
    }
    // Searches from the newest record backwards, so after a second pass the caller gets that
    // pass's record. The pointer leads into `records` and goes bad when a later event makes the
    // vector grow; use it before calling the stamper again.
    const Stamper::Fields* recordNamed(const std::string& name) const {
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            if (it->first == name) return &it->second;
        return nullptr;
    }

    // Members are destroyed in reverse order of declaration, so both temporary folders outlive the
    // exiftool process and the stamper declared below them. Keep the folders first.
    TempFolder runtime;
    TempFolder stage;
    std::optional<std::string> oldRuntime;
    std::shared_ptr<StayOpenExifTool> tool = std::make_shared<StayOpenExifTool>(kExifTool);
    Stamper stamper;
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<std::pair<std::string, Stamper::Fields>> records;
    std::vector<std::string> phases;
};

// The still is the one file that already carries a serial number. The clip takes it into its own
// metadata, while the subtitle file, which cannot hold XMP, gets a sidecar named after it with
// .xmp added. That gives one stamped, one sidecar and one already complete, three identities in
// all.
TEST_F(StamperTest, IdentityAndTechnicalStampsOnceAndReadBack) {
    const std::string dcim = (stage / "DCIM").string();
    taggedJPEG(dcim + "/100MEDIA/DJI_0002.JPG",
               {"-SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI", "-Model=DJI Avata 2"});
    makeDJIClip(dcim + "/100MEDIA/DJI_0001.MP4");
    writeFile(dcim + "/100MEDIA/DJI_0001.SRT", "1\n00:00:00,000 --> 00:00:00,033\nF/2.8\n");
    // What the card's index says about the clip: which aircraft wrote it, and a frame rate of
    // 30000/1001, the rate makeDJIClip records at. The index holds no serial number here; that
    // comes from the still.
    SidecarIndex index{.file = "AC004.db",
                       .version = 4,
                       .family = SidecarIndex::Family::aircraft,
                       .moduleCode = "FC8671",
                       .modelName = "Avata 2",
                       .matched = 1,
                       .clips = {{"DJI_0001.MP4", SidecarClip{.name = "DJI_0001.MP4", .frameNum = 30000, .frameDen = 1001}}}};
    stamper.sidecars = CardSidecarInfo{{index}, std::nullopt};

    const IdentityRules::TreeResult tree = stamper.injectIdentity(dcim);
    EXPECT_EQ(tree.identities.size(), 3u);
    EXPECT_TRUE(logged("IDENTITY \u2713  stamped=1  sidecars=1  already-complete=1  unresolved=0  skipped=0", "ok"))
        << allLines();
    EXPECT_EQ(DeviceText::trimmed(read(dcim + "/100MEDIA/DJI_0001.MP4", {"-XMP:SerialNumber"})), "1581F6Z9C24ABC0012")
        << allLines();
    ASSERT_TRUE(fs::exists(dcim + "/100MEDIA/DJI_0001.SRT.xmp"));
    EXPECT_EQ(DeviceText::trimmed(read(dcim + "/100MEDIA/DJI_0001.SRT.xmp", {"-XMP:SerialNumber"})),
              "1581F6Z9C24ABC0012");
    const Stamper::Fields* identity = recordNamed("identity_stamp");
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->front(), (std::pair<std::string, JSONValue>{"dcim", "DCIM"}));
    // Fields form an ordered list and are checked by position: the first is the folder name and
    // the eighth the serial number. A field added to the record ahead of the eighth moves this
    // index.
    EXPECT_EQ(identity->at(7).second, JSONValue("1581F6Z9C24ABC0012"));

    stamper.injectTechnicalMeta(dcim);
    EXPECT_TRUE(logged("TECH INJECT \u2713  injected=1  already-readable=0  skipped=0", "ok")) << allLines();
    const std::string clip = dcim + "/100MEDIA/DJI_0001.MP4";
    // The same rate appears in two forms: 30000/1001 = 29.97003, written as "29.97" in the xmpDM
    // tag and with three decimals, "29.970", in the bw tag. The bw tags are why the read asks for
    // the configuration.
    EXPECT_EQ(UnicodeText::splitLines(read(clip, {"-XMP-xmpDM:VideoFrameRate", "-XMP-xmpDM:VideoCompressor",
                                               "-XMP-xmpDM:AudioCompressor", "-XMP-bw:AverageFrameRate",
                                               "-XMP-bw:FrameRateMode"},
                                         true)),
              (std::vector<std::string>{"29.97", "h264", "aac", "29.970", "constant"}));

    // A second pass finds everything in place and writes nothing.
    std::map<std::string, std::string> before;
    // Full contents are kept, keyed by relative path, so the comparison after the second pass
    // notices a changed byte as well as a file that was added or removed, such as a second sidecar
    // or a leftover working copy.
    for (const std::string& rel : filesBelow(dcim)) before[rel] = readFile(dcim + "/" + rel);
    // Cleared so that the checks below can be met only by lines of the second pass.
    lines.clear();
    stamper.injectIdentity(dcim);
    stamper.injectTechnicalMeta(dcim);
    EXPECT_TRUE(logged("IDENTITY \u2713  stamped=0  sidecars=0  already-complete=3  unresolved=0  skipped=0", "ok"))
        << allLines();
    EXPECT_TRUE(logged("TECH INJECT \u2713  injected=0  already-readable=1  skipped=0", "ok")) << allLines();
    std::map<std::string, std::string> after;
    for (const std::string& rel : filesBelow(dcim)) after[rel] = readFile(dcim + "/" + rel);
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, so that a failure does not print whole media
    // files into the test output.
    EXPECT_TRUE(before == after);
    // Reads and writes all went to the one long-lived exiftool (started
    // once more with the bw configuration).
    EXPECT_LE(tool->processesStarted(), 2);
}

TEST_F(StamperTest, IdentityFailuresAndGaps) {
    const std::string dcim = (stage / "DCIM").string();
    // A blank serial tag is filled; another serial is kept.
    taggedJPEG(dcim + "/DJI_0001.JPG", {"-SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI", "-Model=FC9113"});
    // The tag is present but holds a single space. The stamper has to treat that as no serial
    // number, otherwise the file would count as complete and keep its blank.
    taggedJPEG(dcim + "/DJI_0002.JPG", {"-SerialNumber= ", "-Make=DJI", "-Model=FC9113"});
    // A write that fails is logged and counted, and leaves no working copy.
    writeFile(dcim + "/DJI_0003.JPG", "not a jpeg at all");
    stamper.injectIdentity(dcim);
    EXPECT_EQ(DeviceText::trimmed(read(dcim + "/DJI_0002.JPG", {"-XMP:SerialNumber"})), "1581F6Z9C24ABC0012");
    EXPECT_EQ(loggedStarting("  write failed for DJI_0003.JPG: "), 1) << allLines();
    EXPECT_FALSE(fs::exists(dcim + "/DJI_0003.JPG_exiftool_tmp"));
    EXPECT_EQ(readFile(dcim + "/DJI_0003.JPG"), "not a jpeg at all");
    // DJI_0002 is the one stamped and DJI_0001 the one already complete. Only the head of the line
    // is matched, which leaves the counts after it open.
    EXPECT_EQ(loggedStarting("IDENTITY \u2713  stamped=1  sidecars=0  already-complete=1  "), 1) << allLines();

    // Without ffprobe, no technical stamping.
    lines.clear();
    stamper.ffprobe.reset();
    stamper.injectTechnicalMeta(dcim);
    EXPECT_TRUE(logged("TECH INJECT \u2014 skipped (ffprobe not available).", "info"));
}

// The copyright decision comes from exiftool's own condition when the reader
// keeps no reads, and from the run's read when it does (the card run's
// cache): the files end the same, with fewer runs in the second case.
TEST_F(StamperTest, CopyrightAndMissionInTwoBatches) {
    struct Reader {
        const char* name;
        std::shared_ptr<const ExifToolReading> exif;
        int firstRuns, secondRuns;
    };
    const std::vector<Reader> readers = {
        {"exiftool's condition", tool, 3, 4},
        {"the run's read", std::make_shared<ExifToolCache>(tool), 3, 2},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        lines.clear();
        const TempFolder folder;
        const std::string dcim = (folder / "DCIM").string();
        for (int i = 1; i <= 151; ++i) {
            // The longest text, such as "/100MEDIA/DJI_0151.JPG", is 22 characters and a
            // terminating zero, so 32 bytes are enough; snprintf would cut a longer one short.
            char name[32];
            std::snprintf(name, sizeof name, "/100MEDIA/DJI_%04d.JPG", i);
            makeJPEG(dcim + name);
        }
        exifWrite(dcim + "/100MEDIA/DJI_0007.JPG", {"-XMP-dc:Rights=Someone else", "-MWG:Creator=Someone"});
        writeFile(dcim + "/100MEDIA/DJI_0001.THM", "thumb");  // not among the nine kinds
        // A new counter for each reader, so that the absolute number of runs checked below starts
        // from zero.
        auto counting = std::make_shared<CountingExifTool>(kExifTool);
        stamper.writer = counting;
        stamper.exif = reader.exif;
        // The stray spaces and the repeated keyword are deliberate. "Bay survey " has to land as
        // "Bay survey", and "bay, survey, bay , night" as the three keywords bay, survey and
        // night, in the order they first appear.
        const Stamper::Mission mission{"Bay survey ", "Evening light", "Harbour job", "bay, survey, bay , night"};

        ASSERT_TRUE(stamper.embedStamps(dcim, "Ana Pilot (0A:1B:2C:3D:4E:5F)", 2026, mission));
        // Only the batch holding the file with a copyright needs the second run.
        EXPECT_EQ(counting->runs.load(), reader.firstRuns);
        EXPECT_TRUE(logged("STAMPS \u2713  copyright on 150 file(s), mission metadata on 151", "ok")) << allLines();
        EXPECT_EQ(loggedStarting("STAMPS \u25b6 copyright='\u00a9 2026 Ana Pilot (0A:1B:2C:3D:4E:5F)' creator='Ana "
                                 "Pilot (0A:1B:2C:3D:4E:5F)' + mission metadata \u2014 151 file(s), one rewrite each"),
                  1)
            << allLines();

        const std::vector<std::string> tags = {"-XMP-dc:Rights", "-XMP-dc:Creator", "-XMP-dc:Title",
                                               "-XMP-iptcExt:Event", "-XMP-dc:Subject"};
        EXPECT_EQ(UnicodeText::splitLines(read(dcim + "/100MEDIA/DJI_0151.JPG", tags)),
                  (std::vector<std::string>{"\u00a9 2026 Ana Pilot (0A:1B:2C:3D:4E:5F)",
                                            "Ana Pilot (0A:1B:2C:3D:4E:5F)", "Bay survey", "Harbour job",
                                            "bay, survey, night"}));
        // The file that had a copyright keeps it and its creator, and gets the mission.
        EXPECT_EQ(UnicodeText::splitLines(read(dcim + "/100MEDIA/DJI_0007.JPG", tags)),
                  (std::vector<std::string>{"Someone else", "Someone", "Bay survey", "Harbour job",
                                            "bay, survey, night"}));
        EXPECT_EQ(readFile(dcim + "/100MEDIA/DJI_0001.THM"), "thumb");

        // Writing the mission again repeats no keyword.
        stamper.embedMissionMeta(dcim, mission);
        EXPECT_EQ(loggedStarting("MISSION META \u2713  "), 1) << allLines();
        // Taken after embedMissionMeta, because that call writes through the same counting
        // exiftool. The difference below then covers the second embedStamps alone.
        const int before = counting->runs.load();
        ASSERT_TRUE(stamper.embedStamps(dcim, "Ana Pilot (0A:1B:2C:3D:4E:5F)", 2026, mission));
        EXPECT_EQ(counting->runs.load() - before, reader.secondRuns);  // every file now carries a copyright
        EXPECT_EQ(DeviceText::trimmed(read(dcim + "/100MEDIA/DJI_0151.JPG", {"-XMP-dc:Subject"})),
                  "bay, survey, night");
        EXPECT_EQ(UnicodeText::splitLines(read(dcim + "/100MEDIA/DJI_0007.JPG", tags)).front(), "Someone else");
        EXPECT_TRUE(logged("STAMPS \u2713  copyright on 0 file(s), mission metadata on 151", "ok")) << allLines();
        for (const std::string& rel : filesBelow(dcim)) EXPECT_EQ(rel.find("_exiftool_tmp"), std::string::npos) << rel;
    }
}

TEST_F(StamperTest, ABatchThatDidNotRunLeavesTheFolderUnstamped) {
    const std::string dcim = (stage / "DCIM").string();
    makeJPEG(dcim + "/DJI_0001.JPG");
    // The reader still works; only the writer points at a program that does not exist. The batch
    // therefore fails because it could not be started, not because of the file in it.
    stamper.writer = std::make_shared<ExifToolCLI>((stage / "no-such-exiftool").string());
    EXPECT_FALSE(stamper.embedStamps(dcim, "Ana", 2026, std::nullopt));
    // With no mission given, the line leaves out the mission part altogether instead of reporting
    // zero; the record checked below names both counts all the same.
    EXPECT_TRUE(logged("STAMPS \u26a0  copyright on 0 file(s); 1 batch(es) incomplete", "info")) << allLines();
    const Stamper::Fields* r = recordNamed("copyright_embed");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at(1).second, JSONValue("partial"));
    EXPECT_EQ(r->at(2).second, JSONValue("copyright 0, mission 0"));

    // Nothing to stamp: true, and nothing said.
    lines.clear();
    // The folder holds no file of a kind that takes stamps. The result has to be true here, so
    // that callers can tell "nothing to do" from the failed batch above.
    TempFolder empty;
    empty.file("DCIM/notes.txt", "x");
    EXPECT_TRUE(stamper.embedStamps((empty / "DCIM").string(), "Ana", 2026, std::nullopt));
    EXPECT_TRUE(lines.empty());
}

TEST_F(StamperTest, LensOfStillsAndInferredClips) {
    const std::string dcim = (stage / "DCIM").string();
    // Makes a still with the facts the lens step works from: model, focal length, time taken and
    // serial number. The time uses EXIF's own form, with colons in the date as well.
    auto stillAt = [&](const std::string& name, const char* focal, const char* when) {
        taggedJPEG(dcim + "/100MEDIA/" + name,
                   {"-Model=FC9113", std::string("-FocalLength=") + focal, std::string("-DateTimeOriginal=") + when,
                    "-SerialNumber=1581F6Z9C24ABC0012"});
    };
    // The clip below is named for 15:30:45. This still is 10 s away; the next two are 10 min 45 s
    // and 9 min 45 s away, and the tele still is more than two hours later. The nearest one
    // decides, so the clip is expected to come out as Wide, with this still named as the reason.
    stillAt("DJI_0001.JPG", "8.7", "2025:04:12 15:30:35");
    stillAt("DJI_0002.JPG", "8.7", "2025:04:12 15:20:00");
    stillAt("DJI_0003.JPG", "8.7", "2025:04:12 15:21:00");
    stillAt("DJI_0004.JPG", "19.4", "2025:04:12 18:00:00");
    const std::string clip = dcim + "/100MEDIA/DJI_20250412153045_0007_D.MP4";
    makeClip(clip);
    // A clip whose name carries no date and time. It is expected to end without a lens tag, and so
    // is not among the clips counted as inferred.
    makeClip(dcim + "/100MEDIA/CLIP0001.MOV");

    const LensReport report = stamper.stampLens(dcim);
    EXPECT_EQ(report.focalTexts, (std::vector<std::string>{"8.7 mm", "19.4 mm"}));
    EXPECT_EQ(report.text(), "8.7 mm \u00b7 19.4 mm");
    EXPECT_EQ(report.stills, 4);
    EXPECT_EQ(report.videosInferred, 1);
    EXPECT_FALSE(report.adapterSeen);
    // The log line lists 19.4 mm before 8.7 mm, while the report's focal texts have 8.7 mm first.
    // Both orders are checked, so neither can be changed alone.
    EXPECT_TRUE(logged("LENS \u2713  1 still(s) 19.4 mm, 3 still(s) 8.7 mm, 1 clip(s) inferred", "ok")) << allLines();
    EXPECT_EQ(UnicodeText::splitLines(read(clip, {"-XMP-bw:LensCamera", "-XMP-bw:LensAdapter", "-XMP-bw:LensBasis"}, true)),
              (std::vector<std::string>{"Wide", "none",
                                        "Inferred from DJI_0001.JPG (8.7 mm), taken 0 min 10 s from this clip"}));
    EXPECT_EQ(UnicodeText::splitLines(read(dcim + "/100MEDIA/DJI_0004.JPG", {"-XMP-bw:LensCamera", "-XMP-bw:LensBasis"}, true)),
              (std::vector<std::string>{"Tele (3x)", "Real EXIF focal length (Air 3S: 8.7 mm wide, 19.4 mm tele, "
                                                     "6.5 mm wide + adapter)"}));
    EXPECT_EQ(read(dcim + "/100MEDIA/CLIP0001.MOV", {"-XMP-bw:LensCamera"}, true), "");
    const Stamper::Fields* r = recordNamed("lens_stamp");
    ASSERT_TRUE(r);
    // The whole record is compared, so names, values and the order of the fields all count.
    EXPECT_EQ(*r, (Stamper::Fields{{"dcim", "DCIM"},
                                   {"summary", "1 still(s) 19.4 mm, 3 still(s) 8.7 mm, 1 clip(s) inferred"},
                                   {"clips_inferred", 1},
                                   {"clips_no_adapter", 0}}));

    // A clip of another camera learns nothing from these stills.
    lines.clear();
    // This clip is 15 s from the wide still, near enough for an inference if time alone decided.
    // The differing serial number is what keeps it out; the Avata clip, 20 s away, is kept out by
    // its model.
    const std::string other = dcim + "/100MEDIA/DJI_20250412153050_0008_D.MP4";
    makeClip(other);
    exifWrite(other, {"-XMP:SerialNumber=OTHERCAMERA0001"});
    // Nor does a clip of another known model that carries no serial.
    const std::string avata = dcim + "/100MEDIA/DJI_20250412153055_0009_D.MP4";
    makeClip(avata);
    exifWrite(avata, {"-XMP:Model=DJI Avata 2"});
    // A clip that names the Air 3S as its model still learns from them.
    const std::string air = dcim + "/100MEDIA/DJI_20250412153040_0010_D.MP4";
    makeClip(air);
    exifWrite(air, {"-XMP:Model=DJI Air 3S"});
    const LensReport second = stamper.stampLens(dcim);
    // The count covers the first clip again as well as the Air 3S clip added here, hence 2. The
    // first clip's earlier stamp does not take it out of the count.
    EXPECT_EQ(second.videosInferred, 2);
    EXPECT_EQ(read(other, {"-XMP-bw:LensCamera"}, true), "");
    EXPECT_EQ(read(avata, {"-XMP-bw:LensCamera", "-XMP-bw:LensAdapter"}, true), "");
    EXPECT_EQ(DeviceText::trimmed(read(air, {"-XMP-bw:LensCamera"}, true)), "Wide");
}

// Only a still that can tell something is read for its lens: one of an Air
// 3S, or a panorama (its time tells the clips shot after it). A still the
// run's one read knows to be of another camera is not read again.
TEST_F(StamperTest, OnlyStillsThatCanTellALensAreReadForIt) {
    const std::string dcim = (stage / "DCIM").string();
    taggedJPEG(dcim + "/100MEDIA/DJI_0001.JPG", {"-Model=FC9113", "-FocalLength=8.7",
                                                 "-DateTimeOriginal=2025:04:12 15:30:35",
                                                 "-SerialNumber=1581F6Z9C24ABC0012"});
    // Chosen to be tempting: the same 8.7 mm and only 5 s from the clip, nearer than the real Air
    // 3S still at 10 s. Only its make and model rule it out.
    taggedJPEG(dcim + "/100MEDIA/IMG_0002.JPG", {"-Make=Canon", "-Model=Canon EOS R5", "-FocalLength=8.7",
                                                 "-DateTimeOriginal=2025:04:12 15:30:40"});
    // The panorama has no focal length, so it does not count among the stills with a lens. What it
    // gives is its time: the clip shot 10 min later is counted as having no adapter.
    taggedJPEG(dcim + "/PANORAMA/100_0001/PANO_0001.JPG",
               {"-Model=FC9113", "-DateTimeOriginal=2025:04:12 16:40:00", "-SerialNumber=1581F6Z9C24ABC0012"});
    makeClip(dcim + "/100MEDIA/DJI_20250412153045_0007_D.MP4");  // 10 s from the wide still
    makeClip(dcim + "/100MEDIA/DJI_20250412165000_0008_D.MP4");  // 10 min after the panorama
    // The copy has its own reader, a cache laid over the same exiftool, and leaves the fixture's
    // stamper unchanged. Because the process underneath is shared, the commands kept by `tool`
    // include those this copy sends.
    Stamper withRead = stamper;
    withRead.exif = std::make_shared<ExifToolCache>(tool);
    // Switched on after the fixtures are made and before the lens step, since the check below
    // works from the commands kept during that step.
    tool->keepCommands();

    const LensReport report = withRead.stampLens(dcim);
    EXPECT_EQ(report.stills, 1);
    EXPECT_EQ(report.videosInferred, 1);
    EXPECT_EQ(report.videosNoAdapter, 1);
    std::set<std::string> readForLens;
    for (const std::vector<std::string>& command : tool->commandsKept()) {
        // Commands that do not ask for the focal length are other reads or writes and say nothing
        // about which stills were read for their lens. In the remaining ones, an argument that
        // starts with the folder's path is a file; the others are options.
        if (std::find(command.begin(), command.end(), "-FocalLength") == command.end()) continue;
        for (const std::string& arg : command)
            if (arg.rfind(dcim + "/", 0) == 0) readForLens.insert(fs::path(arg).filename().string());
    }
    EXPECT_EQ(readForLens, (std::set<std::string>{"DJI_0001.JPG", "PANO_0001.JPG"})) << allLines();
}

TEST_F(StamperTest, LensWithoutStillsSaysNothing) {
    const std::string dcim = (stage / "DCIM").string();
    makeClip(dcim + "/DJI_20250412153045_0007_D.MP4");
    // An untouched report equals a default one. With no stills in the folder there is nothing to
    // infer from, and the step does not even log a line.
    EXPECT_EQ(stamper.stampLens(dcim), LensReport{});
    EXPECT_TRUE(lines.empty());
    // The focal length is that of the Air 3S wide lens, but the model is another. The report stays
    // empty, yet this time one line is logged: there were stills, though none that could help.
    taggedJPEG(dcim + "/IMG_0001.JPG", {"-Model=X-T5", "-FocalLength=8.7", "-DateTimeOriginal=2025:04:12 15:30:40"});
    EXPECT_EQ(stamper.stampLens(dcim), LensReport{});
    EXPECT_TRUE(logged("LENS \u2713  no Air 3S stills", "ok")) << allLines();
}

// Every fact of the technical stamping is written in the form exiftool
// takes (struct fields, real tag names, raw closed-list values): exiftool
// says nothing about any of them, every one reads back with the value
// ffprobe gave, and the log counts exactly those.
TEST_F(StamperTest, EveryTechnicalFactLandsAndIsCounted) {
    const std::string dcim = (stage / "DCIM").string();
    const std::string clip = dcim + "/100MEDIA/DJI_0001.MOV";
    makeFullClip(clip);
    // The same probe gives the expected video bit rate in the map below, because that number
    // depends on the encoder and cannot be written down beforehand. The other values follow from
    // makeFullClip.
    const std::optional<VideoMeta> meta = FFprobe::probeInProcess(clip);
    ASSERT_TRUE(meta);
    const std::vector<WriteCheck::Assignment> assignments = Stamper::technicalAssignments(*meta);
    // Tag names are the flattened ones, so the frame size struct appears as separate W, H and Unit
    // entries. The clip lasts 1.2 s and its duration is expected as value 1 at scale 1.
    const std::map<std::string, std::string> expected = {
        {"XMP-xmpDM:VideoCompressor", "h264"},   {"XMP-xmpDM:VideoFrameSizeW", "64"},
        {"XMP-xmpDM:VideoFrameSizeH", "48"},     {"XMP-xmpDM:VideoFrameSizeUnit", "pixel"},
        {"XMP-xmpDM:VideoFrameRate", "29.97"},   {"XMP-bw:VideoBitRate", meta->videoBitRate},
        {"XMP-xmpDM:VideoColorSpace", "bt709"},  {"XMP-xmpDM:DurationValue", "1"},
        {"XMP-xmpDM:DurationScale", "1"},        {"XMP-xmpDM:AudioCompressor", "pcm_s24le"},
        {"XMP-xmpDM:AudioSampleRate", "48000"},  {"XMP-xmpDM:AudioChannelType", "Stereo"},
        {"XMP-bw:AudioBitRate", "2304"},         {"XMP-xmpDM:AudioSampleType", "24Int"},
        {"XMP-bw:PixelFormat", "yuv420p"},       {"XMP-bw:ContainerFormat", "mov"}};
    std::map<std::string, std::string> built;
    // Collected in a map so the order of the assignments does not matter, while a missing, extra
    // or differing tag still makes the comparison fail.
    for (const auto& a : assignments) built[a.tag] = a.value;
    EXPECT_EQ(built, expected);

    // exiftool itself, with the same arguments: not one warning.
    const auto config = CardSidecars::writeConfig();
    ASSERT_TRUE(config);
    // The direct run writes to a copy. Had it written to the clip itself, the stamper would later
    // find the facts in place and report them as already readable instead of injected.
    const std::string copy = (stage / "copy.MOV").string();
    fs::copy_file(clip, copy);
    std::vector<std::string> args = {"-config", *config, "-overwrite_original"};
    for (const std::string& a : WriteCheck::arguments(assignments)) args.push_back(a);
    args.push_back(copy);
    const ProcessResult direct = ProcessRunner::run(kExifTool, args, 30);
    EXPECT_EQ(direct.status, 0);
    // Checked apart from the exit status, because exiftool can end with 0 and still drop a tag,
    // saying so only in a warning on stderr.
    EXPECT_EQ(direct.stderrText, "") << "exiftool dropped an assignment";

    stamper.injectTechnicalMeta(dcim);
    // The count in the log has to equal the length of the list built above, so a dropped or
    // uncounted field shows up here.
    EXPECT_TRUE(logged("  injected (" + std::to_string(assignments.size()) + " fields)  h264 64x48 \u2192 DJI_0001.MOV",
                       "ok"))
        << allLines();
    EXPECT_TRUE(logged("TECH INJECT \u2713  injected=1  already-readable=0  skipped=0", "ok")) << allLines();
    // The read-back asks for bw tags as well, so it needs the same configuration as the write,
    // again as the first arguments.
    std::vector<std::string> readArgs = {"-config", *config};
    for (const std::string& a : WriteCheck::readBackArguments(assignments)) readArgs.push_back(a);
    const JSONObject back = readBack(clip, readArgs);
    EXPECT_TRUE(WriteCheck::notLanded(back, assignments).empty()) << back.dumps();
    EXPECT_EQ(back.getString("VideoColorSpace"), "bt709");
}

// The mission and copyright tags as the stamper writes them: no warning
// from exiftool, every value read back.
TEST_F(StamperTest, MissionAndCopyrightTagsAreOnesExiftoolWrites) {
    const std::string dcim = (stage / "DCIM").string();
    makeJPEG(dcim + "/a.JPG");
    makeClip(dcim + "/b.MP4");
    const Stamper::Mission mission{"Bay survey", "Evening light", "Harbour job", "bay, night"};
    // Both a still and a clip, because exiftool writes the two formats by different means and a
    // tag accepted in one need not be accepted in the other.
    for (const std::string& file : {dcim + "/a.JPG", dcim + "/b.MP4"}) {
        std::vector<std::string> args = {"-MWG:Creator=Ana", "-MWG:Copyright=\u00a9 2026 Ana",
                                         "-XMP-xmpRights:UsageTerms=All Rights Reserved", "-XMP-xmpRights:Marked=True"};
        for (const std::string& t : Stamper::missionTags(mission)) args.push_back(t);
        // Without -overwrite_original exiftool would keep a second copy of each file under an
        // added _original ending.
        args.insert(args.end(), {"-overwrite_original", file});
        const ProcessResult r = ProcessRunner::run(kExifTool, args, 30);
        EXPECT_EQ(r.stderrText, "") << file;
        EXPECT_EQ(UnicodeText::splitLines(read(file, {"-XMP-photoshop:Headline", "-XMP-dc:Title", "-XMP-dc:Description",
                                                       "-XMP-iptcExt:Event", "-XMP-dc:Subject", "-XMP-dc:Rights"})),
                  (std::vector<std::string>{"Bay survey", "Bay survey", "Evening light", "Harbour job", "bay, night",
                                            "\u00a9 2026 Ana"}))
            << file;
    }
}

// A staging disk without room for exiftool's rewrite: no stamp lands, the
// files are noted with the real cause (exiftool's error, read before its
// warnings, and the disk's state), and nothing is said to have been written.
TEST_F(StamperTest, AFullStagingDiskIsTheCauseOfStampsThatDidNotLand) {
    const fs::path mount = stage / "small";
    TmpfsMount small(mount.string(), "size=1m");
    // Mounting a tmpfs needs rights that a test machine may not give. Without the mount there is
    // no small disk to fill, so the test is skipped instead of failing.
    if (!small.mounted()) GTEST_SKIP() << small.error();
    const std::string dcim = (mount / "DCIM").string();
    // Both files have to be made while there is still room. The disk is filled only afterwards, so
    // that it is the stamper's rewrite that runs out of space.
    makeFullClip(dcim + "/100MEDIA/DJI_0001.MOV");
    taggedJPEG(dcim + "/100MEDIA/DJI_0002.JPG", {"-SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI", "-Model=FC9113"});
    // Fill the disk.
    {
        std::ofstream fill(mount / "fill", std::ios::binary);
        const std::string block(4096, 'x');
        // Each block is flushed so that a full disk shows at once in the stream's state and ends
        // the loop. Left in the stream's buffer, the error would surface later.
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
        }
    }
    auto tally = std::make_shared<StampTally>();
    stamper.tally = tally;
    stamper.injectTechnicalMeta(dcim);
    EXPECT_EQ(loggedStarting("  exiftool write failed for DJI_0001.MOV: No space left on device"), 1) << allLines();
    EXPECT_TRUE(logged("TECH INJECT \u2713  injected=0  already-readable=0  skipped=1", "info")) << allLines();
    EXPECT_FALSE(stamper.embedStamps(dcim, "Ana", 2026, Stamper::Mission{"Roof", "", "", ""}));
    EXPECT_TRUE(logged("STAMPS \u26a0 a batch of 2 file(s) did not finish (No space left on device) \u2014 those files "
                       "keep their original metadata.",
                       "info"))
        << allLines();
    EXPECT_TRUE(logged("STAMPS \u26a0  copyright on 0 file(s), mission metadata on 0; 1 batch(es) incomplete", "info"))
        << allLines();
    // The clip fails twice, in the technical step and again in the batch of two, yet it counts
    // once: the tally holds files, not failures. The clip and the still make 2.
    EXPECT_EQ(tally->count(), 2u);
    EXPECT_EQ(tally->countBelow(dcim), 2u);
    EXPECT_EQ(tally->cause(), "No space left on device");
    EXPECT_EQ(read(dcim + "/100MEDIA/DJI_0002.JPG", {"-XMP-dc:Rights"}), "");
    for (const std::string& rel : filesBelow(dcim)) EXPECT_EQ(rel.find("_exiftool_tmp"), std::string::npos) << rel;
}

// A batch where exiftool wrote 7 of its 8 files says so, and notes the one.
TEST_F(StamperTest, ABatchThatWroteSevenOfEightSaysSeven) {
    const std::string dcim = (stage / "DCIM").string();
    for (int i = 1; i <= 7; ++i) makeJPEG(dcim + "/DJI_000" + std::to_string(i) + ".JPG");
    writeFile(dcim + "/DJI_0008.JPG", "not a jpeg at all");
    auto tally = std::make_shared<StampTally>();
    stamper.tally = tally;
    EXPECT_FALSE(stamper.embedStamps(dcim, "Ana", 2026, Stamper::Mission{"Roof", "", "", ""}));
    // The match stops at "(Error: " because what follows is exiftool's own wording. The call
    // returns false although seven files landed, since one file of the batch did not take its
    // stamps.
    EXPECT_EQ(loggedStarting("STAMPS \u26a0 exiftool wrote 7 of 8 file(s) of a batch; 1 keep their original metadata "
                             "(Error: "),
              1)
        << allLines();
    EXPECT_TRUE(logged("STAMPS \u26a0  copyright on 7 file(s), mission metadata on 7; 1 batch(es) incomplete", "info"))
        << allLines();
    // A file that is no JPEG cannot take stamps: no failure of the stamping.
    EXPECT_EQ(tally->count(), 0u);
    EXPECT_EQ(DeviceText::trimmed(read(dcim + "/DJI_0007.JPG", {"-XMP-photoshop:Headline"})), "Roof");
}

// An exiftool that is killed while it writes: every file of the write is
// noted, with the kill as the cause.
TEST_F(StamperTest, AKilledExiftoolLeavesItsFilesNoted) {
    const std::string dcim = (stage / "DCIM").string();
    makeJPEG(dcim + "/DJI_0001.JPG");
    makeJPEG(dcim + "/DJI_0002.JPG");
    const std::string killed = (stage / "killed-exiftool").string();
    // In the shell, $$ is the script's own process number, so the script kills itself with signal
    // 9 before it prints anything. The stamper sees a process ended by a signal, with no output to
    // explain it.
    writeFile(killed, "#!/bin/sh\nkill -9 $$\n");
    // The script has just been written as a plain file and must be made executable before it can
    // be started in exiftool's place.
    fs::permissions(killed, fs::perms::owner_all);
    stamper.writer = std::make_shared<ExifToolCLI>(killed);
    auto tally = std::make_shared<StampTally>();
    stamper.tally = tally;
    EXPECT_FALSE(stamper.embedStamps(dcim, "Ana", 2026, std::nullopt));
    EXPECT_EQ(tally->count(), 2u);
    EXPECT_EQ(tally->cause(), "exiftool was stopped (killed)");
}

// The run's exiftool with two workers, except that a write naming `slow`
// overruns its time-out, having written nothing.
class OverrunsOn final : public ExifToolCLI {
public:
    // The base class gets the real exiftool path, but runCommand below does not use the base's way
    // of running: its writes go to the shared long-lived process.
    OverrunsOn(std::shared_ptr<StayOpenExifTool> tool, std::string slow)
        : ExifToolCLI(kExifTool), tool_(std::move(tool)), slow_(std::move(slow)) {}
    // Two workers make the stamper split a batch, so that the two files of the test end in
    // separate runs with separate results.
    int workers() const override { return 2; }

protected:
    ProcessResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                             double timeoutSeconds) const override {
        // Compared as exact text, so `slow` has to be spelled just as the stamper passes the path.
        // The result returned carries the time-out flag and no output, as from a run that was
        // stopped before it said anything.
        if (std::find(files.begin(), files.end(), slow_) != files.end()) {
            ProcessResult r;
            r.timedOut = true;
            return r;
        }
        return tool_->execute(arguments, files, timeoutSeconds);
    }

private:
    std::shared_ptr<StayOpenExifTool> tool_;
    std::string slow_;
};

// A batch shared out to two workers: one part holds a file that is no clip
// (it cannot take stamps), the other a still whose write overran. The still
// is noted with its own cause, not the other file's error.
TEST_F(StamperTest, AFileMissedInABatchIsNotedWithItsOwnCause) {
    const std::string dcim = (stage / "DCIM").string();
    writeFile(dcim + "/DJI_0001.MP4", "not a clip at all");
    makeJPEG(dcim + "/DJI_0002.JPG");
    stamper.exif = nullptr;
    // The text file posing as a clip goes to the real exiftool and gets a genuine format error,
    // while the still's part only times out. If causes were taken from the batch as a whole, the
    // still would be noted with the clip's error.
    stamper.writer = std::make_shared<OverrunsOn>(tool, dcim + "/DJI_0002.JPG");
    auto tally = std::make_shared<StampTally>();
    stamper.tally = tally;
    EXPECT_FALSE(stamper.embedStamps(dcim, "Ana", 2026, std::nullopt));
    EXPECT_EQ(tally->files(), (std::vector<std::string>{dcim + "/DJI_0002.JPG"})) << allLines();
    EXPECT_EQ(tally->causeOf(dcim + "/DJI_0002.JPG"), "timed out") << allLines();
}

TEST(WriteCheckTest, CausesAndRuns) {
    ProcessResult r;
    r.status = 1;
    // The warning names no file and so can concern either one, which is why b.MP4 counts as missed
    // below although the error is about a.MP4 alone.
    r.stderrText = "Warning: Improperly formed structure for XMP-xmpDM:VideoFrameSize\nError: Bad format - /x/a.MP4\n";
    r.stdoutText = "    0 image files updated\n    1 files weren't updated due to errors\n";
    // Errors before warnings.
    EXPECT_EQ(WriteCheck::causeOf(r), "Error: Bad format - /x/a.MP4");
    const WriteCheck check = WriteCheck::ofRun(r, {"/x/a.MP4", "/x/b.MP4"}, {});
    EXPECT_EQ(check.missed, (std::vector<std::string>{"/x/a.MP4", "/x/b.MP4"}));  // the warning dropped a tag

    ProcessResult partial;
    partial.status = 1;
    // The file name itself contains " - ", the text exiftool puts between message and path.
    // Splitting at the last one would yield "c.JPG" and match no file, so this guards the way an
    // error is tied to its file.
    partial.stderrText = "Error: Error writing output file - /x/b - c.JPG\n";
    partial.stdoutText = "    1 image files updated\n    1 files weren't updated due to errors\n";
    const WriteCheck two = WriteCheck::ofRun(partial, {"/x/a.JPG", "/x/b - c.JPG"}, {});
    EXPECT_EQ(two.landed, (std::vector<std::string>{"/x/a.JPG"}));
    EXPECT_EQ(two.missed, (std::vector<std::string>{"/x/b - c.JPG"}));
    // A file that is no file of its kind cannot take stamps: not a failure.
    ProcessResult format = partial;
    format.stderrText = "Error: Not a valid JPG (looks more like a TXT) - /x/b - c.JPG\n";
    const WriteCheck three = WriteCheck::ofRun(format, {"/x/a.JPG", "/x/b - c.JPG"}, {});
    EXPECT_EQ(three.unwritable, (std::vector<std::string>{"/x/b - c.JPG"}));
    EXPECT_TRUE(three.missed.empty());
    // More errors counted than files named: nothing can be said to have landed.
    partial.stdoutText = "    0 image files updated\n    2 files weren't updated due to errors\n";
    EXPECT_TRUE(WriteCheck::ofRun(partial, {"/x/a.JPG", "/x/b - c.JPG"}, {}).landed.empty());

    ProcessResult quiet;
    quiet.status = 0;
    quiet.stdoutText = "    1 image files updated\n";
    EXPECT_FALSE(WriteCheck::needsReadBack(quiet));
    // The status is still 0 and the file counts as updated, but a tag was refused. Such a warning
    // is what makes reading the file back necessary.
    quiet.stderrText = "Warning: Sorry, MWG:Headline doesn't exist or isn't writable\n";
    EXPECT_TRUE(WriteCheck::needsReadBack(quiet));
    EXPECT_EQ(WriteCheck::droppedWarnings(quiet).size(), 1u);

    // A write of several files counts as landed only when it names them all
    // updated and says nothing else.
    struct Shared {
        int status;
        const char* out;
        const char* err;
        std::size_t files;
        bool all;
    };
    // Only the first row passes. The others each break one condition: too few updated, one
    // unchanged, a warning beside a full count, an error, no output at all, and a status of -1 in
    // spite of a full count.
    for (const Shared& c : std::vector<Shared>{
             {0, "    3 image files updated\n", "", 3, true},
             {0, "    2 image files updated\n", "", 3, false},
             {0, "    2 image files updated\n    1 image files unchanged\n", "", 3, false},
             {0, "    3 image files updated\n", "Warning: [minor] Bad thing - /x/a.JPG\n", 3, false},
             {1, "    2 image files updated\n    1 files weren't updated due to errors\n",
              "Error: Not a valid JPG - /x/b.JPG\n", 3, false},
             {0, "", "", 3, false},
             {-1, "    3 image files updated\n", "", 3, false},
         }) {
        ProcessResult w;
        w.status = c.status;
        w.stdoutText = c.out;
        w.stderrText = c.err;
        EXPECT_EQ(WriteCheck::updatedAll(w, c.files), c.all) << c.out << c.err;
    }

    ProcessResult late;
    late.timedOut = true;
    EXPECT_EQ(WriteCheck::causeOf(late), "timed out");
    // A run that timed out gives no count to go by, so its file is taken as missed.
    EXPECT_EQ(WriteCheck::ofRun(late, {"/x/a"}, {}).missed.size(), 1u);

    // Values as exiftool's JSON gives them: numbers and booleans with their own types, under names
    // without a group. The wanted list has texts and full names, so the comparison has to bridge
    // both differences.
    JSONObject back;
    back.set("VideoFrameSizeW", 64);
    back.set("VideoFrameRate", 29.97);
    back.set("Marked", true);
    back.set("Model", "X");
    const std::vector<WriteCheck::Assignment> wanted = {{"XMP-xmpDM:VideoFrameSizeW", "64"},
                                                        {"XMP-xmpDM:VideoFrameRate", "29.970"},
                                                        {"XMP-xmpRights:Marked", "True"},
                                                        {"XMP:Model", "Y"},
                                                        {"XMP-bw:PixelFormat", "yuv420p"}};
    // 64 matches "64", 29.97 matches "29.970" and true matches "True". Two are left: Model, which
    // came back as X instead of Y, and PixelFormat, which did not come back at all.
    EXPECT_EQ(WriteCheck::notLanded(back, wanted),
              (std::vector<WriteCheck::Assignment>{{"XMP:Model", "Y"}, {"XMP-bw:PixelFormat", "yuv420p"}}));
}

// A run that missed several files names each with its own cause: the error
// it gave for that file, else what it said of the run; never the error of
// another file of the run.
TEST(WriteCheckTest, EachMissedFileHasItsOwnCause) {
    struct Case {
        std::string name;
        ProcessResult run;
        std::vector<std::string> files;
        std::map<std::string, std::string> causes;  // of the missed files
    };
    // Takes stderr before stdout, the reverse of the order in the Shared rows of the test above;
    // two swapped texts would still compile.
    const auto run = [](int status, const char* err, const char* out) {
        ProcessResult r;
        r.status = status;
        r.stderrText = err;
        r.stdoutText = out;
        return r;
    };
    ProcessResult late;
    late.timedOut = true;
    // In the first case a.MP4 is not in the expected causes: a file of the wrong format is
    // unwritable, not missed. b.JPG has no error of its own and so gets the run's warning. The
    // second case uses a name with " - " in it again, to show that each error finds its own file.
    const std::vector<Case> cases = {
        {"a format error beside a dropped tag",
         run(1, "Error: Not a valid MP4 (looks more like a TXT) - /x/a.MP4\n"
                "Warning: Sorry, XMP-bw:LensCamera doesn't exist or isn't writable\n",
             "    1 image files updated\n    1 files weren't updated due to errors\n"),
         {"/x/a.MP4", "/x/b.JPG"},
         {{"/x/b.JPG", "Warning: Sorry, XMP-bw:LensCamera doesn't exist or isn't writable"}}},
        {"two files, two errors",
         run(1, "Error: Error writing output file - /x/a.JPG\nError: Bad format - /x/b - c.JPG\n",
             "    0 image files updated\n    2 files weren't updated due to errors\n"),
         {"/x/a.JPG", "/x/b - c.JPG"},
         {{"/x/a.JPG", "Error: Error writing output file - /x/a.JPG"},
          {"/x/b - c.JPG", "Error: Bad format - /x/b - c.JPG"}}},
        {"a run stopped by its deadline", late, {"/x/a.JPG", "/x/b.JPG"},
         {{"/x/a.JPG", "timed out"}, {"/x/b.JPG", "timed out"}}},
    };
    for (const Case& c : cases) {
        const WriteCheck check = WriteCheck::ofRun(c.run, c.files, {});
        std::map<std::string, std::string> causes;
        // Filled from the missed files alone, so the comparison also fails when a file is missed
        // that should not be, or the reverse.
        for (const std::string& file : check.missed) causes[file] = check.causeFor(file);
        EXPECT_EQ(causes, c.causes) << c.name;
    }
}

TEST(StamperRulesTest, UpdatedCountsAndTexts) {
    // The count has to open its line, with nothing but spaces before it: "    3 image files
    // updated" gives 3, while "x3 image files updated" gives 0. Lines about scanned, unchanged or
    // failed files add nothing, and empty output is 0.
    const std::vector<std::pair<std::string, long long>> cases = {
        {"    1 directories scanned\n    3 image files updated\n", 3},
        {"  2 files failed condition\n", 0},
        {"1 image files updated\n   2 image files unchanged", 1},
        {"updated", 0},
        {"x3 image files updated", 0},
        {"", 0}};
    for (const auto& [output, count] : cases) EXPECT_EQ(Stamper::updated(output), count) << output;

    // The same result is filled step by step to show the order of preference: the first line of
    // stderr that is not blank, then that of stdout, then a fixed text. The line chosen is
    // trimmed.
    ProcessResult r;
    EXPECT_EQ(Stamper::firstLine(r), "unknown error");
    r.stdoutText = "\n  out line\nmore";
    EXPECT_EQ(Stamper::firstLine(r), "out line");
    r.stderrText = " Error: bad\nWarning";
    EXPECT_EQ(Stamper::firstLine(r), "Error: bad");

    TempFolder tmp;
    // The allowance grows with the size of the file, because a rewrite copies all of it. With 60
    // given, 1 GB stays at 60 s and 10 GB gets 230 s. A file whose size cannot be read gets the 60
    // as well, not an error.
    EXPECT_EQ(Stamper::rewriteTimeout(tmp.sizedFile("a", 1'000'000'000).string(), 60), 60);
    EXPECT_EQ(Stamper::rewriteTimeout(tmp.sizedFile("b", 10'000'000'000).string(), 60), 230);
    EXPECT_EQ(Stamper::rewriteTimeout((tmp / "missing").string(), 60), 60);

    // The trimmed title goes to two tags, and the empty description adds no argument. Each keyword
    // is removed and then added, so writing the same mission again leaves one copy of it instead
    // of two.
    EXPECT_EQ(Stamper::missionTags({" Sunset ", "", "Job", "a, b"}),
              (std::vector<std::string>{"-XMP-photoshop:Headline=Sunset", "-XMP-dc:Title=Sunset", "-XMP-iptcExt:Event=Job",
                                        "-MWG:Keywords-=a", "-MWG:Keywords+=a", "-MWG:Keywords-=b",
                                        "-MWG:Keywords+=b"}));
    // A title of spaces is not the same as an empty one. It yields assignments without a value,
    // which make exiftool delete the two tags, while an empty title yields no argument and leaves
    // the tags as they are.
    EXPECT_EQ(Stamper::missionTags({"   ", "", "", ""}),
              (std::vector<std::string>{"-XMP-photoshop:Headline=", "-XMP-dc:Title="}));
    EXPECT_TRUE(Stamper::missionTags({}).empty());
}

}  // namespace

namespace {

// The files the run leaves alone (their structure could not be parsed) are
// written by no step, nor by the mission written later; the others are
// stamped, and the folder's stamps count as complete.
TEST_F(StamperTest, FilesLeftAloneAreWrittenByNoStep) {
    const std::string dcim = (stage / "DCIM").string();
    const std::vector<std::string> tags = {"-SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI", "-Model=DJI Avata 2"};
    taggedJPEG(dcim + "/100MEDIA/DJI_0001.JPG", tags);
    taggedJPEG(dcim + "/100MEDIA/DJI_0002.JPG", tags);
    makeDJIClip(dcim + "/100MEDIA/DJI_0003.MP4");
    // The entries of leaveAlone are absolute, normalised paths. The test builds them the same way,
    // since a path spelled differently would be another key in the set.
    const std::string root = fs::absolute(dcim).lexically_normal().string();
    for (const char* alone : {"/100MEDIA/DJI_0002.JPG", "/100MEDIA/DJI_0003.MP4"}) stamper.leaveAlone.insert(root + alone);
    std::map<std::string, std::string> before;
    for (const std::string& rel : filesBelow(dcim)) before[rel] = readFile(dcim + "/" + rel);

    const Stamper::Mission mission{"Bay survey", "", "", "bay"};
    // One still is left to stamp out of three files. The two left alone are neither counted in the
    // log line nor held against the folder, so the result is complete.
    const Stamper::FolderStamps stamps = stamper.stampFolder(dcim, "Ana Pilot", 2026, mission, {});
    EXPECT_TRUE(stamps.stampsComplete) << allLines();
    EXPECT_TRUE(logged("STAMPS \u2713  copyright on 1 file(s), mission metadata on 1", "ok")) << allLines();
    // The mission is also written by a call of its own, outside stampFolder. That path has to
    // respect the same set, which the byte comparisons below cover for both calls together.
    stamper.embedMissionMeta(dcim, mission);

    EXPECT_TRUE(readFile(dcim + "/100MEDIA/DJI_0002.JPG") == before.at("100MEDIA/DJI_0002.JPG")) << "written";
    EXPECT_TRUE(readFile(dcim + "/100MEDIA/DJI_0003.MP4") == before.at("100MEDIA/DJI_0003.MP4")) << "written";
    EXPECT_EQ(DeviceText::trimmed(read(dcim + "/100MEDIA/DJI_0001.JPG", {"-XMP-dc:Title"})), "Bay survey")
        << allLines();
}

}  // namespace
