/*
 * Reads and writes the settings through a store picked at each call: the one given at start-up,
 * else the one in the settings folder as it is then. Every write passes through update, which
 * returns an error when there is no file; save turns a failed write into a log line instead of
 * returning it.
 */
#include "app/models/PrefsModel.hpp"

#include <string>

#include "foundation/ClockText.hpp"

namespace ferrow {

std::optional<JSONFileStore> PrefsModel::file() const {
    if (store_) return store_;
    if (paths_.settingsFolder().empty()) return std::nullopt;
    return JSONFileStore::preferences(paths_.settingsFolder());
}

JSONFileStore PrefsModel::store() const {
    return store_ ? *store_ : JSONFileStore::preferences(paths_.settingsFolder());
}

JSONObject PrefsModel::load() const {
    const auto chosen = file();
    return chosen ? chosen->load() : JSONObject{};
}

Result<void> PrefsModel::update(const JSONFileStore::Mutation& mutation) {
    const auto notice = changed_.notice();
    const auto chosen = file();
    if (!chosen) return Error{0, "no preferences file"};
    return chosen->update(mutation);
}

Result<void> PrefsModel::set(std::string_view key, JSONValue value) {
    const auto notice = changed_.notice();
    // The mutation borrows `value`, so it has to run before this call returns.
    return update([key = std::string(key), &value](JSONObject& object) { object.set(key, value); });
}

Result<void> PrefsModel::remove(std::string_view key) {
    const auto notice = changed_.notice();
    return update([key = std::string(key)](JSONObject& object) { object.remove(key); });
}

void PrefsModel::save(const JSONFileStore::Mutation& mutation) {
    // Asked first, because update would report the missing file as an error and it would be
    // logged.
    if (!file()) return;
    if (const Result<void> saved = update(mutation); !saved && log_)
        log_(ClockText::prefix() + "Settings not saved — " + saved.error().message, "fail");
}

std::optional<std::filesystem::path> PrefsModel::setAsideIfCorrupt() const {
    const auto chosen = file();
    return chosen ? chosen->setAsideIfCorrupt() : std::nullopt;
}

}  // namespace ferrow
