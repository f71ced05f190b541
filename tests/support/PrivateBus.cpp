/*
 * Starts a separate dbus-daemon from a configuration written into the object's temporary folder.
 * The daemon forks into the background, and the constructor reads its address and pid from what it
 * printed. A failure leaves address_ empty and the reason in error_, so callers check started()
 * before they use the address. The destructor stops the daemon by its pid.
 */
#include "support/PrivateBus.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"

namespace ferrow::test {

PrivateBus::PrivateBus() {
    const std::string daemon = "/usr/bin/dbus-daemon";
    struct stat st {};
    if (::stat(daemon.c_str(), &st) != 0) {
        error_ = "dbus-daemon is not installed";
        return;
    }
    // With unix:dir= the daemon chooses the socket's name inside the folder, so the address is
    // known only from its output.
    const std::string config = dir_.file("bus.conf",
                                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                         "<busconfig>\n"
                                         "  <type>session</type>\n"
                                         "  <listen>unix:dir=" +
                                             dir_.path().string() +
                                             "</listen>\n"
                                             "  <auth>EXTERNAL</auth>\n"
                                             "  <policy context=\"default\">\n"
                                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                             "    <allow eavesdrop=\"true\"/>\n"
                                             "    <allow own=\"*\"/>\n"
                                             "  </policy>\n"
                                             "</busconfig>\n")
                                   .string();
    // --fork: the daemon prints its address and pid, then runs on alone.
    const ProcessResult r = ProcessRunner::run(
        daemon, {"--config-file=" + config, "--fork", "--print-address=1", "--print-pid=1"}, 30.0);
    // The address comes on the first line and the pid on the second; with fewer than two lines
    // neither is used.
    const auto lines = UnicodeText::splitLines(ASCII::trimmed(r.stdoutText));
    if (!r.ok() || lines.size() < 2) {
        error_ = "dbus-daemon did not start: " + r.stderrText;
        return;
    }
    pid_ = std::atoi(ASCII::trimmed(lines[1]).c_str());
    address_ = ASCII::trimmed(lines[0]);
}

PrivateBus::~PrivateBus() {
    // pid_ is 0 when nothing was started, and kill with 0 would signal the test's own process
    // group. The forked daemon is not a child of this process, so there is no waitpid.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

}  // namespace ferrow::test
