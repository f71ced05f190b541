#include "platform/ProcessSystemServices.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "platform/SpeechQueue.hpp"
#include "support/Requirement.hpp"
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
    TempFolder dir;
    std::string table = dir.file("mountinfo", "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n");
    std::string media = dir.folder("media");
    std::vector<std::string> logLines;
    SystemTools tools;

    void mount(const std::string& device, const std::string& fsType, const std::string& name) {
        std::string escaped;
        for (char c : name) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
        std::string text = test::readFile(table);
        text += "300 28 8:200 / " + media + "/" + escaped + " rw,nosuid - " + fsType + " " + device + " rw\n";
        dir.file("mountinfo", text);
    }

    ProcessSystemServices services(SpeechQueue* queue = nullptr) {
        ProcessSystemServices s(tools, [path = table] { return MountTable::parse(test::readFile(path)); }, queue);
        s.log = [this](const std::string& line) { logLines.push_back(line); };
        return s;
    }
};

TEST(ProcessSystemServices, NotifyPassesTitleAndBodyAsPlainArguments) {
    FakeMachine m;
    StandInTool notify(m.dir.path(), "notify-send");
    m.tools.notifySend = notify.path();
    m.services().notify("-Card \"A\" done", R"(Saved to C:\footage and "NAS" — 2 files)");
    EXPECT_EQ(notify.argLists(),
              (Args{{"--app-name=Ferrow", "--", "-Card \"A\" done", R"(Saved to C:\footage and "NAS" — 2 files)"}}));
    EXPECT_TRUE(m.logLines.empty());

    StandInTool broken(m.dir.path(), "notify-broken", "echo 'Cannot autolaunch D-Bus without X11 $DISPLAY' >&2; exit 1");
    m.tools.notifySend = broken.path();
    m.services().notify("t", "b");
    m.tools.notifySend.clear();
    m.services().notify("Card done", "b");
    ASSERT_EQ(m.logLines.size(), 2u);
    EXPECT_EQ(m.logLines[0], "notify: notify-send failed: Cannot autolaunch D-Bus without X11 $DISPLAY");
    EXPECT_EQ(m.logLines[1], "notify: notify-send is not installed — notification not shown: Card done");
}

TEST(ProcessSystemServices, SoundsGoToTheFirstPlayerPresent) {
    FakeMachine m;
    const std::string ping = m.dir.file("ping.oga", "OggS");
    StandInTool paplay(m.dir.path(), "paplay");
    StandInTool pwPlay(m.dir.path(), "pw-play");
    m.tools.paplay = paplay.path();
    m.tools.aplay = "/nonexistent/aplay";
    auto s = m.services();
    s.sounds[SystemSound::start] = ping;
    s.sound(SystemSound::start);
    ASSERT_TRUE(eventually([&] { return paplay.calls().size() >= 1; }, 5));
    EXPECT_EQ(paplay.argLists(), (Args{{ping}}));

    m.tools.pwPlay = pwPlay.path();
    auto preferred = m.services();
    preferred.sounds[SystemSound::ok] = ping;
    preferred.sound(SystemSound::ok);
    ASSERT_TRUE(eventually([&] { return pwPlay.calls().size() >= 1; }, 5));
    EXPECT_EQ(pwPlay.argLists(), (Args{{ping}}));

    for (const auto& file : ProcessSystemServices::defaultSounds()) {
        EXPECT_EQ(file.second.rfind("/usr/share/sounds/freedesktop/stereo/", 0), 0u);
    }
}

TEST(ProcessSystemServices, AMissingPlayerOrSoundFileIsReported) {
    FakeMachine m;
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
    SpeechQueue queue([&](const std::string& t) {
        std::lock_guard<std::mutex> g(lock);
        spoken.push_back(t);
    });
    auto s = m.services(&queue);
    s.speak("Lane 1, card found");
    ASSERT_TRUE(queue.waitUntilIdle(5));
    s.speak("Lane 1, copy verified", true, std::string("lane-1"));
    ASSERT_TRUE(queue.waitUntilIdle(5));
    EXPECT_EQ(spoken, (std::vector<std::string>{"Lane 1, card found", "Lane 1, copy verified"}));
}

TEST(ProcessSystemServices, Eject) {
    struct Case {
        const char* name;
        std::string udisks;  // the stand-in's behaviour
        Result<void> result;
        std::size_t calls;   // udisksctl calls made
        bool logged;
    };
    const std::string removeMount = "grep -v ' /dev/sdz1 ' \"$TABLE\" > \"$TABLE.new\"; mv \"$TABLE.new\" \"$TABLE\"";
    const Case cases[] = {
        {"unmounted and powered off", "exit 0", Result<void>(), 2, false},
        {"power-off refused", R"([ "$1" = power-off ] && { echo 'Error powering off drive: not removable' >&2; exit 1; }; exit 0)",
         Result<void>(), 2, true},
        {"busy", R"(echo 'Error unmounting /dev/sdz1: GDBus.Error:org.freedesktop.UDisks2.Error.DeviceBusy: target is busy' >&2
echo 'second line' >&2; exit 1)",
         Error{0, "Error unmounting /dev/sdz1: GDBus.Error:org.freedesktop.UDisks2.Error.DeviceBusy: target is busy"}, 1,
         false},
        {"message on stdout", "echo '  Object /dev/sdz1 is not a mountable filesystem.  '; exit 1",
         Error{0, "Object /dev/sdz1 is not a mountable filesystem."}, 1, false},
        {"silent failure", "exit 1", Error{0, "unknown error"}, 1, false},
        {"failed but gone", removeMount + "; exit 1", Result<void>(), 1, false},
        {"hangs", "exec sleep 5", Error{0, "timed out"}, 1, false},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        m.mount("/dev/sdz1", "vfat", "TF128_A3S.7");
        StandInTool udisks(m.dir.path(), "udisksctl", "TABLE='" + m.table + "'\n" + c.udisks);
        m.tools.udisksctl = udisks.path();
        auto s = m.services();
        s.ejectTimeout = 0.5;
        EXPECT_EQ(s.eject(m.media + "/TF128_A3S.7/"), c.result) << c.name;
        Args expected = {{"unmount", "--no-user-interaction", "-b", "/dev/sdz1"},
                         {"power-off", "--no-user-interaction", "-b", "/dev/sdz1"}};
        expected.resize(c.calls);
        EXPECT_EQ(udisks.argLists(), expected) << c.name;
        EXPECT_EQ(m.logLines.size(), c.logged ? 1u : 0u) << c.name;
    }
}

TEST(ProcessSystemServices, EjectWithoutUdisksOrWithoutADevice) {
    FakeMachine m;
    m.mount("/dev/sdz1", "vfat", "CARD");
    m.mount("nas.local:/footage", "nfs4", "NAS");
    EXPECT_EQ(m.services().eject(m.media + "/CARD"), Result<void>(Error{0, "udisksctl is not installed — cannot eject"}));
    EXPECT_EQ(m.services().eject(m.media + "/GONE"), Result<void>());  // not mounted: nothing to do

    StandInTool udisks(m.dir.path(), "udisksctl");
    m.tools.udisksctl = udisks.path();
    EXPECT_EQ(m.services().eject(m.media + "/NAS"), Result<void>(Error{0, "could not find the card's device"}));
    EXPECT_TRUE(udisks.calls().empty());
}

// udisksctl that really changes the fake mount table: unmount drops the
// device's line, mount adds it again under the label the label tool left.
std::string udisksOver(const FakeMachine& m, const std::string& fsType, const std::string& extra = "") {
    return "TABLE='" + m.table + "'\nLABEL_FILE='" + m.dir.path().string() + "/label'\nMEDIA='" + m.media + "'\nFS='" + fsType +
           "'\n" + extra + R"SH(
case "$1" in
  unmount) grep -v ' /dev/sdz1 ' "$TABLE" > "$TABLE.new"; mv "$TABLE.new" "$TABLE" ;;
  mount) label=$(sed 's/ /\\040/g' "$LABEL_FILE")
         printf '301 28 8:200 / %s/%s rw - %s /dev/sdz1 rw\n' "$MEDIA" "$label" "$FS" >> "$TABLE"
         echo "Mounted /dev/sdz1 at $MEDIA/$label" ;;
esac)SH";
}

TEST(ProcessSystemServices, RenameUnmountsLabelsAndMountsAgain) {
    struct Case {
        const char* name;
        const char* fsType;   // in the mount table
        const char* newName;
        std::string labelTool;  // behaviour of fatlabel / exfatlabel
        bool ok;
        const char* mountedAs;  // the volume's name afterwards
        std::string message;
    };
    const std::string takeName = R"(printf '%s' "$2" > "$LABEL_FILE")";
    const Case cases[] = {
        {"FAT card", "vfat", "TF128_A3S.7", takeName, true, "TF128_A3S.7", ""},
        {"name starting with a dash", "vfat", "-TF64", takeName, true, "-TF64", ""},
        {"longer name in another case", "vfat", "tf64", R"(printf 'TF64 1' > "$LABEL_FILE")", true, "TF64 1", ""},
        {"exFAT card", "exfat", "SD64_OSMO.2",
         takeName + "; echo 'exfatprogs version : 1.2.0'; echo \"new label: $2\"", true, "SD64_OSMO.2",
         "new label: SD64_OSMO.2"},
        {"label refused", "vfat", "TF*64",
         R"(printf '%s\n' 'fatlabel: labels with characters *?.,;:/\|+=<>[]" are not allowed' >&2; exit 1)", false, "CARD",
         "\u201CTF*64\u201D is not a valid volume name for this card: "
         R"(fatlabel: labels with characters *?.,;:/\|+=<>[]" are not allowed)"},
        {"label too long for exFAT", "exfat", "SD64_OSMO.2345",
         "echo 'exfatprogs version : 1.2.0'; echo 'input string is too long' >&2; exit 255", false, "CARD",
         "\u201CSD64_OSMO.2345\u201D is not a valid volume name for this card: input string is too long"},
        {"silent wrong label", "vfat", "TF64", "exit 3", false, "CARD", "exit 3"},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        m.mount("/dev/sdz1", c.fsType, "CARD");
        m.dir.file("label", "CARD");
        const bool exfat = std::string(c.fsType) == "exfat";
        StandInTool udisks(m.dir.path(), "udisksctl", udisksOver(m, c.fsType));
        StandInTool label(m.dir.path(), exfat ? "exfatlabel" : "fatlabel",
                          "LABEL_FILE='" + m.dir.path().string() + "/label'\n" + c.labelTool);
        m.tools.udisksctl = udisks.path();
        (exfat ? m.tools.exfatlabel : m.tools.fatlabel) = label.path();

        auto r = m.services().renameVolume(m.media + "/CARD", c.newName);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        if (c.ok) {
            EXPECT_EQ(r.newMount, m.media + "/" + c.mountedAs) << c.name;
        } else {
            EXPECT_FALSE(r.newMount) << c.name;
        }
        EXPECT_EQ(udisks.argLists(), (Args{{"unmount", "--no-user-interaction", "-b", "/dev/sdz1"},
                                           {"mount", "--no-user-interaction", "-b", "/dev/sdz1"}}))
            << c.name;
        ASSERT_EQ(label.calls().size(), 1u) << c.name;
        EXPECT_EQ(label.calls()[0].args, (std::vector<std::string>{"/dev/sdz1", c.newName})) << c.name;
        EXPECT_EQ(label.calls()[0].posixlyCorrect, "1") << c.name;
        EXPECT_EQ(MountTable::entryForSource(MountTable::parse(test::readFile(m.table)), "/dev/sdz1")->mountPoint,
                  m.media + "/" + c.mountedAs)
            << c.name;
    }
}

// busctl standing in for the disk service on the system bus: the Manager's
// Version answers (or not), and Filesystem.SetLabel runs `setLabel` with the
// label in $LABEL.
std::string diskService(const FakeMachine& m, const std::string& version, const std::string& setLabel) {
    return "LABEL_FILE='" + m.dir.path().string() + "/label'\n" + R"SH(
for a in "$@"; do case "$a" in get-property) verb=get ;; call) verb=call ;; esac; done
if [ "$verb" = get ]; then
)SH" + version + R"SH(
fi
LABEL="${10}"
)SH" + setLabel + "\n";
}

TEST(ProcessSystemServices, RenameAsksTheDiskServiceOnTheSystemBus) {
    const std::string answers = "echo 's \"2.10.1\"'; exit 0";
    const std::string takeName = R"(printf '%s' "$LABEL" > "$LABEL_FILE")";
    struct Case {
        const char* name;
        const char* newName;
        std::string version;   // the Manager's answer
        std::string setLabel;  // the SetLabel call's behaviour
        bool ok;
        std::string message;
        bool labelToolUsed;
    };
    const Case cases[] = {
        {"labelled by the service", "-TF64", answers, takeName, true, "", false},
        {"not authorised", "TF64", answers,
         "echo 'Call failed: Not authorized to perform operation.' >&2; exit 1", false,
         "Call failed: Not authorized to perform operation.", false},
        {"label refused", "TF128_A3S.77", answers,
         "echo 'Call failed: Error setting label: fatlabel: labels can be no longer than 11 characters' >&2; exit 1",
         false,
         "\u201CTF128_A3S.77\u201D is not a valid volume name for this card: Call failed: Error setting label: "
         "fatlabel: labels can be no longer than 11 characters",
         false},
        {"no disk service: the label tool", "TF64",
         "echo 'Failed to connect to bus: No such file or directory' >&2; exit 1", "exit 9", true, "", true},
        {"service not provided: the label tool", "TF64",
         "echo 'Call failed: The name org.freedesktop.UDisks2 was not provided by any .service files' >&2; exit 1",
         "exit 9", true, "", true},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        m.mount("/dev/sdz1", "vfat", "CARD");
        m.dir.file("label", "CARD");
        StandInTool udisks(m.dir.path(), "udisksctl", udisksOver(m, "vfat"));
        StandInTool busctl(m.dir.path(), "busctl", diskService(m, c.version, c.setLabel));
        StandInTool fatlabel(m.dir.path(), "fatlabel", "printf '%s' \"$2\" > '" + m.dir.path().string() + "/label'");
        m.tools.udisksctl = udisks.path();
        m.tools.busctl = busctl.path();
        m.tools.fatlabel = fatlabel.path();

        auto r = m.services().renameVolume(m.media + "/CARD", c.newName);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.newMount, c.ok ? std::optional<std::string>(m.media + "/" + c.newName) : std::nullopt) << c.name;
        EXPECT_EQ(udisks.argLists(), (Args{{"unmount", "--no-user-interaction", "-b", "/dev/sdz1"},
                                           {"mount", "--no-user-interaction", "-b", "/dev/sdz1"}}))
            << c.name;
        Args bus{{"--system", "--", "get-property", "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2/Manager",
                  "org.freedesktop.UDisks2.Manager", "Version"}};
        if (!c.labelToolUsed)
            bus.push_back({"--system", "--allow-interactive-authorization=no", "--", "call", "org.freedesktop.UDisks2",
                           "/org/freedesktop/UDisks2/block_devices/sdz1", "org.freedesktop.UDisks2.Filesystem",
                           "SetLabel", "sa{sv}", c.newName, "0"});
        EXPECT_EQ(busctl.argLists(), bus) << c.name;
        EXPECT_EQ(fatlabel.calls().size(), c.labelToolUsed ? 1u : 0u) << c.name;
    }

    EXPECT_EQ(ProcessSystemServices::diskServiceObject("/dev/mmcblk0p1"),
              "/org/freedesktop/UDisks2/block_devices/mmcblk0p1");
    EXPECT_EQ(ProcessSystemServices::diskServiceObject("/dev/dm-0"), "/org/freedesktop/UDisks2/block_devices/dm_2d0");
}

// A loop device over an image file, detached at the end.
struct LoopDevice {
    std::string node, error;
    explicit LoopDevice(const std::string& image) {
        const std::string losetup = SystemTools::find("losetup");
        if (losetup.empty()) {
            error = "losetup is not installed";
            return;
        }
        auto r = ProcessRunner::run(losetup, {"--find", "--show", "--", image}, 20);
        if (r.ok()) node = ASCII::trimmed(r.stdoutText);
        else error = r.stderrText;
    }
    ~LoopDevice() {
        if (!node.empty()) (void)ProcessRunner::run(SystemTools::find("losetup"), {"-d", node}, 20);
    }
};

TEST(ProcessSystemServices, WithoutADiskServiceTheLabelToolsRelabelRealVolumes) {
    struct Case {
        const char* name;
        std::string mkfs;
        std::vector<std::string> options;
        const char* fsType;
        const char* newName;
        bool ok;
    };
    const Case cases[] = {
        {"FAT32", "mkfs.vfat", {"-F", "32", "-n", "CARD"}, "vfat", "TF128_A3S-7", true},
        {"exFAT", "mkfs.exfat", {"-L", "CARD"}, "exfat", "TF128_A3S.7", true},
        {"FAT32 refuses a full stop", "mkfs.vfat", {"-F", "32", "-n", "CARD"}, "vfat", "TF128_A3S.7", false},
    };
    const std::string blkid = SystemTools::find("blkid");
    for (const auto& c : cases) {
        FakeMachine m;
        const std::string image = m.dir.sizedFile("card.img", 64 << 20);
        std::vector<std::string> args = c.options;
        args.push_back(image);
        ASSERT_TRUE(ProcessRunner::run(SystemTools::find(c.mkfs), args, 60).ok()) << c.name;
        LoopDevice loop(image);
        if (loop.node.empty()) SKIP_OUTSIDE_CI() << "no loop device here: " << loop.error;

        m.mount(loop.node, c.fsType, "CARD");
        // udisksctl, as far as the mount table goes: the volume comes back
        // under the label the device now carries.
        StandInTool udisks(m.dir.path(), "udisksctl",
                           "TABLE='" + m.table + "'\nMEDIA='" + m.media + "'\nDEV='" + loop.node + "'\nFS='" +
                               c.fsType + "'\n" + R"SH(
case "$1" in
  unmount) grep -v " $DEV " "$TABLE" > "$TABLE.new"; mv "$TABLE.new" "$TABLE" ;;
  mount) label=$()SH" + blkid + R"SH( -p -o value -s LABEL "$DEV")
         printf '301 28 7:0 / %s/%s rw - %s %s rw\n' "$MEDIA" "$label" "$FS" "$DEV" >> "$TABLE" ;;
esac)SH");
        m.tools.udisksctl = udisks.path();
        m.tools.fatlabel = SystemTools::find("fatlabel");
        m.tools.exfatlabel = SystemTools::find("exfatlabel");

        auto r = m.services().renameVolume(m.media + "/CARD", c.newName);
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.message;
        const std::string label = ASCII::trimmed(ProcessRunner::run(blkid, {"-p", "-o", "value", "-s", "LABEL", image}, 20).stdoutText);
        if (c.ok) {
            EXPECT_EQ(label, c.newName) << c.name;
            EXPECT_EQ(r.newMount, m.media + "/" + c.newName) << c.name;
        } else {
            EXPECT_EQ(label, "CARD") << c.name;
            EXPECT_NE(r.message.find("is not a valid volume name"), std::string::npos) << c.name << ": " << r.message;
        }
    }
}

TEST(ProcessSystemServices, RenameOfAFuseExfatMountAsksLsblk) {
    FakeMachine m;
    m.mount("/dev/sdz1", "fuseblk", "CARD");
    m.dir.file("label", "CARD");
    StandInTool lsblk(m.dir.path(), "lsblk", R"(echo 'FSTYPE="exfat" FSVER="1.0"')");
    StandInTool udisks(m.dir.path(), "udisksctl", udisksOver(m, "fuseblk"));
    StandInTool exfatlabel(m.dir.path(), "exfatlabel",
                           "printf '%s' \"$2\" > '" + m.dir.path().string() + "/label'");
    m.tools.lsblk = lsblk.path();
    m.tools.udisksctl = udisks.path();
    m.tools.exfatlabel = exfatlabel.path();
    auto r = m.services().renameVolume(m.media + "/CARD", "SD256");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.newMount, m.media + "/SD256");
}

TEST(ProcessSystemServices, RenameFailuresLeaveTheCardMounted) {
    {
        // The label tool is missing: the card is not even unmounted.
        FakeMachine m;
        m.mount("/dev/sdz1", "vfat", "CARD");
        StandInTool udisks(m.dir.path(), "udisksctl");
        m.tools.udisksctl = udisks.path();
        EXPECT_EQ(m.services().renameVolume(m.media + "/CARD", "TF64"),
                  (RenameResult{false, std::nullopt, "fatlabel is not installed — cannot rename the card"}));
        EXPECT_TRUE(udisks.calls().empty());
    }
    {
        // The card cannot be unmounted: no label is written.
        FakeMachine m;
        m.mount("/dev/sdz1", "vfat", "CARD");
        StandInTool udisks(m.dir.path(), "udisksctl", "echo 'Error unmounting /dev/sdz1: target is busy' >&2; exit 1");
        StandInTool fatlabel(m.dir.path(), "fatlabel");
        m.tools.udisksctl = udisks.path();
        m.tools.fatlabel = fatlabel.path();
        EXPECT_EQ(m.services().renameVolume(m.media + "/CARD", "TF64"),
                  (RenameResult{false, std::nullopt,
                                "could not unmount the card: Error unmounting /dev/sdz1: target is busy"}));
        EXPECT_TRUE(fatlabel.calls().empty());
    }
    {
        // The remount fails: the failure says so.
        FakeMachine m;
        m.mount("/dev/sdz1", "vfat", "CARD");
        m.dir.file("label", "CARD");
        StandInTool udisks(m.dir.path(), "udisksctl",
                           udisksOver(m, "vfat",
                                      R"([ "$1" = mount ] && { echo 'Error mounting /dev/sdz1: wrong fs type' >&2; exit 1; })"));
        StandInTool fatlabel(m.dir.path(), "fatlabel", "printf '%s' \"$2\" > '" + m.dir.path().string() + "/label'");
        m.tools.udisksctl = udisks.path();
        m.tools.fatlabel = fatlabel.path();
        auto r = m.services().renameVolume(m.media + "/CARD", "TF64");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "the card could not be mounted again: Error mounting /dev/sdz1: wrong fs type");
    }
}

TEST(ProcessSystemServices, OnlyFatAndExfatDevicesCanBeRenamed) {
    FakeMachine m;
    m.mount("/dev/sdz1", "ext4", "Backup");
    m.mount("nas.local:/footage", "nfs4", "NAS");
    StandInTool udisks(m.dir.path(), "udisksctl");
    m.tools.udisksctl = udisks.path();
    EXPECT_EQ(m.services().renameVolume(m.media + "/Backup", "X"),
              (RenameResult{false, std::nullopt, "renaming is not supported for ext4 volumes"}));
    EXPECT_EQ(m.services().renameVolume(m.media + "/NAS", "X"),
              (RenameResult{false, std::nullopt, "could not find the card's device"}));
    EXPECT_TRUE(udisks.calls().empty());
}

TEST(ProcessSystemServices, MountFactsFromTheLiveTable) {
    TempFolder dir;
    test::TmpfsMount ram(dir / "media/RAM DISK");
    if (!ram.mounted()) SKIP_OUTSIDE_CI() << "cannot mount here: " << ram.error();
    ProcessSystemServices s(SystemTools{}, MountTable::current, nullptr);
    EXPECT_TRUE(s.isMounted(dir / "media/RAM DISK"));
    EXPECT_TRUE(s.isMounted(dir / "media/RAM DISK/"));
    EXPECT_FALSE(s.isMounted(dir / "media"));
    EXPECT_FALSE(s.deviceNode(dir / "media/RAM DISK"));  // tmpfs has no device node
}

}  // namespace
}  // namespace ferrow
