/*
 * Checks the text of the launchd property list built for a home folder, and the verdict on whether
 * an agent is broken, read from sample launchctl output. Both are plain text in and out, so
 * launchd is not called.
 */
#include "platform/mac/LaunchAgent.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

namespace ferrow {
namespace {

namespace fs = std::filesystem;

TEST(LaunchAgent, PropertyList) {
    ::unsetenv("XDG_DATA_HOME");
    // The characters &, < and > must be escaped in the XML but stay raw in the file path. With
    // XDG_DATA_HOME unset, the script's path falls under this home's .local/share.
    const fs::path home = "/Users/R&D <pilot>";
    EXPECT_EQ(LaunchAgent::plistPath(home), home / "Library/LaunchAgents/com.brantwell.ferrow.watchdog.plist");
    EXPECT_EQ(LaunchAgent::plist(home),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "  <key>Label</key><string>com.brantwell.ferrow.watchdog</string>\n"
              "  <key>ProgramArguments</key><array><string>/bin/sh</string>"
              "<string>/Users/R&amp;D &lt;pilot&gt;/.local/share/ferrow/watchdog.sh</string></array>\n"
              "  <key>RunAtLoad</key><true/>\n"
              "  <key>StartInterval</key><integer>60</integer>\n"
              "  <key>ProcessType</key><string>Background</string>\n"
              "</dict>\n"
              "</plist>\n");
}

TEST(LaunchAgent, HealthFromLaunchctlPrint) {
    // The flag is true for broken. A failing exit alone is not enough: 7 passes, 78 with EX_CONFIG
    // does not. A "$in" list that is empty or holds a blank entry is broken, one naming /bin/zsh
    // is not, and empty output proves nothing.
    const std::vector<std::pair<std::string, bool>> cases{
        {"\tstate = not running\n\tlast exit code = 0\n\targuments = {\n\t\t/bin/zsh\n\t}\n", false},
        {"\tjob state = spawn failed\n", true},
        {"\tlast exit code = 78: EX_CONFIG\n", true},
        {"\tlast exit code = 7\n", false},
        {"\tprogram = /bin/zsh\n\t$in\" => [  \n ]\n", true},
        {"\t$in\" => []\n", true},
        {"\t$in\" => [0 = \t]\n", true},
        {"\t$in\" => [0 = /bin/zsh]\n", false},
        {"", false},
    };
    for (const auto& [output, broken] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(LaunchAgent::agentIsBroken(output), broken);
    }
}

}  // namespace
}  // namespace ferrow
