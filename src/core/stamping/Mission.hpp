#pragma once
// The operations behind the mission question: the facts about the card's
// recording device, the caption, description and keywords proposed from the
// title as the pilot types it, and the keyword list written into the files.
// All are pure functions of their arguments, apart from the word tagger.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "identity/RegistryEntry.hpp"
#include "stamping/WordTagger.hpp"

namespace ferrow::Mission {

// "make", "model", "serial" and "faa"; every key present, values may be empty.
using Hint = std::map<std::string, std::string>;

struct Proposal {
    std::string caption;
    std::string description;
    std::string keywords;  // joined with ", "

    bool operator==(const Proposal&) const = default;
};

Hint hint(const std::string& serial, const std::string& model, const FleetRegistryMap& registry);
// The first "FA" token of the registry description of the serial; "" when none.
std::string faaRegistration(const std::string& serial, const FleetRegistryMap& registry);
// "DJI" or "FUJIFILM" from a model name; "" when unknown.
std::string inferMake(const std::string& model);
// The hint's make, model, serial and faa that are not empty, in this order.
std::vector<std::string> keywordPreamble(const std::optional<Hint>& hint);
// The title's nouns, adjectives, other words, numbers and words with a
// digit (all words when none is), without repeats.
std::vector<std::string> titleKeywords(const std::string& title, const WordTagger& tagger);
std::vector<std::string> titleKeywords(const std::string& title);
Proposal prefillSmart(const std::string& title, const std::optional<Hint>& hint, const WordTagger& tagger);
Proposal prefillSmart(const std::string& title, const std::optional<Hint>& hint);
// As prefillSmart, with the whole title as one keyword.
Proposal prefill(const std::string& title, const std::optional<Hint>& hint);
// At commas when there is one, else at white space; trimmed, empty pieces
// dropped, without repeats (case-insensitive, the first form kept).
std::vector<std::string> splitKeywords(const std::string& text);

}  // namespace ferrow::Mission
