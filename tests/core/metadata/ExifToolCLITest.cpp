#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "metadata/ExifToolCLI.hpp"
#include "metadata/StayOpenExifTool.hpp"
#include "support/TempFolder.hpp"
#include "support/MediaFixtures.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace {

// Every read case runs twice: one exiftool run per read, and the card run's
// reader, which sends the same commands to one long-lived exiftool.
enum class Reader { oneOff, stayOpen };

std::unique_ptr<ExifToolCLI> makeReader(Reader kind, const std::string& path) {
    if (kind == Reader::stayOpen) return std::make_unique<StayOpenExifTool>(path);
    return std::make_unique<ExifToolCLI>(path);
}

class ExifToolCLITest : public ::testing::TestWithParam<Reader> {
protected:
    void SetUp() override { fixTimeZone(); }
    TempFolder tree;
    const std::unique_ptr<ExifToolCLI> reader = makeReader(GetParam(), kExifTool);
    const ExifToolCLI& exif = *reader;

    std::string taggedJPEG(const std::string& name, const std::vector<std::string>& tags) {
        return test::taggedJPEG(tree / name, tags);
    }
};

}  // namespace

TEST_P(ExifToolCLITest, IdentityTagsKeepValuesExactlyAsWritten) {
    const std::string jpg = taggedJPEG("DJI_0001.JPG", {"-ExifIFD:SerialNumber= ABC123456789 ", "-Make=DJI",
                                                        "-Model=FC8482", "-IFD0:CameraSerialNumber=123456789E12",
                                                        "-XMP-aux:Firmware=1.10", "-UniqueCameraModel=123456789012345"});
    const TagMap expected = {
        {"SourceFile", jpg},
        {"SerialNumber", " ABC123456789 "},
        {"Make", "DJI"},
        {"Model", "FC8482"},
        {"CameraSerialNumber", "123456789E12"},  // printed by exiftool as a bare number
        {"Firmware", "1.10"},
        {"UniqueCameraModel", "123456789012345"},
    };
    EXPECT_EQ(exif.identityTags(jpg), expected);
}

TEST_P(ExifToolCLITest, SingleValueReadsAreTrimmed) {
    const std::string jpg = taggedJPEG("a.jpg", {"-ExifIFD:SerialNumber=  SN1234567890  ", "-Make=Maker",
                                                 "-Model=Cam One", "-UniqueCameraModel=Unique Cam"});
    EXPECT_EQ(exif.stillSerial(jpg), "SN1234567890");
    EXPECT_EQ(exif.djmdSerial(jpg), "SN1234567890");
    EXPECT_EQ(exif.make(jpg), "Maker");
    // One line per tag present, in the order asked: UniqueCameraModel, Model, Make.
    EXPECT_EQ(exif.stillModelBlob(jpg), "Unique Cam\nCam One\nMaker");
    EXPECT_EQ(exif.s3({"-s3", "-Model", "-Make"}, jpg, 10), std::optional<std::string>("Cam One\nMaker"));
    // A tag the file lacks: empty output, but a successful run.
    EXPECT_EQ(exif.s3({"-s3", "-Firmware"}, jpg, 10), std::optional<std::string>(""));

    // A blank first value leaves only leading white space and a line break.
    const std::string blank = taggedJPEG("b.jpg", {"-Model=   ", "-Make=  Maker  "});
    EXPECT_EQ(exif.s3({"-s3", "-Model", "-Make"}, blank, 10), std::optional<std::string>("Maker"));
    EXPECT_EQ(exif.s3({"-s3", "-Model"}, blank, 10), std::optional<std::string>(""));
}

TEST_P(ExifToolCLITest, ModelFallbackTakesTheFirstNonEmptyTag) {
    const std::string clip = tree / "clip.mp4";
    makeClip(clip);
    // FFmpeg's muxer signs the clip's Encoder tag ("Lavf59.27.100"): no camera.
    EXPECT_EQ(exif.s3({"-s3", "-Encoder"}, clip, 10).value_or("").rfind("Lavf", 0), 0u);
    EXPECT_EQ(exif.modelFallback(clip), "");
    exifWrite(clip, {"-Make=DJI"});
    EXPECT_EQ(exif.modelFallback(clip), "DJI");
    EXPECT_EQ(exif.modelFallback(taggedJPEG("m.jpg", {"-Model=Model Only", "-Make=Make Too"})), "Model Only");
    EXPECT_EQ(exif.modelFallback(taggedJPEG("k.jpg", {"-Make=Make Only"})), "Make Only");
    EXPECT_EQ(exif.modelFallback(taggedJPEG("n.jpg", {})), "");
}

TEST_P(ExifToolCLITest, StillsBatchReadsWhatItCanWhateverTheStatus) {
    const std::string a = taggedJPEG("a.jpg", {"-ExifIFD:SerialNumber=111122223333", "-Model=M1", "-Make=K1"});
    const std::string b = taggedJPEG("b.jpg", {"-Make=K2"});
    const auto records = exif.stillsBatch({a, tree / "missing.jpg", b});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (StillRecord{a, "111122223333", "", "M1", "K1"}));
    EXPECT_EQ(records[1], (StillRecord{b, "", "", "", "K2"}));
    EXPECT_TRUE(exif.stillsBatch({}).empty());
}

TEST_P(ExifToolCLITest, FailedRunsGiveEmptyResults) {
    // An empty .jpg: exiftool prints a JSON object for it but exits with 1.
    const std::string empty = tree.file("empty.jpg");
    EXPECT_TRUE(exif.identityTags(empty).empty());
    EXPECT_EQ(exif.s3({"-s3", "-Make"}, empty, 10), std::nullopt);
    EXPECT_TRUE(exif.identityTags(tree / "missing.jpg").empty());
    EXPECT_EQ(exif.make(tree / "missing.jpg"), "");

    // No exiftool at that path: the run fails to start.
    const std::string jpg = taggedJPEG("x.jpg", {"-Make=K", "-ExifIFD:SerialNumber=111122223333"});
    const auto goneReader = makeReader(GetParam(), (tree / "no-exiftool").string());
    const ExifToolCLI& gone = *goneReader;
    EXPECT_TRUE(gone.identityTags(jpg).empty());
    EXPECT_EQ(gone.djmdSerial(jpg), "");
    EXPECT_EQ(gone.modelFallback(jpg), "");
    EXPECT_EQ(gone.make(jpg), "");
    EXPECT_EQ(gone.stillSerial(jpg), "");
    EXPECT_EQ(gone.stillModelBlob(jpg), "");
    EXPECT_TRUE(gone.stillsBatch({jpg}).empty());
}

TEST_P(ExifToolCLITest, ATimedOutReadGivesNothing) {
    // exiftool spends minutes making sure a huge file holds only zeros.
    const std::string stalled = tree.sizedFile("stalled.jpg", 1ULL << 40);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exif.s3({"-s3", "-Make"}, stalled, 0.5), std::nullopt);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(450));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    // The reader is as good as before for the next file.
    EXPECT_EQ(exif.make(taggedJPEG("after.jpg", {"-Make=After"})), "After");
}

TEST_P(ExifToolCLITest, FileNamesNeverBecomeOptions) {
    EXPECT_EQ(ExifToolCLI::fileArgument("/card/-ver.jpg"), "/card/-ver.jpg");
    EXPECT_EQ(ExifToolCLI::fileArgument("-ver"), "./-ver");
    EXPECT_EQ(ExifToolCLI::fileArgument("-@"), "./-@");
    EXPECT_EQ(ExifToolCLI::fileArgument("a.jpg"), "a.jpg");

    // A relative name that looks like an option is still read as a file.
    const std::string jpg = taggedJPEG("-Make=Evil", {"-Make=Honest"});
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(tree.path());
    const std::string make = exif.make("-Make=Evil");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(make, "Honest");
    EXPECT_EQ(exif.make(jpg), "Honest");
}

INSTANTIATE_TEST_SUITE_P(BothReaders, ExifToolCLITest, ::testing::Values(Reader::oneOff, Reader::stayOpen),
                         [](const ::testing::TestParamInfo<Reader>& info) {
                             return info.param == Reader::oneOff ? "OneOff" : "StayOpen";
                         });

TEST(ExifToolLocate, FirstExecutableInSearchOrder) {
    TempFolder tree;
    const auto tool = [&](const std::string& dir, mode_t mode) {
        const std::string p = tree.file(dir + "/exiftool", "#!/bin/sh\n");
        ::chmod(p.c_str(), mode);
        return p;
    };
    ToolSearch search;
    search.systemDirs = {tree / "opt", tree / "local", tree / "usr"};
    EXPECT_EQ(ExifToolCLI::locate(search), std::nullopt);

    const std::string usr = tool("usr", 0755);
    EXPECT_EQ(ExifToolCLI::locate(search)->path, usr);

    tool("opt", 0644);  // present but not executable: passed over
    const std::string local = tool("local", 0755);
    EXPECT_EQ(ExifToolCLI::locate(search)->path, local);

    tree.folder("bin/exiftool");  // a folder is no tool
    search.appBinDir = tree / "bin";
    EXPECT_EQ(ExifToolCLI::locate(search)->path, local);
    const std::string app = tool("app", 0755);
    search.appBinDir = tree / "app";
    EXPECT_EQ(ExifToolCLI::locate(search)->path, app);

    search.sandboxPath = "relative/exiftool";  // tools run by absolute path only
    EXPECT_EQ(ExifToolCLI::locate(search)->path, app);
    search.sandboxPath = tool("sandbox", 0755);
    EXPECT_EQ(ExifToolCLI::locate(search)->path, *search.sandboxPath);
}

TEST(ExifToolLocate, SandboxVariableCountsOnlyInASandboxedRun) {
    ::setenv("FERROW_EXIFTOOL", "/sandbox/exiftool", 1);
    ::unsetenv("FERROW_HOME");
    EXPECT_EQ(ToolSearch::forProcess("exiftool").sandboxPath, std::nullopt);
    ::setenv("FERROW_HOME", "/tmp/home", 1);
    EXPECT_EQ(ToolSearch::forProcess("exiftool").sandboxPath, std::optional<std::string>("/sandbox/exiftool"));
    ::unsetenv("FERROW_HOME");
    ::unsetenv("FERROW_EXIFTOOL");
    // This machine's exiftool is found by the default search.
    ASSERT_TRUE(ExifToolCLI::locate().has_value());
    EXPECT_TRUE(ToolSearch::isExecutableFile(ExifToolCLI::locate()->path));
}

TEST(NoExifTool, AnswersEveryReadEmpty) {
    const NoExifTool none;
    const ExifToolReading& reader = none;
    EXPECT_TRUE(reader.identityTags("/x.jpg").empty());
    EXPECT_EQ(reader.djmdSerial("/x.mp4"), "");
    EXPECT_EQ(reader.modelFallback("/x.mp4"), "");
    EXPECT_EQ(reader.make("/x.jpg"), "");
    EXPECT_EQ(reader.stillSerial("/x.jpg"), "");
    EXPECT_EQ(reader.stillModelBlob("/x.jpg"), "");
    EXPECT_TRUE(reader.stillsBatch({"/x.jpg"}).empty());
}
