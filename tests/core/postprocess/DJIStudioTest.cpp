/*
 * Checks how the DJI Studio program is located on a search path and how its version is read, with
 * small shell scripts in a temporary folder standing in for the application.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "postprocess/DJIStudio.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using test::TempFolder;

TEST(DJIStudio, FoundLikeTheRenderersWithItsVersionOrNothing) {
    TempFolder dir;
    const std::string app = (dir.path() / "bin/dji-studio").string();
    test::writeExecutable(app, "#!/bin/sh\necho\necho '  DJI Studio 2.1.0  '\necho build 7\n");
    EXPECT_EQ(DJIStudio::locate(std::nullopt, "/nonexistent:" + (dir.path() / "bin").string()), app);
    EXPECT_EQ(DJIStudio::locate(std::nullopt, "/nonexistent"), std::nullopt);
    // The leading blank line is passed over, the spaces around the text are trimmed, and the later
    // `build 7` is ignored.
    EXPECT_EQ(DJIStudio::version(app), "DJI Studio 2.1.0");

    struct Case {
        std::string script;
        std::optional<std::string> version;
    };
    // A non-zero exit voids good output, blank output counts as none, and a version printed only
    // to stderr is accepted.
    const Case cases[] = {
        {"echo 1.0; exit 1", std::nullopt},
        {"echo '   '", std::nullopt},
        {"echo 'v3' >&2", "v3"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto tool = dir.path() / ("studio" + std::to_string(n++));
        test::writeExecutable(tool, "#!/bin/sh\n" + c.script + "\n");
        EXPECT_EQ(DJIStudio::version(tool), c.version) << c.script;
    }
    EXPECT_EQ(DJIStudio::version((dir.path() / "missing").string()), std::nullopt);
}
