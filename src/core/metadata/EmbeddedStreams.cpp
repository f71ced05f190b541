#include "metadata/EmbeddedStreams.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include "metadata/MP4Boxes.hpp"

namespace ferrow::EmbeddedStreams {

namespace {

// The closing bytes of an Insta360 trailer.
constexpr std::string_view kInsta360Magic = "8db42d694ccc418790edff439fe026bf";

std::uint64_t bigEndianOf(std::string_view b) {
    std::uint64_t v = 0;
    for (const char c : b) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
}

// Calls `each` with every box's type and payload in `data`; false when the
// boxes do not fill it exactly.
bool eachBox(std::string_view data, const std::function<bool(std::string_view, std::string_view)>& each) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 8) return false;
        std::uint64_t length = bigEndianOf(data.substr(pos, 4));
        std::size_t header = 8;
        if (length == 1) {
            if (data.size() - pos < 16) return false;
            length = bigEndianOf(data.substr(pos + 8, 8));
            header = 16;
        } else if (length == 0) {
            length = data.size() - pos;
        }
        if (length < header || length > data.size() - pos) return false;
        if (!each(data.substr(pos + 4, 4), data.substr(pos + header, static_cast<std::size_t>(length) - header)))
            return false;
        pos += static_cast<std::size_t>(length);
    }
    return true;
}

// The payload of the first box of that type among `data`'s boxes.
std::optional<std::string_view> child(std::string_view data, std::string_view type) {
    std::optional<std::string_view> found;
    const bool whole = eachBox(data, [&](std::string_view t, std::string_view payload) {
        if (t == type && !found) found = payload;
        return true;
    });
    if (!whole) return std::nullopt;
    return found;
}

const std::set<std::string_view>& plainVideoFormats() {
    static const std::set<std::string_view> formats{"avc1", "avc3", "hvc1", "hev1", "mp4v", "av01", "vp09",
                                                    "apch", "apcn", "apcs", "apco", "ap4h", "ap4x"};
    return formats;
}

const std::set<std::string_view>& plainSoundFormats() {
    static const std::set<std::string_view> formats{"mp4a", "sowt", "twos", "lpcm", "in24", "in32",
                                                    "fl32", "ac-3", "ec-3", "alac", "Opus", "raw "};
    return formats;
}

// Whether a track is plain video or sound, whose samples the embedded read
// does not look into.
bool plainTrack(std::string_view trak) {
    const auto mdia = child(trak, "mdia");
    if (!mdia) return false;
    const auto hdlr = child(*mdia, "hdlr");
    if (!hdlr || hdlr->size() < 12) return false;
    const std::string_view handler = hdlr->substr(8, 4);
    const std::set<std::string_view>* formats = handler == "vide"   ? &plainVideoFormats()
                                                : handler == "soun" ? &plainSoundFormats()
                                                                    : nullptr;
    if (formats == nullptr) return false;
    const auto minf = child(*mdia, "minf");
    const auto stbl = minf ? child(*minf, "stbl") : std::nullopt;
    const auto stsd = stbl ? child(*stbl, "stsd") : std::nullopt;
    if (!stsd || stsd->size() < 8) return false;
    // Version and flags, the count of entries, then the entries as boxes.
    bool plain = true;
    int entries = 0;
    const bool whole = eachBox(stsd->substr(8), [&](std::string_view format, std::string_view) {
        ++entries;
        plain = plain && formats->count(format) != 0;
        return true;
    });
    return whole && entries > 0 && plain;
}

}  // namespace

bool mayHoldIn(const std::string& moovPayload, const std::string& tail) {
    if (tail.size() >= kInsta360Magic.size() &&
        std::string_view(tail).substr(tail.size() - kInsta360Magic.size()) == kInsta360Magic)
        return true;
    bool plain = true;
    int tracks = 0;
    const bool whole = eachBox(moovPayload, [&](std::string_view type, std::string_view payload) {
        if (type == "trak") {
            ++tracks;
            plain = plain && plainTrack(payload);
        } else if (type == "gps " || type == "GPS ") {
            plain = false;
        }
        return plain;
    });
    return !(whole && plain && tracks > 0);
}

bool mayHold(const std::string& path) {
    const MP4Boxes::File file(path);
    const std::optional<std::uint64_t> length = file.length();
    if (!length) return true;
    std::optional<MP4Boxes::Header> moov;
    std::uint64_t moovAt = 0;
    for (std::uint64_t pos = 0; pos < *length;) {
        const std::optional<MP4Boxes::Header> h = MP4Boxes::headerAt(file.fd(), pos);
        if (!h) return true;
        const std::uint64_t boxLength = h->sizeField == 0 ? *length - pos : h->length;
        if (boxLength < h->headerLen || boxLength > *length - pos) return true;
        // A top-level GPS box is read by the embedded read; a second movie
        // header is not judged.
        if (h->type == "GPS " || (h->type == "moov" && moov)) return true;
        if (h->type == "moov") {
            moov = h;
            moov->length = boxLength;
            moovAt = pos;
        }
        pos += boxLength;
    }
    if (!moov || moov->length - moov->headerLen > kMovieMax) return true;
    const std::size_t payload = static_cast<std::size_t>(moov->length - moov->headerLen);
    const std::string body = MP4Boxes::readAt(file.fd(), moovAt + moov->headerLen, payload);
    if (body.size() != payload) return true;
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(*length, kInsta360Magic.size()));
    return mayHoldIn(body, MP4Boxes::readAt(file.fd(), *length - tailSize, tailSize));
}

}  // namespace ferrow::EmbeddedStreams
