// Footage safety, whole cards through ferrow-driver with the real rsync and
// rclone: a card file leaves the card only when its own bytes are at the
// destination; every folder of a card keeps its own records; links are
// never followed; a card with files held back is never a success; a stop
// deletes nothing; failed ledger and marker writes keep the staged copy;
// every tool dies with the app.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DriverRun.hpp"
#include "foundation/JSONValue.hpp"
#include "support/Eventually.hpp"
#include "support/Ext4Volume.hpp"
#include "support/MediaFixtures.hpp"
#include "support/MisreadingReader.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/RcloneServer.hpp"
#include "support/S3TestServer.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

const std::string kRsync = "/usr/bin/rsync";


// The card files (taken before the run) whose bytes are now neither on the
// card at their place nor anywhere at the destination: lost footage.
std::vector<std::string> lost(const std::map<std::string, std::string>& before, const fs::path& card,
                              const fs::path& dest) {
    std::set<std::string> landed;
    for (const auto& [path, bytes] : contentsBelow(dest)) landed.insert(bytes);
    const auto now = contentsBelow(card);
    std::vector<std::string> out;
    for (const auto& [path, bytes] : before) {
        const auto it = now.find(path);
        if ((it == now.end() || it->second != bytes) && !landed.count(bytes)) out.push_back(path);
    }
    return out;
}

// A stand-in rclone: `script` runs first with the arguments, then the real
// rclone (unless the script exits).
std::string standInRclone(const TempFolder& t, const std::string& name, const std::string& script) {
    const std::string path = (t / ("bin/" + name)).string();
    writeExecutable(path, "#!/bin/sh\n" + script + "\nexec " + std::string(test::RcloneServer::kRclone) + " \"$@\"\n");
    return path;
}

std::map<std::string, std::string> env(const std::string& rclone = std::string(test::RcloneServer::kRclone)) {
    return {{"LOGNAME", "pilot-7"}, {"FERROW_RCLONE", rclone}};
}

std::string clip(std::size_t size, char fill) { return std::string(size, fill); }

// 1. Two DCIM folders of one card keep their own records: one folder's clip
// that never went up is not taken for uploaded (and deleted) because a clip
// of the same path in the other folder did.
TEST(FootageSafety, TwoFoldersNamedDCIMKeepTheirOwnRecords) {
    struct Case {
        const char* name;
        bool folderCard;
    };
    for (const Case& c : {Case{"card", false}, Case{"folder card", true}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        t.file("cards/SD1/DCIM/100MEDIA/C0001.MP4", clip(3000, 'a'));
        t.file("cards/SD1/PRIVATE/M4ROOT/DCIM/100MEDIA/C0001.MP4", clip(5000, 'b'));
        t.file("cards/SD1/PRIVATE/M4ROOT/DCIM/100MEDIA/C0001.SRT", "sub");
        const auto before = contentsBelow(t / "cards/SD1");
        std::vector<std::string> args{"--home", t / "home", "--dest-folder", t / "dest"};
        if (c.folderCard) {
            args.insert(args.end(), {"--folder-card", "SD1=" + (t / "cards/SD1").string()});
        } else {
            args.insert(args.end(), {"--card", t / "cards/SD1"});
        }
        // The first run cannot upload the nested folder.
        const std::string failing = standInRclone(
            t, "rclone-nested-fails", "if [ \"$1\" = copy ]; then case \"$*\" in *M4ROOT*) exit 1;; esac; fi");
        std::vector<std::string> first = args;
        if (!c.folderCard) first.insert(first.end(), {"--answer", "mission=none"});
        const DriverRun one = runDriver(first, env(failing));
        EXPECT_EQ(one.status, 1) << one.out;
        EXPECT_TRUE(lost(before, t / "cards/SD1", t / "dest").empty());
        EXPECT_FALSE(has(readFile(t / "home/Application Support/ferrow/transfer-ledger.json"), "SD1/"))
            << "a run that failed records no folder";
        // The cache is emptied (another day, another machine): nothing to
        // resume, the card is read again.
        fs::remove_all(t / "home/Application Support/ferrow/staging");

        std::vector<std::string> second = args;
        if (!c.folderCard) second.insert(second.end(), {"--answer", "mission=delete"});
        const DriverRun two = runDriver(second, env());
        EXPECT_EQ(lost(before, t / "cards/SD1", t / "dest"), std::vector<std::string>{}) << two.out;
        // The first run failed, so it recorded neither folder: both are
        // copied and checked again, and each goes only on its own proof.
        EXPECT_FALSE(has(two.out, "DUPLICATE CLIPS")) << two.out;
        EXPECT_EQ(two.status, 0) << two.out;
        EXPECT_FALSE(fs::exists(t / "cards/SD1/PRIVATE/M4ROOT/DCIM")) << "the nested folder went up and was cleared";
    }
}

// 2. A copy another folder card of the same name left staged is compared
// with this card before it is resumed.
TEST(FootageSafety, ALookAlikeStagedCopyIsNotTakenForThisCard) {
    TempFolder t;
    t.file("a/DCIM/100MEDIA/CLIP.MP4", clip(4000, 'A'));
    t.file("b/DCIM/100MEDIA/CLIP.MP4", clip(4000, 'B'));
    const std::string failing = standInRclone(t, "rclone-copy-fails", "[ \"$1\" = copy ] && exit 1");
    const DriverRun a =
        runDriver({"--home", t / "home", "--dest-folder", t / "dest", "--folder-card", "SHOOT=" + (t / "a").string()},
                  env(failing));
    EXPECT_EQ(a.status, 1) << a.out;
    ASSERT_TRUE(fs::exists(t / "a/DCIM/100MEDIA/CLIP.MP4"));

    const auto before = contentsBelow(t / "b");
    const DriverRun b =
        runDriver({"--home", t / "home", "--dest-folder", t / "dest", "--folder-card", "SHOOT=" + (t / "b").string()},
                  env());
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_TRUE(has(b.out, "DCIM/ copy left by a prior session differs from the card — discarding it and copying "
                           "again."))
        << b.out;
    EXPECT_FALSE(has(b.out, "PASS 1/2 ⏭")) << b.out;
    EXPECT_EQ(lost(before, t / "b", t / "dest"), std::vector<std::string>{});
}

// 3. A file written to after it was copied is kept: the destination holds
// its older bytes — also when the writer put its size and modification time
// back. 5. Such a run is not a success, and nothing calls the card safe to
// format.
TEST(FootageSafety, AFileChangedAfterItsCopyStaysOnTheCard) {
    struct Case {
        const char* name;
        const char* write;     // run on the card file (as $F) when the upload starts
        const char* nowOnCard;  // the file's bytes on the card afterwards
    };
    const std::string recorded = clip(6000, 'r');
    const std::string rewritten = "RRRR" + clip(5996, 'r');
    for (const Case& c : {Case{"appended to", "printf 'more' >> \"$F\"", nullptr},
                          Case{"rewritten in place, its size and time put back",
                               "/usr/bin/touch -r \"$F\" \"$W.time\"; "
                               "printf 'RRRR' | /bin/dd of=\"$F\" conv=notrunc status=none; "
                               "/usr/bin/touch -r \"$W.time\" \"$F\"",
                               "rewritten"}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        t.file("shoot/DCIM/100MEDIA/REC.MP4", recorded);
        t.file("shoot/DCIM/100MEDIA/DONE.MP4", clip(2000, 'd'));
        const std::string recording = (t / "shoot/DCIM/100MEDIA/REC.MP4").string();
        // Once, at the upload's first copy: the card was compared with its
        // staged copy just before.
        const std::string writer =
            standInRclone(t, "rclone-while-recording",
                          "F='" + recording + "'; W='" + (t / "writer").string() +
                              "'; if [ \"$1\" = copy ] && [ ! -e \"$W.done\" ]; then " + c.write +
                              "; : > \"$W.done\"; fi");
        const auto before = fs::last_write_time(recording);
        const auto run = runDriver(
            {"--home", t / "home", "--dest-folder", t / "dest", "--folder-card", "SHOOT=" + (t / "shoot").string()},
            env(writer));
        ASSERT_TRUE(fs::exists(t / "writer.done")) << run.out;
        const auto now = contentsBelow(t / "shoot");
        ASSERT_EQ(now.count("DCIM/100MEDIA/REC.MP4"), 1u) << run.out;
        if (c.nowOnCard) {
            EXPECT_EQ(now.at("DCIM/100MEDIA/REC.MP4"), rewritten);
            EXPECT_EQ(fs::last_write_time(recording), before) << "the writer put the time back";
        }
        for (const auto& [path, bytes] : contentsBelow(t / "dest"))
            EXPECT_NE(bytes, now.at("DCIM/100MEDIA/REC.MP4")) << path << ": the new bytes never went up";
        EXPECT_EQ(now.count("DCIM/100MEDIA/DONE.MP4"), 0u) << "the proven file went";
        EXPECT_TRUE(has(run.out, "kept on the card: DCIM/100MEDIA/REC.MP4 — changed on the card since it was copied"))
            << run.out;
        EXPECT_TRUE(has(run.out, "KEPT ⚠  1 DCIM folder(s) copied, verified, and uploaded, but 1 file(s) were kept on "
                                 "SHOOT"))
            << run.out;
        EXPECT_FALSE(has(run.out, "SUCCESS ✓"));
        EXPECT_FALSE(has(run.out + run.err, "afe to format")) << run.err;
        EXPECT_TRUE(has(run.err, "notify: Ferrow — Files Kept ⚠ | SHOOT: 1 file(s) kept — DO NOT format.")) << run.err;
        EXPECT_TRUE(has(run.err, "could not be proven at the destination and stayed on the folder. Do not format it."))
            << run.err;
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(has(run.err, "filesKept(kept: 1")) << run.err;
    }
}

// A staged copy damaged after its proof — one byte written into it, or
// flipped under its file system — is caught at the upload: the destination
// does not hold the card's footage, so the card file stays, the log and the
// verdict name it with the reason, and no proof of it is recorded.
struct Damage {
    const char* name;
    const char* file;    // the card file damaged in its staged copy
    bool realClip;       // a clip ffmpeg made or a tagged still (the stamping rewrites it), else bytes no tool can stamp
    std::string script;  // run at the upload's first copy, with F the staged file and W a scratch path
    // The reason in the lines that name the file; a second one that may be
    // found instead (which of two reads saw the damage first).
    const char* reason;
    const char* orReason = nullptr;
};

// The text of a byte flip in place: the byte at offset $AT of the file F.
const std::string kFlipInPlace =
    "B=$(/bin/dd if=\"$F\" bs=1 skip=$AT count=1 status=none | /usr/bin/od -An -tu1 | /usr/bin/tr -d ' '); "
    "printf \"\\\\$(printf %o $((B ^ 1)))\" | /bin/dd of=\"$F\" bs=1 seek=$AT conv=notrunc status=none";
// $AT: 300 bytes into the first "mdat" box (the footage), else 300.
const std::string kFootageOffset =
    "O=$(/bin/grep -obUa mdat \"$F\" | /usr/bin/head -n1 | /usr/bin/cut -d: -f1); AT=$(( ${O:-0} + 300 ))";
// $AT: the size of the first sample in the first sample-size table (stsz)
// of a clip: outside the media data.
const std::string kSampleSizeOffset =
    "O=$(/bin/grep -obUa stsz \"$F\" | /usr/bin/head -n1 | /usr/bin/cut -d: -f1); AT=$(( O + 4 + 12 + 3 ))";
// $AT: a value of the first quantisation table (DQT) of a JPEG: outside its
// scan data.
const std::string kQuantisationOffset =
    "O=$(LC_ALL=C /bin/grep -obUaP '\\xFF\\xDB' \"$F\" | /usr/bin/head -n1 | /usr/bin/cut -d: -f1); "
    "AT=$(( O + 4 + 1 + 10 ))";

void checkDamageCaught(const Damage& d, const TempFolder& t, const DriverRun& run,
                       const std::map<std::string, std::string>& before) {
    const std::string rel = std::string("DCIM/100MEDIA/") + d.file;
    ASSERT_TRUE(fs::exists(t / "writer.done")) << run.out;
    const auto now = contentsBelow(t / "shoot");
    ASSERT_EQ(now.count(rel), 1u) << run.out;
    EXPECT_EQ(now.at(rel), before.at(rel)) << "the card file is the card's";
    EXPECT_TRUE(lost(before, t / "shoot", t / "dest").empty());
    const auto named = [&](const std::string& head) {
        return has(run.out, head + d.reason) || (d.orReason && has(run.out, head + d.orReason));
    };
    EXPECT_TRUE(named("PASS 3 ✗ — " + rel + ": ")) << run.out;
    EXPECT_TRUE(named("✗ " + rel + " stays on SHOOT: ")) << run.out;
    EXPECT_FALSE(has(run.out, "SUCCESS ✓")) << run.out;
    EXPECT_FALSE(has(run.out + run.err, "afe to format")) << run.err;
    EXPECT_NE(run.status, 0);
    const fs::path proofs = t / "home/Application Support/ferrow/transfer-proofs.json";
    if (fs::exists(proofs)) {
        EXPECT_FALSE(has(readFile(proofs), d.file))
            << "recorded as proven";
    }
}

// Makes the card: the damaged file and one more, each of its kind.
void makeShoot(const TempFolder& t, const Damage& d) {
    const fs::path media = t / "shoot/DCIM/100MEDIA";
    if (d.realClip && std::string_view(d.file).ends_with(".JPG")) {
        taggedJPEG((media / d.file).string(), {"-SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI", "-Model=DJI Avata 2"});
    } else if (d.realClip) {
        makeClip((media / d.file).string(), true);
    } else {
        t.file(std::string("shoot/DCIM/100MEDIA/") + d.file, clip(6000, 'c'));
    }
    t.file("shoot/DCIM/100MEDIA/DONE.MP4", clip(2000, 'o'));
}

TEST(FootageSafety, AStagedCopyWrittenAfterItsProofStaysOnTheCard) {
    const std::string timeBack = "/usr/bin/touch -r \"$F\" \"$W.time\"; ";
    const std::string putBack = "; /usr/bin/touch -r \"$W.time\" \"$F\"";
    const Damage cases[] = {
        {"one byte written into a copy no stamp rewrote", "REC.MP4", false, "AT=300; " + kFlipInPlace,
         "the destination holds other bytes than the card's"},
        {"the same, its size and time put back", "REC.MP4", false, timeBack + "AT=300; " + kFlipInPlace + putBack,
         "the destination holds other bytes than the card's"},
        {"one byte written into the footage of a stamped clip", "CLIP.MP4", true,
         kFootageOffset + "; " + kFlipInPlace, "its staged copy was written after it was stamped",
         // The stamped copy read beside the upload before the write.
         "the destination holds other bytes than the stamped copy"},
        {"the same, its time put back", "CLIP.MP4", true, timeBack + kFootageOffset + "; " + kFlipInPlace + putBack,
         "its footage in the stamped copy differs from the card's",
         // The stamped copy read beside the upload before the write.
         "the destination holds other bytes than the stamped copy"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        TempFolder t;
        makeShoot(t, d);
        const auto before = contentsBelow(t / "shoot");
        // Once, at the upload's first copy: the copy was proven (and
        // stamped) before.
        const std::string writer = standInRclone(
            t, "rclone-damaging", "W='" + (t / "writer").string() + "'; F=\"$2/DCIM/100MEDIA/" + d.file +
                                      "\"; if [ \"$1\" = copy ] && [ ! -e \"$W.done\" ]; then " + d.script +
                                      "; : > \"$W.done\"; fi");
        const auto run = runDriver(
            {"--home", t / "home", "--dest-folder", t / "dest", "--folder-card", "SHOOT=" + (t / "shoot").string()},
            env(writer));
        checkDamageCaught(d, t, run, before);
    }
}

TEST(FootageSafety, AStagedCopyFlippedUnderItsFileSystemStaysOnTheCard) {
    const Damage cases[] = {
        {"a copy no stamp rewrote", "REC.MP4", false, "AT=300", "the destination holds other bytes than the card's"},
        {"the footage of a stamped clip", "CLIP.MP4", true, kFootageOffset,
         "the destination holds other bytes than the stamped copy",
         "its footage in the stamped copy differs from the card's"},
        // Outside the media data and the scans: the stamp's own read of the
        // file is what the destination must hold.
        {"the sample-size table of a stamped clip", "CLIP.MP4", true, kSampleSizeOffset,
         "the destination holds other bytes than the stamped copy"},
        {"the quantisation table of a stamped still", "STILL.JPG", true, kQuantisationOffset,
         "the destination holds other bytes than the stamped copy"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        TempFolder t;
        makeShoot(t, d);
        const auto before = contentsBelow(t / "shoot");
        // The staging folder on a drive of its own, whose bytes are changed
        // below its file system: the file keeps its identity.
        const fs::path image = t / "staging.img";
        Ext4Volume staging(image.string(), (t / "home/Application Support/ferrow/staging").string(), 64);
        if (!staging.mounted()) SKIP_OUTSIDE_CI() << "cannot mount here: " << staging.error();
        const std::string flip =
            d.script + "; /bin/sync -f \"$F\"; " +
            "P=$(/usr/sbin/filefrag -v -b1 \"$F\" | /usr/bin/awk '$1==\"0:\"{gsub(/\\.\\./,\" \"); print $4; exit}'); " +
            "P=$(( P + AT )); I='" + image.string() + "'; " +
            "B=$(/bin/dd if=\"$I\" bs=1 skip=$P count=1 status=none | /usr/bin/od -An -tu1 | /usr/bin/tr -d ' '); "
            "printf \"\\\\$(printf %o $((B ^ 1)))\" | /bin/dd of=\"$I\" bs=1 seek=$P conv=notrunc,fsync status=none; "
            "/bin/dd if=\"$F\" iflag=nocache count=0 status=none; /usr/bin/stat -c '%i %s %Y %Z' \"$F\" > \"$W.after\"";
        // Once, at the first rclone run after the stamped copy's proof
        // record was written (the upload's markers, before PASS 3 reads
        // anything of the copy), or at the upload's first copy.
        const std::string writer = standInRclone(
            t, "rclone-flipping",
            "W='" + (t / "writer").string() + "'; S='" + (t / "home/Application Support/ferrow/staging").string() +
                "'; F=$(/usr/bin/find \"$S\" -path '*/DCIM/100MEDIA/" + d.file +
                "' | /usr/bin/head -n1); R=$(/usr/bin/find \"$S\" -name '.DCIM.stamped-proof.json'); "
                "if { [ \"$1\" = copy ] || [ -n \"$R\" ]; } && [ -n \"$F\" ] && [ ! -e \"$W.done\" ]; then "
                "/usr/bin/stat -c '%i %s %Y %Z' \"$F\" > \"$W.before\"; " +
                flip + "; : > \"$W.done\"; fi");
        const auto run = runDriver(
            {"--home", t / "home", "--dest-folder", t / "dest", "--folder-card", "SHOOT=" + (t / "shoot").string()},
            env(writer));
        ASSERT_TRUE(fs::exists(t / "writer.before") && fs::exists(t / "writer.after")) << run.out;
        EXPECT_EQ(readFile(t / "writer.before"), readFile(t / "writer.after")) << "the flip kept the file's identity";
        checkDamageCaught(d, t, run, before);
    }
}

// A still cut short (as a power loss leaves one) beside good files: its
// structure cannot be parsed, so nothing could prove a stamped copy of it
// to hold the card's footage. It goes up whole and unstamped, named in the
// log; the rest of the folder is stamped and proven, and the run ends a
// success that clears the folder.
TEST(FootageSafety, AStillCutShortGoesUpWholeAndTheRestIsStamped) {
    TempFolder t;
    const fs::path media = t / "shoot/DCIM/100MEDIA";
    const std::vector<std::string> tags = {"-SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI", "-Model=DJI Avata 2"};
    taggedJPEG((media / "DJI_0001.JPG").string(), tags);
    makeClip((media / "DJI_0002.MP4").string(), true);
    const std::string whole = readFile(taggedJPEG((t / "whole.jpg").string(), tags));
    t.file("shoot/DCIM/100MEDIA/DJI_0003.JPG", whole.substr(0, whole.size() * 2 / 3));
    const auto before = contentsBelow(t / "shoot");
    const auto run = runDriver(
        {"--home", t / "home", "--dest-folder", t / "dest", "--folder-card", "SHOOT=" + (t / "shoot").string()},
        env());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "STAMPS ⚠ DCIM/100MEDIA/DJI_0003.JPG is left unstamped — its structure could not be "
                             "parsed, so it goes up as the card's own bytes."))
        << run.out;
    EXPECT_TRUE(has(run.out, "SUCCESS ✓")) << run.out;
    EXPECT_FALSE(has(run.out, "PASS 3 ✗")) << run.out;
    // What went up: the cut still byte for byte; the others stamped.
    std::map<std::string, std::string> landed;
    for (const auto& [path, bytes] : contentsBelow(t / "dest")) {
        const std::string name = fs::path(path).filename().string();
        if (name.starts_with("DJI_")) landed[name] = bytes;
    }
    ASSERT_EQ(landed.size(), 3u) << run.out;
    EXPECT_EQ(landed.at("DJI_0003.JPG"), before.at("DCIM/100MEDIA/DJI_0003.JPG"));
    for (const char* name : {"DJI_0001.JPG", "DJI_0002.MP4"}) {
        EXPECT_NE(landed.at(name), before.at(std::string("DCIM/100MEDIA/") + name)) << name << " was not stamped";
        EXPECT_TRUE(has(landed.at(name), "xmpRights")) << name << " carries no stamp";
    }
    // Every file proven, the folder cleared.
    for (const char* name : {"DJI_0001.JPG", "DJI_0002.MP4", "DJI_0003.JPG"})
        EXPECT_FALSE(fs::exists(media / name)) << name << " stayed on the folder";
}

// 4. Links are never followed: neither a link beside the DCIM folder, nor a
// DCIM that is a link, nor a link inside a DCIM folder.
TEST(FootageSafety, LinksAreNeverFollowed) {
    struct Case {
        const char* name;
        const char* link;    // below the folder card
        const char* target;  // as the link holds it
        const char* logged;  // the line naming it, or nothing
    };
    for (const Case& c : {Case{"a folder beside DCIM", "link", "../outside", nullptr},
                          Case{"a DCIM that is a link", "sub/DCIM", "../../outside/DCIM",
                               "SHOOT: sub/DCIM is a symbolic link — left out"},
                          Case{"a link inside DCIM", "DCIM/100MEDIA/EXT.MP4", "../../../outside/DCIM/100MEDIA/O.MP4",
                               "SHOOT: DCIM/100MEDIA/EXT.MP4 is a symbolic link — left out"}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        t.file("shoot/DCIM/100MEDIA/OWN.MP4", clip(3000, 'o'));
        t.file("outside/DCIM/100MEDIA/O.MP4", clip(3000, 'x'));
        t.link(std::string("shoot/") + c.link, c.target);
        const auto outside = contentsBelow(t / "outside");
        const auto run = runDriver(
            {"--home", t / "home", "--dest-folder", t / "dest", "--folder-card", "SHOOT=" + (t / "shoot").string()},
            env());
        EXPECT_EQ(contentsBelow(t / "outside"), outside) << run.out;
        for (const auto& [path, bytes] : contentsBelow(t / "dest"))
            EXPECT_NE(bytes, clip(3000, 'x')) << path << " was reached through a link";
        if (c.logged) {
            EXPECT_TRUE(has(run.out, c.logged)) << run.out;
        }
        EXPECT_FALSE(fs::exists(t / "shoot/DCIM/100MEDIA/OWN.MP4")) << "the folder's own file went up and was cleared";
    }
}

// 5. A clip left out as already uploaded from another card is proven by its
// bytes, never by its name, size and time: the same bytes, still held at the
// destination as they went up, go with a wipe and the card is safe; a clip
// of the same name, size and time that holds other bytes stays, the verdict
// names it and never calls the card safe to format — whether or not the card
// is wiped.
TEST(FootageSafety, ADuplicateClipIsProvenByItsBytesOnlyAndTheVerdictSaysWhatWasKept) {
    struct Case {
        const char* name;
        bool sameBytes;   // the clip on the second card is the one uploaded
        const char* mission;
    };
    for (const Case& c : {Case{"the same clip, the card wiped", true, "delete"},
                          Case{"other bytes, the card kept", false, "none"},
                          Case{"other bytes, the card wiped", false, "delete"},
                          Case{"the same clip, the card kept", true, "none"}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.DNG", bytes(3000, 1));
        const DriverRun first =
            runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"}, env());
        ASSERT_EQ(first.status, 0) << first.out;
        // A clip of the same name, size and time on another card, with a new one.
        const std::string second = c.sameBytes ? bytes(3000, 1) : bytes(3000, 7);
        t.file("cards/SD2/DCIM/100MEDIA/DJI_0001.DNG", second);
        fs::last_write_time(t / "cards/SD2/DCIM/100MEDIA/DJI_0001.DNG",
                            fs::last_write_time(t / "cards/SD1/DCIM/100MEDIA/DJI_0001.DNG"));
        t.file("cards/SD2/DCIM/100MEDIA/DJI_0002.DNG", bytes(3000, 2));
        const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD2", "--dest-folder", t / "dest",
                                         "--answer", std::string("mission=") + c.mission},
                                        env());
        EXPECT_TRUE(has(run.out, "DUPLICATE CLIPS ⚠ 1 clip(s)")) << run.out;
        const bool wiped = std::string(c.mission) == "delete";
        EXPECT_EQ(fs::exists(t / "cards/SD2/DCIM/100MEDIA/DJI_0002.DNG"), !wiped);
        if (c.sameBytes) {
            EXPECT_EQ(fs::exists(t / "cards/SD2/DCIM/100MEDIA/DJI_0001.DNG"), !wiped);
            EXPECT_TRUE(has(run.out, "1 of the 1 clip(s) left out of the copy are proven on ")) << run.out;
            EXPECT_FALSE(has(run.out, "kept on the card")) << run.out;
            EXPECT_TRUE(has(run.out, "SUCCESS ✓")) << run.out;
            EXPECT_TRUE(has(run.out, "✓ Safe to format SD2 in-camera.")) << run.out;
            EXPECT_FALSE(has(run.out + run.err, "DO NOT format")) << run.out << run.err;
            EXPECT_EQ(run.status, 0) << run.out;
            continue;
        }
        EXPECT_EQ(readFile(t / "cards/SD2/DCIM/100MEDIA/DJI_0001.DNG"), second);
        EXPECT_TRUE(has(run.out, "kept on the card: DCIM/100MEDIA/DJI_0001.DNG — left out of the copy as a clip "
                                 "already uploaded from another card (SD1) — a match by name, size and time is not "
                                 "proof"))
            << run.out;
        EXPECT_TRUE(has(run.out, "KEPT ⚠  1 DCIM folder(s) copied, verified, and uploaded, but 1 file(s) were kept on "
                                 "SD2 (1 left out of the copy as a clip already uploaded from another card"))
            << run.out;
        EXPECT_TRUE(has(run.out, "DO NOT format SD2."));
        EXPECT_FALSE(has(run.out + run.err, "afe to format")) << run.out << run.err;
        EXPECT_TRUE(has(run.err, "notify: Ferrow — Files Kept ⚠ | SD2: 1 file(s) kept — DO NOT format.")) << run.err;
        EXPECT_TRUE(has(run.err, "speak (urgent): Transfer of SD2 finished, but 1 file could not be proven at the "
                                 "destination and stayed on the card. Do not format it."))
            << run.err;
        EXPECT_TRUE(has(run.err, "filesKept(kept: 1")) << run.err;
        EXPECT_EQ(run.status, 1);
    }
}

// The names of the files below a folder.
std::set<std::string> namesBelow(const fs::path& folder) {
    std::set<std::string> names;
    for (const std::string& rel : filesBelow(folder)) names.insert(fs::path(rel).filename().string());
    return names;
}

// An exported clip beside the camera's: every answer of its question reaches
// the card and the destination as the pilot meant it. Deleting it takes it
// out of the upload and its proof; the rest goes up, is proven, and the
// clip leaves the card after it.
TEST(FootageSafety, AnExportedClipGoesAsThePilotAnswers) {
    struct Case {
        const char* name;
        const char* answer;   // derivative=…; none: the countdown runs out
        const char* mission;
        bool clipUploaded;    // else deleted from the card, never uploaded
        bool wiped;
    };
    const char* const camera = "DJI_20240315142530_0007_D.MP4";
    const char* const exported = "export.mp4";
    for (const Case& c : {Case{"delete — don't upload", "yes", "none", false, false},
                          Case{"delete — don't upload, the card wiped", "yes", "delete", false, true},
                          Case{"catalog normally", "no", "none", true, false},
                          Case{"the countdown runs out", nullptr, "none", true, false},
                          Case{"the countdown runs out, the card wiped", nullptr, "delete", true, true}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        t.file(std::string("cards/SD1/DCIM/100MEDIA/") + camera, bytes(4000, 1));
        t.file(std::string("cards/SD1/DCIM/100MEDIA/") + exported, bytes(3000, 2));
        std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                      "--answer", std::string("mission=") + c.mission};
        if (c.answer) args.insert(args.end(), {"--answer", std::string("derivative=") + c.answer});
        const DriverRun run = runDriver(args, env());
        EXPECT_TRUE(has(run.err, std::string("question derivative(card SD1, ")) && has(run.err, exported)) << run.err;

        // The card.
        std::set<std::string> onCard;
        if (!c.wiped) onCard.insert(camera);
        if (!c.wiped && c.clipUploaded) onCard.insert(exported);
        EXPECT_EQ(namesBelow(t / "cards/SD1"), onCard) << run.out;
        // The destination.
        const std::set<std::string> landed = namesBelow(t / "dest");
        EXPECT_EQ(landed.count(camera), 1u) << run.out;
        EXPECT_EQ(landed.count(exported), c.clipUploaded ? 1u : 0u) << run.out;
        // The verdict, aloud and as a notification.
        EXPECT_FALSE(has(run.out, "PASS 3 ✗")) << run.out;
        EXPECT_TRUE(has(run.out, "SUCCESS ✓  All 1 DCIM folder(s) copied, verified, and uploaded.")) << run.out;
        EXPECT_TRUE(has(run.out, "✓ Safe to format SD1 in-camera.")) << run.out;
        EXPECT_TRUE(has(run.err, "Transfer of SD1 complete and verified. Safe to format the card in camera.")) << run.err;
        EXPECT_TRUE(has(run.err, "notify: Ferrow Complete ✓ | SD1: all files verified — safe to format in-camera"))
            << run.err;
        EXPECT_EQ(run.status, 0) << run.out;
        if (!c.clipUploaded) {
            EXPECT_TRUE(has(run.out, std::string("✓ Excluded derivative clip from upload: ") + exported)) << run.out;
            EXPECT_TRUE(has(run.out, std::string("1 derivative clip(s) deleted by the pilot's choice, not uploaded: ") +
                                         exported))
                << run.out;
            if (!c.wiped) {
                EXPECT_TRUE(has(run.out, "Upload confirmed on Folder · dest — deleting derivative clip(s) from card…"))
                    << run.out;
                EXPECT_TRUE(has(run.out, std::string("✓ Deleted derivative clip: ") + exported)) << run.out;
            }
        } else {
            EXPECT_FALSE(has(run.out, "derivative clip")) << run.out;
        }
    }
}

// 6. Once the app is asked to stop, nothing is deleted.
TEST(FootageSafety, AStopRequestDeletesNothing) {
    test::S3TestServer server({"footage"});
    TempFolder t;
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", clip(3000, 's'));
    const auto before = contentsBelow(t / "cards/SD1");
    // The window closes once the upload is proven, as its done marker goes
    // up: the last step before the card would be wiped.
    const std::string closing = standInRclone(t, "rclone-then-close",
                                              "case \"$1 $*\" in copyto*.ferrow.done*) trap '' TERM; " +
                                                  std::string(test::RcloneServer::kRclone) +
                                                  " \"$@\"; rc=$?; kill -TERM $PPID; sleep 0.5; exit $rc;; esac");
    t.file("home/Application Support/ferrow/prefs.json",
           JSONObject{{"upload_method", "s3_custom"},
                      {"s3", JSONObject{{"endpoint", server.endpoint()},
                                        {"bucket", "footage"},
                                        {"path_style", true},
                                        {"access_key", test::S3TestServer::kAccessKey}}},
                      {"show_card_preview", false}}
               .dumps(2));
    auto vars = env(closing);
    vars["FERROW_S3_SECRET"] = test::S3TestServer::kSecretKey;
    const DriverRun run =
        runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--answer", "mission=delete"}, vars);
    EXPECT_TRUE(has(run.out, "PASS 3 ✓")) << run.out;
    EXPECT_EQ(contentsBelow(t / "cards/SD1"), before) << run.out;
    EXPECT_TRUE(has(run.out, "the run was asked to stop")) << run.out;
    EXPECT_NE(run.status, 0) << run.err;
}

// 7. A ledger or marker write that fails after the upload keeps the staged
// copy and says so.
TEST(FootageSafety, AFailedLedgerOrMarkerWriteKeepsTheStagedCopy) {
    struct Case {
        const char* name;
        bool ledgerFails;
        const char* line;
    };
    for (const Case& c : {Case{"ledger", true, "Ledger ✗ — could not record DCIM in "},
                          Case{"done marker", false, "An upload marker could not be written — the staged copy is kept."}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", clip(3000, 'l'));
        // A folder where the ledger file goes cannot be replaced by a file.
        if (c.ledgerFails) t.folder("home/Application Support/ferrow/transfer-ledger.json/x");
        const std::string rclone =
            c.ledgerFails ? std::string(test::RcloneServer::kRclone)
                          // A folder where the done marker goes (made as the
                          // upload's check begins) cannot be replaced by it.
                          : standInRclone(t, "rclone-no-done",
                                          "[ \"$1\" = check ] && mkdir -p \"${3#:local:}/.ferrow.done/x\"");
        const DriverRun run =
            runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"}, env(rclone));
        EXPECT_TRUE(has(run.out, "PASS 3 ✓")) << run.out;
        EXPECT_TRUE(has(run.out, c.line)) << run.out;
        EXPECT_FALSE(contentsBelow(t / "home/Application Support/ferrow/staging").empty()) << "the staged copy stays";
    }
}

// 8. A card whose folders are all uploaded is checked against the
// destination before anything is deleted: every file found there goes,
// subtitles and thumbnails too; one that is not stays.
TEST(FootageSafety, AnAlreadyUploadedCardIsCheckedAgainstTheDestination) {
    for (const bool altered : {false, true}) {
        SCOPED_TRACE(altered ? "a file altered at the destination" : "all at the destination");
        TempFolder t;
        for (const char* ext : {"MP4", "SRT", "LRF", "THM"})
            t.file(std::string("cards/SD1/DCIM/100MEDIA/DJI_0001.") + ext, clip(1500, ext[0]));
        const auto before = contentsBelow(t / "cards/SD1");
        const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder",
                                            t / "dest"};
        ASSERT_EQ(runDriver(args, env()).status, 0);
        if (altered) {
            for (const auto& e : fs::recursive_directory_iterator(t / "dest"))
                if (e.path().filename() == "DJI_0001.LRF") writeFile(e.path(), clip(1500, 'Z'));
        }
        std::vector<std::string> again = args;
        again.insert(again.end(), {"--answer", "alreadyUploaded=yes"});
        const DriverRun run = runDriver(again, env());
        EXPECT_EQ(lost(before, t / "cards/SD1", t / "dest"), std::vector<std::string>{}) << run.out;
        if (!altered) {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(has(run.err, "alreadyUploaded(deleted: true)")) << run.err;
            EXPECT_TRUE(contentsBelow(t / "cards/SD1").empty()) << run.out;
        } else {
            // The card differs from what the destination holds: it is not
            // called already uploaded, and goes up again as new footage.
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_FALSE(has(run.err, "alreadyUploaded(")) << run.err;
            EXPECT_EQ(contentsBelow(t / "cards/SD1").size(), 4u);
            EXPECT_TRUE(has(run.out, "SD1: DCIM/ is in the ledger as uploaded, but 1 of its 4 file(s) are not at "
                                     "Folder · dest as they are on the card (DCIM/100MEDIA/DJI_0001.LRF) — the "
                                     "card differs from what was uploaded, so it is offloaded as new footage."))
                << run.out;
            EXPECT_TRUE(has(run.out, "SUCCESS ✓")) << run.out;
        }
    }
}

// A card reader that hands the copy one wrong byte without an error: the
// copy and its proof of the staged side agree with each other, but the card
// read a second time, past the page cache, does not. The folder fails with
// the disk check's words, nothing leaves the card, nothing is uploaded as
// proven, and the card's health counts the mismatch.
TEST(FootageSafety, AReaderThatMisreadsOnceFailsTheCopyAndKeepsTheCard) {
    TempFolder t;
    t.file("raw/SD1/DCIM/100MEDIA/DJI_0001.MP4", clip(300000, 'a'));
    t.file("raw/SD1/DCIM/100MEDIA/DJI_0002.JPG", clip(40000, 'b'));
    const MisreadingReader reader((t / "raw/SD1").string(), (t / "cards/SD1").string(), "DJI_0001.MP4", "rsync");
    if (!reader.mounted()) SKIP_OUTSIDE_CI() << reader.error();
    const auto before = contentsBelow(t / "raw/SD1");
    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                     "--answer", "mission=delete"},
                                    env());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(hasLine(unstamped(run.out),
                        "PASS 2 ✗ — disk-integrity check failed (1 file(s) differ from the card: "
                        "100MEDIA/DJI_0001.MP4). The staged copy is NOT trustworthy; the card is left untouched."))
        << run.out;
    EXPECT_TRUE(has(run.out, "the card or its reader misreads")) << run.out;
    EXPECT_FALSE(has(run.out, "PASS 2 ✓")) << run.out;
    EXPECT_FALSE(has(run.out, "changed on the card since it was copied")) << run.out;
    EXPECT_FALSE(has(run.out + run.err, "afe to format")) << run.out << run.err;
    EXPECT_EQ(contentsBelow(t / "raw/SD1"), before);
    for (const auto& [path, bytes] : contentsBelow(t / "dest"))
        EXPECT_FALSE(path.find("DJI_0001.MP4") != std::string::npos) << path << " went up unproven";
    const std::optional<JSONValue> health =
        JSONValue::parse(readFile(t / "home/Application Support/ferrow/card-health.json"));
    ASSERT_TRUE(health && health->objectValue());
    const std::optional<JSONObject> card = health->objectValue()->getObject("SD1");
    ASSERT_TRUE(card) << readFile(t / "home/Application Support/ferrow/card-health.json");
    EXPECT_EQ(card->getBool("p2_ever_mismatch"), true);
}

// 9. A killed app leaves no tool running: here the copy to the cache.
TEST(FootageSafety, TheCopyToTheCacheDiesWithTheApp) {
    TempFolder t;
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", clip(8'000'000, 'k'));
    const std::string slow = (t / "bin/rsync").string();
    writeExecutable(slow, "#!/bin/sh\nexec " + kRsync + " --bwlimit=500 \"$@\"\n");
    bool killed = false;
    auto running = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::string cmdline = readFile(e.path() / "cmdline");
            for (auto& ch : cmdline)
                if (ch == '\0') ch = ' ';
            if (!has(cmdline, "rsync") || !has(cmdline, t.path().string())) continue;
            const std::string stat = readFile(e.path() / "stat");
            const auto close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') ++n;
        }
        return n;
    };
    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"},
                                    {{"LOGNAME", "pilot-7"}, {"FERROW_RSYNC", slow}},
                                    [&](const std::string& out, ChildHandle& driver) {
                                        if (killed || !has(out, "PASS 1 ▶")) return;
                                        // Killed while its rsync runs.
                                        if (!eventually([&] { return running() > 0; }, 30)) return;
                                        killed = ::kill(driver.pid(), SIGKILL) == 0;
                                    });
    ASSERT_TRUE(killed) << run.out;
    EXPECT_TRUE(eventually([&] { return running() == 0; }, 10)) << "rsync ran on after the app was killed";
}

// A file name with a line break is one escaped line in the human log.
TEST(FootageSafety, ControlCharactersInNamesAreEscapedInTheLog) {
    TempFolder t;
    t.file("cards/SD1/DCIM/100MEDIA/two\nlines.MP4", clip(1000, 'n'));
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", clip(1000, 'm'));
    t.link("cards/SD1/DCIM/100MEDIA/bell\a.MP4", "DJI_0001.MP4");
    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"},
                                    env());
    EXPECT_TRUE(has(run.out, "DCIM/100MEDIA/bell\\x07.MP4 is a symbolic link")) << run.out;
    for (const auto& line : unstamped(run.out)) EXPECT_EQ(line.find('\a'), std::string::npos) << line;
    std::string log;
    for (const auto& e : fs::directory_iterator(t / "home/Logs/ferrow"))
        if (e.path().extension() == ".log") log = readFile(e.path());
    EXPECT_TRUE(has(log, "bell\\x07.MP4")) << log;
    EXPECT_FALSE(has(log, "\a"));
}

// rclone takes two names that differ only in Unicode normalization for one:
// the folder fails, names the file, and nothing is deleted.
TEST(FootageSafety, NamesDifferingOnlyInNormalizationFailTheFolder) {
    TempFolder t;
    t.file("cards/SD1/DCIM/101MEDIA/caf\u00e9.JPG", "composed");
    t.file("cards/SD1/DCIM/101MEDIA/cafe\u0301.JPG", "decomposed");
    const auto before = contentsBelow(t / "cards/SD1");
    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                     "--answer", "mission=delete"},
                                    env());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run.out, "\" as a duplicate of another name — it was not uploaded")) << run.out;
    EXPECT_TRUE(has(run.out, "FAILURE ✗")) << run.out;
    EXPECT_EQ(contentsBelow(t / "cards/SD1"), before);
}

}  // namespace
}  // namespace ferrow
