#pragma once
// Word tagging for mission keywords: a title is cut into words (punctuation
// and white space left out) and each word gets its lexical class, or none.
// EnglishWordTagger is rule-based: a closed list of English function words
// (determiners, pronouns, prepositions, conjunctions, auxiliary verbs,
// common adverbs and interjections), numbers, and a few suffix rules; any
// other word is taken for a noun.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

enum class LexicalClass {
    noun,
    verb,
    adjective,
    adverb,
    pronoun,
    determiner,
    particle,
    preposition,
    number,
    conjunction,
    interjection,
    otherWord,
};

struct TaggedWord {
    std::string text;
    std::optional<LexicalClass> tag;

    bool operator==(const TaggedWord&) const = default;
};

class WordTagger {
public:
    virtual ~WordTagger() = default;
    // The words of `text` in order, each with its class when known.
    virtual std::vector<TaggedWord> tag(std::string_view text) const = 0;
};

class EnglishWordTagger final : public WordTagger {
public:
    std::vector<TaggedWord> tag(std::string_view text) const override;

    // The words of a text: runs of characters other than white space and
    // punctuation; an apostrophe, hyphen, dot or comma inside a word (as in
    // "pilot's", "X-T5", "2.7", "1,000") stays part of it.
    static std::vector<std::string> words(std::string_view text);
    // The class of one word, by the closed-class list and the rules.
    static std::optional<LexicalClass> classOf(std::string_view word);
};

}  // namespace ferrow
