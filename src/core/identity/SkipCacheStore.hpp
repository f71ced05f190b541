#pragma once
// The serial numbers the pilot declined to register
// ("serial-skip-cache.json"), so later card runs do not ask about them again.

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/Clock.hpp"
#include "foundation/JSONFileStore.hpp"

namespace ferrow {

struct SkipCacheStore {
    JSONFileStore store;
    Clock clock;

    SkipCacheStore(std::filesystem::path path, Clock clock)
        : store(std::move(path)), clock(std::move(clock)) {}

    // Records (or replaces in place) the serial's member of "skipped". A file
    // whose "skipped" is not an object is replaced by a fresh one. False when
    // the file could not be updated safely.
    [[nodiscard]] bool recordSkipped(std::string_view serial, std::string_view reason, std::string_view model,
                       std::string_view card) const;
    // The same with the member's "when" given (the card run's question
    // records the skip in UTC).
    [[nodiscard]] bool recordSkipped(std::string_view serial, std::string_view reason, std::string_view model,
                       std::string_view card, std::string_view when) const;

    // The file's object when it holds a "skipped" object, otherwise
    // {"version": 1, "skipped": {}} (not written).
    JSONObject load() const;

    // Deletes the file; errors are ignored.
    void clear() const;

    static JSONObject fresh();
};

}  // namespace ferrow
