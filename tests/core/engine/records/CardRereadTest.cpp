#include "engine/records/CardReread.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "foundation/AlignedBuffer.hpp"
#include "foundation/ContentHash.hpp"
#include "support/FuseVolume.hpp"
#include "support/LoopCard.hpp"
#include "support/MisreadingReader.hpp"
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
    const std::vector<Place> places{{"disk", t / "card/DCIM", CardReread::Way::device},
                                    {"ramfs", ram / "DCIM", CardReread::Way::memory}};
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

void readThroughTheCache(const fs::path& file) { (void)test::readFile(file); }

// A card on a block device, by file system: ext4 through the kernel, FAT32
// and exFAT through their FUSE drivers, each of those reading its image
// through a loop device, and an ext4 card shown through a passthrough FUSE
// file system (which reads the card's files through the page cache).
// `device` counts what reached the card.
struct DeviceCard {
    std::string name;
    fs::path image, dcim, device;
    std::shared_ptr<void> holds;
    std::string error;
};

// Stills under 4 MiB, a clip whose size is no multiple of any block, and a
// file smaller than one block.
const std::vector<std::pair<std::string, std::size_t>> kCardFiles{
    {"100MEDIA/DSC_0001.JPG", 2'200'000}, {"100MEDIA/DSC_0002.JPG", 2'200'000}, {"100MEDIA/DSC_0003.JPG", 2'200'000},
    {"100MEDIA/C0001.MP4", 7'000'001},    {"100MEDIA/C0001.XML", 913}};

DeviceCard deviceCard(const TempFolder& t, const std::string& name) {
    DeviceCard card;
    card.name = name;
    card.image = t / (name + ".img");
    if (name == "ext4" || name == "passthrough") {
        for (std::size_t i = 0; i < kCardFiles.size(); ++i)
            t.file("source/DCIM/" + kCardFiles[i].first, test::LoopCard::unrepeatedBytes(kCardFiles[i].second, static_cast<unsigned>(i)));
        auto loop = std::make_shared<test::LoopCard>(t / "source", card.image, t / "ext4");
        card.dcim = t / "ext4/DCIM";
        card.device = loop->device();
        card.error = loop->error();
        if (loop->mounted()) loop->dropCaches();
        card.holds = loop;
        if (name == "ext4" || !loop->mounted()) return card;
        // Every byte as it is: no file of that name is ever read.
        auto reader = std::make_shared<test::MisreadingReader>((t / "ext4").string(), (t / "passthrough").string(),
                                                               "NONE", "none");
        card.error = reader->error();
        card.dcim = t / "passthrough/DCIM";
        card.holds = std::make_shared<std::pair<std::shared_ptr<test::LoopCard>, std::shared_ptr<test::MisreadingReader>>>(
            loop, reader);
        return card;
    }
    const auto kind = name == "FAT32" ? test::FuseVolume::Kind::fat32 : test::FuseVolume::Kind::exfat;
    auto fuse = std::make_shared<test::FuseVolume>(kind, card.image.string(), (t / name).string(), 64, true);
    card.holds = fuse;
    card.error = fuse->error();
    card.dcim = t / name / "DCIM";
    card.device = fuse->device();
    if (!fuse->mounted()) return card;
    for (std::size_t i = 0; i < kCardFiles.size(); ++i) {
        fs::create_directories((card.dcim / kCardFiles[i].first).parent_path());
        test::writeFile(card.dcim / kCardFiles[i].first, test::LoopCard::unrepeatedBytes(kCardFiles[i].second, static_cast<unsigned>(i)));
    }
    ::sync();
    return card;
}

// The second read of a card file takes every byte from the card's device,
// though the first read left the whole file in the page cache: a small
// still, whose direct read asks past its end, the last block of a clip, a
// file smaller than a block. On FUSE the driver reads the card's image
// through the cache as well: that too is let go.
TEST(CardReread, EveryByteOfTheSecondReadComesFromTheCardsDevice) {
    if (::geteuid() != 0) SKIP_OUTSIDE_CI() << "loop devices and mounts need root";
    for (const std::string name : {"ext4", "FAT32", "exFAT", "passthrough"}) {
        SCOPED_TRACE(name);
        TempFolder t;
        const DeviceCard card = deviceCard(t, name);
        if (!card.error.empty()) SKIP_OUTSIDE_CI() << card.error;
        ASSERT_FALSE(card.device.empty());
        for (const auto& [rel, size] : kCardFiles) {
            SCOPED_TRACE(rel);
            const fs::path file = card.dcim / rel;
            readThroughTheCache(file);
            const auto first = sha256Of(file);
            ASSERT_TRUE(first);
            const std::uint64_t before = test::LoopCard::bytesReadBy(card.device);
            const CardReread::Reading again = CardReread::read(card.dcim, rel);
            const std::uint64_t read = test::LoopCard::bytesReadBy(card.device) - before;
            EXPECT_EQ(again.sha256, first);
            EXPECT_EQ(again.way, CardReread::Way::device);
            EXPECT_GE(read, size) << read << " bytes read from the device for a file of " << size;
        }
    }
}

// A byte the reader gave otherwise the first time: changed on the device
// under the page cache, which still holds the first read's byte. The second
// read gives the device's bytes.
TEST(CardReread, AByteChangedOnTheDeviceUnderTheCacheIsRead) {
    if (::geteuid() != 0) SKIP_OUTSIDE_CI() << "loop devices and mounts need root";
    for (const std::string name : {"ext4", "FAT32", "exFAT", "passthrough"}) {
        SCOPED_TRACE(name);
        TempFolder t;
        const DeviceCard card = deviceCard(t, name);
        if (!card.error.empty()) SKIP_OUTSIDE_CI() << card.error;
        // The still's last byte and a byte in the clip's first block.
        for (const auto& [index, offset] : {std::pair<std::size_t, std::size_t>{0, 2'199'999}, {3, 100}}) {
            const auto& [rel, size] = kCardFiles[index];
            SCOPED_TRACE(rel);
            const fs::path file = card.dcim / rel;
            const std::string bytes = test::readFile(file);
            ASSERT_EQ(bytes.size(), size);
            const std::size_t from = offset >= 64 ? offset - 63 : 0;
            const auto place = test::LoopCard::placeIn(card.image, bytes.substr(from, 64));
            ASSERT_TRUE(place) << "the bytes are not found once on the card's image";
            std::string changed = bytes;
            changed[offset] = static_cast<char>(changed[offset] ^ 0x5a);
            ASSERT_TRUE(test::LoopCard::writeUnderCache(card.image, *place + (offset - from),
                                                        changed.substr(offset, 1)));
            // The cache still gives the first read's bytes.
            ASSERT_EQ(sha256Of(file), sha256Of(t.file("first", bytes)));
            EXPECT_EQ(CardReread::readNow(card.dcim, rel), sha256Of(t.file("device", changed)));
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
