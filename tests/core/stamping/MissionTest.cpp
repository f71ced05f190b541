// Mission hints, proposals and keyword lists, with the rule-based English
// word tagger behind them, and the creator text.

#include <gtest/gtest.h>

#include "stamping/Mission.hpp"
#include "stamping/CreatorTag.hpp"
#include "stamping/WordTagger.hpp"

using namespace ferrow;

namespace {

// The keyword tests below expect these four values, in this order, ahead of any word from the
// title.
const Mission::Hint kHint = {{"make", "DJI"}, {"model", "Avata 2"}, {"serial", "1581F6Z9C24ABC0012"},
                             {"faa", "FA3ABC1234"}};

// A tagger that answers from a fixed table, to show the keyword rules apart
// from what the English tagger decides.
class TableTagger final : public WordTagger {
public:
    // The text passed to tag() is ignored, so a test's title matters only to the code that runs
    // around the tagger.
    explicit TableTagger(std::vector<TaggedWord> words) : words_(std::move(words)) {}
    std::vector<TaggedWord> tag(std::string_view) const override { return words_; }

private:
    std::vector<TaggedWord> words_;
};

TEST(MissionTest, InferMakeFromModelNames) {
    // Matching ignores case and surrounding blanks. A model that matches no rule gives an empty
    // make instead of a guess, as "FinePix" shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" Mavic 3 Pro ", "DJI"}, {"Airframe 7", "DJI"},      {"avata 2", "DJI"},   {"DJI Mini 4", "DJI"},
        {"X-T5", "FUJIFILM"},     {"Fujifilm X100", "FUJIFILM"}, {"FinePix", ""},   {"GoPro HERO12", ""},
        {"", ""},                 {"   ", ""}};
    for (const auto& [model, make] : cases) EXPECT_EQ(Mission::inferMake(model), make) << model;
}

TEST(MissionTest, FAARegistrationIsAWholeFATokenOfTheSerialsDescription) {
    // Six characters after "FA" are enough and five are not: "FA123456" is taken, "FA12345" is
    // refused. Parentheses end a token, but a letter in front, as in "XFA3ABC1234", makes it part
    // of another word. Lower-case letters are refused too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Avata 2 (FA3ABC1234)", "FA3ABC1234"}, {"Unit FA123456", "FA123456"}, {"Unit FA12345", ""},
        {"FA3abc1234", ""},                     {"XFA3ABC1234", ""},          {"no number", ""}};
    for (const auto& [description, faa] : cases) {
        const FleetRegistryMap registry = {{"SN1", RegistryEntry{"av2", "1", description, "fpv"}}};
        EXPECT_EQ(Mission::faaRegistration("SN1", registry), faa) << description;
    }
    // The description holds a valid number here, so an empty result can come only from the serial
    // not being found.
    const FleetRegistryMap registry = {{"SN1", RegistryEntry{"av2", "1", "FA3ABC1234", "fpv"}}};
    EXPECT_EQ(Mission::faaRegistration("SN2", registry), "");
    EXPECT_EQ(Mission::faaRegistration("", registry), "");
    EXPECT_EQ(Mission::faaRegistration(" SN1", registry), "");  // exact key, untrimmed
    EXPECT_EQ(Mission::faaRegistration("SN1", {}), "");
}

TEST(MissionTest, HintAlwaysHasItsFourKeys) {
    // The key ends in a blank on purpose. The registry is searched with the serial as given, and
    // only the serial put in the hint is trimmed. Trimming first would look up "SN1", miss this
    // entry and leave "faa" empty.
    const FleetRegistryMap registry = {{"SN1 ", RegistryEntry{"av2", "1", "Avata 2 (FA3ABC1234)", "fpv"}}};
    EXPECT_EQ(Mission::hint("SN1 ", " Avata 2 ", registry),
              (Mission::Hint{{"make", "DJI"}, {"model", "Avata 2"}, {"serial", "SN1"}, {"faa", "FA3ABC1234"}}));
    // Unknown values stay as empty strings, so a reader of the hint finds the same keys whether or
    // not anything was known.
    EXPECT_EQ(Mission::hint("", "", {}),
              (Mission::Hint{{"make", ""}, {"model", ""}, {"serial", ""}, {"faa", ""}}));
}

TEST(MissionTest, KeywordPreambleAndPrefill) {
    EXPECT_EQ(Mission::keywordPreamble(kHint),
              (std::vector<std::string>{"DJI", "Avata 2", "1581F6Z9C24ABC0012", "FA3ABC1234"}));
    EXPECT_TRUE(Mission::keywordPreamble(std::nullopt).empty());

    // The plain form keeps the trimmed title whole as a single keyword after the preamble, whereas
    // the smart form below splits it and drops "over" and "the".
    const Mission::Proposal plain = Mission::prefill(" Sunset over the bay ", kHint);
    EXPECT_EQ(plain, (Mission::Proposal{"Sunset over the bay", "Sunset over the bay",
                                        "DJI, Avata 2, 1581F6Z9C24ABC0012, FA3ABC1234, Sunset over the bay"}));
    const Mission::Proposal smart = Mission::prefillSmart(" Sunset over the bay ", kHint);
    EXPECT_EQ(smart.caption, "Sunset over the bay");
    EXPECT_EQ(smart.keywords, "DJI, Avata 2, 1581F6Z9C24ABC0012, FA3ABC1234, Sunset, bay");

    // A blank title gives an entirely empty proposal: the hint's values are not offered as
    // keywords on their own.
    EXPECT_EQ(Mission::prefill("   ", kHint), Mission::Proposal{});
    EXPECT_EQ(Mission::prefillSmart(" \n ", kHint), Mission::Proposal{});
    // A title word equal to a preamble entry (in any case) is not repeated.
    EXPECT_EQ(Mission::prefillSmart("dji practice", kHint).keywords,
              "DJI, Avata 2, 1581F6Z9C24ABC0012, FA3ABC1234, practice");
}

TEST(MissionTest, TitleKeywordRulesOverAnyTagger) {
    using C = LexicalClass;
    struct Case {
        std::vector<TaggedWord> words;
        std::vector<std::string> keywords;
    };
    // Choosing takes two passes: words are first picked by class or by a digit, and only if that
    // picks nothing is every word taken. In the fourth case "run" and "go" are left out because
    // "x4" and "7th" were already picked.
    const std::vector<Case> cases = {
        // Nouns, adjectives, other words and numbers are chosen.
        {{{"Flight", C::noun}, {"2", C::number}}, {"Flight", "2"}},
        {{{"red", C::adjective}, {"zx", C::otherWord}, {"the", C::determiner}}, {"red", "zx"}},
        // Verbs and pronouns only: every word.
        {{{"We", C::pronoun}, {"fly", C::verb}}, {"We", "fly"}},
        // Another tag, or none, is chosen when it holds a digit.
        {{{"run", C::verb}, {"x4", C::verb}, {"7th", std::nullopt}, {"go", std::nullopt}}, {"x4", "7th"}},
        // Repeats collapse to their first form.
        {{{"Bay", C::noun}, {"bay", C::noun}, {"BAY", C::noun}}, {"Bay"}},
    };
    for (const Case& c : cases) {
        // The title needs only to be non-blank here, since the words come from the table.
        EXPECT_EQ(Mission::titleKeywords("some title", TableTagger(c.words)), c.keywords);
    }
    // The tagger would offer a noun, so the empty result shows that a blank title is settled
    // without using the tagger's words.
    EXPECT_TRUE(Mission::titleKeywords("   ", TableTagger({{"x", C::noun}})).empty());
}

TEST(MissionTest, EnglishTaggerClassesAndWords) {
    using C = LexicalClass;
    // "The" and "the" share a class, so a capital at the start of a title does not turn a
    // determiner into a keyword.
    const std::vector<std::pair<std::string, std::optional<C>>> cases = {
        {"the", C::determiner}, {"over", C::preposition}, {"and", C::conjunction}, {"they", C::pronoun},
        {"was", C::verb},       {"very", C::adverb},      {"not", C::particle},    {"wow", C::interjection},
        {"42", C::number},      {"2.7", C::number},       {"three", C::number},    {"Sunset", C::noun},
        {"quickly", C::adverb}, {"racing", C::verb},      {"scenic", C::adjective}, {"The", C::determiner}};
    for (const auto& [word, tag] : cases) EXPECT_EQ(EnglishWordTagger::classOf(word), tag) << word;

    // A point, apostrophe or hyphen inside a word stays, as in "2.7", "pilot's" and "X-T5". At a
    // word's edge it is dropped, so "end." gives "end" and a lone "--" gives nothing.
    EXPECT_EQ(EnglishWordTagger::words("Sunset, over the bay! (take 2.7) pilot's X-T5 -- end."),
              (std::vector<std::string>{"Sunset", "over", "the", "bay", "take", "2.7", "pilot's", "X-T5", "end"}));
    EXPECT_EQ(Mission::titleKeywords("Flying over the bay at dusk"), (std::vector<std::string>{"bay", "dusk"}));
    // None of these words is picked by its class, so the fallback returns the whole title.
    EXPECT_EQ(Mission::titleKeywords("we were there"), (std::vector<std::string>{"we", "were", "there"}));
    EXPECT_EQ(Mission::titleKeywords("Mavic 3 survey, lot 12B"),
              (std::vector<std::string>{"Mavic", "3", "survey", "lot", "12B"}));

    // Dashes, quotes and other punctuation of any script are no keywords;
    // letters with accents and marks are words.
    const std::vector<std::pair<std::string, std::vector<std::string>>> titles = {
        {"Roof inspection \u2013 north fa\u00e7ade", {"Roof", "inspection", "north", "fa\u00e7ade"}},
        {"Dam \u2014 spillway \u2026 \u00abtest\u00bb", {"Dam", "spillway", "test"}},
        {"\u201cBridge\u201d pier\u2019s base \u00b7 2", {"Bridge", "pier\u2019s", "base", "2"}},
        {"Cafe\u0301 r\u00f6of \u3001\u6771\u4eac", {"Cafe\u0301", "r\u00f6of", "\u6771\u4eac"}},
        {"\u2013 \u2014 !", {}},
    };
    // The apostrophe U+2019 stays inside a word though the quotes around "Bridge" go, and a
    // combining accent stays with its letter. A title of punctuation alone gives an empty list,
    // because the fallback has no words to return either.
    for (const auto& [title, keywords] : titles)
        EXPECT_EQ(Mission::titleKeywords(title), keywords) << title;
}

TEST(MissionTest, SplitKeywords) {
    // A comma decides the separator: with one present, blanks inside a piece are kept, so "a b, c
    // d" gives two phrases. Without one, any run of whitespace splits. Empty pieces are dropped,
    // and repeats in another case keep the first spelling.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"sunset, Bay ,, SUNSET", {"sunset", "Bay"}},
        {"fpv  race\nnight", {"fpv", "race", "night"}},
        {"a b, c d", {"a b", "c d"}},
        {"", {}},
        {"   \n ", {}},
        {"Fpv fpv FPV", {"Fpv"}},
    };
    for (const auto& [text, keywords] : cases) EXPECT_EQ(Mission::splitKeywords(text), keywords) << text;
}

}  // namespace

namespace {

TEST(CreatorTagTest, AddressAndCreatorText) {
    // This decimal number is 0x0A1B2C3D4E5F, the address used with make() below. Its leading zero
    // must be padded back in to reach twelve digits.
    EXPECT_EQ(CreatorTag::fullMAC(11'111'822'610'015ULL), "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(CreatorTag::fullMAC(0), "00:00:00:00:00:00");
    EXPECT_EQ(CreatorTag::fullMAC(0xFFFF0A1B2C3D4E5FULL), "FF:FF:0A:1B:2C:3D");  // wider than 48 bits: the first 12 digits
    EXPECT_EQ(CreatorTag::make("Ana Pilot", 0x0A1B2C3D4E5FULL), "Ana Pilot (0A:1B:2C:3D:4E:5F)");
    // root's full name here is its passwd comment; an unknown login falls back to itself.
    EXPECT_EQ(CreatorTag::displayName("no-such-user-here"), "no-such-user-here");
    // The login running the tests varies by machine, so only a non-empty name can be expected.
    EXPECT_FALSE(CreatorTag::displayName(CreatorTag::ownerLogin()).empty());
}

}  // namespace
