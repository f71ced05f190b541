#include "stamping/PackedAssignments.hpp"

#include <array>
#include <utility>

namespace ferrow {

namespace {

// The tags the identity and technical steps write into every file that
// lacks them, each held as its place here plus one; 0 for a tag spelled
// out. Only ever added to at the end: a plan holds the numbers only while
// its run lives, but a number never changes its tag.
constexpr std::array<std::string_view, 28> kPackedTags = {
    "XMP-xmpDM:VideoCompressor", "XMP-xmpDM:VideoFrameSizeW", "XMP-xmpDM:VideoFrameSizeH",
    "XMP-xmpDM:VideoFrameSizeUnit", "XMP-xmpDM:VideoFrameRate", "XMP-bw:VideoBitRate",
    "XMP-xmpDM:VideoColorSpace", "XMP-xmpDM:DurationValue", "XMP-xmpDM:DurationScale",
    "XMP-xmpDM:AudioCompressor", "XMP-xmpDM:AudioSampleRate", "XMP-xmpDM:AudioChannelType",
    "XMP-bw:AudioBitRate", "XMP-xmpDM:AudioSampleType", "XMP-bw:PixelFormat",
    "XMP-bw:ContainerFormat", "XMP-bw:DeviceClass", "XMP-bw:RecordingSource",
    "XMP-bw:SourceIndex", "XMP-bw:CardHistory", "XMP-bw:DeviceName",
    "XMP-bw:FleetUnit", "XMP-bw:AverageFrameRate", "XMP-bw:FrameRateMode",
    "XMP:SerialNumber", "XMP:Make", "XMP:Model", "XMP:Firmware",
};

// A length in seven-bit groups, the lowest first, each but the last with
// its high bit set.
void putLength(std::string& out, std::size_t n) {
    while (n >= 0x80) {
        out.push_back(static_cast<char>((n & 0x7f) | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

std::size_t takeLength(std::string_view& in) {
    std::size_t n = 0;
    for (int shift = 0; !in.empty(); shift += 7) {
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        n |= static_cast<std::size_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
    }
    return n;
}

std::string_view take(std::string_view& in) {
    const std::string_view piece = in.substr(0, takeLength(in));
    in.remove_prefix(piece.size());
    return piece;
}

// The tag's number, 0 when it is not in the table.
std::size_t tagNumber(std::string_view tag) {
    for (std::size_t k = 0; k < kPackedTags.size(); ++k)
        if (kPackedTags[k] == tag) return k + 1;
    return 0;
}

void putTag(std::string& out, std::string_view tag) {
    const std::size_t number = tagNumber(tag);
    putLength(out, number);
    if (number != 0) return;
    putLength(out, tag.size());
    out += tag;
}

std::string_view takeTag(std::string_view& in) {
    const std::size_t number = takeLength(in);
    if (number == 0) return take(in);
    return number <= kPackedTags.size() ? kPackedTags[number - 1] : std::string_view();
}

}  // namespace

PackedAssignments& PackedAssignments::operator=(PackedAssignments&& other) noexcept {
    // The text held before goes with the string it is swapped into.
    std::string(std::move(other.text_)).swap(text_);
    count_ = std::exchange(other.count_, 0);
    return *this;
}

std::size_t PackedAssignments::heldBytes() const {
    // A string holds a short text without memory of its own.
    return text_.capacity() > std::string().capacity() ? text_.capacity() + 1 : 0;
}

PackedAssignments PackedAssignments::of(const std::vector<WriteCheck::Assignment>& assignments) {
    PackedAssignments packed;
    std::size_t bytes = 0;
    for (const WriteCheck::Assignment& a : assignments) bytes += a.tag.size() + a.value.size() + 5;
    packed.text_.reserve(bytes);
    for (const WriteCheck::Assignment& a : assignments) {
        putTag(packed.text_, a.tag);
        putLength(packed.text_, a.value.size());
        packed.text_ += a.value;
    }
    packed.text_.shrink_to_fit();
    packed.count_ = assignments.size();
    return packed;
}

std::vector<WriteCheck::Assignment> PackedAssignments::list() const {
    std::vector<WriteCheck::Assignment> out;
    out.reserve(count_);
    std::string_view in = text_;
    for (std::size_t k = 0; k < count_; ++k) {
        const std::string_view tag = takeTag(in);
        const std::string_view value = take(in);
        out.push_back({std::string(tag), std::string(value)});
    }
    return out;
}

}  // namespace ferrow
