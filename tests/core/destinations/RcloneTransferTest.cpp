// Real rclone runs through the targets and command lines built here: to a
// local folder and to a loopback S3 server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "destinations/Destination.hpp"
#include "destinations/RcloneRunner.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "support/TempFolder.hpp"
#include "support/S3TestServer.hpp"
#include "support/RcloneServer.hpp"

using namespace ferrow;
using ferrow::test::readFile;
namespace fs = std::filesystem;

namespace {


struct RcloneRun {
    ProcessResult result;
    std::vector<RcloneRunner::Stats> stats;
    std::vector<std::string> errors;
};

RcloneRun runRclone(const RcloneTarget& target, const std::vector<std::string>& args) {
    ProcessOptions options;
    auto env = RcloneRunner::environment(target);
    // rclone 1.60's S3 back-end refuses to start when this is set here.
    env.erase("AWS_CA_BUNDLE");
    options.environment = env;
    RcloneRun run;
    run.result = ProcessRunner::run(target.binary, args, 60, options);
    for (const auto& line : UnicodeText::splitLines(run.result.stderrText)) {
        if (auto s = RcloneRunner::parseStats(line)) run.stats.push_back(*s);
        if (auto e = RcloneRunner::errorMessage(line)) run.errors.push_back(*e);
    }
    return run;
}

// A staged card: DCIM contents with a nested folder, as pass 2 leaves them.
struct StagedCard {
    test::TempFolder tree;
    std::string dcim;
    StagedCard() {
        tree.file("card/DCIM/100MEDIA/DJI_0001.MP4", std::string(70000, 'v'));
        tree.file("card/DCIM/100MEDIA/DJI_0002.JPG", "jpeg bytes");
        tree.file("card/DCIM/100MEDIA/SUB/deep/DJI_0003.SRT", "1\n00:00:00,000 --> 00:00:01,000\n");
        tree.file("card/DCIM/README.txt", "top level");
        dcim = tree / "card/DCIM";
    }
    static constexpr int kFiles = 4;
};

const char* kUploaded[] = {"100MEDIA/DJI_0001.MP4", "100MEDIA/DJI_0002.JPG",
                           "100MEDIA/SUB/deep/DJI_0003.SRT", "README.txt"};

// Names that differ only in their Unicode normalization ("é" as one code
// point, and as "e" followed by a combining accent) are two files on disk,
// side by side in one folder; the same holds for two such folders. rclone
// takes names in their composed form, so a destination that gives names
// back decomposed (a Mac's SMB share) still matches: of such a pair it
// copies one and says of the other that it left it out, which is what
// RcloneRunner::ignoredSources picks up, so the upload fails and names it.
struct NormalizationPairs {
    static inline const std::string kComposed = "caf\xC3\xA9";
    static inline const std::string kDecomposed = "cafe\xCC\x81";
    static inline const std::vector<std::string> kFiles = {
        "100MEDIA/" + kComposed + ".MP4", "100MEDIA/" + kDecomposed + ".MP4",
        kComposed + "/DJI_0001.MP4", kDecomposed + "/DJI_0001.MP4"};

    test::TempFolder tree;
    std::string dcim = tree.folder("card/DCIM");
    std::string list;
    NormalizationPairs() {
        std::string text;
        for (const auto& f : kFiles) {
            tree.file("card/DCIM/" + f, "bytes of " + f);
            text += f + "\n";
        }
        list = tree.file("list.txt", text);
    }

    // Uploads the card whole and from the list: each time rclone names one
    // of each pair as left out.
    void uploadAndExpectLeftOut(const RcloneTarget& t) const {
        for (const bool listed : {false, true}) {
            SCOPED_TRACE(listed ? "files-from list" : "whole folder");
            const std::string dst = t.path(listed ? "listed" : "whole");
            const std::optional<std::string> filesFrom = listed ? std::optional(list) : std::nullopt;
            const auto copy = runRclone(t, RcloneRunner::copyArgs(t, dcim, dst, filesFrom));
            const auto leftOut = RcloneRunner::ignoredSources(copy.result.stdoutText + copy.result.stderrText);
            EXPECT_EQ(leftOut.size(), 2u) << copy.result.stderrText;
        }
    }
};

}  // namespace

TEST(RcloneTransferTest, CopiesAndChecksAStagedCardIntoALocalFolder) {
    StagedCard card;
    test::TempFolder destRoot;
    const std::string dest = destRoot.folder("library/");
    const auto target = RcloneRunner::localTarget(std::string(test::RcloneServer::kRclone), dest + "/");

    // A hostile card name stays one folder below the date's parent.
    const std::string rel =
        Destination::objectPath("/Volumes/ALPHA/DCIM", "/Volumes/ALPHA", "20240501", "fpv", "pilot-7",
                                std::string("../../outside"));
    ASSERT_EQ(rel, "FPV/pilot-7/.._.._outside/20240501");

    auto probe = runRclone(target, RcloneRunner::probeArgs(target));
    ASSERT_TRUE(probe.result.ok()) << probe.result.stderrText;

    auto copy = runRclone(target, RcloneRunner::copyArgs(target, card.dcim, target.path(rel)));
    ASSERT_TRUE(copy.result.ok()) << copy.result.stderrText;
    EXPECT_TRUE(copy.errors.empty());
    ASSERT_FALSE(copy.stats.empty()) << "rclone printed no stats record on stderr";
    const auto& last = copy.stats.back();
    EXPECT_EQ(last.transfers, StagedCard::kFiles);
    EXPECT_EQ(last.totalTransfers, StagedCard::kFiles);
    EXPECT_EQ(last.errors, 0);
    EXPECT_EQ(last.bytes, last.totalBytes);
    EXPECT_EQ(last.percent(), 100);

    for (const char* f : kUploaded) {
        EXPECT_EQ(readFile(dest + "/" + rel + "/" + f), readFile(card.dcim + "/" + f)) << f;
    }
    EXPECT_FALSE(fs::exists(destRoot / "outside"));

    auto check = runRclone(target, RcloneRunner::checkArgs(target, card.dcim, target.path(rel)));
    EXPECT_TRUE(check.result.ok()) << check.result.stderrText;
    EXPECT_TRUE(check.errors.empty());

    // Same size, other bytes: the check compares content and fails.
    std::ofstream(dest + "/" + rel + "/100MEDIA/DJI_0002.JPG", std::ios::trunc) << "JPEG BYTES";
    check = runRclone(target, RcloneRunner::checkArgs(target, card.dcim, target.path(rel)));
    EXPECT_FALSE(check.result.ok());
    EXPECT_FALSE(check.errors.empty()) << check.result.stderrText;

    // A files-only-at-the-destination difference is not reported (one-way).
    test::TempFolder other;
    other.file("DCIM/100MEDIA/DJI_0001.MP4", std::string(70000, 'v'));
    check = runRclone(target, RcloneRunner::checkArgs(target, other / "DCIM", target.path(rel)));
    EXPECT_TRUE(check.result.ok()) << check.result.stderrText;
}

TEST(RcloneTransferTest, FilesFromListAndCopytoToALocalFolder) {
    StagedCard card;
    test::TempFolder destRoot;
    const auto target = RcloneRunner::localTarget(std::string(test::RcloneServer::kRclone), destRoot.path());
    const std::string list = card.tree.file("list.txt", "100MEDIA/SUB/deep/DJI_0003.SRT\nREADME.txt\n");

    auto copy = runRclone(target, RcloneRunner::copyArgs(target, card.dcim, target.path("lane"), list));
    ASSERT_TRUE(copy.result.ok()) << copy.result.stderrText;
    EXPECT_TRUE(fs::exists(destRoot / "lane/100MEDIA/SUB/deep/DJI_0003.SRT"));
    EXPECT_TRUE(fs::exists(destRoot / "lane/README.txt"));
    EXPECT_FALSE(fs::exists(destRoot / "lane/100MEDIA/DJI_0001.MP4"));
    auto check = runRclone(target, RcloneRunner::checkArgs(target, card.dcim, target.path("lane"), list));
    EXPECT_TRUE(check.result.ok()) << check.result.stderrText;

    const std::string marker = card.tree.file("marker.json", "{\"run\": 1}\n");
    auto copyto = runRclone(target, RcloneRunner::copytoArgs(target, marker, target.path("lane/.ferrow.uploading")));
    ASSERT_TRUE(copyto.result.ok()) << copyto.result.stderrText;
    EXPECT_EQ(readFile(destRoot / "lane/.ferrow.uploading"), "{\"run\": 1}\n");
}

// A local folder's copy writes each file once and leaves the comparison to
// the check that follows it: rclone does not hash a copied file on both
// sides again (on a card of large clips that is two more reads of every
// byte). A file already there that differs is still found by its content
// and never replaced, though its size and time match the staged file's.
TEST(RcloneTransferTest, ALocalFolderCopyHashesNoCopiedFileYetRefusesToReplaceADifferingOne) {
    StagedCard card;
    test::TempFolder destRoot;
    const auto target = RcloneRunner::localTarget(std::string(test::RcloneServer::kRclone), destRoot.path());
    const std::string there = destRoot.file("lane/100MEDIA/DJI_0002.JPG", "JPEG BYTES");
    ASSERT_EQ(fs::file_size(there), fs::file_size(card.dcim + "/100MEDIA/DJI_0002.JPG"));
    fs::last_write_time(there, fs::last_write_time(card.dcim + "/100MEDIA/DJI_0002.JPG"));

    std::vector<std::string> args = RcloneRunner::copyArgs(target, card.dcim, target.path("lane"));
    args.push_back("-vv");
    const auto copy = runRclone(target, args);
    EXPECT_FALSE(copy.result.ok()) << copy.result.stderrText;
    EXPECT_EQ(readFile(there), "JPEG BYTES");
    EXPECT_EQ(readFile(destRoot / "lane/100MEDIA/DJI_0001.MP4"), std::string(70000, 'v'));
    for (const auto& line : UnicodeText::splitLines(copy.result.stderrText)) {
        const bool hashedAgain = line.find("md5 = ") != std::string::npos && line.find(" OK") != std::string::npos;
        EXPECT_FALSE(hashedAgain) << line;
    }

    // What the check reads of both sides finds the differing file.
    const auto check = runRclone(target, RcloneRunner::checkArgs(target, card.dcim, target.path("lane")));
    EXPECT_FALSE(check.result.ok()) << check.result.stderrText;
}

TEST(RcloneTransferTest, NamesDifferingOnlyInNormalizationAreNamedAsLeftOutForALocalFolder) {
    NormalizationPairs card;
    test::TempFolder destRoot;
    card.uploadAndExpectLeftOut(RcloneRunner::localTarget(std::string(test::RcloneServer::kRclone), destRoot.path()));
}

TEST(RcloneTransferTest, ProbeOfAMissingFolderReportsAnError) {
    test::TempFolder destRoot;
    const auto target = RcloneRunner::localTarget(std::string(test::RcloneServer::kRclone), destRoot / "missing");
    auto probe = runRclone(target, RcloneRunner::probeArgs(target));
    EXPECT_FALSE(probe.result.ok());
    ASSERT_FALSE(probe.errors.empty()) << probe.result.stderrText;
    EXPECT_NE(probe.errors.back().find("directory not found"), std::string::npos) << probe.errors.back();
}

class RcloneS3Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::S3TestServer>(std::vector<std::string>{"footage"}); }
    static void TearDownTestSuite() { server_.reset(); }

    static S3Config config(const std::string& accessKey = test::S3TestServer::kAccessKey) {
        S3Config c;
        c.endpoint = server_->endpoint();
        c.bucket = "footage";
        c.accessKey = accessKey;
        return c;
    }
    static RcloneTarget target(const std::string& accessKey = test::S3TestServer::kAccessKey) {
        return *RcloneRunner::s3Target(config(accessKey), false, test::S3TestServer::kSecretKey, std::string(test::RcloneServer::kRclone));
    }

    static std::unique_ptr<test::S3TestServer> server_;
};

std::unique_ptr<test::S3TestServer> RcloneS3Test::server_;

TEST_F(RcloneS3Test, CopiesAndChecksAStagedCardIntoTheBucket) {
    StagedCard card;
    const auto t = target();
    const std::string rel =
        Destination::objectPath(card.dcim, (card.tree / "card").string(), "20240501", "pilot", "p1", std::nullopt);
    ASSERT_EQ(rel, "Pilots/p1/card/20240501");

    auto copy = runRclone(t, RcloneRunner::copyArgs(t, card.dcim, t.path(rel)));
    ASSERT_TRUE(copy.result.ok()) << copy.result.stderrText;
    ASSERT_FALSE(copy.stats.empty());
    EXPECT_EQ(copy.stats.back().transfers, StagedCard::kFiles);
    EXPECT_EQ(copy.stats.back().errors, 0);

    // The objects sit under bucket/prefix/object path.
    for (const char* f : kUploaded) {
        const std::string key = "ferrow/" + rel + "/" + f;
        auto parts = fs::path(key);
        const std::string stored = server_->dataDir() + "/footage/" + parts.parent_path().string() +
                                   "/" + parts.filename().string() + "._S3rver_object";
        EXPECT_EQ(readFile(stored), readFile(card.dcim + "/" + f)) << key;
    }

    auto check = runRclone(t, RcloneRunner::checkArgs(t, card.dcim, t.path(rel)));
    EXPECT_TRUE(check.result.ok()) << check.result.stderrText;
    const std::string list = card.tree.file("list.txt", "100MEDIA/SUB/deep/DJI_0003.SRT\n100MEDIA/DJI_0001.MP4\n");
    check = runRclone(t, RcloneRunner::checkArgs(t, card.dcim, t.path(rel), list));
    EXPECT_TRUE(check.result.ok()) << check.result.stderrText;

    // A file that never reached the bucket fails the check.
    card.tree.file("card/DCIM/100MEDIA/DJI_0004.MP4", "late");
    check = runRclone(t, RcloneRunner::checkArgs(t, card.dcim, t.path(rel)));
    EXPECT_FALSE(check.result.ok());
    EXPECT_FALSE(check.errors.empty()) << check.result.stderrText;

    auto probe = runRclone(t, RcloneRunner::probeArgs(t));
    EXPECT_TRUE(probe.result.ok()) << probe.result.stderrText;
    EXPECT_NE(probe.result.stdoutText.find("Pilots/"), std::string::npos) << probe.result.stdoutText;
}

TEST_F(RcloneS3Test, NamesDifferingOnlyInNormalizationAreNamedAsLeftOutForTheBucket) {
    NormalizationPairs card;
    card.uploadAndExpectLeftOut(target());
}

TEST_F(RcloneS3Test, SecretTravelsOnlyInTheEnvironment) {
    StagedCard card;
    const auto t = target();
    const auto args = RcloneRunner::copyArgs(t, card.dcim, t.path("x"));
    for (const auto& a : args) EXPECT_EQ(a.find(test::S3TestServer::kSecretKey), std::string::npos) << a;
    EXPECT_EQ(RcloneRunner::environment(t).at("RCLONE_CONFIG_FRS3_SECRET_ACCESS_KEY"),
              test::S3TestServer::kSecretKey);
}

TEST_F(RcloneS3Test, RefusedCredentialsFailTheUploadWithAnErrorRecord) {
    StagedCard card;
    const auto t = target("NOT-A-KEY");
    auto copy = runRclone(t, RcloneRunner::copyArgs(t, card.dcim, t.path("refused")));
    EXPECT_FALSE(copy.result.ok());
    ASSERT_FALSE(copy.errors.empty()) << copy.result.stderrText;
    bool named = false;
    for (const auto& e : copy.errors) named = named || e.find("InvalidAccessKeyId") != std::string::npos;
    EXPECT_TRUE(named) << copy.result.stderrText;
    if (!copy.stats.empty()) {
        EXPECT_GT(copy.stats.back().errors, 0);
    }
}

// The S3 tools' CA bundle set in this process's environment (as it is on
// machines behind a studio's TLS proxy) no longer stops every upload: rclone
// never sees AWS_CA_BUNDLE, and gets the bundle as its own option.
TEST_F(RcloneS3Test, ACABundleSetForTheS3ToolsReachesRcloneAsItsOwnOption) {
    test::TempFolder pem;
    const std::string bundle = (pem / "studio-ca.pem").string();
    const auto made = ProcessRunner::run("/usr/bin/openssl",
                                         {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                          "-nodes", "-subj", "/CN=Studio CA", "-days", "1", "-keyout",
                                          (pem / "key.pem").string(), "-out", bundle},
                                         60);
    ASSERT_TRUE(made.ok()) << made.stderrText;
    const char* before = std::getenv("AWS_CA_BUNDLE");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    struct Restore {
        std::optional<std::string> value;
        ~Restore() {
            if (value) ::setenv("AWS_CA_BUNDLE", value->c_str(), 1);
            else ::unsetenv("AWS_CA_BUNDLE");
        }
    } restore{saved};

    // The whole upload runs with the variable set here.
    ::setenv("AWS_CA_BUNDLE", bundle.c_str(), 1);
    const auto t = target();
    EXPECT_EQ(t.caCert, bundle);
    EXPECT_FALSE(RcloneRunner::environment(t).contains("AWS_CA_BUNDLE"));
    StagedCard card;
    auto copy = runRclone(t, RcloneRunner::copyArgs(t, card.dcim, t.path("with-bundle")));
    EXPECT_TRUE(copy.result.ok()) << copy.result.stderrText;
    auto check = runRclone(t, RcloneRunner::checkArgs(t, card.dcim, t.path("with-bundle")));
    EXPECT_TRUE(check.result.ok()) << check.result.stderrText;

    const std::string missing = (pem / "missing.pem").string();
    ::setenv("AWS_CA_BUNDLE", missing.c_str(), 1);
    const auto withMissingBundle = target();
    // rclone reads the option: a bundle that is not there fails the upload.
    auto refused = runRclone(withMissingBundle, RcloneRunner::copyArgs(withMissingBundle, card.dcim, t.path("no-bundle")));
    EXPECT_FALSE(refused.result.ok());
}
