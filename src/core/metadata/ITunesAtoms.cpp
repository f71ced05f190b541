#include "metadata/ITunesAtoms.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "foundation/PyCompat.hpp"
#include "metadata/DeviceText.hpp"

namespace ferrow::ITunesAtoms {

namespace {

constexpr std::uint64_t kItemMax = 1024 * 1024;

std::string readAt(int fd, std::uint64_t offset, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

std::uint64_t bigEndian(std::string_view b) {
    std::uint64_t v = 0;
    for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
}

std::optional<Box> firstOfType(const std::vector<Box>& list, std::string_view type) {
    for (const Box& b : list) {
        if (b.type == type) return b;
    }
    return std::nullopt;
}

std::vector<Box> children(int fd, const Box& parent, std::uint64_t skip = 0) {
    return boxes(fd, parent.start + parent.headerLen + skip, parent.start + parent.size);
}

}  // namespace

const std::vector<std::string>& wanted() {
    static const std::vector<std::string> kWanted = {"\xA9too", "\xA9" "enc", "\xA9mod"};
    return kWanted;
}

std::vector<Box> boxes(int fd, std::uint64_t from, std::uint64_t to) {
    std::vector<Box> out;
    std::uint64_t pos = from;
    while (pos <= to && to - pos >= 8) {
        const std::string head = readAt(fd, pos, 8);
        if (head.size() < 8) break;
        const std::uint64_t sizeField = bigEndian(std::string_view(head).substr(0, 4));
        std::uint64_t length = 0;
        std::uint64_t header = 8;
        if (sizeField == 1) {
            const std::string large = readAt(fd, pos + 8, 8);
            if (large.size() < 8) break;
            length = bigEndian(large);
            header = 16;
            if (length <= 15) break;
        } else if (sizeField == 0) {
            length = to - pos;
        } else {
            length = sizeField;
            if (length <= 7) break;
        }
        if (length > to - pos) break;  // overhangs its range
        out.push_back(Box{head.substr(4, 4), pos, header, length});
        pos += length;
    }
    return out;
}

std::string model(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return {};

    const auto moov = firstOfType(boxes(fd, 0, static_cast<std::uint64_t>(end)), "moov");
    if (!moov) return {};
    const auto udta = firstOfType(children(fd, *moov), "udta");
    if (!udta) return {};
    const auto meta = firstOfType(children(fd, *udta), "meta");
    if (!meta) return {};
    // "meta" is a full box: 4 bytes of version and flags precede its children.
    const auto ilst = firstOfType(children(fd, *meta, 4), "ilst");
    if (!ilst) return {};

    const std::vector<Box> items = children(fd, *ilst);
    for (const std::string& type : wanted()) {
        const auto item = firstOfType(items, type);
        if (!item) continue;
        const auto data = firstOfType(children(fd, *item), "data");
        if (!data) continue;
        if (data->headerLen + 8 >= data->size) continue;
        // Skip the data box's 4-byte type indicator and 4-byte locale.
        // A corrupt length could name gigabytes; no item text comes near the cap.
        const std::uint64_t n = std::min<std::uint64_t>(data->size - data->headerLen - 8, kItemMax);
        const std::string bytes = readAt(fd, data->start + data->headerLen + 8, static_cast<std::size_t>(n));
        std::string text = DeviceText::trimmed(PyCompat::decodeUTF8Lossy(bytes));
        if (!text.empty()) return text;
    }
    return {};
}

}  // namespace ferrow::ITunesAtoms
