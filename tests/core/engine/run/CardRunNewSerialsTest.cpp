// New serials found on a card: the questions, the registrations and skips,
// and the registry drops pushed to the destination with the real rclone
// (a local folder and the loopback S3 server).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cards/CardRole.hpp"
#include "core/engine/RunFixture.hpp"
#include "destinations/RcloneRunner.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/RegistryDB.hpp"
#include "metadata/ExifToolReading.hpp"
#include "support/MediaFixtures.hpp"
#include "support/S3TestServer.hpp"
#include "foundation/ProcessRunner.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::RunHome;

// The pushing tests start the program at this path and do not skip themselves when it is absent.
const std::string kRclone = "/usr/bin/rclone";

// The pilot: the answers given in order; once they run out, every question
// expires as the prompts interface reports it (a skip "timeout").
class AnsweringPilot : public test::FakePrompts {
public:
    // Answers are picked by position and not removed. The position is the length of
    // serialQuestions, so clearing that list also starts the answers again from the first.
    std::vector<NewSerialAnswer> answers;
    std::vector<std::string> serialQuestions;  // "card serial timeout"

    using FakePrompts::ask;
    // The question is recorded before the answer is chosen, so the first one makes the size 1 and
    // takes answers[0]. With three answers, the fourth question finds size 4 and times out. The
    // using-declaration above keeps the other ask overloads visible, which this override would
    // otherwise hide.
    NewSerialAnswer ask(const question::NewSerial& q, double timeout) override {
        serialQuestions.push_back(q.card + " " + q.evidence.serial + " " + std::to_string(int(timeout)));
        if (serialQuestions.size() <= answers.size()) return answers[serialQuestions.size() - 1];
        return NewSerialSkip{"timeout"};
    }
};

// The model text here is the one expected again in the skip record, "Avata 2".
std::string cameraMessage(std::string_view serial) {
    return test::pbBytes(5, serial) + test::pbBytes(10, "Avata 2");
}

// The fields are filled by position: key, shortcode, fleet ID, description, lane, model, make. The
// fleet ID is text, so "07" keeps its zero, and the description stays "Avata 2 #7" whatever ID is
// passed.
NewSerialResponse response(const std::string& key, const std::string& fleetID = "07",
                           const std::string& lane = "fpv") {
    return {key, "av2", fleetID, "Avata 2 #7", lane, "Avata 2", "DJI"};
}

// One pilot, registry and card run over a temporary home. Members are initialised in the order
// they are declared, so home must stay first and db before store, because the later initialisers
// use them. The session and the run are made in the constructor body, once preferences and
// settings are ready.
struct SerialRig {
    RunHome home;
    std::shared_ptr<RegistryDB> db = RegistryDB::inMemory();
    // A registration is looked for in two places: the in-memory db, and the overlay path, which
    // the serial_registered record must name.
    std::shared_ptr<FleetRegistryStore> store = std::make_shared<FleetRegistryStore>(
        home.tree / "system.zsh", home.tree / "support/fleet-registry-overlay.zsh", std::nullopt, db, "pilot_1",
        test::fixedClock());
    std::shared_ptr<AnsweringPilot> pilot = std::make_shared<AnsweringPilot>();
    fs::path drops = home.tree / "support/registry-drops";
    std::shared_ptr<CardSession> session;
    std::shared_ptr<CardRun> run;

    // Without a target the run has no destination, and drops can only wait in the local folder.
    // The options let a test shorten the push timeout.
    explicit SerialRig(bool share, std::optional<RcloneTarget> target = std::nullopt, CardRun::Options options = {}) {
        EXPECT_TRUE(home.prefs().save(JSONObject{{"show_card_preview", false}, {"registry_share", share}}));
        home.tree.folder("Volumes/SD1/DCIM");
        EngineSettings settings = home.settings();
        settings.rclone = std::move(target);
        // This host name ends up in the drop file names and in the record's host field, so the
        // expected names below depend on it.
        settings.hostname = "studio-mac";
        session = home.session(home.tree / "Volumes/SD1", std::nullopt, settings);
        run = std::make_shared<CardRun>(session, pilot, home.services, store,
                                        SkipCacheStore(home.tree / "support/serial-skip-cache.json",
                                                       test::fixedClock()),
                                        RegistryDropQueue(drops, test::fixedClock()), home.prefs(), nullptr,
                                        std::move(options));
    }

    // A staged DCIM folder with one clip per serial, in that order.
    std::string staged(const std::vector<std::string>& serials) {
        // The path has the card's name in it, SD1, which the questions are expected to show.
        const std::string root = home.tree / "staging/SD1/DCIM";
        for (std::size_t i = 0; i < serials.size(); ++i) {
            char name[48];
            // Numbering starts at 1 with four digits, so the first serial goes into DJI_0001.MP4
            // and sorting by name keeps the order of the serials. The tests rely on that order for
            // the questions.
            std::snprintf(name, sizeof name, "100MEDIA/DJI_%04zu.MP4", i + 1);
            // The serial is written into the clip's mdat payload and not into its name, so it has
            // to be read from the file's content.
            home.tree.file("staging/SD1/DCIM/" + std::string(name),
                           test::mp4WithMdat(test::mdatPayload(cameraMessage(serials[i]))));
        }
        return root;
    }

    // Runs the questions for a card whose device is not registered yet. The "SERIAL" in the role
    // is not what the pilot is asked about: the expected questions name the serials inside the
    // clips. NoExifTool leaves those clips as the source of the serials.
    void ask(const std::string& root) {
        CardRole role;
        role.lane = "fpv";
        role.step = "serial_registry";
        role.unregisteredSN = "SERIAL";
        run->devices().askNewSerials({root}, role, NoExifTool());
    }

    // Whatever is still waiting locally; a file that was pushed has left this list.
    std::vector<std::string> dropFiles() const { return test::filesBelow(drops); }
};

// Serials counted from 1 with five digits at the end: serials(7) runs from 1581F6Z0000001 to
// 1581F6Z0000007. The first is also the literal used by the registration tests.
std::vector<std::string> serials(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) {
        char s[32];
        std::snprintf(s, sizeof s, "1581F6Z00%05d", i);
        out.push_back(s);
    }
    return out;
}

TEST(CardRunNewSerials, SevenNewSerialsAskFiveAndTheRestWaitForALaterCard) {
    SerialRig rig(false);
    const std::vector<std::string> found = serials(7);
    const std::string root = rig.staged(found);
    ASSERT_FALSE(found.empty());
    // Three answers for five questions: found[0] is registered, found[1] skipped, found[2] called
    // already registered, and found[3] and found[4] run into the timeout. found[5] and found[6]
    // are beyond the limit of five and get no question at all.
    rig.pilot->answers = {NewSerialRegister{response(found[0])}, NewSerialSkip{"not ours"},
                          NewSerialAlreadyRegistered{}};
    rig.ask(root);

    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) expected.push_back("SD1 " + found[i] + " 300");
    EXPECT_EQ(rig.pilot->serialQuestions, expected);

    // The registration, in the registry at once, with its line and record.
    EXPECT_EQ(rig.db->entries().at(found[0]), (RegistryEntry{"av2", "07", "Avata 2 #7", "fpv"}));
    EXPECT_TRUE(rig.home.events.logged("\u2713 Registered " + found[0] +
                                           " \u2192 av2.07 (fpv) \u2014 takes effect starting with the next card",
                                       "ok"))
        << ::testing::PrintToString(rig.home.events.logTexts());
    const auto registered = RunHome::named(*rig.session, "serial_registered");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].getString("serial"), found[0]);
    // The registry entry above keeps the text "07", while the record turns it into 7.
    EXPECT_EQ(registered[0].getInt("fleet_id"), 7) << "a decimal fleet ID is a number in the record";
    EXPECT_EQ(registered[0].getString("overlay"), (rig.home.tree / "support/fleet-registry-overlay.zsh").string());

    // The pilot's skip and the two questions that expired are skips, in UTC;
    // the device the pilot said is registered is left alone.
    const JSONObject cache = JSONFileStore(rig.home.tree / "support/serial-skip-cache.json").load();
    const JSONObject skipped = *cache.getObject("skipped");
    // found[2] is missing because "already registered" is not a skip, and found[5] and found[6]
    // because an unasked serial must not be cached as skipped.
    EXPECT_EQ(skipped.keys(), (std::vector<std::string>{found[1], found[3], found[4]}));
    EXPECT_EQ(skipped.getObject(found[3])->dumps(),
              R"({"when": "2024-03-05T13:07:09Z", "reason": "timeout", "model": "Avata 2", "card": "SD1"})");
    EXPECT_EQ(skipped.getObject(found[1])->getString("reason"), "not ours");
    std::vector<std::string> skipEvents;
    for (const JSONObject& r : RunHome::named(*rig.session, "serial_onboard_skipped"))
        skipEvents.push_back(*r.getString("serial") + " " + *r.getString("reason"));
    EXPECT_EQ(skipEvents, (std::vector<std::string>{found[1] + " not ours", found[3] + " timeout",
                                                    found[4] + " timeout"}));
    EXPECT_TRUE(rig.dropFiles().empty()) << "the fleet is not shared";

    // The next card with the same clips: registered and skipped serials are
    // not asked again; the one the pilot called registered and the two that
    // were never asked are.
    rig.pilot->serialQuestions.clear();
    // Clearing the questions has also rewound the pilot's answers, so the first question of this
    // round, about found[2], is answered with the response for found[0]. That is why the check
    // after it looks at the questions alone.
    rig.ask(root);
    // found[0] is held back by the registry, and found[1], found[3] and found[4] by the skip
    // cache. The three that remain fit within the limit of five.
    EXPECT_EQ(rig.pilot->serialQuestions,
              (std::vector<std::string>{"SD1 " + found[2] + " 300", "SD1 " + found[5] + " 300",
                                        "SD1 " + found[6] + " 300"}));
}

TEST(CardRunNewSerials, WhatARegistrationFilesDependsOnSharingAndTheDestination) {
    struct Case {
        const char* name;
        bool share;
        bool target;
        std::string lane;
        bool registered;
        std::size_t dropsLeft;   // in the local drop folder afterwards
        std::size_t pushedFiles; // in the destination's RegistryDrop
        std::string line;        // a log line that must be there ("" for none about the push)
    };
    // A shared registration makes one drop, which either stays local for want of a destination or
    // moves there. The refused row has sharing and a destination too, so its zeros show that a bad
    // lane stops everything before a drop is made.
    const std::vector<Case> cases{
        {"not shared", false, true, "fpv", true, 0, 0, ""},
        {"shared, no destination", true, false, "fpv", true, 1, 0, ""},
        {"shared and pushed", true, true, "fpv", true, 0, 1, ""},
        {"refused", true, true, "drone", false, 0, 0,
         "Warning: could not register 1581F6Z0000001: Lane must be one of: 360, fpv, photographer, pilot."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the rig so that it is destroyed after it: the folder outlives the run
        // that pushes into it.
        test::TempFolder dest;
        SerialRig rig(c.share, c.target ? std::optional(RcloneRunner::localTarget(kRclone, dest.path()))
                                        : std::nullopt);
        // Goes straight to the registration, without staged clips or a question to the pilot.
        rig.run->devices().registerSerial(response("1581F6Z0000001", "07", c.lane));

        EXPECT_EQ(rig.db->entries().contains("1581F6Z0000001"), c.registered);
        EXPECT_EQ(RunHome::named(*rig.session, "serial_registered").size(), c.registered ? 1u : 0u);
        EXPECT_EQ(rig.dropFiles().size(), c.dropsLeft);
        EXPECT_EQ(test::filesBelow(dest / "RegistryDrop").size(), c.pushedFiles);
        // One event covers a whole push, not one file. The file count can stand in for it here
        // because a case pushes at most one.
        EXPECT_EQ(RunHome::named(*rig.session, "registry_drop_pushed").size(), c.pushedFiles);
        if (!c.line.empty()) {
            EXPECT_TRUE(rig.home.events.logged(c.line, "info")) << ::testing::PrintToString(rig.home.events.logTexts());
        }
        // No case here has a failing push, so its message must not appear, not even where the drop
        // stays local because there is no destination.
        for (const std::string& line : rig.home.events.logTexts())
            EXPECT_EQ(line.find("queued locally"), std::string::npos) << line;
    }
}

TEST(CardRunNewSerials, TheDropRecordTravelsWholeToAFolderDestination) {
    test::TempFolder dest;
    SerialRig rig(true, RcloneRunner::localTarget(kRclone, dest.path()));
    // A clock drop waiting from earlier goes along with the registration.
    rig.home.tree.file("support/registry-drops/clock-drop-FC3582-20240305T120000Z-studio-mac.json", "{}");
    // A file that is not a drop must neither travel nor be deleted when the queue is emptied.
    rig.home.tree.file("support/registry-drops/notes.txt", "not a drop");
    rig.run->devices().registerSerial(response("1581F6Z0000001", "07"));

    const std::vector<std::string> pushed = test::filesBelow(dest / "RegistryDrop");
    // The order matters: pushed[1] below is taken to be the registration, which sorts after the
    // clock drop. Its time comes from the fixed clock, 13:07:09 UTC.
    ASSERT_EQ(pushed, (std::vector<std::string>{"clock-drop-FC3582-20240305T120000Z-studio-mac.json",
                                                "registry-drop-1581F6Z0000001-20240305T130709Z-studio-mac.json"}));
    EXPECT_EQ(rig.dropFiles(), std::vector<std::string>{"notes.txt"}) << "only .json files are moved";
    const auto record = JSONValue::parse(test::readFile(dest / "RegistryDrop" / pushed[1]));
    ASSERT_TRUE(record && record->objectValue());
    const JSONObject& r = *record->objectValue();
    // Compares the order of the keys as well as their presence, so a field added or moved in the
    // record shows up here.
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"key", "value", "shortcode", "fleet_id", "description", "lane",
                                                  "serial", "model", "make", "registered_at", "registered_by",
                                                  "host", "app_version"}));
    // The value joins shortcode, fleet ID, description and lane with bars and keeps the ID as
    // typed, "07", beside the numeric fleet_id of 7.
    EXPECT_EQ(r.getString("value"), "av2|07|Avata 2 #7|fpv");
    EXPECT_EQ(r.getInt("fleet_id"), 7);
    EXPECT_EQ(r.getString("host"), "studio-mac");
    const auto pushes = RunHome::named(*rig.session, "registry_drop_pushed");
    ASSERT_EQ(pushes.size(), 1u);
    // The waiting clock drop is counted with the new registration, in a single event.
    EXPECT_EQ(pushes[0].getInt("count"), 2);
}

TEST(CardRunNewSerials, AFailedPushKeepsTheDropsForTheNextRun) {
    test::TempFolder dest;
    // The destination's folder cannot be made: a file stands where it goes.
    dest.file("blocked", "a file");
    // The target is the path of the file itself, so rclone cannot create RegistryDrop beneath it
    // and the push fails without any network.
    SerialRig rig(true, RcloneRunner::localTarget(kRclone, dest / "blocked"), {.dropPushTimeout = 60});
    rig.run->devices().registerSerial(response("1581F6Z0000001"));

    EXPECT_TRUE(rig.home.events.logged("Registry drop(s) queued locally (push failed)", "info"))
        << ::testing::PrintToString(rig.home.events.logTexts());
    // A drop leaves the local folder only after a successful push, so exactly the one just filed
    // must still be here.
    EXPECT_EQ(rig.dropFiles().size(), 1u);
    EXPECT_TRUE(RunHome::named(*rig.session, "registry_drop_pushed").empty());

    // The run's closing push, once the destination is reachable, moves it.
    fs::remove(dest / "blocked");
    // The same run is used again, so an earlier failure must not stop later pushes. With the file
    // gone, rclone can create the folder and RegistryDrop inside it.
    rig.run->devices().pushRegistryDrops();
    EXPECT_TRUE(rig.dropFiles().empty());
    EXPECT_EQ(test::filesBelow(dest / "blocked/RegistryDrop").size(), 1u);
}

TEST(CardRunNewSerials, TheDropRecordsFleetIDIsANumberOnlyWhenItReadsAsOne) {
    struct Case {
        std::string fleetID;
        JSONValue expected;
    };
    // The whole text has to be a signed integer that fits in 64 bits. "07" loses its zero and
    // "+12" its sign, while "A1", the empty text and "1 " with its trailing space stay strings
    // exactly as given.
    const std::vector<Case> cases{
        {"07", JSONValue(7)},
        {"+12", JSONValue(12)},
        {"-3", JSONValue(-3)},
        {"A1", JSONValue("A1")},
        {"", JSONValue("")},
        {"99999999999999999999", JSONValue("99999999999999999999")},  // beyond 64 bits
        {"1 ", JSONValue("1 ")},
    };
    for (const Case& c : cases) {
        // The record is built from its arguments alone, with time, pilot, host and app version
        // passed in, so no rig is needed.
        const JSONObject record =
            CardDevices::registrationRecord(response("SN", c.fleetID), "2024-03-05T13:07:09Z", "p", "h", "1.0");
        EXPECT_EQ(*record.get("fleet_id"), c.expected) << c.fleetID;
    }
}

// Shares one loopback S3 server among the tests of this suite. It is started before the first test
// and stopped after the last, and target() reads its address, so target() can be called only in
// between.
class CardRunNewSerialsS3 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // rclone 1.60's S3 back-end refuses to start when this is set here.
        ::unsetenv("AWS_CA_BUNDLE");
        // The bucket is created with the server and must have the name that target() uses.
        server_ = std::make_unique<test::S3TestServer>(std::vector<std::string>{"footage"});
    }
    static void TearDownTestSuite() { server_.reset(); }
    // Builds a new but equal target on each call, so a test can give one to the rig and use
    // another to look into the bucket.
    static RcloneTarget target() {
        S3Config c;
        c.endpoint = server_->endpoint();
        c.bucket = "footage";
        c.prefix = "fleet";
        c.accessKey = test::S3TestServer::kAccessKey;
        return *RcloneRunner::s3Target(c, false, test::S3TestServer::kSecretKey, kRclone);
    }
    static std::unique_ptr<test::S3TestServer> server_;
};
// A static data member that is not inline needs this one definition outside the class.
std::unique_ptr<test::S3TestServer> CardRunNewSerialsS3::server_;

TEST_F(CardRunNewSerialsS3, ARegistrationIsPushedIntoTheBucket) {
    SerialRig rig(true, target());
    rig.run->devices().registerSerial(response("1581F6Z0000001"));

    EXPECT_TRUE(rig.dropFiles().empty()) << ::testing::PrintToString(rig.home.events.logTexts());
    const RcloneTarget t = target();
    ProcessOptions options;
    // The listing is a separate rclone process, so it needs the target's own environment to reach
    // the same server.
    options.environment = RcloneRunner::environment(t);
    const ProcessResult listed = ProcessRunner::run(t.binary, {"lsf", t.path("RegistryDrop")}, 60, options);
    ASSERT_TRUE(listed.ok()) << listed.stderrText;
    // lsf prints one name per line, so comparing the whole output also proves that nothing else
    // lies in the folder.
    EXPECT_EQ(listed.stdoutText, "registry-drop-1581F6Z0000001-20240305T130709Z-studio-mac.json\n");
    const auto pushes = RunHome::named(*rig.session, "registry_drop_pushed");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].getInt("count"), 1);
}

}  // namespace
}  // namespace ferrow
