#include "identity/FleetRegistry.hpp"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <tuple>

#include "foundation/Constants.hpp"
#include "foundation/UnicodeText.hpp"
#include "foundation/SafeWrite.hpp"
#include "foundation/UTF8.hpp"
#include "metadata/DeviceText.hpp"

namespace ferrow::FleetRegistry {

namespace {

// The text between `from` and `to` is one or more white-space scalars.
bool allWhitespace(std::string_view text, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    std::size_t i = from;
    while (i < to) {
        const utf8::Step step = utf8::decode(text, i);
        if (!step.valid || !DeviceText::isWhitespaceOrNewline(step.cp)) return false;
        i += static_cast<std::size_t>(step.len);
    }
    return true;
}

std::vector<std::string> splitBars(std::string_view value) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = value.find('|', start);
        pieces.push_back(DeviceText::trimmed(value.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return pieces;
}

// A fleet ID as a signed decimal integer; anything else (overflow included) is 0.
std::int64_t fleetNumber(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return 0;
    std::uint64_t value = 0;
    const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    if (negative) return value == limit ? INT64_MIN : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

constexpr std::string_view kBox = "\u2500";

// The header's time text goes into a comment line: it must not end that line.
std::string commentSafe(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const utf8::Step step = utf8::decode(text, i);
        const bool control = step.cp < 0x20 || (step.cp >= 0x7F && step.cp <= 0x9F) ||
                             step.cp == 0x2028 || step.cp == 0x2029;
        if (!control) out.append(text.substr(i, static_cast<std::size_t>(step.len)));
        i += static_cast<std::size_t>(step.len);
    }
    return out;
}

}  // namespace

void emit(const LogSink& sink, const std::string& line) {
    if (sink) {
        sink(line);
    } else {
        std::cerr << "ferrow: " << line << '\n';
    }
}

std::vector<RawPair> rawPairs(std::string_view text) {
    // A double quote, a key of one or more non-quotes, a quote, white space,
    // a quote, a value of non-quotes holding a bar, a quote. Scanning from
    // one opening quote to the next finds the leftmost match each time.
    std::vector<RawPair> pairs;
    std::size_t open = text.find('"');
    while (open != std::string_view::npos) {
        const std::size_t keyClose = text.find('"', open + 1);
        if (keyClose == std::string_view::npos) break;
        const std::size_t valueOpen = text.find('"', keyClose + 1);
        if (keyClose > open + 1 && valueOpen != std::string_view::npos &&
            allWhitespace(text, keyClose + 1, valueOpen)) {
            const std::size_t valueClose = text.find('"', valueOpen + 1);
            if (valueClose != std::string_view::npos) {
                const std::string_view value = text.substr(valueOpen + 1, valueClose - valueOpen - 1);
                if (value.find('|') != std::string_view::npos) {
                    pairs.push_back({std::string(text.substr(open + 1, keyClose - open - 1)),
                                     std::string(value), open, valueClose + 1});
                    open = text.find('"', valueClose + 1);
                    continue;
                }
            }
        }
        open = keyClose;
    }
    return pairs;
}

FleetRegistryMap parse(std::string_view text) {
    FleetRegistryMap map;
    for (const RawPair& pair : rawPairs(text)) {
        const std::string key = DeviceText::trimmed(pair.key);
        const std::vector<std::string> pieces = splitBars(pair.value);
        if (key.empty() || pieces[0].empty()) continue;
        RegistryEntry entry;
        entry.shortcode = pieces[0];
        if (pieces.size() > 1) entry.fleetID = pieces[1];
        if (pieces.size() > 2) entry.description = pieces[2];
        entry.lane = Constants::registryEntryLane(
            pieces.size() > 3 ? std::optional<std::string>(pieces[3]) : std::nullopt, entry.shortcode);
        map[key] = std::move(entry);
    }
    return map;
}

FleetRegistryMap load(const std::filesystem::path& file) {
    const SafeWrite::FileRead read = SafeWrite::readFile(file);
    if (read.status != SafeWrite::ReadStatus::ok) return {};
    return parse(UnicodeText::decodeUTF8Lossy(read.bytes));
}

std::string valueText(const RegistryEntry& entry) {
    return entry.shortcode + "|" + entry.fleetID + "|" + entry.description + "|" + entry.lane;
}

bool isZshSafe(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const utf8::Step step = utf8::decode(text, i);
        const char32_t c = step.cp;
        if (c == '$' || c == '`' || c == '\\' || c == '"') return false;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        i += static_cast<std::size_t>(step.len);
    }
    return true;
}

bool isZshSafe(std::string_view key, const RegistryEntry& entry) {
    return isZshSafe(key) && isZshSafe(entry.shortcode) && isZshSafe(entry.fleetID) &&
           isZshSafe(entry.description) && isZshSafe(entry.lane);
}

std::string overlayEntryLine(std::string_view key, std::string_view value) {
    return "  " + UnicodeText::ljust(inQuotes(key), 22) + " " + inQuotes(value);
}

std::string overlayGroupLine(std::string_view code) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < code.size(); i += static_cast<std::size_t>(utf8::decode(code, i).len)) ++length;
    const std::size_t tail = length < 63 ? 64 - length : 1;
    return "  # " + repeated(kBox, 2) + " " + std::string(code) + " " + repeated(kBox, tail);
}

std::string exportText(const FleetRegistryMap& entries, std::string_view now, const LogSink& log) {
    struct Row {
        std::string codeKey;  // NFC forms for ordering
        std::int64_t number;
        std::string keyKey;
        const std::string* key;
        const RegistryEntry* entry;
    };
    std::vector<Row> rows;
    rows.reserve(entries.size());
    for (const auto& [key, entry] : entries) {
        if (!isZshSafe(key, entry)) {
            emit(log, "registry export: skipped key \"" + commentSafe(key) +
                          "\" — it holds a character that is unsafe in a zsh file");
            continue;
        }
        rows.push_back({UnicodeText::nfc(entry.shortcode), fleetNumber(entry.fleetID), UnicodeText::nfc(key), &key, &entry});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(a.codeKey, a.number, a.keyKey) < std::tie(b.codeKey, b.number, b.keyKey);
    });

    std::string out;
    out += "# fleet-registry.zsh \u2014 exported by Ferrow " + commentSafe(now) + "\n";
    out += "# Do not edit by hand; edit the registry in Ferrow.\n";
    out += "#\n";
    out += "# Format: one quoted key, then one quoted code, fleetID, description and lane joined by vertical bars.\n";
    out += "\n";
    out += "typeset -A FLEET_REGISTRY\n";
    out += "FLEET_REGISTRY=(\n";
    std::string previousCode;
    for (const Row& row : rows) {
        if (row.entry->shortcode != previousCode) {
            out += "\n  # " + repeated(kBox, 2) + " " + row.entry->shortcode + " " + repeated(kBox, 2) + "\n";
            previousCode = row.entry->shortcode;
        }
        out += "  " + UnicodeText::ljust(inQuotes(*row.key), 38) + " " + inQuotes(valueText(*row.entry)) + "\n";
    }
    out += ")\n";
    return out;
}

}  // namespace ferrow::FleetRegistry
