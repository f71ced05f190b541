#include "platform/ProcessSystemServices.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "platform/SpeechQueue.hpp"
#include "foundation/UnicodeText.hpp"
#include "platform/DesktopNotifier.hpp"
#include "platform/DiskService.hpp"
#include "support/PrivateBus.hpp"
#include "support/Requirement.hpp"
#include "support/StandInDiskService.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"
#include "support/StandInTool.hpp"
#include "support/TmpfsMount.hpp"

namespace ferrow {
namespace {

using test::eventually;
using test::TempFolder;
using test::StandInTool;
using Args = std::vector<std::vector<std::string>>;

// A fake machine: a mount table kept in a mountinfo file that the stand-in
// tools may rewrite, a volumes folder, and the services wired to both.
struct FakeMachine {
    // Declared first because the table and the media folder are created inside it by the
    // initialisers below; it is also destroyed last.
    TempFolder dir;
    std::string table = dir.file("mountinfo", "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n");
    std::string media = dir.folder("media");
    std::vector<std::string> logLines;
    SystemTools tools;

    // Appends a line, so a second mount on the same point comes later in the table and covers the
    // first. The mount id 300 and the device number 8:200 are the same for each added line;
    // entries are told apart by mount point and source.
    void mount(const std::string& device, const std::string& fsType, const std::string& name) {
        std::string escaped;
        // Mountinfo separates its fields with spaces, so a space in a name has to be written as
        // \040: "SD 64" becomes SD\04064. Other special characters are passed through as they are,
        // so a name with a tab or a backslash would need more here.
        for (char c : name) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
        std::string text = test::readFile(table);
        text += "300 28 8:200 / " + media + "/" + escaped + " rw,nosuid - " + fsType + " " + device + " rw\n";
        dir.file("mountinfo", text);
    }

    // The table path is captured by value and the file is read on each call, so a line added after
    // this returns is still seen. The log captures this machine, which therefore has to outlive
    // the services.
    ProcessSystemServices services(SpeechQueue* queue = nullptr) {
        ProcessSystemServices s(tools, [path = table] { return MountTable::parse(test::readFile(path)); }, queue);
        s.log = [this](const std::string& line) { logLines.push_back(line); };
        return s;
    }
};

TEST(ProcessSystemServices, SoundsGoToTheFirstPlayerPresent) {
    FakeMachine m;
    const std::string ping = m.dir.file("ping.oga", "OggS");
    StandInTool paplay(m.dir.path(), "paplay");
    StandInTool pwPlay(m.dir.path(), "pw-play");
    m.tools.paplay = paplay.path();
    m.tools.aplay = "/nonexistent/aplay";
    // No pw-play is set and the aplay path does not exist, which leaves paplay as the player to be
    // found.
    auto s = m.services();
    s.sounds[SystemSound::start] = ping;
    s.sound(SystemSound::start);
    // The player runs as a separate process, so its call record is polled for up to 5 seconds
    // rather than read at once.
    ASSERT_TRUE(eventually([&] { return paplay.calls().size() >= 1; }, 5));
    EXPECT_EQ(paplay.argLists(), (Args{{ping}}));

    // With both players present pw-play wins. The services are built again after the change of
    // tools, and paplay stays in place to show that this is a matter of order.
    m.tools.pwPlay = pwPlay.path();
    auto preferred = m.services();
    preferred.sounds[SystemSound::ok] = ping;
    preferred.sound(SystemSound::ok);
    ASSERT_TRUE(eventually([&] { return pwPlay.calls().size() >= 1; }, 5));
    EXPECT_EQ(pwPlay.argLists(), (Args{{ping}}));

    // Compares the path prefix alone, so the test does not need the sound theme to be installed.
    for (const auto& file : ProcessSystemServices::defaultSounds()) {
        EXPECT_EQ(file.second.rfind("/usr/share/sounds/freedesktop/stereo/", 0), 0u);
    }
}

TEST(ProcessSystemServices, AMissingPlayerOrSoundFileIsReported) {
    FakeMachine m;
    // Built while no player is set, so this one reports the missing player; the second has a
    // player and gets as far as the missing sound file. Each failed sound gives one log line, in
    // the order of the calls.
    auto none = m.services();
    none.sound(SystemSound::fail);
    StandInTool pwPlay(m.dir.path(), "pw-play");
    m.tools.pwPlay = pwPlay.path();
    auto noFile = m.services();
    noFile.sounds[SystemSound::fail] = m.dir / "missing.oga";
    noFile.sound(SystemSound::fail);
    ASSERT_EQ(m.logLines.size(), 2u);
    EXPECT_EQ(m.logLines[0], "sound: no audio player is installed (pw-play, paplay or aplay) — sound not played");
    EXPECT_EQ(m.logLines[1], "sound: " + (m.dir / "missing.oga").string() + " not found — sound not played");
    EXPECT_TRUE(pwPlay.calls().empty());
}

TEST(ProcessSystemServices, SpeechGoesThroughTheQueue) {
    FakeMachine m;
    std::mutex lock;
    std::vector<std::string> spoken;
    // The speaker callback may run on the queue's thread, hence the lock around the vector. The
    // vector and the mutex are declared before the queue and so outlive it.
    SpeechQueue queue([&](const std::string& t) {
        std::lock_guard<std::mutex> g(lock);
        spoken.push_back(t);
    });
    auto s = m.services(&queue);
    s.speak("Lane 1, card found");
    // Waiting for an idle queue between the two lines means the second cannot overtake or displace
    // the first, and the final comparison reads the vector when nothing is left to speak.
    ASSERT_TRUE(queue.waitUntilIdle(5));
    s.speak("Lane 1, copy verified", true, std::string("lane-1"));
    ASSERT_TRUE(queue.waitUntilIdle(5));
    EXPECT_EQ(spoken, (std::vector<std::string>{"Lane 1, card found", "Lane 1, copy verified"}));
}

// The disk service and the notification service on a bus of the test's
// own, with the card mounted in the fake mount table; the stand-in disk
// service moves the table's line when it unmounts or mounts.
struct BusMachine : FakeMachine {
    test::PrivateBus bus;
    std::unique_ptr<test::StandInDiskService> disks;
    std::unique_ptr<test::StandInNotifications> notices;

    explicit BusMachine(const std::string& fsType = "vfat") {
        if (!bus.started()) return;
        disks = std::make_unique<test::StandInDiskService>(bus.address());
        notices = std::make_unique<test::StandInNotifications>(bus.address(), std::vector<std::string>{"body", "body-markup"});
        disks->addDrive("Reader", {});
        test::StandInDiskService::Volume card;
        card.name = "sdz1";
        card.fsType = fsType;
        card.label = "CARD";
        card.mountPoint = media + "/CARD";
        card.mountRoot = media;
        card.drive = "Reader";
        card.table = "sdz";
        disks->addVolume(card);
        // The volume on the bus and this line in the table describe the same card and have to
        // agree on device, file system and mount point, since the services read the table and then
        // talk to the disk service.
        mount("/dev/sdz1", fsType, "CARD");
        // Keeps the table in step with the disk service: the card's old line goes, and a new one
        // is added if the volume has a mount point now. An unmount leaves the mount point empty,
        // so it just removes the line.
        disks->onMountChange = [this](const test::StandInDiskService::Volume& v) {
            std::string kept;
            for (const auto& line : UnicodeText::splitLines(test::readFile(table))) {
                // The spaces around the device make it match as a whole field, so a line for
                // /dev/sdz10 would be kept.
                if (line.find(" /dev/sdz1 ") == std::string::npos && !line.empty()) kept += line + "\n";
            }
            dir.file("mountinfo", kept);
            // Cuts the media folder and its slash off to get the name back: with media at
            // /t/media, 8 characters, /t/media/TF64 gives TF64 from position 9. The mount point
            // has to lie directly in the media folder.
            if (!v.mountPoint.empty()) mount("/dev/sdz1", v.fsType, v.mountPoint.substr(media.size() + 1));
        };
    }

    bool ready() const { return bus.started() && disks && disks->started() && notices && notices->started(); }
    std::string why() const {
        if (!bus.started()) return bus.error();
        return disks->error() + " " + notices->error();
    }

    // Hides the base version and points both clients at the private bus, so the desktop session of
    // the machine is left alone. Each call makes a new notifier; a test that depends on earlier
    // notifications has to keep one of its own.
    ProcessSystemServices services() {
        ProcessSystemServices s(tools, [path = table] { return MountTable::parse(test::readFile(path)); }, nullptr,
                                std::make_shared<const DiskService>(bus.address()),
                                std::make_shared<const DesktopNotifier>(bus.address()));
        s.log = [this](const std::string& line) { logLines.push_back(line); };
        return s;
    }
};

using BusCall = test::StandInBusService::Call;
const std::map<std::string, std::string> noInteraction = {{"auth.no_user_interaction", "true"}};

TEST(ProcessSystemServices, NotificationsCarryTheIconAndTheDesktopEntry) {
    BusMachine m;
    if (!m.ready()) SKIP_OUTSIDE_CI() << "no private bus: " << m.why();
    // The title holds a leading dash and quotes, and the body markup characters and a backslash,
    // to show which are changed: the title arrives as it is, while <, >, & and quotes in the body
    // become entities. In the expected arguments "0" replaces no notification and "-1" leaves the
    // time on screen to the desktop.
    m.services().notify("-Card \"A\" done", R"(Saved to <NAS> & "C:\footage" — 2 files)");
    // The service reads markup: the body is escaped, the title never is.
    EXPECT_EQ(m.notices->calls(),
              (std::vector<BusCall>{{"/org/freedesktop/Notifications",
                                     "Notify",
                                     {"Ferrow", "0", "ferrow", "-Card \"A\" done",
                                      "Saved to &lt;NAS&gt; &amp; &quot;C:\\footage&quot; — 2 files", "-1"},
                                     {{"desktop-entry", "'com.brantwell.ferrow'"}}}}));
    EXPECT_TRUE(m.logLines.empty());

    // Refuses just the next Notify, so the failure notice further down gets through again. A
    // refused notification is logged with the service's reason and its title, without the body.
    m.notices->refuseNext("Notify", {"org.freedesktop.Notifications.Error.ExcessNotificationGenerated",
                                     "Created too many similar notifications in quick succession"});
    m.services().notify("Card done", "b");
    ASSERT_EQ(m.logLines.size(), 1u);
    EXPECT_EQ(m.logLines[0], "notify: notification not shown (the notification service refused it: Created too many "
                             "similar notifications in quick succession): Card done");

    // A failure (the pilot must not format the card) is critical and stays
    // until the pilot closes it.
    m.services().notify(Notice{"Ferrow FAILED ✗", "TF64_A3S.1: 2 error(s) — DO NOT format. See: /l/x.log",
                               Notice::Kind::failure, "TF64_A3S.1"});
    ASSERT_FALSE(m.notices->calls().empty());
    // The call list keeps growing across services, so the last entry is this notice. Urgency byte
    // 2 is critical in the notification specification, and a timeout of "0" means it does not
    // expire by itself.
    EXPECT_EQ(m.notices->calls().back(),
              (BusCall{"/org/freedesktop/Notifications",
                       "Notify",
                       {"Ferrow", "0", "ferrow", "Ferrow FAILED ✗", "TF64_A3S.1: 2 error(s) — DO NOT format. See: /l/x.log",
                        "0"},
                       {{"desktop-entry", "'com.brantwell.ferrow'"}, {"urgency", "0x02"}}}));
}

// How urgently a notification is shown comes from the kind of event, never
// from its words.
TEST(ProcessSystemServices, UrgencyComesFromTheKindOfEvent) {
    BusMachine m;
    if (!m.ready()) SKIP_OUTSIDE_CI() << "no private bus: " << m.why();
    struct Case {
        Notice::Kind kind;
        const char* title;
        std::optional<std::string> urgency;  // the hint; none: normal
        // The expected timeout argument: "-1" lets the desktop decide, "0" keeps the notification
        // until it is closed.
        const char* expire;
    };
    // Progress is low (0) and failure critical (2); done and attention send no hint at all, which
    // the desktop takes as normal. The last two rows pair alarming words with a harmless kind and
    // a German title with a failure, so a rule based on English words would fail here.
    const Case cases[] = {
        {Notice::Kind::progress, "Ferrow ▶", "0x00", "-1"},
        {Notice::Kind::done, "Ferrow Complete ✓", std::nullopt, "-1"},
        {Notice::Kind::attention, "Ferrow — Card Is Write-Protected ⚠", std::nullopt, "-1"},
        {Notice::Kind::failure, "Ferrow — Files Kept ⚠", "0x02", "0"},
        // Words that once made a notification critical do nothing alone.
        {Notice::Kind::done, "Ferrow — DO NOT format", std::nullopt, "-1"},
        {Notice::Kind::failure, "Ferrow — Karte nicht formatieren", "0x02", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        m.services().notify(Notice{c.title, "body", c.kind, "CARD"});
        ASSERT_FALSE(m.notices->calls().empty());
        const BusCall call = m.notices->calls().back();
        // Guards the indexing below: title is argument 3 and timeout is argument 5. Actions and
        // hints are not in this list.
        ASSERT_EQ(call.args.size(), 6u);
        EXPECT_EQ(call.args[3], c.title);
        EXPECT_EQ(call.args[5], c.expire);
        const auto urgency = call.options.find("urgency");
        // Compares optionals, so a row without urgency demands that the hint is absent; an
        // explicit normal value would fail.
        EXPECT_EQ(urgency == call.options.end() ? std::nullopt : std::optional<std::string>(urgency->second), c.urgency);
    }
    EXPECT_TRUE(m.logLines.empty());
}

// Clicking a notification (its default action) hands its card to the
// application, on the notifier's own thread; another action, a notification
// it never showed or one the desktop has closed hand nothing.
TEST(ProcessSystemServices, ClickingANotificationHandsItsCardToTheApplication) {
    BusMachine m;
    if (!m.ready()) SKIP_OUTSIDE_CI() << "no private bus: " << m.why();
    std::mutex lock;
    std::vector<std::string> clicked;
    // Copies the list under the lock, because the notifier's thread may be appending to it while
    // the test polls.
    const auto clicks = [&] {
        std::lock_guard<std::mutex> g(lock);
        return clicked;
    };
    // The callback refers to the mutex and the list by reference; both are declared earlier, so
    // they still exist when the notifier is destroyed.
    auto notifier = std::make_shared<const DesktopNotifier>(m.bus.address(), [&](const std::string& card) {
        std::lock_guard<std::mutex> g(lock);
        clicked.push_back(card);
    });
    const auto shown = notifier->notify(Notice{"Ferrow ▶", "Transferring from DJI_A…", Notice::Kind::progress, "DJI_A"});
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_EQ(m.notices->actionsOf(*shown), (std::vector<std::string>{"default", "Show"}));
    const auto other = notifier->notify(Notice{"Ferrow ✓", "GOPRO: already transferred", Notice::Kind::done, "GOPRO"});
    ASSERT_TRUE(other) << other.error().message;

    // The two clicks that must be ignored go out before the valid one. Had either been handed on,
    // it would stand ahead of GOPRO in the list compared below, so no fixed wait is needed to
    // prove that nothing came.
    m.notices->invoke(*shown, "Show");   // not the notification itself
    m.notices->invoke(*other + 50, "default");  // another application's
    m.notices->invoke(*other, "default");
    ASSERT_TRUE(test::eventually([&] { return !clicks().empty(); }, 10));
    m.notices->invoke(*shown, "default");
    ASSERT_TRUE(test::eventually([&] { return clicks().size() >= 2; }, 10));
    EXPECT_EQ(clicks(), (std::vector<std::string>{"GOPRO", "DJI_A"}));

    // Closed by the desktop: a click that comes after is nobody's. What
    // follows the close in the same order shows it was heard.
    m.notices->close(*shown);
    m.notices->invoke(*shown, "default");
    // GOPRO was clicked before but not closed, so it still answers. If the click on the closed
    // DJI_A had counted, it would be the third entry in place of this one.
    m.notices->invoke(*other, "default");
    ASSERT_TRUE(test::eventually([&] { return clicks().size() >= 3; }, 10));
    EXPECT_EQ(clicks(), (std::vector<std::string>{"GOPRO", "DJI_A", "GOPRO"}));
}

// A card's "Transferring…" notification gives its place to the card's
// verdict: the desktop is asked to replace it, not to show the verdict
// beside it. Another card's notifications are their own.
TEST(ProcessSystemServices, ARunsVerdictReplacesItsTransferringNotification) {
    BusMachine m;
    if (!m.ready()) SKIP_OUTSIDE_CI() << "no private bus: " << m.why();
    // One notifier shows all the notices of this test, since the id to replace comes from what it
    // showed earlier.
    const DesktopNotifier notifier(m.bus.address());
    // Gives the id the latest Notify asked to replace, "0" for none. An ASSERT cannot be used in a
    // lambda that returns a value, so an empty list is reported by EXPECT and answered with an
    // empty string instead of calling back() on it.
    const auto replaced = [&] {
        EXPECT_FALSE(m.notices->calls().empty());
        return m.notices->calls().empty() ? std::string() : m.notices->calls().back().args.at(1);
    };
    const auto a = notifier.notify(Notice{"Ferrow ▶", "Transferring from DJI_A…", Notice::Kind::progress, "DJI_A"});
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(replaced(), "0");
    const auto b = notifier.notify(Notice{"Ferrow ▶", "Transferring from GOPRO…", Notice::Kind::progress, "GOPRO"});
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(replaced(), "0") << "another card's";
    const auto aDone = notifier.notify(Notice{"Ferrow Complete ✓", "DJI_A: 12 files", Notice::Kind::done, "DJI_A"});
    ASSERT_TRUE(aDone) << aDone.error().message;
    // The verdict names the id of DJI_A's transfer notice although GOPRO's came in between, so the
    // id is kept per card and is not simply the last one shown.
    EXPECT_EQ(replaced(), std::to_string(*a));
    EXPECT_EQ(*aDone, *a) << "the verdict took the transfer's place";
    // The first verdict has used up DJI_A's place, so a second one replaces nothing and leaves the
    // first on the desktop.
    const auto aAgain = notifier.notify(Notice{"Ferrow ✓", "DJI_A: already transferred", Notice::Kind::done, "DJI_A"});
    ASSERT_TRUE(aAgain);
    EXPECT_EQ(replaced(), "0") << "a verdict stays";
    const auto bFailed =
        notifier.notify(Notice{"Ferrow FAILED ✗", "GOPRO: DO NOT format", Notice::Kind::failure, "GOPRO"});
    ASSERT_TRUE(bFailed);
    // A failure takes over the transfer notice just as a success does, and GOPRO's id has survived
    // the two notices about DJI_A.
    EXPECT_EQ(replaced(), std::to_string(*b));
    const auto none = notifier.notify(Notice{"Ferrow", "about no card", Notice::Kind::done, ""});
    ASSERT_TRUE(none);
    EXPECT_EQ(replaced(), "0");
}

TEST(ProcessSystemServices, WithoutANotificationServiceTheLineSaysSo) {
    test::PrivateBus bus;
    if (!bus.started()) SKIP_OUTSIDE_CI() << "no private bus: " << bus.error();
    FakeMachine m;
    // Nothing on this bus offers notifications. The mount table reader is left empty because this
    // test does no mount lookup.
    ProcessSystemServices s(m.tools, {}, nullptr, std::make_shared<const DiskService>(bus.address()),
                            std::make_shared<const DesktopNotifier>(bus.address()));
    std::vector<std::string> lines;
    s.log = [&](const std::string& line) { lines.push_back(line); };
    s.notify("Card done", "b");
    ASSERT_EQ(lines.size(), 1u);
    // The text after the colon comes from the bus library, so the test pins the start of the line
    // and the service name and leaves the rest free.
    EXPECT_EQ(lines[0].rfind("notify: notification not shown (no notification service answers: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("org.freedesktop.Notifications"), std::string::npos) << lines[0];
}

TEST(ProcessSystemServices, EjectUnmountsAndPowersOffThroughTheDiskService) {
    const std::string block = "/org/freedesktop/UDisks2/block_devices/sdz1";
    const std::string drive = "/org/freedesktop/UDisks2/drives/Reader";
    struct Case {
        const char* name;
        const char* refuse;  // the method the service refuses, or ""
        Result<void> result;
        std::vector<BusCall> calls;
        std::vector<std::string> log;
    };
    // Once the card is unmounted the eject has succeeded: a refused power-off changes the log but
    // not the result. A refused unmount is the error itself, and then PowerOff is not tried.
    const Case cases[] = {
        {"unmounted and powered off", "", Result<void>(),
         {{block, "Unmount", {}, noInteraction}, {drive, "PowerOff", {}, noInteraction}}, {}},
        {"power-off refused", "PowerOff", Result<void>(),
         {{block, "Unmount", {}, noInteraction}, {drive, "PowerOff", {}, noInteraction}},
         {"eject: MEDIA/CARD unmounted; power-off failed: Error powering off drive: not removable"}},
        {"busy", "Unmount", Error{0, "Error unmounting /dev/sdz1: target is busy"},
         {{block, "Unmount", {}, noInteraction}}, {}},
    };
    // A new machine for each case, because recorded calls, log lines and the table all carry over
    // within one.
    for (const auto& c : cases) {
        BusMachine m;
        if (!m.ready()) SKIP_OUTSIDE_CI() << "no private bus: " << m.why();
        if (std::string(c.refuse) == "Unmount")
            m.disks->refuseNext("Unmount", {"org.freedesktop.UDisks2.Error.DeviceBusy",
                                            "Error unmounting /dev/sdz1: target is busy"});
        if (std::string(c.refuse) == "PowerOff")
            m.disks->refuseNext("PowerOff", {"org.freedesktop.UDisks2.Error.Failed",
                                             "Error powering off drive: not removable"});
        // The trailing slash is deliberate: the table holds the mount point without it, and the
        // card must still be found.
        EXPECT_EQ(m.services().eject(m.media + "/CARD/"), c.result) << c.name;
        EXPECT_EQ(m.disks->calls(), c.calls) << c.name;
        std::vector<std::string> log;
        // Takes a copy of each line to edit it: the temporary folder's path differs from run to
        // run, so it is replaced by MEDIA before comparing.
        for (std::string line : m.logLines) {
            if (auto at = line.find(m.media); at != std::string::npos) line.replace(at, m.media.size(), "MEDIA");
            log.push_back(line);
        }
        EXPECT_EQ(log, c.log) << c.name;
        EXPECT_EQ(m.services().isMounted(m.media + "/CARD"), !c.result.ok()) << c.name;
    }
}

TEST(ProcessSystemServices, EjectWithoutADiskServiceOrWithoutADevice) {
    test::PrivateBus bus;
    if (!bus.started()) SKIP_OUTSIDE_CI() << "no private bus: " << bus.error();
    FakeMachine m;
    m.mount("/dev/sdz1", "vfat", "CARD");
    m.mount("nas.local:/footage", "nfs4", "NAS");
    ProcessSystemServices s(m.tools, [path = m.table] { return MountTable::parse(test::readFile(path)); }, nullptr,
                            std::make_shared<const DiskService>(bus.address()),
                            std::make_shared<const DesktopNotifier>(bus.address()));
    // Nothing owns the disk service's name on this bus.
    const Result<void> refused = s.eject(m.media + "/CARD");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message.rfind("cannot eject: the disk service did not answer: ", 0), 0u)
        << refused.error().message;
    // The disk service is still absent at this point, so success also shows that a path that is
    // not mounted is settled without it.
    EXPECT_EQ(s.eject(m.media + "/GONE"), Result<void>());  // not mounted: nothing to do

    // Started only now, so the same services object goes from no answer to a real one without
    // being rebuilt. It has been given no volumes and so knows no device.
    test::StandInDiskService disks(bus.address());
    ASSERT_TRUE(disks.started()) << disks.error();
    EXPECT_EQ(s.eject(m.media + "/NAS"), Result<void>(Error{0, "the disk service does not know the card's device"}));
    // The network mount is turned down before an Unmount is attempted.
    EXPECT_TRUE(disks.calls().empty());
}

TEST(ProcessSystemServices, RenameUnmountsLabelsAndMountsAgainThroughTheDiskService) {
    const std::string block = "/org/freedesktop/UDisks2/block_devices/sdz1";
    struct Case {
        const char* name;
        const char* fsType;
        const char* newName;
        std::optional<test::StandInBusService::Refusal> refuseLabel;
        std::optional<test::StandInBusService::Refusal> refuseMount;
        // When true the returned path is checked, otherwise the error text; the message of a
        // successful row is not looked at.
        bool ok;
        // Null means that the card stays unmounted, and the check of the table is left out.
        const char* mountedAs;  // the volume's name afterwards
        std::string message;
    };
    // The rows after the plain one try names that could be taken for an option or break quoting. A
    // refused label still ends with the card mounted under its old name, while a refused mount
    // leaves it unmounted.
    const Case cases[] = {
        {"FAT card", "vfat", "TF128_A3S.7", {}, {}, true, "TF128_A3S.7", ""},
        {"name starting with a dash", "vfat", "-TF64", {}, {}, true, "-TF64", ""},
        {"name with a quote and a space", "exfat", "SD \"64\"", {}, {}, true, "SD \"64\"", ""},
        {"label refused", "vfat", "TF*64",
         test::StandInBusService::Refusal{"org.freedesktop.UDisks2.Error.Failed",
                                          "Error setting label: fatlabel: labels with characters *?.,;:/\\|+=<>[]\" are not allowed"},
         {}, false, "CARD",
         "\u201CTF*64\u201D is not a valid volume name for this card: Error setting label: fatlabel: labels with "
         "characters *?.,;:/\\|+=<>[]\" are not allowed"},
        {"not mounted again", "vfat", "TF64", {},
         test::StandInBusService::Refusal{"org.freedesktop.UDisks2.Error.Failed",
                                          "Error mounting /dev/sdz1: wrong fs type"},
         false, nullptr, "the card could not be mounted again: Error mounting /dev/sdz1: wrong fs type"},
    };
    for (const auto& c : cases) {
        BusMachine m(c.fsType);
        if (!m.ready()) SKIP_OUTSIDE_CI() << "no private bus: " << m.why();
        if (c.refuseLabel) m.disks->refuseNext("SetLabel", *c.refuseLabel);
        if (c.refuseMount) m.disks->refuseNext("Mount", *c.refuseMount);
        const Result<std::string> r = m.services().renameVolume(m.media + "/CARD", c.newName);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(r.valueOr(""), m.media + "/" + c.mountedAs) << c.name;
        } else {
            EXPECT_EQ(r.error().message, c.message) << c.name;
        }
        // All rows expect the same three calls, including the one with the refused label: Mount
        // has to follow even then, or the card would be left unmounted. The new name must reach
        // SetLabel unchanged.
        EXPECT_EQ(m.disks->calls(), (std::vector<BusCall>{{block, "Unmount", {}, noInteraction},
                                                          {block, "SetLabel", {c.newName}, noInteraction},
                                                          {block, "Mount", {}, noInteraction}}))
            << c.name;
        // Looks the card up by device, since its mount point changes with its name.
        const auto after = MountTable::entryForSource(MountTable::parse(test::readFile(m.table)), "/dev/sdz1");
        if (c.mountedAs) {
            ASSERT_TRUE(after) << c.name;
            EXPECT_EQ(after->mountPoint, m.media + "/" + c.mountedAs) << c.name;
        }
    }
}

TEST(ProcessSystemServices, RenameFailuresLeaveTheCardMounted) {
    BusMachine m;
    if (!m.ready()) SKIP_OUTSIDE_CI() << "no private bus: " << m.why();
    m.disks->refuseNext("Unmount", {"org.freedesktop.UDisks2.Error.DeviceBusy",
                                    "Error unmounting /dev/sdz1: target is busy"});
    EXPECT_EQ(m.services().renameVolume(m.media + "/CARD", "TF64"),
              (Result<std::string>(Error{0, "could not unmount the card: Error unmounting /dev/sdz1: target is busy"})));
    // Just the refused Unmount: no label is attempted on a card that is still mounted.
    EXPECT_EQ(m.disks->calls().size(), 1u);
    EXPECT_TRUE(m.services().isMounted(m.media + "/CARD"));
}

TEST(ProcessSystemServices, OnlyFatAndExfatDevicesCanBeRenamed) {
    // The card is ext4 here and the second mount has no block device, which gives one volume for
    // each of the two refusals.
    BusMachine m("ext4");
    if (!m.ready()) SKIP_OUTSIDE_CI() << "no private bus: " << m.why();
    m.mount("nas.local:/footage", "nfs4", "NAS");
    EXPECT_EQ(m.services().renameVolume(m.media + "/CARD", "X"),
              (Result<std::string>(Error{0, "renaming is not supported for ext4 volumes"})));
    // An nfs4 mount is not FAT either, but the error is about the device, so the device is looked
    // for before the file system is judged.
    EXPECT_EQ(m.services().renameVolume(m.media + "/NAS", "X"),
              (Result<std::string>(Error{0, "could not find the card's device"})));
    // Both are refused before any disk call, so neither volume was unmounted in vain.
    EXPECT_TRUE(m.disks->calls().empty());
}

TEST(ProcessSystemServices, MountFactsFromTheLiveTable) {
    TempFolder dir;
    // A real mount, which may not be permitted everywhere. The space in its name makes the
    // kernel's own \040 escape part of the test.
    test::TmpfsMount ram(dir / "media/RAM DISK");
    if (!ram.mounted()) SKIP_OUTSIDE_CI() << "cannot mount here: " << ram.error();
    ProcessSystemServices s(SystemTools{}, MountTable::current, nullptr);
    EXPECT_TRUE(s.isMounted(dir / "media/RAM DISK"));
    EXPECT_TRUE(s.isMounted(dir / "media/RAM DISK/"));
    // The folder that holds the mount exists but is not a mount point itself; a lookup that
    // settled for the enclosing mount would wrongly say yes.
    EXPECT_FALSE(s.isMounted(dir / "media"));
    EXPECT_FALSE(s.deviceNode(dir / "media/RAM DISK"));  // tmpfs has no device node
}

}  // namespace
}  // namespace ferrow
