#pragma once
// The tool, encoder or model item of an MP4/MOV file's iTunes-style
// metadata list (moov/udta/meta/ilst), read by walking the boxes directly.

#include <cstdint>
#include <string>
#include <vector>

namespace ferrow::ITunesAtoms {

struct Box {
    std::string type;           // the four type bytes as they are
    std::uint64_t start = 0;    // absolute offset of the box's first byte
    std::uint64_t headerLen = 0;  // 8, or 16 with a 64-bit length
    std::uint64_t size = 0;     // length of the whole box, header included

    bool operator==(const Box&) const = default;
};

// The item types looked for, in order: the tool, encoder and model items
// (a single 0xA9 byte followed by "too", "enc", "mod").
const std::vector<std::string>& wanted();

// The boxes lying one after another in [from, to) of an open file; stops
// quietly at the first header that cannot be read or does not fit.
std::vector<Box> boxes(int fd, std::uint64_t from, std::uint64_t to);

// The trimmed text of the first non-empty wanted item; empty when none.
std::string model(const std::string& path);

}  // namespace ferrow::ITunesAtoms
