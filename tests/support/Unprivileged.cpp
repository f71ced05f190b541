#include "support/Unprivileged.hpp"

#include <grp.h>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace ferrow::test {

int runAsNobody(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Not root: permission bits already apply to this user.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(125);
        // _exit: the child must not run the parent's exit handlers.
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (!WIFEXITED(status)) return -1;
    int code = WEXITSTATUS(status);
    return code == 125 ? -1 : code;
}

}  // namespace ferrow::test
