// The mission question's fields: what the pre-fill proposes and when it
// stops following the title, the folder-card mode, and every answer.

#include <gtest/gtest.h>

#include "app/views/dialogs/MissionState.hpp"

namespace ferrow {
namespace {

using Hint = std::map<std::string, std::string>;

// The empty serial and faa entries add nothing to the keywords, not even a comma.
const Hint kDevice = {{"make", "DJI"}, {"model", "Avata 2"}, {"serial", ""}, {"faa", ""}};

TEST(MissionState, FirstShownTheKeywordsHoldTheDeviceFactsAlone) {
    MissionState s(Hint{{"make", "A"}, {"model", "B"}, {"serial", ""}, {"faa", ""}});
    s.appear();
    EXPECT_EQ(s.keywords, "A, B");
    EXPECT_EQ(s.caption, "");
    EXPECT_EQ(s.desc, "");
    EXPECT_TRUE(s.purge);

    // With no hint at all, appear() must cope with absent keys as well as empty ones.
    MissionState none(Hint{});
    none.appear();
    EXPECT_EQ(none.keywords, "") << "no facts, no keywords";
}

TEST(MissionState, ProposalsFollowTheTitleUntilTheFieldIsEdited) {
    MissionState s(kDevice);
    s.appear();
    // The proposals take the title without its outer spaces, while the title field itself keeps
    // them.
    s.setTitle("  Sunset flight  ");
    EXPECT_EQ(s.caption, "Sunset flight");
    EXPECT_EQ(s.desc, "Sunset flight");
    // The device facts come first and words from the title follow. Only the start and one word are
    // checked, which leaves the rest of the keyword wording open.
    EXPECT_TRUE(s.keywords.starts_with("DJI, Avata 2, ")) << s.keywords;
    EXPECT_NE(s.keywords.find("Sunset"), std::string::npos) << s.keywords;
    EXPECT_EQ(s.title, "  Sunset flight  ") << "the title stays as typed";

    // The pilot's own caption stays; the other two go on following.
    s.caption = "My caption";
    s.setTitle("Harbour run");
    EXPECT_EQ(s.caption, "My caption");
    EXPECT_EQ(s.desc, "Harbour run");
    EXPECT_NE(s.keywords.find("Harbour"), std::string::npos) << s.keywords;
    // The keywords are built anew for each title, so words from the old one don't pile up.
    EXPECT_EQ(s.keywords.find("Sunset"), std::string::npos) << s.keywords;

    // A cleared caption follows again.
    s.caption.clear();
    s.setTitle("Harbour run 2");
    EXPECT_EQ(s.caption, "Harbour run 2");

    // Clearing the title clears what the pre-fill wrote, back to the facts.
    s.keywords = "own, words";
    // Caption and description still hold proposals and are emptied. The keywords were typed over
    // one line earlier and stay.
    s.setTitle("");
    EXPECT_EQ(s.caption, "");
    EXPECT_EQ(s.desc, "");
    EXPECT_EQ(s.keywords, "own, words") << "edited keywords are the pilot's";
}

TEST(MissionState, ModesAndTheirAnswers) {
    // purgeAtStart and deletes are separate because they can differ. In the last case below the
    // box starts unticked, yet the answer deletes, since a folder card shows no box and its value
    // is not used.
    struct Case {
        const char* what;
        Hint hint;
        bool purgeAtStart;
        bool showsPurge;
        bool warning;
        const char* abort;
        bool deletes;  // "Continue ▶" with the box as it starts
    };
    // The folder-card mode depends on the key being present, not on its value: the last case has
    // an empty name and still gets the folder labels. verify_off unticks the box at the start, but
    // its warning appears only where the box is shown.
    const std::vector<Case> cases = {
        {"plain card", kDevice, true, true, false, "Abort & Eject Now", true},
        {"copy check off", {{"verify_off", "1"}}, false, true, true, "Abort & Eject Now", false},
        {"folder card", {{"folder_card", "Trip"}}, true, false, false, "Cancel \u2014 leave the folder", true},
        {"folder card, check off", {{"folder_card", ""}, {"verify_off", "1"}}, false, false, false,
         "Cancel \u2014 leave the folder", true},
    };
    for (const Case& c : cases) {
        MissionState s(c.hint);
        s.appear();
        EXPECT_EQ(s.purge, c.purgeAtStart) << c.what;
        EXPECT_EQ(s.showsPurge(), c.showsPurge) << c.what;
        EXPECT_EQ(s.showsCopyCheckWarning(), c.warning) << c.what;
        EXPECT_EQ(s.abortLabel(), c.abort) << c.what;
        // Read straight after appear(), so this is the answer given when the pilot changes
        // nothing.
        EXPECT_EQ(s.submitDefault().deleteAfterUpload, c.deletes) << c.what;
        EXPECT_FALSE(s.submitDefault().ejectOnly) << c.what;
    }
    // verify_off decides only how the box starts. Where the box is shown, its current value goes
    // into the answer.
    MissionState ticked(Hint{{"verify_off", "1"}});
    ticked.appear();
    ticked.purge = true;
    EXPECT_TRUE(ticked.submitDefault().deleteAfterUpload) << "the pilot may tick the box again";
}

TEST(MissionState, ContinueSendsTheFieldsAsTypedSkipAndAbortSendNothingOfThem) {
    MissionState s(kDevice);
    s.appear();
    s.setTitle(" Dawn ");
    // These replace the proposals "Dawn" left by setTitle(). The spaces and the line break check
    // that sending trims nothing, unlike the proposals.
    s.caption = " cap ";
    s.desc = "line one\nline two";
    s.keywords = "a,b";
    s.shootDates = "2026-10-10 to 2026-10-12";
    const MissionAnswer sent = s.submitDefault();
    EXPECT_EQ(sent.mission, (Stamper::Mission{" Dawn ", " cap ", "line one\nline two", "a,b"}));
    EXPECT_EQ(sent.shootDates, "2026-10-10 to 2026-10-12");
    EXPECT_TRUE(sent.deleteAfterUpload);

    // Equal to a default MissionAnswer, so running out of time or skipping can't delete anything
    // from the card.
    EXPECT_EQ(MissionState::skipAnswer(), MissionAnswer{}) << "empty, no purge, no eject";
    MissionAnswer abort;
    // ejectOnly is the one field in which an abort differs from a skip.
    abort.ejectOnly = true;
    EXPECT_EQ(MissionState::abortAnswer(), abort);
    EXPECT_EQ(MissionState::skipLabel(7), "Skip in 7s");
}

}  // namespace
}  // namespace ferrow
