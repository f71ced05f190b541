/*
 * Walks a file's top-level boxes to the first "mdat" and takes the serial, model and firmware from
 * the head of its payload. The payload is read as a protobuf message without a schema: any
 * length-delimited field may be text, a nested message or both, so each is tried as both. Texts
 * from all nesting levels land in one Fields keyed by field number, from which the facts are then
 * picked.
 */
#include "metadata/Mdat.hpp"

#include <algorithm>
#include <cstdint>
#include <regex>

#include "foundation/UnicodeText.hpp"
#include "metadata/MP4Boxes.hpp"

namespace ferrow::Mdat {

void Fields::setDefault(std::uint64_t number, std::string text) {
    // Both containers change together or not at all, so each number in `order` has its text and
    // the lookups with at() find it.
    if (texts.count(number) != 0) return;
    order.push_back(number);
    texts.emplace(number, std::move(text));
}

const std::string* Fields::text(std::uint64_t number) const {
    auto it = texts.find(number);
    return it == texts.end() ? nullptr : &it->second;
}

std::vector<std::string> Fields::inOrder() const {
    std::vector<std::string> out;
    out.reserve(order.size());
    for (std::uint64_t n : order) out.push_back(texts.at(n));
    return out;
}

// Seven bits per byte, lowest group first; a clear top bit ends the number. Bytes 96 01 give 22 +
// (1 << 7) = 150.
std::uint64_t varint(std::string_view bytes, std::size_t& index) {
    if (index >= bytes.size()) throw Truncated{};
    std::uint64_t value = 0;
    unsigned shift = 0;
    while (index < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[index++]);
        // Shifting a 64-bit value by 64 or more is undefined, so the bits of overlong varints are
        // dropped while their bytes are still consumed.
        if (shift < 64) value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return value;
        shift += 7;
    }
    index = bytes.size();
    throw Truncated{};
}

bool serialIsValid(std::string_view text) {
    if (text.size() < 12 || text.size() > 22) return false;
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

namespace {

std::size_t scalarCount(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) {
        // UTF-8 continuation bytes look like 10xxxxxx; counting the others counts characters.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

bool isGatherableText(std::string_view s) {
    if (s.find('\0') != std::string_view::npos) return false;
    if (UnicodeText::decodeUTF8Lossy(s) != s) return false;  // not valid UTF-8
    if (!UnicodeText::isPrintable(s)) return false;
    // Short byte runs often pass as text by chance, hence the minimum of four characters.
    return scalarCount(s) >= 4;
}

MdatMetadata fromPayload(std::string_view payload) {
    std::size_t start = 0;
    try {
        std::size_t i = 0;
        (void)varint(payload, i);
        (void)varint(payload, i);
        start = i;
    } catch (const Truncated&) {
        start = 2;
    }
    // substr throws when the start lies past the end, so a payload shorter than `start` becomes an
    // empty message.
    const std::string_view message = payload.size() < start ? std::string_view{} : payload.substr(start);
    const Fields fields = protoStrings(message, 0);

    MdatMetadata meta;
    if (const std::string* s = fields.text(5); s && serialIsValid(*s)) meta.serial = *s;
    if (const std::string* m = fields.text(10); m && !m->empty()) meta.model = *m;
    static const std::regex kFirmware(R"([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)");
    for (const std::string& text : fields.inOrder()) {
        std::smatch match;
        if (std::regex_search(text, match, kFirmware)) {
            meta.firmware = match.str(0);
            break;
        }
    }
    return meta;
}

}  // namespace

Fields protoStrings(std::string_view bytes, int depth) {
    Fields fields;
    std::size_t i = 0;
    try {
        while (i < bytes.size()) {
            const std::uint64_t key = varint(bytes, i);
            const unsigned wireType = static_cast<unsigned>(key & 7);
            const std::uint64_t number = key >> 3;
            if (wireType == 0) {
                (void)varint(bytes, i);
            } else if (wireType == 1) {
                // This may step past the end, which ends the loop before `i` is used again.
                i += 8;
            } else if (wireType == 5) {
                i += 4;
            } else if (wireType == 2) {
                const std::uint64_t length = varint(bytes, i);
                // Comparing with what is left avoids the overflow `i + length` could have; varint
                // never leaves `i` beyond the end, so the subtraction cannot wrap.
                if (length > bytes.size() - i) break;
                const std::string_view field = bytes.substr(i, static_cast<std::size_t>(length));
                i += static_cast<std::size_t>(length);
                if (isGatherableText(field)) fields.setDefault(number, std::string(field));
                if (depth <= 2) {
                    Fields nested = protoStrings(field, depth + 1);
                    // The field's own text was added first, so a nested text under the same number
                    // does not replace it.
                    for (std::uint64_t n : nested.order) fields.setDefault(n, nested.texts.at(n));
                }
            } else {
                break;
            }
        }
    } catch (const Truncated&) {
        // Keep what was gathered before the fault.
    }
    return fields;
}

MdatMetadata read(const std::string& path) {
    const MP4Boxes::File file(path);
    const auto length = file.length();
    if (!length) return {};
    const std::uint64_t limit = std::min(*length, kScanLimit);

    std::uint64_t pos = 0;
    while (pos < limit) {
        const auto box = MP4Boxes::headerAt(file.fd(), pos);
        // A box of length 0 runs to the end of the file, so no box can follow it.
        if (!box || box->sizeField == 0) return {};
        const std::uint64_t boxLength = box->length;
        const std::uint64_t header = box->headerLen;
        if (box->type == "mdat") {
            // A length below the header size would wrap in the subtraction. With an 8-byte header,
            // a length of 5000 leaves 4992, capped to 4096.
            const std::size_t n = boxLength < header
                                      ? 0
                                      : static_cast<std::size_t>(std::min<std::uint64_t>(boxLength - header, kPayloadMax));
            return fromPayload(MP4Boxes::readAt(file.fd(), pos + header, n));
        }
        // A corrupt length that would wrap the offset ends the scan too.
        if (boxLength < 8 || boxLength > UINT64_MAX - pos) return {};
        // The length counts the header too, so this lands on the next box; being at least 8, it
        // always moves the scan forward.
        pos += boxLength;
    }
    return {};
}

}  // namespace ferrow::Mdat
