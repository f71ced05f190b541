// The application as a process: the diagnostic modes, a sandboxed run that
// offloads two injected cards, the single-instance step and the real window.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/base/LaunchOptions.hpp"
#include "AppProcess.hpp"
#include "SandboxPrefs.hpp"
#include "foundation/JSONFileStore.hpp"
#include "foundation/JSONValue.hpp"
#include "platform/AppPaths.hpp"
#include "platform/Watchdog.hpp"
#include "foundation/Version.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/Environment.hpp"
#include "support/MediaFixtures.hpp"
#include "support/Requirement.hpp"
#include "support/S3TestServer.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::AppProcess;
using test::appEnvironment;
using test::TempFolder;

TEST(LaunchOptions, SwitchesTakeTheFirstMatchAndExactWords) {
    const LaunchOptions o({"--probe-cloud=/a", "--probe-cloud=/b", "--demo-kind=x", "--inject-card=c1",
                           "--inject-card=/c2", "--settings-tab=fpv", "--settings-tab=advanced"});
    EXPECT_EQ(o.value("--probe-cloud="), "/a");
    EXPECT_FALSE(o.demo()) << "--demo-kind=… is not --demo";
    EXPECT_EQ(o.paths("--inject-card="), (std::vector<std::string>{(fs::current_path() / "c1").string(), "/c2"}));
    EXPECT_EQ(o.settingsTab(), 2) << "advanced wins over fpv whatever the order";
    for (const auto& [arg, tab] : std::vector<std::pair<std::string, int>>{
             {"--settings-tab=gyroflow", 4}, {"--settings-tab=360", 5}, {"--settings-tab=other", 0}}) {
        EXPECT_EQ(LaunchOptions({arg}).settingsTab(), tab) << arg;
    }
    EXPECT_TRUE(LaunchOptions({"--demo"}).demo());
}

// What the desktop hands over (%U): paths and file addresses become absolute
// paths; other addresses stay as they are, to be refused; options and the
// values of Qt's own options are no folders.
TEST(LaunchOptions, FoldersHandedOverByTheDesktop) {
    const std::string here = fs::current_path().string();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> handed;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"--demo", "--settings-tab=fpv", "-h"}, {}},
        {{"/media/pilot/CARD"}, {"/media/pilot/CARD"}},
        {{"/media/pilot/CARD/"}, {"/media/pilot/CARD"}},
        {{"card"}, {here + "/card"}},
        {{"file:///media/pilot/DJI%20CARD"}, {"/media/pilot/DJI CARD"}},
        {{"file://localhost/run/media/p/100%25%0Ax/"}, {"/run/media/p/100%\nx"}},
        {{"FILE:/mnt/a"}, {"/mnt/a"}},
        {{"file://othermachine/share"}, {"file://othermachine/share"}},
        {{"file:///bad%zz"}, {"file:///bad%zz"}},
        {{"mtp://Phone/DCIM", "sftp://nas/footage"}, {"mtp://Phone/DCIM", "sftp://nas/footage"}},
        {{"-platform", "offscreen", "/a", "--style", "Fusion", "/b"}, {"/a", "/b"}},
        {{"-reverse", "/a"}, {"/a"}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(LaunchOptions(c.args).handedOver(), c.handed) << shown;
    }
}

// The report files have fixed names under /tmp: one test writes them, and
// holds this lock meanwhile, so that a run of the suite in another build on
// this machine waits instead of writing them in between.
class ReportFilesLock {
public:
    ReportFilesLock() : fd_(::open("/tmp/fr-reports.test-lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~ReportFilesLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReportFilesLock(const ReportFilesLock&) = delete;
    ReportFilesLock& operator=(const ReportFilesLock&) = delete;

private:
    int fd_;
};

TEST(Launch, DiagnosticModesPrintAndWriteTheirReportWithoutADisplay) {
    const ReportFilesLock reports;
    TempFolder t;
    t.file("X/DCIM/100MEDIA/DJI_0001.JPG", "not a picture");
    t.file("cloud/a.bin", "12345");
    t.file("cloud/b/c.bin", "1");
    const fs::path file = t.file("one.bin", "abc");
    // A link planted where a report goes is replaced, never followed.
    const fs::path victim = t.file("victim.txt", "keep me");
    fs::remove("/tmp/fr-shadow-report.txt");
    fs::create_symlink(victim, "/tmp/fr-shadow-report.txt");

    struct Case {
        std::vector<std::string> args;
        std::string file;
        std::string starts;
    };
    const std::vector<Case> cases = {
        // The card probe comes first; the shadow check is not looked at.
        {{"--shadow-check", "--probe-card=" + (t / "X").string()}, "/tmp/fr-probe-X.txt", ""},
        {{"--shadow-check"}, "/tmp/fr-shadow-report.txt", "Catalog shadow comparison — "},
        {{"--catalog-preview=" + (t / "X/DCIM").string(), "--library=/nowhere"}, "/tmp/fr-catalog-preview.txt",
         "Catalog preview — " + (t / "X/DCIM").string() + "\nLibrary: /nowhere (read-only)\n"},
#if defined(__APPLE__)
        {{"--probe-cloud=" + (t / "cloud").string(), "--probe-cloud=/nowhere"}, "/tmp/fr-probe-cloud.txt",
         "files=2 stubs=0 stubGB=0.0 GB icloud=false freeGB="},
        {{"--materialize-test=" + file.string()}, "/tmp/fr-materialize.txt", "ok=true seconds="},
#endif
    };
    for (const Case& c : cases) {
        fs::remove(c.file);
        AppProcess app(c.args, appEnvironment({{"HOME", (t / "h").string()}}), t / "out.txt");
        ASSERT_EQ(app.exitStatus(120), 0) << c.file << "\n" << app.output();
        const std::string report = test::readFile(c.file);
        EXPECT_TRUE(report.starts_with(c.starts)) << report;
        EXPECT_EQ(app.output(), report + "\n") << "printed as written, and nothing from a QApplication";
    }
    EXPECT_NE(test::readFile("/tmp/fr-probe-X.txt").find("DJI_0001.JPG"), std::string::npos);
#if defined(__APPLE__)
    EXPECT_NE(test::readFile("/tmp/fr-probe-cloud.txt").find(" fits=true\n"), std::string::npos);
    EXPECT_NE(test::readFile("/tmp/fr-materialize.txt").find(" stillDataless=false\n"), std::string::npos);
#else
    // Without cloud placeholders the cloud reports would answer made-up
    // words: they are refused as unknown options, and write nothing.
    for (const std::string& option : {"--probe-cloud=" + (t / "cloud").string(), "--materialize-test=" + file.string()}) {
        fs::remove("/tmp/fr-probe-cloud.txt");
        fs::remove("/tmp/fr-materialize.txt");
        AppProcess app({option}, appEnvironment({{"HOME", (t / "h").string()}}), t / "out.txt");
        EXPECT_EQ(app.exitStatus(120), 2) << option << "\n" << app.output();
        EXPECT_TRUE(app.output().starts_with("ferrow: unknown option " + option + "\n")) << app.output();
        EXPECT_EQ(LaunchOptions::usageText().find(option.substr(0, option.find('=') + 1)), std::string::npos);
        EXPECT_FALSE(fs::exists("/tmp/fr-probe-cloud.txt"));
        EXPECT_FALSE(fs::exists("/tmp/fr-materialize.txt"));
    }
#endif
    EXPECT_FALSE(fs::is_symlink("/tmp/fr-shadow-report.txt"));
    EXPECT_EQ(test::readFile(victim), "keep me");
    EXPECT_FALSE(fs::exists(t / "h/.local/share/ferrow")) << "a diagnostic mode touches no app folder";
}

TEST(Launch, ASandboxedRunOffloadsInjectedCardsInOrderAndQuitsOnSIGTERM) {
    test::S3TestServer server({"footage"});
    TempFolder t;
    // Files of other sizes on each card: no file of one is taken for a clip
    // the other already uploaded (a duplicate proven nowhere keeps its card).
    for (const std::string card : {"CARD_A", "CARD_B"}) {
        const std::string more(card == "CARD_A" ? 1 : 2, '.');
        t.file("cards/" + card + "/DCIM/100MEDIA/DJI_0001.JPG", "picture of " + card + more);
        t.file("cards/" + card + "/DCIM/100MEDIA/DJI_0002.MP4", "clip of " + card + more);
    }
    test::writeSandboxPrefs(t, server);
    AppProcess app({"--inject-card=" + (t / "cards/CARD_A").string(), "--inject-card=" + (t / "cards/CARD_B").string()},
                   appEnvironment({{"FERROW_HOME", t.path().string()},
                                   {"HOME", (t / "h").string()},
                                   {"TZ", "UTC"},
                                   {"QT_QPA_PLATFORM", "offscreen"},
                                   // Nobody answers: each question ends with its default after 1 s.
                                   {"FERROW_QUESTION_SECONDS", "1"}}),
                   t / "out.txt");
    ASSERT_TRUE(test::eventually(
        [&] {
            const std::string out = app.output();
            std::size_t n = 0;
            for (auto at = out.find("SUCCESS ✓"); at != std::string::npos; at = out.find("SUCCESS ✓", at + 1)) ++n;
            return n == 2;
        },
        180))
        << app.output();
    const std::string out = app.output();
    EXPECT_NE(out.find("Sandboxed run (FERROW_HOME) — not watching for mounted cards."), std::string::npos);
    EXPECT_LT(out.find("New volume: CARD_A"), out.find("New volume: CARD_B")) << "offered in argument order";
    // Both cards' files are in the sandbox's fake bucket, not at the real destination.
    const std::vector<std::string> bucket = test::filesBelow(t / "Application Support/ferrow/fake-bucket");
    for (const std::string card : {"CARD_A", "CARD_B"}) {
        EXPECT_EQ(std::count_if(bucket.begin(), bucket.end(),
                                [&](const std::string& f) {
                                    return f.find("/" + card + "/") != std::string::npos && f.ends_with("DJI_0002.MP4");
                                }),
                  1)
            << card;
    }
    EXPECT_TRUE(test::filesBelow(fs::path(server.dataDir())).empty() ||
                std::none_of(test::filesBelow(fs::path(server.dataDir())).begin(),
                             test::filesBelow(fs::path(server.dataDir())).end(),
                             [](const std::string& f) { return f.find("DJI_") != std::string::npos; }));
    // The runs' logs are in the sandbox's log folder.
    const std::vector<std::string> logs = test::folderNames(t / "Logs/ferrow");
    for (const std::string card : {"CARD_A", "CARD_B"}) {
        for (const std::string ext : {".log", ".jsonl"}) {
            EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                                    [&](const std::string& n) {
                                        return n.starts_with("offload-" + card + "-") && n.ends_with(ext) &&
                                               n.size() == std::string("offload-" + card + "-20261214-175106").size() +
                                                               ext.size();
                                    }),
                      1)
                << card << ext;
        }
    }
    EXPECT_FALSE(fs::exists(t / "h/.local/share/ferrow/instance.lock")) << "a sandboxed run takes no lock";

    app.signal(SIGTERM);
    EXPECT_EQ(app.exitStatus(60), 0) << app.output();
    EXPECT_TRUE(app.printed("Ferrow: quit.")) << app.output();
}

TEST(Launch, ASecondCopyQuitsAndDemoCopiesAreNeverCounted) {
    TempFolder t;
    // A copy of the program of its own: copies are counted by their
    // executable, and the other tests' copies must not count here.
    const fs::path program = t / "bin/ferrow";
    fs::create_directories(program.parent_path());
    fs::copy_file(FERROW_APP_BINARY, program);
    const auto env = appEnvironment({{"HOME", (t / "h").string()}, {"QT_QPA_PLATFORM", "offscreen"}});
    AppProcess demo({"--demo"}, env, t / "demo.txt", program);
    ASSERT_TRUE(test::eventually([&] { return demo.printed("Tools — rsync: "); }, 60)) << demo.output();

    AppProcess first({}, env, t / "first.txt", program);
    const fs::path lock = t / "h/.local/share/ferrow/instance.lock";
    ASSERT_TRUE(test::eventually([&] { return test::readFile(lock).starts_with(std::to_string(first.pid()) + " "); },
                                 60))
        << first.output();
    EXPECT_FALSE(demo.exitStatus(0.2)) << "the demo copy was left alone";

    AppProcess second({}, env, t / "second.txt", program);
    EXPECT_EQ(second.exitStatus(60), 0);
    EXPECT_TRUE(second.printed("Ferrow: another copy (pid " + std::to_string(first.pid()) +
                               ") is already running — this launch quits."))
        << second.output();
    EXPECT_FALSE(first.exitStatus(0.2)) << "the first copy keeps running";

    first.signal(SIGTERM);
    demo.signal(SIGTERM);
    EXPECT_EQ(first.exitStatus(60), 0) << first.output();
    EXPECT_EQ(demo.exitStatus(60), 0) << demo.output();
}

TEST(Launch, HelpAndVersionPrintAndExitWithoutStarting) {
    TempFolder t;
    for (const std::string arg : {"--help", "-h", "--version"}) {
        AppProcess app({arg}, appEnvironment({{"HOME", (t / "h").string()}}), t / "out.txt");
        ASSERT_EQ(app.exitStatus(60), 0) << arg << "\n" << app.output();
        const std::string expected = arg == "--version" ? LaunchOptions::versionText() : LaunchOptions::usageText();
        EXPECT_EQ(app.output(), expected) << arg;
    }
    EXPECT_EQ(LaunchOptions::versionText(), "Ferrow " + appVersion() + "\n");
    EXPECT_NE(LaunchOptions::usageText().find("--inject-card=PATH"), std::string::npos);
    // Every option the command line takes is in the usage, the window
    // recorder of the end-to-end tests too; and every exit status is.
    const std::string usage = LaunchOptions::usageText();
    for (const std::string& option : LaunchOptions::acceptedOptions()) {
        EXPECT_TRUE(usage.find(" " + option) != std::string::npos || usage.find("[" + option) != std::string::npos)
            << option;
    }
    for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  an unknown option"})
        EXPECT_NE(usage.find(status), std::string::npos) << status;
    EXPECT_FALSE(fs::exists(t / "h/.local/share/ferrow")) << "nothing started";
}

// Started where no display answers (a console, SSH, or a display whose
// server is gone and left its socket file behind), the program says so in
// one line and exits 1, before anything starts; "--check-session" asks the
// same question alone. A platform that needs no desktop is left to Qt.
TEST(Launch, WithoutAGraphicalSessionItSaysSoInOneLineAndExitsOne) {
    TempFolder t;
    // An X server that went away: its socket file is still in /tmp/.X11-unix.
    const int number = 5000 + static_cast<int>(::getpid() % 4000);
    const fs::path deadSocket = "/tmp/.X11-unix/X" + std::to_string(number);
    fs::create_directories(deadSocket.parent_path());
    fs::remove(deadSocket);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        deadSocket.string().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::exists(deadSocket));
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string says;  // after "Ferrow needs a graphical session — no display answers: "
    };
    const std::string display = ":" + std::to_string(number);
    const std::vector<Case> cases = {
        {{}, {}, "DISPLAY is not set; WAYLAND_DISPLAY is not set."},
        {{"/media/pilot/CARD"}, {{"DISPLAY", display}},
         "DISPLAY=" + display + ": nothing listens on " + deadSocket.string() + " (Connection refused); WAYLAND_DISPLAY is not set."},
        {{"--check-session"}, {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", t.path().string()}},
         "DISPLAY is not set; WAYLAND_DISPLAY=wayland-9: nothing listens on " + (t / "wayland-9").string() +
             " (No such file or directory)."},
        {{"-platform", "xcb"}, {{"QT_QPA_PLATFORM", "offscreen"}}, "DISPLAY is not set; WAYLAND_DISPLAY is not set."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        auto env = c.env;
        env["HOME"] = (t / "h").string();
        AppProcess app(c.args, appEnvironment(env), t / "out.txt");
        ASSERT_EQ(app.exitStatus(60), 1) << app.output();
        EXPECT_EQ(app.output(), "Ferrow needs a graphical session — no display answers: " + c.says + "\n");
        EXPECT_FALSE(fs::exists(t / "h/.local/share/ferrow")) << "nothing started";
    }
    fs::remove(deadSocket);
    // Told to draw without a desktop, it asks for none.
    EXPECT_TRUE(LaunchOptions({}).needsDisplay(std::nullopt));
    EXPECT_TRUE(LaunchOptions({}).needsDisplay("wayland;xcb"));
    EXPECT_FALSE(LaunchOptions({}).needsDisplay("offscreen"));
    EXPECT_FALSE(LaunchOptions({"-platform", "offscreen"}).needsDisplay("xcb"));
    EXPECT_TRUE(LaunchOptions({"-platform", "xcb"}).needsDisplay("offscreen"));
}

TEST(Launch, AMistypedOptionPrintsTheUsageAndExitsTwoWithoutAWindow) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> unknown;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"--demo", "--demo-dialog=namecard", "--settings-tab=fpv", "/media/pilot/CARD"}, std::nullopt},
        {{"-platform", "offscreen", "--style", "Fusion", "-reverse", "--inject-card=/x"}, std::nullopt},
        {{"--demo-cardhealth-folders", "--probe-card=/x", "--library=/l", "--dump-view=/v"}, std::nullopt},
        {{"--demo", "--demo-dailog=namecard"}, "--demo-dailog=namecard"},
        {{"--deom"}, "--deom"},
        {{"--help-me"}, "--help-me"},
        {{"-x", "/a"}, "-x"},
        {{"--inject-card"}, "--inject-card"},  // the value's "=" is part of the option
        {{"-platform", "--deom"}, std::nullopt},  // Qt's value, whatever it looks like
        // The cloud-drive reports need the Mac's cloud placeholders.
        {{"--probe-cloud=/x"}, "--probe-cloud=/x"},
        {{"--demo", "--materialize-test=/x/a.MP4"}, "--materialize-test=/x/a.MP4"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(LaunchOptions(c.args).unknownOption(), c.unknown) << shown;
    }

    TempFolder t;
    AppProcess app({"--demo", "--demo-dailog=namecard"}, appEnvironment({{"HOME", (t / "h").string()}}), t / "out.txt");
    ASSERT_EQ(app.exitStatus(60), 2) << app.output();
    EXPECT_EQ(app.output(), "ferrow: unknown option --demo-dailog=namecard\n\n" + LaunchOptions::usageText());
    EXPECT_FALSE(fs::exists(t / "h/.local/share/ferrow")) << "nothing started";
}

// A normal launch leaves a sandboxed copy of the same program alone; a
// second normal launch brings the running copy's window forward through
// the channel and quits; SIGTERM and SIGINT end a copy cleanly without the
// quit marker, which only the pilot's Quit writes.
TEST(Launch, ALaterLaunchRaisesTheRunningCopyAndSignalsLeaveNoQuitMarker) {
    TempFolder t;
    const fs::path program = t / "bin/ferrow";
    fs::create_directories(program.parent_path());
    fs::copy_file(FERROW_APP_BINARY, program);
    const fs::path home = t / "h";
    const auto env = appEnvironment({{"HOME", home.string()}, {"QT_QPA_PLATFORM", "offscreen"}});
    auto sandboxEnv = env;
    sandboxEnv["FERROW_HOME"] = (t / "sandbox").string();
    AppProcess sandboxed({}, sandboxEnv, t / "sandboxed.txt", program);
    ASSERT_TRUE(test::eventually([&] { return sandboxed.printed("Tools — rsync: "); }, 60)) << sandboxed.output();

    const fs::path lock = home / ".local/share/ferrow/instance.lock";
    const fs::path marker = Watchdog::quitFlagPath(home);
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        AppProcess first({}, env, t / "first.txt", program);
        ASSERT_TRUE(test::eventually(
            [&] { return test::readFile(lock).starts_with(std::to_string(first.pid()) + " ") && first.printed("Tools — rsync: "); },
            60))
            << first.output();
        EXPECT_FALSE(first.printed("An older Ferrow copy was still running")) << "the sandboxed copy is not this home's";
        EXPECT_FALSE(sandboxed.exitStatus(0.2)) << "the sandboxed copy was left alone";

        AppProcess second({}, env, t / "second.txt", program);
        EXPECT_EQ(second.exitStatus(60), 0);
        EXPECT_TRUE(second.printed("Ferrow: another copy (pid " + std::to_string(first.pid()) +
                                   ") is already running — this launch quits."))
            << second.output();
        EXPECT_TRUE(second.printed("Ferrow: brought the running copy's window to the front.")) << second.output();
        EXPECT_FALSE(first.exitStatus(0.2)) << "the first copy keeps running";

        first.signal(sig);
        EXPECT_EQ(first.exitStatus(60), 0) << first.output();
        EXPECT_TRUE(first.printed("Ferrow: quit.")) << first.output();
        EXPECT_FALSE(fs::exists(marker)) << "a signal is not the pilot's Quit";
    }
    sandboxed.signal(SIGTERM);
    EXPECT_EQ(sandboxed.exitStatus(60), 0) << sandboxed.output();
}

// The settings file an earlier version kept in the data folder moves to the
// settings folder at the first normal launch, and the log says where; the
// launch after it finds it there and moves nothing.
TEST(Launch, TheSettingsMoveFromTheDataFolderToTheConfigFolderOnce) {
    TempFolder t;
    const fs::path program = t / "bin/ferrow";
    fs::create_directories(program.parent_path());
    fs::copy_file(FERROW_APP_BINARY, program);
    const fs::path home = t / "h";
    const std::string settings = JSONObject{{"verify_copy", false}, {"window_pinned", true}}.dumps(2);
    t.file("h/.local/share/ferrow/prefs.json", settings);
    const auto env = appEnvironment({{"HOME", home.string()}, {"QT_QPA_PLATFORM", "offscreen"}});
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first launch" : "second launch");
        AppProcess app({}, env, t / (first ? "first.txt" : "second.txt"), program);
        ASSERT_TRUE(test::eventually([&] { return app.printed("Tools — rsync: "); }, 60)) << app.output();
        EXPECT_EQ(app.printed("Settings moved to " + (home / ".config/ferrow/prefs.json").string() + "."), first)
            << app.output();
        app.signal(SIGTERM);
        EXPECT_EQ(app.exitStatus(60), 0) << app.output();
        EXPECT_FALSE(fs::exists(home / ".local/share/ferrow/prefs.json"));
        const JSONObject stored = JSONFileStore::preferences(home / ".config/ferrow").load();
        EXPECT_EQ(stored.getBool("verify_copy"), false) << stored.dumps();
    }
}

TEST(Launch, DemoModeFillsTheWindowAndLeavesARealHomesDatabasesAlone) {
    TempFolder t;
    const std::string picture = (t / "DJI_0001.JPG").string();
    test::makeJPEG(picture);
    // Sandboxed, and then in a real home: the samples are shown in both,
    // and the home gets no database from them.
    for (const bool sandboxed : {true, false}) {
        SCOPED_TRACE(sandboxed ? "sandboxed" : "real home");
        std::map<std::string, std::string> extra{{"HOME", (t / "h").string()}, {"QT_QPA_PLATFORM", "offscreen"}};
        if (sandboxed) extra["FERROW_HOME"] = (t / "sandbox").string();
        // Every sample switch that fills a view: the stabilising queue and
        // its panel, a preview picture made from a file.
        AppProcess app({"--demo", "--demo-lanes=4", "--demo-stabilize", "--demo-preview=" + picture},
                       appEnvironment(extra), t / (sandboxed ? "a.txt" : "b.txt"));
        ASSERT_TRUE(test::eventually(
            [&] { return app.printed("[20:45:19] Copy ✗ — verify found 1 differing item(s)  (demo of a failure line)"); },
            60))
            << app.output();
        EXPECT_FALSE(app.printed("Sandboxed run")) << "demo mode stops before watching for cards";
        app.signal(SIGTERM);
        EXPECT_EQ(app.exitStatus(60), 0) << app.output();
    }
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(t / "h", ec)) {
        EXPECT_NE(entry.path().extension(), ".sqlite") << entry.path();
    }
}

// A damaged database is set aside at start, and the pilot reads where it
// went in the app's log: the card-health records and the kept copies
// waiting for delivery alike.
TEST(Launch, ADamagedDatabaseIsSetAsideAndSaidInTheLog) {
    struct Case {
        std::string file;
        std::string after;  // what the line says after the path
    };
    const Case cases[] = {
        {"cards.sqlite", "; card-health records start afresh."},
        {"delivery.sqlite", "; the kept copies waiting for delivery are listed afresh."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempFolder t;
        t.file("sandbox/Application Support/ferrow/" + c.file, std::string(8192, 'x'));
        AppProcess app({}, appEnvironment({{"FERROW_HOME", (t / "sandbox").string()},
                                           {"HOME", (t / "h").string()},
                                           {"QT_QPA_PLATFORM", "offscreen"}}),
                       t / "out.txt");
        ASSERT_TRUE(test::eventually([&] { return app.printed("Sandboxed run (FERROW_HOME)"); }, 60)) << app.output();
        const std::string moved = (t / "sandbox/Application Support/ferrow" / c.file).string() + ".corrupt-";
        EXPECT_TRUE(app.printed(c.file + " was damaged — set aside as " + moved)) << app.output();
        EXPECT_TRUE(app.printed(c.after)) << app.output();
        std::size_t copies = 0;
        for (const auto& name : test::folderNames(t / "sandbox/Application Support/ferrow"))
            if (name.starts_with(c.file + ".corrupt-")) ++copies;
        EXPECT_EQ(copies, 1u);
        app.signal(SIGTERM);
        EXPECT_EQ(app.exitStatus(60), 0) << app.output();
    }
}

TEST(Launch, UnderXvfbTheWindowAppearsAndCanBeCaptured) {
    const char* xvfbRun = "/usr/bin/xvfb-run";
    if (!fs::exists(xvfbRun)) SKIP_OUTSIDE_CI() << "xvfb-run is not installed (scripts/install-deps installs it)";
    TempFolder t;
    const fs::path display = t / "display.txt";
    const std::string script = "echo \"$DISPLAY $XAUTHORITY $$\" > '" + display.string() + "'; exec '" +
                               std::string(FERROW_APP_BINARY) + "' --demo";
    AppProcess app({"-a", "-s", "-screen 0 800x600x24 -br", "/bin/sh", "-c", script},
                   appEnvironment({{"HOME", (t / "h").string()},
                                   {"LSAN_OPTIONS", "suppressions=" FERROW_SOURCE_DIR "/tests/app/owner/lsan-system.supp"}}),
                   t / "out.txt", xvfbRun);
    ASSERT_TRUE(test::eventually([&] { return test::readFile(display).ends_with("\n"); }, 60))
        << app.output();
    // Started: the demo shows its window at launch.
    ASSERT_TRUE(test::eventually([&] { return app.printed("Tools — rsync: "); }, 60)) << app.output();
    std::istringstream words(test::readFile(display));
    std::string screen, auth;
    pid_t appPid = 0;  // the shell execs the application: its pid is the app's
    words >> screen >> auth >> appPid;
    // A screenshot of the whole screen without the pointer: the black root
    // window (-br) until the application's window is drawn on it.
    const fs::path shot = t / "shot.ppm";
    const auto captured = [&] {
        const ProcessResult r = ProcessRunner::run(
            "/usr/bin/ffmpeg",
            {"-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size", "800x600", "-i", screen, "-frames:v", "1",
             "-c:v", "ppm", "-f", "image2", shot.string()},
            30, test::withEnvironment({{"DISPLAY", screen}, {"XAUTHORITY", auth}}));
        if (r.status != 0) return false;
        const std::string image = test::readFile(shot);
        // P6 header "P6\n800 600\n255\n", then RGB bytes: some pixel is lit.
        const std::size_t body = image.size() >= 800 * 600 * 3 ? image.size() - 800 * 600 * 3 : image.size();
        return std::any_of(image.begin() + static_cast<long>(body), image.end(), [](char c) { return c != 0; });
    };
    EXPECT_TRUE(test::eventually(captured, 60)) << app.output();
    EXPECT_GT(fs::file_size(shot), 800u * 600u * 3u);
    ASSERT_GT(appPid, 0);
    ::kill(appPid, SIGTERM);
    EXPECT_EQ(app.exitStatus(60), 0) << "xvfb-run ends with the application\n" << app.output();
    EXPECT_TRUE(app.printed("Ferrow: quit.")) << app.output();
}


// A folder the desktop hands over (the desktop entry passes %U) is taken as a
// newly mounted card: on the first launch's own command line, and handed by a
// later launch to the running copy through the channel. What is not a folder
// of this computer is refused in the running copy's log.
TEST(Launch, AFolderHandedToALaunchOrToTheRunningCopyIsTakenAsANewCard) {
    TempFolder t;
    const fs::path program = t / "bin/ferrow";
    fs::create_directories(program.parent_path());
    fs::copy_file(FERROW_APP_BINARY, program);
    // Folders without DCIM: taken in as a new volume is, then found no card,
    // so this normal (not sandboxed) run copies and ejects nothing.
    const fs::path first = t.folder("media/FIRST CARD");
    const fs::path later = t.folder("media/LATER%CARD");
    t.file("media/FIRST CARD/notes.txt", "no footage");
    t.file("media/LATER%CARD/notes.txt", "no footage");
    const auto env = appEnvironment({{"HOME", (t / "h").string()}, {"QT_QPA_PLATFORM", "offscreen"}});

    AppProcess running({"file://" + (t / "media/FIRST%20CARD").string() + "/"}, env, t / "running.txt", program);
    ASSERT_TRUE(test::eventually([&] { return running.printed("New volume: FIRST CARD — settling"); }, 60))
        << running.output();
    EXPECT_TRUE(running.printed("Handed over as a card: " + first.string())) << running.output();
    ASSERT_TRUE(test::eventually([&] { return running.printed("FIRST CARD: ignored — "); }, 60)) << running.output();

    AppProcess second({later.string(), "sftp://nas/footage"}, env, t / "second.txt", program);
    EXPECT_EQ(second.exitStatus(60), 0) << second.output();
    EXPECT_TRUE(second.printed("Ferrow: handed " + later.string() + " to the running copy.")) << second.output();
    ASSERT_TRUE(test::eventually([&] { return running.printed("New volume: LATER%CARD — settling"); }, 60))
        << running.output();
    EXPECT_TRUE(test::eventually(
        [&] {
            return running.printed(
                "Handed over: sftp://nas/footage — not a folder on this computer; not offered as a card.");
        },
        60))
        << running.output();
    EXPECT_FALSE(running.exitStatus(0.2)) << "the running copy keeps running";

    running.signal(SIGTERM);
    EXPECT_EQ(running.exitStatus(60), 0) << running.output();
}

// A normal run on a session bus where no keyring runs (nor can be started:
// the bus has no service files) keeps secrets in the private file of its
// support folder and says so, with the file's path.
TEST(Launch, WithoutAKeyringTheRunSaysWhereSecretsAreKept) {
    const char* runSession = "/usr/bin/dbus-run-session";
    if (!fs::exists(runSession)) SKIP_OUTSIDE_CI() << "dbus-run-session is not installed";
    TempFolder t;
    const fs::path config = t.file("session.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    const fs::path program = t / "bin/ferrow";
    fs::create_directories(program.parent_path());
    fs::copy_file(FERROW_APP_BINARY, program);
    const fs::path home = t / "h";
    auto env = appEnvironment({{"HOME", home.string()}, {"QT_QPA_PLATFORM", "offscreen"}});
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    env.erase("GNOME_KEYRING_CONTROL");
    AppProcess app({"--config-file=" + config.string(), "--", program.string()}, env, t / "out.txt", runSession);
    const fs::path file = home / ".local/share/ferrow/secrets.json";
    ASSERT_TRUE(test::eventually([&] { return app.printed("Tools — rsync: "); }, 60)) << app.output();
    // Said once the keyring was looked for, which may end after the tools line.
    EXPECT_TRUE(test::eventually(
        [&] {
            return app.printed("No keyring is running: destination secrets are kept in the private file " +
                               file.string() + " (readable only by you).");
        },
        60))
        << app.output();
    // The application itself ends on SIGTERM; the bus ends with it.
    const fs::path lock = home / ".local/share/ferrow/instance.lock";
    ASSERT_TRUE(test::eventually([&] { return !test::readFile(lock).empty(); }, 60)) << app.output();
    const pid_t pid = static_cast<pid_t>(std::stol(test::readFile(lock)));
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(app.exitStatus(60), 0) << app.output();
    EXPECT_TRUE(app.printed("Ferrow: quit.")) << app.output();
}

}  // namespace
}  // namespace ferrow
