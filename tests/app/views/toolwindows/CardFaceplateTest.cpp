/*
 * Checks the drawing of a memory card in two layers. The first tests ask CardContacts and
 * CardOutline for points in a given frame and compare them with worked positions. The later ones
 * build a CardRecord, wrap it in a CardFaceplate and read back the shape, colours, sizes and texts
 * derived from it. Much of that depends on the record's kind, its identity key and its maker
 * fields, so the tests change these step by step and assign the record to the faceplate before
 * reading again.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/views/toolwindows/CardFaceplate.hpp"
#include "app/views/toolwindows/CardShapes.hpp"

using namespace ferrow;

namespace {

CardContacts contacts(const char* kind, bool turned, bool flipped) { return CardContacts{kind, turned, flipped}; }
CardOutline outline(const char* kind, bool turned, bool flipped) { return CardOutline{kind, turned, flipped}; }

// The tolerance is a hundredth because the expected points are written with rounded decimals.
// Values that come out exactly are compared more tightly where they are used.
void expectNear(const ShapePoint& a, ShapePoint b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 0.01) << what;
    EXPECT_NEAR(a.y, b.y, 0.01) << what;
}

TEST(CardShapes, PadsAndOutlinesHoldTheirGeometry) {
    // Upright SD pads in 100 × 130.
    const auto up = contacts("sd", false, false).pads(100, 130);
    // Stops the test if the count is wrong, since up[6] is read below.
    ASSERT_EQ(up.size(), 7u);
    EXPECT_NEAR(up[0].width, 7.257, 0.001);
    // 9.75 is 0.075 of the height 130. The centre's y of 10.725 is 0.045 + 0.0375 of it, which is
    // the inset of the row plus half a pad.
    EXPECT_NEAR(up[0].height, 9.75, 1e-9);
    expectNear(up[0].centre, {11.63, 10.725}, "first upright");
    expectNear(up[6].centre, {68.37, 10.725}, "last upright");
    const auto flipped = contacts("sd", false, true).pads(100, 130);
    ASSERT_FALSE(flipped.empty());
    // Flipping is a half turn and mirrors both axes: 100 − 11.63 = 88.37 and 130 − 10.725 =
    // 119.275. The first pad therefore stays first in the list but lies at the opposite corner.
    expectNear(flipped[0].centre, {88.37, 119.275}, "first flipped");

    // Turned pads run down the right edge and ignore flipped.
    const auto turned = contacts("tf_drone", true, true).pads(130, 100);
    ASSERT_EQ(turned.size(), 6u);
    EXPECT_EQ(turned, (contacts("tf_drone", true, false).pads(130, 100)));
    // The same inset as for upright pads, now measured from the right edge: (1 − 0.0825) × 130 =
    // 119.275.
    EXPECT_NEAR(turned[0].centre.x, (1 - (0.045 + 0.0375)) * 130, 1e-9);
    EXPECT_NEAR(turned[0].width, 0.78 * 0.075 * 130, 1e-9);
    // Names without a pad count of their own get six. That includes "unknown" here, although a
    // faceplate for an unknown card asks for the "sd" shape instead.
    for (const char* kind : {"tf_osmo", "unknown", "anything"})
        EXPECT_EQ(contacts(kind, false, false).pads(100, 100).size(), 6u) << kind;
    EXPECT_EQ(contacts("cfexpress", false, false).pads(100, 100).size(), 3u);
    EXPECT_TRUE(contacts("folder", false, false).pads(100, 100).empty());
    EXPECT_TRUE(contacts("onboard", true, false).pads(100, 100).empty());
    EXPECT_FALSE(contacts("sd", false, false).arrow(100, 100));
    const auto arrow = contacts("cfexpress", true, false).arrow(100, 100);
    ASSERT_TRUE(arrow);
    // The third point is the tip. It lies at half the height, towards the right edge where turned
    // pads sit.
    expectNear((*arrow)[2], {82, 50}, "turned arrow tip");

    // The turned TF outline in 130 × 100 starts at (130, 3) and runs down the
    // right edge to (130, 84).
    const auto tf = outline("tf_drone", true, false).path({0, 0, 130, 100});
    ASSERT_EQ(tf.size(), 15u);
    EXPECT_EQ(tf[0].op, PathCommand::Op::move);
    expectNear(tf[0].to, {130, 3}, "TF start");
    expectNear(tf[1].to, {130, 84}, "TF right edge");
    EXPECT_EQ(tf.back().op, PathCommand::Op::close);
    // One comparison covers two rules: a name the outline does not know gets the TF shape, and
    // flipped has no effect once the card is turned.
    EXPECT_EQ(tf, (outline("mystery", true, true).path({0, 0, 130, 100})));

    // The SD outline flipped: its cut corner lies at the bottom left.
    const auto sd = outline("sd", false, true).path({10, 20, 100, 100});
    ASSERT_FALSE(sd.empty());
    expectNear(sd[0].to, {10 + 95, 20 + 100}, "flipped SD start");
    expectNear(sd[2].to, {10 + 4, 20 + 88}, "flipped cut corner");
    EXPECT_EQ(sd[6].op, PathCommand::Op::quad);
    expectNear(sd[6].control, {10, 20}, "flipped control point");

    // Folder and onboard outlines are the same in every form.
    for (const char* kind : {"folder", "onboard"}) {
        const auto plain = outline(kind, false, false).path({0, 0, 200, 100});
        EXPECT_EQ(plain, (outline(kind, true, false).path({0, 0, 200, 100}))) << kind;
        EXPECT_EQ(plain, (outline(kind, false, true).path({0, 0, 200, 100}))) << kind;
    }
    const auto folder = outline("folder", false, false).path({0, 0, 200, 100});
    expectNear(folder[0].to, {7, 0}, "folder start");
    // 193 is 200 − 7, so the body ends as far from the right side as the outline starts from the
    // left.
    expectNear(folder[4].to, {193, 13}, "folder body top");
}

// The default key leaves the card unidentified: a card kind is then drawn dashed, while the "cid:"
// key used further down gives a solid edge.
CardRecord record(const std::string& kind, const std::string& key = "label:x") {
    CardRecord c;
    c.kind = kind;
    c.identityKey = key;
    return c;
}

TEST(CardFaceplate, KindsDecideShapeTintAndBrand) {
    // What a record shows when nothing but its kind is known. "unknown" is treated fully as an SD
    // card, while "tape", a name without rules, keeps its own outline name, lies on its side in
    // grey and still borrows the SD brand.
    struct Case {
        const char* kind;
        bool portrait;
        const char* outline;
        bool turned, flipped;
        ThemeColor tint;
        const char* brand;
    } cases[] = {
        {"sd", true, "sd", false, true, {0.35, 0.78, 0.45}, "SD CARD"},
        {"unknown", true, "sd", false, true, {0.35, 0.78, 0.45}, "SD CARD"},
        {"cfexpress", true, "cfexpress", false, false, {0.70, 0.45, 0.90}, "CFexpress"},
        {"tf_drone", false, "tf_drone", true, false, {0.25, 0.68, 0.90}, "TF/microSD"},
        {"tf_osmo", false, "tf_osmo", true, false, {0.95, 0.55, 0.20}, "TF/microSD"},
        {"folder", false, "folder", true, false, {0.10, 0.56, 1.00}, "FOLDER"},
        {"onboard", false, "onboard", true, false, Theme::kodak, "ONBOARD"},
        {"tape", false, "tape", true, false, {0.62, 0.64, 0.70}, "SD CARD"},
    };
    for (const Case& c : cases) {
        const CardFaceplate f{record(c.kind), CardHealthLevel::green, 100};
        EXPECT_EQ(f.portrait(), c.portrait) << c.kind;
        EXPECT_EQ(f.outline().kind, c.outline) << c.kind;
        EXPECT_EQ(f.outline().turned, c.turned) << c.kind;
        EXPECT_EQ(f.outline().flipped, c.flipped) << c.kind;
        EXPECT_EQ(f.tint(), c.tint) << c.kind;
        EXPECT_EQ(f.brand(), c.brand) << c.kind;
        // Folders and onboard storage are never dashed and carry no note, though their key is the
        // same "label:x". A CFexpress card is the mixed case: dashed, but without the note.
        const bool wholeKind = std::string(c.kind) == "folder" || std::string(c.kind) == "onboard";
        EXPECT_EQ(f.dashed(), !wholeKind) << c.kind;
        EXPECT_EQ(f.detailBlock().note.has_value(), !wholeKind && std::string(c.kind) != "cfexpress") << c.kind;
    }
    const CardFaceplate cf{record("cfexpress"), CardHealthLevel::green, 100};
    // The record has no standard set, so this line comes from the kind alone.
    EXPECT_EQ(cf.detailLines(), std::vector<std::string>{"CFexpress B"});
    // Sizes: upright 0.708 W × 0.92 W, on its side W × W / 1.3.
    EXPECT_NEAR(cf.cardWidth(), 70.8, 1e-9);
    EXPECT_NEAR(cf.cardHeight(), 92, 1e-9);
    const CardFaceplate side{record("tf_drone"), CardHealthLevel::green, 130};
    EXPECT_NEAR(side.cardHeight(), 100, 1e-9);
    // 26 is a fifth of the width of 130.
    EXPECT_NEAR(side.insets().right, 26, 1e-9);
}

TEST(CardFaceplate, MakerRulesAndDetailLines) {
    // An identified SanDisk card the pilot calls Sony: the user's brand,
    // "made by SanDisk", and the SanDisk red ("sandisk" is tried before "sony").
    CardRecord c = record("sd", "cid:03-1");
    // ID 3 stands for SanDisk in the maker table. Brand and maker differ on purpose, so the test
    // shows which of them feeds the brand text, the detail line and the tint.
    c.mfrID = 3;
    c.brand = "Sony";
    c.standard = "SDXC";
    c.speedClass = "U3";
    c.busMode = "UHS-I:SDR104";
    c.standardVersion = "6.0";
    c.mfgDate = "2023-04";
    CardFaceplate f{c, CardHealthLevel::green, 170};
    EXPECT_EQ(f.brand(), "SONY");
    EXPECT_EQ(f.tint(), (ThemeColor{0.78, 0.12, 0.14}));
    const auto lines = f.detailLines();
    // Also guards lines[4] below. "Spec v6.0" is the last line kept, so whatever would follow it
    // is cut.
    ASSERT_EQ(lines.size(), 5u) << "six possible lines, five kept";
    EXPECT_EQ(lines[0], "made by SanDisk");
    EXPECT_EQ(lines[4], "Spec v6.0");
    EXPECT_EQ(f.detailBlock().lines.size(), 3u) << "upright shows three";
    EXPECT_FALSE(f.dashed());

    // An ID outside the table: the vendor text upper-cased, the kind's tint.
    c = record("sd", "cid:99");
    // 0x63 is 99. Upper-casing takes in the whole vendor text, which is why the prefix reads 0X.
    c.mfrID = 0x63;
    f.card = c;
    EXPECT_EQ(f.brand(), "MAKER 0X63");
    EXPECT_EQ(f.tint(), (ThemeColor{0.35, 0.78, 0.45}));
    // The key is still "cid:99", so the card counts as identified and names an unknown maker; an
    // unidentified SD card would say "SD CARD".
    c.mfrID.reset();
    f.card = c;
    EXPECT_EQ(f.brand(), "UNKNOWN MAKER");
    // The manufacturer ID decides whatever the key; a Kingston 159 falls through.
    c = record("tf_drone");
    c.mfrID = 27;
    f.card = c;
    EXPECT_EQ(f.tint(), (ThemeColor{0.10, 0.25, 0.62}));
    c.mfrID = 159;
    f.card = c;
    // This is the tf_drone tint from the table of kinds, so no maker rule took the card.
    EXPECT_EQ(f.tint(), (ThemeColor{0.25, 0.68, 0.90}));
    // An NVMe card: its product name is a maker text and the first line of its standards.
    c = record("cfexpress", "nvme:Lexar-1");
    c.productName = "Lexar CFexpress Pro";
    c.standard = "CFexpress B";
    f.card = c;
    // No manufacturer ID is set here: "Lexar" in the product name is enough to choose the maker's
    // tint.
    EXPECT_EQ(f.tint(), (ThemeColor{0.80, 0.60, 0.04}));
    EXPECT_EQ(f.detailLines(), (std::vector<std::string>{"Lexar CFexpress Pro", "CFexpress B"}));
    c = record("tf_osmo");
    c.standard = "SDXC";
    f.card = c;
    // The standard is joined to the slot's name, "TF/micro" + "SDXC", instead of standing as a
    // line of its own.
    EXPECT_EQ(f.detailLines(), std::vector<std::string>{"TF/microSDXC"});
}

TEST(CardFaceplate, CapacityTimeAndNameTexts) {
    // Units are decimal. 1.024 and 2.048 TB lose their small remainder, 1.5 TB keeps its decimal
    // and 31.9 GB becomes 32. A size of 0.1 GB is too small to show and gives the same dash as
    // zero or a negative count.
    struct Case {
        std::int64_t bytes;
        const char* text;
    } cases[] = {{0, "—"},
                 {-1, "—"},
                 {1'024'000'000'000, "1 TB"},
                 {1'000'000'000'000, "1 TB"},
                 {1'500'000'000'000, "1.5 TB"},
                 {2'000'000'000'000, "2 TB"},
                 {2'048'000'000'000, "2 TB"},
                 {512'000'000'000, "512 GB"},
                 {31'900'000'000, "32 GB"},
                 {100'000'000, "—"}};
    CardFaceplate f{record("sd"), CardHealthLevel::unknown, 170};
    for (const Case& c : cases) {
        f.card.capacityBytes = c.bytes;
        EXPECT_EQ(f.capacityText(), c.text) << c.bytes;
    }
    // A fixed moment is passed in, so the texts do not depend on when the test runs.
    const auto at = std::chrono::system_clock::from_time_t(1'800'000'000);
    f.card.sessions = 1;
    EXPECT_EQ(f.timeLines(at), (std::vector<std::string>{"not ingested", "1 session"}));
    f.card.sessions = 0;
    f.card.lastIngest = "garbled";
    // A date that cannot be read is not shown as it stands; the line falls back to words. Zero
    // takes the plural, as one session above takes the singular.
    EXPECT_EQ(f.timeLines(at), (std::vector<std::string>{"never ingested", "0 sessions"}));
    f.card.avgMbps = 86.5;
    // Exactly half rounds up, 86.5 to 87. Not-a-number below gives no text at all rather than a
    // false speed.
    EXPECT_EQ(f.readSpeedText(), "≈87 MB/s read");
    f.card.avgMbps = std::nan("");
    EXPECT_FALSE(f.readSpeedText());
    f.card.label = "";
    f.card.capacityBytes = 64'000'000'000;
    EXPECT_EQ(f.nameLabel(), "(no name)");
    EXPECT_EQ(f.accessibilityLabel(), ", 64 GB, SD CARD");
    EXPECT_EQ(CardFaceplate::healthColour(CardHealthLevel::unknown), Theme::system::gray.withOpacity(0.6));
}

}  // namespace
