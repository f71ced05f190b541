// A stand-in launch of the application for the single-instance tests.
//
//   ferrow_instance_holder LOCKFILE BUILD TAG [--wait SECONDS] [--ignore-term]
//                          [--busy] [--no-lock] [--demo]
//
// Takes the lock with the real acquire, the real busy test and the real
// terminate, prints the outcome on one line ("acquired", "tookOver PID...",
// "deferred PID") and, unless deferred, stays until killed. Other copies are
// the processes of this executable whose command line holds TAG, so that
// tests running side by side never see each other's copies. --no-lock
// prints "running" and stays without taking the lock (a copy that runs
// without holding it); --busy keeps a child process; --ignore-term ignores
// SIGTERM; --demo only marks the command line.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "platform/SingleInstance.hpp"
#include "platform/ProcessTable.hpp"

using namespace ferrow;

namespace {

void startBusyChild() {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        ::execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until the exec is done the child is a copy of this program.
    for (int i = 0; i < 500 && ProcessTable::executableOf(child) == ProcessTable::selfExecutable(); ++i)
        ::usleep(10000);
}

[[noreturn]] void stay() {
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string lock = argv[1];
    const std::string build = argv[2];
    const std::string tag = argv[3];
    double wait = 15;
    bool noLock = false;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--wait" && i + 1 < argc) wait = std::atof(argv[++i]);
        else if (arg == "--ignore-term") ::signal(SIGTERM, SIG_IGN);
        else if (arg == "--busy") startBusyChild();
        else if (arg == "--no-lock") noLock = true;
    }
    if (noLock) {
        std::printf("running\n");
        std::fflush(stdout);
        stay();
    }

    const pid_t self = ::getpid();
    auto others = [&] {
        std::vector<std::int32_t> pids;
        for (const auto& entry : ProcessTable::instancesOf(ProcessTable::selfExecutable(), ::getuid())) {
            if (entry.pid == self) continue;
            if (entry.commandLine.find(tag) == std::string::npos) continue;
            if (!SingleInstance::countsAsCopy(entry.commandLine)) continue;
            pids.push_back(entry.pid);
        }
        return pids;
    };
    const auto outcome = SingleInstance::acquire(lock, self, build, others, SingleInstance::hasChildren,
                                                 SingleInstance::terminateProcess, wait);
    if (const auto* d = std::get_if<SingleInstance::Deferred>(&outcome)) {
        std::printf("deferred %d\n", d->to);
        return 0;
    }
    if (const auto* t = std::get_if<SingleInstance::TookOver>(&outcome)) {
        std::string line = "tookOver";
        for (auto pid : t->replaced) line += " " + std::to_string(pid);
        std::printf("%s\n", line.c_str());
    } else {
        std::printf("acquired\n");
    }
    std::fflush(stdout);
    stay();
}
