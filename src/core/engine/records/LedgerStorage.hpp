#pragma once
// The file rules both transfer ledgers share: how a ledger file is read, how
// it is rewritten under its lock, and how unscoped keys are adopted into a
// destination.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/records/OrderedStringMap.hpp"

namespace ferrow::LedgerStorage {

// The separator between a ledger key and its destination identifier.
inline constexpr std::string_view kScopeTag = "@d:";

// The ledger in the file; empty when the file is missing, unreadable or not
// a flat object of strings. Takes no lock: writers replace the file whole.
[[nodiscard]] OrderedStringMap load(const std::filesystem::path& file);

// Why the file cannot be read as a ledger: "could not be read (<error>)" or
// "is damaged" (it is not a flat object of strings); none when it can be,
// or is missing (an empty ledger).
[[nodiscard]] std::optional<std::string> fault(const std::filesystem::path& file);

// Receives one sentence for the pilot about what happened to a ledger file
// beyond the change asked for.
using Note = std::function<void(const std::string&)>;

// Under the file's lock: sets a malformed file aside as
// "<name>.corrupt-<unix seconds>", loads (a malformed file as empty), lets
// `change` edit the map and, when it returns true, rewrites the file
// atomically. Returns false without touching the file when the file exists
// but cannot be read (a symbolic link is not read, and never replaced), or
// is malformed and no copy of it could be made: rebuilding it would lose
// entries that exist nowhere else. Also false when the rewrite failed.
// `note` hears of a file set aside, a link refused and a file that could
// not be read.
[[nodiscard]] bool update(const std::filesystem::path& file, const std::function<bool(OrderedStringMap&)>& change,
                          const Note& note = {});

// Adds key + "@d:" + destination, with the old key's value, for every key
// without "@d:" whose scoped key is absent; the old keys stay. Writes only
// when something was added. Returns the number added (0 for an empty
// destination, which leaves the file alone, and 0 when the rewrite failed).
int adoptLegacy(const std::filesystem::path& file, std::string_view destination);

}  // namespace ferrow::LedgerStorage
