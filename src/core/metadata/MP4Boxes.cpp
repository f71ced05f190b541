/*
 * Reads box headers and byte ranges of a file at absolute offsets. File owns the descriptor and
 * closes it, while the free functions only borrow it, so the File must outlive their calls.
 */
#include "metadata/MP4Boxes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace ferrow::MP4Boxes {

namespace {

std::uint64_t bigEndian(std::string_view b) {
    std::uint64_t v = 0;
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise smear ones
    // over the higher bits. Bytes 00 00 01 00 give 256.
    for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
}

}  // namespace

File::File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> File::length() const {
    if (fd_ < 0) return std::nullopt;
    // This moves the descriptor's own position, which pread in readAt ignores.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

std::string readAt(int fd, std::uint64_t offset, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        // Zero is the end of the file; either way the bytes already read are kept.
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

std::optional<Header> headerAt(int fd, std::uint64_t pos) {
    const std::string head = readAt(fd, pos, 8);
    if (head.size() < 8) return std::nullopt;
    Header h;
    h.type = head.substr(4, 4);
    h.sizeField = bigEndian(std::string_view(head).substr(0, 4));
    h.length = h.sizeField;
    if (h.sizeField == 1) {
        const std::string large = readAt(fd, pos + 8, 8);
        if (large.size() < 8) return std::nullopt;
        h.length = bigEndian(large);
        // The 64-bit length sits between the type and the payload, so the payload starts 16 bytes
        // after `pos`.
        h.headerLen = 16;
    }
    return h;
}

}  // namespace ferrow::MP4Boxes
