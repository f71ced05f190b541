// The desktop ties a window to its menu entry by the window's class: the
// installed entry's StartupWMClass must be the class the real program's
// window carries on X11 (WM_CLASS), or a desktop shows the running program
// as a second, nameless application.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "Desktop.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/Eventually.hpp"
#include "support/Requirement.hpp"

namespace ferrow {
namespace {

using test::Journey;

#ifdef FERROW_APP_BINARY

// The value of `key` in the source desktop entry.
std::string entryKey(const std::string& key) {
    const std::string entry = test::readFile(FERROW_SOURCE_DIR "/data/linux/com.brantwell.ferrow.desktop");
    std::smatch m;
    if (std::regex_search(entry, m, std::regex("(^|\n)" + key + "=([^\n]*)"))) return m[2];
    return {};
}

TEST(WindowClass, TheMainWindowsClassIsTheDesktopEntrysStartupWMClass) {
    Journey j("window-class");
    if (!j.display().ready()) SKIP_OUTSIDE_CI() << "no virtual display: " << j.display().error();
    const std::string wanted = entryKey("StartupWMClass");
    ASSERT_FALSE(wanted.empty()) << "the desktop entry names no StartupWMClass";

    j.launch({"--demo"});
    ProcessOptions options;
    options.environment = ProcessRunner::currentEnvironment();
    (*options.environment)["DISPLAY"] = j.display().name();
    std::string window;
    ASSERT_TRUE(test::eventually(
        [&] {
            const ProcessResult found = ProcessRunner::run(
                "/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(j.app().pid())}, 30, options);
            window = ASCII::trimmed(found.stdoutText.substr(0, found.stdoutText.find('\n')));
            return found.ok() && !window.empty();
        },
        60))
        << j.output();
    const ProcessResult property = ProcessRunner::run("/usr/bin/xprop", {"-id", window, "WM_CLASS"}, 30, options);
    ASSERT_TRUE(property.ok()) << property.stderrText;
    // WM_CLASS(STRING) = "instance", "class"
    std::smatch m;
    const std::string text = property.stdoutText;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("= \"([^\"]*)\", \"([^\"]*)\""))) << text;
    EXPECT_EQ(m[2].str(), wanted) << text;
    EXPECT_EQ(m[1].str(), "ferrow") << text;
}

#endif

}  // namespace
}  // namespace ferrow
