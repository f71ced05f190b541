/*
 * Saves the per-file proof of a stamped copy as one JSON document and loads it again. Paired
 * helpers turn digests, identities and rewrite records into JSON and back; each pair must change
 * together, because reading goes by exact kind names, key names and array positions. Writing
 * passes entries to a sink in pieces, while reading parses the whole text and gives up the entire
 * record at the first entry that does not fit. Writing must come after the stamping, since it
 * takes each file's current identity as the stamped one.
 */
#include "engine/copy/StampedProof.hpp"

#include <charconv>
#include <unordered_set>

#include "foundation/ASCII.hpp"
#include "foundation/ContentHash.hpp"
#include <fstream>
#include <sstream>

#include "foundation/JSONValue.hpp"
#include "foundation/SafeWrite.hpp"
#include "foundation/UTF8.hpp"
#include "foundation/UnicodeText.hpp"

namespace ferrow::StampedProof {

namespace {

// The invariant digest's kind names its version: an older kind ("payload",
// the media payload alone) does not read back.
std::string mediaKind(MediaDigest::Of of) {
    switch (of) {
        case MediaDigest::Of::whole: return "whole";
        case MediaDigest::Of::invariant: return "invariant-2";
        case MediaDigest::Of::unknown: break;
    }
    return "unknown";
}

JSONObject mediaJSON(const MediaDigest& media) {
    return JSONObject{{"of", mediaKind(media.of)}, {"sha256", ASCII::lowerHex(media.sha256.data(), media.sha256.size())}};
}

// Accepts just the kind names mediaKind writes, with exactly 64 hex characters for the 32 digest
// bytes. A null value, a missing key or another kind gives none.
std::optional<MediaDigest> mediaOf(const JSONValue* value) {
    const JSONObject* object = value ? value->objectValue() : nullptr;
    if (!object) return std::nullopt;
    const std::optional<std::string> of = object->getString("of");
    const std::optional<std::string> hex = object->getString("sha256");
    if (!of || !hex || hex->size() != 64) return std::nullopt;
    MediaDigest media;
    if (*of == "whole") {
        media.of = MediaDigest::Of::whole;
    } else if (*of == "invariant-2") {
        media.of = MediaDigest::Of::invariant;
    } else if (*of != "unknown") {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 32; ++i) {
        unsigned value = 0;
        // Two characters make one byte, so "4f" gives 79. The end check is needed because
        // from_chars stops quietly at the first character that is no digit: "4g" yields 4 without
        // an error but ends one character early.
        const auto [end, error] = std::from_chars(hex->data() + 2 * i, hex->data() + 2 * i + 2, value, 16);
        if (error != std::errc() || end != hex->data() + 2 * i + 2) return std::nullopt;
        media.sha256[i] = static_cast<std::uint8_t>(value);
    }
    return media;
}

// Position alone tells the five values apart, and identityOf reads them back in this same order.
// Each is decimal text, which number() parses into the field's own type.
JSONArray identityJSON(const FileIdentity& id) {
    return JSONArray{std::to_string(id.device), std::to_string(id.inode), std::to_string(id.size),
                     std::to_string(id.mtimeNs), std::to_string(id.ctimeNs)};
}

// The text must be used up to its last character: "12a" parses to 12 but stops before the letter,
// and is refused. Empty text and a value too large for the target type are refused as well.
template <class Number>
bool number(const JSONValue& value, Number& out) {
    const std::string* text = value.stringValue();
    if (!text || text->empty()) return false;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), out);
    return error == std::errc() && end == text->data() + text->size();
}

std::optional<FileIdentity> identityOf(const JSONValue* value) {
    const JSONArray* parts = value ? value->arrayValue() : nullptr;
    if (!parts || parts->size() != 5) return std::nullopt;
    FileIdentity id;
    if (!number((*parts)[0], id.device) || !number((*parts)[1], id.inode) || !number((*parts)[2], id.size) ||
        !number((*parts)[3], id.mtimeNs) || !number((*parts)[4], id.ctimeNs))
        return std::nullopt;
    return id;
}

// Without a hash both digest keys are left out, which rewriteOf reads back as a stamp with no
// digests.
JSONObject rewriteJSON(const StampedFile& stamp) {
    JSONObject out{{"file", identityJSON(stamp.file)}, {"media", mediaJSON(stamp.media)}};
    if (stamp.hash) {
        out.set("sha256", stamp.hash->sha256Text());
        out.set("md5", stamp.hash->md5Text());
    }
    return out;
}

// A rewrite's record; none when it does not read whole.
std::optional<StampedFile> rewriteOf(const JSONValue& value) {
    const JSONObject* object = value.objectValue();
    if (!object) return std::nullopt;
    const std::optional<FileIdentity> file = identityOf(object->get("file"));
    const std::optional<MediaDigest> media = mediaOf(object->get("media"));
    if (!file || !media) return std::nullopt;
    StampedFile stamp{*file, std::nullopt, *media};
    const std::optional<std::string> sha256 = object->getString("sha256");
    const std::optional<std::string> md5 = object->getString("md5");
    // Both digests or neither: one alone means a damaged entry, not a stamp without digests.
    if (sha256 || md5) {
        if (!sha256 || !md5) return std::nullopt;
        stamp.hash = PackedContentHash::of(ContentHash{*sha256, *md5});
        if (!stamp.hash) return std::nullopt;
    }
    return stamp;
}

}  // namespace

std::string fileName(std::string_view dcim) { return "." + std::string(dcim) + ".stamped-proof.json"; }

Result<void> write(const std::filesystem::path& staging, const std::filesystem::path& localDCIM,
                   std::string_view dcim, std::string_view fingerprint,
                   const std::map<std::string, ProvenContent>& proven,
                   const std::map<std::string, StampedFile>& rewritten) {
    // The record goes to the disk as it is made, one file's entry at a time:
    // a card of tens of thousands of files never has its record held whole,
    // neither as values nor as text.
    return SafeWrite::atomicWritten(
        [&](const SafeWrite::Sink& put) -> Result<void> {
            constexpr std::size_t kPiece = 64 * 1024;
            std::string text = "{\"version\": " + std::to_string(kVersion) + ", \"fingerprint\": ";
            UnicodeText::appendJSONString(text, fingerprint);
            text += ", \"files\": {";
            // Two keys name one file only when they differ in their Unicode
            // form, which plain ASCII names cannot: the canonical forms are
            // kept once a name that is not plain ASCII comes.
            std::unordered_set<std::string> canonical;
            bool first = true;
            for (const auto& [rel, content] : proven) {
                const std::optional<FileIdentity> now = FileIdentity::of(localDCIM / rel);
                if (!now) continue;  // a file gone from the copy is not vouched for
                if (!utf8::isASCII(rel) || !canonical.empty()) {
                    // Plain ASCII names have to be in the set too, since another name can
                    // normalise to ASCII: the Kelvin sign U+212A becomes the letter K, and would
                    // then clash with a file already written under that letter.
                    if (canonical.empty()) {
                        // Every name written before this one was plain ASCII.
                        for (const auto& [earlier, unused] : proven) {
                            if (earlier == rel) break;
                            if (FileIdentity::of(localDCIM / earlier)) canonical.insert(earlier);
                        }
                    }
                    // An é stored as U+00E9 and one stored as e plus U+0301 both become U+00E9, so
                    // the second insert fails and the write ends in an error. A name that is not
                    // valid UTF-8 is compared by its raw bytes.
                    if (!canonical.insert(utf8::isValid(rel) ? UnicodeText::nfc(rel) : rel).second)
                        return Error{0, "two file names of " + std::string(dcim) + "/ differ only in their Unicode form"};
                }
                // "proved" is the staged file that held the card's bytes, "stamped" the one there
                // now. When the two are equal the stamping left the file alone, and StampedResume
                // then compares it whole with the card.
                JSONObject entry{{"sha256", content.hash.sha256Text()},
                                 {"md5", content.hash.md5Text()},
                                 {"media", mediaJSON(content.media)},
                                 {"proved", identityJSON(content.staged)},
                                 {"stamped", identityJSON(*now)}};
                if (const auto stamp = rewritten.find(rel); stamp != rewritten.end())
                    entry.set("rewrite", rewriteJSON(stamp->second));
                // The flag drops only once an entry is added, so a skipped file at the start
                // leaves no stray comma.
                if (!first) text += ", ";
                first = false;
                UnicodeText::appendJSONString(text, rel);
                text += ": ";
                text += entry.dumps();
                // Tested after a full entry, so the buffer can pass 64 KiB by part of one entry; a
                // smaller rest goes out with the closing braces.
                if (text.size() >= kPiece) {
                    if (!put(text)) return {};  // the write's own error is told
                    text.clear();
                }
            }
            text += "}}";
            put(text);
            return {};
        },
        staging / fileName(dcim));
}

std::optional<std::map<std::string, File>> read(const std::filesystem::path& staging, std::string_view dcim,
                                                std::string_view fingerprint) {
    std::ifstream in(staging / fileName(dcim), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    const std::optional<JSONValue> parsed = JSONValue::parse(text.str());
    const JSONObject* record = parsed ? parsed->objectValue() : nullptr;
    if (!record || record->getString("fingerprint") != std::string(fingerprint)) return std::nullopt;
    // A record of another form proves nothing this run can check.
    if (record->getInt("version") != std::optional<std::int64_t>(kVersion)) return std::nullopt;
    const JSONValue* filesValue = record->get("files");
    const JSONObject* files = filesValue ? filesValue->objectValue() : nullptr;
    if (!files) return std::nullopt;
    std::map<std::string, File> out;
    for (const auto& [rel, value] : files->items) {
        const JSONObject* entry = value.objectValue();
        if (!entry) return std::nullopt;
        const std::optional<std::string> sha256 = entry->getString("sha256");
        const std::optional<std::string> md5 = entry->getString("md5");
        const std::optional<FileIdentity> proved = identityOf(entry->get("proved"));
        const std::optional<FileIdentity> stamped = identityOf(entry->get("stamped"));
        const std::optional<MediaDigest> media = mediaOf(entry->get("media"));
        if (!sha256 || !md5 || !proved || !stamped || !media) return std::nullopt;
        const std::optional<PackedContentHash> hash = PackedContentHash::of(ContentHash{*sha256, *md5});
        if (!hash) return std::nullopt;
        File file{ProvenContent{*hash, *proved, *media}, *stamped, std::nullopt};
        // No rewrite key means the stamping left the file as it was. A key that does not read must
        // fail the whole record, or a rewritten file would pass for an untouched one.
        if (const JSONValue* rewrite = entry->get("rewrite")) {
            file.rewrite = rewriteOf(*rewrite);
            if (!file.rewrite) return std::nullopt;
        }
        out.emplace(rel, std::move(file));
    }
    return out;
}

void forget(const std::filesystem::path& staging, std::string_view dcim) {
    // The error code keeps remove from throwing; a record already gone is no error, and a failed
    // removal goes unreported.
    std::error_code ec;
    std::filesystem::remove(staging / fileName(dcim), ec);
}

}  // namespace ferrow::StampedProof
