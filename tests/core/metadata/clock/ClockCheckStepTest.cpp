/*
 * Runs the clock check step against real picture files, a local time responder and a settings file
 * in a temporary folder, and compares what it reports word for word. A StepPlace holds those parts
 * and hands them to runStep with a fixed time and zone, so the expected texts do not depend on the
 * machine. Recorded collects the reports in call order, and the settings are loaded afterwards to
 * see what was remembered. The ComputerClock tests leave the step out and ask MacClock and
 * SNTPClient directly, counting the requests that reach the responder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JSONFileStore.hpp"
#include "metadata/clock/ClockCheckStep.hpp"
#include "metadata/clock/MacClock.hpp"
#include "metadata/clock/SNTPClient.hpp"
#include "support/MediaFixtures.hpp"
#include "support/SNTPResponder.hpp"
#include "support/StandInTool.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using namespace ClockCheck;

// Everything the step said, in order, one line each.
class Recorded : public StepReport {
public:
    // Each line starts with the kind of report, so comparing this one list also proves the order
    // between kinds, such as a record coming before its log lines.
    std::vector<std::string> said;
    // Device names, kept out of `said`: a finding adds no line to the expected lists and has to be
    // compared separately.
    std::vector<std::string> findings;
    void status(const std::string& text) override { said.push_back("status " + text); }
    void clockLevel(std::int64_t error, const std::string& summary) override {
        said.push_back("clockLevel " + std::to_string(error) + " " + summary);
    }
    void clock(bool ok, const std::string& text) override {
        said.push_back(std::string("clock ") + (ok ? "ok " : "off ") + text);
    }
    void log(const std::string& line, const std::string& tag) override { said.push_back("log[" + tag + "] " + line); }
    // The fields are set in the order they are passed, so the dumped text shows that order and a
    // changed key order fails the comparison.
    void record(const std::string& event, std::vector<std::pair<std::string, JSONValue>> fields) override {
        JSONObject object;
        for (auto& [k, v] : fields) object.set(k, v);
        said.push_back("record " + event + " " + object.dumps());
    }
    void finding(const Verdict& verdict) override { findings.push_back(verdict.device); }
};

// Midnight UTC of the date plus whole hours. The sum is counted in hours, so it is cast to the
// finer unit of Instant.
Instant utcHour(int y, int mo, int d, int h = 0) {
    using namespace std::chrono;
    return time_point_cast<Instant::duration>(sys_days(year(y) / mo / d) + hours(h));
}

// The order of the members matters: `mac` needs the port of `ntp`, and `prefs` needs the path of
// `dir`, so both must come after what they use. The folder, declared first, is also destroyed
// last.
struct StepPlace {
    test::TempFolder dir;
    // An offset of 0.3 s is small enough for the step to say nothing about the computer's clock;
    // tests that want that report set a larger one.
    test::SNTPResponder ntp{0.3};
    MacClock mac{std::make_shared<SNTPClient>("127.0.0.1", ntp.port(), 2)};
    JSONFileStore prefs{dir / "prefs.json"};

    StepInput input() {
        StepInput in;
        in.localDCIM = (dir / "DCIM").string();
        // Noon UTC on 2 May is 14:00 in Berlin, where summer time makes the offset +02:00.
        // Pictures dated 1 May are therefore safely in the past, and one dated 3 May is in the
        // future.
        in.now = utcHour(2024, 5, 2, 12);
        in.zone = TimeZone::named("Europe/Berlin");
        in.exiftool = oneOffCommand(test::kExifTool);
        in.prefs = prefs;
        // A plain pointer into this object, so the StepPlace must outlive every run that uses the
        // input.
        in.macClock = &mac;
        return in;
    }
};

// Two devices in one run: the DJI picture carries +00:00 while the computer is at +02:00, an error
// of 0 - 7200 = -7200 s, and the Sony picture matches. The label ends in the last six characters
// of the serial, so 5XYZ1A2B3C becomes #1A2B3C.
TEST(ClockCheckStep, ACleanDeviceAndAnOffOneAreToldRecordedAndRemembered) {
    StepPlace place;
    test::taggedJPEG((place.dir / "DCIM/100MEDIA/DJI_0001.JPG").string(),
                     {"-Make=DJI", "-Model=FC3582", "-SerialNumber=5XYZ1A2B3C",
                      "-DateTimeOriginal=2024:05:01 12:00:00", "-OffsetTimeOriginal=+00:00"});
    test::taggedJPEG((place.dir / "DCIM/101MEDIA/DSC1.JPG").string(),
                     {"-Make=SONY", "-Model=ILCE-7M4", "-SerialNumber=SN99123456",
                      "-DateTimeOriginal=2024:05:01 14:00:00", "-OffsetTimeOriginal=+02:00"});
    // Not a media file, so it must not raise the count: the Sony record still says one file.
    place.dir.file("DCIM/101MEDIA/notes.txt", "not media");
    JSONObject earlier;
    // An entry for the device that will turn out clean, and an unrelated setting, both there to
    // show that saving a finding leaves the rest of the settings alone.
    earlier.set("clock_devices", JSONObject{{"SONY ILCE-7M4 #123456", JSONObject{{"flags", JSONArray{"old"}}}}});
    earlier.set("theme", "dark");
    ASSERT_TRUE(place.prefs.save(earlier));

    Recorded report;
    runStep(place.input(), report);

    const std::string dji = "FC3582 #1A2B3C";
    // The level comes first with the size of the worst error, 7200 without its sign, and a summary
    // of both devices. Then each device gets its record and log lines, and the closing verdict
    // names the device that is off. The record keeps the sign, -7200, and writes null for what was
    // not found.
    const std::vector<std::string> expected = {
        "status Please stand by \u2014 checking that the camera's clock and time zone match this computer.",
        "clockLevel 7200 " + dji +
            ": device is set to UTC+00:00 but this computer is UTC+02:00 (off by about 2 h)\n"
            "SONY ILCE-7M4 #123456: clock looks right",
        "record clock_check {\"device\": \"" + dji +
            "\", \"files\": 1, \"flags\": [\"tz_mismatch\"], \"tz_error_s\": -7200, \"future_s\": null}",
        "log[fail] CLOCK \u26a0 " + dji + ": time zone differs from this computer's",
        "log[fail]     device is set to UTC+00:00 but this computer is UTC+02:00",
        "record clock_check {\"device\": \"SONY ILCE-7M4 #123456\", \"files\": 1, \"flags\": [], \"tz_error_s\": null, "
        "\"future_s\": null}",
        "log[ok] CLOCK \u2713 SONY ILCE-7M4 #123456: date, time and time zone look right (1 file(s) checked).",
        "clock off " + dji + ": time zone differs from this computer's",
        "log[fail] CLOCK \u26a0 Nothing was changed. Fix the device clock before the next shoot (see the Date & Clock "
        "policy); files from this card keep the dates they were recorded with.",
    };
    EXPECT_EQ(report.said, expected);
    EXPECT_EQ(report.findings, std::vector<std::string>{dji});

    const JSONObject prefs = place.prefs.load();
    EXPECT_EQ(prefs.getString("theme"), "dark");
    const JSONObject devices = prefs.getObject("clock_devices").value();
    // The entry that was there keeps its place and the new one is added behind it.
    ASSERT_EQ(devices.keys(), (std::vector<std::string>{"SONY ILCE-7M4 #123456", dji}));
    EXPECT_EQ(devices.getObject("SONY ILCE-7M4 #123456")->dumps(), "{\"flags\": [\"old\"]}");  // left as it was
    const JSONObject entry = devices.getObject(dji).value();
    EXPECT_EQ(entry.keys(), (std::vector<std::string>{"flags", "tz_error_s", "measured_at"}));
    EXPECT_EQ(entry.getInt("tz_error_s"), -7200);
    // Twenty characters is the length of a UTC time such as 2024-05-01T12:34:56Z. The value itself
    // is not compared here.
    EXPECT_EQ(entry.getString("measured_at")->size(), 20u);
    EXPECT_EQ(place.ntp.requests(), 1);  // 0.3 s off: asked, but nothing to say
}

TEST(ClockCheckStep, AFindingTheSettingsCannotKeepIsSaidInTheLog) {
    StepPlace place;
    test::taggedJPEG((place.dir / "DCIM/100MEDIA/DJI_0001.JPG").string(),
                     {"-Make=DJI", "-Model=FC3582", "-SerialNumber=5XYZ1A2B3C",
                      "-DateTimeOriginal=2024:05:01 12:00:00", "-OffsetTimeOriginal=+00:00"});
    // A folder where the settings file should be: it can be neither read nor replaced.
    place.dir.file("prefs.json/keep", "x");

    Recorded report;
    runStep(place.input(), report);

    // The text stops at the opening bracket because the reason that follows is not compared.
    const std::string warning = "log[info] Warning: the clock finding for FC3582 #1A2B3C could not be saved (";
    const auto said = std::find_if(report.said.begin(), report.said.end(),
                                   [&](const std::string& line) { return line.starts_with(warning); });
    // This must hold first: the next search ends at `said`, so only the lines ahead of the warning
    // are looked at.
    ASSERT_NE(said, report.said.end());
    // Told after the finding itself, which stands as it was.
    EXPECT_NE(std::find(report.said.begin(), said, "log[fail] CLOCK \u26a0 FC3582 #1A2B3C: time zone differs from this computer's"), said);
    // The failed save does not take the finding back: it is still reported to the caller.
    EXPECT_EQ(report.findings, std::vector<std::string>{"FC3582 #1A2B3C"});
}

// A clip that names no camera, dated in the future, and one with a good
// date: the log names them in words, never by the finding's key or "?".
TEST(ClockCheckStep, FilesWithoutACameraNameAndTheirFindingsAreToldInWords) {
    StepPlace place;
    // 14:00 at +02:00 on 3 May is 12:00 UTC, exactly 24 hours after the step's time. The offset
    // agrees with Berlin, so the date is the one thing wrong.
    test::taggedJPEG((place.dir / "DCIM/100MEDIA/A.JPG").string(), {"-DateTimeOriginal=2024:05:03 14:00:00", "-OffsetTimeOriginal=+02:00"});
    Recorded report;
    runStep(place.input(), report);
    std::vector<std::string> logged;
    for (const std::string& line : report.said) {
        // Records are left out because they may carry the flag's key; the ban on keys below is for
        // the lines a person reads.
        if (line.starts_with("log[") || line.starts_with("clock ")) logged.push_back(line);
    }
    ASSERT_GE(logged.size(), 3u) << ::testing::PrintToString(report.said);
    // Index 1, between these two, is the indented log line with the details of the finding.
    EXPECT_EQ(logged[0], "log[fail] CLOCK \u26a0 Unnamed camera: dated in the future");
    EXPECT_EQ(logged[2], "clock off Unnamed camera: dated in the future");
    for (const std::string& line : logged) {
        EXPECT_EQ(line.find("date_future"), std::string::npos) << line;
        EXPECT_EQ(line.find("?:"), std::string::npos) << line;
    }

    // A separate place, so that the future picture does not join the sample and the responder and
    // settings start afresh.
    StepPlace clean;
    test::taggedJPEG((clean.dir / "DCIM/100MEDIA/B.JPG").string(),
                     {"-DateTimeOriginal=2024:05:01 14:00:00", "-OffsetTimeOriginal=+02:00"});
    Recorded good;
    runStep(clean.input(), good);
    EXPECT_NE(std::find(good.said.begin(), good.said.end(),
                        "log[ok] CLOCK \u2713 Unnamed camera: date, time and time zone look right (1 file(s) checked)."),
              good.said.end())
        << ::testing::PrintToString(good.said);
}

TEST(ClockCheckStep, AllCleanSaysOKAndAnOffComputerClockIsTold) {
    StepPlace place;
    // Set before the run, as the step asks for network time while it runs. The text rounds to one
    // decimal, so 2.14 is told as 2.1 s.
    place.ntp.setOffset(2.14);
    test::taggedJPEG((place.dir / "DCIM/A.JPG").string(),
                     {"-Make=SONY", "-Model=ILCE-7M4", "-DateTimeOriginal=2024:05:01 14:00:00",
                      "-OffsetTimeOriginal=+02:00"});
    Recorded report;
    runStep(place.input(), report);
    ASSERT_GE(report.said.size(), 6u);
    // The four lines before this are the status, the level, the device's record and its log line.
    // Without a serial number the label has no # part.
    EXPECT_EQ(report.said[4], "clock ok OK \u2014 SONY ILCE-7M4");
    EXPECT_EQ(report.said[5],
              "log[fail] CLOCK \u26a0 This computer's own clock is 2.1 s off NTP \u2014 fix it before comparing devices.");
    ASSERT_EQ(report.said.size(), 7u);
    EXPECT_TRUE(report.said[6].starts_with(
        "record clock_check {\"device\": \"mac\", \"flags\": [\"mac_clock_off\"], \"offset_s\": 2.1"))
        << report.said[6];
    // Neither the clean device nor the computer's own offset is remembered as a device finding.
    EXPECT_FALSE(place.prefs.load().contains("clock_devices"));
}

TEST(ClockCheckStep, NothingToSayWhenOffOrWithoutSamples) {
    StepPlace place;
    test::taggedJPEG((place.dir / "DCIM/A.JPG").string(), {"-DateTimeOriginal=2024:05:01 14:00:00"});
    // Passes its arguments on to the real exiftool and keeps a list of its calls, so the test can
    // tell a run that found nothing from one that never started the tool.
    const test::StandInTool exiftool(place.dir.path().string(), "exiftool", "exec /usr/bin/exiftool \"$@\"");

    // Switched off: no event, no tool, no network time.
    JSONObject off;
    off.set(clockCheckKey, false);
    ASSERT_TRUE(place.prefs.save(off));
    StepInput in = place.input();
    in.exiftool = oneOffCommand(exiftool.path());
    Recorded silent;
    runStep(in, silent);
    EXPECT_TRUE(silent.said.empty());
    EXPECT_TRUE(exiftool.calls().empty());
    EXPECT_EQ(place.ntp.requests(), 0);

    // Any other value leaves the check on.
    off.set(clockCheckKey, "false");
    // The same `in` is used again: its settings are read from the file at each run, so the new
    // value counts without building another input.
    ASSERT_TRUE(place.prefs.save(off));
    Recorded on;
    runStep(in, on);
    // One call serves the whole sample. The five lines are the status, the level, the record, the
    // log line and the closing OK.
    EXPECT_EQ(exiftool.calls().size(), 1u);
    EXPECT_EQ(on.said.size(), 5u);

    // No exiftool: silent. A failing exiftool or no media: the status alone.
    in.exiftool = nullptr;
    // The settings still hold the text "false", which leaves the check on, so this silence comes
    // from the missing tool alone.
    Recorded noTool;
    runStep(in, noTool);
    EXPECT_TRUE(noTool.said.empty());
    for (const std::string& tool : {std::string("/bin/false"), std::string(test::kExifTool)}) {
        StepInput failing = place.input();
        failing.exiftool = oneOffCommand(tool);
        // This folder was never created: a missing folder counts as one without media. The other
        // tool, /bin/false, fails with the picture in place.
        if (tool == test::kExifTool) failing.localDCIM = (place.dir / "empty").string();
        Recorded statusOnly;
        runStep(failing, statusOnly);
        ASSERT_EQ(statusOnly.said.size(), 1u) << tool;
        EXPECT_TRUE(statusOnly.said[0].starts_with("status ")) << tool;
    }
}

// How far a measured offset may lie from the responder's: a reply delayed on
// a busy machine shifts the estimate by up to half the round trip. The
// offsets below lie seconds apart, so which answer was kept stays clear.
constexpr double kSlack = 0.5;

// The time is passed in by the caller, so half an hour goes by without waiting. An answer is kept
// for 1799 s and asked for again at 1800 s.
TEST(ComputerClock, NetworkTimeIsAskedAtMostOncePer1800Seconds) {
    test::SNTPResponder ntp(-3.5);
    MacClock mac(std::make_shared<SNTPClient>("127.0.0.1", ntp.port(), 2));
    const Instant t0 = utcHour(2024, 5, 1, 12);
    const std::optional<double> first = mac.offset(t0);
    ASSERT_TRUE(first);
    EXPECT_NEAR(*first, -3.5, kSlack);
    ntp.setOffset(10);
    // Compared with the first answer exactly, without slack: a second request would have brought
    // about 10.
    EXPECT_EQ(mac.offset(t0 + std::chrono::seconds(1799)), first);
    EXPECT_EQ(ntp.requests(), 1);
    // A missing answer becomes 0, which lies outside the slack around 10, so it fails here too.
    EXPECT_NEAR(mac.offset(t0 + std::chrono::seconds(1800)).value_or(0), 10, kSlack);
    EXPECT_EQ(ntp.requests(), 2);

    // Callers at the same time share one request.
    ntp.setOffset(1);
    // Sized before the threads start, so each writes its own element and none moves.
    std::vector<std::optional<double>> seen(6);
    {
        // The threads are joined when this block ends, before the results and the request count
        // are read. At 4000 s the last answer is 2200 s old, so one new request is due.
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < seen.size(); ++i)
            callers.emplace_back([&, i] { seen[i] = mac.offset(t0 + std::chrono::seconds(4000)); });
    }
    EXPECT_EQ(ntp.requests(), 3);
    for (const auto& s : seen) EXPECT_NEAR(s.value_or(0), 1, kSlack);
}

// The responder is given an offset of 5 s in each mode, so a reply wrongly accepted would show up
// as a value. The 3 s bound leaves room above the 0.5 s timeout.
TEST(ComputerClock, NoAnswerIsNoOffsetAndIsSharedToo) {
    struct Case {
        const char* what;
        test::SNTPResponder::Mode mode;
    };
    for (const Case& c : {Case{"silent", test::SNTPResponder::Mode::silent},
                          Case{"kiss of death", test::SNTPResponder::Mode::kissOfDeath},
                          Case{"someone else's answer", test::SNTPResponder::Mode::wrongOrigin}}) {
        test::SNTPResponder ntp(5, c.mode);
        SNTPClient client("127.0.0.1", ntp.port(), 0.5);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.offsetSeconds(), std::nullopt) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.what;
        MacClock mac(std::make_shared<SNTPClient>("127.0.0.1", ntp.port(), 0.5));
        EXPECT_EQ(mac.offset(utcHour(2024, 5, 1)), std::nullopt) << c.what;
        // A minute later is well inside the 1800 s, so the clock repeats its failure instead of
        // asking again.
        EXPECT_EQ(mac.offset(utcHour(2024, 5, 1) + std::chrono::seconds(60)), std::nullopt) << c.what;
        EXPECT_EQ(ntp.requests(), 2) << c.what;  // the client's and the clock's first: the failure was shared
    }
    // Nothing listening: refused at once.
    int port = 0;
    {
        test::SNTPResponder gone;
        // The number is kept while the responder goes out of scope, so the port is one that
        // nothing answers on.
        port = gone.port();
    }
    EXPECT_EQ(SNTPClient("127.0.0.1", port, 2).offsetSeconds(), std::nullopt);
}

}  // namespace
}  // namespace ferrow
