#pragma once
// Runs a piece of test code as an unprivileged user. The tests run as root,
// for whom permission bits deny nothing; a child process that has dropped to
// nobody (uid and gid 65534, no supplementary groups) meets real
// permission errors.

#include <functional>

namespace ferrow::test {

// Forks, drops the child to nobody (when running as root) and runs `body` there; the child exits with
// the body's result. Returns that exit status, or -1 when the child could not
// be started, could not drop its privileges or did not exit normally.
int runAsNobody(const std::function<int()>& body);

}  // namespace ferrow::test
