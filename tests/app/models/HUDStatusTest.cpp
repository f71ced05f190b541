/*
 * Checks the text and colour of each status row, mostly on both sides of the values where a row
 * changes. The functions under test work on plain arguments, and the current time is passed in, so
 * the cases share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "app/models/HUDStatus.hpp"

using namespace ferrow;
using namespace ferrow::HUD;
using C = LocalCopy::HUDColor;

namespace ferrow::HUD {
// GoogleTest finds this by the argument's namespace, so it has to stay in ferrow::HUD; elsewhere a
// failed comparison would print raw bytes.
void PrintTo(const Line& l, std::ostream* os) { *os << '"' << l.text << "\" " << LocalCopy::rawValue(l.color); }
}  // namespace ferrow::HUD

namespace {

TEST(HUDStatus, SourcesRow) {
    EXPECT_EQ(sourcesText({}, 30), "idle");
    EXPECT_EQ(sourcesText({"A", "B", "A-name-far-too-long-to-fit-in-the-row"}, 30), "3 active (A, B +1 more)");
    // The first name is shown whole even though its 37 characters exceed the limit of 30.
    EXPECT_EQ(sourcesText({"A-name-far-too-long-to-fit-in-the-row", "B"}, 30),
              "2 active (A-name-far-too-long-to-fit-in-the-row +1 more)");
    // 10 + (10 + 2) + (6 + 2) = 30 fits exactly; one more character does not.
    EXPECT_EQ(sourcesText({"AAAAAAAAAA", "BBBBBBBBBB", "CCCCCC"}, 30), "3 active (AAAAAAAAAA, BBBBBBBBBB, CCCCCC)");
    // The third name would make 10 + 12 + 9 = 31. D would still fit in its place, but after the
    // first name that does not fit the rest are just counted.
    EXPECT_EQ(sourcesText({"AAAAAAAAAA", "BBBBBBBBBB", "CCCCCCC", "D"}, 30),
              "4 active (AAAAAAAAAA, BBBBBBBBBB +2 more)");
    // Characters, not bytes: "Café" and "é" count as 4 and 1.
    EXPECT_EQ(sourcesText({"Cafe\xCC\x81", std::string(23, 'x')}, 29), "2 active (Cafe\xCC\x81, " + std::string(23, 'x') + ")");
    EXPECT_EQ(sourcesColor(0), C::blue);
    EXPECT_EQ(sourcesColor(2), C::blue);
    EXPECT_EQ(sourcesColor(3), C::yellow);
}

TEST(HUDStatus, ReachabilityAndEndpointRows) {
    const double now = 1'700'000'000;
    auto probe = [&](double age, bool ok, std::optional<double> ms) {
        return std::optional<NASProbe>(NASProbe{now - age, ok, ms, "nas.local", 445, false});
    };
    EXPECT_EQ(nas(std::nullopt, now, "NAS"), (Line{"checking…", C::gray}));
    EXPECT_EQ(nas(probe(30, true, 12), now, "NAS"), (Line{"NAS OK (12 ms)", C::green}));
    // A probe 30 seconds old still counts, one of 30.5 does not, and its good result is then
    // ignored.
    EXPECT_EQ(nas(probe(30.5, true, 12), now, "NAS"), (Line{"stale — probe not updating", C::yellow}));
    EXPECT_EQ(nas(probe(1, false, std::nullopt), now, "NAS"), (Line{"NAS UNREACHABLE", C::red}));
    EXPECT_EQ(nas(probe(1, true, std::nullopt), now, "NAS"), (Line{"NAS OK", C::green}));
    EXPECT_EQ(nas(probe(1, true, 50), now, "NAS"), (Line{"NAS OK (50 ms)", C::green}));
    // The limit applies before rounding: 50.4 is over 50 and slow, though it prints as 50.
    EXPECT_EQ(nas(probe(1, true, 50.4), now, "NAS"), (Line{"NAS slow (50 ms)", C::yellow}));
    EXPECT_EQ(nas(probe(1, true, 187.6), now, "NAS"), (Line{"NAS slow (188 ms)", C::yellow}));
    EXPECT_EQ(path(std::nullopt), (Line{"—", C::gray}));
    EXPECT_EQ(path(probe(1, false, std::nullopt)), (Line{"nas.local:445", C::blue}));
}

TEST(HUDStatus, CacheRow) {
    EXPECT_EQ(staging(49, 2000), (Line{"49 GB free (2%)", C::yellow}));
    EXPECT_EQ(staging(300, 2000), (Line{"300 GB free (15%)", C::green}));
    // The percentage is cut to 14 and stays below the 15 that is green above.
    EXPECT_EQ(staging(290, 2000), (Line{"290 GB free (14%)", C::yellow}));  // 14.5 %
    EXPECT_EQ(staging(60, 100), (Line{"60 GB free (60%)", C::green}));
    // A total of zero gives 0% without dividing, and so yellow despite 120 GB free.
    EXPECT_EQ(staging(120, 0), (Line{"120 GB free (0%)", C::yellow}));
}

TEST(HUDStatus, CardHealthRow) {
    auto rec = [](int streak, bool mismatch, std::vector<double> samples) {
        return std::optional<CardHealthRecord>(CardHealthRecord{streak, mismatch, std::move(samples), false});
    };
    EXPECT_EQ(cardHealth(std::nullopt), (Line{"new card", C::blue}));
    // The last field set makes it a new card, whatever its streak and samples.
    EXPECT_EQ(cardHealth(CardHealthRecord{5, true, {100}, true}), (Line{"new card", C::blue}));
    EXPECT_EQ(cardHealth(rec(7, false, {140, 150, 141})), (Line{"clean x7  141 MB/s", C::green}));
    EXPECT_EQ(cardHealth(rec(7, false, {})), (Line{"clean x7", C::green}));
    // The last sample is shown and compared with the earlier ones: 60% of their middle value 135
    // is 81, and 80 is below it.
    EXPECT_EQ(cardHealth(rec(7, false, {140, 130, 135, 80})), (Line{"clean x7, slowing  80 MB/s", C::yellow}));
    EXPECT_EQ(cardHealth(rec(1, true, {90})), (Line{"streak 1 (past mismatch)  90 MB/s", C::yellow}));
    // Too short a streak after a mismatch hides the slowing; from three on the mismatch is
    // forgotten.
    EXPECT_EQ(cardHealth(rec(2, true, {100, 100, 100, 10})), (Line{"streak 2 (past mismatch)  10 MB/s", C::yellow}));
    EXPECT_EQ(cardHealth(rec(3, true, {100})), (Line{"clean x3  100 MB/s", C::green}));
    EXPECT_EQ(cardHealth(rec(4, false, {100, 100, 10})).color, C::green) << "three samples never slow";
    EXPECT_EQ(cardHealth(rec(4, false, {100, 100, 100, 59})).color, C::yellow);
    EXPECT_EQ(cardHealth(rec(4, false, {100, 100, 100, 60})).color, C::green);
    EXPECT_EQ(cardHealth(rec(4, false, {0, 0, 0, 0})), (Line{"clean x4  0 MB/s", C::green}));
}

TEST(HUDStatus, ElapsedAndLaneDots) {
    // Fractions are cut, not rounded: 3725 seconds are 1 h, 2 min and 5 s.
    EXPECT_EQ(elapsed(3725.9), "1:02:05");
    EXPECT_EQ(elapsed(0), "0:00:00");
    EXPECT_EQ(elapsed(36000 * 3 + 59.99), "30:00:59");

    using D = DotColor;
    using S = std::vector<std::optional<int>>;
    // Lanes are measured against the largest value. Equal to it is green, 1 below it orange, 2 or
    // more below it yellow; zero and less are orange even as the largest.
    EXPECT_EQ(laneDotColors(S{2, 2}), (std::vector<D>{D::green, D::green, D::empty, D::empty}));
    EXPECT_EQ(laneDotColors(S{1, 3, std::nullopt}), (std::vector<D>{D::orange, D::green, D::empty, D::empty}));
    EXPECT_EQ(laneDotColors(S{0, 2, 3}), (std::vector<D>{D::orange, D::yellow, D::green, D::empty}));
    EXPECT_EQ(laneDotColors(S{1}), (std::vector<D>{D::green, D::empty, D::empty, D::empty}));
    EXPECT_EQ(laneDotColors(S{-1, 0}), (std::vector<D>{D::orange, D::orange, D::empty, D::empty}));
    EXPECT_EQ(laneDotColors(S{}), (std::vector<D>(4, D::empty)));
    // The fifth lane gets no dot, but its 9 still sets the largest value and turns the four 2s
    // yellow.
    EXPECT_EQ(laneDotColors(S{2, 2, 2, 2, 9}), (std::vector<D>{D::yellow, D::yellow, D::yellow, D::yellow}));
}

TEST(HUDStatus, ColourRawValues) {
    for (auto c : {C::green, C::yellow, C::blue, C::red, C::gray, C::orange})
        EXPECT_EQ(LocalCopy::hudColorFromRaw(LocalCopy::rawValue(c)), c);
    EXPECT_EQ(LocalCopy::rawValue(C::gray), "gray");
    EXPECT_FALSE(LocalCopy::hudColorFromRaw("grey"));
}

}  // namespace
