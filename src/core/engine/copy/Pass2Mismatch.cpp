/*
 * Carries a list of differing files from one run to the next: write stores it as a JSON array
 * under "files", and discard later reads it, deletes those files from the copy and drops the list.
 */
#include "engine/copy/Pass2Mismatch.hpp"

#include <system_error>

#include "engine/shared/CardFiles.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow::Pass2Mismatch {

namespace {

namespace fs = std::filesystem;

// A path below the DCIM folder's copy: "<dcim>/" then plain components.
bool staysInCopy(const std::string& rel, std::string_view dcim) {
    const std::string prefix = std::string(dcim) + "/";
    if (rel.compare(0, prefix.size(), prefix) != 0 || rel.size() == prefix.size()) return false;
    // "DCIM/100MEDIA/A.JPG" passes, while "DCIM/../x" and "DCIM//x" are refused for their ".." and
    // "/" parts, so a note cannot name a path that climbs out of the copy.
    for (const auto& part : fs::path(rel.substr(prefix.size())))
        if (part.empty() || part == "." || part == ".." || part == "/") return false;
    return true;
}

}  // namespace

std::string fileName(std::string_view dcim) { return "." + std::string(dcim) + ".pass2-mismatch.json"; }

Result<void> write(const fs::path& stagingDir, std::string_view dcim, const std::vector<std::string>& files) {
    JSONArray list;
    for (const auto& f : files) list.push_back(f);
    return SafeWrite::atomic(JSONObject{{"files", std::move(list)}}.dumps(2), stagingDir / fileName(dcim));
}

std::vector<std::string> discard(const fs::path& stagingDir, std::string_view dcim) {
    const fs::path note = stagingDir / fileName(dcim);
    const auto read = SafeWrite::readFile(note);
    std::vector<std::string> removed;
    if (read.status != SafeWrite::ReadStatus::ok) return removed;
    if (const auto object = parseJSONObject(read.bytes)) {
        if (const JSONValue* files = object->get("files"); files && files->arrayValue()) {
            for (const JSONValue& value : *files->arrayValue()) {
                const std::string* rel = value.stringValue();
                if (!rel || !staysInCopy(*rel, dcim) || !CardFiles::isPlainFile(stagingDir / *rel)) continue;
                std::error_code ec;
                // This form of remove reports failure by returning false instead of throwing, so
                // only files that were deleted are returned.
                if (fs::remove(stagingDir / *rel, ec)) removed.push_back(*rel);
            }
        }
    }
    std::error_code ec;
    // The note goes last, so that a run cut short before this point finds it again and repeats the
    // removal.
    fs::remove(note, ec);
    return removed;
}

}  // namespace ferrow::Pass2Mismatch
