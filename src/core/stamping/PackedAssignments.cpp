#include "stamping/PackedAssignments.hpp"

namespace ferrow {

namespace {

// A length in seven-bit groups, the lowest first, each but the last with
// its high bit set.
void putLength(std::string& out, std::size_t n) {
    while (n >= 0x80) {
        out.push_back(static_cast<char>((n & 0x7f) | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

std::string_view take(std::string_view& in) {
    std::size_t n = 0;
    for (int shift = 0; !in.empty(); shift += 7) {
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        n |= static_cast<std::size_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
    }
    const std::string_view piece = in.substr(0, n);
    in.remove_prefix(piece.size());
    return piece;
}

}  // namespace

PackedAssignments PackedAssignments::of(const std::vector<WriteCheck::Assignment>& assignments) {
    PackedAssignments packed;
    std::size_t bytes = 0;
    for (const WriteCheck::Assignment& a : assignments) bytes += a.tag.size() + a.value.size() + 4;
    packed.text_.reserve(bytes);
    for (const WriteCheck::Assignment& a : assignments) {
        putLength(packed.text_, a.tag.size());
        packed.text_ += a.tag;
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
        const std::string_view tag = take(in);
        const std::string_view value = take(in);
        out.push_back({std::string(tag), std::string(value)});
    }
    return out;
}

}  // namespace ferrow
