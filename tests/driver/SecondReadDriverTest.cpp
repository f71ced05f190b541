// The card's second read, through ferrow-driver with the real rsync and
// rclone, on cards that are block devices: the device's own count of bytes
// read shows that a whole offload reads every card file twice from the card,
// and a byte the first read got wrong (the device holds another under the
// page cache) fails PASS 2.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "support/FuseVolume.hpp"
#include "support/LoopCard.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

std::map<std::string, std::string> secondReadEnv() { return {{"LOGNAME", "pilot-7"}}; }

using CardFiles = std::vector<std::pair<std::string, std::size_t>>;

CardFiles stills(int count) {
    CardFiles files;
    for (int i = 1; i <= count; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "DCIM/100MEDIA/DSC_%04d.JPG", i);
        files.push_back({name, 2'200'000});
    }
    return files;
}

std::uint64_t totalOf(const CardFiles& files) {
    std::uint64_t total = 0;
    for (const auto& [rel, size] : files) total += size;
    return total;
}

// A card of `files` on a block device: ext4 through the kernel, or FAT32 /
// exFAT through their FUSE drivers, each of those reading its image through
// a loop device. Nothing of it is in the page cache.
struct BlockCard {
    fs::path root, image;
    std::string device;
    std::string error;
    std::shared_ptr<void> holds;
};

BlockCard blockCard(const TempFolder& t, const std::string& kind, const CardFiles& files) {
    BlockCard card;
    card.image = t / "card.img";
    card.root = t / "cards/SD1";
    if (kind == "ext4") {
        for (std::size_t i = 0; i < files.size(); ++i)
            t.file("source/" + files[i].first, LoopCard::unrepeatedBytes(files[i].second, static_cast<unsigned>(i)));
        auto loop = std::make_shared<LoopCard>(t / "source", card.image, card.root);
        card.device = loop->device();
        card.error = loop->error();
        card.holds = loop;
    } else {
        const auto fuseKind = kind == "FAT32" ? FuseVolume::Kind::fat32 : FuseVolume::Kind::exfat;
        const int mib = static_cast<int>(totalOf(files) * 12 / 10 / (1 << 20)) + 64;
        auto fuse = std::make_shared<FuseVolume>(fuseKind, card.image.string(), card.root.string(), mib, true);
        card.device = fuse->device();
        card.error = fuse->error();
        card.holds = fuse;
        if (fuse->mounted()) {
            for (std::size_t i = 0; i < files.size(); ++i) {
                fs::create_directories((card.root / files[i].first).parent_path());
                writeFile(card.root / files[i].first, LoopCard::unrepeatedBytes(files[i].second, static_cast<unsigned>(i)));
            }
        }
    }
    if (card.error.empty()) LoopCard::dropCaches(card.root, card.device);
    return card;
}

std::vector<std::string> offload(const TempFolder& t, const BlockCard& card) {
    return {"--home", t / "home", "--card", card.root.string(), "--dest-folder", t / "dest"};
}

// A whole offload reads every card file from the card's device twice: the
// copy's read and the proof's. Small stills (whose direct read asks past
// their end), a clip whose size is no multiple of a block, a card of both
// with side files; on ext4 and, as their device counts show, FAT32 and
// exFAT through FUSE.
TEST(SecondRead, AWholeOffloadReadsTheCardTwiceFromItsDevice) {
    if (::geteuid() != 0) SKIP_OUTSIDE_CI() << "loop devices and mounts need root";
    CardFiles mixed = stills(4);
    mixed.insert(mixed.end(), {{"DCIM/100MEDIA/C0001.MP4", 9'000'001},
                               {"DCIM/100MEDIA/C0001.SRT", 913},
                               {"DCIM/100MEDIA/C0001.THM", 20'000}});
    struct Case {
        const char* name;
        const char* kind;
        CardFiles files;
    };
    const std::vector<Case> cases{
        {"twelve stills", "ext4", stills(12)},
        {"a clip of an odd size", "ext4", {{"DCIM/100MEDIA/C0001.MP4", 31'457'281}}},
        {"a mixed card", "ext4", mixed},
        {"a mixed FAT32 card", "FAT32", mixed},
        {"a mixed exFAT card", "exFAT", mixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const BlockCard card = blockCard(t, c.kind, c.files);
        if (!card.error.empty()) SKIP_OUTSIDE_CI() << card.error;
        ASSERT_FALSE(card.device.empty());
        const std::uint64_t before = LoopCard::bytesReadBy(card.device);
        const DriverRun run = runDriver(offload(t, card), secondReadEnv());
        const std::uint64_t read = LoopCard::bytesReadBy(card.device) - before;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "PASS 2 ✓")) << run.out;
        const double times = static_cast<double>(read) / static_cast<double>(totalOf(c.files));
        EXPECT_GE(times, 1.98) << read << " bytes read from the device for " << totalOf(c.files)
                               << " bytes of card files";
    }
}

// A byte of a still and of a clip that the first read got otherwise than
// the card holds: just before the copy starts, the card's files are read
// into the page cache and the device then given other bytes under it, so
// that the copy (and rsync's comparison) take the cached bytes. The second
// read must take the device's and fail PASS 2 with the disk check's words.
TEST(SecondRead, AByteTheFirstReadGotWrongFailsPass2) {
    if (::geteuid() != 0) SKIP_OUTSIDE_CI() << "loop devices and mounts need root";
    const CardFiles files{{"DCIM/100MEDIA/C0001.MP4", 5'000'001}, {"DCIM/100MEDIA/DSC_0001.JPG", 2'200'000}};
    for (const std::string kind : {"ext4", "FAT32", "exFAT"}) {
        SCOPED_TRACE(kind);
        TempFolder t;
        const BlockCard card = blockCard(t, kind, files);
        if (!card.error.empty()) SKIP_OUTSIDE_CI() << card.error;
        // The block of the image holding each file's last byte, that byte
        // changed: written by the copy's stand-in just before it runs.
        std::string script = "#!/bin/sh\nif [ ! -e " + (t / "changed").string() + " ]; then\n  : > " +
                             (t / "changed").string() + "\n";
        const std::string image = readFile(card.image);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& [rel, size] = files[i];
            const std::string bytes = LoopCard::unrepeatedBytes(size, static_cast<unsigned>(i));
            const auto place = LoopCard::placeIn(card.image, bytes.substr(size - 64, 64));
            ASSERT_TRUE(place) << rel;
            const std::uint64_t at = *place + 63, block = at / 4096;
            std::string changed = image.substr(block * 4096, 4096);
            changed[at % 4096] = static_cast<char>(changed[at % 4096] ^ 0x21);
            const fs::path blockFile = t.file("block" + std::to_string(i), changed);
            script += "  cat '" + (card.root / rel).string() + "' > /dev/null\n";
            script += "  dd if='" + blockFile.string() + "' of='" + card.image.string() + "' bs=4096 seek=" +
                      std::to_string(block) + " count=1 conv=notrunc oflag=direct 2>/dev/null || exit 99\n";
        }
        script += "fi\nexec /usr/bin/rsync \"$@\"\n";
        writeExecutable((t / "bin/rsync").string(), script);
        std::map<std::string, std::string> env = secondReadEnv();
        env["FERROW_RSYNC"] = (t / "bin/rsync").string();
        const DriverRun run = runDriver(offload(t, card), env);
        EXPECT_TRUE(fs::exists(t / "changed")) << run.out;
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_TRUE(hasLine(unstamped(run.out),
                            "PASS 2 ✗ — disk-integrity check failed (2 file(s) differ from the card: "
                            "100MEDIA/C0001.MP4, 100MEDIA/DSC_0001.JPG). The staged copy is NOT trustworthy; the "
                            "card is left untouched."))
            << run.out;
        EXPECT_FALSE(has(run.out, "PASS 2 ✓")) << run.out;
        EXPECT_FALSE(has(run.out + run.err, "afe to format")) << run.out;
    }
}

// A card offloaded before and put in again is called already uploaded only
// by what its device gives now: a byte changed on the card under what the
// system still holds of an earlier read keeps that file from counting as
// uploaded, and the card goes up as new footage.
TEST(SecondRead, ACardAlreadyUploadedIsProvenByWhatItsDeviceGivesNow) {
    if (::geteuid() != 0) SKIP_OUTSIDE_CI() << "loop devices and mounts need root";
    const CardFiles files{{"DCIM/100MEDIA/DSC_0001.JPG", 2'200'000}, {"DCIM/100MEDIA/DSC_0002.JPG", 1'000'001}};
    TempFolder t;
    // Writable: a card locked against writing is never offered a deletion.
    for (std::size_t i = 0; i < files.size(); ++i)
        t.file("source/" + files[i].first, LoopCard::unrepeatedBytes(files[i].second, static_cast<unsigned>(i)));
    BlockCard card;
    card.image = t / "card.img";
    card.root = t / "cards/SD1";
    const auto loop = std::make_shared<LoopCard>(t / "source", card.image, card.root, true);
    if (!loop->error().empty()) SKIP_OUTSIDE_CI() << loop->error();
    card.device = loop->device();
    loop->dropCaches();
    const std::vector<std::string> args = offload(t, card);
    const DriverRun first = runDriver(args, secondReadEnv());
    ASSERT_EQ(first.status, 0) << first.out << first.err;

    // The first still read through the cache, then one of its bytes changed
    // on the device beneath it.
    const std::string& rel = files[0].first;
    const std::string bytes = LoopCard::unrepeatedBytes(files[0].second, 0);
    ASSERT_EQ(readFile(card.root / rel), bytes);
    const auto place = LoopCard::placeIn(card.image, bytes.substr(1000, 64));
    ASSERT_TRUE(place);
    ASSERT_TRUE(LoopCard::writeUnderCache(card.image, *place, std::string(1, static_cast<char>(bytes[1000] ^ 0x44))));
    ASSERT_EQ(readFile(card.root / rel), bytes) << "the system still holds the first read";

    std::vector<std::string> again = args;
    again.insert(again.end(), {"--answer", "alreadyUploaded=yes"});
    const DriverRun run = runDriver(again, secondReadEnv());
    EXPECT_FALSE(has(run.err, "question alreadyUploaded(")) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "(DCIM/100MEDIA/DSC_0001.JPG) — the card differs from what was uploaded")) << run.out;
    EXPECT_FALSE(has(run.out, "DSC_0002.JPG) — the card differs")) << run.out;
}

}  // namespace
}  // namespace ferrow
