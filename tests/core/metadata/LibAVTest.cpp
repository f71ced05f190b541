// FFmpeg's libraries are loaded while something holds them, shared by every
// holder, and unloaded when the last one lets go; a clip reader keeps them
// loaded for as long as it lives.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "metadata/FFprobe.hpp"
#include "metadata/LibAV.hpp"
#include "metadata/clock/VideoFrames.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace {

// Whether libavformat is mapped into this process now.
bool formatLibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libavformat.so") != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(LibAV, LoadedWhileHeldAndSharedByEveryHolder) {
    TempFolder tree;
    const std::string clip = tree / "clip.mp4";
    makeClip(clip);
    ASSERT_FALSE(formatLibraryMapped()) << "loaded before anything asked for it";

    std::string error;
    std::shared_ptr<const LibAV> step = LibAV::use(&error);
    ASSERT_TRUE(step) << error;
    EXPECT_TRUE(formatLibraryMapped());
    EXPECT_EQ(LibAV::use(), step);
    // A reader within the step shares the step's libraries.
    const auto meta = FFprobe::probeInProcess(clip);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->videoCodec, "h264");

    // A clip reader keeps them after the step has let go.
    std::optional<VideoFrames> frames = VideoFrames::open(clip);
    ASSERT_TRUE(frames);
    step.reset();
    EXPECT_TRUE(formatLibraryMapped());
    EXPECT_TRUE(frames->frameAt(0));
    frames.reset();
    EXPECT_FALSE(formatLibraryMapped());

    // Loaded again for the next one.
    EXPECT_EQ(FFprobe::probeInProcess(clip), meta);
    EXPECT_FALSE(formatLibraryMapped());
}
