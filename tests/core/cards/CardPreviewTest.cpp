/*
 * Checks how the preview picture of a card is chosen and made. The choice of the source file and
 * the time arithmetic are tested as plain functions, while make runs the real ffmpeg and ffprobe
 * on stills and clips built in a temporary folder. Those tests pass make a DCIM folder, an output
 * folder, a card name and a time limit, then look at the caption, method and file it returns.
 * imageSize and quantTables measure the written JPEG on their own, so a wrong size or quality
 * shows even when make reports success.
 */
#include "cards/CardPreview.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "support/TempFolder.hpp"
#include "support/MediaFixtures.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Kind outranks path: in the first row the DNG wins although it lies in the later folder 101MEDIA.
// Within one kind the first path wins and the case of the extension does not matter, so
// DJI_0002.mp4 beats DJI_0003.MOV. The last row holds a "._" file, an LRF and an SRT, and none of
// them may serve as a source.
TEST(CardPreview, PicksADNGThenAVideoThenAPicture) {
    struct Case {
        std::vector<std::string> files;  // below DCIM
        std::string expected;            // relative to DCIM, "" for none
    };
    const std::vector<Case> cases{
        {{"100MEDIA/DJI_0002.MP4", "100MEDIA/DJI_0001.JPG", "101MEDIA/DJI_0003.DNG"}, "101MEDIA/DJI_0003.DNG"},
        {{"100MEDIA/DJI_0001.JPG", "100MEDIA/DJI_0003.MOV", "100MEDIA/DJI_0002.mp4"}, "100MEDIA/DJI_0002.mp4"},
        {{"100MEDIA/B.HEIC", "100MEDIA/A.jpeg"}, "100MEDIA/A.jpeg"},
        {{"100MEDIA/._DJI_0001.DNG", "100MEDIA/DJI_0001.LRF", "100MEDIA/DJI_0001.SRT"}, ""},
    };
    for (const Case& c : cases) {
        TempFolder t;
        // One byte of content is enough because the choice goes by file name; none of these files
        // could be decoded.
        for (const std::string& f : c.files) t.file("DCIM/" + f, "x");
        const auto picked = CardPreview::pickSource({t / "DCIM"});
        if (c.expected.empty()) {
            // The streamed value is evaluated only when the expectation fails, which is when
            // picked holds a path, so an empty optional is not dereferenced.
            EXPECT_FALSE(picked.has_value()) << *picked;
        } else {
            EXPECT_EQ(picked, t / ("DCIM/" + c.expected));
        }
    }
}

// The preview point is half the length, but at most 180 seconds: 40 gives 20, 600 would give 300
// and is cut to 180. A length that is zero, negative or not a number also gives 180. The clock
// drops fractions and pads the seconds, so 65.9 becomes 1:05.
TEST(CardPreview, FramePointAndClockText) {
    EXPECT_EQ(CardPreview::previewTime(40), 20);
    EXPECT_EQ(CardPreview::previewTime(600), 180);
    EXPECT_EQ(CardPreview::previewTime(360), 180);
    EXPECT_EQ(CardPreview::previewTime(0), 180);
    EXPECT_EQ(CardPreview::previewTime(-5), 180);
    // NaN compares false with every number, so a guard written as length <= 0 would let it
    // through; this line holds that case.
    EXPECT_EQ(CardPreview::previewTime(std::numeric_limits<double>::quiet_NaN()), 180);
    EXPECT_EQ(CardPreview::clock(65.9), "1:05");
    EXPECT_EQ(CardPreview::clock(180), "3:00");
}

// Width and height of an image, read with ffprobe.
std::pair<int, int> imageSize(const std::string& path) {
    const ProcessResult r = ProcessRunner::run(
        test::kFFprobe,
        {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", path},
        20);
    const auto comma = r.stdoutText.find(',');
    if (!r.ok() || comma == std::string::npos) return {0, 0};
    // The output is like "360,270" with a line break after it, where stoi stops.
    return {std::stoi(r.stdoutText.substr(0, comma)), std::stoi(r.stdoutText.substr(comma + 1))};
}

CardPreview::Tools realTools() { return {test::kFFmpeg, test::kFFprobe}; }

// A limit no busy machine reaches, for the cases that are not about the limit.
constexpr double kRoomy = 120;

TEST(CardPreview, AStillIsShrunkToASmallJPEGNamedAfterTheCard) {
    TempFolder t;
    const std::string still = t / "card/DCIM/100MEDIA/DJI_0001.JPG";
    // ffmpeg does not create missing folders, so the parent must exist before it writes.
    fs::create_directories(fs::path(still).parent_path());
    ASSERT_TRUE(ProcessRunner::run(test::kFFmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                                  "testsrc=s=800x600", "-frames:v", "1", "-y", still},
                                   30)
                    .ok());

    // The slash in the card name must not open a subfolder, so the file name gets SD_128. The
    // 800x600 still keeps its 4:3 shape: both sides are multiplied by 0.45, which gives 360x270.
    const auto result = CardPreview::make({t / "card/DCIM"}, t / "out", "SD/128", kRoomy, realTools());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->image, t / "out/preview-SD_128.jpg");
    EXPECT_EQ(result->method, "ffmpeg");
    EXPECT_EQ(result->caption, "Preview — DJI_0001.JPG");
    EXPECT_EQ(imageSize(result->image), std::make_pair(360, 270));
}

TEST(CardPreview, AVideoGivesAFrameFromItsMiddle) {
    TempFolder t;
    test::makeClip(t / "card/DCIM/100MEDIA/DJI_0002.MP4");
    const auto result = CardPreview::make({t / "card/DCIM"}, t / "out", "CARD", kRoomy, realTools());
    ASSERT_TRUE(result.has_value());
    // The preview point lies within the first second of this short clip, so method and caption
    // both show 0.
    EXPECT_EQ(result->method, "t0s+ffmpeg");
    EXPECT_EQ(result->caption, "Preview — 0:00 into DJI_0002.MP4");
    EXPECT_TRUE(fs::exists(result->image));
    EXPECT_FALSE(fs::exists(t / "out/frame-CARD.png")) << "the frame is removed";
}

// The first values of a JPEG's quantization tables 0 and 1, in file order.
std::vector<std::vector<int>> quantTables(const std::string& bytes) {
    std::vector<std::vector<int>> tables;
    std::size_t at = 2;
    // Each segment starts with 0xFF, a marker byte and a two-byte big-endian length. The walk
    // starts at 2, behind the start-of-image marker, which has no length.
    while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        const std::size_t length = (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
        if (marker == 0xDB) {
            // One segment may hold several tables of 65 bytes, an id byte and 64 values, so tables
            // are found whether they share a segment or not.
            for (std::size_t t = at + 4; t + 65 <= at + 2 + length; t += 65) {
                std::vector<int> table;
                // Three values are enough to tell the quality. The standard luminance table starts
                // 16, 11, 12; at 60 % with rounding that is 10, 7, 7.
                for (std::size_t i = 1; i <= 3; ++i) table.push_back(static_cast<unsigned char>(bytes[t + i]));
                tables.push_back(table);
            }
        }
        // Compressed image data without segment lengths follows this marker, so the walk has to
        // end here.
        if (marker == 0xDA) break;
        // The length counts its own two bytes but not the marker's two, hence the extra 2.
        at += 2 + length;
    }
    return tables;
}

TEST(CardPreview, AFortySecondClipShowsItsTwentiethSecondAsASmallJPEG) {
    TempFolder t;
    const std::string clip = t / "card/DCIM/100MEDIA/clip.mp4";
    fs::create_directories(fs::path(clip).parent_path());
    ASSERT_TRUE(ProcessRunner::run(test::kFFmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                                  "testsrc=s=640x480:r=2", "-t", "40", "-c:v", "libx264", "-pix_fmt",
                                                  "yuv420p", "-y", clip},
                                   60)
                    .ok());
    // A subtitle file with the clip's stem lies beside it and must not be taken as the source.
    t.file("card/DCIM/100MEDIA/clip.SRT", "1");
    const auto result = CardPreview::make({t / "card/DCIM"}, t / "out", "SD1", kRoomy, realTools());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->caption, "Preview — 0:20 into clip.mp4");
    EXPECT_EQ(result->method, "t20s+ffmpeg");
    EXPECT_EQ(result->image, t / "out/preview-SD1.jpg");
    EXPECT_EQ(imageSize(result->image), std::make_pair(360, 270));
    // Quality 70 on the IJG scale: the standard tables scaled to 60 %.
    EXPECT_EQ(quantTables(test::readFile(result->image)),
              (std::vector<std::vector<int>>{{10, 7, 7}, {10, 11, 11}}));
    EXPECT_GE(result->millis, 0);
    EXPECT_FALSE(fs::exists(t / "out/frame-SD1.png"));
}

// Two separate ways to get no result: a file that is no picture with working tools, then a real
// picture with no tools set. The second uses its own card, so the bad file of the first cannot be
// the cause.
TEST(CardPreview, NothingWithoutTheToolOrWithAnUnreadableSource) {
    TempFolder t;
    t.file("card/DCIM/100MEDIA/DJI_0001.JPG", "not a picture");
    EXPECT_FALSE(CardPreview::make({t / "card/DCIM"}, t / "out", "CARD", kRoomy, realTools()).has_value());
    test::makeJPEG(t / "card2/DCIM/100MEDIA/DJI_0001.JPG");
    EXPECT_FALSE(CardPreview::make({t / "card2/DCIM"}, t / "out", "CARD", 20, CardPreview::Tools{}).has_value());
}

}  // namespace
}  // namespace ferrow
