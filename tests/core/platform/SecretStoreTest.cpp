// The secret stores: the private file always, the Secret Service (libsecret
// with gnome-keyring) in a session bus of its own where a keyring can start.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "foundation/ProcessRunner.hpp"
#include "foundation/SafeWrite.hpp"
#include "platform/FileSecretStore.hpp"
#include "support/Environment.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
namespace fs = std::filesystem;

namespace {

constexpr const char* kService = "com.brantwell.ferrow.s3";

// Gives the permission bits without the file type. A file that cannot be examined gives 0, which
// fails a comparison with 0600 just as wrong permissions do.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Restores write(2) however the test ends.
struct FailingWrites {
    FailingWrites() {
        // Makes each write fail as on a full disk, with errno set because the store reports that
        // number in its error.
        SafeWrite::testing::setWriteFunction([](int, const void*, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        });
    }
    // Clears the replacement instead of putting back an earlier one, so two of these must not be
    // alive at once.
    ~FailingWrites() { SafeWrite::testing::setWriteFunction({}); }
};

// The environment of a session of its own: a fresh home, no display, so
// neither the helper nor the keyring can reach the machine's own session.
std::map<std::string, std::string> isolatedSession(const test::TempFolder& home) {
    // Starts from the current environment so that settings such as PATH stay, then drops the
    // variables that lead to the running session.
    auto env = ProcessRunner::currentEnvironment();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL"}) {
        env.erase(name);
    }
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = home.folder("share").string();
    env["XDG_CONFIG_HOME"] = home.folder("config").string();
    env["XDG_CACHE_HOME"] = home.folder("cache").string();
    const fs::path runtime = home.folder("run");
    // The XDG rules ask for a runtime folder that only its owner can enter.
    fs::permissions(runtime, fs::perms::owner_all);
    env["XDG_RUNTIME_DIR"] = runtime.string();
    return env;
}

}  // namespace

TEST(FileSecretStoreTest, StoresReplacesAndRemovesSecretsInAPrivateFile) {
    test::TempFolder support;
    FileSecretStore store(support / "Ferrow/secrets.json");
    EXPECT_FALSE(store.get(kService, "AKIA1"));
    // The quote, the backslash and the non-ASCII letter all have to survive being written to JSON
    // and read back.
    ASSERT_TRUE(store.set(kService, "AKIA1", "s3cr\"et\\\u00fc"));
    ASSERT_TRUE(store.set(kService, "remote:sftp:pilot@nas:22:footage", "{\"pass\":\"x\"}"));
    EXPECT_EQ(store.get(kService, "AKIA1"), "s3cr\"et\\\u00fc");
    EXPECT_EQ(modeOf(store.file()), 0600u);

    ASSERT_TRUE(store.set(kService, "AKIA1", "replaced"));
    EXPECT_EQ(store.get(kService, "AKIA1"), "replaced");
    // Secrets are looked up by service and account together, so the same account under another
    // service finds nothing.
    EXPECT_FALSE(store.get("another.service", "AKIA1"));

    ASSERT_TRUE(store.remove(kService, "AKIA1"));
    EXPECT_FALSE(store.get(kService, "AKIA1"));
    ASSERT_TRUE(store.remove(kService, "AKIA1")) << "nothing to remove is no failure";
    EXPECT_EQ(store.get(kService, "remote:sftp:pilot@nas:22:footage"), "{\"pass\":\"x\"}");
    ASSERT_TRUE(store.remove(kService, "remote:sftp:pilot@nas:22:footage"));
    // Removing the last account also drops its service entry; otherwise an empty object would
    // remain under the service name.
    EXPECT_EQ(test::readFile(store.file()), "{}");
    EXPECT_EQ(modeOf(store.file()), 0600u);
    EXPECT_EQ(store.place(), "the private file " + store.file().string());
}

TEST(FileSecretStoreTest, AWiderFileIsNarrowedAndAFailedStoreKeepsTheOldSecret) {
    test::TempFolder support;
    const fs::path file = support.file("secrets.json", "{\"com.brantwell.ferrow.s3\": {\"AKIA1\": \"old\"}}");
    // The file starts as 0644, readable by group and others.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    FileSecretStore store(file);
    EXPECT_EQ(store.get(kService, "AKIA1"), "old");
    {
        // Writing fails only inside this block, so the read after it shows what the failed store
        // left on disk.
        FailingWrites full;
        EXPECT_FALSE(store.set(kService, "AKIA1", "new"));
    }
    EXPECT_EQ(store.get(kService, "AKIA1"), "old");
    {
        FailingWrites full;
        const Result<void> removed = store.remove(kService, "AKIA1");
        ASSERT_FALSE(removed.ok());
        // The cause of the failed write reaches the caller as the error code.
        EXPECT_EQ(removed.error().code, ENOSPC);
    }
    EXPECT_EQ(store.get(kService, "AKIA1"), "old");
    // Both changes above failed, so the narrowing from 0644 to 0600 does not depend on a store
    // that succeeds.
    EXPECT_EQ(modeOf(file), 0600u);
    // Beside it only the store's empty lock file, which holds no secret.
    EXPECT_EQ(test::folderNames(support.path()), (std::vector<std::string>{"secrets.json", "secrets.json.lock"}));
}

TEST(FileSecretStoreTest, ADamagedFileIsSetAsidePrivatelyBeforeItIsRebuilt) {
    test::TempFolder support;
    // The JSON breaks off inside a string, as a half-written file would.
    const fs::path file = support.file("secrets.json", "{\"com.brantwell.ferrow.s3\": {\"AKIA1\": \"ol");
    FileSecretStore store(file);
    // A file that cannot be parsed reads as holding no secret. The next set() moves it aside and
    // starts a new one.
    EXPECT_FALSE(store.get(kService, "AKIA1"));
    ASSERT_TRUE(store.set(kService, "AKIA2", "new"));
    EXPECT_EQ(store.get(kService, "AKIA2"), "new");
    std::size_t copies = 0;
    for (const auto& name : test::folderNames(support.path())) {
        if (name == "secrets.json.lock") continue;  // the store's empty lock file holds no secret
        ++copies;
        // The copy set aside may still hold readable parts of secrets, so it needs the same 0600
        // as the new file.
        EXPECT_EQ(modeOf(support / name), 0600u) << name;
        if (name != "secrets.json") {
            EXPECT_TRUE(name.starts_with("secrets.json.corrupt-")) << name;
        }
    }
    // One rebuilt file and one copy set aside. Without this count the loop would also pass if the
    // damaged file had simply been overwritten.
    EXPECT_EQ(copies, 2u);
}

TEST(SecretStoreTest, WithoutASecretServiceThePrivateFileIsUsed) {
    test::TempFolder home;
    auto env = isolatedSession(home);
    // The address names a socket that does not exist, so connecting to a bus fails.
    // isolatedSession() had removed the variable; setting it again rules out a search for a
    // default bus.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
    const std::string support = home.folder("Library/Application Support/Ferrow");
    // The check runs as a separate program because it needs this environment from its start. Its
    // output is shown only when its exit status is not 0.
    const auto r = ProcessRunner::run(FERROW_SECRET_SERVICE_CHECK, {"fallback", support}, 60,
                                      test::withEnvironment(env));
    EXPECT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
}

TEST(SecretStoreTest, TheSecretServiceStoresReplacesAndRemovesSecrets) {
    const std::string runSession = "/usr/bin/dbus-run-session";
    const std::string keyring = "/usr/bin/gnome-keyring-daemon";
    for (const auto& tool : {runSession, keyring}) {
        if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed: the Secret Service store is not tested";
    }
    test::TempFolder home;
    const std::string support = home.folder("Library/Application Support/Ferrow");
    // dbus-run-session starts a private bus, runs the command after "--" on it and ends the bus
    // when the command ends.
    const auto r = ProcessRunner::run(runSession, {"--", FERROW_SECRET_SERVICE_CHECK, "keyring", support}, 120,
                                      test::withEnvironment(isolatedSession(home)));
    // The check uses status 77 to say that it could not run here, and its output becomes the
    // reason for the skip. Any other status but 0 is a failure.
    if (r.status == 77) GTEST_SKIP() << r.stdoutText;
    EXPECT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
}
