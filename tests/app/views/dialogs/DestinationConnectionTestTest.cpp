// The destination sheet's connection test against real things: folders on
// real file systems, `rclone serve webdav` and the loopback S3 server on
// 127.0.0.1, with the real rclone. Only Amazon's own hosts, which cannot be
// reached here, are stood in for: a transport that carries the requests to
// the loopback server and answers the bucket's region as Amazon does.

#include <gtest/gtest.h>

#include <regex>

#include "app/views/dialogs/DestinationConnectionTest.hpp"
#include "app/views/dialogs/UploadDestinationSheet.hpp"
#include "app/views/dialogs/UploadDestinationView.hpp"
#include "app/models/PrefsModel.hpp"
#include "destinations/RcloneProviders.hpp"
#include "destinations/RemoteSecrets.hpp"
#include "destinations/S3Keychain.hpp"
#include "platform/FileSecretStore.hpp"
#include "SheetModel.hpp"
#include "support/Ext4Volume.hpp"
#include "support/RcloneServer.hpp"
#include "support/Requirement.hpp"
#include "support/S3TestServer.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"

namespace ferrow {
namespace {

namespace CT = DestinationConnectionTest;
using LocalDestination::Kind;

// Drives the destination sheet's connection test from the form to the saved settings. A test fills
// in an UploadDestinationSheet, and the helper `tested` takes a job from it, runs the job with a
// set of tools and hands the outcome back, after which the sheet decides on saving, the result's
// colour and the region. The tools are passed in, so a test can swap the rclone lookup or the S3
// transport and leave the rest alone. The cases go from plain folders through what the form lacks
// to WebDAV and S3 servers.
const std::string kRcloneTool = test::RcloneServer::kRclone;

// Returns a fresh copy of the standard tools that finds rclone at the test's own path. A caller
// may replace one more member, as the missing-rclone and Amazon cases do, without affecting other
// tests.
CT::Tools tools() {
    CT::Tools t = CT::Tools::standard();
    t.rclone = [] { return std::optional<std::string>(kRcloneTool); };
    return t;
}

// The list is loaded on the first call and kept for the whole process, so the returned reference
// stays valid and later tests don't load it again.
const std::vector<RemoteProvider>& rcloneProviders() {
    static const auto providers = RcloneProviders::load(kRcloneTool);
    return providers;
}

// Runs the sheet's test as the sheet does and applies its outcome.
CT::Tested tested(UploadDestinationSheet& sheet, const CT::Tools& with = tools(),
                  std::vector<std::string> avoiding = {}) {
    const auto job = sheet.beginTest("P-1", std::move(avoiding));
    // A sheet may decline to start a test. That becomes a failed outcome with its own text, so the
    // caller's check fails readably and the empty job is never dereferenced.
    if (!job) return {Error{0, "no test started"}, std::nullopt};
    const CT::Tested outcome = CT::run(*job, with);
    // The generation from the job goes back with the outcome, which tells the sheet which of its
    // tests the answer belongs to.
    sheet.finishTest(job->generation, outcome);
    return outcome;
}

TEST(DestinationFolderCheck, TheReadyLineNamesTheDisk) {
    // Free space is rounded to whole gigabytes of 10^9 bytes, not cut off: 412.4 GB reads 412, and
    // 999,999,999 bytes read 1 GB.
    EXPECT_EQ(CT::readyText(LocalDestination::label(Kind::apfs), 412'400'000'000),
              "Ready — a Mac disk (APFS), 412 GB free.");
    EXPECT_EQ(CT::readyText("a Linux disk (ext4)", 999'999'999), "Ready — a Linux disk (ext4), 1 GB free.");
    struct Case {
        Kind kind;
        std::string fsType, label;
    };
    // For `Kind::other` the file system's name picks the label, and "XFS" in capitals is still
    // recognized. A name without a label of its own, such as "overlay", and an empty one both fall
    // back to "this folder".
    const Case cases[] = {
        {Kind::exfat, "exfat", "an exFAT disk"},   {Kind::smb, "cifs", "an SMB network share"},
        {Kind::other, "ext4", "a Linux disk (ext4)"}, {Kind::other, "btrfs", "a Linux disk (Btrfs)"},
        {Kind::other, "XFS", "a Linux disk (XFS)"}, {Kind::other, "tmpfs", "a memory disk (tmpfs)"},
        {Kind::other, "fuse.sshfs", "an SSHFS network share"}, {Kind::other, "overlay", "this folder"},
        {Kind::other, "", "this folder"},
    };
    for (const Case& c : cases) EXPECT_EQ(CT::diskLabel(c.kind, c.fsType), c.label) << c.fsType;
}

TEST(DestinationFolderCheck, AWritableFolderAndTheAppsOwnStorage) {
    test::TempFolder home;
    UploadDestinationSheet sheet;
    sheet.choose("folder");
    sheet.setFolder(home.folder("footage").string());
    // The disk under the temporary folder differs between machines, so the expected label is
    // worked out from the parent folder, which was not itself put through the sheet.
    const std::string label = CT::diskLabel(LocalDestination::probe(home.path().string())->kind,
                                            CT::fileSystemType(home.path().string()));
    const CT::Tested ok = tested(sheet);
    EXPECT_TRUE(ok.verdict.ok()) << ok.sentence();
    const std::string lead = "Ready — " + label + ", ";
    EXPECT_EQ(ok.sentence().substr(0, lead.size()), lead);
    // The amount of free space can't be known beforehand, so its shape alone is matched. The lead
    // is compared as plain text because a label such as "a Linux disk (ext4)" holds parentheses,
    // which a regex would read as a group.
    EXPECT_TRUE(std::regex_match(ok.sentence().substr(lead.size()), std::regex(R"([0-9]+ GB free\.)"))) << ok.sentence();
    EXPECT_TRUE(sheet.tested());
    EXPECT_EQ(UploadDestinationView::state(sheet).resultColour, Theme::system::green);
    sheet.setFolder(sheet.folder() + "/");  // typing after a success disables saving again
    EXPECT_FALSE(UploadDestinationView::state(sheet).saveEnabled);

    // The support folder's staging and the staging root in use, and below them.
    const std::string staging = home.folder("support/staging").string();
    const std::string root = home.folder("area/.ferrow-staging").string();
    for (const std::string& folder : {staging, root + "/deeper"}) {
        // The folder has to exist, otherwise the test could fail for a missing folder and say
        // nothing about the list of folders to avoid. One path is a listed folder itself, the
        // other lies below one.
        std::filesystem::create_directories(folder);
        sheet.setFolder(folder);
        const CT::Tested refused = tested(sheet, tools(), {staging, root});
        EXPECT_FALSE(refused.verdict.ok());
        EXPECT_EQ(refused.sentence(), "“" + folder + "” is where Ferrow keeps its own working files. Choose a different folder.");
        EXPECT_EQ(UploadDestinationView::state(sheet).resultColour, Theme::system::red);
    }
}

TEST(DestinationFolderCheck, LinuxFileSystemsByName) {
    test::TempFolder dir;
    {
        test::Ext4Volume disk((dir / "disk.img").string(), (dir / "ext4").string());
        if (!disk.mounted()) SKIP_OUTSIDE_CI() << "cannot mount an ext4 image here: " << disk.error();
        UploadDestinationSheet sheet;
        sheet.choose("nas");
        sheet.setFolder((dir / "ext4").string());
        const CT::Tested ok = tested(sheet);
        // The image is so small that its free space rounds to 0 GB, and the folder is still
        // reported as ready.
        EXPECT_EQ(ok.sentence(), "Ready — a Linux disk (ext4), 0 GB free.");
    }
    // 3g means 3 × 2^30 = 3,221,225,472 bytes, about 3.2 decimal gigabytes, which the sentence
    // rounds to 3 GB.
    test::TmpfsMount ram((dir / "ram").string(), "size=3g");
    if (!ram.mounted()) SKIP_OUTSIDE_CI() << "cannot mount a tmpfs here: " << ram.error();
    UploadDestinationSheet sheet;
    sheet.choose("folder");
    sheet.setFolder((dir / "ram").string());
    EXPECT_EQ(tested(sheet).sentence(), "Ready — a memory disk (tmpfs), 3 GB free.");
}

TEST(DestinationRcloneTest, WhatIsMissingIsNamedBeforeRcloneRuns) {
    ASSERT_FALSE(rcloneProviders().empty());
    UploadDestinationSheet sheet;
    sheet.providersArrived(rcloneProviders());
    sheet.choose("b2");
    sheet.setB2Bucket("");
    sheet.setB2Folder("");
    // Account, key and bucket are all empty here, and the account is the one named. The bucket is
    // asked for once both login fields are filled.
    EXPECT_EQ(tested(sheet).sentence(), "Fill in account.");
    sheet.setB2Account("0042");
    sheet.setB2Key("secret");
    EXPECT_EQ(tested(sheet).sentence(), "Enter the bucket name.");

    sheet.choose("other");
    sheet.edit("service", "webdav");
    // No server is needed at this address, because the empty folder field ends the test first.
    sheet.edit("opt.url", "http://127.0.0.1:9/");
    EXPECT_EQ(tested(sheet).sentence(), "Enter the folder.");

    CT::Tools none = tools();
    none.rclone = [] { return std::optional<std::string>(); };
    // The folder field is still empty, yet the sentence is now about rclone: the tool is looked
    // for before the form's location is judged.
    EXPECT_EQ(tested(sheet, none).sentence(), "The bundled rclone is missing.");
    sheet.choose("folder");  // a folder check needs no rclone
    sheet.setFolder("/");
    // Whether "/" can be written depends on the user running the tests, so the check merely rules
    // out the rclone sentence.
    EXPECT_NE(tested(sheet, none).sentence(), "The bundled rclone is missing.");
}

// The whole road of a WebDAV server: form, test, save, and the saved remote
// reaching the server again with the secret from the store.
TEST(DestinationRcloneTest, AWebDAVServerTestedAndSaved) {
    test::RcloneServer server("webdav", "pilot", "right horse");
    test::SheetModel models;
    // A borrowed pointer: `models` owns the store and has to outlive the sheets that load from it.
    FileSecretStore* store = models.store.get();

    UploadDestinationSheet sheet;
    test::loadDestination(sheet, models.prefs.store().load(), store);
    sheet.providersArrived(rcloneProviders());
    sheet.choose("other");
    sheet.edit("service", "webdav");
    sheet.edit("opt.url", "http://127.0.0.1:" + server.port() + "/");
    sheet.edit("opt.vendor", "other");
    sheet.edit("opt.user", "pilot");
    sheet.edit("opt.pass", "wrong horse");
    sheet.edit("location", "footage");
    CT::Tested outcome = tested(sheet);
    EXPECT_FALSE(outcome.verdict.ok());
    EXPECT_EQ(outcome.sentence(),
              "Can't write there. The server didn't accept the login. Check the user name, password or key.");
    // Saving is refused while the last test has failed, so the wrong password reaches neither the
    // preferences nor the store.
    EXPECT_FALSE(test::saveDestination(sheet, models));

    sheet.edit("opt.pass", "right horse");
    outcome = tested(sheet);
    ASSERT_TRUE(outcome.verdict.ok()) << outcome.sentence();
    EXPECT_EQ(outcome.sentence(), "Connected — write, read-back and delete all work.");
    // The test writes a file to prove access, and nothing of it may stay behind on the server.
    EXPECT_TRUE(test::filesBelow(server.root()).empty());
    ASSERT_TRUE(test::saveDestination(sheet, models));

    const UploadConfig saved = UploadConfig::from(models.prefs.store().load());
    EXPECT_EQ(saved.method, UploadMethod::rclone);
    // The password must stay out of the saved preferences. It is kept in the secret store and
    // found again through the saved remote.
    EXPECT_EQ(saved.remote.values.count("pass"), 0u);
    EXPECT_EQ(RemoteSecrets::load(*store, saved.remote).at("pass"), "right horse");

    UploadDestinationSheet reopened;
    test::loadDestination(reopened, models.prefs.store().load(), store);
    reopened.providersArrived(rcloneProviders());
    EXPECT_EQ(reopened.choice(), "other");
    // Nobody typed a password into this second sheet, so a passing test shows that it was taken
    // from the store.
    EXPECT_TRUE(tested(reopened).verdict.ok());
}

// Carries requests for Amazon's hosts to the loopback server, path style,
// and names the bucket's region in every reply as Amazon does.
class AmazonStandIn : public S3Transport {
public:
    AmazonStandIn(std::string endpoint, std::string region) : endpoint_(std::move(endpoint)), region_(std::move(region)) {}
    S3Response request(std::string_view method, const std::string& url, std::string_view region,
                       std::string_view access, std::string_view secret, std::string_view payload,
                       bool verifyTLS) override {
        static const std::regex kAmazon(R"(https://([^.]+)\.s3\.[^/]+\.amazonaws\.com/(.*))");
        std::smatch m;
        // A URL of another form gets status 0 and a text instead of being sent on, so a wrongly
        // built address shows up as a failed test.
        if (!std::regex_match(url, m, kAmazon)) return {0, {}, "not an Amazon URL: " + url};
        S3Response reply = CurlS3Transport().request(method, endpoint_ + "/" + m[1].str() + "/" + m[2].str(),
                                                           region, access, secret, payload, verifyTLS);
        // Set on failed replies too, which is how the region is still learned when the bucket
        // doesn't exist.
        reply.headers["x-amz-bucket-region"] = region_;
        return reply;
    }

private:
    std::string endpoint_, region_;
};

TEST(DestinationS3Test, TheLoopbackServerAsAnS3CompatibleServiceAndAsAmazon) {
    test::S3TestServer server({"footage"});
    test::SheetModel models;
    FileSecretStore* store = models.store.get();

    UploadDestinationSheet sheet;
    sheet.choose("s3");
    sheet.edit("s3.endpoint", server.endpoint());
    sheet.edit("s3.bucket", "footage");
    // The secret is right and the access key alone is wrong, so the sentence has to name the
    // access key.
    sheet.edit("s3.accessKey", "WRONG");
    sheet.edit("secret", test::S3TestServer::kSecretKey);
    EXPECT_EQ(tested(sheet).sentence(), "The access key isn't recognized.");
    sheet.edit("s3.accessKey", test::S3TestServer::kAccessKey);
    const CT::Tested ok = tested(sheet);
    // Comparing the whole outcome also checks that its second member is empty, which the sentence
    // alone would not show.
    EXPECT_EQ(ok, (CT::Tested{std::string("Connected — bucket reachable, write and delete both work."), std::nullopt}));
    ASSERT_TRUE(test::saveDestination(sheet, models));
    EXPECT_EQ(S3Keychain::get(*store, test::S3TestServer::kAccessKey), test::S3TestServer::kSecretKey);
    EXPECT_EQ(UploadConfig::from(models.prefs.store().load()).s3.endpoint, server.endpoint());

    CT::Tools amazon = tools();
    // Builds a new transport on each call. The lambda holds `server` by reference, so these tools
    // must not be used after the server is gone.
    amazon.s3Transport = [&] { return std::make_unique<AmazonStandIn>(server.endpoint(), "eu-central-1"); };
    UploadDestinationSheet aws;
    aws.choose("aws");
    aws.edit("s3.bucket", "footage");
    aws.edit("s3.accessKey", test::S3TestServer::kAccessKey);
    aws.edit("secret", test::S3TestServer::kSecretKey);
    aws.edit("s3.region", "us-west-2");
    EXPECT_TRUE(tested(aws, amazon).verdict.ok());
    EXPECT_EQ(aws.s3().region, "eu-central-1");
    // The region changed after the test, but by the sheet itself, so saving stays enabled, unlike
    // after an edit by the user.
    EXPECT_TRUE(UploadDestinationView::state(aws).saveEnabled);

    aws.edit("s3.bucket", "missing");
    // The field holds the corrected region by now. Setting it wrong again is what makes the second
    // write-back visible.
    aws.edit("s3.region", "us-west-2");
    const CT::Tested missing = tested(aws, amazon);
    EXPECT_EQ(missing.sentence(), "That bucket doesn't exist (check the name).");
    EXPECT_EQ(aws.s3().region, "eu-central-1");  // written back although the test failed
}

}  // namespace
}  // namespace ferrow
