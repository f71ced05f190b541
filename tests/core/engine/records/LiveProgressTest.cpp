/*
 * Checks how a stream of engine events is thinned out into progress records for the log. The tests
 * feed events to LiveProgress::note together with a time they choose, so no test sleeps. A start
 * event opens a pass, later events update the remembered state, and a record comes out when 15
 * seconds have gone by since the start or the last record. The parsing of speed texts is tested by
 * itself, and a last test calls note from several threads.
 */
#include "engine/records/LiveProgress.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ferrow {
namespace {

using namespace std::chrono_literals;
using ProgressTime = LiveProgress::TimePoint;

// An arbitrary fixed origin. The tests depend on differences from it, not on the real clock.
const ProgressTime t0 = ProgressTime(std::chrono::seconds(1'700'000'000));

// Turns a result into one string, so a single comparison covers whether there is a record, its
// field order and how numbers are written. No record becomes "none".
std::string dump(const std::optional<LogFields>& fields) {
    if (!fields) return "none";
    JSONObject o;
    for (const auto& [k, v] : *fields) o.set(k, v);
    return o.dumps();
}

TEST(LiveProgress, NothingBeforeTheFirstPassStarts) {
    LiveProgress live;
    EXPECT_EQ(dump(live.note(EngineEvent::FilePct{40, "10MB/s", "0:01:00"}, t0)), "none");
    EXPECT_EQ(dump(live.note(EngineEvent::Overall{1, 2}, t0 + 1h)), "none");
    EXPECT_EQ(dump(live.note(EngineEvent::Pass1Done{}, t0 + 2h)), "none");
}

TEST(LiveProgress, FirstRecordOfAPassComesFifteenSecondsAfterItsStart) {
    LiveProgress live;
    const ProgressTime start = t0 + 100s;
    EXPECT_EQ(dump(live.note(EngineEvent::Pass1Start{"/card/DCIM", "/cache/DCIM"}, start)), "none");
    EXPECT_EQ(dump(live.note(EngineEvent::Overall{3, 120}, start + 1s)), "none");
    EXPECT_EQ(dump(live.note(EngineEvent::FilePct{41, "87.34MB/s", "0:02:10"}, start + 14900ms)), "none");
    // 14.9 s is too early and exactly 15 s is enough. The record mixes the newest state of several
    // events: the percent from this one, the file counts from the Overall event 14 s before. 87.34
    // is cut to one decimal, 87.3.
    EXPECT_EQ(dump(live.note(EngineEvent::FilePct{42, "87.34MB/s", "0:02:09"}, start + 15s)),
              R"({"pass": 1, "interval_s": 15, "percent": 42, "mb_per_s": 87.3, "files_done": 3, "files_total": 120})");
    // The next one is again 15 s later.
    EXPECT_EQ(dump(live.note(EngineEvent::Overall{4, 120}, start + 29s)), "none");
    // The end of the pass can carry a record too when one is due. It brings no numbers itself, so
    // percent and speed are those last noted, with the file count from one second earlier.
    EXPECT_EQ(dump(live.note(EngineEvent::Pass1Done{}, start + 30s)),
              R"({"pass": 1, "interval_s": 15, "percent": 42, "mb_per_s": 87.3, "files_done": 4, "files_total": 120})");
    // Events that carry no progress never produce a record.
    EXPECT_EQ(dump(live.note(EngineEvent::Status{"copying"}, start + 1h)), "none");
}

TEST(LiveProgress, PassTwoReportsOnlyItsFraction) {
    LiveProgress live;
    live.note(EngineEvent::Pass1Start{"a", "b"}, t0);
    live.note(EngineEvent::FilePct{100, "50MB/s", ""}, t0 + 1s);
    live.note(EngineEvent::Overall{9, 9}, t0 + 2s);
    live.note(EngineEvent::Pass2Start{}, t0 + 60s);
    live.note(EngineEvent::Pass2Progress{0.999}, t0 + 61s);
    // 0.999 gives 99 and not 100: the fraction is rounded down, so 100 is not shown before the
    // work is complete. The 15 seconds count from the start of pass 2 at 60 s.
    EXPECT_EQ(dump(live.note(EngineEvent::Pass2Progress{0.999}, t0 + 75s)),
              R"({"pass": 2, "interval_s": 15, "percent": 99})");
    // pct, done and total survive into pass 2; pass 3 starts afresh without a speed.
    const auto s = live.snapshot();
    EXPECT_EQ(s.pct, 100);
    EXPECT_EQ(s.done, 9);
    EXPECT_EQ(s.speedText, "");
    live.note(EngineEvent::Pass3Start{"b", "remote:x"}, t0 + 200s);
    // No file percentage has arrived in pass 3 yet, so percent is 0 rather than the 100 left from
    // pass 1.
    EXPECT_EQ(dump(live.note(EngineEvent::Overall{1, 5}, t0 + 215s)),
              R"({"pass": 3, "interval_s": 15, "percent": 0, "files_done": 1, "files_total": 5})");
}

TEST(LiveProgress, OddFractionsDoNotBreakThePercent) {
    // Converting a NaN or an out-of-range double to an integer is undefined behaviour in C++, so
    // the fraction has to be dealt with before the conversion.
    for (const double f : {std::nan(""), 1e300, -0.5}) {
        LiveProgress live;
        live.note(EngineEvent::Pass2Start{}, t0);
        const auto fields = live.note(EngineEvent::Pass2Progress{f}, t0 + 15s);
        ASSERT_TRUE(fields.has_value());
        // Index 2 is the percent, after pass and interval_s. Its value is left open; it has to be
        // an integer.
        ASSERT_TRUE((*fields)[2].second.intValue().has_value());
    }
}

TEST(LiveProgress, MegabytesPerSecondFromSpeedTexts) {
    // Units are decimal: 950 kB/s is 0.95 and 1.5 GB/s is 1500. The number must stand directly
    // before the unit, at most a space apart, so "v2 then 7kB/s" gives 0.007. A malformed number
    // or an unknown unit gives no value rather than a guess.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"950kB/s", 0.95},
        {"950KB/s", 0.95},
        {"1.5GB/s", 1500},
        {"87.34MB/s", 87.34},
        {"12.5 MB/s", 12.5},
        {"2500000B/s", 2.5},
        {"at 3MB/s, 0:01:00 left", 3},
        {"1.2.3MB/s", std::nullopt},
        {".MB/s", std::nullopt},
        {"\u2014", std::nullopt},
        {"", std::nullopt},
        {"5 TB/s", std::nullopt},
        {"5MB", std::nullopt},
        {"v2 then 7kB/s", 0.007},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto got = LiveProgress::megabytesPerSecond(text);
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (expected) {
            EXPECT_DOUBLE_EQ(*got, *expected);
        }
    }
}

TEST(LiveProgress, ConcurrentNotesEmitOncePerInterval) {
    LiveProgress live;
    live.note(EngineEvent::Pass1Start{"a", "b"}, t0);
    std::atomic<int> records{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (live.note(EngineEvent::FilePct{i % 100, "1MB/s", ""}, t0 + 20s)) ++records;
        });
    }
    for (auto& th : threads) th.join();
    // All 8000 calls carry the same instant, 20 s after the start. The first one through takes the
    // record, and the next would be due 15 s later, so a second record means that the check and
    // the update were not one step.
    EXPECT_EQ(records.load(), 1);
}

}  // namespace
}  // namespace ferrow
