/*
 * Checks which display, if any, is reported as answering for a given set of names. Real sockets
 * are set up in a temporary folder and on a loopback TCP port, some with a listener and some
 * without, and a table of names is then tried against them. The sockets must outlive the loop over
 * that table, since a live case passes only while its listener is open.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/GraphicalSession.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
namespace fs = std::filesystem;

namespace {

// A socket of a display server: listening, or bound and then left as a
// file with nobody behind it (the server gone).
class ServerSocket {
public:
    // Binding creates the socket file, so its folder is made first. Any failure leaves ready_
    // false, which the test must check before relying on the socket.
    ServerSocket(const fs::path& path, bool listening) {
        fs::create_directories(path.parent_path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        // A path as long as sun_path is refused too, since the zeroed address must keep at least
        // one NUL after the text.
        if (fd_ < 0 || text.size() >= sizeof address.sun_path) return;
        text.copy(address.sun_path, text.size());
        ready_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 (!listening || ::listen(fd_, 4) == 0);
        // Closing the descriptor does not remove the file that bind made, so the path stays while
        // connections to it are refused.
        if (!listening) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ServerSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;
    bool ready() const { return ready_; }

private:
    int fd_ = -1;
    bool ready_ = false;
};

// An X server reached over TCP on this machine: its display number is its
// port less 6000.
class TCPServer {
public:
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back. If a
    // step fails, port_ stays 0.
    TCPServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 4) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~TCPServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    TCPServer(const TCPServer&) = delete;
    TCPServer& operator=(const TCPServer&) = delete;
    // Port 41234, for example, gives display 35234; a port of 6000 or below, or a failed setup,
    // gives -1.
    int display() const { return port_ > 6000 ? port_ - 6000 : -1; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

// A display counts only when its server takes a connection: a socket file
// left behind by a server that went away is no display, whatever its name.
TEST(GraphicalSession, OnlyADisplayThatTakesAConnectionAnswers) {
    test::TempFolder t;
    const fs::path x11 = t / "x11";
    const ServerSocket liveX(x11 / "X42", true), deadX(x11 / "X43", false);
    const ServerSocket liveWayland(t / "run/wayland-0", true), deadWayland(t / "run/wayland-1", false);
    ASSERT_TRUE(liveX.ready() && deadX.ready() && liveWayland.ready() && deadWayland.ready());
    ASSERT_TRUE(fs::exists(x11 / "X43")) << "the dead server's socket file stays";
    TCPServer remote;
    ASSERT_GT(remote.display(), 0);
    // Holds a display number, not a port. The server is closed at the end of the block, so the
    // number is one that was just in use and now has no listener.
    std::optional<int> closedPort;
    {
        const TCPServer gone;
        closedPort = gone.display();
    }

    using Opt = std::optional<std::string>;
    struct Case {
        const char* what;
        Opt wayland, runtime, x;
        Opt answers;  // none: no display answers
    };
    const std::string run = (t / "run").string();
    // The answer repeats the name as it was given: ":42.1" is reached through the socket X42, yet
    // its screen suffix stays in the text. Where both kinds are named, the one with a live server
    // is expected, whichever it is.
    const std::vector<Case> cases = {
        {"nothing named (a console or SSH login)", {}, run, {}, {}},
        {"an X server", {}, run, ":42", "X display :42"},
        {"an X screen", {}, run, ":42.1", "X display :42.1"},
        {"an X server by unix:", {}, run, "unix:42", "X display unix:42"},
        {"a dead X server's socket file", {}, run, ":43", {}},
        {"an X display with no socket", {}, run, ":44", {}},
        {"a Wayland compositor", "wayland-0", run, {}, "Wayland display wayland-0"},
        {"a Wayland compositor by path", run + "/wayland-0", {}, {}, "Wayland display " + run + "/wayland-0"},
        {"a dead compositor's socket", "wayland-1", run, {}, {}},
        {"a Wayland name without a runtime folder", "wayland-0", {}, {}, {}},
        {"a dead compositor beside a live X server", "wayland-1", run, ":42", "X display :42"},
        {"a dead X server beside a live compositor", "wayland-0", run, ":43", "Wayland display wayland-0"},
        {"a remote X server", {}, run, "127.0.0.1:" + std::to_string(remote.display()),
         "X display 127.0.0.1:" + std::to_string(remote.display())},
        {"a remote X server gone", {}, run, "127.0.0.1:" + std::to_string(*closedPort) + ".0", {}},
        {"no display name", {}, run, "garbage", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphicalSession::Names names;
        names.waylandDisplay = c.wayland;
        names.runtimeFolder = c.runtime;
        names.xDisplay = c.x;
        // X sockets are looked up in the test's own folder, so a display running on the machine
        // cannot change the result.
        names.x11Sockets = x11;
        const Result<std::string> found = GraphicalSession::answering(names, 2.0);
        if (c.answers) {
            ASSERT_TRUE(found.ok()) << found.error().message;
            EXPECT_EQ(*found, *c.answers);
        } else {
            ASSERT_FALSE(found.ok()) << *found;
            EXPECT_TRUE(found.error().message.starts_with("no display answers: ")) << found.error().message;
            // It says what it tried.
            if (c.x) {
                // The error must quote each name that was set, so with a dead server the message
                // shows which display was tried. The case with nothing named checks the opening
                // words alone.
                EXPECT_NE(found.error().message.find("DISPLAY=" + *c.x), std::string::npos) << found.error().message;
            }
            if (c.wayland) {
                EXPECT_NE(found.error().message.find("WAYLAND_DISPLAY=" + *c.wayland), std::string::npos)
                    << found.error().message;
            }
        }
    }
}
