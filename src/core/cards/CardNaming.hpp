#pragma once
// Card volume names: composing a name from its kind, size, device code and
// unit number, proposing those parts for a card, validating a name with one
// sentence per problem, numbering units, and recognising names that follow
// the scheme and a drone's onboard storage. Pure functions of their
// arguments; every table is constant.
//
// A name is the kind prefix, the size token, optionally "_" and the device
// code, optionally the unit separator ("-" on FAT32, "." elsewhere) and the
// unit: TF128_A3S.7, SD1T_OSMO.2, CFX512.3, TF64_AV3-4, ONB46.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <utility>
#include <vector>

#include "cards/CardMediaProbe.hpp"

namespace ferrow::CardNaming {

// The longest label, in UTF-16 code units.
inline constexpr std::size_t maxLabel = 11;

// The physical card kinds, in declaration order.
enum class Kind { tf, sd, cfx, cfa, xqd, ssd, onboard };

inline constexpr std::array<Kind, 7> allKinds{Kind::tf,  Kind::sd,  Kind::cfx,    Kind::cfa,
                                              Kind::xqd, Kind::ssd, Kind::onboard};

// The name prefix: "TF", "SD", "CFX", "CFA", "XQD", "SSD", "ONB".
std::string_view rawValue(Kind kind);
// What the dialog shows: the prefix, or "Onboard Storage".
std::string_view displayName(Kind kind);
// The kind of an exact, case-sensitive prefix; none for any other text.
std::optional<Kind> kindFromRaw(std::string_view raw);

// The proposed kind, size, code, unit and file system of a card's name.
struct Proposal {
    Kind kind = Kind::sd;
    std::string size;          // the size token; empty when unknown
    std::string code;          // the device code; may be empty
    std::int64_t unit = 0;     // 0 or less: the name carries no unit
    std::optional<std::string> fs;

    // The name composed from these parts.
    std::string name() const;

    bool operator==(const Proposal&) const = default;
};

// One problem of a proposed name, with the pilot's sentence.
struct TooLong {
    std::size_t length;  // in UTF-16 code units
    bool operator==(const TooLong&) const = default;
};
struct IllegalChar {
    std::string character;
    bool operator==(const IllegalChar&) const = default;
};
struct Collision {
    std::string other;  // the other mounted volume's name, as listed
    bool operator==(const Collision&) const = default;
};
struct Empty {
    bool operator==(const Empty&) const = default;
};
struct LeadingDot {
    bool operator==(const LeadingDot&) const = default;
};
struct ContainsVideveri {
    bool operator==(const ContainsVideveri&) const = default;
};
using Problem = std::variant<TooLong, IllegalChar, Collision, Empty, LeadingDot, ContainsVideveri>;

std::string message(const Problem& problem);

// The marketing sizes in GB with their tokens, smallest first; the card
// naming question offers the tokens in this order.
inline constexpr std::array<std::pair<double, std::string_view>, 18> gbTiers{{
    {1, "1"},     {2, "2"},       {4, "4"},     {8, "8"},     {16, "16"},   {32, "32"},
    {64, "64"},   {128, "128"},   {200, "200"}, {256, "256"}, {400, "400"}, {512, "512"},
    {1000, "1T"}, {1500, "1.5T"}, {2000, "2T"}, {3000, "3T"}, {4000, "4T"}, {8000, "8T"},
}};

// The standard size token ("128", "1.5T") of the first marketing size s with
// 0.97·s ≤ gb ≤ 1.03·s; none for no size, a size ≤ 0 or no match.
std::optional<std::string> sizeToken(std::optional<double> gb);

// The size in whole GB, halves away from zero; none below 1 GB.
std::optional<std::string> onboardSizeToken(std::optional<double> gb);

// The device code of a fleet shortcode: its letters and numbers, upper-cased
// and cut to three ("a3s" → "A3S", "mini-4" → "MIN"), "OSMO" for osmo; empty
// when nothing is left.
std::string code(std::string_view shortcode);

// The file-system name says FAT (or MS-DOS) and not exFAT.
bool isFAT32(const std::optional<std::string>& fs);
// "-" on FAT32 (no full stop in a FAT label), "." elsewhere.
std::string_view unitSeparator(const std::optional<std::string>& fs);

// Concatenates the parts as given: nothing is trimmed, cased or checked.
std::string compose(Kind kind, std::string_view size, std::string_view code, std::int64_t unit,
                    const std::optional<std::string>& fs);

Kind inferKind(const CardMediaProbe& probe, std::string_view lane, std::string_view model,
               std::string_view shortcode, std::optional<Kind> remembered);

Proposal propose(const CardMediaProbe& probe, std::string_view lane, std::string_view model,
                 std::string_view shortcode, const std::vector<std::string>& knownNames,
                 std::optional<Kind> rememberedKind);

// The label follows the scheme (a name without a size counts when it carries
// a unit: "TF.1"), or begins with an older prefix or "TF<digits>_".
bool isConforming(std::string_view label);

struct UnitName {
    std::string code;   // upper-cased; empty when the name has no code
    std::int64_t unit;
    bool operator==(const UnitName&) const = default;
};
// The code and unit of a name that follows the scheme and carries a unit.
std::optional<UnitName> parseUnit(std::string_view label);

// The label carries a device code and it is not the shortcode's.
bool nameContradictsFootage(std::string_view label, std::string_view shortcode);

// One past the highest unit among the known names with this code; at least 1.
std::int64_t nextUnit(std::string_view code, const std::vector<std::string>& knownNames);

// The known, unmounted names of this code, unique ignoring case (the first
// spelling wins), by unit.
std::vector<std::string> existingCandidates(std::string_view code, const std::vector<std::string>& knownNames,
                                            const std::vector<std::string>& mountedNames);

// The problems of a name, in a fixed order; empty when the name may be used.
std::vector<Problem> validate(std::string_view name, const std::optional<std::string>& fs,
                              const std::vector<std::string>& otherMounted);

// Whether a run asks the pilot to name this card.
bool shouldOffer(std::string_view label, const CardMediaProbe& probe, bool hasDCIM, bool readOnly, bool enabled,
                 const std::optional<std::string>& uuid, const std::set<std::string>& ignoredUUIDs,
                 const std::set<std::string>& failedUUIDs, bool requireRemovable, std::string_view shortcode);

// The label begins with "ONB" (any case) and a digit: a drone's onboard
// storage as the naming scheme names it.
bool isOnboardLabel(std::string_view label);

// The probe's media name and reader name, joined by a space, contain
// "file-stor gadget" in any case: a drone's own storage over USB.
bool isOnboard(const CardMediaProbe& probe);

}  // namespace ferrow::CardNaming
