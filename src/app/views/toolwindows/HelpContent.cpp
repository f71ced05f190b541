/*
 * Looks up help topics by id and filters them by search text, on top of the fixed list that
 * topics() hands out. Both lookups walk that list from its start and return copies, so a caller
 * may keep or change a result without touching the shared list. Searching lower-cases the needle
 * and the topic text with the same helper, which makes the comparison independent of case, while
 * the lookup by id compares bytes.
 */
#include "app/views/toolwindows/HelpContent.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "foundation/ASCII.hpp"

namespace ferrow::HelpContent {

namespace {

// Lower case by Unicode's rules, the same whatever the locale.
std::string lowerText(std::string_view text) {
    // toUTF8String appends to the string it is given, so out has to start empty. ICU takes the
    // length as a 32-bit integer, hence the cast; a text must stay below 2 GB for it to hold.
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace

std::optional<HelpTopic> topic(std::string_view id) {
    const auto& list = topics();
    // The first match wins, so ids in the list have to be unique for every topic to be reachable.
    const auto found = std::find_if(list.begin(), list.end(), [&](const HelpTopic& t) { return t.id == id; });
    if (found == list.end()) return std::nullopt;
    return *found;
}

std::vector<HelpTopic> search(std::string_view text) {
    // Trimming comes before the emptiness test, so a query of blanks alone counts as no query and
    // gives the full list. Blanks inside the text stay and must match exactly.
    const std::string needle = lowerText(ASCII::trimmedBlanks(text));
    if (needle.empty()) return topics();
    std::vector<HelpTopic> found;
    // Titles and bodies are lower-cased afresh on every search; nothing is cached between calls.
    // Mark-up is part of what is matched: "blue — working" does not find the body line "**Blue** —
    // working", because the two asterisks stand between the words.
    for (const auto& t : topics())
        if (lowerText(t.title).find(needle) != std::string::npos || lowerText(t.body).find(needle) != std::string::npos)
            found.push_back(t);
    return found;
}

}  // namespace ferrow::HelpContent
