#pragma once
// Reading the boxes of an MP4/MOV file directly. A box starts with a 32-bit
// big-endian length and four type bytes; a length of 1 means a 64-bit length
// follows, a length of 0 that the box runs to the end of the file.

#include <cstdint>
#include <optional>
#include <string>

namespace ferrow::MP4Boxes {

// A file opened for reading, closed when the object goes away.
class File {
public:
    explicit File(const std::string& path);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    int fd() const { return fd_; }
    // The file's length; none when it could not be opened or measured.
    std::optional<std::uint64_t> length() const;

private:
    int fd_ = -1;
};

struct Header {
    std::string type;             // the four type bytes as they are
    std::uint64_t sizeField = 0;  // the 32-bit length field
    std::uint64_t length = 0;     // sizeField, or the 64-bit length when sizeField is 1
    std::uint64_t headerLen = 8;  // 8, or 16 with a 64-bit length
};

// The box header at `pos`; none when it cannot be read whole.
std::optional<Header> headerAt(int fd, std::uint64_t pos);

// Up to n bytes at `offset`; fewer at the end of the file or on a read error.
std::string readAt(int fd, std::uint64_t offset, std::size_t n);

}  // namespace ferrow::MP4Boxes
