// What the card-role probe reads of a card: it runs before the copy, on the
// card reader, so it reads only what tells the card's device.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "cards/CardRole.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using test::TempFolder;

namespace {

// Bytes this process and the children it reaped read so far.
std::uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// A clip without embedded streams or a serial in its media data, with a
// serial and model in its tags; `seconds` of noise make it large.
void serialLessClip(const std::string& path, double seconds) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const ProcessResult r = ProcessRunner::run(
        test::kFFmpeg,
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=640x480:r=30", "-vf", "noise=alls=100:allf=t",
         "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p",
         "-y", path},
        120);
    ASSERT_EQ(r.status, 0) << r.stderrText;
    test::exifWrite(path, {"-XMP:SerialNumber=1581F5FJC2340077", "-XMP:Model=FC1234", "-Encoder="});
}

}  // namespace

TEST(CardRoleReads, ASerialLessClipIsReadNoFurtherThanItsHeader) {
    const ExifToolCLI exif(test::kExifTool);
    const FleetLaneMap fleet{{"1581F5FJC2340077", {"m4p", "pilot"}}};
    // The same probe of a small clip and of one past the 20 MB that an
    // embedded-stream scan reads: what the large one costs more is what the
    // probe read of it beyond its header.
    std::uint64_t read[2] = {0, 0};
    const double seconds[2] = {0.2, 2.0};
    for (int i = 0; i < 2; ++i) {
        TempFolder card;
        const std::string clip = card / "DCIM/100MEDIA/DJI_0001.MP4";
        serialLessClip(clip, seconds[i]);
        if (i == 1) ASSERT_GT(std::filesystem::file_size(clip), 30'000'000u);
        const std::uint64_t before = bytesRead();
        const CardRole role = CardRoleResolver::resolve({card / "DCIM"}, fleet, exif);
        read[i] = bytesRead() - before;
        // The serial comes from the clip's tags all the same.
        EXPECT_EQ(role.serial, "1581F5FJC2340077");
        EXPECT_EQ(role.step, "serial_registry");
        EXPECT_EQ(role.lane, "pilot");
    }
    EXPECT_LT(read[1], read[0] + 1'000'000) << "small clip: " << read[0] << " bytes, large: " << read[1];
}
