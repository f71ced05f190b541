#pragma once
// Whether a graphical session can show a window: the Wayland compositor or
// the X server the environment names answers a connection. A socket file
// left behind by a server that has gone (an X server killed, its socket in
// /tmp kept) is no display; nor is a name with nothing behind it.

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/Result.hpp"

namespace ferrow::GraphicalSession {

// What the session's environment names.
struct Names {
    std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY: a name in the runtime folder, or a path
    std::optional<std::string> runtimeFolder;   // XDG_RUNTIME_DIR
    std::optional<std::string> xDisplay;        // DISPLAY: ":0", ":0.1", "unix:0", "host:10.0"
    std::filesystem::path x11Sockets = "/tmp/.X11-unix";

    // The names in this process's environment.
    static Names ofProcess();
};

// The display that answers ("Wayland display wayland-0", "X display :0");
// Wayland first. The error says what was tried ("no display answers:
// DISPLAY=:1: nothing listens on /tmp/.X11-unix/X1 (Connection refused);
// WAYLAND_DISPLAY is not set"). A remote X display is tried over TCP, for at most `seconds`.
Result<std::string> answering(const Names& names, double seconds = 2.0);

}  // namespace ferrow::GraphicalSession
