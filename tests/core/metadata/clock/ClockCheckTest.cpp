/*
 * Checks the parts of the clock check one by one: reading dates and offsets from text, choosing
 * which files to sample, reading their tags with exiftool, judging the samples per device and
 * writing the record of a measured offset. Small helpers build times, walked files and samples in
 * memory, so the judging tests need neither files nor a tool. The current time, the zone and the
 * allowance are passed to evaluate as arguments, which lets the tables sit exactly on both sides
 * of a limit. The tag reading test alone makes pictures and runs the tools.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "foundation/FileWalk.hpp"
#include "metadata/clock/ClockCheck.hpp"
#include "support/ExifToolCommands.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using namespace ClockCheck;
using std::chrono::seconds;

// Fields left out are zero, so a bare date means midnight UTC. The tests also use it for wall
// times, which the code holds as if they were UTC until an offset is applied.
Instant utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    return time_point_cast<Instant::duration>(sys_days(year(y) / mo / d) + hours(h) + minutes(mi) +
                                              std::chrono::seconds(s));
}

// Builds the entry a folder walk would give, without touching the disk: "a/IMG.JpEg" becomes the
// parts "a" and "IMG.JpEg".
WalkedFile walked(const std::string& rel) {
    WalkedFile f;
    f.root = "/card/DCIM";
    std::string part;
    for (char c : rel) {
        if (c == '/') {
            f.parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part has no slash behind it, so the loop leaves it over; without this line the file
    // name would be lost.
    f.parts.push_back(part);
    return f;
}

// A parsed date keeps its wall time and its offset apart: 12:00:00+02:00 gives noon and 7200, not
// 10:00. No offset is nullopt, which differs from the 0 of a trailing Z. Blanks around the text
// and fractions of a second are dropped, while a day that does not exist, such as 30 February,
// gives no date at all.
TEST(ClockCheckTexts, DatesAndOffsetsRead) {
    struct Case {
        std::optional<std::string> text;
        std::optional<ParsedDate> expected;
    };
    const Instant noon = utc(2024, 5, 1, 12);
    const std::vector<Case> cases = {
        {"2024:05:01 12:00:00Z", ParsedDate{noon, 0}},
        {"2024:05:01 12:00:00", ParsedDate{noon, std::nullopt}},
        {"2024:05:01 12:00:00+02:00", ParsedDate{noon, 7200}},
        {"  2024:05:01 12:00:00.123+02:00 ", ParsedDate{noon, 7200}},
        {"2024:05:01 12:00:00-03:30", ParsedDate{noon, -12600}},
        {"2024:05:01 12:00:00.123456", ParsedDate{noon, std::nullopt}},  // no offset in its tail
        {"0000:00:00 00:00:00", std::nullopt},
        {"2024:05:01 12:00:0", std::nullopt},  // 18 characters
        {"2024:02:30 12:00:00", std::nullopt},
        {"2024-05-01 12:00:00", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text.value_or("(none)");

    EXPECT_EQ(parseOffset("+05:30"), 19800);
    // The sign covers the minutes as well: -(3 x 3600 + 30 x 60) = -12600.
    EXPECT_EQ(parseOffset("-03:30"), -12600);
    EXPECT_EQ(parseOffset("+0530"), std::nullopt);
    EXPECT_EQ(parseOffset("005:30"), std::nullopt);
    EXPECT_EQ(parseOffset("+ab:30"), std::nullopt);

    // The folder is ignored and the 14 digits after DJI_ are read as a wall time. Another prefix
    // or another digit count gives nothing, so a plain counter such as 0001 is not taken for a
    // date.
    EXPECT_EQ(djiNameWall("/x/DJI_20240501140000_0001_D.MP4"), utc(2024, 5, 1, 14));
    EXPECT_EQ(djiNameWall("DJI_2024050114000.MP4"), std::nullopt);  // 13 digits
    EXPECT_EQ(djiNameWall("DJI_0001.JPG"), std::nullopt);
    EXPECT_EQ(djiNameWall("GX_20240501140000_0001.MP4"), std::nullopt);

    EXPECT_EQ(fmt(19800), "+05:30");
    EXPECT_EQ(fmt(-12600), "-03:30");
    EXPECT_EQ(fmt(0), "+00:00");
    // 90000 s is 1.04 days.
    EXPECT_EQ(ago(90000), "1.0 days");
    EXPECT_EQ(ago(5400), "1.5 h");
    // Minutes are cut here, 400 / 60 = 6.67 becoming 6, whereas Verdict::human below rounds 5430 /
    // 60 = 90.5 up to 91.
    EXPECT_EQ(ago(400), "6 min");
    EXPECT_EQ(Verdict::human(119), "119 s");
    EXPECT_EQ(Verdict::human(5430), "about 91 min");
    EXPECT_EQ(Verdict::human(7200), "about 2 h");
    // The 700 ms are cut off, not rounded up to the next second.
    EXPECT_EQ(isoNow(utc(2024, 5, 1, 12, 34, 56) + std::chrono::milliseconds(700)), "2024-05-01T12:34:56Z");
}

// With n files and 16 places, place i takes file i x (n - 1) / 15, rounded down. For 100 files the
// step is 6.6, giving 0, 6, 13, 19 and so on up to 99, so the first and last files are always in.
TEST(ClockCheckSample, PicksTheEndsAndSpreadsTheRest) {
    std::vector<WalkedFile> files;
    for (int i = 0; i < 100; ++i) files.push_back(walked("100MEDIA/C" + std::to_string(i) + ".MP4"));
    const std::vector<WalkedFile> picked = pickSample(files, 16);
    std::vector<int> indices;
    // Drops the leading C; stoi then stops at the dot.
    for (const WalkedFile& f : picked) indices.push_back(std::stoi(f.name().substr(1)));
    EXPECT_EQ(indices, (std::vector<int>{0, 6, 13, 19, 26, 33, 39, 46, 52, 59, 66, 72, 79, 85, 92, 99}));

    std::vector<WalkedFile> seventeen(files.begin(), files.begin() + 17);
    indices.clear();
    for (const WalkedFile& f : pickSample(seventeen, 16)) indices.push_back(std::stoi(f.name().substr(1)));
    // The step is 16 / 15 here: place 14 gives 14.93 and so file 14, place 15 gives exactly 16,
    // and file 15 is the one left out.
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16}));

    // The extension decides, in any letter case. A name that is nothing but .mp4 has no extension
    // and "clip." has an empty one, so both are passed over, while ._clip.mp4 counts as media.
    const std::vector<WalkedFile> mixed = {walked("clip.MP4"), walked("._clip.mp4"), walked("notes.txt"),
                                           walked(".mp4"), walked("clip."), walked("a/IMG.JpEg")};
    std::vector<std::string> names;
    for (const WalkedFile& f : pickSample(mixed, 16)) names.push_back(f.name());
    EXPECT_EQ(names, (std::vector<std::string>{"clip.MP4", "._clip.mp4", "IMG.JpEg"}));

    EXPECT_TRUE(pickSample(mixed, 0).empty());
    // One of several: one file, never a division by zero.
    ASSERT_EQ(pickSample(files, 1).size(), 1u);
}

// The arguments are ordered by how often the tests give them, not as in Sample, where the file
// comes first and the XMP date sits between the wall time and the QuickTime date. All of them are
// text, so a swap would compile and quietly test something else.
Sample sample(std::string device, std::optional<std::string> wall, std::optional<std::string> quickTime,
              std::optional<std::string> offset = std::nullopt, std::string file = "/c/clip.MP4",
              std::optional<std::string> xmp = std::nullopt) {
    return Sample{file, device, wall, xmp, quickTime, offset};
}

// Each case gives one sample and everything its verdict should hold. Most limits are tried from
// both sides, such as 120 and 121 s between a device's own clocks, or 300 and 301 s into the
// future.
TEST(ClockCheckEvaluate, FindingsOfOneDevice) {
    const TimeZone berlin = TimeZone::named("Europe/Berlin");  // +02:00 in May
    const TimeZone utcZone = TimeZone::named("UTC");
    const Instant now = utc(2024, 5, 2, 12);
    struct Case {
        const char* what;
        Sample sample;
        TimeZone zone;
        std::vector<std::string> flags;
        std::vector<std::string> notes;
        // The size of the error in seconds, without a sign: clocks that differ by -600 s give 600.
        // A reset year has a flag but no measurable error, so it stays 0.
        std::int64_t error;
        // Signed, device minus computer: a device at UTC against +02:00 is -7200. It stays empty
        // for an odd offset, which is not also counted as a wrong zone.
        std::optional<std::int64_t> tzError = std::nullopt;
        std::optional<std::int64_t> future = std::nullopt;
    };
    // In the two name cases the offset is the wall time in the file name minus the QuickTime time.
    // 14:00:00 - 12:59:56 is 3604 s, 4 s from a full hour, and passes as London's +01:00; 12:59:54
    // gives 3606 s, 6 s away, and is flagged as odd with an error of 6.
    const std::vector<Case> cases = {
        {"in step", sample("A", "2024:05:01 14:00:00", std::nullopt, "+02:00"), berlin, {}, {}, 0},
        {"device at UTC, Mac at +02:00", sample("A", "2024:05:01 12:00:00", std::nullopt, "+00:00"), berlin,
         {"tz_mismatch"}, {"device is set to UTC+00:00 but this computer is UTC+02:00"}, 7200, -7200},
        {"offset from the XMP date", sample("A", "2024:05:01 12:00:00", std::nullopt, std::nullopt, "/c/a.jpg",
                                            "2024:05:01 12:00:00+05:30"),
         berlin, {"tz_mismatch"}, {"device is set to UTC+05:30 but this computer is UTC+02:00"}, 12600, 12600},
        {"name offset near a quarter hour", sample("A", std::nullopt, "2024:05:01 12:59:56", std::nullopt,
                                                   "/c/DJI_20240501140000_0001_D.MP4"),
         TimeZone::named("Europe/London"), {}, {}, 0},
        {"name offset odd", sample("A", std::nullopt, "2024:05:01 12:59:54", std::nullopt,
                                   "/c/DJI_20240501140000_0001_D.MP4"),
         TimeZone::named("Europe/London"), {"offset_odd"},
         {"device clock offset 60 min is not a multiple of 15 min (drifted or hand-set)"}, 6},
        {"clocks 120 s apart", sample("A", "2024:05:01 12:02:00", "2024:05:01 12:00:00", "+00:00"), utcZone, {}, {}, 0},
        {"clocks 121 s apart", sample("A", "2024:05:01 12:02:01", "2024:05:01 12:00:00", "+00:00"), utcZone,
         {"clocks_disagree"}, {"the device's own clocks differ by 121 s"}, 121},
        {"clocks apart the other way", sample("A", "2024:05:01 11:50:00", "2024:05:01 12:00:00"), utcZone,
         {"clocks_disagree"}, {"the device's own clocks differ by -600 s"}, 600},
        {"future within slack", sample("A", std::nullopt, "2024:05:02 12:05:00"), utcZone, {}, {}, 0},
        {"future beyond slack", sample("A", std::nullopt, "2024:05:02 12:05:01"), utcZone, {"date_future"},
         {"a file is dated 5 min in the future"}, 301, std::nullopt, 301},
        {"year 2022", sample("A", std::nullopt, "2022:12:31 23:59:59"), utcZone, {"date_implausible"},
         {"capture year 2022 \u2014 the clock was reset"}, 0},
        {"year 2023", sample("A", std::nullopt, "2023:01:01 00:00:00"), utcZone, {}, {}, 0},
        {"no usable dates", sample("A", std::nullopt, std::nullopt, "+05:00"), utcZone, {}, {}, 0},
    };
    for (const Case& c : cases) {
        // No shoot window is given, so none of these cases can raise that flag; 300 is the number
        // of seconds a file may lie in the future.
        const std::vector<Verdict> verdicts = evaluate({c.sample}, now, c.zone, std::nullopt, 300);
        ASSERT_EQ(verdicts.size(), 1u) << c.what;
        const Verdict& v = verdicts[0];
        EXPECT_EQ(v.files, 1) << c.what;
        EXPECT_EQ(v.flags, c.flags) << c.what;
        EXPECT_EQ(v.notes, c.notes) << c.what;
        EXPECT_EQ(v.errorSeconds, c.error) << c.what;
        EXPECT_EQ(v.tzErrorSeconds, c.tzError) << c.what;
        EXPECT_EQ(v.futureSeconds, c.future) << c.what;
        EXPECT_EQ(v.ok(), c.flags.empty()) << c.what;
    }
}

// Verdicts come in the order in which devices first appear, even when their samples are mixed.
// Both drone samples lead to the same note, which is kept once, while the notes for +00:07 and
// +00:08 differ and are both kept under one flag.
TEST(ClockCheckEvaluate, DevicesAreGroupedAndSummarised) {
    const TimeZone berlin = TimeZone::named("Europe/Berlin");
    const Instant now = utc(2024, 5, 2, 12);
    const std::vector<Sample> samples = {
        sample("FC3582 #1A2B3C", "2024:05:01 12:00:00", std::nullopt, "+00:00"),
        sample("SONY ILCE-7M4 #123456", "2024:05:01 14:00:00", std::nullopt, "+02:00"),
        sample("FC3582 #1A2B3C", "2024:05:01 12:10:00", std::nullopt, "+00:00"),
        // Two odd offsets of one device: one flag, two notes.
        sample("X", "2024:05:01 12:00:00", std::nullopt, "+00:07"),
        sample("X", "2024:05:01 12:00:00", std::nullopt, "+00:08"),
    };
    const std::vector<Verdict> verdicts = evaluate(samples, now, berlin, std::nullopt, 300);
    ASSERT_EQ(verdicts.size(), 3u);
    EXPECT_EQ(verdicts[0].device, "FC3582 #1A2B3C");
    EXPECT_EQ(verdicts[0].files, 2);
    EXPECT_EQ(verdicts[0].flags, std::vector<std::string>{"tz_mismatch"});
    EXPECT_EQ(verdicts[0].notes.size(), 1u);
    EXPECT_EQ(verdicts[0].tzErrorSeconds, -7200);
    EXPECT_EQ(verdicts[0].errorSeconds, 7200);
    EXPECT_EQ(verdicts[0].summary(),
              "FC3582 #1A2B3C: device is set to UTC+00:00 but this computer is UTC+02:00 (off by about 2 h)");
    EXPECT_TRUE(verdicts[1].ok());
    EXPECT_EQ(verdicts[1].summary(), "SONY ILCE-7M4 #123456: clock looks right");
    EXPECT_EQ(verdicts[2].flags, std::vector<std::string>{"offset_odd"});
    EXPECT_EQ(verdicts[2].notes.size(), 2u);
    // +00:07 is 420 s from zero, the nearest quarter hour, so both samples give the same error.
    EXPECT_EQ(verdicts[2].errorSeconds, 420);  // 480 s is 420 s from 900 s

    Verdict flagsOnly;
    flagsOnly.device = "D";
    flagsOnly.flags = {"a", "b"};
    // Without notes the summary falls back to the flags.
    EXPECT_EQ(flagsOnly.summary(), "D: a, b");
}

// The order in which days are typed does not matter, and 30 February is skipped without spoiling
// the others. The window runs from the start of the day before the earliest date to the end of the
// day after the latest, in local time, so 1 and 3 May give 30 April to 4 May.
TEST(ClockCheckEvaluate, TheShootWindowHoldsTheDaysTypedAndADayEitherSide) {
    const TimeZone berlin = TimeZone::named("Europe/Berlin");
    const std::optional<ShootWindow> window = parseShootWindow("shot 2024-05-03, 2024-05-01 and 2024-02-30", berlin);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->from, utc(2024, 4, 29, 22));  // 2024-04-30 00:00 at +02:00
    EXPECT_EQ(window->to, utc(2024, 5, 4, 22));     // 2024-05-05 00:00 at +02:00
    // Text without a date gives no window, which is not the same as an empty one: nothing is then
    // flagged.
    EXPECT_FALSE(parseShootWindow("yesterday", berlin));

    // Later than every date below, so none of them is flagged as lying in the future.
    const Instant now = utc(2024, 6, 1);
    // One sample gives one verdict, and at(0) throws instead of reading past the end if there is
    // none.
    const auto flagsAt = [&](const std::string& quickTime, const std::optional<ShootWindow>& w) {
        return evaluate({sample("A", std::nullopt, quickTime)}, now, berlin, w, 300).at(0).flags;
    };
    EXPECT_TRUE(flagsAt("2024:04:29 22:00:00", window).empty());  // on the bound
    EXPECT_TRUE(flagsAt("2024:05:04 22:00:00", window).empty());
    EXPECT_EQ(flagsAt("2024:05:04 22:00:01", window), std::vector<std::string>{"outside_shoot_window"});
    EXPECT_EQ(flagsAt("2024:04:29 21:59:59", window), std::vector<std::string>{"outside_shoot_window"});
    EXPECT_TRUE(flagsAt("2024:04:01 10:00:00", std::nullopt).empty());
}

// A QuickTime date is taken as UTC even if an offset is written behind it, so 10:00:00+05:00 stays
// 10:00. Otherwise the wall time is moved by the sample's own offset, 14:00 at +05:00 being 09:00
// UTC.
TEST(ClockCheckEvaluate, TheCaptureInstantPrefersQuickTimeThenTheOwnOffsetThenTheZone) {
    const TimeZone berlin = TimeZone::named("Europe/Berlin");
    EXPECT_EQ(captureInstant(sample("A", "2024:05:01 14:00:00", "2024:05:01 10:00:00+05:00"), berlin),
              utc(2024, 5, 1, 10));
    EXPECT_EQ(captureInstant(sample("A", "2024:05:01 14:00:00", std::nullopt, "+05:00"), berlin), utc(2024, 5, 1, 9));
    EXPECT_EQ(captureInstant(sample("A", "2024:05:01 14:00:00", std::nullopt, std::nullopt, "/c/a.jpg",
                                    "2024:05:01 14:00:00-01:00"),
                             berlin),
              utc(2024, 5, 1, 15));
    // The zone's offset is the one valid on that date: Berlin is at +01:00 in January, so 14:00 is
    // 13:00 UTC, not 12:00.
    EXPECT_EQ(captureInstant(sample("A", "2024:01:01 14:00:00", std::nullopt), berlin), utc(2024, 1, 1, 13));
    EXPECT_EQ(captureInstant(sample("A", std::nullopt, std::nullopt), berlin), std::nullopt);
}

TEST(ClockCheckSamples, ExifToolReadsTheDateTagsAndTheDeviceLabel) {
    test::TempFolder dir;
    const std::string dji = test::taggedJPEG((dir / "DCIM/DJI_0001.JPG").string(),
                                             {"-Make=DJI", "-Model=FC3582", "-SerialNumber=5XYZ1A2B3C",
                                              "-DateTimeOriginal=2024:05:01 12:00:00", "-OffsetTimeOriginal=+00:00"});
    // The Sony picture has its offset in OffsetTime instead of OffsetTimeOriginal, and a name that
    // starts with a dash.
    const std::string sony = test::taggedJPEG((dir / "DCIM/-DSC1.JPG").string(),
                                              {"-Make=SONY", "-Model=ILCE-7M4", "-SerialNumber=SN99123456",
                                               "-DateTimeOriginal=2024:05:01 14:00:00", "-OffsetTime=+02:00"});
    // The only date is the XMP one, and its offset has to survive the reading as text.
    const std::string fuji = test::taggedJPEG((dir / "DCIM/F1.JPG").string(),
                                              {"-Make=FUJIFILM", "-Model=X-H2", "-SerialNumber=ABCDEF1234",
                                               "-XMP-xmp:CreateDate=2024:05:01 14:00:00+02:00"});
    const std::string bare = test::taggedJPEG((dir / "DCIM/bare.jpg").string(), {});
    const std::vector<WalkedFile> files = FileWalk::sortedByPath(FileWalk::regularFiles((dir / "DCIM").string()));
    // A run of exiftool of its own, and a card run's long-lived exiftool.
    for (const auto kind : {test::ExifToolKind::oneOff, test::ExifToolKind::stayOpen}) {
        SCOPED_TRACE(test::kindName(kind));
        const std::vector<Sample> samples = readSamples(files, test::exifToolOf(kind, test::kExifTool).command);
        ASSERT_EQ(samples.size(), 4u);
        // Samples are looked up by path, so the test does not rely on the order in which they are
        // returned.
        std::map<std::string, Sample> byFile;
        for (const Sample& s : samples) byFile[s.file] = s;
        // The two empty values are the XMP and the QuickTime date. The make is left out of this
        // label, while the Sony one keeps it.
        EXPECT_EQ(byFile[dji],
                  (Sample{dji, "FC3582 #1A2B3C", "2024:05:01 12:00:00", std::nullopt, std::nullopt, "+00:00"}));
        EXPECT_EQ(byFile[sony].device, "SONY ILCE-7M4 #123456");
        EXPECT_EQ(byFile[sony].offsetTime, "+02:00");
        // A serial number was written to this picture too, but it does not become part of the
        // label.
        EXPECT_EQ(byFile[fuji].device, "FUJIFILM X-H2");
        EXPECT_EQ(byFile[fuji].xmpCreate, "2024:05:01 14:00:00+02:00");
        EXPECT_EQ(byFile[bare].device, "Unnamed camera");  // no make, model or serial

        // Failures give an empty list and no exception, whether the tool is missing or its output
        // cannot be read. /bin/echo covers the case of a run that succeeds with the wrong output.
        EXPECT_TRUE(readSamples({}, test::exifToolOf(kind, "/nonexistent/exiftool").command).empty());
        EXPECT_TRUE(readSamples(files, test::exifToolOf(kind, "/nonexistent/exiftool").command).empty());
        EXPECT_TRUE(readSamples(files, test::exifToolOf(kind, "/bin/echo").command).empty());  // prints no JSON
    }
    EXPECT_TRUE(readSamples(files, ToolCommand{}).empty());
}

// Compared as text because the order of the keys is part of what must stay. That order is not the
// order of the arguments: pilot and host are passed after the source but written before it.
TEST(ClockCheckRecord, TheRecordKeepsItsKeyOrder) {
    const JSONObject record = offsetRecord("FC3582 #1A2B3C", 2, std::nullopt, {"clock_offset"}, "slate", "pilot-7",
                                           "studio", "2024-05-01T12:34:56Z");
    EXPECT_EQ(record.dumps(),
              "{\"kind\": \"device_clock\", \"device\": \"FC3582 #1A2B3C\", \"pilot\": \"pilot-7\", \"host\": "
              "\"studio\", \"source\": \"slate\", \"measured_at\": \"2024-05-01T12:34:56Z\", \"flags\": "
              "[\"clock_offset\"], \"offset_s\": 2}");
    // A number that was not measured leaves its key out altogether, where an empty list of flags
    // is still written.
    EXPECT_EQ(offsetRecord("D", std::nullopt, -7200, {}, "estimate", "p", "h", "t").dumps(),
              "{\"kind\": \"device_clock\", \"device\": \"D\", \"pilot\": \"p\", \"host\": \"h\", \"source\": "
              "\"estimate\", \"measured_at\": \"t\", \"flags\": [], \"tz_error_s\": -7200}");
}

}  // namespace
}  // namespace ferrow
