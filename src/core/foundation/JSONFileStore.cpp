#include "foundation/JSONFileStore.hpp"

#include <mutex>

#include "foundation/FileLocks.hpp"
#include "foundation/PyCompat.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow {

bool JSONFileStore::parsesAsObject(std::string_view text) {
    return parseJSONObject(text).has_value();
}

JSONObject JSONFileStore::load() const {
    SafeWrite::FileRead read = SafeWrite::readFile(url_);
    if (read.status != SafeWrite::ReadStatus::ok) return {};
    auto object = parseJSONObject(PyCompat::decodeUTF8Lossy(read.bytes));
    return object ? std::move(*object) : JSONObject{};
}

bool JSONFileStore::update(const Mutation& mutation) const {
    std::lock_guard<std::recursive_mutex> guard(FileLocks::lock(url_));

    // One read serves both the set-aside test and the load.
    SafeWrite::FileRead read = SafeWrite::readFile(url_);
    if (read.status == SafeWrite::ReadStatus::failed) return false;

    JSONObject object;
    if (read.status == SafeWrite::ReadStatus::ok && !read.bytes.empty()) {
        auto parsed = parseJSONObject(PyCompat::decodeUTF8Lossy(read.bytes));
        if (parsed) {
            object = std::move(*parsed);
        } else if (!SafeWrite::setAside(url_, read.bytes)) {
            return false;
        }
    }

    mutation(object);
    return save(object);
}

bool JSONFileStore::save(const JSONObject& object) const {
    return SafeWrite::atomic(object.dumps(2), url_);
}

}  // namespace ferrow
