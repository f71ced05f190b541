/*
 * Keeps a JSON object in a file and reads it anew for each operation. update and setAsideIfCorrupt
 * hold the in-process lock and then the cross-process one from the read in loadForRewrite to the
 * write in save, so no writer that takes the same locks can slip in between. load and save take no
 * lock themselves.
 */
#include "foundation/JSONFileStore.hpp"

#include <mutex>

#include "foundation/FileLocks.hpp"
#include "foundation/UnicodeText.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow {

bool JSONFileStore::parsesAsObject(std::string_view text) {
    return parseJSONObject(text).has_value();
}

JSONObject JSONFileStore::load() const {
    SafeWrite::FileRead read = SafeWrite::readFile(path_);
    if (read.status != SafeWrite::ReadStatus::ok) return {};
    auto object = parseJSONObject(UnicodeText::decodeUTF8Lossy(read.bytes));
    return object ? std::move(*object) : JSONObject{};
}

Result<JSONObject> JSONFileStore::loadForRewrite(std::filesystem::path* setAsideCopy) const {
    // One read serves both the set-aside test and the load.
    SafeWrite::FileRead read = SafeWrite::readFile(path_);
    if (read.status == SafeWrite::ReadStatus::failed) return Error::fromErrno(read.error, "read " + path_.string());

    JSONObject object;
    // A missing or zero-length file gives an empty object and no copy, since there is no content
    // to lose.
    if (read.status == SafeWrite::ReadStatus::ok && !read.bytes.empty()) {
        auto parsed = parseJSONObject(UnicodeText::decodeUTF8Lossy(read.bytes));
        if (parsed) {
            object = std::move(*parsed);
        } else {
            // The copy gets the bytes as read, not the lossily decoded text, so nothing is altered
            // in it.
            auto copy = SafeWrite::setAside(path_, read.bytes);
            if (!copy) {
                return Error{copy.error().code, "set aside " + path_.string() + ": " + copy.error().message};
            }
            if (setAsideCopy) *setAsideCopy = std::move(copy).value();
        }
    }
    return object;
}

Result<void> JSONFileStore::update(const Mutation& mutation) const {
    std::lock_guard<std::recursive_mutex> guard(FileLocks::lock(path_));
    // Other processes (a diagnostic copy of the app, the engine driver)
    // update the same files.
    const FileLocks::AcrossProcesses across(path_);
    Result<JSONObject> object = loadForRewrite(nullptr);
    if (!object) return object.error();
    mutation(*object);
    return save(*object);
}

std::optional<std::filesystem::path> JSONFileStore::setAsideIfCorrupt() const {
    std::lock_guard<std::recursive_mutex> guard(FileLocks::lock(path_));
    const FileLocks::AcrossProcesses across(path_);
    std::filesystem::path copy;
    Result<JSONObject> object = loadForRewrite(&copy);
    // copy stays empty when the file parsed, was empty or was missing.
    if (!object || copy.empty()) return std::nullopt;
    // Empty: the next reader starts afresh, and no second copy is made. A
    // rewrite that fails leaves the corrupt file, already copied aside.
    (void)save(*object);
    return copy;
}

Result<void> JSONFileStore::save(const JSONObject& object) const {
    auto written = SafeWrite::atomic(object.dumps(2), path_, access_);
    if (!written) return Error{written.error().code, "write " + path_.string() + ": " + written.error().message};
    return {};
}

JSONFileStore JSONFileStore::preferences(const std::filesystem::path& settingsFolder) {
    return JSONFileStore(settingsFolder / "prefs.json", SafeWrite::Access::ownerOnly);
}

}  // namespace ferrow
