#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "engine/shared/StagingReservations.hpp"
#include "support/TempFolder.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using ferrow::test::TempFolder;

namespace {

constexpr std::uint64_t kReserveGiB = 1ull << 30;

}  // namespace

TEST(StagingReservations, OutstandingCountsOtherOwnersOnTheSameVolume) {
    TempFolder tmp;
    StagingReservations table;
    int a = 0, b = 0, c = 0, elsewhere = 0;
    const fs::path dirA = tmp / "a", dirB = tmp / "b";
    fs::create_directories(dirA);
    // B's folder does not exist yet: it counts on its nearest existing ancestor.
    table.reserve(&a, dirA, 10 * kReserveGiB);
    table.reserve(&b, dirB / "deep/not/yet", 20 * kReserveGiB);
    // /proc is another file system.
    table.reserve(&elsewhere, "/proc/ferrow-staging", 99 * kReserveGiB);

    std::map<fs::path, std::uint64_t> staged{{dirA, 3 * kReserveGiB}, {dirB / "deep/not/yet", 5 * kReserveGiB}};
    auto stagedBytes = [&](const fs::path& d) { return staged[d]; };

    EXPECT_EQ(table.outstanding(tmp.path(), &c, stagedBytes), (10 - 3 + 20 - 5) * kReserveGiB);
    EXPECT_EQ(table.outstanding(tmp / "c", &a, stagedBytes), (20 - 5) * kReserveGiB);

    // An owner that staged more than it reserved adds nothing.
    staged[dirA] = 12 * kReserveGiB;
    EXPECT_EQ(table.outstanding(tmp.path(), &c, stagedBytes), (20 - 5) * kReserveGiB);

    // Reserving again replaces the owner's entry; release removes it.
    table.reserve(&a, dirA, 15 * kReserveGiB);
    EXPECT_EQ(table.outstanding(tmp.path(), &b, stagedBytes), 3 * kReserveGiB);
    table.release(&a);
    EXPECT_EQ(table.outstanding(tmp.path(), &b, stagedBytes), 0u);

    // A folder whose device cannot be found records nothing and keeps the
    // owner's earlier entry.
    table.reserve(&b, "", 1 * kReserveGiB);
    EXPECT_EQ(table.outstanding(tmp.path(), &a, stagedBytes), (20 - 5) * kReserveGiB);

    // The shared table is a different table.
    EXPECT_EQ(StagingReservations::shared().outstanding(tmp.path(), nullptr, stagedBytes), 0u);
}

TEST(StagingReservations, DeviceOfTheNearestExistingAncestor) {
    TempFolder tmp;
    struct stat st {};
    ASSERT_EQ(::stat(tmp.path().c_str(), &st), 0);
    EXPECT_EQ(StagingReservations::deviceID(tmp / "x/y/z"), static_cast<std::uint64_t>(st.st_dev));
    EXPECT_NE(StagingReservations::deviceID("/proc/self"), static_cast<std::uint64_t>(st.st_dev));
    EXPECT_FALSE(StagingReservations::deviceID(""));
}

TEST(StagingReservations, StagedCallbackRunsWithTheTableUnlocked) {
    TempFolder tmp;
    StagingReservations table;
    int a = 0, b = 0;
    table.reserve(&a, tmp.path(), 4 * kReserveGiB);
    // The callback may itself use the table (a deadlock if the mutex were held).
    auto total = table.outstanding(tmp.path(), &b, [&](const fs::path&) {
        table.reserve(&b, tmp.path(), 1 * kReserveGiB);
        return std::uint64_t{1} * kReserveGiB;
    });
    EXPECT_EQ(total, 3 * kReserveGiB);
}
