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

// A JPEG stream: everything from the first SOS marker through the EOI that
// ends the image goes to the digest, marker segments between the scans
// (tables, further scans) included.
class JpegScans {
public:
    void feed(const unsigned char* p, std::size_t n, PayloadSha256& sha) {
        std::size_t i = 0;
        while (i < n && phase_ != Phase::done && phase_ != Phase::bad) {
            switch (phase_) {
                case Phase::segment: {
                    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - i));
                    if (hashing_) sha.update(p + i, take);
                    i += take;
                    left_ -= take;
                    if (left_ == 0) phase_ = code_ == 0xDA ? Phase::entropy : Phase::marker;
                    break;
                }
                case Phase::entropy: {
                    const void* ff = std::memchr(p + i, 0xFF, n - i);
                    const std::size_t end = ff ? static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - p) + 1 : n;
                    sha.update(p + i, end - i);
                    i = end;
                    if (ff) phase_ = Phase::entropyFF;
                    break;
                }
                default:
                    step(p[i], sha);
                    ++i;
                    break;
            }
        }
    }
    bool done() const { return phase_ == Phase::done; }

private:
    enum class Phase { soi0, soi1, marker, code, length0, length1, segment, entropy, entropyFF, done, bad };

    static bool standalone(unsigned char code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD7); }

    void step(unsigned char b, PayloadSha256& sha) {
        switch (phase_) {
            case Phase::soi0: phase_ = b == 0xFF ? Phase::soi1 : Phase::bad; return;
            case Phase::soi1: phase_ = b == 0xD8 ? Phase::marker : Phase::bad; return;
            case Phase::marker:
                if (b != 0xFF) {
                    phase_ = Phase::bad;
                    return;
                }
                if (hashing_) sha.update(&b, 1);
                phase_ = Phase::code;
                return;
            case Phase::entropyFF:
                sha.update(&b, 1);
                if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
                    phase_ = Phase::entropy;
                } else if (b != 0xFF) {
                    marker(b, sha, true);
                }
                return;
            case Phase::code:
                if (b == 0xFF) {  // fill
                    if (hashing_) sha.update(&b, 1);
                    return;
                }
                marker(b, sha, false);
                return;
            case Phase::length0:
                if (hashing_) sha.update(&b, 1);
                length_ = static_cast<std::uint32_t>(b) << 8;
                phase_ = Phase::length1;
                return;
            case Phase::length1:
                if (hashing_) sha.update(&b, 1);
                length_ |= b;
                if (length_ < 2) {
                    phase_ = Phase::bad;
                    return;
                }
                left_ = length_ - 2;
                phase_ = left_ > 0 ? Phase::segment : (code_ == 0xDA ? Phase::entropy : Phase::marker);
                return;
            default: return;
        }
    }

    // The marker `code` read (its 0xFF already fed, and `code` itself when
    // `fed`).
    void marker(unsigned char code, PayloadSha256& sha, bool fed) {
        if (code == 0xDA && !hashing_) {
            hashing_ = true;
            const unsigned char sos[2] = {0xFF, 0xDA};
            sha.update(sos, 2);
            fed = true;
        }
        if (hashing_ && !fed) sha.update(&code, 1);
        if (code == 0xD9) {
            phase_ = hashing_ ? Phase::done : Phase::bad;
        } else if (code == 0x00 || code == 0xD8) {
            phase_ = Phase::bad;
        } else if (standalone(code)) {
            phase_ = Phase::marker;
        } else {
            code_ = code;
            phase_ = Phase::length0;
        }
    }

    Phase phase_ = Phase::soi0;
    bool hashing_ = false;
    unsigned char code_ = 0;
    std::uint32_t length_ = 0;
    std::uint64_t left_ = 0;
};

// ISO base media boxes at the top level: the payload of each "mdat" goes to
// the digest.
class TopLevelBoxes {
public:
    void feed(const unsigned char* p, std::size_t n, PayloadSha256& sha) {
        std::size_t i = 0;
        while (i < n && phase_ != Phase::bad) {
            if (phase_ == Phase::header) {
                const std::size_t take = std::min(need_ - have_, n - i);
                std::memcpy(head_.data() + have_, p + i, take);
                have_ += take;
                i += take;
                if (have_ == need_) header();
                continue;
            }
            const std::size_t take = phase_ == Phase::toEnd
                                         ? n - i
                                         : static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - i));
            if (mdat_) sha.update(p + i, take);
            i += take;
            if (phase_ == Phase::body) {
                left_ -= take;
                if (left_ == 0) {
                    phase_ = Phase::header;
                    have_ = 0;
                    need_ = 8;
                }
            }
        }
    }
    // The stream ended at the end of a box (or inside the one that runs to
    // the end), and held media.
    bool complete() const {
        return sawMdat_ && ((phase_ == Phase::header && have_ == 0) || phase_ == Phase::toEnd);
    }

private:
    enum class Phase { header, body, toEnd, bad };

    void header() {
        if (have_ == 8) {
            for (int k = 4; k < 8; ++k)
                if (head_[k] < 0x20 || head_[k] > 0x7E) {
                    phase_ = Phase::bad;
                    return;
                }
            mdat_ = std::memcmp(head_.data() + 4, "mdat", 4) == 0;
            const std::uint32_t size = bigEndian32(head_.data());
            if (size == 1) {
                need_ = 16;
                return;
            }
            if (size == 0) {
                sawMdat_ = sawMdat_ || mdat_;
                phase_ = Phase::toEnd;
                return;
            }
            if (size < 8) {
                phase_ = Phase::bad;
                return;
            }
            begin(size - 8);
            return;
        }
        const std::uint64_t size = bigEndian64(head_.data() + 8);
        if (size < 16) {
            phase_ = Phase::bad;
            return;
        }
        begin(size - 16);
    }
    void begin(std::uint64_t body) {
        sawMdat_ = sawMdat_ || mdat_;
        left_ = body;
        if (left_ > 0) {
            phase_ = Phase::body;
        } else {
            have_ = 0;
            need_ = 8;
        }
    }

    Phase phase_ = Phase::header;
    std::array<unsigned char, 16> head_{};
    std::size_t have_ = 0, need_ = 8;
    std::uint64_t left_ = 0;
    bool mdat_ = false;
    bool sawMdat_ = false;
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

// The image strips and tiles of a TIFF's directories, as (offset, length)
// in the order the directories are linked (each directory's own, then the
// ones it links: its sub-images, then the next); none when the structure
// does not add up.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> tiffImageData(const AtOffsets& file) {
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
        for (std::uint32_t e = 0; e < entries; ++e) {
            const unsigned char* entry = table.data() + 12 * std::size_t{e};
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
    const auto data = tiffImageData(file);
    if (!data) return false;
    for (const auto& [offset, length] : *data)
        if (!file.stream(offset, length, [&](const unsigned char* p, std::size_t n) { sha.update(p, n); }))
            return false;
    return true;
}

// A Fujifilm RAF: the embedded JPEG's scans, then the raw data, both where
// the header places them.
bool hashRaf(const AtOffsets& file, PayloadSha256& sha) {
    unsigned char header[108];
    if (!file.read(0, header, sizeof header)) return false;
    const std::uint64_t jpegAt = bigEndian32(header + 84), jpegLength = bigEndian32(header + 88);
    const std::uint64_t rawAt = bigEndian32(header + 100), rawLength = bigEndian32(header + 104);
    if (jpegLength == 0 || rawLength == 0 || !file.inside(jpegAt, jpegLength) || !file.inside(rawAt, rawLength))
        return false;
    JpegScans scans;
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
    JpegScans jpeg;
    TopLevelBoxes boxes;
    bool finished = false;

    void feed(const unsigned char* data, std::size_t size) {
        switch (form) {
            case Form::jpeg: jpeg.feed(data, size, sha); break;
            case Form::boxes: boxes.feed(data, size, sha); break;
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
        case Form::boxes: told = s.boxes.complete(); break;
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
    return MediaDigest{*digest, MediaDigest::Of::payload};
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
