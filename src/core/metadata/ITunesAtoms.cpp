/*
 * Walks the nested boxes of an MP4 or MOV file to find one short text. boxes() lists the siblings
 * in a byte range, children() applies it to the inside of a box already found, and model()
 * descends level by level, returning an empty text as soon as a level is missing.
 */
#include "metadata/ITunesAtoms.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "foundation/UnicodeText.hpp"
#include "metadata/DeviceText.hpp"
#include "metadata/MP4Boxes.hpp"

namespace ferrow::ITunesAtoms {

namespace {

constexpr std::uint64_t kItemMax = 1024 * 1024;

std::optional<Box> firstOfType(const std::vector<Box>& list, std::string_view type) {
    for (const Box& b : list) {
        if (b.type == type) return b;
    }
    return std::nullopt;
}

// `skip` passes over fields that lie between the header and the first child. If the parent is too
// short for them, the range starts past its end and boxes() returns an empty list.
std::vector<Box> children(int fd, const Box& parent, std::uint64_t skip = 0) {
    return boxes(fd, parent.start + parent.headerLen + skip, parent.start + parent.size);
}

}  // namespace

const std::vector<std::string>& wanted() {
    // The second literal is split because the "e" of "enc" would otherwise be read as another
    // digit of the hex escape.
    static const std::vector<std::string> kWanted = {"\xA9too", "\xA9" "enc", "\xA9mod"};
    return kWanted;
}

std::vector<Box> boxes(int fd, std::uint64_t from, std::uint64_t to) {
    std::vector<Box> out;
    std::uint64_t pos = from;
    // The order matters: with `pos` past `to` the unsigned difference would wrap. Eight bytes is
    // the smallest header.
    while (pos <= to && to - pos >= 8) {
        const auto header = MP4Boxes::headerAt(fd, pos);
        if (!header) break;
        std::uint64_t length = header->length;
        // A size field of 1 means a 64-bit length after a 16-byte header, 0 means up to the end of
        // the range. A length shorter than its own header ends the walk; a length of 0 would never
        // advance it.
        if (header->sizeField == 1) {
            if (length <= 15) break;
        } else if (header->sizeField == 0) {
            length = to - pos;
        } else if (length <= 7) {
            break;
        }
        if (length > to - pos) break;  // overhangs its range
        out.push_back(Box{header->type, pos, header->headerLen, length});
        pos += length;
    }
    return out;
}

std::string model(const std::string& path) {
    const MP4Boxes::File file(path);
    const auto end = file.length();
    if (!end) return {};
    const int fd = file.fd();

    const auto moov = firstOfType(boxes(fd, 0, *end), "moov");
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
        // Passes over an item without text and keeps the subtraction below from wrapping. A
        // 24-byte box with an 8-byte header leaves 8 bytes of text.
        if (data->headerLen + 8 >= data->size) continue;
        // Skip the data box's 4-byte type indicator and 4-byte locale.
        // A corrupt length could name gigabytes; no item text comes near the cap.
        const std::uint64_t n = std::min<std::uint64_t>(data->size - data->headerLen - 8, kItemMax);
        const std::string bytes = MP4Boxes::readAt(fd, data->start + data->headerLen + 8, static_cast<std::size_t>(n));
        std::string text = DeviceText::trimmed(UnicodeText::decodeUTF8Lossy(bytes));
        if (!text.empty()) return text;
    }
    return {};
}

}  // namespace ferrow::ITunesAtoms
