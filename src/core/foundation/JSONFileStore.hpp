#pragma once
// Load, update and save of one file holding a JSON object. Updates are
// serialised by the file's lock, rewrite the file atomically with indent 2,
// and set a file that no longer parses aside before rebuilding it. The store
// caches nothing: every load reads the file again.

#include <filesystem>
#include <functional>
#include <optional>

#include "foundation/JSONValue.hpp"
#include "foundation/Result.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow {

class JSONFileStore {
public:
    using Mutation = std::function<void(JSONObject&)>;

    // `access`: who may read the file when this store writes it; a file that
    // holds a secret or a token is the owner's alone.
    explicit JSONFileStore(std::filesystem::path path, SafeWrite::Access access = SafeWrite::Access::followUmask)
        : path_(std::move(path)), access_(access) {}

    // The preferences file "prefs.json" in the settings folder (AppPaths:
    // the user's configuration folder, or a sandboxed run's support folder);
    // it can hold tokens (the log server's), so it is the owner's alone (0600).
    static JSONFileStore preferences(const std::filesystem::path& settingsFolder);

    const std::filesystem::path& path() const { return path_; }
    SafeWrite::Access access() const { return access_; }

    // The file's object, read without the lock; an empty object when the file
    // is missing, cannot be read or does not hold a JSON object.
    JSONObject load() const;

    // Under the file's lock, and its lock file's advisory lock against other
    // processes ("<name>.lock" beside it): sets a corrupt file aside, loads, runs the
    // mutation and rewrites the file (also when nothing changed). Fails,
    // leaving the file untouched, when the file exists but cannot be read, or
    // does not parse and cannot be set aside: rebuilding it from the mutation
    // alone would lose its content. Also fails when the rewrite itself failed.
    Result<void> update(const Mutation& mutation) const;

    // Under the same locks as update: when the file holds something that no
    // longer parses, sets it aside and rewrites it as an empty object.
    // Returns the set-aside copy's path; none when there was nothing to set
    // aside or no copy could be made (the file is then left as it is).
    [[nodiscard]] std::optional<std::filesystem::path> setAsideIfCorrupt() const;

    // Writes the object with indent 2, atomically, without the lock and
    // without a set-aside.
    Result<void> save(const JSONObject& object) const;

    // True when the text is a JSON object: the test for set-aside.
    [[nodiscard]] static bool parsesAsObject(std::string_view text);

private:
    // Under the locks: the file's object to rebuild from, after setting a
    // corrupt file aside (its copy into `setAsideCopy`); fails when rewriting
    // would lose content that exists nowhere else.
    Result<JSONObject> loadForRewrite(std::filesystem::path* setAsideCopy) const;

    std::filesystem::path path_;
    SafeWrite::Access access_;
};

}  // namespace ferrow
