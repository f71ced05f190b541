/*
 * Runs the speech tool against small shell scripts that record their arguments, and checks the
 * calls made and the lines logged. The British voice is tried first; a failure leads to one more
 * call without a voice. A line is logged when both calls fail or when there is no tool to run.
 */
#include "platform/SpeechTool.hpp"

#include <gtest/gtest.h>

#include "support/TempFolder.hpp"
#include "support/StandInTool.hpp"

namespace ferrow {
namespace {

using test::TempFolder;
using test::StandInTool;
using Args = std::vector<std::vector<std::string>>;

TEST(SpeechTool, SpeaksWithTheBritishVoiceAndFallsBackToTheDefault) {
    TempFolder dir;
    std::vector<std::string> lines;
    auto log = [&](const std::string& l) { lines.push_back(l); };

    StandInTool fine(dir.path(), "espeak-ok");
    // The text starts with a dash on purpose: the -- before it keeps the tool from reading it as
    // an option.
    SpeechTool::sayWithVoice(fine.path(), "-Lane 2, card done", log);
    EXPECT_EQ(fine.argLists(), (Args{{"-v", "en-gb", "--", "-Lane 2, card done"}}));

    // The voice is missing: the text is spoken again in the default voice.
    StandInTool noVoice(dir.path(), "espeak-novoice",
                        R"(if [ "$1" = "-v" ]; then echo "Error: voice does not exist" >&2; exit 1; fi)");
    SpeechTool::sayWithVoice(noVoice.path(), "Card done", log);
    EXPECT_EQ(noVoice.argLists(), (Args{{"-v", "en-gb", "--", "Card done"}, {"--", "Card done"}}));

    // A time-out is not retried.
    StandInTool hung(dir.path(), "espeak-hung", "exec sleep 5");
    // The 0.3 s limit ends a script that would sleep for 5 s; exec puts the sleep in the shell's
    // own process, so no child is left behind.
    SpeechTool::sayWithVoice(hung.path(), "Card done", log, 0.3);
    EXPECT_EQ(hung.argLists().size(), 1u);

    EXPECT_TRUE(lines.empty());
    SpeechTool::sayWithVoice("", "Card done", log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("espeak-ng is not installed"), std::string::npos);

    // Failing in the default voice too: the lost announcement is logged.
    lines.clear();
    StandInTool broken(dir.path(), "espeak-broken", "exit 1");
    SpeechTool::sayWithVoice(broken.path(), "Card done", log);
    EXPECT_EQ(broken.argLists().size(), 2u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("espeak-ng failed"), std::string::npos);
}

}  // namespace
}  // namespace ferrow
