#include "engine/copy/StampedResume.hpp"

#include <memory>

#include "engine/records/CardReread.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/ContentHash.hpp"
#include "foundation/PackedContentHash.hpp"
#include "foundation/StreamDigest.hpp"
#include "metadata/MediaPayload.hpp"

namespace ferrow::StampedResume {

namespace {

namespace fs = std::filesystem;

// What one read of the card file takes of it.
struct ResumedCardSide {
    PackedContentHash hash;
    MediaDigest media;
};

std::optional<ResumedCardSide> readCardSide(const fs::path& card, const std::string& rel,
                                            const std::function<bool()>& stopped, AlignedBuffer& buffer,
                                            std::optional<std::chrono::steady_clock::time_point> firstReadsEndedBy) {
    const bool apart = ProvenContent::mediaApart(rel);
    StreamDigest md5(StreamDigest::Kind::md5);
    MediaPayload payload;
    MediaDigest media;
    CardReread::Taker taker;
    taker.block = [&](const unsigned char* data, std::size_t size) {
        md5.update(data, size);
        if (apart) payload.update(data, size);
    };
    taker.end = [&](int fd) {
        if (apart) media = payload.finish(fd);
    };
    const CardReread::Reading reading = CardReread::read(card, rel, stopped, buffer, taker, firstReadsEndedBy);
    if (!reading.sha256) return std::nullopt;
    const std::optional<std::string> md5Text = md5.hex();
    if (!md5Text) return std::nullopt;
    const std::optional<PackedContentHash> hash = PackedContentHash::of(ContentHash{*reading.sha256, *md5Text});
    if (!hash) return std::nullopt;
    if (!apart) media.of = MediaDigest::Of::whole;  // its SHA-256, filled in by ProvenContent::of
    return ResumedCardSide{*hash, media};
}

}  // namespace

std::optional<Proven> prove(const fs::path& card, const fs::path& localDCIM, const std::string& rel,
                            const StampedProof::File& kept, const std::function<bool()>& stopped,
                            AlignedBuffer& buffer,
                            std::optional<std::chrono::steady_clock::time_point> firstReadsEndedBy) {
    const fs::path staged = localDCIM / rel;
    const std::optional<FileIdentity> before = FileIdentity::of(staged);
    if (!before || *before != kept.stamped) return std::nullopt;
    const std::optional<ResumedCardSide> cardSide = readCardSide(card, rel, stopped, buffer, firstReadsEndedBy);
    // A card file changed since the copy was proven is copied again.
    if (!cardSide || cardSide->hash.sha256 != kept.proven.hash.sha256) return std::nullopt;

    Proven proven{ProvenContent::of(cardSide->hash, *before, cardSide->media), std::nullopt};
    if (!ProvenContent::mediaApart(rel) || *before == kept.proven.staged) {
        // Not rewritten by the stamping: the card's bytes, whole.
        const std::optional<ContentHash> now = ContentHash::ofFile(staged, stopped);
        if (!now || PackedContentHash::of(*now) != std::optional<PackedContentHash>(cardSide->hash)) return std::nullopt;
    } else {
        // Stamped: still the very bytes the stamp left, and all that the
        // stamping does not mean to change is the card's. The file counts as
        // rewritten; its content is the card's.
        if (!kept.rewrite || !kept.rewrite->hash) return std::nullopt;
        const std::optional<StampedFile> now = StampedFile::read(staged);
        if (!now || now->file != *before || now->hash != kept.rewrite->hash) return std::nullopt;
        if (!now->media.known() || !now->media.agrees(cardSide->media)) return std::nullopt;
        proven.content.staged = kept.proven.staged;
        proven.stamped = *now;
    }
    // Nothing wrote to the staged file while it was read.
    if (FileIdentity::of(staged) != before) return std::nullopt;
    return proven;
}

}  // namespace ferrow::StampedResume
