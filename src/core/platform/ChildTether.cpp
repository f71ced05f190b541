/*
 * Prefixes a command with setpriv if that tool is executable, a check made once per process and
 * then remembered.
 */
#include "platform/ChildTether.hpp"

#include <unistd.h>

namespace ferrow::ChildTether {

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

bool haveSetpriv() {
    static const bool present = ::access(kSetpriv, X_OK) == 0;
    return present;
}

}  // namespace

Command tethered(const std::string& executable, const std::vector<std::string>& arguments) {
    if (!haveSetpriv()) return {executable, arguments};
    // "--" ends setpriv's own options, so nothing after it is read as one.
    Command command{kSetpriv, {"--pdeathsig", "KILL", "--", executable}};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    return command;
}

}  // namespace ferrow::ChildTether
