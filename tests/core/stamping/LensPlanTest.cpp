// Lens classification of Air 3S stills and the inference of a clip's lens.

#include <cmath>

#include <gtest/gtest.h>

#include "stamping/LensPlan.hpp"

using namespace ferrow;
using V = LensPlan::VideoVerdict;

namespace {

constexpr double kV = 1'000'000;  // a video's start, wall seconds

// The offset is in seconds from the clip's start, so -60 means a still taken a minute before it.
// An empty lens stands for a still that could not be classified.
LensStill still(std::string name, double offset, std::optional<LensIdentity> lens, bool pano = false) {
    return LensStill{std::move(name), kV + offset, lens, pano};
}

TEST(LensPlanTest, ClassifiesAir3SFocalLengths) {
    using L = LensIdentity;
    // Each lens takes a band of focal lengths, not one value: 8.5 to 8.95 reads as wide, while 9.1
    // falls outside. The model must match as well, so "DJI Air 3" at 8.7 gets no lens. NaN
    // compares false with any bound, so a check that only rejects values below or above a band
    // would let it through.
    const std::vector<std::tuple<std::string, double, std::optional<L>>> cases = {
        {"FC9113", 8.7, L::wide},           {"FC9113", 8.5, L::wide},    {"FC9113", 8.95, L::wide},
        {"FC9113", 9.1, std::nullopt},      {"Air3S", 6.3, L::wideWithAdapter},
        {"DJI Air 3S", 6.7, L::wideWithAdapter}, {"fc9113", 19.2, L::tele}, {"FC9113", 19.4, L::tele},
        {"DJI Air 3", 8.7, std::nullopt},   {"FC9113", 0, std::nullopt}, {"FC9113", std::nan(""), std::nullopt}};
    for (const auto& [model, focal, lens] : cases) EXPECT_EQ(Lens::classify(model, focal), lens) << model << focal;
    EXPECT_EQ(Lens::camera(LensIdentity::tele), "Tele (3x)");
    EXPECT_EQ(Lens::adapter(LensIdentity::wideWithAdapter), "DJI wide-angle adapter");
    EXPECT_EQ(Lens::focalText(LensIdentity::wideWithAdapter), "6.5 mm");
}

TEST(LensPlanTest, WallSecondsFromDatesAndNames) {
    const double noon = 1744459845;  // 2025-04-12 12:10:45 as if UTC
    EXPECT_EQ(LensPlan::wallSeconds("2025:04:12 12:10:45"), noon);
    // The zone offset is ignored: applying +02:00 would move the result by 7200 seconds.
    EXPECT_EQ(LensPlan::wallSeconds("x 2025:04:12 12:10:45+02:00"), noon);
    EXPECT_EQ(LensPlan::wallSeconds("2025:04:12 12:10:45.123"), noon);
    EXPECT_FALSE(LensPlan::wallSeconds("2025-04-12 12:10:45"));
    // Month 13 must be refused, not rolled over into January of the next year.
    EXPECT_FALSE(LensPlan::wallSeconds("2025:13:12 12:10:45"));
    EXPECT_EQ(LensPlan::wallSecondsFromName("DJI_20250412121045_0007_D.MP4"), noon);
    EXPECT_FALSE(LensPlan::wallSecondsFromName("dji_20250412121045_0007.mp4"));
    EXPECT_FALSE(LensPlan::wallSecondsFromName("CLIP0001.MOV"));
    EXPECT_FALSE(LensPlan::wallSecondsFromName("DJI_0001.MP4"));
}

TEST(LensPlanTest, InfersAClipsLens) {
    using L = LensIdentity;
    struct Case {
        const char* what;
        std::vector<LensStill> stills;
        V verdict;
    };
    // Stills count up to 900 s on either side, panoramas only from 1800 s before the start up to
    // the start itself. A late panorama does not fall back to being an ordinary still, even with a
    // lens set. Distances are reported unsigned and cut to whole seconds, so 30.7 gives 30.
    const std::vector<Case> cases = {
        {"still 900 s away counts", {still("a.jpg", 900, L::wide)}, LensPlan::FromStill{L::wide, "a.jpg", 900}},
        {"still 901 s away does not", {still("a.jpg", -901, L::wide)}, LensPlan::Unknown{}},
        {"pano at the start", {still("p.jpg", 0, std::nullopt, true)}, LensPlan::NoAdapter{"p.jpg", 0}},
        {"pano 1800 s before", {still("p.jpg", -1800, std::nullopt, true)}, LensPlan::NoAdapter{"p.jpg", 1800}},
        {"pano 1 s after", {still("p.jpg", 1, L::wide, true)}, LensPlan::Unknown{}},
        {"pano wins over a near still",
         {still("a.jpg", 10, L::tele), still("p.jpg", -1200, std::nullopt, true)},
         LensPlan::NoAdapter{"p.jpg", 1200}},
        {"near stills disagree", {still("w.jpg", -60, L::wide), still("t.jpg", 30, L::tele)}, LensPlan::Unknown{}},
        {"nearest of agreeing stills", {still("w1.jpg", -60, L::wide), still("w2.jpg", 30.7, L::wide)},
         LensPlan::FromStill{L::wide, "w2.jpg", 30}},
        {"tie goes to the earlier in the list", {still("b.jpg", -20, L::tele), still("a.jpg", 20, L::tele)},
         LensPlan::FromStill{L::tele, "b.jpg", 20}},
        {"unclassified stills say nothing", {still("x.jpg", 5, std::nullopt)}, LensPlan::Unknown{}},
    };
    for (const Case& c : cases) EXPECT_EQ(LensPlan::infer(kV, c.stills), c.verdict) << c.what;
}

}  // namespace
