#pragma once
// A child that must not outlive this process. An upload tool left running
// after the app was killed would go on writing into the destination while
// the next run uploads the same files, and could change a file after that
// run has checked it. On Linux the child is started through setpriv with a
// parent-death signal, so it is killed the moment this process dies.

#include <string>
#include <vector>

namespace ferrow::ChildTether {

struct Command {
    std::string executable;
    std::vector<std::string> arguments;

    bool operator==(const Command&) const = default;
};

// The command that runs `executable` with `arguments`, killed with SIGKILL
// when its parent dies. Unchanged where the system offers no such tool. The
// tool execs the program, so the child's pid is the program's own.
Command tethered(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace ferrow::ChildTether
