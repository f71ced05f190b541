/*
 * These tests cover the arithmetic by which PanoramaQueue decides whether another render may
 * start, and how long one may take. They call its static functions directly, without a running
 * queue. Machine turns plain figures into the probes that admit reads, and carries the Booking of
 * renders already admitted. That booking is state shared between calls: admit notes in it when a
 * wait for swap began, so the order and the times of the calls matter in the swap test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "PanoFixtures.hpp"
#include "postprocess/PanoramaQueue.hpp"
#include "support/TempFolder.hpp"
#include "support/Sizes.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace {


// Makes a point in time from plain seconds, so the waiting rules can be tested without sleeping.
// The value passes through whole milliseconds, so 1.5 becomes 1500 ms and anything finer is
// dropped.
PanoramaQueue::TimePoint at(double seconds) {
    return PanoramaQueue::TimePoint(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
}

// A machine described by plain figures.
struct Machine {
    int foreign = 0;  // PanoVolo processes besides ours
    int freePct = 80;
    double swapGB = 0;
    int offloads = 0;
    PanoramaQueue::Booking booking;

    // The probes hold the address of this Machine, so later changes to its fields show through
    // them. For the same reason they must not outlive it, and a copied Machine needs a call of its
    // own.
    PanoramaQueue::Probes probes() {
        PanoramaQueue::Probes p;
        p.ramBytes = [] { return 16 * test::kGiB; };
        p.freeMemoryPct = [this] { return freePct; };
        p.swapUsedGB = [this] { return swapGB; };
        // A count of processes on the machine includes our own renders, so they are added here.
        // With two of ours and one foreign the probe says 3, and admit has to tell them apart
        // through the booking.
        p.externalRenders = [this] { return foreign + booking.running; };
        p.offloadsBusy = [this] { return offloads; };
        return p;
    }
};

}  // namespace

TEST(PanoramaMemory, ProbesReadMeminfoAndSysconf) {
    TempFolder tmp;
    struct Case {
        std::string meminfo;
        int freePct;
        double swapGB;
    };
    // The figures are in kB. In the first row 4 of 16 GiB are available, which is 25 %, and 8 GiB
    // of swap with 7 free leaves 1.0 in use. In the second, 239 of 1000 is 23.9 %, which is cut
    // down to 23 and not rounded.
    const std::vector<Case> cases = {
        {meminfoText(16 * 1024 * 1024, 4 * 1024 * 1024, 8 * 1024 * 1024, 7 * 1024 * 1024), 25, 1.0},
        {meminfoText(1000, 239, 0, 0), 23, 0.0},
        {meminfoText(4 * 1024 * 1024, 4 * 1024 * 1024, 1024 * 1024, 512 * 1024), 100, 0.5},
        {"MemTotal: 1000 kB\nSwapTotal: 10 kB\n", 100, 0.0},  // figures missing: no hold-back
        {"", 100, 0.0},
    };
    for (const auto& c : cases) {
        writeFile(tmp / "meminfo", c.meminfo);
        EXPECT_EQ(PanoramaQueue::freeMemoryPercent(tmp / "meminfo"), c.freePct) << c.meminfo;
        EXPECT_DOUBLE_EQ(PanoramaQueue::swapUsedGB(tmp / "meminfo"), c.swapGB) << c.meminfo;
    }
    // An unreadable file counts as a machine with everything free, so missing figures do not block
    // renders.
    EXPECT_EQ(PanoramaQueue::freeMemoryPercent(tmp / "missing"), 100);
    EXPECT_EQ(PanoramaQueue::swapUsedGB(tmp / "missing"), 0.0);
    // Reads the real machine, where no exact value can be expected.
    EXPECT_GE(PanoramaQueue::freeMemoryPercent(), 0);

    // Takes the place of sysconf: 1048576 pages of 4096 bytes make 4 GiB. The next check returns
    // -1, which is how sysconf reports a failure, and expects 0 and not a negative size.
    const auto fourGiB = [](int name) -> long { return name == _SC_PHYS_PAGES ? 1048576 : 4096; };
    EXPECT_EQ(PanoramaQueue::physicalRAM(fourGiB), 4 * test::kGiB);
    EXPECT_EQ(PanoramaQueue::physicalRAM([](int) -> long { return -1; }), 0);
    EXPECT_GT(PanoramaQueue::physicalRAM(), 0);
}

TEST(PanoramaMemory, NeedsOfOneRender) {
    const PanoramaQueue::Limits limits;
    // The count of 30 adds 3000 MiB, 100 MiB each, to a base of 2 GiB.
    EXPECT_EQ(PanoramaQueue::proxyNeed(limits, 30), 2 * test::kGiB + 3000LL * 1048576);
    EXPECT_EQ(PanoramaQueue::fullNeed(limits, 1 * test::kGiB), 11 * test::kGiB) << "never below the smallest instance";
    EXPECT_EQ(PanoramaQueue::fullNeed(limits, 5 * test::kGiB), 16 * test::kGiB);
}

TEST(PanoramaMemory, Admission) {
    const PanoramaQueue::Limits limits;
    // 70 % of 16 GiB is 11.2 GiB, so one full render of 11 GiB fits and a second does not.
    const long long budget = static_cast<long long>(0.7 * 16 * test::kGiB);
    struct Case {
        std::string name;
        Machine m;
        long long need;
        bool admitted;
    };
    auto running = [](int n, long long reserved) {
        Machine m;
        m.booking.running = n;
        m.booking.reserved = reserved;
        return m;
    };
    // Takes the machine by value and returns the changed copy, so a row can be written as one
    // expression.
    auto with = [](Machine m, auto change) {
        change(m);
        return m;
    };
    // Rows usually need 1 GiB, well within the budget, so that the answer rests on the rule named
    // in the row. A need of 13 GiB is above 11.2 but is let in while nothing runs, as it would
    // otherwise wait for ever. Little free memory is forgiven while one of ours runs alone, but
    // not beside foreign renders or an offload.
    const std::vector<Case> cases = {
        {"a full render on an idle 16 GiB machine", Machine{}, 11 * test::kGiB, true},
        {"a second full render over the budget", running(1, 11 * test::kGiB), 11 * test::kGiB, false},
        {"a need above the budget with nothing running", Machine{}, 13 * test::kGiB, true},
        {"three foreign renders", with(Machine{}, [](Machine& m) { m.foreign = 3; }), test::kGiB, false},
        {"two foreign renders", with(Machine{}, [](Machine& m) { m.foreign = 2; }), test::kGiB, true},
        {"two foreign renders, little free memory",
         with(Machine{}, [](Machine& m) { m.foreign = 2, m.freePct = 24; }), test::kGiB, false},
        {"two foreign renders, swap over the cap",
         with(Machine{}, [](Machine& m) { m.foreign = 2, m.swapGB = 13; }), test::kGiB, false},
        {"free memory 24 % with nothing of ours running", with(Machine{}, [](Machine& m) { m.freePct = 24; }), test::kGiB,
         false},
        {"free memory 10 % with one of ours running", with(running(1, 3 * test::kGiB), [](Machine& m) { m.freePct = 10; }),
         test::kGiB, true},
        {"the same while a card is offloaded",
         with(running(1, 3 * test::kGiB), [](Machine& m) { m.freePct = 10, m.offloads = 1; }), test::kGiB, false},
        {"three of ours running", running(3, 3 * test::kGiB), test::kGiB, false},
        {"swap over the cap while one of ours runs", with(running(1, 3 * test::kGiB), [](Machine& m) { m.swapGB = 13; }),
         test::kGiB, false},
    };
    // A copy per row, because admit may write to the booking and the probes point into c.m, which
    // must live as long as they are used.
    for (auto c : cases) {
        const auto probes = c.m.probes();
        EXPECT_EQ(PanoramaQueue::admit(limits, probes, c.m.booking, c.need, budget, at(0)), c.admitted) << c.name;
    }
}

TEST(PanoramaMemory, SwapOverTheCapHoldsAnIdleQueueForAMinute) {
    PanoramaQueue::Limits limits;
    Machine m;
    m.swapGB = 13;
    const auto probes = m.probes();
    const long long budget = 11 * test::kGiB;
    // The first refusal starts the wait at 100 s. At 159 s, 59 s have passed and the answer is
    // still no; at 160 s the minute is full. The same booking has to be passed each time for this
    // to work.
    EXPECT_FALSE(PanoramaQueue::admit(limits, probes, m.booking, test::kGiB, budget, at(100)));
    EXPECT_FALSE(PanoramaQueue::admit(limits, probes, m.booking, test::kGiB, budget, at(159)));
    EXPECT_TRUE(PanoramaQueue::admit(limits, probes, m.booking, test::kGiB, budget, at(160)));
    EXPECT_FALSE(m.booking.swapWaitSince) << "a successful admission clears the wait";
    m.booking.running = 1;
    m.booking.reserved = test::kGiB;
    EXPECT_FALSE(PanoramaQueue::admit(limits, probes, m.booking, test::kGiB, budget, at(300)));
    // 13 was refused and 12 is let in, so swap that just reaches the cap does not count as over
    // it.
    m.swapGB = 12;
    EXPECT_TRUE(PanoramaQueue::admit(limits, probes, m.booking, test::kGiB, budget, at(301)));

    limits.swapCapGB = 0;  // no swap tests at all
    m.swapGB = 100;
    // Clears the running render and its reservation, so that the swap setting alone decides the
    // next answer.
    m.booking = {};
    EXPECT_TRUE(PanoramaQueue::admit(limits, probes, m.booking, test::kGiB, budget, at(400)));
    EXPECT_EQ(PanoramaQueue::swapFactor(limits, probes), 1.0);
    limits.swapCapGB = 12;
    // The factor is 2.0 and not the ratio of 100 to 12, which would be above 8.
    EXPECT_EQ(PanoramaQueue::swapFactor(limits, probes), 2.0);
}

TEST(PanoramaMemory, LoadFactors) {
    EXPECT_EQ(PanoramaQueue::baseSeconds(0), 600);
    // 120 s plus 25 s for each of 100 tiles gives 2620. With none the result is raised to 600, and
    // with 500 the sum of 12620 is cut to 3600.
    EXPECT_EQ(PanoramaQueue::baseSeconds(100), 2620);
    EXPECT_EQ(PanoramaQueue::baseSeconds(500), 3600);
    // The factor follows the number of renders but stays between 1 and 4, so an idle machine does
    // not shrink the time limit to nothing.
    EXPECT_EQ(PanoramaQueue::concurrencyFactor(0), 1);
    EXPECT_EQ(PanoramaQueue::concurrencyFactor(3), 3);
    EXPECT_EQ(PanoramaQueue::concurrencyFactor(9), 4);
}
