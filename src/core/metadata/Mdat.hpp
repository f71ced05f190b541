#pragma once
// Device facts at the head of an MP4/MOV media data box ("mdat"): some
// cameras start the box with a protobuf message carrying the serial number,
// the model name and the firmware version. Read directly, no outside tool.

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

struct MdatMetadata {
    std::optional<std::string> serial;
    std::optional<std::string> model;
    std::optional<std::string> firmware;

    MdatMetadata() = default;
    MdatMetadata(std::optional<std::string> serial, std::optional<std::string> model,
                 std::optional<std::string> firmware)
        : serial(std::move(serial)), model(std::move(model)), firmware(std::move(firmware)) {}

    bool isEmpty() const { return !serial && !model && !firmware; }
    bool operator==(const MdatMetadata&) const = default;
};

namespace Mdat {

// Box headers are looked for only below this offset.
inline constexpr std::uint64_t kScanLimit = 20 * 1024 * 1024;
// At most this many bytes of the box's payload are read.
inline constexpr std::size_t kPayloadMax = 4096;

// Texts gathered from a protobuf message: the first text seen for a field
// number wins; numbers keep the order in which they were first added.
struct Fields {
    std::vector<std::uint64_t> order;
    std::map<std::uint64_t, std::string> texts;

    void setDefault(std::uint64_t number, std::string text);
    bool contains(std::uint64_t number) const { return texts.count(number) != 0; }
    const std::string* text(std::uint64_t number) const;
    std::vector<std::string> inOrder() const;
};

// The bytes ended before a varint did.
struct Truncated : std::exception {
    const char* what() const noexcept override { return "truncated varint"; }
};

// Reads one file; fields are absent when not found. Never throws.
MdatMetadata read(const std::string& path);

// The printable texts of a message and of the messages nested in it (up to
// depth 3). Never throws: a malformed message keeps what came before.
Fields protoStrings(std::string_view bytes, int depth);

// One base-128 varint at `index`, which it advances; throws Truncated.
std::uint64_t varint(std::string_view bytes, std::size_t& index);

// 12 to 22 ASCII capital letters and digits, nothing else.
bool serialIsValid(std::string_view text);

}  // namespace Mdat

}  // namespace ferrow
