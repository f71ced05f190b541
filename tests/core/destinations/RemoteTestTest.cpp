// The remote test runs real rclone: against a local folder, and against
// `rclone serve webdav` and `rclone serve sftp` started here on 127.0.0.1
// with a user and password.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "destinations/RcloneProviders.hpp"
#include "destinations/RcloneRunner.hpp"
#include "destinations/RemoteTest.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/Eventually.hpp"
#include "support/RcloneServer.hpp"
#include "support/StandInTool.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
namespace fs = std::filesystem;

namespace ferrow {
void PrintTo(const ferrow::Result<std::string>& r, std::ostream* os) {
    *os << (r ? "ok: " + r.value() : "failed: " + r.error().message);
}
}  // namespace ferrow

namespace {

const std::string kRemoteConnected = "Connected — write, read-back and delete all work.";
const std::string kLogin = "The server didn't accept the login. Check the user name, password or key.";

using test::RcloneServer;

RcloneTarget targetFor(const RemoteSetup& remoteSetup, const std::map<std::string, std::string>& secrets,
                       const std::string& knownHosts = RcloneRunner::defaultKnownHostsFile()) {
    static const auto providers = RcloneProviders::load(std::string(test::RcloneServer::kRclone));
    return RcloneRunner::remoteTarget(
        remoteSetup, secrets, providers, std::string(test::RcloneServer::kRclone), [](const std::string& v) { return RcloneRunner::obscure(v, std::string(test::RcloneServer::kRclone)); },
        knownHosts);
}

// An SSH host key made for the test, and the known-hosts line naming it at
// the server's port.
struct HostKey {
    test::TempFolder dir;
    std::string key = (dir / "host_ed25519").string();
    HostKey() {
        const auto made = ProcessRunner::run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key}, 30);
        if (!made.ok()) throw std::runtime_error("ssh-keygen failed: " + made.stderrText);
    }
    std::string knownHostsLine(const std::string& port) const {
        std::string pub = test::readFile(key + ".pub");
        return "[127.0.0.1]:" + port + " " + pub.substr(0, pub.rfind(' ')) + "\n";
    }
};

}  // namespace

TEST(RemoteTestTest, ALocalRemoteIsWrittenListedAndCleaned) {
    test::TempFolder dest;
    const auto result = RemoteTest::run(RcloneRunner::localTarget(std::string(test::RcloneServer::kRclone), dest.path()), "local", "P-1 ñ");
    EXPECT_EQ(result, ferrow::Result<std::string>(kRemoteConnected));
    EXPECT_TRUE(test::filesBelow(dest.path()).empty());
    EXPECT_FALSE(fs::exists(dest / ".ferrow-test")) << "the test's folder goes with its file";
}

TEST(RemoteTestTest, WebDAVWithItsLoginAndAWrongPassword) {
    RcloneServer server("webdav", "pilot", "right horse");
    RemoteSetup remoteSetup;
    remoteSetup.provider = "webdav";
    remoteSetup.location = "/footage/";
    remoteSetup.values = {{"url", "http://127.0.0.1:" + server.port() + "/"}, {"vendor", "other"}, {"user", "pilot"}};

    EXPECT_EQ(RemoteTest::run(targetFor(remoteSetup, {{"pass", "right horse"}}), "webdav", "p1"),
              ferrow::Result<std::string>(kRemoteConnected));
    EXPECT_TRUE(test::filesBelow(server.root()).empty());
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "footage/.ferrow-test")) << "the test's folder goes with its file";

    // Another pilot's test under way: its file and folder stay.
    fs::create_directories(fs::path(server.root()) / "footage/.ferrow-test");
    test::writeFile(fs::path(server.root()) / "footage/.ferrow-test/p2.txt", "ferrow connection test");
    EXPECT_EQ(RemoteTest::run(targetFor(remoteSetup, {{"pass", "right horse"}}), "webdav", "p1"),
              ferrow::Result<std::string>(kRemoteConnected));
    EXPECT_EQ(test::readFile(fs::path(server.root()) / "footage/.ferrow-test/p2.txt"), "ferrow connection test");
    fs::remove_all(fs::path(server.root()) / "footage/.ferrow-test");

    const auto wrong = RemoteTest::run(targetFor(remoteSetup, {{"pass", "wrong horse"}}), "webdav", "p1");
    EXPECT_EQ(wrong, (ferrow::Result<std::string>(Error{0, "Can't write there. " + kLogin})));
}

TEST(RemoteTestTest, SFTPWithAKnownHostAWrongPasswordAndAnUnknownHost) {
    HostKey hostKey;
    RcloneServer server("sftp", "pilot", "right horse", {"--key", hostKey.key});
    test::TempFolder home;
    const std::string knownHosts = home.file(".ssh/known_hosts", hostKey.knownHostsLine(server.port()));
    RemoteSetup remoteSetup;
    remoteSetup.provider = "sftp";
    remoteSetup.location = "/footage";
    remoteSetup.values = {{"host", "127.0.0.1"}, {"port", server.port()}, {"user", "pilot"}};

    EXPECT_EQ(RemoteTest::run(targetFor(remoteSetup, {{"pass", "right horse"}}, knownHosts), "sftp", "p1"),
              ferrow::Result<std::string>(kRemoteConnected));
    EXPECT_TRUE(test::filesBelow(server.root()).empty());
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "footage/.ferrow-test"));

    EXPECT_EQ(RemoteTest::run(targetFor(remoteSetup, {{"pass", "wrong horse"}}, knownHosts), "sftp", "p1"),
              (ferrow::Result<std::string>(Error{0, "Can't write there. " + kLogin})));

    const std::string strangers = home.file("other_known_hosts", "");
    const auto unknown = RemoteTest::run(targetFor(remoteSetup, {{"pass", "right horse"}}, strangers), "sftp", "p1");
    EXPECT_EQ(unknown, (ferrow::Result<std::string>(Error{0, "Can't write there. The server's identity isn't trusted yet (SSH "
                                                "host key). Add it to ~/.ssh/known_hosts, for example by connecting "
                                                "once with ssh from a terminal and accepting the key."})));
    EXPECT_TRUE(test::filesBelow(server.root()).empty());
}

TEST(RemoteTestTest, VerdictsWhenAStepFails) {
    const auto asked = [](const std::string& body, bool verifyTLS = true) {
        static int n = 0;
        static test::TempFolder dir;
        test::StandInTool rclone(dir.path().string(), "rclone" + std::to_string(++n), body);
        RcloneTarget target;
        target.binary = rclone.path();
        target.remote = "frs3:";
        target.basePath = "base";
        target.verifyTLS = verifyTLS;
        target.env = {{"RCLONE_CONFIG_FRS3_PASS", "obscured-secret"}};
        auto result = RemoteTest::run(target, "b2", "p1");
        return std::pair{result, rclone.argLists()};
    };
    // Written, listed without the file, deleted.
    auto [unlisted, calls] = asked("case \"$1\" in lsf) echo other.txt;; esac; exit 0", false);
    EXPECT_EQ(unlisted, (ferrow::Result<std::string>(Error{0, "Wrote the test file but couldn't list it back."})));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0][0], "copyto");
    EXPECT_EQ(calls[0][2], "frs3:base/.ferrow-test/p1.txt");
    EXPECT_EQ(calls[1], (std::vector<std::string>{"lsf", "frs3:base/.ferrow-test", "--use-json-log",
                                                  "--no-check-certificate"}));
    EXPECT_EQ(calls[2], (std::vector<std::string>{"deletefile", "frs3:base/.ferrow-test/p1.txt", "--use-json-log",
                                                  "--no-check-certificate"}));

    // The delete refused: its last error, with no secret shown.
    auto [undeleted, _] = asked(
        "case \"$1\" in lsf) echo p1.txt;; deletefile) echo '{\"level\":\"error\",\"msg\":\"403 Forbidden for "
        "obscured-secret\"}'; exit 1;; esac; exit 0");
    EXPECT_EQ(undeleted, (ferrow::Result<std::string>(Error{0, "Can write but not delete test files. Access denied. The key may "
                                                  "be limited to a different bucket."})));

    // A write refused with a JSON error line, and one with nothing said.
    auto [b2Key, unused1] =
        asked("echo '{\"level\":\"error\",\"msg\":\"401 bad_auth_token\"}' >&2; exit 1");
    EXPECT_EQ(b2Key.error().message, "Can't write there. Backblaze didn't accept that key. Check the Application Key ID and "
                             "the Application Key.");
    auto [silent, unused2] = asked("exit 1");
    EXPECT_EQ(silent.error().message, "Can't write there. The server returned an error: exit 1");
    auto [leaky, unused3] =
        asked("echo '{\"level\":\"error\",\"msg\":\"put https://me:hunter2@dav/x: obscured-secret\"}'; exit 1");
    EXPECT_EQ(leaky.error().message, "Can't write there. The server returned an error: put https://me:<redacted>@dav/x: "
                             "<redacted>");
}

TEST(RemoteTestTest, FriendlyAdviceForRcloneErrors) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Unauthorized", "sftp", "The server didn't accept the login. Check the user name, password or key."},
        {"ssh: handshake failed: ssh: unable to authenticate", "sftp",
         "The server didn't accept the login. Check the user name, password or key."},
        {"HTTP 401", "b2", "Backblaze didn't accept that key. Check the Application Key ID and the Application Key."},
        {"Bucket not found", "b2",
         "That bucket doesn't exist, or this key isn't allowed to use it. Create the bucket first, and check the name."},
        {"ContainerNotFound: gone", "azureblob",
         "That bucket doesn't exist, or this key isn't allowed to use it. Create the bucket first, and check the name."},
        {"bucket is busy: 403", "b2", "Access denied. The key may be limited to a different bucket."},
        {"dial tcp 10.0.0.1:22: connect: connection refused", "sftp",
         "Can't reach the server. Check the address and your network."},
        {"bucket read timeout", "b2", "Can't reach the server. Check the address and your network."},
        {"", "sftp", "The test failed."},
        {"Odd Thing", "smb", "The server returned an error: Odd Thing"},
    };
    for (const auto& [message, provider, advice] : cases) {
        EXPECT_EQ(RemoteTest::friendly(message, provider), advice) << message;
    }

    ProcessResult r;
    r.status = 3;
    r.stdoutText = "{\"level\":\"error\",\"msg\":\"first\"}\n{\"level\":\"critical\",\"msg\":\"last\"}\n"
                   "{\"level\":\"notice\",\"msg\":\"later\"}\nplain";
    EXPECT_EQ(RemoteTest::lastError(r), "last");
    r.stdoutText = "nothing in JSON";
    r.stderrText = "  said on stderr\n";
    EXPECT_EQ(RemoteTest::lastError(r), "said on stderr");
    r.stderrText = "{\"level\":\"notice\",\"msg\":\"config not found\"}\n2026/12/14 11:53:52 Failed to create "
                   "file system for destination \"frs3:/x/\": knownhosts: key is unknown\n"
                   "{\"level\":\"notice\",\"msg\":\"after\"}\n";
    EXPECT_EQ(RemoteTest::lastError(r),
              "Failed to create file system for destination \"frs3:/x/\": knownhosts: key is unknown");
    r.stderrText = "";
    EXPECT_EQ(RemoteTest::lastError(r), "exit 3");
}
