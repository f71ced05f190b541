#include "metadata/Mdat.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <regex>

#include "foundation/PyCompat.hpp"

namespace ferrow::Mdat {

void Fields::setDefault(std::uint64_t number, std::string text) {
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

std::uint64_t varint(std::string_view bytes, std::size_t& index) {
    if (index >= bytes.size()) throw Truncated{};
    std::uint64_t value = 0;
    unsigned shift = 0;
    while (index < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[index++]);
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
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

bool isGatherableText(std::string_view s) {
    if (s.find('\0') != std::string_view::npos) return false;
    if (PyCompat::decodeUTF8Lossy(s) != s) return false;  // not valid UTF-8
    if (!PyCompat::isPrintable(s)) return false;
    return scalarCount(s) >= 4;
}

// Reads up to n bytes at an offset; fewer at the end of the file or on error.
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

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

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
                i += 8;
            } else if (wireType == 5) {
                i += 4;
            } else if (wireType == 2) {
                const std::uint64_t length = varint(bytes, i);
                if (length > bytes.size() - i) break;
                const std::string_view field = bytes.substr(i, static_cast<std::size_t>(length));
                i += static_cast<std::size_t>(length);
                if (isGatherableText(field)) fields.setDefault(number, std::string(field));
                if (depth <= 2) {
                    Fields nested = protoStrings(field, depth + 1);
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
    FileDescriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return {};
    const off_t end = ::lseek(file.fd, 0, SEEK_END);
    if (end < 0) return {};
    const auto length = static_cast<std::uint64_t>(end);
    const std::uint64_t limit = std::min(length, kScanLimit);

    std::uint64_t pos = 0;
    while (pos < limit) {
        const std::string head = readAt(file.fd, pos, 8);
        if (head.size() < 8) return {};
        const std::uint64_t sizeField = bigEndian(std::string_view(head).substr(0, 4));
        const std::string_view type = std::string_view(head).substr(4, 4);
        std::uint64_t boxLength = sizeField;
        std::uint64_t header = 8;
        if (sizeField == 1) {
            const std::string large = readAt(file.fd, pos + 8, 8);
            if (large.size() < 8) return {};
            boxLength = bigEndian(large);
            header = 16;
        } else if (sizeField == 0) {
            return {};
        }
        if (type == "mdat") {
            const std::size_t n = boxLength < header
                                      ? 0
                                      : static_cast<std::size_t>(std::min<std::uint64_t>(boxLength - header, kPayloadMax));
            return fromPayload(readAt(file.fd, pos + header, n));
        }
        // A corrupt length that would wrap the offset ends the scan too.
        if (boxLength < 8 || boxLength > UINT64_MAX - pos) return {};
        pos += boxLength;
    }
    return {};
}

}  // namespace ferrow::Mdat
