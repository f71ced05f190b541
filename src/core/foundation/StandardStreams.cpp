#include "foundation/StandardStreams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ferrow::StandardStreams {

void ensureOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free number, which is this one: every lower
        // one is open by now.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace ferrow::StandardStreams
