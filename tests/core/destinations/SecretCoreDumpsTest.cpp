// A process that holds a destination secret leaves no core file behind it,
// nor do the tools it starts (an rclone child holds the secret in its
// environment): from the moment the secret comes in, the process is not
// dumpable and its core-file limit is 0. Each case runs in a process of its
// own, started afresh, so that what one case did is not seen by another.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "destinations/RcloneRunner.hpp"
#include "destinations/S3Connection.hpp"
#include "destinations/S3Keychain.hpp"
#include "destinations/S3Transport.hpp"
#include "foundation/ProcessRunner.hpp"
#include "platform/CoreDumps.hpp"
#include "platform/FileSecretStore.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

// Exits 0 when the process and a tool it starts now may leave no core, 1
// when they may, 2 when the tool could not tell.
[[noreturn]] void exitWithCoreState() {
    const ProcessResult limit = ProcessRunner::run("/bin/sh", {"-c", "ulimit -c"}, 30);
    if (!limit.ok()) std::_Exit(2);
    const bool childKeepsNone = limit.stdoutText == "0\n";
    std::_Exit(CoreDumps::forbidden() && childKeepsNone ? 0 : 1);
}

// A bucket that answers nothing: the test of a connection ends at once.
class NoBucket : public S3Transport {
public:
    S3Response request(std::string_view, const std::string&, std::string_view, std::string_view, std::string_view,
                       std::string_view, bool) override {
        return {};
    }
};

TEST(SecretCoreDumps, AProcessHoldingASecretLeavesNoCore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempFolder t;
    {
        // Put there as another process would: this one holds no secret.
        FileSecretStore s(t / "secrets.json");
        ASSERT_TRUE(s.set(S3Keychain::service, "AKID", "VERY-SECRET-KEY"));
    }
    struct Case {
        const char* name;
        std::function<void()> take;
        bool held;
    };
    S3Config config;
    config.bucket = "footage";
    config.accessKey = "AKID";
    const Case cases[] = {
        {"an S3 target made with its secret",
         [&] { (void)RcloneRunner::s3Target(config, false, "VERY-SECRET-KEY", "/usr/bin/rclone"); }, true},
        {"the secret read from the store",
         [&] {
             FileSecretStore s(t / "secrets.json");
             if (!S3Keychain::get(s, "AKID")) std::_Exit(3);
         },
         true},
        {"an rclone remote with secrets", [&] {
             RemoteSetup remote;
             remote.provider = "sftp";
             (void)RcloneRunner::remoteTarget(remote, {{"pass", "VERY-SECRET"}}, {}, "/usr/bin/rclone",
                                              [](const std::string& v) { return std::optional<std::string>(v); });
         }, true},
        {"a secret typed for a connection test",
         [&] {
             NoBucket none;
             (void)S3Connection::test(UploadMethod::s3Custom, config, "VERY-SECRET-KEY", "pilot", none);
         },
         true},
        {"no secret in the store",
         [&] {
             FileSecretStore s(t / "secrets.json");
             if (S3Keychain::get(s, "OTHER")) std::_Exit(3);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                // A crash before the secret comes in may leave a core.
                struct rlimit core {};
                ::getrlimit(RLIMIT_CORE, &core);
                if (core.rlim_max == 0) core.rlim_max = RLIM_INFINITY;  // as root
                core.rlim_cur = core.rlim_max;
                if (::setrlimit(RLIMIT_CORE, &core) != 0) std::_Exit(4);
                c.take();
                exitWithCoreState();
            },
            ::testing::ExitedWithCode(c.held ? 0 : 1), "");
    }
}

}  // namespace
}  // namespace ferrow
