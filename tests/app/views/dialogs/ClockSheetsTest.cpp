// The clock measurement and time slate sheets: offsets from a slate reading
// or a typed time with their rounding and words, superseded searches, the
// slate's payload and lines, and its QR code read back.

#include <gtest/gtest.h>

#include <chrono>

#include "app/views/dialogs/MeasureClockState.hpp"
#include "app/views/dialogs/TimeSlateText.hpp"
#include "metadata/clock/QRDecoder.hpp"
#include "metadata/clock/SlateReader.hpp"

namespace ferrow {
namespace {

using namespace std::chrono;
using Instant = system_clock::time_point;

// 2026-06-12 at the given UTC time of day, in milliseconds.
Instant utcAt(int h, int m, int s, int ms = 0) {
    // The base is midnight UTC of that day in seconds. Its LL suffix keeps the sum and the step to
    // milliseconds in 64 bits: utcAt(10, 0, 2, 500) is 1781258402 s, then 1781258402500 ms, far
    // beyond a 32-bit int.
    return Instant(milliseconds((1'781'222'400LL + h * 3600 + m * 60 + s) * 1000 + ms));
}

// A sample on the same day as utcAt, so a test's expected offset is the plain difference between
// two times of day.
ClockCheck::Sample clipCapturedAtUTC(const std::string& hhmmss) {
    ClockCheck::Sample s;
    s.file = "/cards/DJI_0001.MP4";
    s.device = "Avata 2 #A1B2C3";
    s.quickTimeCreate = "2026:06:12 " + hhmmss;
    return s;
}

// The offset is the capture time plus the reading's place in the file, minus the slate time;
// positive means the device runs ahead. For the clip: 09:59:58 + 2.5 s = 10:00:00.5, and less
// 10:00:02.5 that leaves -2.
TEST(MeasureClockState, SlateOffsetsRoundHalvesAwayAndSayAheadBehindOrOnTime) {
    struct Case {
        const char* what;
        std::string capture;
        Instant slate;
        double frameOffset;
        std::int64_t offset;
        std::string message;
    };
    // Shared end of the ahead and behind messages. The on-time message goes without it: an offset
    // that rounds to 0 has its own words and says nothing of saving.
    const std::string saved = " true time. Saved; nothing in the file was changed.";
    const Case cases[] = {
        {"photo, 3 s ahead", "14:05:33", utcAt(14, 5, 30), 0, 3, "\u2713 Avata 2 #A1B2C3 is 3 s ahead of" + saved},
        {"clip, slate 2.5 s in", "09:59:58", utcAt(10, 0, 2, 500), 2.5, -2, "\u2713 Avata 2 #A1B2C3 is 2 s behind" + saved},
        {"+0.5 gives +1", "14:05:33", utcAt(14, 5, 32, 500), 0, 1, "\u2713 Avata 2 #A1B2C3 is 1 s ahead of" + saved},
        {"-0.5 gives -1", "14:05:33", utcAt(14, 5, 33, 500), 0, -1, "\u2713 Avata 2 #A1B2C3 is 1 s behind" + saved},
        {"+0.4 gives 0", "14:05:33", utcAt(14, 5, 32, 600), 0, 0, "\u2713 Avata 2 #A1B2C3 is exactly on time."},
    };
    for (const auto& c : cases) {
        MeasureClockState s;
        // chose answers the number of the search it begins; applyReading takes a result only under
        // the latest number.
        const int search = s.chose("/cards/DJI_0001.MP4");
        s.applySamples({clipCapturedAtUTC(c.capture)}, true);
        s.slate = "23:59:59";  // ignored while a reading is there
        ASSERT_TRUE(s.applyReading(search, SlateReader::Reading{c.slate, c.frameOffset, "x"}));
        const auto m = s.measure(TimeZone::named("UTC"));
        ASSERT_TRUE(m) << c.what;
        EXPECT_EQ(*m, (MeasureClockState::Measured{"Avata 2 #A1B2C3", c.offset, "DJI_0001.MP4"})) << c.what;
        EXPECT_EQ(s.message, c.message) << c.what;
        EXPECT_TRUE(s.messageIsSuccess());
    }
}

// The typed time and the clip's wall time are both read in the zone passed to measure, so Berlin's
// own UTC offset cancels out: 09:59:58 less 10:00:00 is -2, less 09:59:50 it is 8. An hour of 25
// or missing seconds give no offset, only the message on the format.
TEST(MeasureClockState, ATypedTimeIsComparedWithTheClipStartInTheLocalZone) {
    const TimeZone berlin = TimeZone::named("Europe/Berlin");
    ClockCheck::Sample wall;
    wall.device = "Osmo 360";
    wall.wallOriginal = "2026:06:12 09:59:58";  // no offset of its own: the zone's
    struct Case {
        std::string typed;
        std::optional<std::int64_t> offset;
    };
    const Case cases[] = {{"10:00:00", -2}, {"09:59:50", 8}, {"25:00:00", std::nullopt}, {"14:05", std::nullopt}};
    for (const auto& c : cases) {
        MeasureClockState s;
        const int search = s.chose("/cards/clip.mov");
        s.applySamples({wall}, true);
        // The search has to end without a slate for the typed time to count, as a reading would go
        // before it.
        ASSERT_TRUE(s.applyReading(search, std::nullopt));
        s.slate = c.typed;
        const auto m = s.measure(berlin);
        EXPECT_EQ(m.has_value(), c.offset.has_value()) << c.typed;
        if (m) {
            EXPECT_EQ(m->offsetSeconds, *c.offset) << c.typed;
        }
        else EXPECT_EQ(s.message, "Enter the time as HH:MM:SS (24-hour).") << c.typed;
    }
}

TEST(MeasureClockState, MeasuringNeedsASampleAndATimeOrAReading) {
    MeasureClockState s;
    EXPECT_EQ(s.fileLabel(), "none chosen");
    s.slate = "10:00:00";
    EXPECT_FALSE(s.canMeasure()) << "no file yet";

    int search = s.chose("/x/none.jpg");
    // No samples although the tool ran: the second argument says whether exiftool was found, and
    // picks between this message and the one that names exiftool.
    s.applySamples({}, true);
    EXPECT_EQ(s.message, "Could not read a capture time from that file.");
    EXPECT_FALSE(s.messageIsSuccess());
    EXPECT_FALSE(s.canMeasure());

    search = s.chose("/x/clip.mp4");
    EXPECT_EQ(s.message, "");
    EXPECT_EQ(s.slate, "10:00:00") << "the typed time stays";
    s.applySamples({clipCapturedAtUTC("10:00:00")}, true);
    s.applyReading(search, std::nullopt);
    s.slate = "";
    EXPECT_FALSE(s.canMeasure()) << "no slate found and none typed";
    // canMeasure asks only that the field isn't empty. Whether the text is a time is judged later,
    // by measure.
    s.slate = " ";
    EXPECT_TRUE(s.canMeasure()) << "spaces count as typed";

    // A sample without any date.
    s.sample = ClockCheck::Sample{};
    // The field still holds just a space, yet the message is about the capture time: the file's
    // date is checked before the typed text.
    EXPECT_FALSE(s.measure(TimeZone::named("UTC")));
    EXPECT_EQ(s.message, "Could not read this file's capture time.");
}

TEST(MeasureClockState, AMissingExiftoolKeepsTheFileWithARedLine) {
    MeasureClockState s;
    s.chose("/cards/DJI_0002.MP4");
    s.applySamples({}, false);
    EXPECT_EQ(s.fileLabel(), "DJI_0002.MP4");
    EXPECT_EQ(s.message, "Could not read a capture time: exiftool was not found.");
    EXPECT_FALSE(s.messageIsSuccess());
    EXPECT_FALSE(s.canMeasure());
}

TEST(MeasureClockState, ASupersededSearchNeverOverwritesTheNewerFilesReading) {
    MeasureClockState s;
    const int first = s.chose("/a.mp4");
    const int second = s.chose("/b.mp4");
    const SlateReader::Reading newer{utcAt(10, 0, 0), 1.0, "b"};
    EXPECT_TRUE(s.applyReading(second, newer));
    // The older search answers last here. Its number is no longer the latest, so the result is
    // dropped and b's reading stays.
    EXPECT_FALSE(s.applyReading(first, SlateReader::Reading{utcAt(9, 0, 0), 0, "a"}));
    EXPECT_EQ(s.reading, newer);
    EXPECT_FALSE(s.scanning);

    // Also when the older one ends first: it leaves the search running.
    const int third = s.chose("/c.mp4");
    // Even b's own number is stale once c is chosen. Its reading is gone as well, so c can't be
    // measured against b's slate.
    EXPECT_FALSE(s.applyReading(second, newer));
    EXPECT_TRUE(s.scanning);
    EXPECT_FALSE(s.reading);
    // Finding no slate is an answer too, and is accepted from the current search.
    EXPECT_TRUE(s.applyReading(third, std::nullopt));
}

TEST(MeasureClockState, TheReadingLineShowsTheFrameAndTheSlateTimeInTheZone) {
    MeasureClockState s;
    // 507 ms tells cutting from rounding: the line shows .50, where rounding would show .51. The
    // hour moves from 10 to 12 by Berlin's summer time.
    s.reading = SlateReader::Reading{utcAt(10, 0, 2, 507), 2.5, "x"};
    EXPECT_EQ(s.readingLine(TimeZone::named("Europe/Berlin")),
              "\u2713 Slate QR read at 2.5 s into the file (slate time 12:00:02.50).");
}

TEST(TimeSlateText, ThePayloadIsCutDownToTheTenth) {
    EXPECT_EQ(TimeSlateText::payload(utcAt(12, 0, 0, 990)), "2026-06-12T12:00:00.900Z");
    EXPECT_EQ(TimeSlateText::payload(utcAt(12, 0, 0, 901)), TimeSlateText::payload(utcAt(12, 0, 0, 999)));
    EXPECT_EQ(TimeSlateText::payload(utcAt(12, 0, 1, 0)), "2026-06-12T12:00:01.000Z");
    // Rounding up here would carry into the next day; cutting keeps both date and second.
    EXPECT_EQ(TimeSlateText::payload(utcAt(23, 59, 59, 999)), "2026-06-12T23:59:59.900Z");
    // What the slate shows, the reader reads back.
    EXPECT_EQ(SlateReader::parseISO(TimeSlateText::payload(utcAt(12, 0, 0, 990))), utcAt(12, 0, 0, 900));
}

TEST(TimeSlateText, TheUTCLineWithAndWithoutAZoneAbbreviation) {
    const Instant at = utcAt(7, 17, 33, 400);
    EXPECT_EQ(TimeSlateText::utc(at), "07:17:33");
    EXPECT_EQ(TimeSlateText::utcLine(at, "CET", 3600), "UTC 07:17:33   \u00b7   CET (UTC+01:00)");
    // An empty abbreviation leaves its separating space behind, hence four spaces after the dot.
    EXPECT_EQ(TimeSlateText::utcLine(at, "", 4 * 3600), "UTC 07:17:33   \u00b7    (UTC+04:00)");
    // -9000 s is two and a half hours west: the minutes count from zero under the one sign, giving
    // -02:30 and not -03:30.
    EXPECT_EQ(TimeSlateText::utcLine(at, "NDT", -9000), "UTC 07:17:33   \u00b7   NDT (UTC-02:30)");

    const TimeZone tokyo = TimeZone::named("Asia/Tokyo");
    EXPECT_EQ(TimeSlateText::clock(at, tokyo), "16:17:33.40");
    EXPECT_EQ(TimeSlateText::date(at, tokyo), "Friday, 2026-06-12");
    // 20:00 UTC is already 05:00 the next morning in Tokyo, so weekday and date both follow the
    // zone.
    EXPECT_EQ(TimeSlateText::date(utcAt(20, 0, 0), tokyo), "Saturday, 2026-06-13");
}

// The limit itself is still fine: 2.0 and -2.0 stay plain, 2.01 turns red. Without a measured
// offset there is no line at all.
TEST(TimeSlateText, TheNetworkLineTurnsRedOnlyBeyondTwoSeconds) {
    EXPECT_FALSE(TimeSlateText::networkLine(std::nullopt));
    const std::tuple<double, const char*, bool> cases[] = {
        {2.0, "+2.00", false}, {-2.0, "-2.00", false}, {2.01, "+2.01", true}, {0.004, "+0.00", false}};
    for (const auto& [offset, figure, red] : cases) {
        const auto line = TimeSlateText::networkLine(offset);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text, std::string("This computer's clock differs from network time by ") + figure + " s.");
        EXPECT_EQ(line->red, red) << offset;
    }
}

TEST(TimeSlateText, TheQRCodeDecodesBackToItsPayload) {
    const ZXingQRDecoder decoder;
    for (const Instant at : {utcAt(12, 0, 0, 990), utcAt(0, 0, 0), utcAt(23, 59, 59, 999)}) {
        const std::string payload = TimeSlateText::payload(at);
        const auto modules = TimeSlateText::qr(payload);
        // The smallest QR code has 21 modules a side, so a smaller size means that no code was
        // made.
        ASSERT_GT(modules.size, 20);
        // Six pixels a module, with a blank border of four modules on each side, which QR readers
        // need to find the code. A code of 25 modules gives (25 + 8) * 6 = 198 pixels.
        const GrayImage image = TimeSlateText::qrImage(modules, 6, 4);
        EXPECT_EQ(image.width, (modules.size + 8) * 6);
        EXPECT_EQ(decoder.decode(image), std::vector<std::string>{payload});
        EXPECT_EQ(SlateReader::decode(image), payload);
    }
}

}  // namespace
}  // namespace ferrow
