// The run-time questions of a card run, each asked by the condition that
// asks it on a pilot's desk, and each answer followed to what it does: what
// is left on the card, what is at the destination, the verdict line, what is
// said aloud and what is notified. A question left unanswered takes its
// kind's default, as when its countdown runs out. Each kind is a suite of
// its own: whole card runs take long on a loaded machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ProcessRunner.hpp"
#include "stamping/BwNamespace.hpp"
#include "support/CameraDatabase.hpp"
#include "support/MediaFixtures.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr const char* kPilot = "pilot-7";

// A card of one clip and its subtitle file, named `name`. A clip of noise
// does not shrink: its 250 kB do not fit a cache of 64 kB.
void clipCard(const TempFolder& t, const std::string& name) {
    const std::string media = (t / ("cards/" + name + "/DCIM/100MEDIA")).string();
    fs::create_directories(media);
    const ProcessResult clip = ProcessRunner::run(
        kFFmpeg,
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "nullsrc=s=320x240:r=30,geq=lum='random(1)*255':cb=128:cr=128",
         "-t", "1", "-c:v", "libx264", "-b:v", "2M", "-maxrate", "2M", "-bufsize", "1M", "-pix_fmt", "yuv420p", "-y",
         media + "/DJI_0001.MP4"},
        60);
    ASSERT_TRUE(clip.ok()) << clip.stderrText;
    writeFile(media + "/DJI_0001.SRT", "1\n00:00:00,000 --> 00:00:00,033\nF/2.8\n");
}

// The disk facts of the card's volume, as a JSON file.
std::vector<std::string> volumeFacts(const TempFolder& t, const std::string& name, const std::string& json) {
    return {"--volume-facts", name + "=" + t.file("facts/" + name + ".json", json).string()};
}

// The driver's own notes (questions, services called, outcomes).
std::vector<std::string> driverNotes(const DriverRun& run) {
    std::vector<std::string> found;
    std::stringstream in(run.err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[driver] ", 0) == 0) found.push_back(line.substr(9));
    return found;
}

// The driver's notes that start with `prefix` ("speak", "notify: ").
std::vector<std::string> notes(const DriverRun& run, const std::string& prefix) {
    std::vector<std::string> found;
    for (std::string& note : driverNotes(run))
        if (note.rfind(prefix, 0) == 0) found.push_back(std::move(note));
    return found;
}

bool anyHas(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return has(l, part); });
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// Relative path → content of every file of a card; a file too large to
// read whole here (a sparse one) stands for its size and modification time.
std::map<std::string, std::string> cardFiles(const fs::path& card) {
    std::map<std::string, std::string> files;
    for (const WalkedFile& f : FileWalk::regularFiles(card.string())) {
        if (f.size <= (std::uint64_t{16} << 20)) {
            files[f.relativePath()] = readFile(f.path());
        } else {
            std::error_code ec;
            const auto time = fs::last_write_time(f.path(), ec).time_since_epoch().count();
            files[f.relativePath()] = "size " + std::to_string(f.size) + ", modified " + std::to_string(time);
        }
    }
    return files;
}

// What a run did, as the pilot finds it afterwards.
struct EndState {
    std::string card;                 // the card's name at the end of the run
    bool offloaded = false;           // at the destination under that name, and cleared from the card
    std::string verdict;              // a line of the log, from its start
    std::optional<std::string> said;  // part of what was said aloud; none: nothing was said
    std::optional<std::string> told;  // part of the notification; none: nothing was notified
};

// Checks the end state of a run of the card folder `cardFolder`, whose files
// were `before` when the run started.
void expectEndState(const TempFolder& t, const fs::path& cardFolder, const std::map<std::string, std::string>& before,
                    const DriverRun& run, const EndState& want) {
    const std::vector<std::string> out = unstamped(run.out);
    const std::map<std::string, std::string> now = cardFiles(cardFolder);
    // The card's files at the destination: below a folder named after the
    // card, wherever its lane puts that.
    std::map<std::string, std::string> landed;
    for (const auto& [rel, bytes] : contentsBelow(t / "dest")) {
        const fs::path path(rel);
        if (std::any_of(path.begin(), path.end(), [&](const fs::path& part) { return part == want.card; }))
            landed.emplace(path.filename().string(), bytes);
    }
    if (want.offloaded) {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        // Every card file is at the destination, under the card's name, and
        // none is left on the card.
        for (const auto& [rel, bytes] : before) {
            if (rel.rfind("DCIM/", 0) != 0) continue;
            EXPECT_TRUE(landed.count(fs::path(rel).filename().string()))
                << rel << " not at the destination under " << want.card << ":\n"
                << joined(filesBelow(t / "dest"));
            EXPECT_FALSE(now.count(rel)) << rel << " was left on the card";
        }
        // The subtitle file goes up as it is: its own bytes are there.
        const auto srt = std::find_if(before.begin(), before.end(),
                                      [](const auto& f) { return f.first.ends_with(".SRT"); });
        ASSERT_NE(srt, before.end());
        const auto up = landed.find(fs::path(srt->first).filename().string());
        EXPECT_TRUE(up != landed.end() && up->second == srt->second) << srt->first;
    } else {
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(now, before) << "the card was changed";
        // The run's own log goes up; no file of the card does.
        for (const std::string& rel : filesBelow(t / "dest"))
            EXPECT_TRUE(rel.ends_with(".log") || rel.ends_with(".jsonl")) << rel << " reached the destination";
    }
    EXPECT_TRUE(hasPrefix(out, want.verdict)) << want.verdict << "\n" << run.out;
    const std::vector<std::string> said = notes(run, "speak");
    const std::vector<std::string> told = notes(run, "notify: ");
    if (want.said) EXPECT_TRUE(anyHas(said, *want.said)) << *want.said << "\n" << joined(said);
    // The transfer's announcement is said before any question that ends a
    // run without copying: only the verdict is checked against silence.
    else EXPECT_FALSE(anyHas(said, "complete") || anyHas(said, "failed")) << joined(said);
    if (want.told) EXPECT_TRUE(anyHas(told, *want.told)) << *want.told << "\n" << joined(told);
    else EXPECT_FALSE(anyHas(told, "Complete") || anyHas(told, "FAILED")) << joined(told);
}

DriverRun drive(const TempFolder& t, std::vector<std::string> args, const std::vector<std::string>& answers) {
    std::vector<std::string> all{"--home", t / "home", "--dest-folder", t / "dest", "--answer", "mission=delete"};
    all.insert(all.end(), args.begin(), args.end());
    for (const std::string& a : answers) all.insert(all.end(), {"--answer", a});
    return runDriver(all, {{"LOGNAME", kPilot}});
}

// The success a card of `name` ends with, offloaded and cleared.
EndState offloadedAs(const std::string& name) {
    return {name, true, "           ✓ Safe to format " + name + " in-camera.",
            "Transfer of " + name + " complete and verified. Safe to format the card in camera.",
            "Ferrow Complete ✓"};
}

// ---------------------------------------------------------------------------
// The cache drive is too small for the card, and no robust drive has room:
// the pilot is offered a less robust place (another drive that is mounted),
// may choose any folder, or cancels the offload.
TEST(StagingShortageQuestion, AStagingShortageGoesWhereThePilotChoseOrLeavesTheCardUntouched) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;  // none: the question expires
        std::string stagedUnder;            // relative to the test folder; empty: nowhere
    };
    const std::vector<Case> cases{
        {"the place offered", "stagingShortage=first", "home/Volumes/BIG/ferrow-staging"},
        {"a folder of the pilot's choice", "stagingShortage=@shuttle/ferrow-staging", "shuttle/ferrow-staging"},
        {"cancel", "stagingShortage=none", ""},
        {"countdown", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        clipCard(t, "SD1");
        const auto before = cardFiles(t / "cards/SD1");
        TmpfsMount small(t / "home/Application Support/ferrow/staging", "size=64k");
        if (!small.mounted()) SKIP_OUTSIDE_CI() << "cannot mount tmpfs here: " << small.error();
        TmpfsMount big(t / "home/Volumes/BIG", "size=16m");
        if (!big.mounted()) SKIP_OUTSIDE_CI() << "cannot mount tmpfs here: " << big.error();
        std::vector<std::string> answers;
        if (c.answer) {
            std::string a = *c.answer;
            if (const auto at = a.find('@'); at != std::string::npos) a = a.substr(0, at) + (t / a.substr(at + 1)).string();
            answers.push_back(a);
        }
        const DriverRun run = drive(t, {"--card", t / "cards/SD1"}, answers);
        const auto out = unstamped(run.out);
        EXPECT_TRUE(anyHas(driverNotes(run), "question stagingShortage(card SD1, ")) << run.err;
        if (!c.stagedUnder.empty()) {
            EXPECT_TRUE(hasLine(out, "CACHE ▶ using " + (t / c.stagedUnder).string() +
                                         " (chosen by the pilot — less robust; clean up the usual cache areas later)."))
                << run.out;
            EXPECT_TRUE(hasPrefix(out, "         staging : " + (t / (c.stagedUnder + "/SD1/")).string())) << run.out;
            expectEndState(t, t / "cards/SD1", before, run, offloadedAs("SD1"));
        } else {
            EXPECT_TRUE(hasLine(out, "STAGING ✗ no alternative chosen — nothing was copied and the card is untouched."))
                << run.out;
            EXPECT_FALSE(hasPrefix(out, "PASS 1 ▶")) << run.out;
            expectEndState(t, t / "cards/SD1", before, run,
                           {"SD1", false, "FAILURE ✗  1 DCIM folder(s) failed transfer or verification. DO NOT format SD1.",
                            "Transfer failed on SD1. Do not format the card.", "Ferrow FAILED ✗"});
        }
    }
}

// ---------------------------------------------------------------------------
// A card of 128 GiB and more asks for its cache drive before it is staged.
// The card here holds more than the cache has room for: whatever the pilot
// answers, the shortage follows and, unanswered, leaves the card as it was.
TEST(LargeCardQuestion, ALargeCardAsksForItsCacheDriveBeforeItIsStaged) {
    // The notice takes no answer (the driver refuses one): it runs out.
    for (const std::optional<std::string>& answer : {std::optional<std::string>()}) {
        SCOPED_TRACE(answer.value_or("countdown"));
        TempFolder t;
        clipCard(t, "SD1");
        t.sizedFile("cards/SD1/DCIM/100MEDIA/DJI_0002.MP4", std::uint64_t{128} << 30);
        const auto before = cardFiles(t / "cards/SD1");
        TmpfsMount small(t / "home/Application Support/ferrow/staging", "size=64k");
        if (!small.mounted()) SKIP_OUTSIDE_CI() << "cannot mount tmpfs here: " << small.error();
        std::vector<std::string> answers;
        if (answer) answers.push_back(*answer);
        const DriverRun run = drive(t, {"--card", t / "cards/SD1"}, answers);
        const std::vector<std::string> driver = driverNotes(run);
        // The question comes first, with the card's size and the cache's
        // free space, and the staging step only then looks for room.
        const auto large = std::find_if(driver.begin(), driver.end(), [](const std::string& l) {
            return l.rfind("question largeCard(card SD1, 128 GB, ", 0) == 0;
        });
        const auto shortage = std::find_if(driver.begin(), driver.end(), [](const std::string& l) {
            return l.rfind("question stagingShortage(card SD1, ", 0) == 0;
        });
        ASSERT_NE(large, driver.end()) << run.err;
        ASSERT_NE(shortage, driver.end()) << run.err;
        EXPECT_LT(large - driver.begin(), shortage - driver.begin());
        expectEndState(t, t / "cards/SD1", before, run,
                       {"SD1", false, "FAILURE ✗  1 DCIM folder(s) failed transfer or verification. DO NOT format SD1.",
                        "Transfer failed on SD1. Do not format the card.", "Ferrow FAILED ✗"});
    }
}

// ---------------------------------------------------------------------------
// A removable card whose name is no card name of the scheme is offered one.
TEST(CardNamingQuestion, ACardWithoutANameIsOffloadedUnderTheNameThePilotGave) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        std::string endName;  // the card's name at the end of the run
        bool askedAgain;      // on the next insert of the card
    };
    const std::vector<Case> cases{
        {"the proposed name", "nameCard=default", "TF128.1", false},
        {"a typed name", "nameCard=TF128_A3S.4", "TF128_A3S.4", false},
        {"not this time", "nameCard=skip", "UNTITLED", true},
        {"never for this card", "nameCard=never", "UNTITLED", false},
        {"countdown", std::nullopt, "UNTITLED", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        clipCard(t, "UNTITLED");
        const auto before = cardFiles(t / "cards/UNTITLED");
        std::vector<std::string> card{"--card", t / "cards/UNTITLED"};
        const std::vector<std::string> facts = volumeFacts(
            t, "UNTITLED",
            R"({"volume_uuid": "UUID-1", "file_system": "ExFAT", "total_size": 127865454592, "removable": true})");
        card.insert(card.end(), facts.begin(), facts.end());
        std::vector<std::string> answers;
        if (c.answer) answers.push_back(*c.answer);
        const DriverRun run = drive(t, card, answers);
        EXPECT_TRUE(anyHas(driverNotes(run), "question nameCard(UNTITLED, proposed TF128.1, 128 GB · ExFAT) → " +
                                                 (c.answer ? c.answer->substr(9) : std::string("expired"))))
            << run.err;
        expectEndState(t, t / "cards/UNTITLED", before, run, offloadedAs(c.endName));
        // The card is ejected under the name it ends with.
        const std::vector<std::string> ejects = notes(run, "eject: ");
        EXPECT_EQ(ejects, std::vector<std::string>{"eject: " + (t / ("home/Volumes/" + c.endName)).string()});

        // The card comes back, as a card that was offloaded and named comes
        // back: under the name it was given.
        fs::create_directories(t / "cards/UNTITLED/DCIM/101MEDIA");
        makeClip((t / "cards/UNTITLED/DCIM/101MEDIA/DJI_0002.MP4").string());
        std::error_code ec;
        fs::remove(t / ("home/Volumes/" + c.endName), ec);
        std::vector<std::string> again{"--card", (t / "cards/UNTITLED").string()};
        if (c.endName != "UNTITLED") {
            fs::rename(t / "cards/UNTITLED", t / ("cards/" + c.endName));
            again = {"--card", (t / ("cards/" + c.endName)).string()};
        }
        const std::vector<std::string> factsAgain = volumeFacts(
            t, c.endName,
            R"({"volume_uuid": "UUID-1", "file_system": "ExFAT", "total_size": 127865454592, "removable": true})");
        again.insert(again.end(), factsAgain.begin(), factsAgain.end());
        const DriverRun next = drive(t, again, {});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_EQ(anyHas(driverNotes(next), "question nameCard("), c.askedAgain) << next.err;
    }
}

// ---------------------------------------------------------------------------
// Goggles recordings carry no serial number: the pilot says which unit
// recorded them, and the clips go up carrying it.
TEST(DeviceNamingQuestion, ADeviceWithoutASerialGoesUpAsTheUnitThePilotNamed) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        std::optional<std::string> unit;  // the fleet unit the clip carries at the destination
        bool askedAgain;
    };
    const std::vector<Case> cases{
        {"a unit and a nickname", "nameDevice=use:2:Blue", "ggl3.2", false},
        {"not this time", "nameDevice=skip", std::nullopt, true},
        {"never for this card", "nameDevice=never", std::nullopt, false},
        {"countdown", std::nullopt, std::nullopt, true},
    };
    const std::string config = [] {
        static TempFolder keep;
        return keep.file("bw.config", CardSidecars::exiftoolConfig()).string();
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        clipCard(t, "SD1");
        makeSQLiteFile(t / "cards/SD1/MISC/dji_finfo.db",
                       "CREATE TABLE version_table(version INTEGER);"
                       "INSERT INTO version_table VALUES(3);"
                       "CREATE TABLE video_info_table(ID INTEGER PRIMARY KEY, duration INTEGER, frame_num INTEGER,"
                       " frame_den INTEGER, resolution_width INTEGER, resolution_height INTEGER,"
                       " slowmotion_rate INTEGER, encode_format INTEGER, model_name TEXT);"
                       "INSERT INTO video_info_table VALUES(1, 500, 30000, 1001, 64, 48, 1, 2, 'Goggles 3');"
                       "CREATE TABLE gis_info_table(ID INTEGER PRIMARY KEY, file_name TEXT, video_index INTEGER);"
                       "INSERT INTO gis_info_table VALUES(1, '/DCIM/100MEDIA/DJI_0001.MP4', 1);"
                       "INSERT INTO gis_info_table VALUES(2, '/DCIM/100MEDIA/DJI_0002.MP4', 1);");
        const auto before = cardFiles(t / "cards/SD1");
        std::vector<std::string> answers;
        if (c.answer) answers.push_back(*c.answer);
        const DriverRun run = drive(t, {"--card", t / "cards/SD1"}, answers);
        EXPECT_TRUE(anyHas(driverNotes(run), "question nameDevice(card SD1) → " +
                                                 (c.answer ? c.answer->substr(11) : std::string("expired"))))
            << run.err;
        expectEndState(t, t / "cards/SD1", before, run, offloadedAs("SD1"));
        std::string clip;
        for (const WalkedFile& f : FileWalk::regularFiles((t / "dest").string()))
            if (f.name() == "DJI_0001.MP4") clip = f.path();
        ASSERT_FALSE(clip.empty()) << run.out;
        const ProcessResult read = ProcessRunner::run(kExifTool, {"-config", config, "-s3", "-XMP-bw:FleetUnit", clip}, 30);
        EXPECT_EQ(read.status, 0) << read.stderrText;
        EXPECT_EQ(read.stdoutText, c.unit ? *c.unit + "\n" : "") << clip;

        // The goggles' card comes back with the next clip of its index.
        makeClip((t / "cards/SD1/DCIM/100MEDIA/DJI_0002.MP4").string());
        const DriverRun next = drive(t, {"--card", t / "cards/SD1"}, {});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_EQ(anyHas(driverNotes(next), "question nameDevice("), c.askedAgain) << next.err;
        if (c.unit) {
            EXPECT_TRUE(has(next.out, "Device for SD1: ")) << next.out;
        }
    }
}

// ---------------------------------------------------------------------------
// A card read through the drone's own USB link (a mass-storage gadget) is
// slow: the pilot may continue, or eject it to use a card reader.
TEST(SlowLinkQuestion, ACardReadThroughTheDroneIsOffloadedOrEjectedForACardReader) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        bool offloaded;
        bool askedAgain;
    };
    const std::vector<Case> cases{
        {"continue", "slowLink=continue", true, true},
        {"continue, never ask again", "slowLink=never", true, false},
        {"use a card reader", "slowLink=reader", false, true},
        {"countdown", std::nullopt, true, true},
    };
    const std::string gadget =
        R"({"media_name": "Linux File-Stor Gadget", "file_system": "ExFAT", "total_size": 63864569856,
            "volume_uuid": "UUID-D", "removable": true})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        clipCard(t, "SD1");
        const auto before = cardFiles(t / "cards/SD1");
        std::vector<std::string> card{"--card", t / "cards/SD1"};
        const std::vector<std::string> facts = volumeFacts(t, "SD1", gadget);
        card.insert(card.end(), facts.begin(), facts.end());
        std::vector<std::string> answers{"nameCard=skip"};
        if (c.answer) answers.push_back(*c.answer);
        const DriverRun run = drive(t, card, answers);
        EXPECT_TRUE(anyHas(driverNotes(run), "question slowLink(card SD1) → " +
                                                 (c.answer ? c.answer->substr(9) : std::string("expired"))))
            << run.err;
        if (c.offloaded) {
            expectEndState(t, t / "cards/SD1", before, run, offloadedAs("SD1"));
        } else {
            expectEndState(t, t / "cards/SD1", before, run,
                           {"SD1", false,
                            "Pilot chose a card reader — nothing will be copied from SD1; ejecting so the drone can "
                            "be unplugged.",
                            std::nullopt, "Ferrow — Use a Card Reader | SD1 is ejected"});
            EXPECT_EQ(notes(run, "eject: "), std::vector<std::string>{"eject: " + (t / "home/Volumes/SD1").string()});
            EXPECT_FALSE(hasPrefix(unstamped(run.out), "PASS 1 ▶")) << run.out;
        }

        // The card comes back through the drone.
        makeClip((t / "cards/SD1/DCIM/100MEDIA/DJI_0002.MP4").string());
        const DriverRun next = drive(t, card, {"nameCard=skip", "slowLink=continue"});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_EQ(anyHas(driverNotes(next), "question slowLink("), c.askedAgain) << next.err;
    }
}

// ---------------------------------------------------------------------------
// A card with a folder of footage this user may not read: the window asks
// for the permission, and nothing is copied from a card that can be read
// only in part.
TEST(CardPermissionQuestion, ACardThatCannotBeReadWholeAsksForPermissionAndCopiesNothing) {
    for (const std::string& blocked : std::vector<std::string>{"DCIM", "DCIM/100MEDIA"}) {
        SCOPED_TRACE(blocked);
        TempFolder t;
        clipCard(t, "SD1");
        t.file("cards/SD1/DCIM/101MEDIA/DJI_0002.SRT", "1\n00:00:00,000 --> 00:00:00,033\nF/4\n");
        const auto before = cardFiles(t / "cards/SD1");
        // Run as a user of no privilege (root reads everything), with a home
        // and a destination of its own.
        const bool root = ::geteuid() == 0;
        if (root) {
            for (const char* own : {"home", "dest"}) {
                fs::create_directories(t / own);
                ASSERT_EQ(::chown((t / own).c_str(), 65534, 65534), 0);
            }
            fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
        }
        fs::permissions(t / ("cards/SD1/" + blocked), fs::perms::owner_all);

        std::vector<std::string> args{"--home", t / "home", "--dest-folder", t / "dest", "--card", t / "cards/SD1",
                                      "--answer", "mission=delete"};
        if (root) args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", FERROW_DRIVER});
        ProcessOptions options;
        auto env = ProcessRunner::currentEnvironment();
        env.erase("AWS_CA_BUNDLE");
        env["LOGNAME"] = kPilot;
        env["HOME"] = (t / "home").string();
        options.environment = env;
        const ProcessResult r = ProcessRunner::run(root ? "/usr/bin/setpriv" : FERROW_DRIVER, args, 420, options);
        fs::permissions(t / ("cards/SD1/" + blocked), fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec);
        const DriverRun run{r.stdoutText, r.stderrText, r.status};
        EXPECT_TRUE(hasLine(unstamped(run.out), "SD1: " + blocked + "/ cannot be read (permission denied).")) << run.out;
        EXPECT_TRUE(anyHas(driverNotes(run), "SD1: run finished — permissionDenied(")) << run.err;
        expectEndState(t, t / "cards/SD1", before, run,
                       {"SD1", false, "PERMISSION ERROR: The system blocked access to SD1.", std::nullopt,
                        "Ferrow — Permission Required ⚠ | The system blocked access to SD1."});
    }
}

// ---------------------------------------------------------------------------
// A clip of an Avata 2 brings the camera settings it was recorded with: the
// run hands their report to the window, which shows it in a sheet of its
// own, once the card is offloaded.
TEST(CameraSettingsReport, AnAvataClipHandsItsCameraSettingsToTheWindow) {
    TempFolder t;
    clipCard(t, "SD1");
    exifWrite((t / "cards/SD1/DCIM/100MEDIA/DJI_0001.MP4").string(),
              {"-Encoder=DJI Avata2", "-Comment=EIS:OFF;FOV:Wide"});
    const auto before = cardFiles(t / "cards/SD1");
    const DriverRun run = drive(t, {"--card", t / "cards/SD1"}, {});
    expectEndState(t, t / "cards/SD1", before, run, offloadedAs("SD1"));
    EXPECT_EQ(notes(run, "camera settings "),
              std::vector<std::string>{"camera settings of SD1: DJI Avata2, 1 clip(s), 1 Gyroflow-ready"})
        << run.err;
}

}  // namespace
}  // namespace ferrow
