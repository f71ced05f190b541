/*
 * Checks, without a model or a queue, which issues are reported after an update, when a lost login
 * item is put back, and when a relaunch may go ahead.
 */
#include <gtest/gtest.h>

#include "app/owner/PostUpdateCheck.hpp"
#include "app/owner/UpdateGate.hpp"

using namespace ferrow;

namespace {

TEST(PostUpdate, IssuesRestoreAndUpdateGate) {
    using PostUpdateCheck::Issue;
    using PostUpdateCheck::LoginState;
    const auto blocked = PostUpdateCheck::hostUnreachableErrno;
    // With the flag false the pending approval goes unreported, while the blocked network is still
    // an issue.
    EXPECT_EQ(PostUpdateCheck::issues(false, LoginState::requiresApproval, blocked),
              std::vector<Issue>{Issue::localNetworkBlocked});
    EXPECT_EQ(PostUpdateCheck::issues(true, LoginState::requiresApproval, blocked),
              (std::vector<Issue>{Issue::loginItemNeedsApproval, Issue::localNetworkBlocked}));
    // A refused connection came from a host that was reached, so it raises no issue.
    EXPECT_EQ(PostUpdateCheck::issues(true, LoginState::enabled, ECONNREFUSED), std::vector<Issue>{});
    EXPECT_EQ(PostUpdateCheck::issues(true, LoginState::off, std::nullopt), std::vector<Issue>{});

    EXPECT_TRUE(PostUpdateCheck::shouldRestoreLogin(true, LoginState::off));
    EXPECT_FALSE(PostUpdateCheck::shouldRestoreLogin(true, LoginState::requiresApproval));
    EXPECT_FALSE(PostUpdateCheck::shouldRestoreLogin(false, LoginState::off));

    EXPECT_TRUE(UpdateGate::mayRelaunch(0, 0, 0));
    // A first count of -1 holds nothing back, just like 0.
    EXPECT_TRUE(UpdateGate::mayRelaunch(-1, 0, 0));
    EXPECT_FALSE(UpdateGate::mayRelaunch(0, 0, 1));
    EXPECT_FALSE(UpdateGate::mayRelaunch(0, 1, 0));
    EXPECT_FALSE(UpdateGate::mayRelaunch(1, 0, 0));
}

}  // namespace
