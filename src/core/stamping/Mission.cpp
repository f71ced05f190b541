/*
 * Drafts a proposal's texts from a title and what is known of the recording device, and splits
 * keyword text back into a list. A hint becomes a keyword preamble, the title or its chosen words
 * follow, and the whole is freed of duplicates and joined with commas. The functions share no
 * state. A blank title gives an empty proposal, even when the device is known.
 */
#include "stamping/Mission.hpp"

#include <set>

#include "identity/FAANumber.hpp"
#include "metadata/DeviceText.hpp"

namespace ferrow::Mission {

namespace {

// Compares without regard to case but keeps the spelling and place of the first: "DJI, Lake, dji"
// becomes "DJI, Lake".
std::vector<std::string> deduplicated(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& item : items)
        if (seen.insert(DeviceText::lowercased(item)).second) out.push_back(item);
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

bool hasDigit(const std::string& word) {
    for (char c : word)
        if (c >= '0' && c <= '9') return true;
    return false;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

}  // namespace

// All four keys are present, with an empty value for what is unknown; keywordPreamble skips those.
Hint hint(const std::string& serial, const std::string& model, const FleetRegistryMap& registry) {
    return {{"make", inferMake(model)},
            {"model", DeviceText::trimmed(model)},
            {"serial", DeviceText::trimmed(serial)},
            {"faa", faaRegistration(serial, registry)}};
}

// A serial missing from the registry and a description without a number both give an empty text.
std::string faaRegistration(const std::string& serial, const FleetRegistryMap& registry) {
    if (serial.empty() || registry.empty()) return "";
    const auto entry = registry.find(serial);
    if (entry == registry.end()) return "";
    return FAANumber::extract(entry->second.description).value_or("");
}

// The product names must start the model, so "Air 3S" gives DJI, while "fuji" may stand anywhere
// in it. A model that fits nothing gives an empty make.
std::string inferMake(const std::string& model) {
    const std::string m = DeviceText::lowercased(DeviceText::trimmed(model));
    if (m.empty()) return "";
    for (const char* head : {"avata", "air", "mini", "mavic", "neo", "osmo", "flip", "inspire", "phantom", "matrice",
                             "dji"}) {
        if (startsWith(m, head)) return "DJI";
    }
    if (m.find("fuji") != std::string::npos || startsWith(m, "x-")) return "FUJIFILM";
    return "";
}

std::vector<std::string> keywordPreamble(const std::optional<Hint>& hint) {
    std::vector<std::string> out;
    if (!hint) return out;
    // The list sets the order of the keywords, whatever order the hint keeps its keys in.
    for (const char* key : {"make", "model", "serial", "faa"}) {
        const auto found = hint->find(key);
        if (found != hint->end() && !found->second.empty()) out.push_back(found->second);
    }
    return out;
}

std::vector<std::string> titleKeywords(const std::string& title, const WordTagger& tagger) {
    const std::string trimmed = DeviceText::trimmed(title);
    if (trimmed.empty()) return {};
    std::vector<std::string> all, chosen;
    for (const TaggedWord& word : tagger.tag(trimmed)) {
        all.push_back(word.text);
        const bool open = word.tag && (*word.tag == LexicalClass::noun || *word.tag == LexicalClass::adjective ||
                                       *word.tag == LexicalClass::otherWord || *word.tag == LexicalClass::number);
        // A digit lets a word in whatever its class, so one like "4K" is kept even when the tagger
        // gives it no tag.
        if (open || hasDigit(word.text)) chosen.push_back(word.text);
    }
    // A title with no word worth choosing falls back to all its words, rather than giving no
    // keywords.
    return deduplicated(chosen.empty() ? all : chosen);
}

std::vector<std::string> titleKeywords(const std::string& title) {
    return titleKeywords(title, EnglishWordTagger());
}

Proposal prefillSmart(const std::string& title, const std::optional<Hint>& hint, const WordTagger& tagger) {
    const std::string trimmed = DeviceText::trimmed(title);
    if (trimmed.empty()) return {};
    // The device's keywords go first, so on a duplicate their spelling is the one kept: make "DJI"
    // wins over "dji" in the title.
    std::vector<std::string> keywords = keywordPreamble(hint);
    for (std::string& word : titleKeywords(trimmed, tagger)) keywords.push_back(std::move(word));
    return {trimmed, trimmed, joined(deduplicated(keywords))};
}

Proposal prefillSmart(const std::string& title, const std::optional<Hint>& hint) {
    return prefillSmart(title, hint, EnglishWordTagger());
}

Proposal prefill(const std::string& title, const std::optional<Hint>& hint) {
    const std::string trimmed = DeviceText::trimmed(title);
    if (trimmed.empty()) return {};
    std::vector<std::string> keywords = keywordPreamble(hint);
    // The title goes in whole, as one entry. If it holds a comma, splitKeywords would later read
    // it as several.
    keywords.push_back(trimmed);
    return {trimmed, trimmed, joined(deduplicated(keywords))};
}

std::vector<std::string> splitKeywords(const std::string& text) {
    const std::string trimmed = DeviceText::trimmed(text);
    std::vector<std::string> pieces;
    // A single comma changes how spaces are read: "red barn, lake" gives "red barn" and "lake",
    // but "red barn lake" gives three keywords.
    if (trimmed.find(',') != std::string::npos) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = trimmed.find(',', from);
            pieces.push_back(trimmed.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    } else {
        std::string current;
        for (char c : trimmed) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                pieces.push_back(std::move(current));
                // A moved-from string has no specified content, so it is cleared before the next
                // word is gathered.
                current.clear();
            } else {
                current += c;
            }
        }
        pieces.push_back(std::move(current));
    }
    std::vector<std::string> kept;
    for (const std::string& piece : pieces) {
        std::string t = DeviceText::trimmed(piece);
        // Drops the empty pieces left by doubled or trailing separators, so "a,,b," gives "a" and
        // "b".
        if (!t.empty()) kept.push_back(std::move(t));
    }
    return deduplicated(kept);
}

}  // namespace ferrow::Mission
