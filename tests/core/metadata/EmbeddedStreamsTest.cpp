#include "metadata/EmbeddedStreams.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using test::TempFolder;

namespace {

// A short clip from ffmpeg with the extra arguments given before the output.
void clip(const std::string& path, const std::vector<std::string>& inputs, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=64x48:r=25"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), {"-t", "0.4", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-y", path});
    const ProcessResult r = ProcessRunner::run(test::kFFmpeg, args, 60);
    ASSERT_EQ(r.status, 0) << r.stderrText;
}

std::string trak(const std::string& handler, const std::string& format) {
    using test::mp4Box;
    const std::string hdlr = mp4Box("hdlr", std::string(8, '\0') + handler + std::string(12, '\0'));
    const std::string stsd = mp4Box("stsd", std::string(4, '\0') + std::string("\0\0\0\1", 4) +
                                                mp4Box(format, std::string(16, '\0')));
    return mp4Box("trak", mp4Box("mdia", hdlr + mp4Box("minf", mp4Box("stbl", stsd))));
}

}  // namespace

TEST(EmbeddedStreams, OnlyPlainVideoAndSoundTracksHoldNothingMore) {
    TempFolder t;
    const std::string plain = t / "plain.mp4", sound = t / "sound.mov", subtitled = t / "subtitled.mp4",
                      trailer = t / "trailer.mp4", still = t / "still.mp4";
    clip(plain, {}, {});
    clip(sound, {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000"}, {"-c:a", "aac"});
    const std::string srt = t / "t.srt";
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:00,400\nF2.8, SS 100\n";
    clip(subtitled, {"-i", srt}, {"-c:s", "mov_text"});
    clip(trailer, {}, {});
    // An Insta360 trailer's closing bytes after the boxes.
    std::ofstream(trailer, std::ios::app) << std::string(46, '\0') << "8db42d694ccc418790edff439fe026bf";
    test::makeJPEG(still);

    struct Case {
        std::string path;
        bool may;
    };
    for (const Case& c : {Case{plain, false}, Case{sound, false}, Case{subtitled, true}, Case{trailer, true},
                          Case{still, true}, Case{t / "missing.mp4", true}}) {
        EXPECT_EQ(EmbeddedStreams::mayHold(c.path), c.may) << c.path;
    }
}

TEST(EmbeddedStreams, MovieHeadersJudgedByTheirTracks) {
    using test::mp4Box;
    struct Case {
        const char* name;
        std::string moov;
        std::string tail;
        bool may;
    };
    const std::vector<Case> cases = {
        {"video and sound", trak("vide", "avc1") + trak("soun", "mp4a"), "", false},
        {"a timed-metadata track", trak("vide", "hvc1") + trak("meta", "djmd"), "", true},
        {"a camera-motion track", trak("vide", "avc1") + trak("camm", "camm"), "", true},
        {"a video sample entry not known here", trak("vide", "JPEG"), "", true},
        {"a GPS box in the movie", trak("vide", "avc1") + mp4Box("gps ", std::string(8, '\0')), "", true},
        {"no track", mp4Box("mvhd", std::string(100, '\0')), "", true},
        {"boxes that overrun", trak("vide", "avc1") + std::string("\0\0\1\0trak", 8), "", true},
        {"an Insta360 trailer", trak("vide", "avc1"), "xx8db42d694ccc418790edff439fe026bf", true},
    };
    for (const Case& c : cases) EXPECT_EQ(EmbeddedStreams::mayHoldIn(c.moov, c.tail), c.may) << c.name;
}
