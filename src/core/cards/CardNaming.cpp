/*
 * Builds, reads back and judges card labels. propose gathers the parts of a new name: inferKind
 * and the size functions work from the probe, code from the shortcode, and nextUnit from the known
 * names, which it reads with parseUnit; compose then joins the parts. In the other direction,
 * isConforming and parseUnit match a label against shared ICU patterns, and shouldOffer combines
 * them with the state of the card. Text is compared through ICU with the root locale or case
 * folding, so results don't depend on the user's language.
 */
#include "cards/CardNaming.hpp"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "cards/LabelPattern.hpp"
#include "foundation/ASCII.hpp"

namespace ferrow::CardNaming {

namespace {

icu::UnicodeString unicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string upper(std::string_view s) {
    icu::UnicodeString u = unicode(s);
    u.toUpper(icu::Locale::getRoot());
    return utf8(u);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

// The scheme's patterns, compiled once. A pattern that ICU would not take
// leaves its pointer null and matches nothing.
struct Patterns {
    // The braces in get fill these by position, so the order here and the order of the compile
    // calls there must stay the same.
    std::unique_ptr<icu::RegexPattern> scheme, olderPrefix, tfPrefix, unit, cfexpress;

    static std::unique_ptr<icu::RegexPattern> compile(const char* source) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(source), UREGEX_CASE_INSENSITIVE, parseError, status));
        return U_FAILURE(status) ? nullptr : std::move(p);
    }

    static const Patterns& get() {
        // Built on the first call and shared afterwards. In the unit pattern only two groups
        // capture, the code as group 1 and the digits as group 2, and parseUnit relies on those
        // numbers; any group added there must be a non-capturing one.
        static const Patterns p{
            compile(R"((TF|SD|CFX|CFA|XQD|SSD|ONB)(\d+|\d+(\.\d+)?T(B)?)(_[A-Z0-9]{1,8})?([.\-]\d+)?)"),
            compile(R"((SDx_|FJx_|Ik3_))"),
            compile(R"(TF\d+_)"),
            // A name composed without a size ("TF.1", "SD_A3S.2") still carries
            // its unit: it counts when the next unit is chosen.
            compile(R"((?:TF|SD|CFX|CFA|XQD|SSD|ONB)(?:\d+|\d+(?:\.\d+)?T(?:B)?)?(?:_([A-Z0-9]{1,8}))?[.\-](\d+))"),
            compile("cfexpress|nvme|cfx"),
        };
        return p;
    }
};

enum class Match { whole, prefix, anywhere };

// The matcher after a successful match of the text, or null. The matcher
// refers to the text: keep it alive while the matcher is used.
std::unique_ptr<icu::RegexMatcher> match(const icu::RegexPattern* pattern, const icu::UnicodeString& text,
                                         Match how) {
    if (pattern == nullptr) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status) || !m) return nullptr;
    bool hit = false;
    // matches must cover the whole text, lookingAt only has to match at its start, and find may
    // match at any position.
    switch (how) {
        case Match::whole: hit = m->matches(status); break;
        case Match::prefix: hit = m->lookingAt(status); break;
        case Match::anywhere: hit = m->find(status); break;
    }
    return U_SUCCESS(status) && hit ? std::move(m) : nullptr;
}

std::string mediumText(const CardMediaProbe& probe) {
    return probe.mediaName.value_or("") + " " + probe.reader.value_or("");
}

bool isLineBreak(const icu::UnicodeString& cluster) {
    // CR LF forms a single grapheme cluster of two code points, so it has to be tested before the
    // one-code-point rule below.
    if (cluster == icu::UnicodeString(u"\r\n")) return true;
    if (cluster.countChar32() != 1) return false;
    switch (cluster.char32At(0)) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
        default: return false;
    }
}

}  // namespace

std::string_view rawValue(Kind kind) {
    switch (kind) {
        case Kind::tf: return "TF";
        case Kind::sd: return "SD";
        case Kind::cfx: return "CFX";
        case Kind::cfa: return "CFA";
        case Kind::xqd: return "XQD";
        case Kind::ssd: return "SSD";
        case Kind::onboard: return "ONB";
    }
    return "SD";
}

std::string_view displayName(Kind kind) { return kind == Kind::onboard ? "Onboard Storage" : rawValue(kind); }

std::optional<Kind> kindFromRaw(std::string_view raw) {
    for (Kind k : allKinds)
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

std::string Proposal::name() const { return compose(kind, size, code, unit, fs); }

std::string message(const Problem& problem) {
    // std::visit needs an overload for each alternative of Problem, so a new problem type without
    // a sentence here fails to compile.
    struct Text {
        std::string operator()(const TooLong& p) const {
            return std::to_string(p.length) + " characters \u2014 card labels are limited to " +
                   std::to_string(maxLabel) + ". Shorten the size, code or number.";
        }
        std::string operator()(const IllegalChar& p) const {
            return "\u201C" + p.character + "\u201D cannot be used in this card\u2019s volume name.";
        }
        std::string operator()(const Collision& p) const {
            return "Another mounted volume is already called \u201C" + p.other + "\u201D.";
        }
        std::string operator()(const Empty&) const { return "Enter a name."; }
        std::string operator()(const LeadingDot&) const { return "A name cannot start with a dot."; }
        std::string operator()(const ContainsVideveri&) const {
            return "Avoid \u201Cvideveri\u201D \u2014 the server treats it as a lane hint.";
        }
    };
    return std::visit(Text{}, problem);
}

std::optional<std::string> sizeToken(std::optional<double> gb) {
    // Written as a negated comparison so that NaN, for which each comparison is false, is turned
    // away together with zero and negative sizes.
    if (!gb || !(*gb > 0)) return std::nullopt;
    for (const auto& [size, token] : gbTiers) {
        // A card of 127.9 GB lies between 124.16 and 131.84 and gets "128". The bands don't
        // overlap, so the order of the tiers doesn't affect the result; 480 GB falls between 412
        // and 496.64 and gets none.
        if (0.97 * size <= *gb && *gb <= 1.03 * size) return std::string(token);
    }
    return std::nullopt;
}

std::optional<std::string> onboardSizeToken(std::optional<double> gb) {
    // The negated comparison rejects NaN as well as sizes below 1, and isfinite rejects infinity,
    // before anything is rounded.
    if (!gb || !(*gb >= 1) || !std::isfinite(*gb)) return std::nullopt;
    const double whole = std::round(*gb);  // halves away from zero
    // Keeps the conversion below within the range of a 64-bit integer; converting a larger double
    // would be undefined.
    if (whole >= 1e18) return std::nullopt;
    return std::to_string(static_cast<std::int64_t>(whole));
}

std::string code(std::string_view shortcode) {
    icu::UnicodeString lower = unicode(shortcode);
    lower.toLower(icu::Locale::getRoot());
    icu::UnicodeString cleaned;
    for (int32_t i = 0; i < lower.length();) {
        const UChar32 c = lower.char32At(i);
        // Keeps letters and numbers of any script. The loop moves by code point, so a character
        // stored as a surrogate pair is judged and copied whole.
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) cleaned.append(c);
        i = lower.moveIndex32(i, 1);
    }
    if (cleaned.isEmpty()) return {};
    // Has to come before the cut to three, which would leave "OSM". Only the exact word is
    // special: "osmo3" does end up as "OSM".
    if (cleaned == icu::UnicodeString(u"osmo")) return "OSMO";
    // Upper-casing can lengthen text, as when a sharp s becomes SS, so it is done before the cut.
    // moveIndex32 counts code points and stops at the end, which leaves a code of one or two
    // characters as it is.
    cleaned.toUpper(icu::Locale::getRoot());
    const int32_t end = cleaned.moveIndex32(0, 3);
    return utf8(cleaned.tempSubString(0, end));
}

bool isFAT32(const std::optional<std::string>& fs) {
    const std::string lower = ASCII::lowercased(fs.value_or(""));
    // "exfat" contains "fat", so it must be excluded explicitly.
    return (lower.find("ms-dos") != std::string::npos || lower.find("fat") != std::string::npos) &&
           lower.find("exfat") == std::string::npos;
}

std::string_view unitSeparator(const std::optional<std::string>& fs) { return isFAT32(fs) ? "-" : "."; }

std::string compose(Kind kind, std::string_view size, std::string_view code, std::int64_t unit,
                    const std::optional<std::string>& fs) {
    std::string name(rawValue(kind));
    name += size;
    if (!code.empty()) {
        name += "_";
        name += code;
    }
    // A unit of 0 or less leaves out the separator too, so the name ends with the code or the
    // size.
    if (unit > 0) {
        name += unitSeparator(fs);
        name += std::to_string(unit);
    }
    return name;
}

// Runs from the strongest sign to the weakest, and the first hit decides: a remembered choice,
// onboard storage, CFexpress wording or an NVMe bus, the device name, and last the lane. Moving a
// test changes the answer for cards that satisfy more than one.
Kind inferKind(const CardMediaProbe& probe, std::string_view lane, std::string_view model,
               std::string_view shortcode, std::optional<Kind> remembered) {
    if (remembered) return *remembered;
    // Both signs are needed. A gadget whose size fits a card tier, say 128 GB, goes on to the
    // tests below, while one of 46 GB is taken as onboard.
    if (isOnboard(probe) && !sizeToken(probe.sizeGB)) return Kind::onboard;
    if (match(Patterns::get().cfexpress.get(), unicode(mediumText(probe)), Match::anywhere)) return Kind::cfx;
    if (probe.proto && ASCII::uppercased(*probe.proto) == "NVME") return Kind::cfx;
    const std::string device = ASCII::lowercased(std::string(model) + " " + std::string(shortcode));
    if (device.find("osmo") != std::string::npos) return Kind::tf;
    if (lane == "fpv" || lane == "pilot" || lane == "360") return Kind::tf;
    // An absent size counts as small here and gives SD.
    if (lane == "photographer") return probe.sizeGB && *probe.sizeGB >= 512 ? Kind::cfx : Kind::sd;
    return Kind::sd;
}

Proposal propose(const CardMediaProbe& probe, std::string_view lane, std::string_view model,
                 std::string_view shortcode, const std::vector<std::string>& knownNames,
                 std::optional<Kind> rememberedKind) {
    Proposal p;
    p.kind = inferKind(probe, lane, model, shortcode, rememberedKind);
    p.code = code(shortcode);
    std::optional<std::string> size;
    // Onboard storage skips the tiers and uses plain whole gigabytes: 1000.2 GB becomes "1T" on a
    // card but "1000" onboard. A card that fits no tier also falls back to whole gigabytes, so 480
    // GB gives "480"; below 1 GB the size stays empty.
    if (p.kind != Kind::onboard) size = sizeToken(probe.sizeGB);
    if (!size) size = onboardSizeToken(probe.sizeGB);
    p.size = size.value_or("");
    // Uses the code already derived above, so units are counted per code and not per kind or size.
    // With an empty code, only known names without a code are counted.
    p.unit = nextUnit(p.code, knownNames);
    p.fs = probe.fs;
    return p;
}

bool isConforming(std::string_view label) {
    if (label.empty()) return false;
    const Patterns& p = Patterns::get();
    const icu::UnicodeString text = unicode(label);
    // The two prefix patterns look only at the start, so anything may follow: TF12_holiday
    // conforms. The scheme and unit patterns must cover the whole label: SD128_A3S passes and
    // SD128_A3S-old does not.
    return match(p.scheme.get(), text, Match::whole) || match(p.olderPrefix.get(), text, Match::prefix) ||
           match(p.tfPrefix.get(), text, Match::prefix) || match(p.unit.get(), text, Match::whole);
}

std::optional<UnitName> parseUnit(std::string_view label) {
    const icu::UnicodeString text = unicode(label);  // the matcher reads it until the groups are taken
    auto m = match(Patterns::get().unit.get(), text, Match::whole);
    if (!m) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const std::string digits = utf8(m->group(2, status));
    // The code group is optional; when it took no part in the match, ICU returns empty text and
    // the code stays empty. One status check after both calls is enough, because ICU functions
    // leave a failure status in place.
    const std::string codeText = utf8(m->group(1, status));
    if (U_FAILURE(status)) return std::nullopt;
    std::int64_t unit = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;  // another script's digits
        // Tests for overflow before multiplying. A number too large for 64 bits makes the label
        // count as having no unit instead of wrapping to a wrong one.
        if (unit > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
        unit = unit * 10 + (c - '0');
    }
    return UnitName{upper(codeText), unit};
}

bool nameContradictsFootage(std::string_view label, std::string_view shortcode) {
    const auto parsed = parseUnit(label);
    // A label without a unit does not parse, so TF128_A3S is never called a contradiction.
    // TF128_A3S.7 with the shortcode "mini-4" is one, since A3S differs from MIN.
    if (!parsed || parsed->code.empty()) return false;
    const std::string own = code(shortcode);
    return !own.empty() && !equalIgnoringCase(parsed->code, own);
}

std::int64_t nextUnit(std::string_view codeText, const std::vector<std::string>& knownNames) {
    const std::string wanted = upper(codeText);
    // Starting from 0 makes the first unit 1. Gaps are not filled: known units 1 and 4 give 5, so
    // a lower number missing from the list is not handed out again.
    std::int64_t highest = 0;
    for (const std::string& name : knownNames) {
        const auto parsed = parseUnit(name);
        if (parsed && parsed->code == wanted) highest = std::max(highest, parsed->unit);
    }
    // Adding one to the largest value would overflow, so there the same number is returned.
    return highest == INT64_MAX ? highest : highest + 1;
}

std::vector<std::string> existingCandidates(std::string_view codeText, const std::vector<std::string>& knownNames,
                                            const std::vector<std::string>& mountedNames) {
    std::set<std::string> mounted;
    for (const std::string& name : mountedNames) mounted.insert(upper(name));
    const std::string wanted = upper(codeText);
    std::set<std::string> seen;
    std::vector<std::pair<std::int64_t, std::string>> kept;
    for (const std::string& name : knownNames) {
        const auto parsed = parseUnit(name);
        if (!parsed || parsed->code != wanted) continue;
        const std::string key = upper(name);
        // The mounted test comes first, and a name is recorded as seen only when it passes.
        // Mounted and repeated names are compared by their upper-cased form, but the spelling as
        // listed is what gets returned.
        if (mounted.count(key) || !seen.insert(key).second) continue;
        kept.emplace_back(parsed->unit, name);
    }
    // Different names can share a unit, such as TF128_A3S.2 and SD64_A3S.2; a stable sort keeps
    // those in the order of knownNames.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& [unit, name] : kept) names.push_back(std::move(name));
    return names;
}

std::vector<Problem> validate(std::string_view name, const std::optional<std::string>& fs,
                              const std::vector<std::string>& otherMounted) {
    // An empty name reports this one problem and skips the rest, which also lets name.front()
    // below assume a first character.
    if (name.empty()) return {Empty{}};
    std::vector<Problem> problems;
    const icu::UnicodeString text = unicode(name);
    // Counts UTF-16 units and not visible characters, so an emoji outside the basic plane takes
    // two of the eleven.
    if (static_cast<std::size_t>(text.length()) > maxLabel) problems.push_back(TooLong{static_cast<std::size_t>(text.length())});
    const bool leadingDot = name.front() == '.';
    if (leadingDot) problems.push_back(LeadingDot{});

    std::string forbidden = "\\/:*?\"<>|";
    // On FAT32 the full stop is forbidden as well, which is why unitSeparator uses a hyphen there.
    if (isFAT32(fs)) forbidden += "+,;=[].";
    std::vector<std::string> seen;
    auto illegal = [&](const icu::UnicodeString& cluster) {
        // Comes before the length test because CR LF is a cluster of two units and would otherwise
        // be let through.
        if (isLineBreak(cluster)) return true;
        if (cluster.length() != 1) return false;
        const char16_t c = cluster.charAt(0);
        if (c <= 0x1F) return true;
        // With a leading dot, LeadingDot already speaks for the dots, so on FAT32 ".A3S" gives one
        // problem and not two.
        if (c == u'.' && leadingDot) return false;
        return c < 0x80 && forbidden.find(static_cast<char>(c)) != std::string::npos;
    };
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && clusters) {
        clusters->setText(text);
        for (int32_t start = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
             start = end, end = clusters->next()) {
            const icu::UnicodeString cluster = text.tempSubString(start, end - start);
            if (!illegal(cluster)) continue;
            const std::string character = utf8(cluster);
            // A repeated character is reported once, where it first appears: "A:B:C" gives a
            // single problem for the colon.
            if (std::find(seen.begin(), seen.end(), character) != seen.end()) continue;
            seen.push_back(character);
            problems.push_back(IllegalChar{character});
        }
    }
    icu::UnicodeString lower = text;
    lower.toLower(icu::Locale::getRoot());
    if (lower.indexOf(icu::UnicodeString(u"videveri")) >= 0) problems.push_back(ContainsVideveri{});
    for (const std::string& other : otherMounted) {
        if (equalIgnoringCase(other, name)) {
            problems.push_back(Collision{other});
            // One collision is enough for the pilot, so only the first matching volume is named.
            break;
        }
    }
    return problems;
}

bool shouldOffer(std::string_view label, const CardMediaProbe& probe, bool hasDCIM, bool readOnly, bool enabled,
                 const std::optional<std::string>& uuid, const std::set<std::string>& ignoredUUIDs,
                 const std::set<std::string>& failedUUIDs, bool requireRemovable, std::string_view shortcode) {
    if (!enabled || !hasDCIM || readOnly) return false;
    // A label that follows the scheme normally ends the matter, but one whose code belongs to
    // another device is still offered for renaming.
    if (isConforming(label) && !nameContradictsFootage(label, shortcode)) return false;
    // An absent value is not equal to true, so a card that does not say whether it is removable is
    // refused here.
    if (requireRemovable && probe.removable != true) return false;
    const std::string fs = ASCII::lowercased(probe.fs.value_or(""));
    if (fs.find("exfat") == std::string::npos && fs.find("fat") == std::string::npos &&
        fs.find("ms-dos") == std::string::npos)
        return false;
    // Without a UUID the card cannot be looked up in either set, so earlier refusals or failures
    // can't hold it back.
    if (!uuid) return true;
    return !ignoredUUIDs.count(*uuid) && !failedUUIDs.count(*uuid);
}

bool isOnboardLabel(std::string_view label) {
    LabelPattern p(label);
    return p.literal("ONB") && p.digit();
}

bool isOnboard(const CardMediaProbe& probe) {
    return LabelPattern::containsIgnoringCase(mediumText(probe), "file-stor gadget");
}

}  // namespace ferrow::CardNaming
