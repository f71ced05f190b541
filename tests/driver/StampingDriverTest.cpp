// Stamping of whole cards through ferrow-driver: the files reach the
// destination carrying their identity, copyright and mission, and a run
// killed while stamping leaves a copy that the next run stamps exactly once.

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "foundation/ContentHash.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "metadata/DeviceText.hpp"
#include "metadata/MediaPayload.hpp"
#include "stamping/BwNamespace.hpp"
#include "support/CameraDatabase.hpp"
#include "support/MediaFixtures.hpp"
#include "support/MisreadingReader.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

// A card of one Avata 2: a tagged still, a clip without an encoder name of
// ffmpeg's own, and the clip's subtitles.
void makeCard(const TempFolder& t) {
    const std::string media = (t / "cards/SD1/DCIM/100MEDIA").string();
    taggedJPEG(media + "/DJI_0002.JPG", {"-SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI", "-Model=DJI Avata 2"});
    const ProcessResult clip = ProcessRunner::run(
        kFFmpeg,
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=64x48:r=30000/1001", "-t", "0.5", "-c:v",
         "libx264", "-pix_fmt", "yuv420p", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-y",
         media + "/DJI_0001.MP4"},
        60);
    ASSERT_TRUE(clip.ok()) << clip.stderrText;
    writeFile(media + "/DJI_0001.SRT", "1\n00:00:00,000 --> 00:00:00,033\nF/2.8\n");
}

// Every regular file below the folder, by name (names are unique here).
std::map<std::string, std::string> byName(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const WalkedFile& f : FileWalk::regularFiles(folder.string())) files[f.name()] = f.path();
    return files;
}

std::vector<std::string> tags(const std::string& file, const std::vector<std::string>& names) {
    std::vector<std::string> args = {"-s3", "-f"};
    args.insert(args.end(), names.begin(), names.end());
    args.push_back(file);
    return UnicodeText::splitLines(ProcessRunner::run(kExifTool, args, 30).stdoutText);
}

std::string thisYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return std::to_string(local.tm_year + 1900);
}

// What every file at the destination must carry, once, and no working
// copy of exiftool's left anywhere. (The subtitle file's identity sidecar
// goes up beside it.)
void expectStamped(const fs::path& dest, const fs::path& staging,
                   const std::optional<std::string>& mission = "Bay survey") {
    const std::map<std::string, std::string> landed = byName(dest);
    for (const char* name : {"DJI_0001.MP4", "DJI_0002.JPG", "DJI_0001.SRT"}) EXPECT_TRUE(landed.count(name)) << name;
    for (const auto& [name, path] : landed) EXPECT_EQ(name.find("_exiftool_tmp"), std::string::npos) << path;
    for (const char* name : {"DJI_0001.MP4", "DJI_0002.JPG"}) {
        if (!landed.count(name)) continue;
        const std::vector<std::string> values =
            tags(landed.at(name), {"-SerialNumber", "-XMP-dc:Rights", "-XMP-dc:Title", "-XMP-xmpRights:Marked"});
        ASSERT_EQ(values.size(), 4u) << name;
        EXPECT_EQ(values[0], "1581F6Z9C24ABC0012") << name;
        EXPECT_EQ(values[1].rfind("\u00a9 " + thisYear() + " ", 0), 0u) << values[1];
        EXPECT_EQ(values[2], mission.value_or("-")) << name;
        EXPECT_EQ(values[3], "True") << name;
    }
    for (const auto& [name, path] : byName(staging)) EXPECT_EQ(name.find("_exiftool_tmp"), std::string::npos) << path;
}

std::vector<std::string> argsFor(const TempFolder& t) {
    return {"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest", "--answer",
            "mission=Bay survey"};
}

TEST(DriverStamping, ACardReachesTheDestinationStamped) {
    TempFolder t;
    makeCard(t);
    const DriverRun run = runDriver(argsFor(t), {{"LOGNAME", "pilot-7"}});
    const auto out = unstamped(run.out);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(hasLine(out, "IDENTITY \u2713  stamped=1  sidecars=1  already-complete=1  unresolved=0  skipped=0"))
        << run.out;
    EXPECT_TRUE(hasPrefix(out, "TECH INJECT \u2713  injected=1")) << run.out;
    EXPECT_TRUE(hasLine(out, "STAMPS \u2713  copyright on 2 file(s), mission metadata on 2")) << run.out;
    // The mission went in with the stamps, so it is not written again.
    EXPECT_FALSE(hasPrefix(out, "MISSION META")) << run.out;
    expectStamped(t / "dest", t / "home/Application Support/ferrow/staging");
}

// Each staged file takes its identity, technical, copyright and mission
// tags in one rewrite: exiftool, behind a wrapper that notes every command
// its workers are sent, is told to overwrite each file once.
TEST(DriverStamping, EachStagedFileIsRewrittenOnce) {
    TempFolder t;
    makeCard(t);
    const fs::path notes = t / "exiftool-commands";
    fs::create_directories(notes);
    writeExecutable(t / "bin/exiftool", "#!/bin/sh\n"
                                        "log=\"" + notes.string() + "/$$\"\n"
                                        "for a in \"$@\"; do echo \"$a\" >> \"$log\"; done\n"
                                        "echo -execute >> \"$log\"\n"
                                        "tee -a \"$log\" | " + kExifTool + " \"$@\"\n");
    const DriverRun run =
        runDriver(argsFor(t), {{"LOGNAME", "pilot-7"}, {"FERROW_EXIFTOOL", (t / "bin/exiftool").string()}});
    const auto out = unstamped(run.out);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(hasLine(out, "IDENTITY \u2713  stamped=1  sidecars=1  already-complete=1  unresolved=0  skipped=0"))
        << run.out;
    EXPECT_TRUE(hasPrefix(out, "TECH INJECT \u2713  injected=1")) << run.out;
    EXPECT_TRUE(hasLine(out, "STAMPS \u2713  copyright on 2 file(s), mission metadata on 2")) << run.out;
    expectStamped(t / "dest", t / "home/Application Support/ferrow/staging");

    // The commands, each up to its "-execute": those that overwrite a file,
    // by the names of the files they name.
    std::map<std::string, int> rewrites;
    for (const fs::directory_entry& log : fs::directory_iterator(notes)) {
        bool overwrites = false;
        std::vector<std::string> files;
        for (const std::string& line : UnicodeText::splitLines(readFile(log.path()))) {
            if (line.rfind("-execute", 0) == 0) {
                if (overwrites)
                    for (const std::string& file : files) ++rewrites[fs::path(file).filename().string()];
                overwrites = false;
                files.clear();
            } else if (line == "-overwrite_original") {
                overwrites = true;
            } else if (line.find("/staging/") != std::string::npos) {
                files.push_back(line);
            }
        }
    }
    EXPECT_EQ(rewrites, (std::map<std::string, int>{{"DJI_0001.MP4", 1}, {"DJI_0002.JPG", 1}})) << run.out;
}

// The run is killed at a point of its stamping; the next run of the card
// must leave every file stamped once, whole.
TEST(DriverStamping, AKillDuringStampingIsMadeGoodByTheNextRun) {
    for (const std::string point : {"IDENTITY \u25b6 Reading camera identity", "TECH INJECT \u25b6", "STAMPS \u25b6"}) {
        SCOPED_TRACE(point);
        TempFolder t;
        makeCard(t);
        std::atomic<bool> killed{false};
        const DriverRun first = runDriver(argsFor(t), {{"LOGNAME", "pilot-7"}},
                                          [&](const std::string& seen, ChildHandle& child) {
                                              if (!killed && seen.find(point) != std::string::npos &&
                                                  child.pid() > 0) {
                                                  killed = ::kill(child.pid(), SIGKILL) == 0;
                                              }
                                          });
        ASSERT_TRUE(killed) << first.out;
        EXPECT_EQ(first.status, 128 + SIGKILL);
        // The killed driver left its stand-in volume behind; the card comes
        // back under its own name, to its own staging folder.
        std::error_code ec;
        fs::remove(t / "home/Volumes/SD1", ec);

        const DriverRun again = runDriver(argsFor(t), {{"LOGNAME", "pilot-7"}});
        const auto out = unstamped(again.out);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_TRUE(hasPrefix(out, "IDENTITY \u2713  ")) << again.out;
        EXPECT_TRUE(hasLine(out, "STAMPS \u2713  copyright on 2 file(s), mission metadata on 2")) << again.out;
        expectStamped(t / "dest", t / "home/Application Support/ferrow/staging");
    }
}

// A run whose upload did not finish (killed as it began, or its destination
// not reachable) leaves its proven, stamped copy behind: the next insert
// takes it up by its own proof records (the card read again agrees with
// them, and the stamped files hold the card's media) rather than copying the
// card again, the footage reaches the destination stamped, and the card is
// wiped when the pilot asks. The pilot gives no mission: nothing is written
// into the copy after it was taken up.
TEST(DriverStamping, AnUploadThatDidNotFinishIsTakenUpByTheNextInsert) {
    struct Case {
        const char* name;
        bool killed;         // killed once "PASS 3 ▶" follows "PASS 2 ✓"; else the destination cannot be written
        const char* answer;  // to the mission question; none: the question runs out
    };
    for (const Case& c : {Case{"killed as the upload began", true, nullptr},
                          Case{"killed as the upload began, the card to be wiped", true, "delete"},
                          Case{"the destination could not be reached", false, nullptr}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        makeCard(t);
        const auto before = contentsBelow(t / "cards/SD1");
        std::map<std::string, MediaDigest> cardMedia;
        for (const char* name : {"DJI_0001.MP4", "DJI_0002.JPG"}) {
            cardMedia[name] = MediaPayload::ofFile(t / "cards/SD1/DCIM/100MEDIA" / name);
            ASSERT_EQ(cardMedia[name].of, MediaDigest::Of::invariant) << name;
        }
        std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"};
        if (c.answer) args.insert(args.end(), {"--answer", std::string("mission=") + c.answer});
        if (!c.killed) t.file("dest/FPV", "a file where the upload needs a folder");

        std::atomic<bool> killed{false};
        const DriverRun first = runDriver(args, {{"LOGNAME", "pilot-7"}}, [&](const std::string& seen, ChildHandle& child) {
            // The upload began on a proven copy: its sending may start
            // while the card is read a second time, before "PASS 2 ✓".
            if (c.killed && !killed && seen.find("PASS 3 \u25b6") != std::string::npos &&
                seen.find("PASS 2 \u2713") != std::string::npos && child.pid() > 0)
                killed = ::kill(child.pid(), SIGKILL) == 0;
        });
        if (c.killed) {
            ASSERT_TRUE(killed) << first.out;
            std::error_code ec;
            fs::remove(t / "home/Volumes/SD1", ec);
        } else {
            EXPECT_EQ(first.status, 1) << first.out;
            EXPECT_TRUE(hasPrefix(unstamped(first.out), "STAMPS \u2713")) << first.out;
            fs::remove(t / "dest/FPV");
        }
        EXPECT_EQ(contentsBelow(t / "cards/SD1"), before);

        const DriverRun again = runDriver(args, {{"LOGNAME", "pilot-7"}});
        const auto out = unstamped(again.out);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_TRUE(hasLine(out, "PASS 1/2 \u23ed  DCIM/ already copied and verified in a prior session \u2014 the card "
                                 "read again agrees with the copy's proof records; resuming without re-copying from "
                                 "the card."))
            << again.out;
        EXPECT_FALSE(has(again.out, "discarding it and copying again")) << again.out;
        EXPECT_FALSE(hasPrefix(out, "PASS 1 \u25b6")) << again.out;
        EXPECT_FALSE(has(again.out, "changed after it was proven")) << again.out;
        EXPECT_TRUE(has(again.out, "SUCCESS \u2713  All 1 DCIM folder(s) copied, verified, and uploaded.")) << again.out;
        expectStamped(t / "dest", t / "home/Application Support/ferrow/staging", std::nullopt);
        const std::map<std::string, std::string> landed = byName(t / "dest");
        for (const auto& [name, media] : cardMedia) {
            ASSERT_TRUE(landed.count(name)) << name;
            EXPECT_TRUE(MediaPayload::ofFile(landed.at(name)) == media) << name << " holds other media than the card";
        }
        if (c.answer) {
            EXPECT_TRUE(hasLine(out, "\u2713 Deleted DCIM/ from SD1")) << again.out;
            EXPECT_TRUE(filesBelow(t / "cards/SD1/DCIM").empty()) << again.out;
        } else {
            EXPECT_EQ(contentsBelow(t / "cards/SD1"), before);
        }
    }
}

// A card file changed after the copy was proven and stamped, and the copy's
// proof records written over to name the changed file's digests (damaged,
// or edited by hand): the records are checked against the card, not taken
// on their word. The stamped copy of that file no longer holds the card's
// media, so the copy is made anew, and what reaches the destination is the
// card's file as it is now; the card is wiped only once that is proven.
TEST(DriverStamping, AProofRecordThatNamesAChangedCardFileDoesNotLetTheOldCopyGoUpForIt) {
    for (const char* answer : {"Bay survey", "delete"}) {
        SCOPED_TRACE(answer);
        TempFolder t;
        makeCard(t);
        const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder",
                                            t / "dest", "--answer", std::string("mission=") + answer};
        std::atomic<bool> killed{false};
        const DriverRun first = runDriver(args, {{"LOGNAME", "pilot-7"}}, [&](const std::string& seen, ChildHandle& child) {
            // Once the copy is proven: its folder may have been sent before.
            if (!killed && seen.find("PASS 3 \u25b6 Upload to") != std::string::npos && child.pid() > 0)
                killed = ::kill(child.pid(), SIGKILL) == 0;
        });
        ASSERT_TRUE(killed) << first.out;
        std::error_code ec;
        fs::remove(t / "home/Volumes/SD1", ec);

        // One byte of the still's picture changes on the card; its size and
        // time stay.
        const fs::path still = t / "cards/SD1/DCIM/100MEDIA/DJI_0002.JPG";
        const auto time = fs::last_write_time(still);
        std::string bytes = readFile(still);
        const std::size_t scan = bytes.find("\xff\xda");
        ASSERT_NE(scan, std::string::npos);
        std::size_t at = scan + (bytes.size() - scan) / 2;
        while (at + 3 < bytes.size() && (static_cast<unsigned char>(bytes[at]) >= 0xf0 ||
                                         static_cast<unsigned char>(bytes[at - 1]) == 0xff))
            ++at;
        ASSERT_LT(at + 3, bytes.size());
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        writeFile(still, bytes);
        fs::last_write_time(still, time);
        const MediaDigest changed = MediaPayload::ofFile(still);
        ASSERT_EQ(changed.of, MediaDigest::Of::invariant);
        const std::optional<ContentHash> changedHash = ContentHash::ofFile(still);
        ASSERT_TRUE(changedHash);

        // The records now name the changed file's digests.
        fs::path record;
        for (const WalkedFile& f : FileWalk::regularFiles((t / "home/Application Support/ferrow/staging").string()))
            if (f.name() == ".DCIM.stamped-proof.json") record = f.path();
        ASSERT_FALSE(record.empty());
        std::optional<JSONValue> parsed = JSONValue::parse(readFile(record));
        ASSERT_TRUE(parsed && parsed->objectValue());
        JSONValue* files = parsed->objectValue()->get("files");
        ASSERT_TRUE(files && files->objectValue());
        JSONValue* entry = files->objectValue()->get("100MEDIA/DJI_0002.JPG");
        ASSERT_TRUE(entry && entry->objectValue());
        entry->objectValue()->set("sha256", changedHash->sha256);
        entry->objectValue()->set("md5", changedHash->md5);
        writeFile(record, parsed->dumps());

        const DriverRun again = runDriver(args, {{"LOGNAME", "pilot-7"}});
        const auto out = unstamped(again.out);
        EXPECT_TRUE(hasLine(out, "PASS 1/2 \u26a0  DCIM/ copy left by a prior session differs from the card \u2014 "
                                 "discarding it and copying again."))
            << again.out;
        EXPECT_FALSE(hasPrefix(out, "PASS 1/2 \u23ed")) << again.out;
        // Copied anew, the card's files as they are now are proven.
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_TRUE(has(again.out, "SUCCESS \u2713  All 1 DCIM folder(s) copied, verified, and uploaded.")) << again.out;
        const std::map<std::string, std::string> landed = byName(t / "dest");
        ASSERT_TRUE(landed.count("DJI_0002.JPG")) << again.out;
        EXPECT_TRUE(MediaPayload::ofFile(landed.at("DJI_0002.JPG")) == changed)
            << "the destination holds the still as it was before it changed on the card\n"
            << again.out;
        EXPECT_EQ(fs::exists(still), std::string(answer) != "delete") << again.out;
        if (fs::exists(still)) {
            EXPECT_EQ(readFile(still), bytes);
        }
    }
}

// The stamping runs while the card is read a second time. A card whose
// reader misreads one of its two reads fails its proof after the copy was
// stamped: the card is untouched, nothing goes up, and no file stamped in
// that run stays in the cache as the card's. The next insert, through a good
// reader, ends well with the card's own media at the destination.
TEST(DriverStamping, StampsOnACopyWhoseProofFailsAreNotTakenForTheCardsNextTime) {
    for (const char* misreading : {"rsync", "disk-verify"}) {
        SCOPED_TRACE(std::string("the reader misreads for ") + misreading);
        TempFolder t;
        makeCard(t);
        fs::create_directories(t / "raw");
        fs::rename(t / "cards/SD1", t / "raw/SD1");
        const auto before = contentsBelow(t / "raw/SD1");
        const fs::path staged = t / "home/Application Support/ferrow/staging/SD1";
        {
            const MisreadingReader reader((t / "raw/SD1").string(), (t / "cards/SD1").string(), "DJI_0002.JPG",
                                          misreading);
            if (!reader.mounted()) SKIP_OUTSIDE_CI() << reader.error();
            const DriverRun first = runDriver(argsFor(t), {{"LOGNAME", "pilot-7"}});
            const auto out = unstamped(first.out);
            EXPECT_EQ(first.status, 1) << first.out << first.err;
            EXPECT_TRUE(hasPrefix(out, "PASS 2 \u2717 \u2014 disk-integrity check failed (1 file(s) differ from the "
                                       "card: 100MEDIA/DJI_0002.JPG)"))
                << first.out;
            EXPECT_FALSE(has(first.out, "PASS 2 \u2713")) << first.out;
            // The copy was stamped before its proof failed.
            EXPECT_TRUE(hasPrefix(out, "IDENTITY \u2713")) << first.out;
            EXPECT_TRUE(has(first.out, "the stamping wrote before the check of DCIM/ failed")) << first.out;
            for (const auto& [path, bytes] : contentsBelow(t / "dest"))
                EXPECT_EQ(path.find("DJI_"), std::string::npos) << path << " went up unproven";
        }
        EXPECT_EQ(contentsBelow(t / "raw/SD1"), before);
        // What the cache keeps of the copy is the card's bytes, but for the
        // file noted to be copied again.
        for (const auto& [path, bytes] : contentsBelow(staged)) {
            const std::size_t dcim = path.find("DCIM/");
            if (dcim == std::string::npos || path.find("/.") != std::string::npos) continue;
            const std::string rel = path.substr(dcim);
            if (rel == "DCIM/100MEDIA/DJI_0002.JPG") continue;
            ASSERT_TRUE(before.count(rel)) << path;
            EXPECT_TRUE(bytes == before.at(rel)) << path << " is not the card's";
        }

        fs::remove(t / "cards/SD1");
        fs::rename(t / "raw/SD1", t / "cards/SD1");
        const DriverRun again = runDriver(argsFor(t), {{"LOGNAME", "pilot-7"}});
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_TRUE(has(again.out, "SUCCESS \u2713  All 1 DCIM folder(s) copied, verified, and uploaded.")) << again.out;
        expectStamped(t / "dest", t / "home/Application Support/ferrow/staging");
        EXPECT_EQ(contentsBelow(t / "cards/SD1"), before);
        const std::map<std::string, std::string> landed = byName(t / "dest");
        for (const char* name : {"DJI_0001.MP4", "DJI_0002.JPG"}) {
            ASSERT_TRUE(landed.count(name)) << name;
            const MediaDigest card = MediaPayload::ofFile(t / "cards/SD1/DCIM/100MEDIA" / name);
            EXPECT_EQ(card.of, MediaDigest::Of::invariant) << name;
            EXPECT_TRUE(MediaPayload::ofFile(landed.at(name)) == card) << name << " holds other media than the card";
        }
        ASSERT_TRUE(landed.count("DJI_0001.SRT"));
        EXPECT_EQ(readFile(landed.at("DJI_0001.SRT")), before.at("DCIM/100MEDIA/DJI_0001.SRT"));
    }
}

// The goggles' own index on the card ("MISC/dji_finfo.db", a real SQLite
// file) lists the clip: the clip reaches the destination with the bw tags
// that index tells, readable through the namespace's configuration.
TEST(DriverStamping, TheCardsOwnIndexReachesTheClipAsBwTags) {
    TempFolder t;
    makeCard(t);
    makeSQLiteFile(t / "cards/SD1/MISC/dji_finfo.db",
                   "CREATE TABLE version_table(version INTEGER);"
                   "INSERT INTO version_table VALUES(3);"
                   "CREATE TABLE video_info_table(ID INTEGER PRIMARY KEY, duration INTEGER, frame_num INTEGER,"
                   " frame_den INTEGER, resolution_width INTEGER, resolution_height INTEGER,"
                   " slowmotion_rate INTEGER, encode_format INTEGER, model_name TEXT);"
                   "INSERT INTO video_info_table VALUES(1, 500, 30000, 1001, 64, 48, 1, 2, 'Goggles 3');"
                   "CREATE TABLE gis_info_table(ID INTEGER PRIMARY KEY, file_name TEXT, video_index INTEGER);"
                   "INSERT INTO gis_info_table VALUES(1, '/DCIM/100MEDIA/DJI_0001.MP4', 1);"
                   "INSERT INTO gis_info_table VALUES(2, '/DCIM/100MEDIA/DJI_0009.MP4', 1);");
    const DriverRun run = runDriver(argsFor(t), {{"LOGNAME", "pilot-7"}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(hasPrefix(unstamped(run.out), "TECH INJECT \u2713  injected=1")) << run.out;

    const std::map<std::string, std::string> landed = byName(t / "dest");
    ASSERT_TRUE(landed.count("DJI_0001.MP4")) << run.out;
    const std::string config = (t / "bw.config").string();
    writeFile(config, CardSidecars::exiftoolConfig());
    const auto bwTags = [&](const std::string& file) {
        const ProcessResult read = ProcessRunner::run(kExifTool, {"-config", config, "-s", "-XMP-bw:all", file}, 30);
        EXPECT_EQ(read.status, 0) << read.stderrText;
        std::map<std::string, std::string> tags;
        for (const std::string& line : UnicodeText::splitLines(read.stdoutText)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            tags[DeviceText::trimmed(line.substr(0, colon))] = DeviceText::trimmed(line.substr(colon + 1));
        }
        return tags;
    };
    const std::map<std::string, std::string> clip = bwTags(landed.at("DJI_0001.MP4"));
    const std::map<std::string, std::string> expected = {
        {"DeviceClass", "DJI Goggles (DVR)"},
        {"RecordingSource", "goggles-dvr"},
        {"SourceIndex", "dji_finfo.db v3"},
        {"AverageFrameRate", "29.970"},
        {"FrameRateMode", "constant"},
    };
    for (const auto& [tag, value] : expected) {
        const auto found = clip.find(tag);
        EXPECT_EQ(found == clip.end() ? "(none)" : found->second, value) << tag;
    }
    // The still is no clip of the index: it carries no bw tag.
    ASSERT_TRUE(landed.count("DJI_0002.JPG"));
    EXPECT_TRUE(bwTags(landed.at("DJI_0002.JPG")).empty());
}

// The staging disk has room for the copy but not for exiftool's rewrite of
// the clip: the footage is proven and the card wiped as asked, but the run
// does not call itself a plain success: it says how many files went up
// without their stamps, and that the disk was full.
TEST(DriverStamping, AFullStagingDiskIsSaidInTheVerdict) {
    TempFolder t;
    const std::string media = (t / "cards/SD1/DCIM/100MEDIA").string();
    taggedJPEG(media + "/DJI_0002.JPG", {"-SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI", "-Model=DJI Avata 2"});
    const ProcessResult clip = ProcessRunner::run(
        kFFmpeg,
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
         "nullsrc=s=320x240:r=30,geq=lum='random(1)*255':cb=128:cr=128", "-t", "2.8", "-c:v", "libx264", "-b:v",
         "2M", "-maxrate", "2M", "-bufsize", "1M", "-pix_fmt", "yuv420p", "-y", media + "/DJI_0001.MP4"},
        60);
    ASSERT_TRUE(clip.ok()) << clip.stderrText;
    const auto size = fs::file_size(media + "/DJI_0001.MP4");
    ASSERT_GT(size, 600u * 1024) << "the clip must not fit twice into the staging disk";
    ASSERT_LT(size, 900u * 1024);
    test::TmpfsMount staging((t / "home/Application Support/ferrow/staging").string(), "size=1m");
    if (!staging.mounted()) GTEST_SKIP() << "cannot mount tmpfs here: " << staging.error();

    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                     "--answer", "mission=delete"},
                                    {{"LOGNAME", "pilot-7"}});
    const auto out = unstamped(run.out);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(hasPrefix(out, "SUCCESS \u2713")) << run.out;
    EXPECT_TRUE(hasPrefix(out, "UPLOADED \u26a0  All 1 DCIM folder(s) copied, verified, and uploaded, but ")) << run.out;
    bool saidWhy = false;
    for (const std::string& line : UnicodeText::splitLines(run.out))
        saidWhy = saidWhy || (line.find("UPLOADED \u26a0") != std::string::npos &&
                              line.find("went up without their metadata stamps: No space left on device.") !=
                                  std::string::npos &&
                              line.find(" 1 file(s) ") != std::string::npos);
    EXPECT_TRUE(saidWhy) << run.out;
    // The footage is proven, so the card was wiped as asked.
    EXPECT_FALSE(fs::exists(media + "/DJI_0001.MP4")) << run.out;
    const std::map<std::string, std::string> landed = byName(t / "dest");
    ASSERT_TRUE(landed.count("DJI_0001.MP4")) << run.out;
    ASSERT_TRUE(landed.count("DJI_0002.JPG")) << run.out;
    // The still had room and carries its copyright; the clip went up bare.
    EXPECT_EQ(tags(landed.at("DJI_0002.JPG"), {"-XMP-dc:Rights"}).front().rfind("\u00a9 ", 0), 0u);
    EXPECT_EQ(tags(landed.at("DJI_0001.MP4"), {"-XMP-dc:Rights"}), (std::vector<std::string>{"-"}));
}

}  // namespace
}  // namespace ferrow
