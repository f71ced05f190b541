// The clock check of a whole card run, through ferrow-driver: a device set
// to the wrong time zone is told in the log, recorded in the run's records
// and prefs.json, and filed as a clock drop; this computer's own clock is
// compared with a loopback SNTP server.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/JSONFileStore.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/JSONLines.hpp"
#include "support/MediaFixtures.hpp"
#include "support/SNTPResponder.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

// A drone clip whose name says 12:00 on the device's clock and whose
// container says 12:00 UTC: the device was set to UTC.
void droneClip(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(ProcessRunner::run(kFFmpeg,
                                   {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=s=160x120:r=25:d=1", "-metadata", "creation_time=2024-05-01T12:00:00Z",
                                    "-c:v", "libx264", "-pix_fmt", "yuv420p", path.string()},
                                   60)
                    .ok());
    exifWrite(path.string(), {"-Make=DJI", "-Model=FC3582"});
}

TEST(DriverClock, ADeviceTwoHoursOffIsToldRecordedAndFiled) {
    TempFolder t;
    droneClip(t / "cards/SD1/DCIM/100MEDIA/DJI_20240501120000_0001_D.MP4");
    JSONObject prefs;
    prefs.set("registry_share", true);
    ASSERT_TRUE(JSONFileStore(t / "home/Application Support/ferrow/prefs.json").save(prefs));
    SNTPResponder ntp(2.5);

    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                     "--ntp", "127.0.0.1:" + std::to_string(ntp.port())},
                                    {{"LOGNAME", "pilot-7"}, {"TZ", "Europe/Berlin"}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    EXPECT_NE(run.out.find("CLOCK \u26a0 FC3582: time zone differs from this computer's"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    device is set to UTC+00:00 but this computer is UTC+02:00"), std::string::npos);
    EXPECT_NE(run.out.find("CLOCK \u26a0 Nothing was changed."), std::string::npos);
    EXPECT_NE(run.out.find("CLOCK \u26a0 This computer's own clock is 2.5 s off NTP"), std::string::npos);
    EXPECT_EQ(ntp.requests(), 1);

    std::vector<JSONObject> clock;
    for (const auto& entry : fs::directory_iterator(t / "home/Logs/ferrow"))
        if (entry.path().extension() == ".jsonl")
            for (JSONObject& r : jsonlRecords(entry.path(), "clock_check")) clock.push_back(std::move(r));
    ASSERT_EQ(clock.size(), 2u);
    EXPECT_EQ(clock[0].getString("device"), "FC3582");
    EXPECT_EQ(clock[0].getInt("files"), 1);
    EXPECT_EQ(clock[0].getInt("tz_error_s"), -7200);
    EXPECT_EQ(clock[1].getString("device"), "mac");
    EXPECT_NEAR(clock[1].getDouble("offset_s").value_or(0), 2.5, 0.1);

    const JSONObject after = JSONFileStore(t / "home/Application Support/ferrow/prefs.json").load();
    const std::optional<JSONObject> devices = after.getObject("clock_devices");
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->keys(), std::vector<std::string>{"FC3582"});

    // The estimate is filed as a clock drop (pushed on to the destination
    // or still queued).
    std::vector<std::string> drops;
    for (const fs::path& root : {t / "home", t / "dest"})
        for (const WalkedFile& f : FileWalk::regularFiles(root.string()))
            if (f.name().starts_with("clock-drop-FC3582-")) drops.push_back(f.path());
    ASSERT_EQ(drops.size(), 1u);
    const std::optional<JSONObject> record = parseJSONObject(readFile(drops[0]));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getString("source"), "estimate");
    EXPECT_EQ(record->getInt("tz_error_s"), -7200);
}

}  // namespace
}  // namespace ferrow
