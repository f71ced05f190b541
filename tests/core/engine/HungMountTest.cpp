// A mount that stops answering (a network share whose server went away, a
// card reader that hangs) delays admission, the staging menu and the
// destination check only by their time limits.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "destinations/LocalDestination.hpp"
#include "engine/discovery/CardDiscovery.hpp"
#include "engine/copy/StagingFallback.hpp"
#include "foundation/BoundedCall.hpp"
#include "platform/MountTable.hpp"
#include "platform/StatVFS.hpp"
#include "platform/VolumesRoot.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using Clock = std::chrono::steady_clock;
using test::TempFolder;

// statvfs that never answers for the hung paths until released.
class HungStatvfs {
public:
    explicit HungStatvfs(std::set<std::string> hung) : state_(std::make_shared<State>()) {
        state_->hung = std::move(hung);
        // The abandoned callers hold the state, not this object.
        StatVFS::testing::setFunction([state = state_](const char* path, struct statvfs* out) {
            if (state->hung.count(path)) {
                std::unique_lock<std::mutex> guard(state->lock);
                ++state->waiting;
                state->released.wait(guard, [&] { return state->free; });
                --state->waiting;
            }
            return ::statvfs(path, out);
        });
    }
    ~HungStatvfs() {
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            state_->free = true;
        }
        state_->released.notify_all();
        EXPECT_TRUE(test::eventually(
            [&] {
                std::lock_guard<std::mutex> guard(state_->lock);
                return state_->waiting == 0;
            },
            10));
        for (const std::string& path : state_->hung)
            EXPECT_TRUE(test::eventually([&] { return !BoundedCall::busy("statvfs " + path); }, 10));
        StatVFS::testing::setFunction({});
    }

private:
    struct State {
        std::set<std::string> hung;
        std::mutex lock;
        std::condition_variable released;
        bool free = false;
        int waiting = 0;
    };
    std::shared_ptr<State> state_;
};

double secondsFrom(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

TEST(HungMount, TheStagingMenuLeavesOutAVolumeThatDoesNotAnswer) {
    TempFolder t;
    const std::string root = t.folder("media").string();
    const std::string share = t.folder("media/NAS").string();
    const std::string stick = t.folder("media/STICK").string();
    const VolumesRoot::ScopedOverride volumes(root);
    const std::vector<MountEntry> table = {{share, "nfs4", "nas:/footage", "rw", "rw", 0, 50},
                                           {stick, "exfat", "/dev/sdc1", "rw", "rw", 8, 33}};
    HungStatvfs hung({share});
    const auto t0 = Clock::now();
    const auto mounts = StagingFallback::systemMounts(table);
    const double waited = secondsFrom(t0);
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].path, stick);
    EXPECT_GE(waited, StatVFS::timeoutSec - 0.1);
    EXPECT_LT(waited, StatVFS::timeoutSec + 1.5);

    // While that call is still stuck, another look at the share gives up at
    // once instead of piling up threads.
    const auto t1 = Clock::now();
    EXPECT_FALSE(StatVFS::bounded(share));
    EXPECT_LT(secondsFrom(t1), 0.5);
}

TEST(HungMount, TheDestinationCheckAndTheCardTestEndAtTheirLimits) {
    TempFolder t;
    const std::string dest = t.folder("dest").string();
    const auto entry = MountTable::entryFor(MountTable::current(), dest);
    ASSERT_TRUE(entry);
    HungStatvfs hung({dest, entry->mountPoint});

    auto t0 = Clock::now();
    const auto result = LocalDestination::validate(dest, 0, 0.5, {});
    EXPECT_LT(secondsFrom(t0), 1.5);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ETIMEDOUT);

    // Admission's card test: the volume's size is not learnt, the test itself
    // goes on (a folder holding DCIM is a card whatever its file system).
    t.folder("dest/DCIM");
    t0 = Clock::now();
    const CardDiscovery::CardTest cardTest = CardDiscovery::isCardVolume(dest);
    EXPECT_LT(secondsFrom(t0), StatVFS::timeoutSec + 1.5);
    EXPECT_TRUE(cardTest.isCard) << cardTest.reason;
}

}  // namespace
}  // namespace ferrow
