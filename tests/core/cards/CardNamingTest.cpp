/*
 * Checks the rules for volume names such as TF128_A3S.7, made of a kind prefix, a size, a device
 * code and a unit number. The helpers for sizes, codes and separators feed compose; parseUnit
 * reads a name back, and nextUnit uses that to find the next free number among the known names.
 * propose joins kind, size, code and unit into a suggestion, validate lists what the file system
 * or the other volumes would refuse, and shouldOffer decides whether a card is offered a name at
 * all. Most tests are tables with one row per case.
 */
#include "cards/CardNaming.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrow {
namespace {

using namespace CardNaming;
using Names = std::vector<std::string>;
const std::optional<std::string> exFAT = "ExFAT";
const std::optional<std::string> fat32 = "MS-DOS FAT32";

// A removable medium with a UUID, which meets the conditions for being offered a name; tests
// change single fields from there.
CardMediaProbe medium(std::optional<double> gb, std::optional<std::string> fs = "ExFAT") {
    CardMediaProbe p;
    p.sizeGB = gb;
    p.fs = std::move(fs);
    p.removable = true;
    p.uuid = "UUID-1";
    return p;
}

// The raw value is the prefix written on the card, and the order of allKinds is checked along with
// it. Reading back is strict: neither lower case nor the display name is accepted.
TEST(CardNaming, KindsByPrefix) {
    std::vector<std::string> prefixes;
    for (Kind k : allKinds) prefixes.emplace_back(rawValue(k));
    EXPECT_EQ(prefixes, (Names{"TF", "SD", "CFX", "CFA", "XQD", "SSD", "ONB"}));
    EXPECT_EQ(displayName(Kind::onboard), "Onboard Storage");
    EXPECT_EQ(displayName(Kind::cfx), "CFX");
    EXPECT_EQ(kindFromRaw("XQD"), Kind::xqd);
    EXPECT_EQ(kindFromRaw("xqd"), std::nullopt);
    EXPECT_EQ(kindFromRaw("Onboard Storage"), std::nullopt);
}

TEST(CardNaming, SizesCodesAndComposition) {
    // Marketing sizes, and the whole-GB fallback the proposal uses.
    struct Size {
        // token is the marketed size or nothing; onboard is the plain rounded number of GB.
        std::optional<double> gb;
        std::optional<std::string> token, onboard;
    };
    // The tolerance shows in two rows: 248.32 is exactly 3 percent below 256 and gets its token,
    // while 62 is 3.1 percent below 64 and gets none. The onboard form rounds instead, 59.5 to 60
    // and 206.5 to 207, but gives nothing for 0.6.
    const Size sizes[] = {
        // A "128 GB" card of 127,865,454,592 bytes: 119.1 GiB as lsblk shows it,
        // 127.9 GB as the medium probe reports it.
        {127.9, "128", "128"}, {62, std::nullopt, "62"}, {7.8, "8", "8"},
        {1460, "1.5T", "1460"}, {0, std::nullopt, std::nullopt}, {std::nullopt, std::nullopt, std::nullopt},
        {46.2, std::nullopt, "46"}, {59.5, std::nullopt, "60"}, {0.6, std::nullopt, std::nullopt},
        {248.32, "256", "248"}, {206.5, std::nullopt, "207"},
    };
    for (const Size& s : sizes) {
        EXPECT_EQ(sizeToken(s.gb), s.token) << s.gb.value_or(-1);
        EXPECT_EQ(onboardSizeToken(s.gb), s.onboard) << s.gb.value_or(-1);
    }

    // Separators are dropped, letters are raised and the result is cut to three characters:
    // "mini-4" gives MIN and "av360" gives AV3. One code is kept at four letters, also when dashes
    // stand between them. Letters outside ASCII are raised too.
    const std::pair<std::string, std::string> codes[] = {
        {"a3s", "A3S"}, {"mini-4", "MIN"}, {"av360", "AV3"}, {"OSMO", "OSMO"}, {"o-s-m-o", "OSMO"},
        {"", ""},       {"---", ""},       {"é2", "É2"},     {"x", "X"},
    };
    for (const auto& [shortcode, expected] : codes) EXPECT_EQ(code(shortcode), expected) << shortcode;

    // The test must not look just for "FAT" in the name, as exFAT contains it as well. The older
    // FAT systems take a dash before the unit because a dot is an illegal character in their
    // names; an unknown system gets the dot.
    const std::pair<std::optional<std::string>, bool> systems[] = {
        {"MS-DOS FAT32", true}, {"vfat", true}, {"FAT16", true}, {"ExFAT", false},
        {"exfat", false},       {"APFS", false}, {std::nullopt, false},
    };
    for (const auto& [fs, fat] : systems) {
        EXPECT_EQ(isFAT32(fs), fat) << fs.value_or("(none)");
        EXPECT_EQ(unitSeparator(fs), fat ? "-" : ".") << fs.value_or("(none)");
    }

    EXPECT_EQ(compose(Kind::tf, "128", "A3S", 7, exFAT), "TF128_A3S.7");
    EXPECT_EQ(compose(Kind::tf, "128", "A3S", 7, fat32), "TF128_A3S-7");
    // A unit of zero or less means no number, and the separator goes with it.
    EXPECT_EQ(compose(Kind::tf, "128", "A3S", 0, exFAT), "TF128_A3S");
    // Without a code the underscore is left out, so the unit follows the size directly.
    EXPECT_EQ(compose(Kind::tf, "128", "", 7, exFAT), "TF128.7");
    EXPECT_EQ(compose(Kind::sd, "1T", "OSMO", 2, std::nullopt), "SD1T_OSMO.2");
    EXPECT_EQ(compose(Kind::cfx, "512", "", -3, exFAT), "CFX512");
    EXPECT_EQ(compose(Kind::onboard, "46", "", 0, exFAT), "ONB46");
    EXPECT_EQ((Proposal{Kind::tf, "64", "AV3", 4, fat32}.name()), "TF64_AV3-4");
}

TEST(CardNaming, RecognisingAndNumberingNames) {
    // conforms and unit are separate answers: a name can be accepted as ours and still carry no
    // unit that can be read.
    struct Label {
        std::string label;
        bool conforms;
        std::optional<UnitName> unit;
    };
    // Trailing text matters by prefix: "SD128_A3S.7 " fails because of its last space, while the
    // TF name with the same space still conforms through its prefix but has no unit. A number too
    // large for 64 bits is treated as no unit and must not overflow. Without a size the unit is
    // required, so TF.1 conforms and TF_A3S does not.
    const Label labels[] = {
        {"TF128_A3S.7", true, UnitName{"A3S", 7}},
        {"tf128_a3s-12", true, UnitName{"A3S", 12}},
        {"TF128_A3S", true, std::nullopt},
        {"ONB46", true, std::nullopt},
        {"SD1.5T_OSMO.2", true, UnitName{"OSMO", 2}},
        {"SD2TB.3", true, UnitName{"", 3}},
        {"CFX512.3", true, UnitName{"", 3}},
        {"TF64_ABCDEFGHI.1", true, std::nullopt},  // a code of nine is no code: only the TF prefix holds
        {"SD64_ABCDEFGHI.1", false, std::nullopt},
        {"TF64_anything at all", true, std::nullopt},
        {"SDx_0001", true, std::nullopt},
        {"ik3_CARD", true, std::nullopt},
        {"CARD1", false, std::nullopt},
        {"NO NAME", false, std::nullopt},
        {"", false, std::nullopt},
        {"SD128_A3S.7 ", false, std::nullopt},
        {"TF128_A3S.7 ", true, std::nullopt},  // the TF prefix alone
        {"TF128_A3S.99999999999999999999", true, std::nullopt},  // beyond 64 bits
        // Composed without a size (the card's size was unknown): still numbered.
        {"TF.1", true, UnitName{"", 1}},
        {"sd_a3s-2", true, UnitName{"A3S", 2}},
        {"TF", false, std::nullopt},
        {"TF_A3S", false, std::nullopt},
    };
    for (const Label& l : labels) {
        EXPECT_EQ(isConforming(l.label), l.conforms) << l.label;
        EXPECT_EQ(parseUnit(l.label), l.unit) << l.label;
    }

    EXPECT_TRUE(isOnboardLabel("ONB46"));
    EXPECT_TRUE(isOnboardLabel("onb1"));
    EXPECT_FALSE(isOnboardLabel("ONBOARD"));

    // The footage's shortcode is first turned into a code, so "a3s" agrees with A3S. Only two
    // codes that are both present and differ make a contradiction.
    EXPECT_FALSE(nameContradictsFootage("TF128_A3S.7", "a3s"));
    EXPECT_TRUE(nameContradictsFootage("TF128_A3S.7", "av360"));
    EXPECT_FALSE(nameContradictsFootage("TF128.7", "av360"));     // no code on the card
    EXPECT_FALSE(nameContradictsFootage("TF128_A3S.7", "--"));    // none from the footage
    EXPECT_FALSE(nameContradictsFootage("TF128_A3S", "av360"));   // no unit: does not parse

    const Names known{"TF128_A3S.3", "TF64_a3s.9", "SD64_OSM.2", "Untitled", "TF32.4"};
    // The highest unit of the code counts, whatever the size and case: A3S has 3 and 9, so 10 is
    // next. Gaps are not filled.
    EXPECT_EQ(nextUnit("A3S", known), 10);
    EXPECT_EQ(nextUnit("a3s", known), 10);
    EXPECT_EQ(nextUnit("AV3", known), 1);
    // A name without a code is numbered among its like: TF32.4 is the only such name here, so 5
    // follows.
    EXPECT_EQ(nextUnit("", known), 5);
    EXPECT_EQ(nextUnit("A3S", {}), 1);
    // Cards named without a size take the next number, not "TF.1" again.
    EXPECT_EQ(nextUnit("", {"TF.1"}), 2);
    EXPECT_EQ(nextUnit("A3S", {"TF_A3S.4", "TF.7"}), 5);
    EXPECT_EQ(propose(CardMediaProbe{}, "fpv", "", "", {"TF.1", "TF.2"}, std::nullopt).name(), "TF.3");

    // Names that differ only in case are one card, and the first spelling is kept. TF64_A3S.1 is
    // removed by the second list.
    EXPECT_EQ(existingCandidates("A3S", {"TF128_A3S.3", "tf128_a3s.3", "TF64_A3S.1"}, {"TF64_A3S.1"}),
              (Names{"TF128_A3S.3"}));
    // The result is ordered by unit, not by the order given: 1 before 5. SD64_A3S.2 is excluded in
    // spite of its case, TF64_A3S has no unit and SD_OSM.1 has another code.
    EXPECT_EQ(existingCandidates("a3s", {"TF128_A3S.5", "SD64_A3S.2", "tf64_a3s.1", "TF64_A3S", "SD_OSM.1",
                                         "SD64_A3S.2"},
                                 {"sd64_a3s.2"}),
              (Names{"tf64_a3s.1", "TF128_A3S.5"}));
}

// The expected problems are compared as ordered lists, so the order in which validate reports them
// is fixed too.
TEST(CardNaming, Validation) {
    struct Case {
        std::string name;
        std::optional<std::string> fs;
        Names otherMounted;
        std::vector<Problem> problems;
    };
    // Length is counted in UTF-16 units, so three helicopters make 5 + 6 = 11 and four make 13. A
    // character that occurs several times is reported once, and "\r\n" counts as one character. A
    // dot is illegal on FAT32 only, but a leading dot is refused on exFAT as well and replaces the
    // illegal-dot problem. A collision ignores case and gives the first mounted name in its own
    // spelling.
    const Case cases[] = {
        {"TF128_A3S.7", exFAT, {}, {}},
        {"TF128_A3S-7", fat32, {}, {}},
        {"", exFAT, {"X"}, {Empty{}}},
        {"TF128_A3S.1", exFAT, {}, {}},                 // exactly 11
        {"TF128_A3S.12", exFAT, {}, {TooLong{12}}},
        {"ÅÅÅÅÅÅÅÅÅÅÅ", exFAT, {}, {}},                 // 11 units, 22 bytes
        {"SD64_\U0001F681\U0001F681\U0001F681", exFAT, {}, {}},                // 5 + 3 × 2 units
        {"SD64_\U0001F681\U0001F681\U0001F681\U0001F681", exFAT, {}, {TooLong{13}}},
        {"SD1.5T", fat32, {}, {IllegalChar{"."}}},
        {"SD1.5T", exFAT, {}, {}},
        {"SD1.5T", std::nullopt, {}, {}},
        {".TF64.1", fat32, {}, {LeadingDot{}}},
        {"A/B/C/D", exFAT, {}, {IllegalChar{"/"}}},
        {"a+b,c;d=e[f]", fat32, {}, {TooLong{12}, IllegalChar{"+"}, IllegalChar{","}, IllegalChar{";"}, IllegalChar{"="},
                                      IllegalChar{"["}, IllegalChar{"]"}}},
        {"a+b,c;d=e[f]", exFAT, {}, {TooLong{12}}},
        {"a\\b:c*d?", exFAT, {}, {IllegalChar{"\\"}, IllegalChar{":"}, IllegalChar{"*"}, IllegalChar{"?"}}},
        {"\"<>|", exFAT, {}, {IllegalChar{"\""}, IllegalChar{"<"}, IllegalChar{">"}, IllegalChar{"|"}}},
        {"TF\r\nX\tY", exFAT, {}, {IllegalChar{"\r\n"}, IllegalChar{"\t"}}},
        {"A\u2028B\u0085", exFAT, {}, {IllegalChar{"\u2028"}, IllegalChar{"\u0085"}}},
        {"VideVeri1", exFAT, {}, {ContainsVideveri{}}},
        {"tf64", exFAT, {"Macintosh HD", "TF64", "Tf64"}, {Collision{"TF64"}}},
        {".x/videveri", exFAT, {".X/VIDEVERI"},
         {LeadingDot{}, IllegalChar{"/"}, ContainsVideveri{}, Collision{".X/VIDEVERI"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(validate(c.name, c.fs, c.otherMounted), c.problems) << c.name;

    // A FAT32 proposal of 1.5 TB composes a name that FAT refuses.
    const Proposal big = propose(medium(1500, fat32), "photographer", "", "", {}, Kind::sd);
    // 1500 GB become the token 1.5T, whose dot FAT does not allow. propose does not avoid this, so
    // its result has to go through validate.
    EXPECT_EQ(big.name(), "SD1.5T-1");
    EXPECT_EQ(validate(big.name(), big.fs, {}), (std::vector<Problem>{IllegalChar{"."}}));

    // TooLong carries the actual length, which appears in the text. The dashes and curly quotes
    // are written as escapes and must match exactly.
    EXPECT_EQ(message(TooLong{12}), "12 characters \u2014 card labels are limited to 11. Shorten the size, code or number.");
    EXPECT_EQ(message(IllegalChar{"/"}), "\u201C/\u201D cannot be used in this card\u2019s volume name.");
    EXPECT_EQ(message(Collision{"TF64"}), "Another mounted volume is already called \u201CTF64\u201D.");
    EXPECT_EQ(message(Empty{}), "Enter a name.");
    EXPECT_EQ(message(LeadingDot{}), "A name cannot start with a dot.");
    EXPECT_EQ(message(ContainsVideveri{}), "Avoid \u201Cvideveri\u201D \u2014 the server treats it as a lane hint.");
}

TEST(CardNaming, KindsAndProposals) {
    CardMediaProbe cfexpress = medium(256);
    cfexpress.mediaName = "ProGrade CFexpress Type B";
    CardMediaProbe nvme = medium(256);
    nvme.proto = "nvme";
    CardMediaProbe drone = medium(46.2);
    drone.reader = "Linux File-Stor Gadget";
    // Has the same reader as drone above but a marketed size: 127.9 matches 128, so it is a card
    // in the drone and not the drone's own 46.2 GB storage.
    CardMediaProbe droneCard = medium(127.9);
    droneCard.reader = "Linux File-Stor Gadget";

    // remembered is the kind chosen earlier, if there is one; kind is the expected answer.
    struct Case {
        const char* what;
        CardMediaProbe probe;
        std::string lane, model, shortcode;
        std::optional<Kind> remembered;
        Kind kind;
    };
    // The rows follow the priority of the rules. A remembered kind beats even a CFexpress medium,
    // the medium beats the lane, and the model or shortcode beats the photographer lane. On that
    // lane the size decides: 1000 GB gives CFX, 256 GB or an unknown size gives SD.
    const Case cases[] = {
        {"remembered wins", cfexpress, "fpv", "", "", Kind::xqd, Kind::xqd},
        {"onboard storage", drone, "pilot", "", "", std::nullopt, Kind::onboard},
        {"a card seen through the drone", droneCard, "pilot", "", "", std::nullopt, Kind::tf},
        {"CFexpress medium, any lane", cfexpress, "fpv", "", "", std::nullopt, Kind::cfx},
        {"NVMe bus", nvme, "", "", "", std::nullopt, Kind::cfx},
        {"Osmo on the photographer lane", medium(128), "photographer", "Osmo Pocket 3", "", std::nullopt, Kind::tf},
        {"osmo shortcode", medium(128), "", "", "osmo", std::nullopt, Kind::tf},
        {"fpv", medium(128), "fpv", "", "", std::nullopt, Kind::tf},
        {"360", medium(128), "360", "", "", std::nullopt, Kind::tf},
        {"photographer, big", medium(1000), "photographer", "", "", std::nullopt, Kind::cfx},
        {"photographer, small", medium(256), "photographer", "", "", std::nullopt, Kind::sd},
        {"photographer, size unknown", medium(std::nullopt), "photographer", "", "", std::nullopt, Kind::sd},
        {"no lane", medium(128), "", "", "", std::nullopt, Kind::sd},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inferKind(c.probe, c.lane, c.model, c.shortcode, c.remembered), c.kind) << c.what;

    // The unit is counted per code over all sizes and kinds: A3S has 6 and 2, so 7 is next, and
    // the AV3 card that is numbered after 9 gets 10 although its own prefix is TF.
    const Names known{"TF128_A3S.6", "TF64_A3S.2", "SD64_AV3.9"};
    EXPECT_EQ(propose(medium(127.9), "fpv", "Avata", "a3s", known, std::nullopt),
              (Proposal{Kind::tf, "128", "A3S", 7, "ExFAT"}));
    // 62 GB has no marketed token, so the whole number of GB goes into the name; FAT32 brings the
    // dash.
    EXPECT_EQ(propose(medium(62, fat32), "pilot", "", "av360", known, std::nullopt).name(), "TF62_AV3-10");
    EXPECT_EQ(propose(drone, "pilot", "", "", {}, std::nullopt), (Proposal{Kind::onboard, "46", "", 1, "ExFAT"}));
    // With no size, code or known names the proposal is still usable: the prefix and the first
    // unit.
    EXPECT_EQ(propose(medium(std::nullopt), "", "", "", {}, std::nullopt).name(), "SD.1");
}

// The defaults describe a card that is offered a name. A row sets just the fields that differ, so
// what it tests can be read from the row.
TEST(CardNaming, WhenACardIsOffered) {
    struct Case {
        const char* what;
        std::string label = "NO NAME";
        CardMediaProbe probe = medium(128);
        bool hasDCIM = true, readOnly = false, enabled = true;
        bool requireRemovable = true;
        std::string shortcode = "a3s";
        bool offered = true;

    };
    CardMediaProbe apfs = medium(128, "APFS");
    CardMediaProbe fixed = medium(128);
    // An absent value is not taken as removable; it stops the offer unless requireRemovable is
    // off.
    fixed.removable = std::nullopt;
    CardMediaProbe noUUID = medium(128, "MS-DOS FAT32");
    noUUID.uuid.reset();
    // A name for another device is offered a new one only if its unit can be read: TF128_AV3.7
    // contradicts the a3s footage, while TF128_AV3 conforms, does not parse and is left alone. A
    // missing UUID does not stop the offer.
    Case cases[] = {
        {.what = "a new exFAT card"},
        {.what = "a FAT card without a UUID", .probe = noUUID},
        {.what = "switched off", .enabled = false, .offered = false},
        {.what = "no DCIM", .hasDCIM = false, .offered = false},
        {.what = "write-protected", .readOnly = true, .offered = false},
        {.what = "already named for this device", .label = "TF128_A3S.7", .offered = false},
        {.what = "named for another device", .label = "TF128_AV3.7"},
        {.what = "named without a unit", .label = "TF128_AV3", .offered = false},
        {.what = "APFS volume", .probe = apfs, .offered = false},
        {.what = "not known to be removable", .probe = fixed, .offered = false},
        {.what = "fixed disk allowed", .probe = fixed, .requireRemovable = false},
        {.what = "ignored", .label = "IGNORED", .offered = false},
        {.what = "failed before", .label = "FAILED", .offered = false},
    };
    // The labels IGNORED and FAILED are markers for this loop: they swap in a UUID from the
    // ignored or the failed set. The refusal then comes from the UUID, as the label itself would
    // not prevent an offer.
    for (Case& c : cases) {
        std::optional<std::string> uuid = c.probe.uuid;
        if (c.label == "IGNORED") uuid = "U-IGN";
        if (c.label == "FAILED") uuid = "U-FAIL";
        EXPECT_EQ(shouldOffer(c.label, c.probe, c.hasDCIM, c.readOnly, c.enabled, uuid, {"U-IGN"}, {"U-FAIL"},
                              c.requireRemovable, c.shortcode),
                  c.offered)
            << c.what;
    }
}

}  // namespace
}  // namespace ferrow
