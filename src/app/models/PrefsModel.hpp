#pragma once
// The preferences: the one file ("prefs.json" in the settings folder) every
// setting is read from and written to. It owns the choice of that file;
// others read the stored object and write through the actions below, each of
// which says whether the write was stored. Main thread; the file itself has
// its own lock for the runs that read it from theirs.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/JSONFileStore.hpp"
#include "foundation/Result.hpp"
#include "platform/AppPaths.hpp"
#include "app/base/Changed.hpp"

namespace ferrow {

class PrefsModel {
public:
    // Raised by every action that changes what the views show.
    const Changed& changes() const { return changed_; }

    // A line for the in-app log ("fail"), with its time.
    using Log = std::function<void(const std::string& text, const std::string& tag)>;

    // `paths` is read at every call: start-up sets it after the model is made.
    explicit PrefsModel(const AppPaths& paths, Log log = {}) : paths_(paths), log_(std::move(log)) {}
    PrefsModel(const PrefsModel&) = delete;
    PrefsModel& operator=(const PrefsModel&) = delete;

    // Start-up: the file every setting goes to.
    void use(JSONFileStore store) {
        const auto notice = changed_.notice();
        store_ = std::move(store);
    }

    // The file start-up chose, else "prefs.json" in the settings folder;
    // none with neither (a model in a test that needs none).
    [[nodiscard]] std::optional<JSONFileStore> file() const;
    // The same for the helpers that take a store (none: "prefs.json" in the
    // settings folder as it is).
    [[nodiscard]] JSONFileStore store() const;

    // The support and log folders the stores beside the preferences live in.
    const AppPaths& paths() const { return paths_; }

    // The preferences as stored now; empty without a file.
    [[nodiscard]] JSONObject load() const;

    // One write under the file's lock; the error when it could not be
    // stored, or when there is no file.
    [[nodiscard]] Result<void> update(const JSONFileStore::Mutation& mutation);
    [[nodiscard]] Result<void> set(std::string_view key, JSONValue value);
    [[nodiscard]] Result<void> remove(std::string_view key);
    // Stores a setting the pilot changed: a failed write is told in the
    // app's log. Without a file (a test that needs none) nothing is stored
    // and nothing said.
    void save(const JSONFileStore::Mutation& mutation);

    // A file that no longer parses is moved aside (start-up, before anything
    // reads it); the copy's path, none when nothing was moved.
    [[nodiscard]] std::optional<std::filesystem::path> setAsideIfCorrupt() const;

private:
    const AppPaths& paths_;
    Log log_;
    std::optional<JSONFileStore> store_;
    Changed changed_;
};

}  // namespace ferrow
