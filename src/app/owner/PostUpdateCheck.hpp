#pragma once
// Decisions the app shell applies after an update: restore start at login,
// and warn about a login item waiting for approval or a blocked local network.

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ferrow::PostUpdateCheck {

inline constexpr std::string_view lastVersionKey = "last_run_version";
inline constexpr std::string_view loginWantedKey = "start_at_login_wanted";
// The system's error number for an unreachable host (65 on macOS, where the
// local-network privacy block produces it; 113 on Linux).
inline constexpr std::int32_t hostUnreachableErrno = EHOSTUNREACH;

enum class LoginState { enabled, requiresApproval, off };
enum class Issue { loginItemNeedsApproval, localNetworkBlocked };

// loginItemNeedsApproval when start at login is wanted and waits for
// approval; then localNetworkBlocked when the LAN probe failed with
// hostUnreachableErrno.
std::vector<Issue> issues(bool wantedLogin, LoginState login, std::optional<std::int32_t> lanErrno);

// Start at login is wanted but off.
bool shouldRestoreLogin(bool wantedLogin, LoginState login);

}  // namespace ferrow::PostUpdateCheck
