#include "foundation/JSONFileStore.hpp"

#include <mutex>

#include "foundation/FileLocks.hpp"
#include "foundation/TextRules.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow {

bool JSONFileStore::parsesAsObject(std::string_view text) {
    return parseJSONObject(text).has_value();
}

JSONObject JSONFileStore::load() const {
    SafeWrite::FileRead read = SafeWrite::readFile(url_);
    if (read.status != SafeWrite::ReadStatus::ok) return {};
    auto object = parseJSONObject(TextRules::decodeUTF8Lossy(read.bytes));
    return object ? std::move(*object) : JSONObject{};
}

std::optional<JSONObject> JSONFileStore::loadForRewrite(std::filesystem::path* setAsideCopy) const {
    // One read serves both the set-aside test and the load.
    SafeWrite::FileRead read = SafeWrite::readFile(url_);
    if (read.status == SafeWrite::ReadStatus::failed) return std::nullopt;

    JSONObject object;
    if (read.status == SafeWrite::ReadStatus::ok && !read.bytes.empty()) {
        auto parsed = parseJSONObject(TextRules::decodeUTF8Lossy(read.bytes));
        if (parsed) {
            object = std::move(*parsed);
        } else {
            std::optional<std::filesystem::path> copy = SafeWrite::setAside(url_, read.bytes);
            if (!copy) return std::nullopt;
            if (setAsideCopy) *setAsideCopy = std::move(*copy);
        }
    }
    return object;
}

bool JSONFileStore::update(const Mutation& mutation) const {
    std::lock_guard<std::recursive_mutex> guard(FileLocks::lock(url_));
    // Other processes (a diagnostic copy of the app, the engine driver)
    // update the same files.
    const FileLocks::AcrossProcesses across(url_);
    std::optional<JSONObject> object = loadForRewrite(nullptr);
    if (!object) return false;
    mutation(*object);
    return save(*object);
}

std::optional<std::filesystem::path> JSONFileStore::setAsideIfCorrupt() const {
    std::lock_guard<std::recursive_mutex> guard(FileLocks::lock(url_));
    const FileLocks::AcrossProcesses across(url_);
    std::filesystem::path copy;
    std::optional<JSONObject> object = loadForRewrite(&copy);
    if (!object || copy.empty()) return std::nullopt;
    save(*object);  // empty: the next reader starts afresh, and no second copy is made
    return copy;
}

bool JSONFileStore::save(const JSONObject& object) const {
    return SafeWrite::atomic(object.dumps(2), url_, access_);
}

JSONFileStore JSONFileStore::preferences(const std::filesystem::path& supportFolder) {
    return JSONFileStore(supportFolder / "prefs.json", SafeWrite::Access::ownerOnly);
}

}  // namespace ferrow
