// What the card-role probe reads of a card: it runs before the copy, on the
// card reader, so it reads only what tells the card's device.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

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

// How many of the file's pages are in the page cache.
std::size_t cachedPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    const std::size_t length = std::filesystem::file_size(path);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return 0;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((length + page - 1) / page);
    std::size_t count = 0;
    if (::mincore(map, length, resident.data()) == 0)
        for (const unsigned char r : resident) count += r & 1;
    ::munmap(map, length);
    return count;
}

// The file written out and let go of the page cache, as on a card just put in.
void evict(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

}  // namespace

TEST(CardRoleReads, ASerialLessClipIsReadNoFurtherThanItsHeaderAndLeftUncached) {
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
        if (i == 1) {
            ASSERT_GT(std::filesystem::file_size(clip), 30'000'000u);
        }
        evict(clip);
        if (cachedPages(clip) != 0) {
            GTEST_SKIP() << "this file system keeps its files in memory";
        }
        const std::uint64_t before = bytesRead();
        const CardRole role = CardRoleResolver::resolve({card / "DCIM"}, fleet, exif);
        read[i] = bytesRead() - before;
        // The serial comes from the clip's tags all the same.
        EXPECT_EQ(role.serial, "1581F5FJC2340077");
        EXPECT_EQ(role.step, "serial_registry");
        EXPECT_EQ(role.lane, "pilot");
        // Nothing the probe read stays cached for the copy to find: the
        // copy's speed is the card reader's.
        EXPECT_EQ(cachedPages(clip), 0u);
    }
    EXPECT_LT(read[1], read[0] + 1'000'000) << "small clip: " << read[0] << " bytes, large: " << read[1];
}
