/*
 * Builds an ext4 image from a folder, attaches it to a loop device with losetup and mounts it, so
 * that tests can work on a real block device. The constructor goes through these steps in order,
 * and the first that fails leaves its reason in error_ and ends it. device_ and mounted_ record
 * what is held, and the destructor goes by them to unmount and detach. The static helpers work on
 * an image, mount point or device that the caller names.
 */
#include "support/LoopCard.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/ProcessRunner.hpp"

namespace ferrow::test {

namespace {

namespace fs = std::filesystem;

// Falls back to the first candidate when none exists, so the list must not be empty.
std::string firstPresent(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates)
        if (fs::exists(c)) return c;
    return candidates.front();
}

// A folder that cannot be opened counts as 0 bytes, which leaves the image its fixed 16 MiB.
std::uint64_t bytesBelow(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    return total;
}

void dropPagesOf(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

}  // namespace

LoopCard::LoopCard(const fs::path& source, const fs::path& image, const fs::path& mountPoint, bool writable)
    : image_(image), mountPoint_(mountPoint), writable_(writable) {
    std::error_code ec;
    fs::create_directories(mountPoint, ec);
    // resize_file needs an existing file, and truncating drops the content of an earlier image.
    std::ofstream(image).close();
    // A fifth more than the files hold, plus 16 MiB for the file system's own structures: 100 MiB
    // of files give 120 + 16 = 136 MiB.
    const std::uint64_t mib = bytesBelow(source) * 12 / 10 / (1 << 20) + 16;
    fs::resize_file(image, mib << 20, ec);
    if (ec) {
        error_ = "cannot size the card image: " + ec.message();
        return;
    }
    const ProcessResult made = ProcessRunner::run(firstPresent({"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"}),
                                                  {"-q", "-F", "-d", source.string(), "-L", "CARD", image.string()}, 120);
    if (!made.ok()) {
        error_ = "mkfs.ext4: " + made.stderrText;
        return;
    }
    std::vector<std::string> args{"--find", "--show"};
    if (!writable) args.push_back("-r");
    args.push_back(image.string());
    const ProcessResult loop = ProcessRunner::run(firstPresent({"/usr/sbin/losetup", "/sbin/losetup"}), args, 60);
    // With --show, losetup prints the device it chose; the path is cut off before the newline.
    device_ = loop.stdoutText.substr(0, loop.stdoutText.find('\n'));
    if (!loop.ok() || device_.empty()) {
        error_ = "no loop device (losetup: " + loop.stderrText + ")";
        // The destructor detaches whatever device_ names, so it must be empty when nothing was
        // attached.
        device_.clear();
        return;
    }
    if (!mount()) error_ = "cannot mount " + device_ + ": " + std::strerror(errno);
}

LoopCard::~LoopCard() {
    // A lazy unmount goes through even while a file on the card is still open.
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (!device_.empty()) (void)ProcessRunner::run(firstPresent({"/usr/sbin/losetup", "/sbin/losetup"}), {"-d", device_}, 60);
}

bool LoopCard::unmount() {
    if (!mounted_) return true;
    // Without MNT_DETACH a busy mount makes this fail, and mounted_ stays true.
    if (::umount2(mountPoint_.c_str(), 0) != 0) return false;
    mounted_ = false;
    return true;
}

bool LoopCard::mount() {
    if (mounted_) return true;
    mounted_ = ::mount(device_.c_str(), mountPoint_.c_str(), "ext4", writable_ ? 0 : MS_RDONLY, nullptr) == 0;
    return mounted_;
}

bool LoopCard::mountFromAnotherDevice() {
    if (!unmount()) return false;
    const std::string losetup = firstPresent({"/usr/sbin/losetup", "/sbin/losetup"});
    std::vector<std::string> args{"--find", "--show"};
    if (!writable_) args.push_back("-r");
    args.push_back(image_.string());
    // The new device is attached while the old one still holds the image, so --find cannot return
    // the same one. If this fails, the card is left unmounted and device_ still names the old
    // device.
    const ProcessResult loop = ProcessRunner::run(losetup, args, 60);
    const std::string other = loop.stdoutText.substr(0, loop.stdoutText.find('\n'));
    if (!loop.ok() || other.empty()) return false;
    (void)ProcessRunner::run(losetup, {"-d", device_}, 60);
    device_ = other;
    return mount();
}

std::uint64_t LoopCard::bytesReadBy(const std::string& device) {
    std::ifstream in("/sys/block/" + fs::path(device).filename().string() + "/stat");
    std::uint64_t ios = 0, merges = 0, sectors = 0;
    in >> ios >> merges >> sectors;
    // The kernel counts these sectors in units of 512 bytes whatever the device's block size. A
    // device without a stat file gives 0.
    return sectors * 512;
}

// Dirty pages are not dropped by POSIX_FADV_DONTNEED, so they are written out first.
void LoopCard::dropCaches(const fs::path& mountPoint, const std::string& device) {
    ::sync();
    std::error_code ec;
    for (fs::recursive_directory_iterator it(mountPoint, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) dropPagesOf(it->path());
    dropPagesOf(device);
}

std::optional<std::uint64_t> LoopCard::placeIn(const fs::path& image, const std::string& needle) {
    std::ifstream in(image, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string bytes = all.str();
    const std::size_t at = bytes.find(needle);
    // The second search starts one byte further on, so overlapping repeats are found too.
    if (needle.empty() || at == std::string::npos || bytes.find(needle, at + 1) != std::string::npos) return std::nullopt;
    return at;
}

bool LoopCard::writeUnderCache(const fs::path& image, std::uint64_t at, const std::string& bytes) {
    constexpr std::uint64_t kBlock = 4096;
    // O_DIRECT wants offset, length and buffer aligned, so the range is widened to whole blocks:
    // 10 bytes at 5000 give from 4096 and to 8192, and the bytes go in at 904 of the buffer.
    const std::uint64_t from = at / kBlock * kBlock;
    const std::uint64_t to = (at + bytes.size() + kBlock - 1) / kBlock * kBlock;
    const int fd = ::open(image.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    if (fd < 0) return false;
    void* raw = nullptr;
    if (::posix_memalign(&raw, kBlock, to - from) != 0) {
        ::close(fd);
        return false;
    }
    auto* block = static_cast<char*>(raw);
    // The blocks are read first so that the neighbouring bytes are written back unchanged. A short
    // read, as past the end of the image, counts as failure.
    bool ok = ::pread(fd, block, to - from, static_cast<off_t>(from)) == static_cast<ssize_t>(to - from);
    if (ok) {
        std::memcpy(block + (at - from), bytes.data(), bytes.size());
        ok = ::pwrite(fd, block, to - from, static_cast<off_t>(from)) == static_cast<ssize_t>(to - from);
    }
    std::free(raw);
    ::close(fd);
    return ok;
}

std::string LoopCard::unrepeatedBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // The xorshift steps below would stay at zero for ever from a zero state; adding 1 gives seed
    // 0 a nonzero start.
    std::uint64_t x = 0x9e3779b97f4a7c15ULL * (seed + 1);
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bytes[i] = static_cast<char>(x >> 32);
    }
    return bytes;
}

}  // namespace ferrow::test
