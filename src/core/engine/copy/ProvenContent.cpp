/*
 * Decides by a file name's extension whether its media is told apart, and builds the proven
 * content that carries the digests of a read.
 */
#include "engine/copy/ProvenContent.hpp"

#include <algorithm>
#include <string>

#include "foundation/ASCII.hpp"
#include "stamping/Stamper.hpp"

namespace ferrow {

bool ProvenContent::mediaApart(std::string_view fileName) {
    // Only the last component counts, so the dot in "a.jpg/b" is not taken for an extension.
    const std::size_t slash = fileName.rfind('/');
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    const std::size_t dot = fileName.rfind('.');
    // ".jpg" alone has no extension, while "100A/B.JPG" gives ".jpg", looked up with its dot.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string suffix = ASCII::lowercased(std::string(fileName.substr(dot)));
    const auto& kinds = Stamper::stampableExts();
    return std::find(kinds.begin(), kinds.end(), suffix) != kinds.end();
}

ProvenContent ProvenContent::of(const PackedContentHash& hash, const FileIdentity& staged, const MediaDigest& media) {
    ProvenContent content{hash, staged, media};
    if (media.of == MediaDigest::Of::whole) content.media.sha256 = hash.sha256;
    return content;
}

}  // namespace ferrow
