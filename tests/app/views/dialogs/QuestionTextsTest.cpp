// The texts of the yes-or-no, staging and drone-link questions: counts,
// file names, reasons, the two kinds of gigabyte and the red rule.

#include <gtest/gtest.h>

#include "app/views/dialogs/SlowLinkState.hpp"
#include "app/views/dialogs/StagingQuestions.hpp"
#include "app/views/dialogs/YesNoQuestions.hpp"

namespace ferrow {
namespace {

TEST(YesNoQuestions, MessagesNameTheCardTheCountTheFileAndTheReason) {
    EXPECT_EQ(YesNoQuestions::uploadedMessage("CARD_A", 3),
              "All 3 DCIM folder(s) on CARD_A are already uploaded and verified.\n\n"
              "Delete them from the card and eject it?");
    // The first nine characters reach just past the number. A separator as in "1,200" would shift
    // the text and fail the comparison.
    EXPECT_EQ(YesNoQuestions::uploadedMessage("X", 1200).substr(0, 9), "All 1200 ") << "no separator";
    // The values are the path, the reason code and a map of details. The message uses only the
    // last part of the path, and the details show up in neither text.
    const DerivativeCandidate clip{"/Volumes/CARD/DCIM/100MEDIA/clip.mp4", "shorter_duration", {{"k", "v"}}};
    EXPECT_EQ(YesNoQuestions::derivativeMessage("CARD", clip),
              "clip.mp4 on CARD looks like a clip exported from a phone or tablet, not a camera original.");
    // The reason code is made readable by turning its underscores into spaces, with no table of
    // known reasons needed for these two.
    EXPECT_EQ(YesNoQuestions::derivativeReason(clip), "Reason: shorter duration");
    EXPECT_EQ(YesNoQuestions::derivativeReason({"", "non_dji_filename", {}}), "Reason: non dji filename");
}

TEST(StagingShortageState, MessagesCountBinaryGigabytesRowsDecimalOnes) {
    StagingShortageState s;
    s.card = "SD_A";
    // 64,000,000,000 bytes divided by 1024³ is 59.6, and the 5 GiB below come out as 5.0. The rows
    // further down divide by 1000³, so 250,000,000,000 bytes read as 250 GB.
    s.need = 64'000'000'000;
    s.free = 5'368'709'120;  // 5 GiB
    EXPECT_EQ(s.heading(), "Not Enough Room to Stage SD_A");
    EXPECT_EQ(s.message(), "SD_A needs about 59.6 GB of cache space, but the usual cache drive has only 5.0 GB free, "
                           "and no other robust drive (a local Linux-formatted drive) has enough room.");
    EXPECT_EQ(s.chooserMessage(), "Choose a folder with enough free space for 59.6 GB.");
    // The second size is one byte short of 1.5 decimal gigabytes and shows as 1 GB, as the rows
    // have no decimals.
    s.options = {{"/media/backup/ferrow-staging", "Backup", 250'000'000'000, false, "exfat"},
                 {"/mnt/nas/staging", "NAS", 1'499'999'999, false, "nfs"}};
    EXPECT_EQ(s.rows(), (std::vector<StagingShortageState::Row>{
                            {"Backup \u2014 250 GB free (exfat)", "/media/backup/ferrow-staging"},
                            {"NAS \u2014 1 GB free (nfs)", "/mnt/nas/staging"}}));
}

TEST(StagingShortageState, SelectionStartsOnTheFirstCandidateOrWaitsForAFolder) {
    StagingShortageState none;
    // With no candidates nothing is selected, so the use button stays off until a folder is
    // chosen.
    none.appear();
    EXPECT_FALSE(none.showsPicker());
    EXPECT_FALSE(none.canUse());
    // The staging folder is a ferrow-staging folder inside the chosen one. The new row shows the
    // chosen folder but carries the full staging path, which has to equal the selection.
    none.chooseFolder("/Volumes/Shuttle");
    EXPECT_TRUE(none.canUse());
    EXPECT_EQ(none.selection, "/Volumes/Shuttle/ferrow-staging");
    EXPECT_EQ(none.rows().back(),
              (StagingShortageState::Row{"/Volumes/Shuttle", "/Volumes/Shuttle/ferrow-staging"}));

    StagingShortageState some;
    some.options = {{"/a/staging", "A", 1, false, "exfat"}, {"/b/staging", "B", 2, false, "exfat"}};
    some.appear();
    EXPECT_TRUE(some.showsPicker());
    // The first candidate is taken as the list stands, although B has more free space than A.
    EXPECT_EQ(some.selection, "/a/staging");
}

TEST(LargeCardState, RedWhenTheDriveHasLessThanTheCardAndFivePercent) {
    struct Case {
        double card, free;
        bool red;
        const char* message;
    };
    // The drive needs the card's size plus five percent. For 100 GB that is 105: 104.9 is red,
    // exactly 105 is not. An empty card needs nothing, so 0 free is enough. The card size is cut
    // to whole gigabytes, 127.9 to 127, while the free space keeps one decimal.
    const std::vector<Case> cases = {
        {100, 104.9, true, "C holds about 100 GB. The current cache drive has 104.9 GB free  \u2717 \u2014 not enough room."},
        {100, 105, false, "C holds about 100 GB. The current cache drive has 105.0 GB free."},
        {127.9, 500, false, "C holds about 127 GB. The current cache drive has 500.0 GB free."},
        {0, 0, false, "C holds about 0 GB. The current cache drive has 0.0 GB free."},
    };
    for (const Case& c : cases) {
        const LargeCardState s{"C", c.card, c.free, ""};
        EXPECT_EQ(s.tooSmall(), c.red) << c.card << " " << c.free;
        EXPECT_EQ(s.message(), c.message);
        // The colour goes with the same rule as the cross in the text, so the two can't disagree
        // in these cases.
        EXPECT_EQ(s.messageColor(), c.red ? Theme::system::red : Theme::system::primaryText);
    }
}

TEST(SlowLinkState, TheComparisonNeedsACountAndTheSpeedIsAlways35) {
    // The values are the card's name, its size, the bytes counted on it and the two estimated
    // times.
    SlowLinkState counted{{"SD_AV", 128, 42'000'000'000, "about 20 minutes", "about 2 minutes"}};
    EXPECT_TRUE(counted.showsComparison());
    EXPECT_EQ(counted.message(), "SD_AV is a memory card inside the drone, and the drone's USB 2.0 link is slow "
                                 "(about 35 MB/s). A card reader is many times faster.");
    EXPECT_EQ(counted.note(), "Choosing the card reader ejects SD_AV so you can unplug the drone, take the card out "
                              "and plug in a reader. Nothing is copied or deleted.");
    // With a count of 0 there are no times to compare, so the comparison is left out. The message
    // still gives its speed, which is fixed text and not a measurement.
    SlowLinkState uncounted{{"SD_AV", 512, 0, "", ""}};
    EXPECT_FALSE(uncounted.showsComparison());
    EXPECT_NE(uncounted.message().find("(about 35 MB/s)"), std::string::npos);
}

}  // namespace
}  // namespace ferrow
