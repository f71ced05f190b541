/*
 * Checks that a clip's facts come out as the same VideoMeta by each route: parse reads report
 * text, probe runs the ffprobe program on a file, and probeInProcess reads the file without that
 * program. The parse tests feed small handwritten reports and need no files. The later ones make
 * real clips, so they need ffmpeg and ffprobe on the machine, and they hold the in-process reader
 * to the program's answers.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "foundation/ProcessRunner.hpp"
#include "metadata/FFprobe.hpp"
#include "support/TempFolder.hpp"
#include "support/MediaFixtures.hpp"

using namespace ferrow;
using namespace ferrow::test;

TEST(FFprobeParse, TypicalCameraReport) {
    // The first video and the first audio stream fill the fields, wherever they stand in the list.
    // The mjpeg picture and the pcm track come later and must leave no trace in the result.
    const auto meta = FFprobe::parse(R"({
  "streams": [
    {"codec_type": "audio", "codec_name": "aac", "sample_rate": "48000", "channels": 2, "bit_rate": "128000"},
    {"codec_type": "video", "codec_name": "h264", "width": 3840, "height": 2160, "r_frame_rate": "30000/1001",
     "avg_frame_rate": "30000/1001", "bit_rate": "100000000", "color_space": "bt709", "pix_fmt": "yuv420p"},
    {"codec_type": "video", "codec_name": "mjpeg", "width": 160, "height": 90, "r_frame_rate": "25/1"},
    {"codec_type": "audio", "codec_name": "pcm_s16le", "channels": 1},
    {"codec_type": "data", "codec_name": "bin_data"}
  ],
  "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "duration": "3725.500000", "bit_rate": "99000000"}
})");
    ASSERT_TRUE(meta.has_value());
    VideoMeta expected;
    expected.containerFormat = "mov";
    // 3725.5 seconds are 3600 + 120 + 5.5, and the half second is dropped, not rounded up.
    expected.durationStr = "01:02:05";
    expected.videoCodec = "h264";
    expected.frameSize = "3840x2160";
    // 30000/1001 is 29.97003. The text is rounded, while averageFPS and nominalFPS keep the full
    // quotient.
    expected.frameRate = "29.97";
    // Bit rates are kept in thousands: 100000000 / 1000. The stream's own rate wins, since the
    // container's 99000000 would give 99000.
    expected.videoBitRate = "100000";
    expected.colorSpace = "bt709";
    expected.pixelFormat = "yuv420p";
    expected.averageFPS = 30000.0 / 1001.0;
    expected.nominalFPS = 30000.0 / 1001.0;
    expected.audioCodec = "aac";
    expected.audioSampleRate = "48000";
    expected.audioChannels = "Stereo";
    expected.audioBitRate = "128";
    // The audio stream has no bits_per_raw_sample, the field this text is made from.
    expected.audioSampleType = "";
    EXPECT_EQ(*meta, expected);
}

namespace {

// Builds a report with a single video stream. The comma is added only when there are fields to
// follow it, because a trailing comma would not be valid JSON. value() throws when parse gives
// nothing, which fails the calling test.
VideoMeta parseVideo(const std::string& videoFields, const std::string& format = "{}") {
    return FFprobe::parse(R"({"streams": [{"codec_type": "video")" + (videoFields.empty() ? "" : ", " + videoFields) +
                          R"(}], "format": )" + format + "}")
        .value();
}

// The comma is already in the literal, so audioFields must not be empty.
VideoMeta parseAudio(const std::string& audioFields) {
    return FFprobe::parse(R"({"streams": [{"codec_type": "audio", )" + audioFields + "}]}").value();
}

}  // namespace

TEST(FFprobeParse, FrameRatesAndSizes) {
    // The text and the number follow separate rules. frameRate wants whole numbers around the
    // slash, so "2.5/1" gives no text but a nominal rate of 2.5. A plain "25" passes through as
    // text but has no quotient, so its nominal rate stays 0. A zero denominator gives neither,
    // while "0/1" still gives the text "0".
    const struct {
        std::string rate;
        std::string frameRate;
        double nominal;
    } rates[] = {
        {"24000/1001", "23.976", 24000.0 / 1001.0},
        {"60000/1001", "59.94", 60000.0 / 1001.0},
        {"25/1", "25", 25},
        {"0/1", "0", 0},
        {"30/0", "", 0},
        {"0/0", "", 0},
        {"25", "25", 0},
        {"1/2/3", "", 0},
        {"x/2", "", 0},
        {"//50/2", "", 25},  // empty pieces: no whole number, but two readable floats
        {"2.5/1", "", 2.5},
    };
    for (const auto& r : rates) {
        const VideoMeta m = parseVideo(R"("r_frame_rate": ")" + r.rate + R"(")");
        EXPECT_EQ(m.frameRate, r.frameRate) << r.rate;
        EXPECT_DOUBLE_EQ(m.nominalFPS, r.nominal) << r.rate;
    }
    // One zero side empties the whole size; it does not give "0x2160".
    EXPECT_EQ(parseVideo(R"("width": 0, "height": 2160)").frameSize, "");
    // Digits in quotes count as a number, and a fraction is cut off: 1080.7 becomes 1080.
    EXPECT_EQ(parseVideo(R"("width": "1920", "height": 1080.7)").frameSize, "1920x1080");
    EXPECT_EQ(parseVideo(R"("width": "19x", "height": 1080)").frameSize, "");
    EXPECT_EQ(parseVideo(R"("r_frame_rate": 25)").frameRate, "");  // a number is no text
}

TEST(FFprobeParse, BitRatesAndDurations) {
    // The division by 1000 cuts towards zero, so 999 gives "0" and -1500 gives "-1", not "-2".
    const struct {
        std::string stream;
        std::string container;
        std::string expected;
    } bitRates[] = {
        {"", "5000000", "5000"},        // falls back to the container's
        {"999", "5000000", "0"},
        {"abc", "5000000", ""},         // present but unreadable: no fallback
        {"", "", ""},
        {"-1500", "", "-1"},
    };
    for (const auto& b : bitRates) {
        // An empty table entry leaves the key out altogether. That differs from "abc", where the
        // key is present and blocks the fallback to the container.
        const std::string stream = b.stream.empty() ? "" : R"("bit_rate": ")" + b.stream + R"(")";
        const std::string format = b.container.empty() ? "{}" : R"({"bit_rate": ")" + b.container + R"("})";
        EXPECT_EQ(parseVideo(stream, format).videoBitRate, b.expected) << b.stream << "|" << b.container;
    }
    EXPECT_EQ(parseAudio(R"("codec_name": "aac")").audioBitRate, "");  // no container fallback for audio

    // The durations are raw JSON, quotes included, so that the table can hold text, bare numbers
    // and null alike. Hours do not wrap at 24: 90061.9 is 25 * 3600 + 61 seconds, hence 25:01:01.
    // Zero, negative and unreadable values give empty text, as does 1e400, which is too large for
    // a double.
    const struct {
        std::string duration;
        std::string expected;
    } durations[] = {
        {R"("0.000000")", ""}, {R"("N/A")", ""},          {"null", ""},          {R"("12.999")", "00:00:12"},
        {R"("90061.9")", "25:01:01"}, {"3725.5", "01:02:05"}, {"-5", ""},       {R"("1e400")", ""},
        {R"("360000000")", "100000:00:00"},
    };
    for (const auto& d : durations) {
        EXPECT_EQ(parseVideo("", R"({"duration": )" + d.duration + "}").durationStr, d.expected) << d.duration;
    }
    // The format is whatever stands before the first comma, even when that is nothing; the search
    // does not move on to mp4.
    EXPECT_EQ(parseVideo("", R"({"format_name": ",mp4"})").containerFormat, "");
}

TEST(FFprobeParse, AudioFields) {
    // Only 1, 2, 6 and 8 channels have names here. Other numbers show as they are, even -1, but 0
    // gives empty text.
    const struct {
        std::string channels;
        std::string expected;
    } channels[] = {{"1", "Mono"}, {"2", "Stereo"}, {R"("6")", "5.1"}, {"8", "7.1"}, {"4", "4"},
                    {"-1", "-1"},  {"0", ""},       {"null", ""},      {R"("six")", ""}};
    for (const auto& c : channels) {
        EXPECT_EQ(parseAudio(R"("channels": )" + c.channels).audioChannels, c.expected) << c.channels;
    }
    // Unlike a channel count of 0, a sample size of 0 is still written out.
    EXPECT_EQ(parseAudio(R"("bits_per_raw_sample": "0")").audioSampleType, "0Int");
    EXPECT_EQ(parseAudio(R"("bits_per_raw_sample": "24", "sample_rate": "44100")").audioSampleType, "24Int");
}

TEST(FFprobeParse, MalformedReports) {
    // No value means that the text is not a JSON object at all. An object with nothing usable in
    // it still gives a VideoMeta, with its default fields.
    EXPECT_EQ(FFprobe::parse("[]"), std::nullopt);
    EXPECT_EQ(FFprobe::parse("not json"), std::nullopt);
    EXPECT_EQ(FFprobe::parse("{}"), VideoMeta{});
    // Streams that are not all objects count as no streams.
    EXPECT_EQ(FFprobe::parse(R"({"streams": [{"codec_type": "video", "codec_name": "h264"}, 5]})"), VideoMeta{});
    // Members of the wrong type are treated as if they were absent.
    EXPECT_EQ(FFprobe::parse(R"({"streams": {}, "format": []})"), VideoMeta{});
}

TEST(FFprobeIntLike, NumbersBooleansAndDigitTexts) {
    // A JSON number is cut towards zero, so -7.9 gives -7, but a text must be an optional sign and
    // ASCII digits, so "12.0" gives nothing. Both ends of the 64-bit range are accepted, and one
    // step past the top gives nothing instead of wrapping round.
    const struct {
        std::string json;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"42", 42},          {"-7.9", -7},       {"true", 1},           {"false", 0},
        {R"("+12")", 12},    {R"("-12")", -12},  {R"("1 2")", std::nullopt}, {R"("")", std::nullopt},
        {R"("12.0")", std::nullopt},             {R"("9223372036854775807")", INT64_MAX},
        {R"("-9223372036854775808")", INT64_MIN}, {R"("9223372036854775808")", std::nullopt},
        {"null", std::nullopt}, {"[1]", std::nullopt}, {"1e300", std::nullopt},
        {R"("\u0661")", std::nullopt},  // a non-ASCII digit
    };
    for (const auto& c : cases) {
        const auto v = JSONValue::parse(c.json);
        // This has to be an ASSERT, because the next line dereferences v.
        ASSERT_TRUE(v.has_value()) << c.json;
        EXPECT_EQ(FFprobe::intLike(&*v), c.expected) << c.json;
    }
    // A null pointer is valid input and gives no value.
    EXPECT_EQ(FFprobe::intLike(nullptr), std::nullopt);
}

TEST(FFprobeProbe, ReadsARealClip) {
    fixTimeZone();
    TempFolder tree;
    const std::string clip = tree / "DJI_0001.MP4";
    makeClip(clip, true);
    const auto meta = FFprobe::probe(clip, kFFprobe);
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->containerFormat, "mov");
    EXPECT_EQ(meta->videoCodec, "h264");
    EXPECT_EQ(meta->frameSize, "64x48");
    EXPECT_EQ(meta->frameRate, "29.97");
    EXPECT_EQ(meta->pixelFormat, "yuv420p");
    // The nominal rate is not rounded to two places as the text is, so it needs a tolerance.
    EXPECT_NEAR(meta->nominalFPS, 29.97, 0.001);
    EXPECT_EQ(meta->audioCodec, "aac");
    EXPECT_EQ(meta->audioSampleRate, "48000");
    EXPECT_EQ(meta->audioChannels, "Stereo");
    // A clip shorter than a second still has a duration, so it reads as zeros and not as the empty
    // text that a duration of 0 gives.
    EXPECT_EQ(meta->durationStr, "00:00:00");

    // A missing clip and a missing program both end in no value, so the caller cannot tell them
    // apart by the result.
    EXPECT_EQ(FFprobe::probe(tree / "missing.mp4", kFFprobe), std::nullopt);
    EXPECT_EQ(FFprobe::probe(clip, tree / "no-ffprobe"), std::nullopt);
    const auto found = FFprobe::locate();
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(ToolSearch::isExecutableFile(*found));

    // A relative name is never read as an option or a protocol.
    EXPECT_EQ(FFprobe::probe("-version", kFFprobe), std::nullopt);
}

// Reading the facts in this process must give exactly what the ffprobe
// program reports, for the kinds of clip cameras write and for files that
// are not media at all.
TEST(FFprobeInProcess, GivesWhatTheProgramReportsForEveryKindOfClip) {
    TempFolder tree;
    struct Clip {
        const char* name;
        std::vector<std::string> encode;  // ffmpeg arguments between the inputs and the output
        bool audio;
    };
    // Positions matter: the first clip is the one cut short further down, and the third, tagged
    // bt709, is looked up by its index at the end. Add new clips after these.
    const Clip clips[] = {
        {"h264_aac.MP4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k"}, true},
        {"hevc_silent.MOV", {"-c:v", "libx265", "-x265-params", "log-level=none", "-tag:v", "hvc1"}, false},
        {"bt709_pcm.MOV",
         {"-c:v", "libx264", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-c:a",
          "pcm_s16le"},
         true},
        {"mjpeg.MOV", {"-c:v", "mjpeg", "-q:v", "5"}, false},
        {"mono_mp3.mp4", {"-c:v", "mpeg4", "-c:a", "libmp3lame", "-ac", "1"}, true},
    };
    std::vector<std::string> files;
    for (const Clip& c : clips) {
        // ffmpeg applies options to the next file named, so the inputs come first, then -t and the
        // encoder options, then the output path last. Both generated sources are endless, and -t
        // is what ends the clip after 1.3 seconds.
        std::vector<std::string> args = {"-v", "quiet", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001"};
        if (c.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=sample_rate=48000"});
        args.insert(args.end(), {"-t", "1.3"});
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        files.push_back(tree / c.name);
        args.push_back(files.back());
        const ProcessResult made = ProcessRunner::run("/usr/bin/ffmpeg", args, 120);
        ASSERT_TRUE(made.ok()) << c.name << ": " << made.stderrText;
    }
    // A clip cut short, a text file, an empty file, a missing one.
    {
        ASSERT_FALSE(files.empty());
        std::ifstream in(files[0], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The stream is a temporary that closes at the end of the statement, so the bytes are on
        // file before anything probes them. ffmpeg normally writes an MP4 index at the end, which
        // the first half then lacks.
        std::ofstream(tree / "cut.MP4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        files.push_back(tree / "cut.MP4");
    }
    std::ofstream(tree / "notes.MP4") << "not a video\n";
    files.push_back(tree / "notes.MP4");
    std::ofstream(tree / "empty.MOV").close();
    files.push_back(tree / "empty.MOV");
    files.push_back(tree / "missing.MP4");

    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        SCOPED_TRACE(file);
        const auto program = FFprobe::probe(file, kFFprobe);
        // The made clips come first in files, so this index test picks them out. For the broken
        // files after them only agreement counts: both readers give a value, or neither does.
        if (i < std::size(clips)) {
            ASSERT_TRUE(program);  // every made clip is media
        }
        const auto inProcess = FFprobe::probeInProcess(file);
        EXPECT_EQ(inProcess.has_value(), program.has_value());
        if (program && inProcess) {
            EXPECT_EQ(*inProcess, *program);
            // The comparisons of single fields show which value differs when the whole does not
            // match.
            EXPECT_EQ(inProcess->containerFormat, program->containerFormat);
            EXPECT_EQ(inProcess->colorSpace, program->colorSpace);
            EXPECT_EQ(inProcess->videoBitRate, program->videoBitRate);
            EXPECT_EQ(inProcess->audioSampleType, program->audioSampleType);
        }
    }
    // The bt709 clip names its colour space; the others leave it empty.
    const auto tagged = FFprobe::probeInProcess(files[2]);
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->colorSpace, "bt709");
    EXPECT_EQ(tagged->frameRate, "29.97");
}

TEST(FFprobeInProcess, ANameIsAlwaysAFileNeverAProtocol) {
    TempFolder tree;
    const std::string clip = tree / "DJI_0001.MP4";
    makeClip(clip, false);
    // A folder named like a protocol holds a real clip: it is read as a file.
    const std::string odd = tree / "concat:x";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    // A hard link gives the clip a second name without copying it; both names lie in the same
    // temporary folder, as a link needs one file system.
    ASSERT_EQ(::link(clip.c_str(), (odd + "/c.MP4").c_str()), 0);
    const auto viaOdd = FFprobe::probeInProcess(odd + "/c.MP4");
    ASSERT_TRUE(viaOdd);
    EXPECT_EQ(viaOdd->videoCodec, "h264");
    // To ffmpeg this name would mean standard input. Taken as a relative file name it does not
    // exist, so there is no value.
    EXPECT_EQ(FFprobe::probeInProcess("pipe:0"), std::nullopt);
}
