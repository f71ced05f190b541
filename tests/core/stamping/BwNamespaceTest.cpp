// The bw XMP namespace: its exiftool configuration, where it is written,
// and the assignments of one clip.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "stamping/BwNamespace.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace {

// Points the private folder at a fresh runtime folder for one test.
class RuntimeFolder {
public:
    // Copies the old value before setenv, which may invalidate the pointer from getenv. An empty
    // old_ means the variable was not set at all, which differs from set to an empty text.
    explicit RuntimeFolder(const std::filesystem::path& dir) {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    // Puts back what this guard found. Two guards in one test are destroyed in reverse order, so
    // the outermost value comes back last.
    ~RuntimeFolder() {
        if (old_) ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<std::string> old_;
};

// matched is above 0 because an index that matched nothing yields no assignments, as the end of
// ClipAssignments shows.
CardSidecarInfo indexed(SidecarIndex::Family family, std::map<std::string, SidecarClip> clips = {}) {
    SidecarIndex index;
    index.file = "AC004.db";
    index.family = family;
    index.matched = 3;
    index.moduleCode = "FC3582";
    index.modelName = "Air 3S";
    index.version = 4;
    index.clips = std::move(clips);
    CardSidecarInfo info;
    info.indexes = {index};
    return info;
}

// The text FrameRate occurs in both AverageFrameRate and FrameRateMode, so these two are kept in
// their order and the rest is dropped.
std::vector<std::string> frameArgs(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const std::string& a : args)
        if (a.find("FrameRate") != std::string::npos) out.push_back(a);
    return out;
}

TEST(BwNamespaceTest, ConfigurationIsTwelveLines) {
    const std::vector<std::string> lines = UnicodeText::splitLines(CardSidecars::exiftoolConfig());
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "%Image::ExifTool::UserDefined = (");
    EXPECT_EQ(lines[7], "    NAMESPACE => { 'bw' => 'https://ferrow.app/xmp/1.0/' },");
    // The configuration is Perl that exiftool loads, and such a file has to end with a true value.
    EXPECT_EQ(lines[11], "1;");
    EXPECT_NE(CardSidecars::exiftoolConfig().back(), '\n');
}

TEST(BwNamespaceTest, ConfigGoesIntoAPrivateFolderOfTheUser) {
    TempFolder tmp;
    RuntimeFolder runtime(tmp.path());
    const auto path = CardSidecars::writeConfig();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (tmp.path() / "ferrow" / "ferrow-bw.config").string());
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / "ferrow").c_str(), &st), 0);
    // Access is for the user alone: nobody else can list or change the folder that holds the
    // configuration.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Written again over the old one, never beside it.
    ASSERT_TRUE(CardSidecars::writeConfig());
    // One entry after two writes: neither a second copy nor a temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path() / "ferrow"),
                            std::filesystem::directory_iterator()),
              1);

    // A folder loosened by someone is closed again; a link in its place is refused.
    ::chmod((tmp.path() / "ferrow").c_str(), 0777);
    ASSERT_TRUE(CardSidecars::writeConfig());
    ASSERT_EQ(::stat((tmp.path() / "ferrow").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    TempFolder other;
    // From here on the runtime folder is other, and tmp serves only to hold the target of the
    // link.
    RuntimeFolder second(other.path());
    tmp.folder("elsewhere");
    std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", other.path() / "ferrow");
    const auto viaLink = CardSidecars::writeConfig();
    // Two answers are accepted: no path at all, or one outside this runtime folder. What counts is
    // that the link was not followed, which the last check confirms at its target.
    if (viaLink) {
        EXPECT_EQ(viaLink->find(other.path().string()), std::string::npos) << *viaLink;
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "elsewhere" / "ferrow-bw.config"));
}

TEST(BwNamespaceTest, TagsReadBackThroughTheConfiguration) {
    TempFolder tmp;
    RuntimeFolder runtime(tmp.path());
    const auto config = CardSidecars::writeConfig();
    ASSERT_TRUE(config);
    const std::string jpeg = taggedJPEG(tmp / "a.jpg", {});
    const std::vector<std::string> tags = {"DeviceClass", "RecordingSource", "FrameRateMode", "AverageFrameRate",
                                           "SourceIndex", "CardHistory",     "DeviceName",    "FleetUnit",
                                           "LensCamera",  "LensAdapter",     "LensBasis",
                                           "VideoBitRate", "AudioBitRate",   "PixelFormat",   "ContainerFormat"};
    // exiftool accepts -config only as the first argument. -overwrite_original keeps it from
    // leaving a copy of the old JPEG.
    std::vector<std::string> write = {"-config", *config, "-overwrite_original"};
    // Each value contains the name of its tag, so two tags exchanged on the way would show. Even
    // the rates get plain text, which the tags have to accept.
    for (const std::string& tag : tags) write.push_back("-XMP-bw:" + tag + "=v " + tag);
    write.push_back(jpeg);
    const ProcessResult written = ProcessRunner::run(kExifTool, write, 30);
    ASSERT_TRUE(written.ok()) << written.stderrText;
    // exiftool only warns about a tag it does not know: none here.
    EXPECT_EQ(written.stderrText, "");

    // -s3 prints bare values, one to a line, so the output can be compared with the tags in the
    // order asked for.
    std::vector<std::string> read = {"-config", *config, "-s3"};
    for (const std::string& tag : tags) read.push_back("-XMP-bw:" + tag);
    read.push_back(jpeg);
    const ProcessResult r = ProcessRunner::run(kExifTool, read, 30);
    ASSERT_TRUE(r.ok()) << r.stderrText;
    std::vector<std::string> expected;
    for (const std::string& tag : tags) expected.push_back("v " + tag);
    EXPECT_EQ(UnicodeText::splitLines(r.stdoutText), expected);
    // The namespace really is the system's own.
    const ProcessResult xmp = ProcessRunner::run(kExifTool, {"-b", "-XMP", jpeg}, 30);
    EXPECT_NE(xmp.stdoutText.find("xmlns:bw='https://ferrow.app/xmp/1.0/'"), std::string::npos) << xmp.stdoutText;
}

TEST(BwNamespaceTest, ClipAssignments) {
    CardSidecarInfo goggles = indexed(SidecarIndex::Family::goggles, {{"C.MP4", SidecarClip{.name = "C.MP4", .frameNum = 30000, .frameDen = 1001}}});
    goggles.device = DeviceRecord{"ggl3", 2, ""};
    // The average passed in is 0, so the rate can only come from the index: 30000 / 1001 = 29.970.
    // That is 0.1 % off the nominal 30 and counts as constant.
    const std::vector<std::string> args = CardSidecars::xmpArgs(goggles, "C.MP4", 0, 30);
    EXPECT_EQ(args, (std::vector<std::string>{"-XMP-bw:DeviceClass=DJI Goggles (DVR)",
                                              "-XMP-bw:RecordingSource=goggles-dvr",
                                              "-XMP-bw:SourceIndex=AC004.db v4",
                                              "-XMP-bw:DeviceName=" + goggles.device->display(),
                                              "-XMP-bw:FleetUnit=ggl3.2",
                                              "-XMP-bw:AverageFrameRate=29.970",
                                              "-XMP-bw:FrameRateMode=constant"}));

    const CardSidecarInfo aircraft = indexed(SidecarIndex::Family::aircraft, {{"Z.MP4", SidecarClip{.name = "Z.MP4", .frameNum = 30, .frameDen = 0}}});
    struct Case {
        const char* what;
        // A reference, so the info has to be a named object that outlives the table; a temporary
        // would be gone before the loop runs.
        const CardSidecarInfo& info;
        std::string clip;
        double avg, nominal;
        std::vector<std::string> frames;
    };
    // More than 0.5 % off the nominal rate is variable: 29.5 against 30 is 1.7 % off, 30.15
    // exactly 0.5 %. A denominator of 0 does not fall back to the average of 30; no rate is
    // written. In the last case 29.970 is held against a nominal 60, hence variable.
    const std::vector<Case> cases = {
        {"ffprobe's rate when the index lacks the clip", aircraft, "X.MP4", 29.5, 30,
         {"-XMP-bw:AverageFrameRate=29.500", "-XMP-bw:FrameRateMode=variable"}},
        {"exactly 0.5 % stays constant", aircraft, "X.MP4", 30.15, 30,
         {"-XMP-bw:AverageFrameRate=30.150", "-XMP-bw:FrameRateMode=constant"}},
        {"no nominal rate", aircraft, "X.MP4", 25, 0,
         {"-XMP-bw:AverageFrameRate=25.000", "-XMP-bw:FrameRateMode=constant"}},
        {"denominator 0 in the index", aircraft, "Z.MP4", 30, 30, {}},
        {"no rate at all", aircraft, "X.MP4", 0, 30, {}},
        {"index fraction wins", goggles, "C.MP4", 60, 60,
         {"-XMP-bw:AverageFrameRate=29.970", "-XMP-bw:FrameRateMode=variable"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frameArgs(CardSidecars::xmpArgs(c.info, c.clip, c.avg, c.nominal)), c.frames) << c.what;

    // Without a device record there is no DeviceName or FleetUnit, and the denominator of 0 leaves
    // out the rate.
    const std::vector<std::string> air = CardSidecars::xmpArgs(aircraft, "Z.MP4", 30, 30);
    EXPECT_EQ(air, (std::vector<std::string>{"-XMP-bw:DeviceClass=DJI aircraft camera FC3582",
                                             "-XMP-bw:RecordingSource=aircraft",
                                             "-XMP-bw:SourceIndex=AC004.db v4"}));
    // An unknown family gives neither a device class nor a recording source, so only the index
    // itself is named.
    const std::vector<std::string> other = CardSidecars::xmpArgs(indexed(SidecarIndex::Family::unknown), "X", 0, 0);
    EXPECT_EQ(other, (std::vector<std::string>{"-XMP-bw:SourceIndex=AC004.db v4"}));

    CardSidecarInfo unmatched;
    // matched = 0 outweighs the rest: a device record and a rate of 30 are there, yet nothing is
    // assigned.
    unmatched.indexes = {SidecarIndex{.file = "AC004.db", .version = 1, .family = SidecarIndex::Family::goggles, .matched = 0}};
    unmatched.device = DeviceRecord{"ggl3", 2, ""};
    EXPECT_TRUE(CardSidecars::xmpArgs(unmatched, "C.MP4", 30, 30).empty());
}

}  // namespace
