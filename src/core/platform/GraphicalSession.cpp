/*
 * Finds a display by connecting to it, since a name or socket file alone proves nothing.
 * `ofProcess` gathers the environment's names, and `answering` tries Wayland, then X, returning at
 * the first connection that succeeds. The connect helpers return an errno, with 0 for success, and
 * each failure becomes text that ends up in one final error. Connections are closed at once; no
 * display protocol is spoken.
 */
#include "platform/GraphicalSession.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace ferrow::GraphicalSession {

namespace {

// A variable set to the empty text counts as unset.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Connects to a Unix socket by path, or by an abstract name when `abstract`:
// 0, else the errno.
int connectUnix(const std::string& name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    // With Linux's 108-byte sun_path this admits paths up to 107 characters, leaving room for the
    // closing zero, and abstract names up to 106. An abstract name begins after a zero byte, which
    // the zeroed struct already provides.
    if (name.empty() || name.size() + offset >= sizeof address.sun_path) return ENAMETOOLONG;
    name.copy(address.sun_path + offset, name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    // A path's length includes its closing zero, an abstract name's must not: there every counted
    // byte belongs to the name. For "/tmp/.X11-unix/X0" (17 characters) that is 17 + 1 past the
    // offset either way, the extra byte standing last for the path and first for the abstract
    // name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
    // The errno is saved before `close`, which may overwrite it.
    const int status = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : errno;
    ::close(fd);
    return status;
}

// Connects over TCP within `seconds`: 0, else the errno (ETIMEDOUT when the
// time ran out).
int connectTCP(const std::string& host, int port, double seconds) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return EHOSTUNREACH;
    int status = EHOSTUNREACH;
    // One deadline for all the host's addresses together: with 2 s, a first address that fails
    // after 1.5 s leaves 0.5 s to the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (const addrinfo* a = found; a && status != 0; a = a->ai_next) {
        // Non-blocking, so that the wait is bounded by `poll` and not by the kernel's own connect
        // timeout.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        // An address whose socket cannot be made is passed over, and `status` keeps the previous
        // address's error.
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            status = 0;
        } else if (errno == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLOUT, 0};
            if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1) {
                int error = 0;
                socklen_t size = sizeof error;
                // `poll` reports only that the attempt has ended; SO_ERROR tells whether it
                // connected (0) or why not.
                status = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 ? error : errno;
            } else {
                status = ETIMEDOUT;
            }
        } else {
            status = errno;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return status;
}

std::string because(int error) { return std::strerror(error); }

// The X display's answer, or why it gives none.
std::optional<std::string> xDisplayFails(const std::string& display, const std::filesystem::path& sockets, double seconds) {
    // The last colon separates host from number, so a host that itself contains colons stays
    // whole.
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return "not a display name";
    const std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    // Drops the screen: "10.0" becomes "10". Without a dot `find` gives npos and the whole text
    // stays.
    number = number.substr(0, number.find('.'));
    // The limits of digits only and five at most also keep `stoi` below from throwing.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5)
        return "not a display name";
    if (host.empty() || host == "unix") {
        // An X server on Linux listens on an abstract socket and on its file.
        const std::string file = (sockets / ("X" + number)).string();
        // Either socket is enough. When both fail, the error reported is that of the file, the one
        // a user can look up.
        if (connectUnix(file, true) == 0) return std::nullopt;
        const int error = connectUnix(file, false);
        if (error == 0) return std::nullopt;
        return "nothing listens on " + file + " (" + because(error) + ")";
    }
    // X servers take TCP connections at 6000 plus the display number, so "host:10.0" leads to port
    // 6010.
    const int port = 6000 + std::stoi(number);
    const int error = connectTCP(host, port, seconds);
    if (error == 0) return std::nullopt;
    return "no X server answers at " + host + " port " + std::to_string(port) + " (" + because(error) + ")";
}

}  // namespace

Names Names::ofProcess() {
    Names names;
    names.waylandDisplay = variable("WAYLAND_DISPLAY");
    names.runtimeFolder = variable("XDG_RUNTIME_DIR");
    names.xDisplay = variable("DISPLAY");
    return names;
}

// Fills `tried` as it goes; the text is used only when neither display answers.
Result<std::string> answering(const Names& names, double seconds) {
    std::string tried;
    if (names.waylandDisplay) {
        const std::string& name = *names.waylandDisplay;
        std::optional<std::string> socket;
        // An absolute name is the socket's path itself and needs no runtime folder; a relative one
        // is joined to it.
        if (name.starts_with("/")) socket = name;
        else if (names.runtimeFolder && names.runtimeFolder->starts_with("/"))
            socket = (std::filesystem::path(*names.runtimeFolder) / name).string();
        if (!socket) {
            tried = "WAYLAND_DISPLAY=" + name + ": XDG_RUNTIME_DIR is not set";
        } else if (const int error = connectUnix(*socket, false); error == 0) {
            return "Wayland display " + name;
        } else {
            tried = "WAYLAND_DISPLAY=" + name + ": nothing listens on " + *socket + " (" + because(error) + ")";
        }
    } else {
        tried = "WAYLAND_DISPLAY is not set";
    }
    if (names.xDisplay) {
        const auto fails = xDisplayFails(*names.xDisplay, names.x11Sockets, seconds);
        if (!fails) return "X display " + *names.xDisplay;
        // The X reason goes in front although X is tried second.
        tried = "DISPLAY=" + *names.xDisplay + ": " + *fails + "; " + tried;
    } else {
        tried = "DISPLAY is not set; " + tried;
    }
    return Error{0, "no display answers: " + tried};
}

}  // namespace ferrow::GraphicalSession
