// A whole card run through ferrow-driver reads every file's metadata through
// the run's long-lived exiftool workers: identity, the camera-settings
// report, the clock check and the catalog shadow are all commands of them,
// and no step starts an exiftool of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "foundation/UnicodeText.hpp"
#include "support/MediaFixtures.hpp"
#include "support/SNTPResponder.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

TEST(DriverExifTool, AWholeRunStartsExifToolOnce) {
    TempFolder t;
    // An Avata 2 clip with its settings and a photo of another camera.
    const fs::path media = t / "cards/SD1/DCIM/100MEDIA";
    makeClip((media / "DJI_0001.MP4").string());
    exifWrite((media / "DJI_0001.MP4").string(),
              {"-Encoder=DJI Avata2", "-Comment=EIS:OFF;FOV:Normal", "-Make=DJI", "-Model=DJI Avata2"});
    taggedJPEG((media / "DSC00001.JPG").string(),
               {"-Make=SONY", "-Model=ILCE-7M4", "-SerialNumber=SN99123456", "-DateTimeOriginal=2024:05:01 14:00:00",
                "-OffsetTimeOriginal=+02:00"});
    // exiftool behind a wrapper that notes the arguments of each start.
    const fs::path starts = t / "exiftool-starts.log";
    writeExecutable(t / "bin/exiftool", "#!/bin/sh\n"
                                        "echo \"$*\" >> \"" + starts.string() + "\"\n"
                                        "exec " + kExifTool + " \"$@\"\n");
    SNTPResponder ntp(0);

    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                     "--ntp", "127.0.0.1:" + std::to_string(ntp.port())},
                                    {{"LOGNAME", "pilot-7"}, {"FERROW_EXIFTOOL", (t / "bin/exiftool").string()}});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto out = unstamped(run.out);
    // Each reader had its answer: identity, the settings, the clocks, the
    // shadow's capture facts.
    EXPECT_TRUE(hasPrefix(out, "IDENTITY \u2713")) << run.out;
    EXPECT_TRUE(hasPrefix(out, "SETTINGS \u25b6 DJI Avata2: 1 clip(s), 1 with in-camera stabilization off")) << run.out;
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const std::string& line) {
        return line.starts_with("CLOCK ") && line.find("SONY ILCE-7M4 #123456") != std::string::npos;
    })) << run.out;
    EXPECT_TRUE(hasPrefix(out, "  Catalog shadow: 2 file(s) recorded")) << run.out;

    // Started once per worker of the run's pool (at most four), each with
    // the configuration of the system's own XMP tags that stamping writes.
    const std::vector<std::string> started = UnicodeText::splitLines(readFile(starts));
    ASSERT_GE(started.size(), 1u) << run.out;
    EXPECT_LE(started.size(), 4u) << run.out;
    for (const std::string& start : started) {
        EXPECT_EQ(start.rfind("-config /", 0), 0u) << start;
        EXPECT_TRUE(start.ends_with("/ferrow-bw.config -stay_open True -@ -")) << start;
    }
}

// A run's exiftool workers end with the run: after several cards, each run
// kept by the driver as the window keeps a lane's last run, no exiftool of
// the process is left running.
TEST(DriverExifTool, FinishedRunsLeaveNoExifToolRunning) {
    TempFolder t;
    std::vector<std::string> args = {"--home", t / "home", "--dest-folder", t / "dest", "--report-tools"};
    for (const char* card : {"SD1", "SD2", "SD3"}) {
        const fs::path media = t / "cards" / card / "DCIM/100MEDIA";
        makeClip((media / "DJI_0001.MP4").string());
        taggedJPEG((media / "DJI_0002.JPG").string(),
                   {"-SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI", "-Model=DJI Avata 2"});
        for (const std::string& arg : {std::string("--card"), (t / "cards" / card).string()}) args.push_back(arg);
    }
    const DriverRun run = runDriver(args, {{"LOGNAME", "pilot-7"}});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // exiftool served the runs: identity read the cards through it.
    EXPECT_TRUE(hasPrefix(unstamped(run.out), "IDENTITY \u2713")) << run.out;
    EXPECT_NE(run.err.find("[driver] exiftool processes left: 0\n"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace ferrow
