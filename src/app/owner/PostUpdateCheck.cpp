/*
 * Pure decisions on values the caller has already gathered; no setting, login item or network is
 * touched here.
 */
#include "app/owner/PostUpdateCheck.hpp"

namespace ferrow::PostUpdateCheck {

std::vector<Issue> issues(bool wantedLogin, LoginState login, std::optional<std::int32_t> lanErrno) {
    std::vector<Issue> found;
    if (wantedLogin && login == LoginState::requiresApproval) found.push_back(Issue::loginItemNeedsApproval);
    if (lanErrno && *lanErrno == hostUnreachableErrno) found.push_back(Issue::localNetworkBlocked);
    return found;
}

// requiresApproval gives false: issues() reports that state instead.
bool shouldRestoreLogin(bool wantedLogin, LoginState login) { return wantedLogin && login == LoginState::off; }

}  // namespace ferrow::PostUpdateCheck
