#pragma once
// Load, update and save of one file holding a JSON object. Updates are
// serialised by the file's lock, rewrite the file atomically with indent 2,
// and set a file that no longer parses aside before rebuilding it. The store
// caches nothing: every load reads the file again.

#include <filesystem>
#include <functional>

#include "foundation/JSONValue.hpp"

namespace ferrow {

class JSONFileStore {
public:
    using Mutation = std::function<void(JSONObject&)>;

    explicit JSONFileStore(std::filesystem::path url) : url_(std::move(url)) {}

    const std::filesystem::path& url() const { return url_; }

    // The file's object, read without the lock; an empty object when the file
    // is missing, cannot be read or does not hold a JSON object.
    JSONObject load() const;

    // Under the file's lock: sets a corrupt file aside, loads, runs the
    // mutation and rewrites the file (also when nothing changed). Returns
    // false, leaving the file untouched, when the file exists but cannot be
    // read, or does not parse and cannot be set aside: rebuilding it from the
    // mutation alone would lose its content. Also false when the rewrite
    // itself failed.
    bool update(const Mutation& mutation) const;

    // Writes the object with indent 2, atomically, without the lock and
    // without a set-aside.
    bool save(const JSONObject& object) const;

    // True when the text is a JSON object: the test for set-aside.
    static bool parsesAsObject(std::string_view text);

private:
    std::filesystem::path url_;
};

}  // namespace ferrow
