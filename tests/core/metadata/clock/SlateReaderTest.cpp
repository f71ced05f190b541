/*
 * Checks the way from a filmed or photographed QR slate to a device's clock error. The clip and
 * photo tests make real media with ffmpeg in a temporary folder and read it back; the text tests
 * put a stub decoder in place of image reading. A Reading carries the slate's UTC time and the
 * offset of the frame that showed it. The last test combines these two with the device's own time
 * to get the error in whole seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "metadata/clock/SlateReader.hpp"
#include "support/MediaFixtures.hpp"
#include "support/QRSlate.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using SlateReader::Instant;
using SlateReader::Reading;

// The sum is in milliseconds, so it is cast to the duration of Instant to compare equal with what
// the reader returns.
Instant utcMs(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    using namespace std::chrono;
    return time_point_cast<Instant::duration>(sys_days(year(y) / mo / d) + hours(h) + minutes(mi) +
                                              std::chrono::seconds(s) + milliseconds(ms));
}

// The presentation times of a clip's video frames, as ffprobe reports them.
std::vector<double> frameTimes(const std::string& clip) {
    // The csv=p=0 format prints bare values without a section name, so each line that isn't empty
    // can go straight to stod. No output gives an empty list, which the caller rules out before it
    // uses front().
    const ProcessResult r = ProcessRunner::run(test::kFFprobe,
                                               {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "frame=best_effort_timestamp_time", "-of", "csv=p=0", clip},
                                               60);
    std::vector<double> times;
    std::istringstream lines(r.stdoutText);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::stod(line));
    return times;
}

// ffmpeg picks the output format from the extension of the target. A failed ASSERT leaves this
// helper but not the test that called it.
void convert(const std::string& from, const std::string& to) {
    ASSERT_TRUE(ProcessRunner::run(test::kFFmpeg, {"-nostdin", "-loglevel", "error", "-y", "-i", from, to}, 60).ok());
}

TEST(SlateReaderClip, TheSlateIsFoundInTheFrameShownAtTheFirstStepAfterIt) {
    test::TempFolder dir;
    const std::string picture = (dir / "slate.pgm").string();
    const std::string clip = (dir / "SLATE.MP4").string();
    test::writeQRPicture(picture, {"2024-05-01T12:34:56.700Z"});
    // The slate appears at 3.1 s. With steps of 0.25 s, the look at 3.0 s comes too early and the
    // one at 3.25 s is the first that can find it.
    test::filmSlate(clip, picture, 3.1, 6);

    // The frame shown at 3.25 s: the last one presented at or before it.
    const std::vector<double> times = frameTimes(clip);
    ASSERT_FALSE(times.empty());
    double shown = times.front();
    for (double t : times)
        if (t <= 3.25) shown = t;
    // Guards the setup: if the frame on screen at 3.25 s had begun before the slate appeared, the
    // expectations below would rest on a picture without it.
    ASSERT_GT(shown, 3.1);

    const std::optional<Reading> reading = SlateReader::read(clip, 12, 0.25);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->payload, "2024-05-01T12:34:56.700Z");
    EXPECT_EQ(reading->slateUTC, utcMs(2024, 5, 1, 12, 34, 56, 700));
    // The offset is the frame's own presentation time, not the 3.25 s at which the reader looked.
    EXPECT_NEAR(reading->frameOffset, shown, 1e-6);

    // Never past the limit; a step that skips the slate's first frames
    // finds it later.
    EXPECT_FALSE(SlateReader::readVideo(clip, 3.2, 0.25));
    // Steps of 2 s look at 0, 2 and 4 s, so the slate that appears at 3.1 s is first met at 4 s.
    const std::optional<Reading> coarse = SlateReader::readVideo(clip, 12, 2);
    ASSERT_TRUE(coarse);
    EXPECT_NEAR(coarse->frameOffset, 4.0, 0.05);

    // A clip without a slate, a clip of no length, a file that is no clip.
    const std::string black = (dir / "black.mov").string();
    // The slate would appear at 10 s, but the clip ends after 2 s, so none of its frames shows it.
    test::filmSlate(black, picture, 10, 2);
    EXPECT_FALSE(SlateReader::read(black, 12, 0.25));
    const std::string empty = dir.file("empty.mp4").string();
    EXPECT_FALSE(SlateReader::read(empty, 12, 0.25));
    EXPECT_FALSE(SlateReader::read(dir.file("notes.m4v", "not a clip").string(), 12, 0.25));
    EXPECT_FALSE(SlateReader::read((dir / "missing.mp4").string(), 12, 0.25));
}

TEST(SlateReaderPhoto, APhotoOfTheSlateReadsAtOffsetZeroWhateverElseItShows) {
    test::TempFolder dir;
    const std::string both = (dir / "both.pgm").string();
    // The link comes first on purpose: the reader has to pass over a code that holds no time and
    // still find the slate.
    test::writeQRPicture(both, {"https://example.org/ferrow", "2024-05-01T12:34:56Z"});
    const std::string photo = (dir / "IMG_0001.JPG").string();
    convert(both, photo);
    const std::optional<Reading> reading = SlateReader::read(photo, 12, 0.25);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->payload, "2024-05-01T12:34:56Z");
    EXPECT_EQ(reading->frameOffset, 0);
    EXPECT_EQ(reading->slateUTC, utcMs(2024, 5, 1, 12, 34, 56));

    const std::string other = (dir / "other.pgm").string();
    test::writeQRPicture(other, {"https://example.org/ferrow"});
    const std::string png = (dir / "other.png").string();
    convert(other, png);
    EXPECT_FALSE(SlateReader::read(png, 12, 0.25));
}

// Ignores the image and returns the given texts in their order, so a test can check which text is
// chosen without drawing a QR code.
class ListedCodes : public QRDecoder {
public:
    explicit ListedCodes(std::vector<std::string> texts) : texts_(std::move(texts)) {}
    std::vector<std::string> decode(const GrayImage&) const override { return texts_; }

private:
    std::vector<std::string> texts_;
};

TEST(SlateReaderTexts, OnlyInternetDateTimesAreSlates) {
    const GrayImage any{1, 1, {0}};
    for (const auto& order : {std::vector<std::string>{"https://x.org", "2024-05-01T12:34:56Z"},
                              std::vector<std::string>{"2024-05-01T12:34:56Z", "https://x.org"}})
        EXPECT_EQ(SlateReader::decode(any, ListedCodes(order)), "2024-05-01T12:34:56Z");
    EXPECT_FALSE(SlateReader::decode(any, ListedCodes({"hello", "2024-05-01 12:34:56"})));

    struct Case {
        std::string text;
        std::optional<Instant> at;
    };
    // An offset is taken off to reach UTC: 14:34:56.7+02:00 becomes 12:34:56.700, with ".7" read
    // as 700 ms. Refused are a missing zone, a space for the T, a point without digits, a day that
    // doesn't exist and hour 24.
    const std::vector<Case> cases = {
        {"2024-05-01T12:34:56Z", utcMs(2024, 5, 1, 12, 34, 56)},
        {"2024-05-01T12:34:56.700Z", utcMs(2024, 5, 1, 12, 34, 56, 700)},
        {"2024-05-01T14:34:56.7+02:00", utcMs(2024, 5, 1, 12, 34, 56, 700)},
        {"2024-05-01T12:34:56", std::nullopt},
        {"2024-05-01 12:34:56", std::nullopt},
        {"2024-05-01T12:34:56.Z", std::nullopt},
        {"2024-02-30T12:34:56Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SlateReader::parseISO(c.text), c.at) << c.text;
}

TEST(SlateOffsets, QRAndTypedSlateTimesGiveTheDeviceError) {
    // The error is device time plus frame offset minus slate time: 12:00:00 + 5 s - 12:00:03 = 2
    // s. A positive result means the device clock is ahead.
    const Reading slate{utcMs(2024, 5, 1, 12, 0, 3), 5, "2024-05-01T12:00:03Z"};
    EXPECT_EQ(ClockCheck::qrOffset(utcMs(2024, 5, 1, 12, 0, 0), slate), 2);
    const Reading tenths{utcMs(2024, 5, 1, 12, 0, 0, 700), 0.2, "x"};
    EXPECT_EQ(ClockCheck::qrOffset(utcMs(2024, 5, 1, 12, 0, 1), tenths), 1);  // 0.5 s: away from zero
    // 11:59:59 + 0.2 s - 12:00:00.7 = -1.5 s, which rounds away from zero to -2.
    EXPECT_EQ(ClockCheck::qrOffset(utcMs(2024, 5, 1, 11, 59, 59), tenths), -2);

    const TimeZone berlin = TimeZone::named("Europe/Berlin");
    struct Case {
        Instant device;
        std::string typed;
        std::optional<std::int64_t> offset;
    };
    // A typed time has no date and is compared with the device time in Berlin, two hours ahead of
    // UTC in May. In the first row 22:00:20 UTC is 00:00:20 local, so 23:59:50 gives 30 s and not
    // almost a day. A typed fraction does not change the result.
    const std::vector<Case> cases = {
        {utcMs(2024, 5, 1, 22, 0, 20), "23:59:50", 30},  // 00:00:20 local: the slate was filmed the day before
        {utcMs(2024, 5, 1, 10, 0, 10), "12:00:00", 10},
        {utcMs(2024, 5, 1, 10, 0, 10), "12.00.00", 10},
        {utcMs(2024, 5, 1, 10, 0, 10), "12:00:00.9", 10},
        {utcMs(2024, 5, 1, 9, 59, 50), "12:00:00", -10},
        {utcMs(2024, 5, 1, 10, 0, 10), "24:00:00", std::nullopt},
        {utcMs(2024, 5, 1, 10, 0, 10), "12:60:00", std::nullopt},
        {utcMs(2024, 5, 1, 10, 0, 10), "12:00", std::nullopt},
        {utcMs(2024, 5, 1, 10, 0, 10), "12: 00:00", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ClockCheck::slateOffset(c.device, c.typed, berlin), c.offset) << c.typed;
}

}  // namespace
}  // namespace ferrow
