// The naming questions: a new camera's registry entry, a card's volume name
// and a goggles unit.

#include <gtest/gtest.h>

#include "app/views/dialogs/NameCardState.hpp"
#include "app/views/dialogs/NameDeviceState.hpp"
#include "app/views/dialogs/NewSerialState.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

// ---- new camera ------------------------------------------------------------

struct Registry {
    // Must be declared before proposals, whose initializer uses its path; members are set up in
    // the order of their declaration.
    test::TempFolder support;
    // Built before the constructor body writes the overlay. The tests still see those entries, so
    // the registry file is read after this point.
    NewSerialState::Registry proposals = NewSerialState::fleetRegistry(support.path(), nullptr, "pilot-1");
    Registry() {
        // The first path names no file, so the units come from the overlay in the temporary
        // folder.
        FleetRegistryStore store("/nonexistent/fleet-registry.zsh", support / "fleet-registry-overlay.zsh",
                                 std::nullopt, nullptr, "pilot-1");
        // The numbers 3 and 7 leave gaps on purpose: the next one is 8, which neither counting the
        // units nor filling the first gap would give.
        EXPECT_TRUE(store.writeOverlayEntry("SN-A", "av2", "3", "Avata 2 #3", "fpv", false).ok());
        EXPECT_TRUE(store.writeOverlayEntry("SN-B", "av2", "7", "Avata 2 #7", "fpv", false).ok());
    }
};

TEST(NewSerialState, AppearingProposesTheEntryAndTheFleetNumberFollowsTheCode) {
    Registry r;
    NewSerialState s("SD_X", {"SN9", "Avata 2", "DJI", {"a.mp4", "b.mp4"}, "", "exif"});
    s.appear(r.proposals);
    EXPECT_EQ(s.make, "DJI");
    EXPECT_EQ(s.modelName, "Avata 2");
    EXPECT_EQ(s.lane, "pilot") << "no guessed lane";
    EXPECT_EQ(s.desc, "") << "the pilot writes the description";
    // Compared with the registry's own suggestion, so this checks that appear() uses it and not
    // which code it picks.
    EXPECT_EQ(s.code, r.proposals.suggestShortcode("Avata 2"));
    EXPECT_EQ(s.finding(), "Serial SN9 on SD_X isn't in the fleet registry yet.\nSamples: a.mp4, b.mp4");

    s.setCode("av2", r.proposals);
    EXPECT_EQ(s.fleetID, "8") << "one more than the code's highest unit";
    s.fleetID = "42";  // typed over
    s.setCode("", r.proposals);
    EXPECT_EQ(s.fleetID, "42") << "an emptied code leaves the number";
    // The typed 42 is replaced. A code that isn't empty sets the number afresh even after an edit,
    // unlike the card number further down, which stays once the pilot has set it.
    s.setCode("zz9", r.proposals);
    EXPECT_EQ(s.fleetID, "1") << "a new code starts at 1";

    NewSerialState guessed("SD_X", {"SN9", "", "", {}, "fpv", "exif"});
    guessed.appear(r.proposals);
    EXPECT_EQ(guessed.lane, "fpv");
    EXPECT_EQ(guessed.code, "") << "no model, no code";
    // Without a model the code is empty, and the number is still asked for with that empty code.
    EXPECT_EQ(guessed.fleetID, std::to_string(r.proposals.nextFleetID("")));
    // With no samples the label stays, followed by nothing.
    EXPECT_EQ(guessed.finding(), "Serial SN9 on SD_X isn't in the fleet registry yet.\nSamples: ");
}

TEST(NewSerialState, RegisteringChecksWithTheRegistryRulesAndSendsFieldsAsTyped) {
    const std::string codeMessage = "Shortcode must be 2-6 lowercase alphanumeric characters.";
    const std::string idMessage = "Fleet ID must be a non-negative integer.";
    struct Case {
        std::string code, fleetID, desc, lane;
        std::string error;  // "" registers
    };
    // Nothing is trimmed before the check, so "ab1 " fails on its trailing space. The number must
    // be digits only: "-1" and "1.5" are refused, "007" passes and keeps its zeros. A description
    // of spaces alone counts as missing.
    const std::vector<Case> cases = {
        {"ab1", "007", "Avata 2 (FA3)", "fpv", ""},
        {"AB1", "1", "d", "fpv", codeMessage},
        {"ab1 ", "1", "d", "fpv", codeMessage},
        {"", "1", "d", "fpv", codeMessage},
        {"ab1", "-1", "d", "fpv", idMessage},
        {"ab1", "1.5", "d", "fpv", idMessage},
        {"ab1", "1", "   ", "fpv", "Description is required."},
        {"ab1", "1", "a|b", "fpv", "Keys and descriptions cannot contain quotes or the | character."},
        {"ab1", "1", "d", "boat", "Lane must be one of: 360, fpv, photographer, pilot."},
    };
    for (const Case& c : cases) {
        NewSerialState s("SD_X", {"SN9", "Avata 2", "DJI", {}, "", "exif"});
        // The trailing space must arrive unchanged in the answer, which shows that the make is
        // sent as typed.
        s.make = "DJI ";
        s.modelName = "Avata 2";
        s.code = c.code;
        s.fleetID = c.fleetID;
        s.desc = c.desc;
        s.lane = c.lane;
        const std::optional<NewSerialAnswer> sent = s.registration();
        EXPECT_EQ(s.error, c.error) << c.code << "|" << c.fleetID << "|" << c.desc << "|" << c.lane;
        if (!c.error.empty()) {
            EXPECT_FALSE(sent);
            EXPECT_EQ(s.code, c.code) << "fields stay as typed";
            // A refused case has no answer, and the checks below read through the optional.
            continue;
        }
        ASSERT_TRUE(sent);
        // The seven values go by position: serial, code, fleet number, description, lane, model,
        // make. They are written out for the single valid row, so another valid row would need its
        // own expected answer.
        EXPECT_EQ(*sent, NewSerialAnswer(NewSerialRegister{{"SN9", "ab1", "007", "Avata 2 (FA3)", "fpv", "Avata 2", "DJI "}}));
    }
    // A failed check stays on screen until the next attempt; skip answers at once.
    NewSerialState s("SD_X", {"SN9", "", "", {}, "", ""});
    // appear() was not called, so the code is still empty and its message is the first to come up.
    ASSERT_FALSE(s.registration());
    EXPECT_EQ(s.error, codeMessage);
    s.code = "ab1";
    // Correcting the field doesn't clear the message; only another call to registration() checks
    // again.
    EXPECT_EQ(s.error, codeMessage);
    EXPECT_EQ(NewSerialState::skipAnswer(), NewSerialAnswer(NewSerialSkip{"skipped"}));
}

// ---- card name -------------------------------------------------------------

NameCardRequest cardRequest() {
    NameCardRequest r;
    r.currentLabel = "Untitled";
    // The proposal carries the code as it stands in a card name, "A3S", while the picker works
    // with the shortcode "a3s". The codes table below links the two.
    r.proposal = {CardNaming::Kind::tf, "128", "A3S", 2, std::string("exfat")};
    r.detail = "128 GB · Avata 2 (av2)";
    r.codes = {{"av2", "Avata 2", "AV2"}, {"a3s", "Air 3S", "A3S"}};
    // Known and mounted names both use up numbers. For AV2 the highest is the mounted 6, so the
    // next is 7, not the 5 that the known names alone would give.
    r.knownNames = {"TF128_AV2.4", "TF64_AV2.1"};
    r.mountedNames = {"TF128_AV2.6"};
    return r;
}

TEST(NameCardState, StartsOnTheProposalAndComposesTheName) {
    NameCardState s(cardRequest());
    // Found by looking up the proposal's "A3S" in the codes table.
    EXPECT_EQ(s.shortcode, "a3s");
    EXPECT_EQ(s.name(), "TF128_A3S.2");
    // TF128_A3S.2 is 2 + 3 + 1 + 3 + 2 = 11 characters, exactly the limit.
    EXPECT_EQ(s.counter(), "11/11");
    EXPECT_TRUE(s.canRename()) << "11 units pass the length check";
    EXPECT_EQ(s.nameColor(), Theme::sky);
    EXPECT_EQ(s.unitLabel(), "Card number: 2");
    EXPECT_EQ(s.intro(), "This card is called \u201CUntitled\u201D. A consistent name keeps its history and its "
                         "server folder together.");
    EXPECT_EQ(s.codeChoices(), (std::vector<NameCardState::Choice>{
                                   {"None", ""}, {"Avata 2  \u2192  AV2", "av2"}, {"Air 3S  \u2192  A3S", "a3s"}}));
    EXPECT_EQ(s.sizes().front(), "");
    EXPECT_EQ(s.sizes().size(), 19u) << "the empty size and the table";
    EXPECT_FALSE(s.showsOnboardNote());
    EXPECT_FALSE(s.showsExisting());

    // Each proposed value here is one the form can't take as it is. The unknown code becomes None,
    // size 46 is added after the table so that it can still be selected, and unit 0 leaves the
    // number off, which gives plain "TF46".
    NameCardRequest unknown = cardRequest();
    unknown.proposal.code = "ZZZ";
    unknown.proposal.size = "46";  // an onboard size outside the table
    unknown.proposal.unit = 0;
    NameCardState none(unknown);
    EXPECT_EQ(none.shortcode, "") << "no matching code: None";
    EXPECT_EQ(none.name(), "TF46");
    EXPECT_EQ(none.sizes().back(), "46");
    EXPECT_EQ(none.unitLabel(), "Card number: none");
}

TEST(NameCardState, TwelveUnitsAreTooLongAndRenameIsRefused) {
    NameCardState s(cardRequest());
    s.setUnit(12);
    EXPECT_EQ(s.name(), "TF128_A3S.12");
    EXPECT_EQ(s.counter(), "12/11");
    EXPECT_FALSE(s.canRename());
    EXPECT_EQ(s.nameColor(), Theme::system::red);
    EXPECT_EQ(s.problemLines(), (std::vector<std::string>{
                                    "12 characters \u2014 card labels are limited to 11. Shorten the size, code or number."}));
    // Only the size is dropped: the underscore before the code stays.
    s.size = "";
    EXPECT_EQ(s.nameText(), "TF_A3S.12");

    NameCardState mounted(cardRequest());
    mounted.setShortcode("av2");
    mounted.unitEdited = true;
    // Choosing av2 had set the number to 7. Going back to 6 gives TF128_AV2.6, which has 11
    // characters and so is refused for the clash alone, not its length.
    mounted.setUnit(6);
    EXPECT_FALSE(mounted.canRename()) << "another mounted volume has the name";
    EXPECT_EQ(mounted.problemLines().front(), "Another mounted volume is already called \u201CTF128_AV2.6\u201D.");
}

TEST(NameCardState, TheNumberFollowsTheCameraUntilTheStepperIsUsed) {
    NameCardState s(cardRequest());
    s.setShortcode("av2");
    EXPECT_EQ(s.unit, 7) << "the next number for AV2, mounted volumes counted";
    s.setShortcode("");
    // No known name lacks a code, so the numbering for None starts at 1.
    EXPECT_EQ(s.name(), "TF128.1") << "None: no code";
    // setUnit() marks the number as the pilot's own. Without it, the change to av2 on the next
    // line would set 7 again.
    s.setUnit(3);
    s.setShortcode("av2");
    EXPECT_EQ(s.unit, 3) << "the pilot's number stays";
    // The number is held between 0 and 99. Zero is allowed and means no number, so the name then
    // ends after the code.
    s.setUnit(100);
    EXPECT_EQ(s.unit, 99);
    s.setUnit(-1);
    EXPECT_EQ(s.unit, 0);
    EXPECT_EQ(s.name(), "TF128_AV2");
}

TEST(NameCardState, AnExistingNameIsReusedWhole) {
    NameCardRequest r = cardRequest();
    r.existingNames = {"TF128_AV2.4"};
    NameCardState s(r);
    EXPECT_TRUE(s.showsExisting());
    // A chosen existing name replaces the whole composed one. Changing the kind afterwards leaves
    // the name alone, though the onboard note still follows the kind.
    s.existing = "TF128_AV2.4";
    s.kind = CardNaming::Kind::onboard;
    EXPECT_EQ(s.name(), "TF128_AV2.4");
    EXPECT_TRUE(s.showsOnboardNote());
    EXPECT_EQ(s.renameAnswer(), NameCardAnswer(NameCardRename{"TF128_AV2.4"}));
    // With the choice cleared, the name is composed from the fields again, and the kind set above
    // now shows as ONB in place of TF.
    s.existing.clear();
    EXPECT_EQ(s.name(), "ONB128_A3S.2");
    // The accented letter counts 1, the emoji 2 and the "a" 1, which makes 4. Counting UTF-8 bytes
    // would give 7.
    EXPECT_EQ(NameCardState::utf16Length("\u00e9\U0001F600a"), 4u) << "an emoji counts twice";
}

// ---- goggles unit ----------------------------------------------------------

NameDeviceRequest deviceRequest() {
    NameDeviceRequest r;
    r.card = "SD_G";
    r.deviceClass = "DJI Goggles 3";
    r.detail = "Goggles recordings carry no serial number.";
    // Two units share number 1 and differ only in nickname, so a number is not enough to identify
    // a unit. The third has no nickname.
    r.known = {{"ggl3", 1, "Red"}, {"ggl3", 1, "Blue"}, {"ggl3", 2, ""}};
    r.suggested = {"ggl3", 3, ""};
    return r;
}

TEST(NameDeviceState, AKnownPickWinsAndUnitsThatShareANumberAreToldApart) {
    NameDeviceState s(deviceRequest());
    EXPECT_TRUE(s.showsNewUnitRows());
    EXPECT_EQ(s.chosen(), (DeviceRecord{"ggl3", 3, ""}));
    // Entry 0 is the new unit and entry n is known[n - 1]. A unit without a nickname gets no dash
    // after its number.
    EXPECT_EQ(s.pickerTexts(), (std::vector<std::string>{"A new unit", "DJI Goggles 3 #1 \u2014 Red",
                                                         "DJI Goggles 3 #1 \u2014 Blue", "DJI Goggles 3 #2"}));
    // These belong to the new unit. Choosing a known one ignores them but doesn't clear them, so
    // they are back when entry 0 is chosen again.
    s.unit = 9;
    s.nickname = "Spare";
    s.choose(2);
    EXPECT_FALSE(s.showsNewUnitRows());
    EXPECT_EQ(s.chosen(), (DeviceRecord{"ggl3", 1, "Blue"})) << "the second unit #1, as stored";
    EXPECT_EQ(s.useAnswer(), NameDeviceAnswer(NameDeviceUse{{"ggl3", 1, "Blue"}}));
    s.choose(0);
    EXPECT_EQ(s.chosen(), (DeviceRecord{"ggl3", 9, "Spare"})) << "typed values come back";
    EXPECT_EQ(s.message(), "SD_G holds DJI Goggles 3 recordings. Goggles recordings carry no serial number.");
}

TEST(NameDeviceState, NewUnitNicknamesAreTrimmedAndNumbersStayInRange) {
    NameDeviceRequest r = deviceRequest();
    // With no known units there is nothing to choose between, so the picker is hidden and the new
    // unit is the answer.
    r.known.clear();
    NameDeviceState s(r);
    EXPECT_FALSE(s.showsPicker());
    s.nickname = " \t ";
    EXPECT_EQ(s.chosen().nickname, "");
    EXPECT_EQ(s.chosen().display(), "DJI Goggles 3 #3") << "no \u201c \u2014 \u201d part";
    // The first character is a no-break space. It takes two bytes in UTF-8, so trimming byte by
    // byte with the usual ASCII white space would leave it there.
    s.nickname = "\u00a0Ace\t";
    EXPECT_EQ(s.chosen().nickname, "Ace");
    // Only the ends are trimmed; the line break inside stays.
    s.nickname = "two\nlines ";
    EXPECT_EQ(s.chosen().nickname, "two\nlines");
    // The range is 1 to 99. Zero is not allowed here, unlike the card number, where it means none.
    s.setUnit(0);
    EXPECT_EQ(s.unit, 1);
    s.setUnit(120);
    EXPECT_EQ(s.unit, 99);
    EXPECT_EQ(s.unitLabel(), "Unit number: 99");
}

}  // namespace
}  // namespace ferrow
