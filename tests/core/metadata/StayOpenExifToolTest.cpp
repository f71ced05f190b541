// What the long-lived reader adds to the reads it shares with ExifToolCLI
// (those run against both readers in ExifToolCLITest): one tool for every
// read, arguments its argument file cannot carry, and a tool that overruns,
// dies or must end.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "metadata/StayOpenExifTool.hpp"
#include "stamping/BwNamespace.hpp"
#include "support/Eventually.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace {

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Whether the process has `file` open.
bool toolHasOpen(pid_t pid, const std::string& file) {
    std::error_code ec;
    const std::filesystem::path wanted = std::filesystem::canonical(file, ec);
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(it->path(), linkError) == wanted) return true;
    }
    return false;
}

class StayOpenExifToolTest : public ::testing::Test {
protected:
    void SetUp() override { fixTimeZone(); }
    TempFolder tree;

    std::string taggedJPEG(const std::string& name, const std::vector<std::string>& tags) {
        return test::taggedJPEG(tree / name, tags);
    }
};

}  // namespace

TEST_F(StayOpenExifToolTest, OneToolServesEveryReadWithTheOneOffResults) {
    const ExifToolCLI oneOff(kExifTool);
    const StayOpenExifTool stayOpen(kExifTool);
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(taggedJPEG("DJI_000" + std::to_string(i) + ".JPG",
                                   {"-ExifIFD:SerialNumber=SN00000000" + std::to_string(i), "-Make=DJI",
                                    "-Model=FC" + std::to_string(i)}));
    }
    const std::string clip = tree / "clip.mp4";
    makeClip(clip);
    files.push_back(clip);
    files.push_back(tree / "missing.jpg");

    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        EXPECT_EQ(stayOpen.identityTags(f), oneOff.identityTags(f));
        EXPECT_EQ(stayOpen.djmdSerial(f), oneOff.djmdSerial(f));
        EXPECT_EQ(stayOpen.modelFallback(f), oneOff.modelFallback(f));
        EXPECT_EQ(stayOpen.stillModelBlob(f), oneOff.stillModelBlob(f));
    }
    EXPECT_EQ(stayOpen.stillsBatch(files), oneOff.stillsBatch(files));
    EXPECT_EQ(stayOpen.processesStarted(), 1);
    // The tool holds no working folder of ours busy (a card could not be
    // ejected under it).
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(stayOpen.pid()) + "/cwd"), "/");

    // Reads from several threads take turns on the same tool.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) EXPECT_EQ(stayOpen.make(files[(t + i) % 6]), "DJI");
        });
    }
    threads.clear();
    EXPECT_EQ(stayOpen.make(files[0]), "DJI");
}

TEST_F(StayOpenExifToolTest, ArgumentsTheArgumentFileWouldChangeGoToAOneOffRun) {
    const struct {
        std::string argument;
        bool passes;
    } cases[] = {
        {"/card/DJI_0001.JPG", true},  {"/card/trailing blank.JPG ", true}, {"/card/tab\tinside.JPG", true},
        {"/card/line\nbreak.JPG", false}, {"/card/return\r.JPG", false},  {" leading.JPG", false},
        {"\tleading.JPG", false},        {"#hash.JPG", false},             {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(StayOpenExifTool::passesArgumentFile(c.argument), c.passes) << c.argument;

    // Each name holds its own Make; every read gets the file it names.
    const std::vector<std::string> names = {"plain.JPG",   "trailing blank.JPG ", "line\nbreak.JPG", "return\r.JPG",
                                            " leading.JPG", "#hash.JPG",          "-Make=Evil"};
    for (std::size_t i = 0; i < names.size(); ++i) taggedJPEG(names[i], {"-Make=Maker" + std::to_string(i)});
    const StayOpenExifTool exif(kExifTool);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(exif.make(tree / names[i]), "Maker" + std::to_string(i));
    // Relative names are found from the working folder of the moment, which
    // the long-lived tool does not share.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(tree.path());
    std::vector<std::string> relative;
    for (const std::string& name : names) relative.push_back(exif.make(name));
    std::filesystem::current_path(cwd);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(relative[i], "Maker" + std::to_string(i)) << names[i];
    EXPECT_EQ(exif.processesStarted(), 1);
}

TEST_F(StayOpenExifToolTest, AValueThatImitatesTheToolsReplyIsReadAsAValue) {
    const std::string sneaky = "{status1=0}\n{ready1}\n{ready}";
    const std::string jpg = taggedJPEG("sneaky.jpg", {"-Make=" + sneaky, "-Model=After"});
    const StayOpenExifTool exif(kExifTool);
    const ExifToolCLI oneOff(kExifTool);
    EXPECT_EQ(exif.s3({"-s3", "-Make", "-Model"}, jpg, 10), oneOff.s3({"-s3", "-Make", "-Model"}, jpg, 10));
    EXPECT_EQ(exif.identityTags(jpg).at("Make"), oneOff.identityTags(jpg).at("Make"));
    EXPECT_EQ(exif.processesStarted(), 1);
}

TEST_F(StayOpenExifToolTest, AnOverrunStopsTheToolAndTheNextReadStartsAnother) {
    const std::string good = taggedJPEG("good.jpg", {"-Make=Good", "-ExifIFD:SerialNumber=SN123456789"});
    // exiftool spends minutes making sure a huge file holds only zeros.
    const std::string stalled = tree.sizedFile("stalled.jpg", 1ULL << 40);
    const StayOpenExifTool exif(kExifTool);
    ASSERT_EQ(exif.make(good), "Good");
    const pid_t first = exif.pid();
    ASSERT_GT(first, 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exif.s3({"-s3", "-Make"}, stalled, 0.5), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(gone(first));
    EXPECT_EQ(exif.pid(), 0);

    // The next read starts a fresh tool, which then serves the reads after.
    EXPECT_EQ(exif.identityTags(good).at("Make"), "Good");
    EXPECT_EQ(exif.processesStarted(), 2);
    EXPECT_EQ(exif.stillSerial(good), "SN123456789");
    EXPECT_EQ(exif.processesStarted(), 2);
}

TEST_F(StayOpenExifToolTest, ATimeOutCountsFromTheCommandsOwnTurn) {
    const std::string good = taggedJPEG("good.jpg", {"-Make=Good"});
    const std::string stalled = tree.sizedFile("stalled.jpg", 1ULL << 40);
    const StayOpenExifTool exif(kExifTool);
    ASSERT_EQ(exif.make(good), "Good");
    const pid_t tool = exif.pid();
    ASSERT_GT(tool, 0);

    // One thread's read overruns its 15 s; another's, with 10 s of its own,
    // waits behind it and is then read in full. The second is sent once the
    // tool is reading the first one's file, so it waits out nearly all of
    // those 15 s. (Generous times: a loaded machine takes seconds to start
    // the tool again.)
    std::jthread slow([&] { EXPECT_EQ(exif.s3({"-s3", "-Make"}, stalled, 15), std::nullopt); });
    ASSERT_TRUE(eventually([&] { return toolHasOpen(tool, stalled); }, 30));
    EXPECT_EQ(exif.s3({"-s3", "-Make"}, good, 10), "Good");
    slow.join();
    EXPECT_EQ(exif.processesStarted(), 2);
}

TEST_F(StayOpenExifToolTest, AToolThatEndedBetweenReadsIsStartedAgain) {
    const std::string good = taggedJPEG("good.jpg", {"-Make=Good"});
    const StayOpenExifTool exif(kExifTool);
    ASSERT_EQ(exif.make(good), "Good");
    const pid_t first = exif.pid();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // The dead tool is only reaped by the reader; wait until it is a zombie.
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        const std::string status = "/proc/" + std::to_string(first) + "/stat";
        return !std::filesystem::exists(status, ec) || readFile(status).find(") Z ") != std::string::npos;
    }));
    EXPECT_EQ(exif.make(good), "Good");
    EXPECT_EQ(exif.processesStarted(), 2);
    EXPECT_NE(exif.pid(), first);
}

TEST_F(StayOpenExifToolTest, TheToolEndsWithItsReader) {
    const std::string good = taggedJPEG("good.jpg", {"-Make=Good"});
    pid_t pid = 0;
    {
        const StayOpenExifTool exif(kExifTool);
        ASSERT_EQ(exif.make(good), "Good");
        pid = exif.pid();
    }
    EXPECT_TRUE(gone(pid));

    // A reader that never read starts nothing; one without a tool fails its
    // reads at once.
    const StayOpenExifTool idle(kExifTool);
    EXPECT_EQ(idle.processesStarted(), 0);
    const StayOpenExifTool none((tree / "no-exiftool").string());
    EXPECT_EQ(none.make(good), "");
    EXPECT_EQ(none.processesStarted(), 0);
}

TEST_F(StayOpenExifToolTest, WritesGetTheirErrorsApartAndTheirConfiguration) {
    const std::string good = taggedJPEG("a.jpg", {"-Make=DJI"});
    const std::string bad = (tree / "b.jpg").string();
    writeFile(bad, "not a picture");
    const std::string config = (tree / "bw.config").string();
    writeFile(config, CardSidecars::exiftoolConfig());
    const StayOpenExifTool tool(kExifTool);

    // A failed write: its complaint on standard error, as from a one-off run.
    const ProcessResult failed = tool.execute({"-overwrite_original", "-XMP:Model=X"}, {bad}, 30);
    const ProcessResult oneOff = ExifToolCLI(kExifTool).execute({"-overwrite_original", "-XMP:Model=X"}, {bad}, 30);
    EXPECT_EQ(failed.status, oneOff.status);
    EXPECT_NE(failed.status, 0);
    EXPECT_EQ(failed.stderrText, oneOff.stderrText);
    EXPECT_NE(failed.stderrText.find("Error"), std::string::npos);
    EXPECT_EQ(failed.stdoutText, oneOff.stdoutText);
    EXPECT_EQ(tool.processesStarted(), 1);

    // A command with a configuration gets a tool started with it, once.
    const ProcessResult wrote = tool.execute({"-config", config, "-overwrite_original", "-XMP-bw:LensCamera=Wide"},
                                             {good}, 30);
    EXPECT_TRUE(wrote.ok()) << wrote.stderrText;
    EXPECT_EQ(wrote.stderrText, "");
    EXPECT_EQ(tool.execute({"-config", config, "-s3", "-XMP-bw:LensCamera"}, {good}, 30).stdoutText, "Wide\n");
    EXPECT_EQ(tool.make(good), "DJI");
    EXPECT_EQ(tool.execute({"-s3", "-XMP-bw:LensCamera"}, {good}, 30).stdoutText, "Wide\n");
    EXPECT_EQ(tool.processesStarted(), 2);
}

// The card run's exiftool sees none of this process's secrets or the S3
// tools' settings: its environment is only what every tool may see.
TEST_F(StayOpenExifToolTest, TheToolGetsNoSecretFromOurEnvironment) {
    ::setenv("FERROW_S3_SECRET", "s3cr3t-for-exiftool", 1);
    ::setenv("AWS_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt", 1);
    const StayOpenExifTool stayOpen(kExifTool);
    const std::string picture = taggedJPEG("DJI_0001.JPG", {"-Make=DJI", "-Model=FC3582"});
    (void)stayOpen.modelFallback(picture);
    const pid_t pid = stayOpen.pid();
    ASSERT_GT(pid, 0);
    const std::string environ = readFile("/proc/" + std::to_string(pid) + "/environ");
    ::unsetenv("FERROW_S3_SECRET");
    ::unsetenv("AWS_CA_BUNDLE");
    ASSERT_FALSE(environ.empty());
    std::size_t start = 0;
    for (std::size_t end; (end = environ.find('\0', start)) != std::string::npos; start = end + 1) {
        const std::string entry = environ.substr(start, end - start);
        EXPECT_FALSE(entry.starts_with("FERROW_") || entry.starts_with("AWS_")) << entry;
    }
    EXPECT_EQ(environ.find("s3cr3t-for-exiftool"), std::string::npos);
}
