#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "destinations/UploadConfig.hpp"
#include "foundation/JSONFileStore.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;

namespace {

JSONObject prefs(std::string_view text) {
    auto o = parseJSONObject(text);
    EXPECT_TRUE(o.has_value()) << text;
    return o.value_or(JSONObject{});
}

UploadConfig s3Custom(std::string endpoint, std::string bucket, bool pathStyle = true) {
    UploadConfig c{UploadMethod::s3Custom};
    c.s3.endpoint = std::move(endpoint);
    c.s3.bucket = std::move(bucket);
    c.s3.pathStyle = pathStyle;
    return c;
}

UploadConfig remote(std::string provider, std::map<std::string, std::string> values,
                    std::string location = "") {
    UploadConfig c{UploadMethod::rclone};
    c.remote = RemoteSetup{std::move(provider), std::move(values), std::move(location)};
    return c;
}

UploadConfig local(std::string path, DestinationLayout layout = DestinationLayout::receiving) {
    UploadConfig c{UploadMethod::localFolder};
    c.localPath = std::move(path);
    c.layout = layout;
    return c;
}

}  // namespace

TEST(UploadConfigTest, EmptyPrefsGiveTheUnsetDestination) {
    const auto c = UploadConfig::from(JSONObject{});
    EXPECT_EQ(c, UploadConfig{UploadMethod::unset});
    EXPECT_EQ(c.s3.prefix, "ferrow");
    EXPECT_TRUE(c.s3.pathStyle);
    EXPECT_TRUE(c.s3.verifyTLS);
    EXPECT_EQ(c.remote.provider, "b2");
    EXPECT_EQ(c.layout, DestinationLayout::receiving);
    EXPECT_FALSE(c.isConfigured());
    EXPECT_EQ(c.destinationID(), "");
    EXPECT_EQ(c.destLabel(), "no destination yet");
    EXPECT_EQ(c.methodSummary(), "not set");
    EXPECT_FALSE(c.probeTarget());
}

TEST(UploadConfigTest, ReadsEveryKeyFromPrefs) {
    const auto c = UploadConfig::from(prefs(R"({
        "other": 1,
        "upload_method": "s3_custom",
        "s3": {"endpoint": "minio:9000", "bucket": "footage", "region": "eu-west-1",
               "prefix": "team", "path_style": false, "verify_tls": false, "access_key": "AK"},
        "local_folder": "/srv/footage",
        "remote": {"provider": "sftp", "location": "/data", "values": {"host": "nas", "port": "2222"}},
        "dest_layout": "catalog"})"));
    EXPECT_EQ(c.method, UploadMethod::s3Custom);
    EXPECT_EQ(c.s3.endpoint, "minio:9000");
    EXPECT_EQ(c.s3.bucket, "footage");
    EXPECT_EQ(c.s3.region, "eu-west-1");
    EXPECT_EQ(c.s3.prefix, "team");
    EXPECT_FALSE(c.s3.pathStyle);
    EXPECT_FALSE(c.s3.verifyTLS);
    EXPECT_EQ(c.s3.accessKey, "AK");
    EXPECT_EQ(c.localPath, "/srv/footage");
    EXPECT_EQ(c.remote, (RemoteSetup{"sftp", {{"host", "nas"}, {"port", "2222"}}, "/data"}));
    EXPECT_EQ(c.layout, DestinationLayout::catalog);
}

TEST(UploadConfigTest, UnusableValuesReadAsDefaults) {
    struct Case {
        const char* json;
        UploadMethod method;
        DestinationLayout layout;
    };
    const Case cases[] = {
        {R"({"upload_method": "S3_AWS"})", UploadMethod::unset, DestinationLayout::receiving},
        {R"({"upload_method": 3})", UploadMethod::unset, DestinationLayout::receiving},
        {R"({"upload_method": "rclone_remote", "dest_layout": "Catalog"})", UploadMethod::rclone,
         DestinationLayout::receiving},
        {R"({"upload_method": "local_folder", "dest_layout": true})", UploadMethod::localFolder,
         DestinationLayout::receiving},
    };
    for (const auto& k : cases) {
        const auto c = UploadConfig::from(prefs(k.json));
        EXPECT_EQ(c.method, k.method) << k.json;
        EXPECT_EQ(c.layout, k.layout) << k.json;
    }

    // Wrong types for the objects and the folder.
    const auto c = UploadConfig::from(prefs(R"({"s3": [], "remote": "x", "local_folder": 7})"));
    EXPECT_EQ(c.s3, S3Config{});
    EXPECT_EQ(c.remote, RemoteSetup{});
    EXPECT_EQ(c.localPath, "");
}

TEST(UploadConfigTest, S3AndRemoteObjectsAreReadFieldByField) {
    // An empty prefix stays empty; a missing one is "ferrow"; flags that are
    // not booleans read as true.
    auto s3 = S3Config::from(prefs(R"({"prefix": "", "path_style": 0, "verify_tls": "no", "bucket": 5})"));
    EXPECT_EQ(s3.prefix, "");
    EXPECT_TRUE(s3.pathStyle);
    EXPECT_TRUE(s3.verifyTLS);
    EXPECT_EQ(s3.bucket, "");
    EXPECT_EQ(S3Config::from(JSONObject{}).prefix, "ferrow");
    EXPECT_EQ(S3Config::from(std::nullopt), S3Config{});

    // Only string values survive; the provider defaults to b2.
    auto r = RemoteSetup::from(prefs(R"({"provider": null, "values": {"host": "h", "port": 22, "user": "u"}})"));
    EXPECT_EQ(r, (RemoteSetup{"b2", {{"host", "h"}, {"user", "u"}}, ""}));
    EXPECT_EQ(RemoteSetup::from(prefs(R"({"values": []})")).values.size(), 0u);
}

TEST(UploadConfigTest, JsonOfTheRecordsKeepsKeyOrderAndRoundTrips) {
    S3Config s3;
    s3.bucket = "b";
    s3.accessKey = "AK";
    EXPECT_EQ(s3.json().dumps(),
              R"({"endpoint": "", "bucket": "b", "region": "", "prefix": "ferrow", )"
              R"("path_style": true, "verify_tls": true, "access_key": "AK"})");
    EXPECT_EQ(S3Config::from(s3.json()), s3);

    RemoteSetup r{"webdav", {{"url", "https://dav"}, {"pass_hint", "x"}, {"host", "h"}}, "/f"};
    EXPECT_EQ(r.json().dumps(),
              R"({"provider": "webdav", "location": "/f", "values": {"host": "h", "pass_hint": "x", "url": "https://dav"}})");
    EXPECT_EQ(RemoteSetup::from(r.json()), r);
}

TEST(UploadConfigTest, ConfiguredStateFollowsTheMethod) {
    EXPECT_FALSE(local("").isConfigured());
    EXPECT_TRUE(local("/srv").isConfigured());
    EXPECT_FALSE(remote("sftp", {}, "").isConfigured());
    EXPECT_FALSE(remote("", {}, "/x").isConfigured());
    EXPECT_TRUE(remote("sftp", {}, "/x").isConfigured());
    // Without a bucket an S3 destination would upload into a bucket named
    // after the prefix: it does not count as configured.
    EXPECT_FALSE(s3Custom("http://h", "").isConfigured());
    EXPECT_TRUE(s3Custom("http://h", "b").isConfigured());
    UploadConfig aws{UploadMethod::s3AWS};
    aws.s3.bucket = "b";
    EXPECT_TRUE(aws.isConfigured());
}

TEST(UploadConfigTest, LabelsAndSummaries) {
    UploadConfig aws{UploadMethod::s3AWS};
    aws.s3.bucket = "footage";
    UploadConfig awsEmpty{UploadMethod::s3AWS};
    awsEmpty.s3.region = "eu-west-1";

    struct Case {
        UploadConfig config;
        const char* label;
        const char* summary;
    };
    const Case cases[] = {
        {aws, "Amazon S3 · footage", "Amazon S3 · — · footage"},
        {awsEmpty, "Amazon S3 · bucket", "Amazon S3 · eu-west-1 · —"},
        {s3Custom("h", ""), "S3 · bucket", "S3 custom · —"},
        {s3Custom("h", "b"), "S3 · b", "S3 custom · b"},
        {local("/Volumes/NAS/footage/"), "Folder · footage", "/Volumes/NAS/footage/"},
        {local(""), "Folder · —", "—"},
        {remote("b2", {}, "/bkt/pre"), "Backblaze B2 · bkt", "Backblaze B2 · bkt"},
        {remote("b2", {}, ""), "Backblaze B2 · bucket", "Backblaze B2 · bucket"},
        {remote("azureblob", {}, "cont/x"), "Azure · cont", "Azure · cont"},
        {remote("azureblob", {}, "//"), "Azure · container", "Azure · container"},
        {remote("sftp", {{"host", "nas"}, {"url", "u"}}, "/d"), "SFTP · nas", "SFTP · nas"},
        {remote("webdav", {{"url", "https://dav/x"}}, "/d"), "WEBDAV · https://dav/x", "WEBDAV · https://dav/x"},
        {remote("smb", {}, "share/dir"), "SMB · share/dir", "SMB · share/dir"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.config.destLabel(), k.label);
        EXPECT_EQ(k.config.methodSummary(), k.summary);
    }
}

TEST(UploadConfigTest, DestinationIdentifierHashesWhereUploadsGo) {
    // Pinned values: the first 6 bytes of SHA-256 of the identity string.
    UploadConfig s3 = s3Custom("https://minio.example:9000", "footage");
    s3.s3.region = "eu-west-1";
    EXPECT_EQ(s3.destinationID(), "5fa07426cc3b");
    EXPECT_EQ(local("/srv/footage", DestinationLayout::catalog).destinationID(), "01f2f969aa14");
    EXPECT_EQ(remote("sftp", {{"host", "nas.local"}, {"user", "pilot"}}, "/data/ferrow").destinationID(),
              "720ef003e069");

    // Unrelated settings keep the identifier.
    UploadConfig other = s3;
    other.s3.verifyTLS = false;
    other.s3.accessKey = "ANOTHER";
    other.s3.pathStyle = false;
    other.localPath = "/elsewhere";
    EXPECT_EQ(other.destinationID(), s3.destinationID());
    UploadConfig aws = s3;
    aws.method = UploadMethod::s3AWS;
    EXPECT_EQ(aws.destinationID(), s3.destinationID());

    // Where uploads go changes it.
    for (auto change : std::vector<void (*)(UploadConfig&)>{
             [](UploadConfig& c) { c.s3.bucket = "other"; },
             [](UploadConfig& c) { c.s3.prefix = ""; },
             [](UploadConfig& c) { c.s3.region = ""; },
             [](UploadConfig& c) { c.s3.endpoint = "https://minio.example:9000/"; },
             [](UploadConfig& c) { c.layout = DestinationLayout::catalog; }}) {
        UploadConfig changed = s3;
        change(changed);
        EXPECT_NE(changed.destinationID(), s3.destinationID());
    }
    // A remote's host comes from "host", else "url".
    EXPECT_EQ(remote("webdav", {{"url", "nas.local"}}, "/data/ferrow").destinationID(),
              remote("webdav", {{"host", "nas.local"}}, "/data/ferrow").destinationID());
    EXPECT_NE(remote("sftp", {{"host", "a"}}, "/x").destinationID(),
              remote("sftp", {{"host", "b"}}, "/x").destinationID());

    const std::regex hex12("[0-9a-f]{12}");
    for (const auto& c : {s3, local("x"), local(""), remote("b2", {}, ""), s3Custom("", "")}) {
        EXPECT_TRUE(std::regex_match(c.destinationID(), hex12)) << c.destinationID();
    }
}

TEST(UploadConfigTest, LocalFolderIdentifierUsesTheStandardisedPath) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ASSERT_FALSE(home.empty());
    const auto id = [](std::string p) { return local(std::move(p)).destinationID(); };
    EXPECT_EQ(id("~/Footage/"), id(home + "/Footage"));
    EXPECT_EQ(id("/srv/./a/../footage//"), id("/srv/footage"));
    EXPECT_EQ(id("/srv/footage"), "d91fdbb40b50");  // local|/srv/footage|receiving
    // The root stays "/", distinct from the empty path.
    EXPECT_EQ(id("/"), id("//"));
    EXPECT_NE(id("/"), id(""));
}

TEST(UploadConfigTest, ProbeTargets) {
    using Target = std::optional<std::pair<std::string, int>>;
    UploadConfig aws{UploadMethod::s3AWS};
    UploadConfig awsRegion = aws;
    awsRegion.s3.region = "eu-central-1";
    struct Case {
        UploadConfig config;
        Target target;
    };
    const Case cases[] = {
        {aws, Target{{"s3.us-east-1.amazonaws.com", 443}}},
        {awsRegion, Target{{"s3.eu-central-1.amazonaws.com", 443}}},
        {s3Custom("", "b"), std::nullopt},
        {s3Custom("minio.local:9000/", "b"), Target{{"minio.local", 9000}}},
        {s3Custom("http://MinIO.local", "b"), Target{{"minio.local", 80}}},
        {s3Custom("https://minio.local", "b"), Target{{"minio.local", 443}}},
        {s3Custom("https://user@:9000", "b"), std::nullopt},
        {local("/srv"), std::nullopt},
        {remote("b2", {{"host", "ignored"}}, "b"), Target{{"api.backblazeb2.com", 443}}},
        {remote("sftp", {{"host", "nas"}}, "/d"), Target{{"nas", 22}}},
        {remote("sftp", {{"host", "nas"}, {"port", "2222"}}, "/d"), Target{{"nas", 2222}}},
        {remote("sftp", {{"host", "nas"}, {"port", "22x"}}, "/d"), Target{{"nas", 22}}},
        {remote("sftp", {}, "/d"), std::nullopt},
        {remote("sftp", {{"host", ""}, {"url", "sftp://nas"}}, "/d"), std::nullopt},
        {remote("ftp", {{"host", "f"}}, "/d"), Target{{"f", 21}}},
        {remote("smb", {{"host", "s"}}, "/d"), Target{{"s", 445}}},
        {remote("webdav", {{"url", "https://DAV.example:8443/remote.php"}}, "/d"),
         Target{{"dav.example", 443}}},
        {remote("webdav", {{"url", "not a url"}}, "/d"), std::nullopt},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.config.probeTarget(), k.target) << k.config.destLabel();
    }
}

TEST(UploadConfigTest, ObjectURLs) {
    UploadConfig aws{UploadMethod::s3AWS};
    aws.s3.bucket = "footage";
    aws.s3.pathStyle = true;  // Amazon is always virtual-hosted
    EXPECT_EQ(aws.objectURL("a b/ü.txt"),
              "https://footage.s3.us-east-1.amazonaws.com/a%20b/%C3%BC.txt");
    EXPECT_EQ(aws.objectURL(""), "https://footage.s3.us-east-1.amazonaws.com/");

    EXPECT_EQ(s3Custom(" minio.local:9000/ ", "b").objectURL("k/x"),
              "https://minio.local:9000/b/k/x");
    EXPECT_EQ(s3Custom("http://user@minio.local:9000", "b", false).objectURL("k"),
              "http://b.user@minio.local:9000/k");
    // An endpoint that does not split leaves scheme and host empty.
    EXPECT_EQ(s3Custom("", "b", false).objectURL("k"), "://b./k");
}

TEST(UploadConfigSaveTest, KeepsEveryOtherMemberAndItsPlace) {
    test::TempFolder dir;
    const auto file = dir / "prefs.json";
    test::writeFile(file, R"({"speech": true, "upload_method": "s3_aws", "s3": {"bucket": "kept", "extra": 1}, "remote": {"provider": "sftp"}, "zeta": [1, 2]})");
    JSONFileStore store(file);

    ASSERT_TRUE(UploadConfig::save("local_folder", std::nullopt, std::string("/srv/library"), std::nullopt,
                                   DestinationLayout::catalog, store));
    EXPECT_EQ(test::readFile(file),
              "{\n"
              "  \"speech\": true,\n"
              "  \"upload_method\": \"local_folder\",\n"
              "  \"s3\": {\n"
              "    \"bucket\": \"kept\",\n"
              "    \"extra\": 1\n"
              "  },\n"
              "  \"remote\": {\n"
              "    \"provider\": \"sftp\"\n"
              "  },\n"
              "  \"zeta\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"local_folder\": \"/srv/library\",\n"
              "  \"dest_layout\": \"catalog\"\n"
              "}");

    // Switching back to S3 restores the kept bucket.
    ASSERT_TRUE(UploadConfig::save("s3_aws", std::nullopt, std::nullopt, std::nullopt, std::nullopt, store));
    auto c = UploadConfig::from(store.load());
    EXPECT_EQ(c.method, UploadMethod::s3AWS);
    EXPECT_EQ(c.s3.bucket, "kept");
    EXPECT_EQ(c.localPath, "/srv/library");
    EXPECT_EQ(c.layout, DestinationLayout::catalog);
}

TEST(UploadConfigSaveTest, SavedDestinationReadsBackUnchanged) {
    test::TempFolder dir;
    JSONFileStore store(dir / "sub" / "prefs.json");
    UploadConfig c{UploadMethod::rclone};
    c.s3.endpoint = "minio:9000";
    c.s3.bucket = "b";
    c.s3.accessKey = "AK";
    c.s3.verifyTLS = false;
    c.localPath = "~/Footage";
    c.remote = RemoteSetup{"sftp", {{"host", "nas"}, {"port", "2222"}}, "/data"};
    ASSERT_TRUE(UploadConfig::save("rclone_remote", c.s3, c.localPath, c.remote, c.layout, store));
    EXPECT_EQ(UploadConfig::from(store.load()), c);
}

TEST(UploadConfigSaveTest, UnknownMethodIsStoredAsUnset) {
    test::TempFolder dir;
    JSONFileStore store(dir / "prefs.json");
    ASSERT_TRUE(UploadConfig::save("S3_AWS", std::nullopt, std::nullopt, std::nullopt, std::nullopt, store));
    EXPECT_EQ(store.load().getString("upload_method"), "unset");
    EXPECT_EQ(store.load().size(), 1u);
}

TEST(UploadConfigSaveTest, CorruptPrefsAreSetAsideBeforeTheRewrite) {
    test::TempFolder dir;
    const auto file = dir / "prefs.json";
    test::writeFile(file, "{\"upload_method\": \"s3_aws\", truncated");
    JSONFileStore store(file);
    ASSERT_TRUE(UploadConfig::save("local_folder", std::nullopt, std::string("/srv"), std::nullopt,
                                   std::nullopt, store));
    EXPECT_EQ(store.load().dumps(), R"({"upload_method": "local_folder", "local_folder": "/srv"})");
    bool kept = false;
    for (const auto& name : test::folderNames(dir.path())) {
        if (name.rfind("prefs.json.corrupt-", 0) == 0) {
            kept = test::readFile(dir / name) == "{\"upload_method\": \"s3_aws\", truncated";
        }
    }
    EXPECT_TRUE(kept) << "the damaged file was not kept";
}
