/*
 * Cuts a text into words and gives each a lexical class by rule. words() walks the UTF-8 text one
 * code point at a time and keeps letters, digits, marks and inner joiners together; tag() passes
 * each word on to classOf(). There the order of the tests decides: numbers, then the closed list,
 * then suffixes, and a noun when nothing else fits. The closed list is built once and then only
 * read, so no state passes from one call to the next.
 */
#include "stamping/WordTagger.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <map>

#include "foundation/ASCII.hpp"

namespace ferrow {

namespace {

// Letters, digits, the marks that go with them, and "_": dashes, quotes and
// other punctuation or symbols of any script are no part of a word.
bool isWordChar(UChar32 c) {
    // ICU does not count the underscore as alphanumeric, so it is let in by hand.
    if (c == '_') return true;
    // U8_NEXT gives a negative value for malformed UTF-8; such bytes end the word before them and
    // are left out.
    if (c < 0) return false;
    if (u_isalnum(c)) return true;
    const std::int8_t type = u_charType(c);
    // Combining marks are not alphanumeric either. Without this test an "e" followed by a separate
    // accent (U+0301) would be cut in two.
    return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// Characters that stay inside a word between two word characters: the
// apostrophe (also the typographic one), hyphen, dot and comma.
bool isJoiner(UChar32 c) { return c == '\'' || c == 0x2019 || c == '-' || c == '.' || c == ','; }

// Built on the first call and shared from then on. The keys have to be lower case, since classOf
// looks words up in lower case.
const std::map<std::string, LexicalClass>& closedClass() {
    static const std::map<std::string, LexicalClass> words = [] {
        std::map<std::string, LexicalClass> m;
        auto add = [&m](LexicalClass c, std::initializer_list<const char*> list) {
            // emplace keeps an entry that is there already, so a word added under two classes
            // would have the first one. "her" is listed as a determiner and is therefore not
            // tagged as a pronoun.
            for (const char* w : list) m.emplace(w, c);
        };
        add(LexicalClass::determiner,
            {"a", "an", "the", "this", "that", "these", "those", "my", "your", "his", "her", "its", "our", "their",
             "some", "any", "each", "every", "no", "all", "both", "either", "neither", "another", "such", "what",
             "which", "whose", "many", "much", "few", "several", "more", "most", "less", "least"});
        add(LexicalClass::pronoun,
            {"i", "me", "you", "he", "him", "she", "it", "we", "us", "they", "them", "myself", "yourself",
             "himself", "herself", "itself", "ourselves", "themselves", "mine", "yours", "hers", "ours", "theirs",
             "who", "whom", "someone", "anyone", "everyone", "nobody", "something", "anything", "everything",
             "nothing"});
        add(LexicalClass::preposition,
            {"about", "above", "across", "after", "against", "along", "amid", "among", "around", "at", "before",
             "behind", "below", "beneath", "beside", "besides", "between", "beyond", "by", "despite", "down",
             "during", "except", "for", "from", "in", "inside", "into", "like", "near", "of", "off", "on", "onto",
             "out", "outside", "over", "past", "per", "since", "through", "throughout", "till", "to", "toward",
             "towards", "under", "underneath", "until", "up", "upon", "via", "with", "within", "without"});
        add(LexicalClass::conjunction,
            {"and", "or", "but", "nor", "so", "yet", "because", "although", "though", "while", "whereas", "if",
             "unless", "whether", "than", "as", "once", "when", "whenever", "where", "wherever"});
        add(LexicalClass::verb,
            {"is", "are", "was", "were", "be", "been", "being", "am", "do", "does", "did", "done", "have", "has",
             "had", "having", "will", "would", "can", "could", "shall", "should", "may", "might", "must", "get",
             "got", "go", "goes", "went", "gone", "make", "made", "take", "took", "see", "saw", "seen"});
        add(LexicalClass::adverb,
            {"very", "really", "just", "also", "too", "quite", "then", "there", "here", "now", "again", "ever",
             "never", "always", "often", "soon", "still", "already", "almost", "even", "only", "away", "back",
             "how", "why"});
        add(LexicalClass::particle, {"not", "n't"});
        add(LexicalClass::interjection, {"oh", "wow", "hey", "yes", "yeah", "hello", "ok", "okay"});
        add(LexicalClass::number,
            {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
             "twelve", "twenty", "thirty", "forty", "fifty", "hundred", "thousand", "first", "second", "third"});
        return m;
    }();
    return words;
}

bool endsWith(const std::string& word, std::string_view tail) {
    return word.size() >= tail.size() && word.compare(word.size() - tail.size(), tail.size(), tail) == 0;
}

// True for digits with dots, commas and signs anywhere among them: "2.7", "1,000" and "2-3" pass,
// "4K" does not. At least one digit is needed, so a lone "-" or an empty word is no number.
bool isNumber(std::string_view word) {
    bool digit = false;
    for (char c : word) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '.' && c != ',' && c != '-' && c != '+') {
            return false;
        }
    }
    return digit;
}

}  // namespace

std::vector<std::string> EnglishWordTagger::words(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Moves `i` past the whole character, so `piece` is its bytes from `start` to `i`, copied
        // as they stand.
        U8_NEXT(bytes, i, length, c);
        const std::string_view piece = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        bool joins = false;
        // A joiner counts only after a word has begun and with a word character right behind it.
        // In "X-T5 - day" the first hyphen stays in "X-T5" and the second, before a space, does
        // not. "a--b" gives "a" and "b", and the dot that ends a text is dropped.
        if (!isWordChar(c) && isJoiner(c) && !current.empty() && i < length) {
            // The look ahead runs on a copy of the index, so the next character is still read by
            // the loop's next turn.
            std::int32_t j = i;
            UChar32 next = 0;
            U8_NEXT(bytes, j, length, next);
            joins = isWordChar(next);
        }
        if (isWordChar(c) || joins) {
            current += piece;
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            // A moved-from string has no specified content; clearing it makes sure the next word
            // starts empty.
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::optional<LexicalClass> EnglishWordTagger::classOf(std::string_view word) {
    if (word.empty()) return std::nullopt;
    if (isNumber(word)) return LexicalClass::number;
    const std::string lower = ASCII::lowercased(word);
    // Looked up before the suffix rules, which would otherwise take "during" for a verb.
    if (const auto found = closedClass().find(lower); found != closedClass().end()) return found->second;
    // The length limits here and below keep short words out of the suffix rules: "fly" stays a
    // noun, as do "king" and "speed", while "flying" with its six letters is a verb.
    if (lower.size() > 4 && endsWith(lower, "ly")) return LexicalClass::adverb;
    if (lower.size() > 5 && (endsWith(lower, "ing") || endsWith(lower, "ed"))) return LexicalClass::verb;
    // At least three bytes have to stand before the suffix: "careful" has four before "ful" and is
    // an adjective, "epic" has two before "ic" and falls through to noun.
    for (std::string_view tail : {"ful", "ous", "ive", "able", "ible", "ic", "less"})
        if (lower.size() > tail.size() + 2 && endsWith(lower, tail)) return LexicalClass::adjective;
    return LexicalClass::noun;
}

std::vector<TaggedWord> EnglishWordTagger::tag(std::string_view text) const {
    std::vector<TaggedWord> out;
    for (std::string& w : words(text)) {
        // The class is taken before the word is moved into the result, as classOf reads the word's
        // own text. words() gives no empty words, so each one here gets a class.
        const std::optional<LexicalClass> c = classOf(w);
        out.push_back(TaggedWord{std::move(w), c});
    }
    return out;
}

}  // namespace ferrow
