// Whether the destination can be used before a card is copied, and where
// each DCIM folder goes.

#include <gtest/gtest.h>

#include "engine/upload/DestinationCheck.hpp"
#include "support/S3TestServer.hpp"
#include "support/StandInTool.hpp"
#include "core/engine/UploadRig.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

// The expected strings show how the path is built: base path, lane folder, pilot-7, card name, run
// date, then whatever stood above DCIM on the card. The first case gives no role and lands under
// Pilots, the lane of the role the rig was opened with.
TEST(DestinationCheckTest, DestinationPathsOfTheReceivingLayout) {
    UploadRig rig;
    auto target = rig.localTarget();
    target.basePath = "/srv/lib";  // given without a trailing "/"
    rig.open(rig.settings(target), "pilot");
    struct Case {
        std::string dcim;
        std::optional<std::string> role;
        std::string expected;
    };
    // A DCIM deeper in the card keeps its parent folders after the date, so its files stay apart
    // from those of a DCIM at the card's root. A role that matches no lane name falls to
    // Photographs.
    const Case cases[] = {
        {"DCIM", std::nullopt, ":local:/srv/lib/Pilots/pilot-7/CARD/20240501/"},
        {"DCIM", "fpv", ":local:/srv/lib/FPV/pilot-7/CARD/20240501/"},
        {"PRIVATE/M4ROOT/DCIM", "360", ":local:/srv/lib/360/pilot-7/CARD/20240501/PRIVATE/M4ROOT/"},
        {"DCIM", "FPV", ":local:/srv/lib/Photographs/pilot-7/CARD/20240501/"},  // lanes compare exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(DestinationCheck::destination(*rig.session, rig.mount / c.dcim, c.role), c.expected) << c.dcim;

    // A renamed card goes under its new name.
    rig.session->setCard("SD128_AVA", "test");
    // The destination is worked out from the session at the call, so setCard must come first; a
    // path returned by an earlier call keeps the old card name.
    EXPECT_EQ(DestinationCheck::destination(*rig.session, rig.mount / "DCIM"),
              ":local:/srv/lib/Pilots/pilot-7/SD128_AVA/20240501/");

    UploadRig none;
    none.open(none.settings(std::nullopt));
    // Without a target the path is an empty string rather than an error; it is checkRemote that
    // reports the missing destination.
    EXPECT_EQ(DestinationCheck::destination(*none.session, none.mount / "DCIM"), "");
    EXPECT_EQ(DestinationCheck::checkRemote(*none.session),
              Result<void>(Error{0, "no rclone destination configured"}));
}

TEST(DestinationCheckTest, LocalFolderDestinations) {
    UploadRig rig;
    rig.open();
    EXPECT_EQ(DestinationCheck::checkRemote(*rig.session), Result<void>());

    struct Case {
        fs::path folder;
        std::string message;
    };
    test::writeFile(rig.root / "plain-file", "x");
    const Case cases[] = {
        {rig.root / "missing", "The folder “" + (rig.root / "missing").string() + "” isn't there."},
        {rig.root / "plain-file", "is a file, not a folder. Choose a folder."},
        {rig.stagingRoot / "inside", "is where Ferrow keeps its own working files."},
    };
    for (const auto& c : cases) {
        UploadRig local;
        auto s = local.settings(RcloneRunner::localTarget(kRclone, c.folder.string()));
        // The third folder lies in the outer rig's staging root, so this session has to share that
        // root for the rule to apply. The test never creates the folder, yet the answer is about
        // working files and not about a missing folder.
        s.stagingRoot = rig.stagingRoot;
        local.open(std::move(s));
        const auto check = DestinationCheck::checkRemote(*local.session);
        EXPECT_FALSE(check.ok());
        EXPECT_TRUE(contains(check.error().message, c.message)) << check.error().message;
    }
}

TEST(DestinationCheckTest, RemoteDestinationsThroughRclone) {
    S3TestServer server({"footage"});
    // Bucket and keys are the same for both cases below, so the endpoint alone decides whether the
    // check passes.
    auto s3 = [&](const std::string& bucket, const std::string& endpoint) {
        S3Config config;
        config.endpoint = endpoint;
        config.bucket = bucket;
        config.accessKey = S3TestServer::kAccessKey;
        return *RcloneRunner::s3Target(config, false, S3TestServer::kSecretKey, kRclone);
    };
    {
        UploadRig rig;  // the bucket exists, the prefix not yet: reachable
        rig.open(rig.settings(s3("footage", server.endpoint())));
        EXPECT_EQ(DestinationCheck::checkRemote(*rig.session), Result<void>());
    }
    {
        UploadRig rig;  // nobody listens there
        rig.open(rig.settings(s3("footage", "http://127.0.0.1:9")));
        std::vector<double> sleeps;
        // The two options are the wait in seconds and the function that waits. Recording the wait
        // instead of sleeping shows whether a retry took place.
        const auto check = DestinationCheck::checkRemote(*rig.session, {6.0, [&](double d) { sleeps.push_back(d); }});
        EXPECT_FALSE(check.ok());
        EXPECT_FALSE(check.error().message.empty());
        EXPECT_TRUE(sleeps.empty());  // not a local-network refusal: no retry
    }
}

TEST(DestinationCheckTest, LocalNetworkRefusalIsRetriedFourTimes) {
    // A refusal of the local network cannot be produced on this machine; a
    // stand-in prints what rclone prints then.
    TempFolder bin;
    ferrow::test::StandInTool noRoute(bin.path().string(), "rclone",
                                 "echo '{\"level\":\"error\",\"msg\":\"dial tcp 10.0.0.9:443: connect: No route to "
                                 "host\"}'; exit 1");
    // With nothing printed there is no message to pass on, so the exit status becomes the error
    // text, "exit 1".
    ferrow::test::StandInTool silent(bin.path().string(), "rclone-silent", "exit 1");
    EXPECT_TRUE(DestinationCheck::isLocalNetworkDenied("connect: No route to host"));
    EXPECT_TRUE(DestinationCheck::isLocalNetworkDenied("socket error (65)"));
    EXPECT_FALSE(DestinationCheck::isLocalNetworkDenied("connection refused"));

    UploadRig rig;
    RcloneTarget remote{noRoute.path(), std::nullopt, "nas:", "footage", {}, true, false};
    rig.open(rig.settings(remote));
    std::vector<double> sleeps;
    const auto check = DestinationCheck::checkRemote(*rig.session, {6.0, [&](double d) { sleeps.push_back(d); }});
    EXPECT_EQ(check, Result<void>(Error{0, "dial tcp 10.0.0.9:443: connect: No route to host"}));
    EXPECT_EQ(noRoute.calls().size(), 4u);
    // Four tries have three gaps: the wait comes between tries and not after the last one, so 6.0
    // is recorded three times.
    EXPECT_EQ(sleeps, (std::vector<double>{6.0, 6.0, 6.0}));
    const auto log = rig.logText();
    // The first try is not announced as a retry, so the count in the log starts at 2.
    for (int n : {2, 3, 4})
        EXPECT_TRUE(contains(log, "trying again (" + std::to_string(n) + " of 4)…")) << n;
    EXPECT_FALSE(contains(log, "(5 of 4)"));

    UploadRig quiet;
    RcloneTarget mute{silent.path(), std::nullopt, "nas:", "footage", {}, false, false};
    quiet.open(quiet.settings(mute));
    EXPECT_EQ(DestinationCheck::checkRemote(*quiet.session), Result<void>(Error{0, "exit 1"}));
    // A destination that does not verify TLS says so in the run's log.
    EXPECT_TRUE(contains(quiet.logText(), "are not verified (--no-check-certificate)"));
    EXPECT_EQ(silent.argLists().at(0).back(), "--no-check-certificate");
}
