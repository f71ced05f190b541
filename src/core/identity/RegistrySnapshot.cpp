/*
 * Reads a snapshot folder into one value, or gives none when a required part is absent or
 * malformed. The header is decoded into a private structure first, so a snapshot is filled only
 * after the header has passed its checks. The registry text is not parsed here, only its path is
 * passed on, while the unit details are decoded at once.
 */
#include "identity/RegistrySnapshot.hpp"

#include <algorithm>
#include <system_error>

#include "foundation/JSONValue.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow {

namespace {

struct Header {
    std::int64_t version = 0;
    std::string written;
    std::vector<std::string> editors;
};

std::optional<Header> decodeHeader(const std::string& bytes) {
    const std::optional<JSONValue> parsed = JSONValue::parse(bytes);
    if (!parsed) return std::nullopt;
    const JSONObject* object = parsed->objectValue();
    if (!object) return std::nullopt;
    Header header;
    const JSONValue* version = object->get("version");
    if (!version || !version->intValue()) return std::nullopt;
    header.version = *version->intValue();
    // A missing or null member keeps its default, but one of the wrong type rejects the whole
    // header.
    if (const JSONValue* written = object->get("written"); written && !written->isNull()) {
        if (!written->stringValue()) return std::nullopt;
        header.written = *written->stringValue();
    }
    if (const JSONValue* editors = object->get("editors"); editors && !editors->isNull()) {
        const JSONArray* array = editors->arrayValue();
        if (!array) return std::nullopt;
        for (const JSONValue& e : *array) {
            // One entry that is not a text rejects the header, so a partial editor list is never
            // returned.
            if (!e.stringValue()) return std::nullopt;
            header.editors.push_back(*e.stringValue());
        }
    }
    return header;
}

}  // namespace

std::optional<RegistrySnapshot> RegistrySnapshot::load(const std::filesystem::path& dir) {
    std::error_code ec;
    const std::filesystem::path registry = dir / "fleet-registry.zsh";
    // The error_code overload reports failure by returning false instead of throwing, so a folder
    // that cannot be examined counts as having no snapshot.
    if (!std::filesystem::exists(registry, ec)) return std::nullopt;
    const SafeWrite::FileRead header = SafeWrite::readFile(dir / "snapshot.json");
    if (header.status != SafeWrite::ReadStatus::ok) return std::nullopt;
    const std::optional<Header> decoded = decodeHeader(header.bytes);
    if (!decoded) return std::nullopt;

    RegistrySnapshot snapshot;
    snapshot.version = decoded->version;
    snapshot.written = decoded->written;
    snapshot.editors = decoded->editors;
    snapshot.registryPath = registry;
    if (const SafeWrite::FileRead meta = SafeWrite::readFile(dir / "fleet-registry-meta.json"); meta.status == SafeWrite::ReadStatus::ok) {
        // Unit details that fail to decode leave the default in place and do not reject the
        // snapshot.
        if (auto file = FleetMetaFile::decode(meta.bytes)) snapshot.meta = std::move(*file);
    }
    return snapshot;
}

bool RegistrySnapshot::canEdit(const std::string& pilotID) const {
    // The match is exact and case-sensitive; an empty editor list allows nobody.
    return std::find(editors.begin(), editors.end(), pilotID) != editors.end();
}

}  // namespace ferrow
