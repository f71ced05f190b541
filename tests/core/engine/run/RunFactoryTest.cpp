// The run factory shared by the application and the engine driver.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "destinations/S3Keychain.hpp"
#include "destinations/UploadConfig.hpp"
#include "engine/run/CardRun.hpp"
#include "cards/CardNaming.hpp"
#include "engine/run/RunFactory.hpp"
#include "foundation/JSONFileStore.hpp"
#include "platform/FileSecretStore.hpp"
#include "platform/SilentServices.hpp"
#include "support/TempFolder.hpp"
#include "engine/records/EngineEvent.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// Answers for the pilot at once: the grace period is not cancelled and a new serial is skipped.
// The using declaration keeps the other ask overloads visible, which the override would otherwise
// hide by name.
class NoQuestions : public SessionPrompts {
public:
    bool graceCancelled(double) override { return false; }
    using SessionPrompts::ask;
    NewSerialAnswer ask(const question::NewSerial&, double) override { return NewSerialSkip{"test"}; }
};

// Builds factories that work inside a temporary folder and records what they call back. Those
// callbacks point to this fixture, so it must outlive its factories. A change to tools shows at
// the next lookup, but naming is read when factory() is called and has to be set before that.
struct Fixture {
    test::TempFolder t;
    std::map<std::string, std::string> tools{{"rsync", "/usr/bin/rsync"}, {"rclone", "/usr/bin/rclone"}};
    int rsyncMissing = 0;
    bool naming = false;
    std::vector<std::string> promptKeys, eventKeys;

    RunFactory factory() {
        RunFactory::Setup s;
        s.support = t / "support";
        s.logs = t / "logs";
        s.staging = t / "support/staging";
        s.appVersion = "9.9.9";
        s.pilotID = [] { return "P1"; };
        // A name erased from tools is reported as not found, which is how a test takes rsync or
        // rclone away.
        s.locate = [this](std::string_view name) -> std::optional<std::string> {
            const auto it = tools.find(std::string(name));
            if (it == tools.end()) return std::nullopt;
            return it->second;
        };
        // The configuration is ignored and a target is always returned, so a run without one
        // cannot owe that to its preferences.
        s.target = [](const UploadConfig&, const std::string& rclone) {
            return std::optional<RcloneTarget>(RcloneTarget{.binary = rclone, .remote = ":local:", .basePath = "/dest"});
        };
        s.rsyncMissing = [this] { ++rsyncMissing; };
        s.naming = naming;
        s.mountedNames = [] { return std::vector<std::string>{"TF64_A3S.2"}; };
        s.services = std::make_shared<SilentServices>();
        // Notes the key that prompts are requested under, so a test can compare it with the lane
        // key and see whether a run got this far.
        s.prompts = [this](const std::string& key, std::shared_ptr<GraceGate>) {
            promptKeys.push_back(key);
            return std::make_shared<NoQuestions>();
        };
        s.events = [this](const std::string& key) -> CardSession::Sink {
            eventKeys.push_back(key);
            return [](const EngineEvent&) {};
        };
        return RunFactory(std::move(s));
    }
};

TEST(RunFactory, WithoutRsyncNoRunIsMadeAndTheAppIsTold) {
    Fixture f;
    f.tools.erase("rsync");
    // The check for rsync comes before the prompts and the log folder: make returns null, reports
    // the lack once and leaves no trace on disk.
    EXPECT_EQ(f.factory().make((f.t / "CARD").string(), std::make_shared<GraceGate>(), std::nullopt), nullptr);
    EXPECT_EQ(f.rsyncMissing, 1);
    EXPECT_TRUE(f.promptKeys.empty());
    EXPECT_FALSE(fs::exists(f.t / "logs")) << "nothing was built";
}

// One key serves as lane key, prompt key and event key. Without a folder card name it is the last
// part of the path, so Volumes/CARD_A gives CARD_A; with one, the name wins over the path, so
// footage runs as FLD_MAC.1.
TEST(RunFactory, TheCardKeyIsTheFolderCardNameElseTheVolumeName) {
    Fixture f;
    f.t.file("support/prefs.json", R"({"upload_method": "local_folder", "verify_copy": "false",
                                        "skip_pass2_photographer": true})");
    const RunFactory factory = f.factory();
    const auto mounted = factory.make((f.t / "Volumes/CARD_A").string(), std::make_shared<GraceGate>(), std::nullopt);
    ASSERT_NE(mounted, nullptr);
    EXPECT_EQ(mounted->options().laneKey, "CARD_A");
    EXPECT_EQ(mounted->session()->settings().rsync, "/usr/bin/rsync");
    EXPECT_EQ(mounted->session()->settings().pilotID, "P1");
    // A value of another JSON type counts as absent: the default applies.
    EXPECT_TRUE(mounted->session()->settings().verifyCopy);
    // This preference is a real JSON boolean and is taken as given, unlike verify_copy, whose
    // "false" is a string.
    EXPECT_TRUE(mounted->session()->settings().skipPass2Photographer);
    EXPECT_TRUE(mounted->session()->settings().perFileRouting);
    ASSERT_TRUE(mounted->session()->settings().rclone);
    EXPECT_FALSE(mounted->session()->settings().uploadLabel.empty());

    const auto folder = factory.make((f.t / "footage").string(), std::make_shared<GraceGate>(), "FLD_MAC.1");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->options().laneKey, "FLD_MAC.1");
    EXPECT_EQ(f.promptKeys, (std::vector<std::string>{"CARD_A", "FLD_MAC.1"}));
    // Equal lists mean that each run asked for its prompts and its events once, under the same key
    // and in the same order.
    EXPECT_EQ(f.eventKeys, f.promptKeys);

    // Without rclone: no target and no label.
    f.tools.erase("rclone");
    // Only rsync is required: a run is still made without rclone.
    const auto noRclone = f.factory().make((f.t / "Volumes/CARD_B").string(), std::make_shared<GraceGate>(), std::nullopt);
    ASSERT_NE(noRclone, nullptr);
    EXPECT_FALSE(noRclone->session()->settings().rclone);
    EXPECT_EQ(noRclone->session()->settings().uploadLabel, "");
}

// Each card stages on the cache drive the preferences name when it starts;
// a change made while a card runs applies from the next card.
TEST(RunFactory, EachCardStagesOnTheCacheDriveChosenWhenItStarts) {
    Fixture f;
    const fs::path area = f.t.folder("Cache");
    f.t.file("support/prefs.json", JSONObject{{"upload_method", "local_folder"}, {"storage_area", area.string()}}.dumps());
    // One factory makes both runs, so the second can see the rewritten preferences only if make
    // reads the file each time.
    const RunFactory factory = f.factory();
    const auto first = factory.make((f.t / "Volumes/CARD_A").string(), std::make_shared<GraceGate>(), std::nullopt);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->session()->settings().stagingRoot, area / ".ferrow-staging");
    EXPECT_FALSE(first->session()->settings().localRepoMissing);

    // Keeping copies with the area gone from the preferences and no older
    // folder: the next card is refused with the drive's name, and stages
    // internally meanwhile.
    f.t.file("support/prefs.json", JSONObject{{"upload_method", "local_folder"}, {"local_repo_enabled", true}}.dumps());
    const auto second = factory.make((f.t / "Volumes/CARD_B").string(), std::make_shared<GraceGate>(), std::nullopt);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->session()->settings().stagingRoot, f.t / "support/staging");
    EXPECT_EQ(second->session()->settings().localRepoMissing, std::optional<std::string>("the cache drive"));
    // Checked again after the second make, when settings shared between the runs would show the
    // change.
    EXPECT_EQ(first->session()->settings().stagingRoot, area / ".ferrow-staging") << "a running card keeps its drive";
}

// One S3 configuration is tried four times while only the sandbox flag and the stored secret
// change. The order matters: the case with no secret has to run before anything is stored under
// AK.
TEST(RunFactory, TheApplicationsTargetIsTheFakeBucketInASandboxAndNeedsASecretForS3) {
    test::TempFolder t;
    const fs::path support = t / "support";
    FileSecretStore secrets(t / "secrets.json");

    UploadConfig s3 = UploadConfig::from(JSONObject{{"upload_method", "s3_custom"},
                                                    {"s3", JSONObject{{"endpoint", "http://127.0.0.1:9"},
                                                                      {"bucket", "footage"},
                                                                      {"access_key", "AK"}}}});
    const auto sandboxed = RunFactory::appTarget(s3, "/usr/bin/rclone", true, support, &secrets);
    // In the sandbox the S3 settings are set aside and no secret is needed. The target is a folder
    // below support, which exists by the time the call returns.
    ASSERT_TRUE(sandboxed);
    EXPECT_EQ(sandboxed->remote, ":local:");
    EXPECT_EQ(fs::path(sandboxed->basePath), support / "fake-bucket");
    EXPECT_TRUE(fs::is_directory(support / "fake-bucket"));

    EXPECT_FALSE(RunFactory::appTarget(s3, "/usr/bin/rclone", false, support, &secrets)) << "no secret";
    // The secret is filed under AK, the access key the configuration names. Storing an empty one
    // succeeds, so it is appTarget that turns it down.
    ASSERT_TRUE(S3Keychain::set(secrets, "AK", ""));
    EXPECT_FALSE(RunFactory::appTarget(s3, "/usr/bin/rclone", false, support, &secrets)) << "an empty secret";
    ASSERT_TRUE(S3Keychain::set(secrets, "AK", "SECRET"));
    const auto real = RunFactory::appTarget(s3, "/usr/bin/rclone", false, support, &secrets);
    ASSERT_TRUE(real);
    // Searches by value alone, so the test does not depend on the name of the variable.
    EXPECT_NE(std::find_if(real->env.begin(), real->env.end(), [](const auto& kv) { return kv.second == "SECRET"; }),
              real->env.end())
        << "the secret reaches rclone through its environment";

    // rclone is given in both calls below, so the refusal comes from the configuration: one names
    // the local folder method but no folder, the other is empty.
    const UploadConfig emptyFolder = UploadConfig::from(JSONObject{{"upload_method", "local_folder"}});
    EXPECT_FALSE(RunFactory::appTarget(emptyFolder, "/usr/bin/rclone", false, support, &secrets));
    EXPECT_FALSE(RunFactory::appTarget(UploadConfig::from(JSONObject{}), "/usr/bin/rclone", false, support, &secrets));
}

TEST(RunFactory, CardNamingOnlyWhenAskedAndNeverForAFolderCard) {
    Fixture f;
    f.t.file("support/prefs.json", R"({"upload_method": "local_folder"})");
    const auto volume = (f.t / "Volumes/CARD_A").string();
    EXPECT_FALSE(f.factory().make(volume, std::make_shared<GraceGate>(), std::nullopt)->session()->settings().naming);

    // The factory used above has already read the flag, so a new one is built for the change to
    // count.
    f.naming = true;
    const RunFactory factory = f.factory();
    const auto run = factory.make(volume, std::make_shared<GraceGate>(), std::nullopt);
    ASSERT_TRUE(run->session()->settings().naming);
    // This refers into the session's settings, so the run is held in a variable for as long as it
    // is read.
    const NamingEnvironment& naming = *run->session()->settings().naming;
    EXPECT_TRUE(naming.requireRemovable);
    EXPECT_EQ(naming.mountedNames(), (std::vector<std::string>{"TF64_A3S.2"}));
    // Only preferences were written to the support folder, so the codes are not compared; the
    // lookup just must not throw.
    EXPECT_NO_THROW((void)naming.registryCodes());
    // The same factory has naming switched on, so the folder card name alone turns it off here.
    EXPECT_FALSE(factory.make((f.t / "footage").string(), std::make_shared<GraceGate>(), "FLD_MAC.1")
                     ->session()->settings().naming);
}

// Four entries give two codes. c-key drops out because its shortcode is empty, and a-key and b-key
// share av2, so one of them has to go. a3s comes before av2 because the digit 3 sorts before the
// letter v.
TEST(RunFactory, RegistryCodesOnePerShortcodeSmallestKeyFirstSortedByShortcode) {
    FleetRegistryMap registry;
    // Entered ahead of a-key, so keeping whichever entry came first would give the wrong label.
    registry["b-key"] = RegistryEntry{.shortcode = "av2", .fleetID = "1", .description = "Avata 2 (FPV goggles)"};
    registry["a-key"] = RegistryEntry{.shortcode = "av2", .fleetID = "2", .description = "Avata 2 first"};
    registry["c-key"] = RegistryEntry{.shortcode = "", .fleetID = "3", .description = "No code"};
    registry["d-key"] = RegistryEntry{.shortcode = "a3s", .fleetID = "1", .description = "Air 3S"};
    const std::vector<NameCodeChoice> codes = RunFactory::registryCodes(registry);
    // Stops the test on a wrong count, since the indexing below would otherwise run past the end.
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0].shortcode, "a3s");
    // The label joins the shortcode and the description of the entry that was kept, so it also
    // shows which of two rivals won.
    EXPECT_EQ(codes[0].label, "a3s — Air 3S");
    EXPECT_EQ(codes[0].code, CardNaming::code("a3s"));
    EXPECT_EQ(codes[1].label, "av2 — Avata 2 first");  // "a-key" sorts before "b-key"
}

}  // namespace
}  // namespace ferrow
