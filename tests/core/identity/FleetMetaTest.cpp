/*
 * Runs tables of inputs through the FAA number helpers and the fleet metadata record. The number
 * tests go from checking, normalizing and finding a number in free text to day texts, the default
 * expiry and the expiry state. The metadata tests cover the order of validation and the JSON forms
 * of one record and of the whole file. Days are fixed UTC instants passed in as arguments, so no
 * result depends on the date of the run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "identity/FAANumber.hpp"
#include "identity/FleetMeta.hpp"

using namespace ferrow;
using namespace std::chrono;

namespace {

// Builds a UTC instant from a calendar day; the hour lets a case use a time past midnight.
FAANumber::Instant utcDay(int y, unsigned m, unsigned d, int hour = 0) {
    return sys_days(year(y) / month(m) / day(d)) + hours(hour);
}

TEST(FAANumber, Validity) {
    for (const char* good : {"FA12AB34CD", " fa12ab34cd\t", "FA00000000", "FAZZZZZZZZ"}) {
        EXPECT_TRUE(FAANumber::isValid(good)) << good;
    }
    // Spaces and tabs at the ends are tolerated above, but a trailing line break is not, and
    // neither is a space inside the number.
    for (const char* bad : {"FA12AB34C", "FA12AB34CDE", "FA12-B34CD", "FB12AB34CD", "FA12AB34CD\n", "", "FA12AB 34CD"}) {
        EXPECT_FALSE(FAANumber::isValid(bad)) << bad;
    }
    EXPECT_EQ(FAANumber::normalize(" \tfa12ab34cd \t"), "FA12AB34CD");
    // Upper-casing applies even to text that is no valid number, and only spaces and tabs are
    // trimmed, so both line breaks stay.
    EXPECT_EQ(FAANumber::normalize("\nfa1\n"), "\nFA1\n");
}

TEST(FAANumber, ExtractFindsCandidateTokens) {
    // Extraction differs from isValid(): lower case is not found, and a shorter token will do.
    // FA123456 has six characters after FA and is taken, while FA12345 with five is not. The token
    // must also stand alone, so a letter directly before or after it spoils the match.
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"spare airframe, reg FA12AB34CD, blue props", "FA12AB34CD"},
        {"spare airframe, reg fa12ab34cd, blue props", std::nullopt},
        {"XFA12345678", std::nullopt},
        {"FA123456", "FA123456"},
        {"FA12345", std::nullopt},
        {"reg:FA12AB34CD\u2014spare", "FA12AB34CD"},   // a dash is no word character
        {"FA12AB34CDé", std::nullopt},                 // a letter is one
        {"first FA111111 then FA222222", "FA111111"},
    };
    for (const Case& c : cases) EXPECT_EQ(FAANumber::extract(c.text), c.expected) << c.text;
}

TEST(FAANumber, DayTexts) {
    // A part that is no number drops out, so 2026-x-11-10 still reads as a day, but fewer than
    // three numbers give none. Months and days out of range roll over: month 13 of 2026 is January
    // 2027, and day 0 of March is February 28. Years too large to handle give no day instead of
    // wrapping round.
    struct Case {
        const char* text;
        std::optional<std::string> day;
    } cases[] = {
        {"2026-11-10", "2026-11-10"},
        {"2026-1-5", "2026-01-05"},
        {"2026-x-11-10", "2026-11-10"},
        {"2026-13-01", "2027-01-01"},
        {"2026-03-00", "2026-02-28"},
        {"+2026-+3-1", "2026-03-01"},
        {"2026/11/10", std::nullopt},
        {"2026-11-10T09:00", std::nullopt},
        {" 2026-11-10", std::nullopt},
        {"", std::nullopt},
        {"2026-11", std::nullopt},
        {"99999999999999999999-1-1", std::nullopt},
        {"999999999-1-1", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = FAANumber::parseDay(c.text);
        EXPECT_EQ(parsed ? std::optional(FAANumber::dayString(*parsed)) : std::nullopt, c.day) << c.text;
    }
    EXPECT_EQ(FAANumber::parseDay("2026-11-10"), utcDay(2026, 11, 10));
    // The time of day is dropped, so 23:00 UTC still prints its own day.
    EXPECT_EQ(FAANumber::dayString(utcDay(2026, 11, 10, 23)), "2026-11-10");

    // Three years on. 2027 has no February 29, so the day is pulled back to the 28th and does not
    // roll into March as parseDay() would do.
    EXPECT_EQ(FAANumber::defaultExpiry("2024-02-29"), "2027-02-28");
    EXPECT_EQ(FAANumber::defaultExpiry("2025-06-30"), "2028-06-30");
    EXPECT_EQ(FAANumber::defaultExpiry("soon"), std::nullopt);
}

TEST(FAANumber, ExpiryAgainstTodayAtUTC) {
    const auto today = utcDay(2026, 1, 1, 18);  // late in the day: whole days still count from midnight
    using FAANumber::Expiry;
    // From January 1 to April 1, 2026 is 31 + 28 + 31 = 90 days, and a distance equal to the
    // warning span still counts as soon; April 2 is 91 and fine. Expiring today is soon with 0
    // days left, and only the day after counts as expired.
    struct Case {
        std::optional<std::string> day;
        std::int64_t warn;
        Expiry expected;
    } cases[] = {
        {"2026-04-01", 90, FAANumber::ExpirySoon{90}},
        {"2026-04-02", 90, FAANumber::ExpiryOk{91}},
        {"2026-01-01", 0, FAANumber::ExpirySoon{0}},
        {"2025-12-31", 90, FAANumber::ExpiryExpired{1}},
        {std::nullopt, 90, FAANumber::ExpiryUnknown{}},
        {"never", 90, FAANumber::ExpiryUnknown{}},
    };
    for (const Case& c : cases) EXPECT_EQ(FAANumber::expiry(c.day, today, c.warn), c.expected) << c.day.value_or("-");
}

TEST(FleetMeta, ValidationOrderAndMessages) {
    struct Case {
        FleetMeta meta;
        std::optional<std::string> message;
    };
    // Every member is present but empty. That passes validation just like absent members do, yet
    // isEmpty() below tells the two apart.
    FleetMeta allEmpty{"", "", "", "", "", "", "", "", ""};
    FleetMeta free;
    // The serial and the weight class take any text, even a "$" or a lone line break.
    free.remoteIDSerial = "anything $ goes";
    free.weightClass = "\n";
    FleetMeta lowerNumber;
    lowerNumber.faaNumber = "fa12ab34cd";
    FleetMeta badNumber;
    badNumber.faaNumber = "FA1";
    badNumber.status = "Active";  // the number is checked first
    FleetMeta badExpiry;
    badExpiry.faaExpires = "next year";
    FleetMeta badRetired;
    badRetired.retiredOn = "2026/11/10";
    FleetMeta badType;
    badType.registrantType = "Part 107";
    FleetMeta badStatus;
    // Differs from the accepted "active" only in its capital, so the match is case-sensitive.
    badStatus.status = "Active";
    const Case cases[] = {
        {FleetMeta{}, std::nullopt},
        {allEmpty, std::nullopt},
        {free, std::nullopt},
        {lowerNumber, std::nullopt},
        {badNumber, "FAA registration numbers look like FA3ABC1234 (FA plus 8 letters or digits)."},
        {badExpiry, "Expiry must be a date like 2028-11-30."},
        {badRetired, "The retired date must look like 2026-11-10."},
        {badType, "Registrant type must be Part 107 or Recreational."},
        {badStatus, "Status must be active or retired."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.meta.validate(), c.message);

    EXPECT_TRUE(FleetMeta{}.isEmpty());
    EXPECT_FALSE(allEmpty.isEmpty());
    FleetMeta retired;
    retired.status = "retired";
    EXPECT_TRUE(retired.isRetired());
    EXPECT_FALSE(badStatus.isRetired());
}

TEST(FleetMeta, JSONForms) {
    FleetMeta meta;
    meta.notes = "path a/b \"q\"";
    meta.faaNumber = "FA12AB34CD";
    meta.status = "";
    // Absent members are left out while an empty one is written, so reading the text back gives an
    // equal record. Keys come out sorted, and the slash is not escaped.
    EXPECT_EQ(meta.compactJSON(), R"({"faa_number":"FA12AB34CD","notes":"path a/b \"q\"","status":""})");
    EXPECT_EQ(FleetMeta::fromJSONText(meta.compactJSON()), meta);

    // Null is absent, unknown keys are ignored, a non-text member rejects.
    auto read = FleetMeta::fromJSONText(R"({"notes": null, "colour": 3, "weight_class": "C1"})");
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->notes);
    EXPECT_EQ(read->weightClass, "C1");
    EXPECT_FALSE(FleetMeta::fromJSONText(R"({"notes": 3})"));
    // The top level has to be an object, even if the array holds a known key.
    EXPECT_FALSE(FleetMeta::fromJSONText(R"(["notes"])"));
}

TEST(FleetMetaFile, DecodeAndRender) {
    // Both members are required and the version must be a number. One bad unit rejects the whole
    // file, so no unit is lost unnoticed.
    EXPECT_FALSE(FleetMetaFile::decode(R"({"units": {}})"));
    EXPECT_FALSE(FleetMetaFile::decode(R"({"version": 1})"));
    EXPECT_FALSE(FleetMetaFile::decode(R"({"version": "1", "units": {}})"));
    EXPECT_FALSE(FleetMetaFile::decode(R"({"version": 1, "units": {"av2.1": {"notes": 5}}})"));
    EXPECT_FALSE(FleetMetaFile::decode(R"({"version": 1, "units": {"av2.1": "x"}})"));
    EXPECT_FALSE(FleetMetaFile::decode("not json"));

    // The input names mav3.2 before av2.1, so the sorted order checked below cannot simply be
    // carried over from it.
    const auto file = FleetMetaFile::decode(
        R"({"units": {"mav3.2": {"status": "retired", "extra": true}, "av2.1": {"notes": "a/b"}}, "version": 1})");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->units.at("av2.1").notes, "a/b");
    EXPECT_EQ(file->units.at("mav3.2").status, "retired");

    const std::string text = file->render();
    EXPECT_EQ(FleetMetaFile::decode(text), file);
    // Sorted at every level; the unknown key is gone.
    EXPECT_LT(text.find("\"units\""), text.find("\"version\""));
    EXPECT_LT(text.find("\"av2.1\""), text.find("\"mav3.2\""));
    EXPECT_EQ(text.find("extra"), std::string::npos);
}

}  // namespace
