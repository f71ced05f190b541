#include "engine/records/CardReread.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "foundation/AlignedBuffer.hpp"
#include "foundation/ContentHash.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::optional<std::string> sha256Of(const fs::path& file) {
    const auto hash = ContentHash::ofFile(file);
    return hash ? std::optional<std::string>(hash->sha256) : std::nullopt;
}

// Bytes that differ from block to block, so that a block read twice, left
// out or read at the wrong place changes the hash.
std::string rereadBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093 + seed) & 0xff);
    return bytes;
}

// What the reread gives for each kind of entry below a card folder.
TEST(CardReread, GivesTheBytesOfRegularFilesOnlyAndNeverFollowsALink) {
    TempFolder t;
    const fs::path dcim = t / "card/DCIM";
    t.file("card/DCIM/100MEDIA/A.MP4", "first clip");
    t.file("card/DCIM/100MEDIA/-n .MP4", "a name that looks like an option");
    t.file("outside/X.MP4", "not on the card");
    t.link("card/DCIM/100MEDIA/L.MP4", t / "outside/X.MP4");
    t.link("card/DCIM/OUT", t / "outside");
    ASSERT_EQ(::mkfifo((dcim / "100MEDIA/pipe").c_str(), 0644), 0);
    struct Case {
        const char* relative;
        std::optional<std::string> sha256;
    };
    const std::vector<Case> cases{
        {"100MEDIA/A.MP4", sha256Of(dcim / "100MEDIA/A.MP4")},
        {"100MEDIA/-n .MP4", sha256Of(dcim / "100MEDIA/-n .MP4")},
        {"100MEDIA/L.MP4", std::nullopt},   // a link to a file
        {"OUT/X.MP4", std::nullopt},        // through a linked folder
        {"100MEDIA/pipe", std::nullopt},    // not a regular file: never waited on
        {"100MEDIA/GONE.MP4", std::nullopt},
        {"../outside/X.MP4", std::nullopt},  // out of the folder
    };
    ASSERT_TRUE(cases[0].sha256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(CardReread::readNow(dcim, c.relative), c.sha256);
    }
}

// A read asked to stop proves nothing.
TEST(CardReread, AStoppedReadProvesNothing) {
    TempFolder t;
    const fs::path dcim = t / "card/DCIM";
    t.file("card/DCIM/100MEDIA/C.MP4", std::string(4096, 'c'));
    EXPECT_EQ(CardReread::readNow(dcim, "100MEDIA/C.MP4", [] { return true; }), std::nullopt);
    EXPECT_TRUE(CardReread::readNow(dcim, "100MEDIA/C.MP4", [] { return false; }));
}

// A file system that reads past its cache has every byte read so; one that
// cannot (ramfs keeps every page and refuses direct reads) has the file read
// through the cache instead. Either way the hash is the file's, whatever its
// length against the blocks a direct read asks for.
TEST(CardReread, ReadsPastTheCacheWhereTheFileSystemAllowsItAndThroughItElsewhere) {
    TempFolder t;
    const fs::path ram = t / "ram";
    test::TmpfsMount ramfs(ram.string(), "", "ramfs");
    if (!ramfs.mounted()) SKIP_OUTSIDE_CI() << "cannot mount ramfs here: " << ramfs.error();

    const std::size_t block = 16 * 1024, read = 4 * 1024 * 1024;
    const std::vector<std::size_t> sizes{0, 1, block - 1, block, block + 1, read, read + 4097, 2 * read + block + 3};
    struct Place {
        const char* name;
        fs::path dcim;
        CardReread::Way way;
    };
    // The temporary folder is on a disk file system.
    const std::vector<Place> places{{"disk", t / "card/DCIM", CardReread::Way::direct},
                                    {"ramfs", ram / "DCIM", CardReread::Way::cached}};
    for (const Place& place : places) {
        std::vector<std::string> files;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string rel = "100MEDIA/F" + std::to_string(i) + ".MP4";
            fs::create_directories((place.dcim / rel).parent_path());
            test::writeFile(place.dcim / rel, rereadBytes(sizes[i], static_cast<unsigned>(i)));
            files.push_back(rel);
        }
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE(std::string(place.name) + ", " + std::to_string(sizes[i]) + " bytes");
            const std::string& rel = files[i];
            const auto expected = sha256Of(place.dcim / rel);
            ASSERT_TRUE(expected);
            const CardReread::Reading now = CardReread::read(place.dcim, rel);
            EXPECT_EQ(now.sha256, expected);
            EXPECT_EQ(now.way, place.way);
        }
    }
}

// What a caller takes of a read gets the very bytes hashed, in order, then
// the open file, readable at any offset with a buffer of any alignment (a
// TIFF's media is read at the places its tables give).
TEST(CardReread, ACallerTakesEveryByteOfTheReadAndThenTheOpenFile) {
    TempFolder t;
    const fs::path dcim = t / "card/DCIM";
    const std::size_t block = 16 * 1024, read = 4 * 1024 * 1024;
    for (const std::size_t size : std::vector<std::size_t>{0, 1, block + 1, read + 4097}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string bytes = rereadBytes(size, 7);
        test::writeFile(dcim / "100MEDIA/T.DNG", bytes);
        std::string taken;
        std::optional<std::string> atEnd;
        CardReread::Taker taker;
        taker.block = [&](const unsigned char* data, std::size_t n) {
            taken.append(reinterpret_cast<const char*>(data), n);
        };
        taker.end = [&](int fd) {
            std::string head(std::min<std::size_t>(size, 5), '\0');
            const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
            if (got == static_cast<ssize_t>(head.size())) atEnd = head;
        };
        AlignedBuffer buffer(read);
        const CardReread::Reading now = CardReread::read(dcim, "100MEDIA/T.DNG", {}, buffer, taker);
        EXPECT_EQ(now.sha256, sha256Of(dcim / "100MEDIA/T.DNG"));
        EXPECT_TRUE(taken == bytes);
        EXPECT_EQ(atEnd, bytes.substr(0, 5));
    }
}

}  // namespace
}  // namespace ferrow
