/*
 * Pins down how a destination becomes an rclone command and how rclone's output is read back.
 * Targets come from s3Target, localTarget or a plain initializer, and the argument lists and
 * environments made from them are mostly compared whole, so order and extra entries count. The
 * later tests feed hand-written log text to the functions that pick out progress, errors, warnings
 * and the reason for a failure. The environment test also changes variables of the test process
 * itself and has to remove them before it ends.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <sstream>

#include "destinations/RcloneRunner.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/RcloneServer.hpp"

using namespace ferrow;

namespace {


S3Config s3(std::string bucket, std::string prefix = "ferrow") {
    S3Config c;
    c.endpoint = "minio.local:9000/";
    c.bucket = std::move(bucket);
    c.prefix = std::move(prefix);
    c.accessKey = "AKID";
    return c;
}

// Compares whole arguments, so a switch written together with a value, as in "--switch=true",
// would not be found.
bool contains(const std::vector<std::string>& args, const std::string& a) {
    return std::find(args.begin(), args.end(), a) != args.end();
}

// The options expected after the specific ones in every list but the probe's, in this order. JSON
// logging gives the lines that the parsers below read, and raising the stats to NOTICE makes
// rclone print them at its default log level.
const std::vector<std::string> kCommon = {"--use-json-log", "--stats-log-level", "NOTICE",  "--retries",
                                          "2",              "--low-level-retries", "3",       "--contimeout",
                                          "10s",            "--timeout",           "30s"};

// Takes the first list by value, so copyHead can be extended twice in one test without being
// changed.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Slashes at the ends of both parts are trimmed and one is put between them. A path of nothing but
// slashes counts as empty, and an empty base adds no slash after the colon, so "/a/" becomes
// "frs3:a".
TEST(RcloneRunnerTest, TargetPathJoinsBaseAndRelativePath) {
    RcloneTarget t{std::string(test::RcloneServer::kRclone), std::nullopt, "frs3:", "bucket/prefix/", {}};
    EXPECT_EQ(t.path("/FPV/p/card/20240101/"), "frs3:bucket/prefix/FPV/p/card/20240101");
    EXPECT_EQ(t.path(""), "frs3:bucket/prefix");
    EXPECT_EQ(t.path("///"), "frs3:bucket/prefix");
    RcloneTarget empty{std::string(test::RcloneServer::kRclone), std::nullopt, "frs3:", "", {}};
    EXPECT_EQ(empty.path(""), "frs3:");
    EXPECT_EQ(empty.path("/a/"), "frs3:a");
    // The initializer above stops at the environment, so these two lines fix the defaults:
    // certificates are checked and the strict check is off.
    EXPECT_TRUE(t.verifyTLS);
    EXPECT_FALSE(t.strictCheck);
}

// rclone builds a remote called "frs3" from variables that start with RCLONE_CONFIG_FRS3_, so no
// configuration file is needed and the keys stay out of the argument list. The whole map is
// compared, which means a variable added to the target has to be added here too.
TEST(RcloneRunnerTest, CustomS3TargetConfiguresTheRemoteThroughTheEnvironment) {
    auto t = RcloneRunner::s3Target(s3("footage"), false, "SECRET", std::string(test::RcloneServer::kRclone));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->binary, std::string(test::RcloneServer::kRclone));
    EXPECT_EQ(t->remote, "frs3:");
    EXPECT_EQ(t->basePath, "footage/ferrow");
    EXPECT_FALSE(t->configPath);
    EXPECT_TRUE(t->verifyTLS);
    const std::map<std::string, std::string> expected = {
        {"RCLONE_CONFIG_FRS3_TYPE", "s3"},
        {"RCLONE_CONFIG_FRS3_PROVIDER", "Other"},
        {"RCLONE_CONFIG_FRS3_ACCESS_KEY_ID", "AKID"},
        {"RCLONE_CONFIG_FRS3_SECRET_ACCESS_KEY", "SECRET"},
        {"RCLONE_CONFIG_FRS3_ENV_AUTH", "false"},
        {"RCLONE_CONFIG_FRS3_NO_CHECK_BUCKET", "true"},
        {"RCLONE_CONFIG_FRS3_CHUNK_SIZE", "64M"},
        {"RCLONE_CONFIG_FRS3_UPLOAD_CONCURRENCY", "4"},
        {"RCLONE_CONFIG_FRS3_ENDPOINT", "https://minio.local:9000"},
        {"RCLONE_CONFIG_FRS3_FORCE_PATH_STYLE", "true"},
    };
    EXPECT_EQ(t->env, expected);  // no region variable for an empty region

    // The opposite choices: an empty prefix must leave the bucket alone without a trailing slash,
    // and a region that is set gets its variable.
    auto withRegion = s3("footage", "");
    withRegion.region = "eu-west-1";
    withRegion.pathStyle = false;
    withRegion.verifyTLS = false;
    withRegion.endpoint = "";
    t = RcloneRunner::s3Target(withRegion, false, "SECRET", std::string(test::RcloneServer::kRclone));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->basePath, "footage");
    EXPECT_EQ(t->env.at("RCLONE_CONFIG_FRS3_REGION"), "eu-west-1");
    EXPECT_EQ(t->env.at("RCLONE_CONFIG_FRS3_FORCE_PATH_STYLE"), "false");
    // An empty endpoint still gets a variable for a custom store, and at() would throw if it were
    // gone. For Amazon the variable is left out altogether.
    EXPECT_EQ(t->env.at("RCLONE_CONFIG_FRS3_ENDPOINT"), "");
    // TLS checking is kept on the target and not in its variables; it reaches rclone as a
    // command-line switch.
    EXPECT_FALSE(t->verifyTLS);
}

// The true argument selects Amazon, which overrides the config: verifyTLS false is ignored, an
// empty region becomes us-east-1, and the endpoint that s3() fills in is dropped along with the
// path style.
TEST(RcloneRunnerTest, AmazonS3TargetAlwaysVerifiesTLSAndNamesARegion) {
    auto config = s3("footage");
    config.verifyTLS = false;
    auto t = RcloneRunner::s3Target(config, true, "SECRET", std::string(test::RcloneServer::kRclone));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->verifyTLS);
    EXPECT_EQ(t->env.at("RCLONE_CONFIG_FRS3_PROVIDER"), "AWS");
    EXPECT_EQ(t->env.at("RCLONE_CONFIG_FRS3_REGION"), "us-east-1");
    EXPECT_FALSE(t->env.count("RCLONE_CONFIG_FRS3_ENDPOINT"));
    EXPECT_FALSE(t->env.count("RCLONE_CONFIG_FRS3_FORCE_PATH_STYLE"));
    for (const auto& args : {RcloneRunner::probeArgs(*t), RcloneRunner::copyArgs(*t, "/a", "b:"),
                             RcloneRunner::checkArgs(*t, "/a", "b:"),
                             RcloneRunner::copytoArgs(*t, "/a", "b:")}) {
        EXPECT_FALSE(contains(args, "--no-check-certificate"));
    }
}

// Without this refusal the base path would be just "ferrow", and rclone takes the first part of an
// S3 path for the bucket.
TEST(RcloneRunnerTest, S3DestinationWithoutBucketGetsNoTarget) {
    EXPECT_FALSE(RcloneRunner::s3Target(s3(""), false, "SECRET", std::string(test::RcloneServer::kRclone)));
    EXPECT_FALSE(RcloneRunner::s3Target(s3(""), true, "SECRET", std::string(test::RcloneServer::kRclone)));
}

TEST(RcloneRunnerTest, LocalTargetUsesTheFolderPath) {
    // The trailing slash goes, as it does for a bucket path, while the leading one must stay to
    // keep the folder absolute.
    auto t = RcloneRunner::localTarget(std::string(test::RcloneServer::kRclone), "/Volumes/NAS/footage/");
    EXPECT_EQ(t, (RcloneTarget{std::string(test::RcloneServer::kRclone), std::nullopt, ":local:", "/Volumes/NAS/footage", {}}));
    EXPECT_EQ(t.path("FPV/p"), ":local:/Volumes/NAS/footage/FPV/p");
    // The root folder must not turn into a path relative to the working folder.
    EXPECT_EQ(RcloneRunner::localTarget(std::string(test::RcloneServer::kRclone), "/").path("x"), ":local:/x");
    EXPECT_EQ(RcloneRunner::localTarget(std::string(test::RcloneServer::kRclone), "//").path(""), ":local:/");
}

// Plants variables that rclone must not get, or must get in another form, then looks at the
// environment of a local and of an S3 target. The planting has to come first, because s3Target
// reads the CA bundle when the target is made.
TEST(RcloneRunnerTest, EnvironmentIsTheTargetOverWhatEveryToolMaySee) {
    ::setenv("FERROW_RCLONE_ENV_PROBE", "not for rclone", 1);
    ::setenv("FERROW_S3_SECRET", "not for rclone either", 1);
    ::setenv("AWS_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt", 1);
    ::setenv("RCLONE_CONFIG", "/home/user/.config/rclone/rclone.conf", 1);
    ::setenv("RCLONE_CONFIG_FRS3_TYPE", "sftp", 1);
    ::setenv("RCLONE_CONFIG_HOME_PASS", "a remote of the user's own", 1);
    ::setenv("HTTPS_PROXY", "http://proxy.studio.lan:3128", 1);

    auto local = RcloneRunner::localTarget(std::string(test::RcloneServer::kRclone), "/srv");
    auto env = RcloneRunner::environment(local);
    // The expected map starts from what any tool gets and adds rclone's own few entries. Comparing
    // it whole proves that the planted names are absent without listing them.
    EXPECT_EQ(env, [&] {
        auto expected = ProcessRunner::toolEnvironment();
        expected["HTTPS_PROXY"] = "http://proxy.studio.lan:3128";
        // These depend on the machine the test runs on, so they are expected only where they are
        // set.
        for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
            if (const char* value = std::getenv(name)) expected[name] = value;
        }
        // Takes the place of the planted path, so rclone does not read the user's own remotes.
        expected["RCLONE_CONFIG"] = "/dev/null";
        // Keeps rclone from stopping to ask for a configuration password that nobody is there to
        // type.
        expected["RCLONE_ASK_PASSWORD"] = "false";
        return expected;
    }());
    // The comparison above would also hold if toolEnvironment gave nothing on both sides; this
    // makes sure it gives something.
    EXPECT_TRUE(env.contains("PATH"));

    auto remote = *RcloneRunner::s3Target(s3("b"), false, "SECRET", std::string(test::RcloneServer::kRclone));
    // A target with a configuration file of its own hands that one to rclone in place of
    // /dev/null.
    remote.configPath = "/etc/ferrow/rclone.conf";
    env = RcloneRunner::environment(remote);
    // The planted value was "sftp"; what the target says has to win over the process's variable of
    // the same name.
    EXPECT_EQ(env.at("RCLONE_CONFIG_FRS3_TYPE"), "s3");
    EXPECT_EQ(env.at("RCLONE_CONFIG_FRS3_SECRET_ACCESS_KEY"), "SECRET");
    EXPECT_EQ(env.at("RCLONE_CONFIG"), "/etc/ferrow/rclone.conf");
    for (const auto& [name, value] : env) EXPECT_FALSE(name.starts_with("AWS_") || name.starts_with("FERROW_")) << name;
    EXPECT_FALSE(env.contains("RCLONE_CONFIG_HOME_PASS"));

    // The S3 tools' CA bundle goes to rclone as its own option, in every
    // argument list that reaches the bucket.
    EXPECT_EQ(remote.caCert, "/etc/ssl/certs/ca-certificates.crt");
    for (const auto& args : {RcloneRunner::probeArgs(remote), RcloneRunner::copyArgs(remote, "/a", "b:"),
                             RcloneRunner::checkArgs(remote, "/a", "b:"), RcloneRunner::copytoArgs(remote, "/a", "b:"),
                             RcloneRunner::folderListArgs(remote, "b:")}) {
        // The option and its file are two separate arguments that must stand next to each other.
        // The ASSERTs come before the read because at + 1 may be the end of the list.
        const auto at = std::find(args.begin(), args.end(), "--ca-cert");
        ASSERT_NE(at, args.end());
        ASSERT_NE(at + 1, args.end());
        EXPECT_EQ(*(at + 1), "/etc/ssl/certs/ca-certificates.crt");
    }
    EXPECT_EQ(remote.describe().find("SECRET"), std::string::npos);

    // Variables belong to the whole process, so tests that run later in it would see them. They
    // also have to go before the last check, which makes a new target and expects no CA bundle.
    for (const char* name : {"FERROW_RCLONE_ENV_PROBE", "FERROW_S3_SECRET", "AWS_CA_BUNDLE", "RCLONE_CONFIG",
                             "RCLONE_CONFIG_FRS3_TYPE", "RCLONE_CONFIG_HOME_PASS", "HTTPS_PROXY"})
        ::unsetenv(name);
    EXPECT_FALSE(RcloneRunner::s3Target(s3("b"), false, "SECRET", std::string(test::RcloneServer::kRclone))->caCert);
}

TEST(RcloneRunnerTest, ArgumentLists) {
    RcloneTarget t{std::string(test::RcloneServer::kRclone), std::nullopt, "frs3:", "b/p", {}};
    // The probe has limits of its own instead of the common ones: a single try and 25 seconds,
    // looking one level deep.
    EXPECT_EQ(RcloneRunner::probeArgs(t),
              (std::vector<std::string>{"lsf", "frs3:b/p", "--max-depth", "1", "--retries", "1",
                                        "--low-level-retries", "1", "--contimeout", "10s",
                                        "--timeout", "25s", "--use-json-log"}));
    // With "--checksum" rclone compares size and hash instead of the modification time, and
    // "--immutable" makes it fail on a file that exists and differs instead of replacing it.
    const std::vector<std::string> copyHead = {"copy",        "/stage/DCIM", "frs3:b/p/x",
                                               "--checksum",  "--transfers", "4",
                                               "--checkers",  "8",           "--stats",
                                               "1s",          "--no-update-modtime",
                                               "--immutable"};
    auto copy = RcloneRunner::copyArgs(t, "/stage/DCIM", "frs3:b/p/x");
    EXPECT_EQ(copy, concat(copyHead, kCommon));
    // Twelve arguments here and eleven common ones; a list adds two more, giving 25.
    EXPECT_EQ(copy.size(), 23u);
    auto copyList = RcloneRunner::copyArgs(t, "/stage/DCIM", "frs3:b/p/x", "/tmp/list");
    // The raw form of the option takes each line as it stands. The plain one would trim blanks and
    // skip lines that start with "#", losing names that begin that way.
    EXPECT_EQ(copyList, concat(concat(copyHead, {"--files-from-raw", "/tmp/list"}), kCommon));
    EXPECT_EQ(copyList.size(), 25u);

    // "--one-way" leaves out of account files that only the destination has, such as those from
    // earlier copies.
    EXPECT_EQ(RcloneRunner::checkArgs(t, "/s", "frs3:d", "/l"),
              concat({"check", "/s", "frs3:d", "--one-way", "--checkers", "8", "--files-from-raw", "/l"},
                     kCommon));
    EXPECT_EQ(RcloneRunner::copytoArgs(t, "/s/log.txt", "frs3:d/log.txt"),
              concat({"copyto", "/s/log.txt", "frs3:d/log.txt"}, kCommon));
    // Copies that replace what differs, many at once: no "--immutable".
    EXPECT_EQ(RcloneRunner::copyListedArgs(t, "/stage", "frs3:d", "/l"),
              concat({"copy", "/stage", "frs3:d", "--files-from-raw", "/l"}, kCommon));
    EXPECT_EQ(RcloneRunner::folderListArgs(t, "frs3:b/p/Pilots"),
              concat({"lsf", "frs3:b/p/Pilots", "--dirs-only"}, kCommon));

    // Not verifying TLS appends the switch last; a strict check downloads.
    t.verifyTLS = false;
    t.strictCheck = true;
    auto insecure = RcloneRunner::copyArgs(t, "/s", "frs3:d", "/l");
    // The 25 arguments of a copy with a list, and the switch.
    EXPECT_EQ(insecure.size(), 26u);
    EXPECT_EQ(insecure.back(), "--no-check-certificate");
    EXPECT_EQ(RcloneRunner::probeArgs(t).back(), "--no-check-certificate");
    EXPECT_EQ(RcloneRunner::copytoArgs(t, "/s", "frs3:d").back(), "--no-check-certificate");
    // "--download" makes rclone fetch and compare the contents instead of relying on hashes. It
    // goes before the common options, while the TLS switch stays last.
    EXPECT_EQ(RcloneRunner::checkArgs(t, "/s", "frs3:d"),
              concat(concat({"check", "/s", "frs3:d", "--one-way", "--checkers", "8", "--download"},
                            kCommon),
                     {"--no-check-certificate"}));
}

// An operand that starts with a dash gets "./" in front, which names the same file but cannot be
// taken for an option. Without it, "--delete-before" as a destination would change what rclone
// does. The operands are looked up by place: 0 is the subcommand, 1 the source and 2 the
// destination.
TEST(RcloneRunnerTest, OperandsNeverReadAsOptions) {
    RcloneTarget t{std::string(test::RcloneServer::kRclone), std::nullopt, "frs3:", "b", {}};
    auto args = RcloneRunner::copyArgs(t, "-rf", "--delete-before");
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[1], "./-rf");
    EXPECT_EQ(args[2], "./--delete-before");
    args = RcloneRunner::checkArgs(t, "-s", "frs3:b");
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[1], "./-s");
    args = RcloneRunner::copytoArgs(t, "/s", "-d");
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[2], "./-d");
    args = RcloneRunner::copyListedArgs(t, "-s", "-d", "/l");
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[1], "./-s");
    EXPECT_EQ(args[2], "./-d");
}

TEST(RcloneRunnerTest, DescriptionNeverShowsSecrets) {
    auto t = *RcloneRunner::s3Target(s3("footage"), false, "VERY-SECRET-KEY", std::string(test::RcloneServer::kRclone));
    // s3Target sets neither of these; they stand for other kinds of remote whose secrets go by
    // other variable names.
    t.env["RCLONE_CONFIG_FRS3_PASS"] = "obscured-password";
    t.env["RCLONE_CONFIG_FRS3_KEY"] = "account-key";
    // Printing is tested beside describe() because GoogleTest uses the stream operator to show a
    // target when a comparison fails, which would put its secrets in the test log.
    std::ostringstream printed;
    printed << t;
    for (const std::string& text : {t.describe(), printed.str()}) {
        EXPECT_EQ(text.find("VERY-SECRET-KEY"), std::string::npos) << text;
        EXPECT_EQ(text.find("obscured-password"), std::string::npos) << text;
        EXPECT_EQ(text.find("account-key"), std::string::npos) << text;
        EXPECT_NE(text.find("RCLONE_CONFIG_FRS3_SECRET_ACCESS_KEY=<redacted>"), std::string::npos);
        // The key's id stays readable although its variable name also contains "KEY", so hiding
        // every name with that word in it would be too much.
        EXPECT_NE(text.find("RCLONE_CONFIG_FRS3_ACCESS_KEY_ID=AKID"), std::string::npos);
        EXPECT_NE(text.find("frs3:footage/ferrow"), std::string::npos);
    }
}

// A stats line is accepted only when it is a JSON object from its first character and "stats" is
// itself an object. Fields that are missing or of the wrong type then count as zero or as no
// value, and do not spoil the rest.
TEST(RcloneRunnerTest, ParseStats) {
    auto s = RcloneRunner::parseStats(
        R"({"level":"notice","msg":"x","stats":{"bytes":512,"totalBytes":2048,"speed":1024.5,)"
        R"("eta":3.9,"transfers":1,"totalTransfers":4,"errors":0}})");
    ASSERT_TRUE(s);
    // The eta of 3.9 seconds is cut to 3, not rounded.
    EXPECT_EQ(*s, (RcloneRunner::Stats{512, 2048, 1024.5, 3, 1, 4, 0}));
    // 512 of 2048 bytes.
    EXPECT_EQ(s->percent(), 25);

    // An empty stats means that the line must not be taken for a progress report.
    struct Case {
        const char* line;
        std::optional<RcloneRunner::Stats> stats;
    };
    // An empty "stats" object still counts as a report, but an array does not. One blank before
    // the brace is enough to refuse a line, and so is a missing closing brace. The 30-digit number
    // shows that bytes are held as floating point and do not overflow.
    const Case cases[] = {
        // eta null or 0: no eta; bytes as a string: 0; totalBytes 0: percent 0.
        {R"({"stats":{"bytes":"7","totalBytes":0,"eta":null,"transfers":2.9}})",
         RcloneRunner::Stats{0, 0, 0, std::nullopt, 2, 0, 0}},
        {R"({"stats":{"eta":0,"errors":1}})", RcloneRunner::Stats{0, 0, 0, std::nullopt, 0, 0, 1}},
        {R"({"stats":{"bytes":123456789012345678901234567890}})",
         RcloneRunner::Stats{1.2345678901234568e29, 0, 0, std::nullopt, 0, 0, 0}},
        {R"({"stats":{}})", RcloneRunner::Stats{}},
        {R"({"stats":[]})", std::nullopt},
        {R"({"level":"notice"})", std::nullopt},
        {R"( {"stats":{}})", std::nullopt},
        {R"({"stats":{})", std::nullopt},
        {"Transferred: 1 / 2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& k : cases) EXPECT_EQ(RcloneRunner::parseStats(k.line), k.stats) << k.line;

    // 3000 of 2048 would be 146 percent and is held at 100.
    EXPECT_EQ((RcloneRunner::Stats{3000, 2048, 0, std::nullopt}).percent(), 100);
    // 2047 of 2048 is 99.95 percent and is cut down, so 100 does not appear before all bytes are
    // through.
    EXPECT_EQ((RcloneRunner::Stats{2047, 2048, 0, std::nullopt}).percent(), 99);
}

// Only the levels "error" and "critical", in small letters, give a message, and msg must be a
// string; its blanks are kept. An object is put in front when it names a file. It is left off when
// empty, or when the type is "*local.Fs", where it describes the whole file system.
TEST(RcloneRunnerTest, ErrorMessage) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"level":"error","msg":"Failed to copy: 403 Forbidden"})", "Failed to copy: 403 Forbidden"},
        {R"({"level":"critical","msg":" spaced "})", " spaced "},
        {R"({"level":"warning","msg":"slow"})", std::nullopt},
        {R"({"level":"error"})", std::nullopt},
        {R"({"level":"error","msg":5})", std::nullopt},
        {R"({"level":"ERROR","msg":"x"})", std::nullopt},
        {"ERROR : plain text line", std::nullopt},
        // An error about one file names it.
        {R"({"level":"error","msg":"md5 differ","object":"100MEDIA/a.MP4","objectType":"*local.Object"})",
         "100MEDIA/a.MP4: md5 differ"},
        {R"({"level":"error","msg":"file not in S3 bucket b","object":"c.MP4","objectType":"*s3.Object"})",
         "c.MP4: file not in S3 bucket b"},
        {R"({"level":"error","msg":"3 differences found","object":"Local file system at /x","objectType":"*local.Fs"})",
         "3 differences found"},
        {R"({"level":"error","msg":"x","object":""})", "x"},
    };
    for (const auto& [line, msg] : cases) EXPECT_EQ(RcloneRunner::errorMessage(line), msg) << line;
}

// The samples are parted by every kind of line end the function has to know: line feed with and
// without carriage return, vertical tab, form feed, NEL and U+2028. Errors such as "sizes differ"
// are not kept, as they tell of files that were compared. The notice with a capital "Hash" is
// dropped too, and lines that are not JSON or whose msg is a number are skipped.
TEST(RcloneRunnerTest, CheckWarningsKeepTheMessagesAboutUncheckedFiles) {
    const std::string output =
        "{\"level\":\"error\",\"msg\":\"File not in S3 bucket\",\"object\":\"a.mp4\"}\n"
        "{\"level\":\"notice\",\"msg\":\"a.MP4: hash type md5 not supported\"}\r\n"
        "not json at all\n"
        "\n"
        "{\"level\":\"error\",\"msg\":\"b.mp4: sizes differ\"}\x0b"
        "{\"level\":\"notice\",\"msg\":\"c.mp4: could not be checked\"}\xe2\x80\xa8"
        "{\"msg\":7}\f"
        "{\"level\":\"notice\",\"msg\":\"Hash NOT here\"}\xc2\x85"
        "{\"level\":\"notice\",\"msg\":\"2 hashes could not be checked\"}";
    EXPECT_EQ(RcloneRunner::checkWarnings(output),
              (std::vector<std::string>{"a.MP4: hash type md5 not supported",
                                        "c.mp4: could not be checked",
                                        "2 hashes could not be checked"}));
    EXPECT_TRUE(RcloneRunner::checkWarnings("").empty());
}

// rclone leaves out the second of two source entries with the same name and only logs it, so these
// lines are the sign that a file was not copied. The object's name is returned, or the message
// itself where no object is given. The level does not matter, but a duplicate in the destination
// is not counted, nor is a plain text line with the same words.
TEST(RcloneRunnerTest, IgnoredSourcesNameWhatACopyLeftOut) {
    const std::string output =
        "{\"level\":\"warning\",\"msg\":\"Duplicate object found in source - ignoring\",\"object\":\"A/caf\xC3\xA9.MP4\","
        "\"objectType\":\"*local.Object\"}\n"
        "{\"level\":\"notice\",\"msg\":\"Duplicate directory found in source - ignoring\",\"object\":\"B\"}\r\n"
        "{\"level\":\"notice\",\"msg\":\"Duplicate object found in destination - ignoring\",\"object\":\"C\"}\n"
        "{\"level\":\"notice\",\"msg\":\"Duplicate object found in source - ignoring\"}\n"
        "2024/05/01 09:30:15 NOTICE: D: Duplicate object found in source - ignoring\n";
    EXPECT_EQ(RcloneRunner::ignoredSources(output),
              (std::vector<std::string>{"A/caf\xC3\xA9.MP4", "B", "Duplicate object found in source - ignoring"}));
    EXPECT_TRUE(RcloneRunner::ignoredSources("{\"level\":\"info\",\"msg\":\"Copied (new)\"}\n").empty());
}

// Why a run failed, from what rclone 1.60 prints: the date-stamped line it
// ends a failed run with, else its last error; a signal or the time limit
// whatever it printed; and whether a failed check compared and differed.
TEST(RcloneRunnerTest, AFailedRunIsToldInRclonesWordsOrByHowItEnded) {
    const std::string copyFailed =
        "{\"level\":\"error\",\"msg\":\"Failed to copy: mkdir /d/x: not a directory\",\"object\":\"a\","
        "\"objectType\":\"*local.Object\"}\n"
        "2026/12/17 21:49:48 Failed to copy: mkdir /d/x: not a directory\n";
    // A check that ran to its end and found a difference: one error for the file, a warning with
    // the total, and the dated line. It serves three purposes below: the failure text, the sign of
    // differences and the log.
    const std::string checkDiffered =
        "{\"level\":\"error\",\"msg\":\"sizes differ\",\"object\":\"a\",\"objectType\":\"*local.Object\"}\n"
        "{\"level\":\"warning\",\"msg\":\"1 differences found\",\"object\":\"Local file system at /d\","
        "\"objectType\":\"*local.Fs\"}\n"
        "2026/12/17 21:49:48 Failed to check: 1 differences found\n";
    const std::string filtersMissing = "2026/12/17 21:49:49 Failed to load filters: open /t/l: no such file or directory\n";
    // No dated line at the end, so the failure text has to fall back on this error.
    const std::string onlyAnError = "{\"level\":\"error\",\"msg\":\"directory not found\",\"objectType\":\"*local.Fs\"}\n";
    // status follows the shell's way of telling a signal, 128 plus its number, so 137 stands for
    // signal 9.
    struct Case {
        const char* name;
        std::string output;
        int status;
        bool timedOut;
        std::string text;
        bool differences;
    };
    // The dated line loses its time stamp and gets "rclone: " in front. How the run ended comes
    // before what it printed: the killed check reports signal 9 although its output has a last
    // line, and a run past its limit is not described by the signal that stopped it.
    const Case cases[] = {
        {"its last line", copyFailed, 1, false, "rclone: Failed to copy: mkdir /d/x: not a directory", false},
        {"a check that differed", checkDiffered, 1, false, "rclone: Failed to check: 1 differences found", true},
        {"a list it could not read", filtersMissing, 1, false,
         "rclone: Failed to load filters: open /t/l: no such file or directory", false},
        {"its last error", onlyAnError, 3, false, "rclone: directory not found", false},
        {"silent", "", 2, false, "rclone exited with status 2", false},
        {"killed", checkDiffered, 128 + 9, false, "rclone was ended by signal 9 (Killed)", true},
        {"past its time", "", 128 + 15, true, "rclone ran past its time limit and was stopped", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RcloneRunner::failureText(c.output, c.status, c.timedOut), c.text);
        // This looks at the output alone, so the killed check still counts as having found
        // differences.
        EXPECT_EQ(RcloneRunner::foundDifferences(c.output), c.differences);
    }
    // What a log keeps of a check: its errors, warnings and last line, not
    // its per-file chatter.
    const std::string kept = RcloneRunner::loggableOutput(
        checkDiffered + "{\"level\":\"debug\",\"msg\":\"md5 = 0123 OK\",\"object\":\"b\"}\n"
                        "{\"level\":\"info\",\"msg\":\"\",\"stats\":{\"bytes\":1}}\n");
    // Equal to the last byte: the dated line is kept although it is not JSON, and the debug and
    // stats lines leave no blank lines behind.
    EXPECT_EQ(kept, checkDiffered);
}
