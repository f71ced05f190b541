#pragma once
// The test of an rclone remote before the pilot saves it: write a small
// file, list it back, delete it, and turn rclone's error into advice.

#include <string>
#include <string_view>

#include "destinations/RcloneTarget.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/Result.hpp"

namespace ferrow {

namespace RemoteTest {

// Writes ".ferrow-test/<pilot>.txt" below the target's base, lists
// ".ferrow-test" and deletes the file again, and the folder when it is then
// empty; one sentence for the outcome,
// the value when every step worked, else the error's message. Blocks for at
// most 150 s. Messages never show a secret of the target.
Result<std::string> run(const RcloneTarget& target, std::string_view provider, std::string_view pilotID);

// Advice the pilot can act on for one of rclone's error messages.
std::string friendly(std::string_view message, std::string_view provider);

// The last error of an rclone run: the message of the last JSON log line at
// level "error" or "critical", else the last line of standard error that is
// not a JSON log line (without its time stamp), else "exit N".
std::string lastError(const ProcessResult& result);

}  // namespace RemoteTest

}  // namespace ferrow
