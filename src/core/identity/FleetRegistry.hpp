#pragma once
// The registry text form: zsh scripts declaring one associative array of
// quoted keys and quoted "shortcode|fleetID|description|lane" values. One
// reader serves the system file, the overlay, snapshots and exports; the
// layout helpers here are shared by the overlay writer and the database
// export.
//
// Other tools source these files, so nothing this system writes into them may
// hold a character zsh would interpret inside double quotes.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/RegistryEntry.hpp"

namespace ferrow::FleetRegistry {

// Where registry writers report rows they refused to write. An empty sink
// writes to standard error.
using LogSink = std::function<void(const std::string& line)>;
void emit(const LogSink& sink, const std::string& line);

// One quoted key followed by a quoted value holding a bar, as found in the
// text, before any trimming.
struct RawPair {
    std::string key;
    std::string value;
    std::size_t begin = 0;  // byte offset of the key's opening quote
    std::size_t end = 0;    // byte offset just past the value's closing quote
};
std::vector<RawPair> rawPairs(std::string_view text);

// Registry text to map. Never fails; text without any entry gives the empty map.
FleetRegistryMap parse(std::string_view text);
// The file's entries; a missing or unreadable file gives the empty map.
FleetRegistryMap load(const std::filesystem::path& file);

// The value as written: the four fields joined by "|".
std::string valueText(const RegistryEntry& entry);

// True when the text holds nothing zsh expands or that ends a quoted word or
// a line: no "$", backtick, backslash, double quote or control character.
bool isZshSafe(std::string_view text);
// True when the key and all four fields are zsh-safe.
bool isZshSafe(std::string_view key, const RegistryEntry& entry);

// Overlay layout: "  " + key quoted and padded to 22 code points + " " + value quoted.
std::string overlayEntryLine(std::string_view key, std::string_view value);
// "  # ── code ─…─" (72 characters for codes up to 63 characters).
std::string overlayGroupLine(std::string_view code);

// The export layout of a registry map, with `now` in the header. Rows that
// are not zsh-safe are left out and reported to `log`.
std::string exportText(const FleetRegistryMap& entries, std::string_view now,
                       const LogSink& log = {});

}  // namespace ferrow::FleetRegistry
