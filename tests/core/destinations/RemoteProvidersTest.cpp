// rclone remotes of other kinds: their fields from rclone's own schema (a
// captured listing of rclone 1.60.1 and the live one), their secrets in the
// secret store, and the targets built from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "destinations/RcloneProviders.hpp"
#include "destinations/RcloneRunner.hpp"
#include "destinations/RemoteSecrets.hpp"
#include "destinations/S3Keychain.hpp"
#include "destinations/S3Preset.hpp"
#include "foundation/ProcessRunner.hpp"
#include "platform/FileSecretStore.hpp"
#include "support/TempFolder.hpp"
#include "support/RcloneServer.hpp"

using namespace ferrow;

namespace {


std::vector<std::string> namesOf(const std::vector<RemoteProvider>& providers) {
    std::vector<std::string> names;
    for (const auto& p : providers) names.push_back(p.name);
    return names;
}

const RemoteField* fieldOf(const std::vector<RemoteProvider>& providers, const std::string& provider,
                           const std::string& field) {
    for (const auto& p : providers) {
        if (p.name != provider) continue;
        for (const auto& f : p.fields) {
            if (f.name == field) return &f;
        }
    }
    return nullptr;
}

std::vector<RemoteProvider> capturedProviders() {
    return RcloneProviders::parse(test::readFile(FERROW_FIXTURES_DIR "/rclone/providers-1.60.1.json"));
}

// An obscurer that shows it was asked.
std::optional<std::string> marked(const std::string& value) { return "obscured(" + value + ")"; }

}  // namespace

TEST(RcloneProvidersTest, TheCapturedListingGivesTheSupportedBackendsWithTheirFields) {
    const auto providers = capturedProviders();
    ASSERT_EQ(namesOf(providers), (std::vector<std::string>{"b2", "sftp", "ftp", "webdav", "smb", "azureblob"}));
    EXPECT_EQ(providers[0].title, "Backblaze B2");
    EXPECT_EQ(providers[1].title, "SSH/SFTP");

    std::vector<std::string> sftp;
    for (const auto& f : providers[1].fields) sftp.push_back(f.name);
    EXPECT_EQ(sftp, (std::vector<std::string>{"host", "user", "port", "pass", "key_file", "key_file_pass"}));

    const RemoteField pass = *fieldOf(providers, "sftp", "pass");
    EXPECT_TRUE(pass.secret && pass.obscure);
    EXPECT_FALSE(pass.required);
    const RemoteField port = *fieldOf(providers, "sftp", "port");
    EXPECT_EQ(port.defaultValue, "22");
    EXPECT_FALSE(port.secret);
    EXPECT_EQ(fieldOf(providers, "sftp", "user")->defaultValue, "root");
    EXPECT_TRUE(fieldOf(providers, "sftp", "host")->required);
    EXPECT_EQ(fieldOf(providers, "sftp", "host")->help, "SSH host to connect to");

    const RemoteField key = *fieldOf(providers, "b2", "key");
    EXPECT_TRUE(key.secret);
    EXPECT_FALSE(key.obscure);
    EXPECT_TRUE(key.required);
    EXPECT_TRUE(fieldOf(providers, "b2", "hard_delete")->isBool);
    EXPECT_EQ(fieldOf(providers, "b2", "hard_delete")->defaultValue, "false");
    EXPECT_EQ(fieldOf(providers, "webdav", "vendor")->examples.front(), "nextcloud");
    EXPECT_TRUE(fieldOf(providers, "webdav", "bearer_token")->secret);
    EXPECT_TRUE(fieldOf(providers, "azureblob", "sas_url")->secret);
    for (const char* hidden : {"key_pem", "key_use_agent", "use_msi", "use_emulator", "disable_hashcheck",
                               "pubkey_file", "use_insecure_cipher"}) {
        for (const auto& p : providers) EXPECT_FALSE(fieldOf(providers, p.name, hidden)) << p.name << " " << hidden;
    }
}

TEST(RcloneProvidersTest, TheLiveListingMatchesTheCapturedOne) {
    const auto live = RcloneProviders::load(std::string(test::RcloneServer::kRclone));
    EXPECT_EQ(live, capturedProviders());
    EXPECT_TRUE(RcloneProviders::load("/nonexistent/rclone").empty());
}

TEST(RcloneProvidersTest, ParsingKeepsTheSupportedOrderAndSkipsWhatItCannotUse) {
    const std::string listing = R"([
      {"Name": "smb", "Options": [{"Name": "host", "Required": true}]},
      {"Name": "sftp", "Description": "first", "Options": [
         {"Name": "pass", "IsPassword": true, "Help": "\n\nThe password.\nMore text."},
         {"Name": "env_auth"}, {"Name": "key_pem", "IsPassword": false},
         {"Name": "tuning", "Advanced": true},
         {"Name": "key", "Help": "Ends with no stop", "Default": "<nil>"},
         {"Name": "list", "DefaultStr": "[]", "Examples": [{"Value": "a"}, {"Help": "no value"}, {"Value": 3}, {"Value": "b"}]},
         {"Name": "count", "Default": 7}, {"Name": "flag", "Type": "bool", "Default": true},
         {}, {"Help": "no name"}, "not an object"]},
      {"Name": "sftp", "Description": "second"},
      {"Name": "b2", "Options": "not a list"},
      {"Name": "s3"}, {}, {"Description": "nameless"}, 7
    ])";
    const auto providers = RcloneProviders::parse(listing);
    ASSERT_EQ(namesOf(providers), (std::vector<std::string>{"b2", "sftp", "smb"}));
    EXPECT_EQ(providers[0].title, "b2");
    EXPECT_TRUE(providers[0].fields.empty());
    const auto& sftp = providers[1];
    EXPECT_EQ(sftp.title, "first");
    const std::vector<RemoteField> expected = {
        {"pass", "The password", false, true, true, false, "", {}},
        {"key", "Ends with no stop", false, true, false, false, "", {}},
        {"list", "", false, false, false, false, "", {"a", "b"}},
        {"count", "", false, false, false, false, "7", {}},
        {"flag", "", false, false, false, true, "true", {}},
    };
    EXPECT_EQ(sftp.fields, expected);
    ASSERT_FALSE(providers[2].fields.empty());
    EXPECT_TRUE(providers[2].fields[0].required);

    for (const char* bad : {"", "{}", "[1, 2", "{\"Name\": \"b2\"}"}) EXPECT_TRUE(RcloneProviders::parse(bad).empty());
}

TEST(RcloneProvidersTest, FirstLineOfAHelpText) {
    const std::pair<std::string, std::string> cases[] = {
        {"One line.", "One line"},     {"First.\nSecond.", "First"},   {"\r\n\n  Indented.", "  Indented"},
        {"Two stops..", "Two stops."}, {"No stop\u2028next", "No stop"}, {"", ""},
        {"\n\n", "\n\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(RcloneProviders::firstLine(in), out) << in;
}

TEST(RemoteTargetTest, VariablesSecretsAndObscuring) {
    const auto providers = capturedProviders();
    RemoteSetup remoteSetup;
    remoteSetup.provider = "sftp";
    remoteSetup.location = "/srv/footage/";
    remoteSetup.values = {{"host", "nas.local"}, {"user", "pilot"}, {"pass", "typed in prefs"}, {"port", ""},
                   {"type", "local"}, {"bad=name", "x"}, {"key_file", "/home/p/.ssh/id"}};
    const auto target = RcloneRunner::remoteTarget(remoteSetup, {{"pass", "hunter2"}, {"key_file_pass", ""}}, providers,
                                                   std::string(test::RcloneServer::kRclone), marked, "/home/p/.ssh/known_hosts");
    const std::map<std::string, std::string> expected = {
        {"RCLONE_CONFIG_FRS3_TYPE", "sftp"},
        {"RCLONE_CONFIG_FRS3_HOST", "nas.local"},
        {"RCLONE_CONFIG_FRS3_USER", "pilot"},
        {"RCLONE_CONFIG_FRS3_PASS", "obscured(hunter2)"},
        {"RCLONE_CONFIG_FRS3_KEY_FILE", "/home/p/.ssh/id"},
        {"RCLONE_CONFIG_FRS3_KNOWN_HOSTS_FILE", "/home/p/.ssh/known_hosts"},
    };
    EXPECT_EQ(target.env, expected);
    EXPECT_EQ(target.remote, "frs3:");
    EXPECT_EQ(target.basePath, "/srv/footage");
    EXPECT_EQ(target.binary, std::string(test::RcloneServer::kRclone));
    EXPECT_FALSE(target.configPath);
    EXPECT_TRUE(target.verifyTLS);
    EXPECT_FALSE(target.strictCheck);
    EXPECT_EQ(target.describe().find("hunter2"), std::string::npos);

    // A provider missing from the list: nothing is obscured.
    remoteSetup.provider = "webdav";
    remoteSetup.values = {{"url", "https://me:pw123@dav.example/remote.php"}, {"pass", "plain"}};
    const auto unknown = RcloneRunner::remoteTarget(remoteSetup, {}, {}, std::string(test::RcloneServer::kRclone), marked);
    EXPECT_EQ(unknown.describe().find("pw123"), std::string::npos) << unknown;
    EXPECT_NE(unknown.describe().find("https://me:<redacted>@dav.example/remote.php"), std::string::npos) << unknown;
    EXPECT_EQ(unknown.env.at("RCLONE_CONFIG_FRS3_PASS"), "plain");
    EXPECT_FALSE(unknown.env.contains("RCLONE_CONFIG_FRS3_KNOWN_HOSTS_FILE"));
    EXPECT_EQ(unknown.basePath, "srv/footage");
    // An obscurer that gives nothing leaves the plain value.
    const auto failed = RcloneRunner::remoteTarget(remoteSetup, {}, providers, std::string(test::RcloneServer::kRclone),
                                                   [](const std::string&) { return std::nullopt; });
    EXPECT_EQ(failed.env.at("RCLONE_CONFIG_FRS3_PASS"), "plain");
    // The pilot's own known-hosts file wins.
    remoteSetup.provider = "sftp";
    remoteSetup.values = {{"known_hosts_file", "/etc/ssh/ssh_known_hosts"}};
    EXPECT_EQ(RcloneRunner::remoteTarget(remoteSetup, {}, providers, std::string(test::RcloneServer::kRclone), marked).env.at(
                  "RCLONE_CONFIG_FRS3_KNOWN_HOSTS_FILE"),
              "/etc/ssh/ssh_known_hosts");
}

TEST(RemoteTargetTest, BackendSettingsAndBasePaths) {
    const auto providers = capturedProviders();
    RemoteSetup remoteSetup;
    remoteSetup.provider = "b2";
    remoteSetup.location = "/bucket/folder/";
    remoteSetup.values = {{"account", "0012ab"}};
    const auto b2 = RcloneRunner::remoteTarget(remoteSetup, {{"key", "K001"}}, providers, std::string(test::RcloneServer::kRclone), marked);
    EXPECT_EQ(b2.env.at("RCLONE_CONFIG_FRS3_KEY"), "K001");  // secret, not a password: not obscured
    EXPECT_EQ(b2.env.at("RCLONE_CONFIG_FRS3_NO_CHECK_BUCKET"), "true");
    EXPECT_EQ(b2.env.at("RCLONE_CONFIG_FRS3_CHUNK_SIZE"), "96M");
    EXPECT_EQ(b2.env.at("RCLONE_CONFIG_FRS3_UPLOAD_CONCURRENCY"), "4");
    EXPECT_EQ(b2.basePath, "bucket/folder");
    EXPECT_EQ(b2.path("x/y.MP4"), "frs3:bucket/folder/x/y.MP4");

    remoteSetup.provider = "azureblob";
    const auto azure = RcloneRunner::remoteTarget(remoteSetup, {}, providers, std::string(test::RcloneServer::kRclone), marked);
    EXPECT_EQ(azure.env.at("RCLONE_CONFIG_FRS3_NO_CHECK_BUCKET"), "true");
    EXPECT_FALSE(azure.env.contains("RCLONE_CONFIG_FRS3_CHUNK_SIZE"));

    const std::tuple<const char*, const char*, const char*> bases[] = {
        {"ftp", "/in/", "/in"}, {"sftp", "/in/", "/in"}, {"webdav", "/in/", "in"}, {"smb", "//share/a//", "share/a"},
        {"ftp", "/", ""},       {"webdav", "/", ""},     {"sftp", "rel/", "rel"},
    };
    for (const auto& [provider, location, base] : bases) {
        remoteSetup.provider = provider;
        remoteSetup.location = location;
        EXPECT_EQ(RcloneRunner::remoteTarget(remoteSetup, {}, providers, std::string(test::RcloneServer::kRclone), marked).basePath, base)
            << provider << " " << location;
    }
}

TEST(RemoteTargetTest, ObscuringHandsTheSecretOverOnStandardInput) {
    const auto obscured = RcloneRunner::obscure("pass word \u00fc", std::string(test::RcloneServer::kRclone));
    ASSERT_TRUE(obscured);
    EXPECT_EQ(obscured->find("pass"), std::string::npos);
    // The obscured text may begin with "-" (one time in 64): after "--" it is
    // not read as an option.
    const auto revealed =
        ProcessRunner::run(std::string(test::RcloneServer::kRclone), {"reveal", "--", *obscured}, 10);
    EXPECT_EQ(revealed.stdoutText, "pass word \u00fc\n");
    // rclone reads one line: a value with a line break cannot be obscured whole.
    EXPECT_FALSE(RcloneRunner::obscure("two\nlines", std::string(test::RcloneServer::kRclone)));
    EXPECT_FALSE(RcloneRunner::obscure("x", "/nonexistent/rclone"));
}

TEST(RemoteSecretsTest, SecretsLiveInTheStoreUnderTheirServer) {
    test::TempFolder support;
    FileSecretStore store(support / "secrets.json");
    RemoteSetup nas;
    nas.provider = "sftp";
    nas.location = "/srv/footage/2024";
    nas.values = {{"host", "nas.local"}, {"user", "pilot"}, {"port", "2222"}};
    EXPECT_EQ(RemoteSecrets::account(nas), "remote:sftp:pilot@nas.local:2222:srv");

    RemoteSetup other = nas;
    other.values["host"] = "backup.local";
    RemoteSetup dav;
    dav.provider = "webdav";
    dav.location = "///";
    dav.values = {{"url", "https://me:pw@dav.example:8443/remote.php"}};
    EXPECT_EQ(RemoteSecrets::account(dav), "remote:webdav:dav.example:8443:///");
    RemoteSetup bucket;
    bucket.location = "media/cards";
    bucket.values = {{"account", "0012ab"}};
    EXPECT_EQ(RemoteSecrets::account(bucket), "remote:b2:0012ab:media");

    EXPECT_TRUE(RemoteSecrets::save(store, {{"pass", "n\"as"}, {"key_file_pass", "\u00fc"}}, nas));
    EXPECT_TRUE(RemoteSecrets::save(store, {{"pass", "backup"}}, other));
    EXPECT_EQ(S3Keychain::get(store, RemoteSecrets::account(nas)), "{\"key_file_pass\":\"\\u00fc\",\"pass\":\"n\\\"as\"}");
    EXPECT_EQ(RemoteSecrets::load(store, nas),
              (std::map<std::string, std::string>{{"pass", "n\"as"}, {"key_file_pass", "\u00fc"}}));
    EXPECT_EQ(RemoteSecrets::load(store, other), (std::map<std::string, std::string>{{"pass", "backup"}}));

    EXPECT_TRUE(RemoteSecrets::save(store, {}, nas));
    EXPECT_EQ(S3Keychain::get(store, RemoteSecrets::account(nas)), "{}");
    EXPECT_TRUE(RemoteSecrets::load(store, nas).empty());
    EXPECT_TRUE(RemoteSecrets::load(store, dav).empty());
    for (const char* stored : {"{\"pass\": 3}", "not json", "[\"pass\"]"}) {
        ASSERT_TRUE(S3Keychain::set(store, RemoteSecrets::account(nas), stored));
        EXPECT_TRUE(RemoteSecrets::load(store, nas).empty()) << stored;
    }
}

TEST(S3PresetTest, TheServicesOnOffer) {
    const auto& all = S3Preset::all();
    std::vector<std::string> names;
    for (const auto& p : all) {
        names.push_back(p.name);
        EXPECT_TRUE(p.pathStyle) << p.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Brantwell S3 (studio network)", "Brantwell S3 (internet)",
                                               "Backblaze B2 (S3 API)", "Wasabi", "Cloudflare R2",
                                               "MinIO / self-hosted"}));
    EXPECT_TRUE(all[0].endpoint.starts_with("http://") && all[0].endpoint.ends_with(":8333"));
    EXPECT_TRUE(all[1].endpoint.starts_with("https://"));
    EXPECT_EQ(all[2].region, "us-west-004");
    EXPECT_NE(all[2].endpoint.find("us-west-004"), std::string::npos);
    EXPECT_EQ(all[3].region, "us-west-1");
    EXPECT_NE(all[4].endpoint.find("<account-id>"), std::string::npos);
    EXPECT_EQ(all[4].region, "auto");
    EXPECT_EQ(all[4].note, "Replace <account-id> with yours.");
    EXPECT_TRUE(all[5].endpoint.starts_with("http://") && all[5].endpoint.ends_with(":9000"));
    EXPECT_EQ(all[1].note, "");
}
