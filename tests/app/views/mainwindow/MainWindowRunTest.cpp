// The real program under a virtual display, offloading an injected card in
// a sandbox: what its main window shows at pass 1, pass 3 and the verdict,
// read from the summaries the window writes, with its pictures for review.

#include <gtest/gtest.h>
#include <fcntl.h>

#include <filesystem>
#include <sstream>

#include "app/owner/AppProcess.hpp"
#include "foundation/JSONValue.hpp"
#include "support/Environment.hpp"
#include "support/Requirement.hpp"
#include "support/S3TestServer.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

#ifdef FERROW_APP_BINARY
TEST(MainWindowRun, AnInjectedCardMovesThroughItsPassesOnScreen) {
    const char* xvfbRun = "/usr/bin/xvfb-run";
    if (!fs::exists(xvfbRun)) SKIP_OUTSIDE_CI() << "xvfb-run is not installed (scripts/install-deps installs it)";
    test::S3TestServer server({"footage"});
    test::TempFolder t;
    t.file("cards/CARD_A/DCIM/100MEDIA/DJI_0001.JPG", "picture of CARD_A");
    for (int i = 2; i <= 6; ++i)
        t.file("cards/CARD_A/DCIM/100MEDIA/DJI_000" + std::to_string(i) + ".MP4", std::string(200000, char('a' + i)));
    t.file("Application Support/ferrow/prefs.json",
           JSONObject{{"upload_method", "s3_custom"},
                      {"s3", JSONObject{{"endpoint", server.endpoint()},
                                        {"bucket", "footage"},
                                        {"path_style", true},
                                        {"access_key", test::S3TestServer::kAccessKey}}}}
               .dumps(2));
    const fs::path dump = t / "view.jsonl";
    // The shell writes its pid and becomes the application.
    const fs::path pidFile = t / "pid.txt";
    test::AppProcess app({"-a", "-s", "-screen 0 1280x1024x24", "/bin/sh", "-c", "echo $$ > \"$0\"; exec \"$@\"",
                          pidFile.string(), FERROW_APP_BINARY, "--inject-card=" + (t / "cards/CARD_A").string(),
                          "--dump-view=" + dump.string()},
                         test::appEnvironment({{"FERROW_HOME", t.path().string()},
                                               {"HOME", (t / "h").string()},
                                               {"TZ", "UTC"},
                                               {"FERROW_QUESTION_SECONDS", "1"},
                                               {"LSAN_OPTIONS", "suppressions=" FERROW_SOURCE_DIR
                                                                "/tests/app/owner/lsan-system.supp"}}),
                         t / "out.txt", xvfbRun);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(fs::path(dump.string() + "-verdict.png")); }, 480))
        << app.output() << "\n" << test::readFile(dump);

    // The summaries, in order: the lane reaches pass 1, then pass 3, then the verdict.
    std::vector<JSONObject> lines;
    std::istringstream in(test::readFile(dump));
    for (std::string line; std::getline(in, line);) {
        const auto parsed = JSONValue::parse(line);
        ASSERT_TRUE(parsed && parsed->objectValue()) << line;
        lines.push_back(*parsed->objectValue());
    }
    const auto firstWhere = [&](const std::function<bool(const JSONObject&)>& test) -> int {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (test(lines[i])) return static_cast<int>(i);
        return -1;
    };
    const auto laneStep = [](const JSONObject& line) -> int {
        const JSONArray* lanes = line.get("lanes")->arrayValue();
        if (!lanes || lanes->empty()) return -1;
        return static_cast<int>((*lanes)[0].objectValue()->getInt("step").value_or(-1));
    };
    // The window records what it shows a few times a second: a small card's
    // copy can be over between two records, so the lane's first record in
    // the copy passes (1, or 2 once the copy ended) stands for pass 1.
    const int pass1 = firstWhere([&](const JSONObject& l) { return laneStep(l) == 1 || laneStep(l) == 2; });
    const int pass3 = firstWhere([&](const JSONObject& l) { return laneStep(l) == 3; });
    const int verdict = firstWhere([](const JSONObject& l) { return l.getString("status").value_or("").starts_with("✓ CARD_A"); });
    ASSERT_GE(pass1, 0) << test::readFile(dump);
    EXPECT_GT(pass3, pass1) << test::readFile(dump);
    EXPECT_GT(verdict, pass3) << test::readFile(dump);
    const JSONArray& rows = *lines[static_cast<std::size_t>(pass1)].get("rows")->arrayValue();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].objectValue()->getString("title"), "Step 1 of 3 · Copying from card");
    EXPECT_EQ(rows[2].objectValue()->getString("title").value_or("").rfind("Step 3 of 3 · Uploading to ", 0), 0u);
    EXPECT_EQ(lines[static_cast<std::size_t>(pass1)].getString("form"), "single");
    const JSONArray& last = *lines.back().get("rows")->arrayValue();
    ASSERT_EQ(last.size(), 3u) << lines.back().dumps();
    EXPECT_NE(last[2].objectValue()->getString("info").value_or("").find("Upload complete"), std::string::npos)
        << lines.back().dumps();

    // The pictures of the window at each point, for review.
    for (const char* milestone : {"pass1", "pass3", "verdict"}) {
        const fs::path picture = dump.string() + "-" + milestone + ".png";
        ASSERT_TRUE(fs::exists(picture)) << milestone;
        EXPECT_TRUE(test::readFile(picture).starts_with("\x89PNG")) << milestone;
        // FERROW_KEEP_SCREENSHOTS names a folder the pictures are copied to.
        if (const char* keep = std::getenv("FERROW_KEEP_SCREENSHOTS"))
            fs::copy_file(picture, fs::path(keep) / picture.filename(), fs::copy_options::overwrite_existing);
    }
    const pid_t appPid = static_cast<pid_t>(std::stol(test::readFile(pidFile)));
    ASSERT_GT(appPid, 0);
    ::kill(appPid, SIGTERM);
    EXPECT_EQ(app.exitStatus(60), 0) << "xvfb-run ends with the application\n" << app.output();
    EXPECT_TRUE(app.printed("Ferrow: quit.")) << app.output();
}
#endif

}  // namespace
}  // namespace ferrow
