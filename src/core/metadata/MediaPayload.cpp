#include "metadata/MediaPayload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrow {

namespace {

class PayloadSha256 {
public:
    PayloadSha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { reset(); }
    void reset() { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }
    void update(const unsigned char* data, std::size_t n) {
        if (ok_ && n > 0) ok_ = EVP_DigestUpdate(ctx_.get(), data, n) == 1;
    }
    std::optional<std::array<std::uint8_t, 32>> finish() {
        std::array<std::uint8_t, 32> out{};
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), out.data(), &length) != 1 || length != out.size())
            return std::nullopt;
        ok_ = false;
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
    bool ok_ = false;
};

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t bigEndian64(const unsigned char* p) {
    return (std::uint64_t{bigEndian32(p)} << 32) | bigEndian32(p + 4);
}

// A JPEG stream: every marker segment but the metadata (APPn and COM), the
// entropy-coded data of each scan, the EOI and whatever follows it (a
// trailer of further images) go to the digest. Fill bytes before a marker
// are left out, so are the lengths of the segments left out: a rewrite
// that adds, drops or changes metadata segments leaves the digest as it
// was; one byte of a table (DQT, DHT, SOF, SOS, DRI, ...) or of a scan
// changes it.
class JpegSegments {
public:
    void feed(const unsigned char* p, std::size_t n, PayloadSha256& sha) {
        std::size_t i = 0;
        while (i < n && phase_ != Phase::bad) {
            switch (phase_) {
                case Phase::segment: {
                    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - i));
                    if (keep_) sha.update(p + i, take);
                    i += take;
                    left_ -= take;
                    if (left_ == 0) phase_ = code_ == 0xDA ? Phase::entropy : Phase::marker;
                    break;
                }
                case Phase::entropy: {
                    const void* ff = std::memchr(p + i, 0xFF, n - i);
                    const std::size_t end = ff ? static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - p) : n;
                    sha.update(p + i, end - i);
                    i = end;
                    if (ff) {
                        phase_ = Phase::entropyFF;
                        ++i;
                    }
                    break;
                }
                case Phase::trailer:
                    sha.update(p + i, n - i);
                    i = n;
                    break;
                default:
                    step(p[i], sha);
                    ++i;
                    break;
            }
        }
    }
    // The image ended (its EOI read) after at least one scan.
    bool done() const { return phase_ == Phase::trailer; }

private:
    enum class Phase { soi0, soi1, marker, code, length0, length1, segment, entropy, entropyFF, trailer, bad };

    static bool restart(unsigned char code) { return code >= 0xD0 && code <= 0xD7; }
    static bool metadata(unsigned char code) { return (code >= 0xE0 && code <= 0xEF) || code == 0xFE; }

    void step(unsigned char b, PayloadSha256& sha) {
        switch (phase_) {
            case Phase::soi0: phase_ = b == 0xFF ? Phase::soi1 : Phase::bad; return;
            case Phase::soi1:
                if (b != 0xD8) {
                    phase_ = Phase::bad;
                    return;
                }
                emit(sha, 0xD8);
                phase_ = Phase::marker;
                return;
            case Phase::marker: phase_ = b == 0xFF ? Phase::code : Phase::bad; return;
            case Phase::entropyFF:
                if (b == 0x00 || restart(b)) {
                    emit(sha, b);  // stuffed byte or restart marker: part of the scan
                    phase_ = Phase::entropy;
                } else if (b != 0xFF) {  // 0xFF: fill before a marker
                    marker(b, sha);
                }
                return;
            case Phase::code:
                if (b != 0xFF) marker(b, sha);  // 0xFF: fill
                return;
            case Phase::length0:
                if (keep_) sha.update(&b, 1);
                length_ = static_cast<std::uint32_t>(b) << 8;
                phase_ = Phase::length1;
                return;
            case Phase::length1:
                if (keep_) sha.update(&b, 1);
                length_ |= b;
                if (length_ < 2) {
                    phase_ = Phase::bad;
                    return;
                }
                left_ = length_ - 2;
                if (code_ == 0xDA) scans_ = true;
                phase_ = left_ > 0 ? Phase::segment : (code_ == 0xDA ? Phase::entropy : Phase::marker);
                return;
            default: return;
        }
    }

    // 0xFF and `code` into the digest.
    static void emit(PayloadSha256& sha, unsigned char code) {
        const unsigned char two[2] = {0xFF, code};
        sha.update(two, 2);
    }

    void marker(unsigned char code, PayloadSha256& sha) {
        if (code == 0xD9) {
            if (!scans_) {
                phase_ = Phase::bad;
                return;
            }
            emit(sha, code);
            phase_ = Phase::trailer;
        } else if (code == 0x00 || code == 0xD8) {
            phase_ = Phase::bad;
        } else if (code == 0x01 || restart(code)) {
            emit(sha, code);
            phase_ = Phase::marker;
        } else {
            code_ = code;
            keep_ = !metadata(code);
            if (keep_) emit(sha, code);
            phase_ = Phase::length0;
        }
    }

    Phase phase_ = Phase::soi0;
    bool keep_ = false;
    bool scans_ = false;
    unsigned char code_ = 0;
    std::uint32_t length_ = 0;
    std::uint64_t left_ = 0;
};

void putBigEndian64(PayloadSha256& sha, std::uint64_t v) {
    unsigned char b[8];
    for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(v >> (56 - 8 * k));
    sha.update(b, 8);
}

// The UUID of the box exiftool writes XMP into at the top level.
constexpr unsigned char kXmpUuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                        0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

bool boxIs(const unsigned char* type, std::string_view name) { return std::memcmp(type, name.data(), 4) == 0; }

// The boxes that hold metadata only (or nothing): what a rewrite of the
// metadata adds, drops or changes.
bool metadataBox(const unsigned char* type) {
    for (std::string_view name : {"udta", "meta", "free", "skip", "wide"})
        if (boxIs(type, name)) return true;
    return false;
}

// The boxes that hold only boxes, and may hold a metadata box or the chunk
// offsets somewhere below.
bool containerBox(const unsigned char* type) {
    for (std::string_view name :
         {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "mvex", "moof", "traf", "mfra", "tref", "gmhd"})
        if (boxIs(type, name)) return true;
    return false;
}

// A box (type and body) into the digest as the footage's structure: a
// metadata box leaves no trace; a container is its type and its children;
// chunk offsets ("stco", "co64" alike) are taken as distances from `base`,
// the start of the file's first media data, so that a rewrite that moved
// the media data (and shifted the offsets with it) leaves them equal; any
// other box is its type, its length and its bytes. False when the
// children of a container do not add up.
bool structureOf(const unsigned char* type, const unsigned char* body, std::uint64_t length, std::uint64_t base,
                 int depth, PayloadSha256& sha) {
    if (metadataBox(type)) return true;
    if (boxIs(type, "uuid") && length >= 16 && std::memcmp(body, kXmpUuid, 16) == 0) return true;
    const bool co64 = boxIs(type, "co64");
    if (co64 || boxIs(type, "stco")) {
        if (length < 8) return false;
        const std::uint64_t count = bigEndian32(body + 4);
        const std::uint64_t width = co64 ? 8 : 4;
        if (length != 8 + count * width) return false;
        sha.update(reinterpret_cast<const unsigned char*>("chunk-offsets"), 13);
        sha.update(body, 4);  // version and flags
        putBigEndian64(sha, count);
        for (std::uint64_t k = 0; k < count; ++k) {
            const unsigned char* at = body + 8 + k * width;
            const std::uint64_t offset = co64 ? bigEndian64(at) : bigEndian32(at);
            putBigEndian64(sha, offset - base);
        }
        return true;
    }
    sha.update(type, 4);
    if (!containerBox(type) || depth >= 16) {
        putBigEndian64(sha, length);
        sha.update(body, static_cast<std::size_t>(length));
        return true;
    }
    sha.update(reinterpret_cast<const unsigned char*>("{"), 1);
    std::uint64_t at = 0;
    while (at < length) {
        if (length - at < 8) return false;
        std::uint64_t size = bigEndian32(body + at);
        std::uint64_t header = 8;
        if (size == 1) {
            if (length - at < 16) return false;
            size = bigEndian64(body + at + 8);
            header = 16;
        } else if (size == 0) {
            size = length - at;
        }
        if (size < header || size > length - at) return false;
        if (!structureOf(body + at + 4, body + at + header, size - header, base, depth + 1, sha)) return false;
        at += size;
    }
    sha.update(reinterpret_cast<const unsigned char*>("}"), 1);
    return true;
}

// ISO base media boxes at the top level. The payload of each "mdat" is
// digested as it streams by; every other box but the metadata boxes is
// kept (they are small: the media's structure) and goes to the digest at
// the end, once the start of the first media data is known, which chunk
// offsets are taken from. The structure goes before the media data
// whatever their order in the file: exiftool moves the movie box ahead of
// the media data it rewrites a file with.
class TopLevelBoxes {
public:
    static constexpr std::uint64_t kMaxKept = 64ull << 20;

    void feed(const unsigned char* p, std::size_t n) {
        std::size_t i = 0;
        while (i < n && phase_ != Phase::bad) {
            if (phase_ == Phase::header) {
                const std::size_t take = std::min(need_ - have_, n - i);
                std::memcpy(head_.data() + have_, p + i, take);
                have_ += take;
                i += take;
                pos_ += take;
                if (have_ == need_) header();
                continue;
            }
            const std::size_t take = phase_ == Phase::toEnd
                                         ? n - i
                                         : static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - i));
            body(p + i, take);
            i += take;
            pos_ += take;
            if (phase_ == Phase::body) {
                left_ -= take;
                if (left_ == 0) endBox();
            }
        }
    }
    // The stream ended at the end of a box (or inside the one that runs to
    // the end), and held media.
    bool complete() const {
        return sawMdat_ && ((phase_ == Phase::header && have_ == 0) || phase_ == Phase::toEnd);
    }
    // The digest of the structure and the media; false when it does not add up.
    bool finish(PayloadSha256& sha) {
        if (!complete()) return false;
        if (phase_ == Phase::toEnd) endBox();
        // The structure first, then the media data, each in its order: a
        // rewrite may put the movie box before the media data it followed.
        for (const Box& box : boxes_)
            if (!box.mdat && !structureOf(box.type.data(), box.body.data(), box.body.size(), base_, 0, sha))
                return false;
        for (Box& box : boxes_) {
            if (!box.mdat) continue;
            const auto digest = box.media->finish();
            if (!digest) return false;
            sha.update(reinterpret_cast<const unsigned char*>("mdat"), 4);
            putBigEndian64(sha, box.length);
            sha.update(digest->data(), digest->size());
        }
        return true;
    }

private:
    enum class Phase { header, body, toEnd, bad };
    struct Box {
        std::array<unsigned char, 4> type{};
        bool mdat = false;
        std::uint64_t length = 0;  // of an mdat's payload
        std::unique_ptr<PayloadSha256> media;
        std::vector<unsigned char> body;
    };

    void header() {
        if (have_ == 8) {
            for (int k = 4; k < 8; ++k)
                if (head_[k] < 0x20 || head_[k] > 0x7E) {
                    phase_ = Phase::bad;
                    return;
                }
            const std::uint32_t size = bigEndian32(head_.data());
            if (size == 1) {
                need_ = 16;
                return;
            }
            if (size == 0) {
                begin();
                phase_ = Phase::toEnd;
                return;
            }
            if (size < 8) {
                phase_ = Phase::bad;
                return;
            }
            begin();
            bodyOf(size - 8);
            return;
        }
        const std::uint64_t size = bigEndian64(head_.data() + 8);
        if (size < 16) {
            phase_ = Phase::bad;
            return;
        }
        begin();
        bodyOf(size - 16);
    }
    // A box whose header was read: kept, digested, or passed over.
    void begin() {
        current_ = nullptr;
        const unsigned char* type = head_.data() + 4;
        if (boxIs(type, "mdat")) {
            Box box;
            std::memcpy(box.type.data(), type, 4);
            box.mdat = true;
            box.media = std::make_unique<PayloadSha256>();
            if (!sawMdat_) base_ = pos_;
            sawMdat_ = true;
            boxes_.push_back(std::move(box));
            current_ = &boxes_.back();
        } else if (!metadataBox(type)) {
            Box box;
            std::memcpy(box.type.data(), type, 4);
            boxes_.push_back(std::move(box));
            current_ = &boxes_.back();
        }
    }
    void bodyOf(std::uint64_t length) {
        left_ = length;
        if (left_ > 0) {
            phase_ = Phase::body;
        } else {
            endBox();
        }
    }
    void body(const unsigned char* p, std::size_t n) {
        if (!current_ || n == 0) return;
        if (current_->mdat) {
            current_->media->update(p, n);
            current_->length += n;
            return;
        }
        kept_ += n;
        if (kept_ > kMaxKept) {
            phase_ = Phase::bad;
            return;
        }
        current_->body.insert(current_->body.end(), p, p + n);
    }
    void endBox() {
        current_ = nullptr;
        phase_ = Phase::header;
        have_ = 0;
        need_ = 8;
    }

    Phase phase_ = Phase::header;
    std::array<unsigned char, 16> head_{};
    std::size_t have_ = 0, need_ = 8;
    std::uint64_t left_ = 0;
    std::uint64_t pos_ = 0;   // bytes of the file read so far
    std::uint64_t base_ = 0;  // where the first mdat's payload starts
    std::uint64_t kept_ = 0;
    bool sawMdat_ = false;
    std::vector<Box> boxes_;
    Box* current_ = nullptr;
};

// Reads an open file at offsets, every read inside the file's size.
class AtOffsets {
public:
    AtOffsets(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const { return size_; }
    bool inside(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    bool read(std::uint64_t offset, unsigned char* out, std::size_t length) const {
        if (!inside(offset, length)) return false;
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(fd_, out + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Feeds `length` bytes from `offset` to `sink` in blocks.
    template <class Sink>
    bool stream(std::uint64_t offset, std::uint64_t length, Sink sink) const {
        if (!inside(offset, length)) return false;
        std::vector<unsigned char> block(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20)));
        while (length > 0) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, block.size()));
            if (!read(offset, block.data(), take)) return false;
            sink(block.data(), take);
            offset += take;
            length -= take;
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

// The tags of a TIFF directory that the stamping writes (descriptions,
// creator, copyright, XMP, IPTC and the Photoshop resources that carry the
// IPTC digest), or whose values are places in the file, which a rewrite
// moves (the data they point at is digested where it lies), or that hold
// the maker's notes, whose inner offsets a rewrite fixes.
bool tiffTagLeftOut(std::uint32_t tag) {
    switch (tag) {
        case 270:    // ImageDescription
        case 273:    // StripOffsets
        case 315:    // Artist
        case 324:    // TileOffsets
        case 330:    // SubIFDs
        case 513:    // JPEGInterchangeFormat
        case 700:    // XMP
        case 33432:  // Copyright
        case 33723:  // IPTC
        case 34377:  // Photoshop resources
        case 34665:  // Exif directory
        case 34853:  // GPS directory
        case 40965:  // Interoperability directory
        case 50740:  // DNGPrivateData
            return true;
        default: return false;
    }
}

// The width of one value of a TIFF type; 0 for a type not known.
std::uint64_t tiffTypeWidth(std::uint32_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 0;
    }
}

// The image strips and tiles of a TIFF's directories, as (offset, length)
// in the order the directories are linked (each directory's own, then the
// ones it links: its sub-images, then the next); none when the structure
// does not add up. Every tag of those directories but the ones left out
// (tiffTagLeftOut) goes to `sha` as it is met: its number, type, count and
// values.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> tiffImageData(const AtOffsets& file,
                                                                                   PayloadSha256& sha) {
    constexpr std::size_t kMaxDirectories = 64;
    constexpr std::uint32_t kMaxEntries = 4096;
    constexpr std::uint32_t kMaxValues = 1u << 20;
    unsigned char header[8];
    if (!file.read(0, header, 8)) return std::nullopt;
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M')) return std::nullopt;
    const auto u16 = [little](const unsigned char* p) -> std::uint32_t {
        return little ? (p[0] | (std::uint32_t{p[1]} << 8)) : ((std::uint32_t{p[0]} << 8) | p[1]);
    };
    const auto u32 = [little](const unsigned char* p) -> std::uint32_t {
        return little ? (p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24))
                      : bigEndian32(p);
    };
    if (u16(header + 2) != 42) return std::nullopt;

    // An entry's values (SHORT, LONG or IFD), in place or at their offset.
    const auto values = [&](const unsigned char* entry, std::vector<std::uint64_t>& out) {
        const std::uint32_t type = u16(entry + 2);
        const std::uint32_t count = u32(entry + 4);
        if ((type != 3 && type != 4 && type != 13) || count == 0 || count > kMaxValues) return false;
        const std::size_t width = type == 3 ? 2 : 4;
        std::vector<unsigned char> raw(width * count);
        if (raw.size() <= 4) {
            std::memcpy(raw.data(), entry + 8, raw.size());
        } else if (!file.read(u32(entry + 8), raw.data(), raw.size())) {
            return false;
        }
        out.clear();
        out.reserve(count);
        for (std::uint32_t k = 0; k < count; ++k)
            out.push_back(width == 2 ? u16(raw.data() + 2 * k) : u32(raw.data() + 4 * k));
        return true;
    };

    std::vector<std::pair<std::uint64_t, std::uint64_t>> data;
    std::vector<std::uint64_t> directories{u32(header + 4)};
    std::set<std::uint64_t> seen;
    for (std::size_t d = 0; d < directories.size(); ++d) {
        const std::uint64_t at = directories[d];
        if (at == 0 || !seen.insert(at).second) continue;
        if (seen.size() > kMaxDirectories) return std::nullopt;
        unsigned char countBytes[2];
        if (!file.read(at, countBytes, 2)) return std::nullopt;
        const std::uint32_t entries = u16(countBytes);
        if (entries == 0 || entries > kMaxEntries) return std::nullopt;
        std::vector<unsigned char> table(12 * std::size_t{entries} + 4);
        if (!file.read(at + 2, table.data(), table.size())) return std::nullopt;
        std::vector<std::uint64_t> stripOffsets, stripCounts, tileOffsets, tileCounts, subImages, scratch;
        sha.update(reinterpret_cast<const unsigned char*>("IFD"), 3);
        for (std::uint32_t e = 0; e < entries; ++e) {
            const unsigned char* entry = table.data() + 12 * std::size_t{e};
            if (!tiffTagLeftOut(u16(entry))) {
                const std::uint64_t width = tiffTypeWidth(u16(entry + 2));
                const std::uint64_t bytes = width * u32(entry + 4);
                if (width == 0) return std::nullopt;
                sha.update(entry, 8);  // number, type, count
                if (bytes <= 4) {
                    sha.update(entry + 8, static_cast<std::size_t>(bytes));
                } else if (!file.stream(u32(entry + 8), bytes,
                                        [&](const unsigned char* p, std::size_t n) { sha.update(p, n); })) {
                    return std::nullopt;
                }
            }
            std::vector<std::uint64_t>* into = nullptr;
            switch (u16(entry)) {
                case 273: into = &stripOffsets; break;
                case 279: into = &stripCounts; break;
                case 324: into = &tileOffsets; break;
                case 325: into = &tileCounts; break;
                case 330: into = &subImages; break;
                default: break;
            }
            if (into && !values(entry, *into)) return std::nullopt;
        }
        for (const auto& [offsets, counts] : {std::pair{&stripOffsets, &stripCounts}, std::pair{&tileOffsets, &tileCounts}}) {
            if (offsets->size() != counts->size()) return std::nullopt;
            for (std::size_t k = 0; k < offsets->size(); ++k) {
                if (!file.inside((*offsets)[k], (*counts)[k])) return std::nullopt;
                data.emplace_back((*offsets)[k], (*counts)[k]);
            }
        }
        directories.insert(directories.end(), subImages.begin(), subImages.end());
        directories.push_back(u32(table.data() + 12 * std::size_t{entries}));
    }
    if (data.empty()) return std::nullopt;
    return data;
}

bool hashTiff(const AtOffsets& file, PayloadSha256& sha) {
    const auto data = tiffImageData(file, sha);
    if (!data) return false;
    for (const auto& [offset, length] : *data)
        if (!file.stream(offset, length, [&](const unsigned char* p, std::size_t n) { sha.update(p, n); }))
            return false;
    return true;
}

// A Fujifilm RAF: the embedded JPEG (all but its metadata segments), then
// the raw data, both where the header places them.
bool hashRaf(const AtOffsets& file, PayloadSha256& sha) {
    unsigned char header[108];
    if (!file.read(0, header, sizeof header)) return false;
    const std::uint64_t jpegAt = bigEndian32(header + 84), jpegLength = bigEndian32(header + 88);
    const std::uint64_t rawAt = bigEndian32(header + 100), rawLength = bigEndian32(header + 104);
    if (jpegLength == 0 || rawLength == 0 || !file.inside(jpegAt, jpegLength) || !file.inside(rawAt, rawLength))
        return false;
    JpegSegments scans;
    if (!file.stream(jpegAt, jpegLength, [&](const unsigned char* p, std::size_t n) { scans.feed(p, n, sha); }) ||
        !scans.done())
        return false;
    return file.stream(rawAt, rawLength, [&](const unsigned char* p, std::size_t n) { sha.update(p, n); });
}

enum class Form { sniffing, boxes, jpeg, tiff, raf, unknown };

constexpr std::size_t kSniffBytes = 16;

Form formOf(const std::vector<unsigned char>& head) {
    const auto starts = [&head](std::string_view magic, std::size_t at = 0) {
        return head.size() >= at + magic.size() && std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
    };
    if (starts("\xFF\xD8\xFF")) return Form::jpeg;
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return Form::tiff;
    if (starts("FUJIFILMCCD-RAW ")) return Form::raf;
    for (const char* type : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid"})
        if (starts(type, 4)) return Form::boxes;
    return Form::unknown;
}

}  // namespace

struct MediaPayload::State {
    Form form = Form::sniffing;
    std::vector<unsigned char> head;
    PayloadSha256 sha;
    JpegSegments jpeg;
    TopLevelBoxes boxes;
    bool finished = false;

    void feed(const unsigned char* data, std::size_t size) {
        switch (form) {
            case Form::jpeg: jpeg.feed(data, size, sha); break;
            case Form::boxes: boxes.feed(data, size); break;
            default: break;  // told from the open file, or not at all
        }
    }
    void decide() {
        form = formOf(head);
        feed(head.data(), head.size());
        head.clear();
        head.shrink_to_fit();
    }
};

MediaPayload::MediaPayload() : state_(std::make_unique<State>()) {}
MediaPayload::~MediaPayload() = default;
MediaPayload::MediaPayload(MediaPayload&&) noexcept = default;
MediaPayload& MediaPayload::operator=(MediaPayload&&) noexcept = default;

void MediaPayload::reset() { state_ = std::make_unique<State>(); }

void MediaPayload::update(const unsigned char* data, std::size_t size) {
    State& s = *state_;
    if (s.finished || size == 0) return;
    if (s.form == Form::sniffing) {
        const std::size_t take = std::min(kSniffBytes - s.head.size(), size);
        s.head.insert(s.head.end(), data, data + take);
        data += take;
        size -= take;
        if (s.head.size() < kSniffBytes) return;
        s.decide();
    }
    s.feed(data, size);
}

MediaDigest MediaPayload::finish(int fd) {
    State& s = *state_;
    if (s.finished) return {};
    s.finished = true;
    if (s.form == Form::sniffing) s.decide();
    bool told = false;
    switch (s.form) {
        case Form::jpeg: told = s.jpeg.done(); break;
        case Form::boxes: told = s.boxes.finish(s.sha); break;
        case Form::tiff:
        case Form::raf: {
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) break;
            const AtOffsets file(fd, static_cast<std::uint64_t>(st.st_size));
            told = s.form == Form::tiff ? hashTiff(file, s.sha) : hashRaf(file, s.sha);
            break;
        }
        default: break;
    }
    if (!told) return {};
    const auto digest = s.sha.finish();
    if (!digest) return {};
    return MediaDigest{*digest, MediaDigest::Of::invariant};
}

MediaDigest MediaPayload::ofFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    MediaDigest out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        MediaPayload media;
        std::vector<unsigned char> block(1 << 20);
        bool whole = true;
        for (;;) {
            const ssize_t n = ::read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) whole = false;
            if (n <= 0) break;
            media.update(block.data(), static_cast<std::size_t>(n));
        }
        if (whole) out = media.finish(fd);
    }
    ::close(fd);
    return out;
}

}  // namespace ferrow
