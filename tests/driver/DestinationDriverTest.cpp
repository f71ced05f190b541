// Whole cards through ferrow-driver, about the destination as it is now: a
// drive lost during the upload leaves no record, no marker and no cleaned
// cache behind, a card is "already uploaded" only when the destination
// still holds it, and a destination that is down is given up in about a
// minute.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Clock.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/JSONValue.hpp"
#include "DriverRun.hpp"
#include "support/Requirement.hpp"
#include "support/S3TestServer.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

DriverRun runAsPilot(const std::vector<std::string>& args, std::map<std::string, std::string> extraEnv = {},
                     const std::function<void(const std::string&, ChildHandle&)>& onOutput = {}) {
    extraEnv["LOGNAME"] = "pilot-7";
    return runDriver(args, extraEnv, onOutput);
}

std::string runDate() { return Clock::fmt("yyyyMMdd", Clock::Zone::local); }

fs::path landedIn(const fs::path& dest, const std::string& date) { return dest / ("Pilots/pilot-7/SD1/" + date); }

fs::path ledgerOf(const TempFolder& t) { return t / "home/Application Support/ferrow/transfer-ledger.json"; }

// Two clips; `seed` picks the bytes, never the sizes: cards filmed with
// other seeds look alike by name and size.
void filmLookAlike(const fs::path& card, unsigned seed) {
    writeFile(card / "DCIM/100MEDIA/DJI_0001.MP4", bytes(30000, seed));
    writeFile(card / "DCIM/100MEDIA/DJI_0002.JPG", bytes(5000, seed + 100));
}

// Every ".ferrow.*" marker below a folder.
std::vector<std::string> markersBelow(const fs::path& folder) {
    std::vector<std::string> found;
    for (const WalkedFile& f : FileWalk::regularFiles(folder.string()))
        if (f.name().rfind(".ferrow.", 0) == 0) found.push_back(f.relativePath());
    return found;
}

// The drive is pulled the moment rclone starts copying onto it: the copy
// and its check then run in the bare mount point on the system disk. The
// folder fails, nothing is recorded, marked done or cleaned; once the drive
// is back, the card is uploaded onto it (not called already uploaded).
TEST(DriverDestination, ADriveLostDuringTheUploadLeavesNoRecordAndTheCardGoesUpWhenItIsBack) {
    TempFolder t;
    filmLookAlike(t / "cards/SD1", 1);
    const auto card = contentsBelow(t / "cards/SD1");
    const auto cardDCIM = contentsBelow(t / "cards/SD1/DCIM");
    const fs::path dest = t / "dest";
    const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", dest,
                                        "--answer", "mission=delete"};
    {
        test::TmpfsMount drive(dest, "size=8m");
        if (!drive.mounted()) SKIP_OUTSIDE_CI() << "cannot mount tmpfs here: " << drive.error();
        // rclone's first copy takes the drive away before it starts.
        const std::string rclone = (t / "bin/rclone").string();
        writeExecutable(rclone, "#!/bin/sh\nif [ \"$1\" = copy ] && [ ! -e '" + (t / "pulled").string() +
                                    "' ]; then : > '" + (t / "pulled").string() + "'; /bin/umount -l '" +
                                    dest.string() + "'; fi\nexec /usr/bin/rclone \"$@\"\n");
        const DriverRun run = runAsPilot(args, {{"FERROW_RCLONE", rclone}});
        drive.unmount();
        ASSERT_TRUE(fs::exists(t / "pulled")) << run.out;
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "is no longer on the drive it was on when the run began")) << run.out;
        EXPECT_FALSE(has(run.out, "PASS 3 ✓")) << run.out;
        EXPECT_TRUE(has(run.out, "FAILURE ✗  1 DCIM folder(s) failed transfer or verification. DO NOT format SD1."))
            << run.out;
        EXPECT_FALSE(has(readFile(ledgerOf(t)), "SD1/DCIM")) << "nothing recorded as uploaded";
        EXPECT_EQ(contentsBelow(t / ("home/Application Support/ferrow/staging/SD1/" + runDate() + "/DCIM")),
                  contentsBelow(t / "cards/SD1/DCIM"))
            << "the verified copy stays";
        for (const auto& marker : markersBelow(dest))
            EXPECT_EQ(marker.find(".ferrow.done"), std::string::npos) << "marked done in the bare mount point";
        EXPECT_EQ(contentsBelow(t / "cards/SD1"), card) << "nothing deleted from the card";
    }
    // The drive is back, without any of the card on it.
    test::TmpfsMount back(dest, "size=8m");
    ASSERT_TRUE(back.mounted()) << back.error();
    const DriverRun again = runAsPilot(args);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_FALSE(has(again.err, "alreadyUploaded(")) << again.err;
    EXPECT_EQ(contentsBelow(landedIn(dest, runDate()) / "DCIM"), cardDCIM) << again.out;
    EXPECT_FALSE(fs::exists(t / "cards/SD1/DCIM")) << "the card is cleared once its files are on the drive";
    back.unmount();
}

// A card the ledger holds as uploaded is checked against the destination
// before it is called so. When the destination no longer holds it (the
// drive was replaced) or holds other footage under its names (a card
// formatted and filmed again, the same names and sizes), the ledger entry
// goes and the card is offloaded as new footage.
TEST(DriverDestination, ACardInTheLedgerCountsAsUploadedOnlyWhenTheDestinationHoldsIt) {
    struct Case {
        const char* name;
        bool lookAlike;     // the card filmed again; else the destination emptied
        const char* where;  // the date folder the second batch lands in
        const char* line;
    };
    const std::string today = runDate();
    for (const Case& c :
         {Case{"the destination emptied", false, "",
               "SD1: DCIM/ is in the ledger as uploaded, but 2 of its 2 file(s) are not at Folder · dest as they "
               "are on the card (DCIM/100MEDIA/DJI_0001.MP4, DCIM/100MEDIA/DJI_0002.JPG) — the card differs "
               "from what was uploaded, so it is offloaded as new footage."},
          Case{"a look-alike card", true, "-2",
               "SD1: DCIM/ is in the ledger as uploaded, but 2 of its 2 file(s) are not at Folder · dest as they "
               "are on the card (DCIM/100MEDIA/DJI_0001.MP4, DCIM/100MEDIA/DJI_0002.JPG) — the card differs "
               "from what was uploaded, so it is offloaded as new footage."}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        filmLookAlike(t / "cards/SD1", 1);
        const auto first = contentsBelow(t / "cards/SD1/DCIM");
        const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder",
                                            t / "dest"};
        const DriverRun run1 = runAsPilot(args);
        ASSERT_EQ(run1.status, 0) << run1.out << run1.err;
        ASSERT_TRUE(has(readFile(ledgerOf(t)), "SD1/DCIM"));

        if (c.lookAlike) {
            fs::remove_all(t / "cards/SD1/DCIM");
            filmLookAlike(t / "cards/SD1", 2);
        } else {
            fs::remove_all(t / "dest/Pilots");
        }
        const auto second = contentsBelow(t / "cards/SD1/DCIM");
        std::vector<std::string> again = args;
        again.insert(again.end(), {"--answer", "alreadyUploaded=yes", "--answer", "mission=delete"});
        const DriverRun run2 = runAsPilot(again);
        EXPECT_EQ(run2.status, 0) << run2.out << run2.err;
        EXPECT_TRUE(hasLine(unstamped(run2.out), c.line)) << run2.out;
        EXPECT_FALSE(has(run2.err, "alreadyUploaded(")) << run2.err;
        EXPECT_FALSE(has(run2.out, "not checked at the destination in this run")) << run2.out;
        EXPECT_EQ(contentsBelow(landedIn(t / "dest", today + c.where) / "DCIM"), second) << run2.out;
        if (c.lookAlike) {
            EXPECT_EQ(contentsBelow(landedIn(t / "dest", today) / "DCIM"), first) << "the first batch stays";
        }
        EXPECT_FALSE(fs::exists(t / "cards/SD1/DCIM")) << "cleared once proven at the destination";
        EXPECT_TRUE(has(readFile(ledgerOf(t)), "SD1/DCIM")) << "recorded again for what went up now";
    }
}

// The S3 server dies once the card is being copied: the run reaches its
// verdict, and then its end (the log upload included), about a minute each.
TEST(DriverDestination, ADeadS3ServerIsGivenUpWithinAboutAMinute) {
    std::optional<S3TestServer> server;
    server.emplace(std::vector<std::string>{"footage"});
    TempFolder t;
    filmLookAlike(t / "cards/SD1", 1);
    t.file("home/Application Support/ferrow/prefs.json",
           JSONObject{{"upload_method", "s3_custom"},
                      {"s3", JSONObject{{"endpoint", server->endpoint()},
                                        {"bucket", "footage"},
                                        {"path_style", true},
                                        {"access_key", S3TestServer::kAccessKey}}},
                      {"show_card_preview", false}}
               .dumps(2));
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> died, verdict;
    const DriverRun run = runAsPilot({"--home", t / "home", "--card", t / "cards/SD1"},
                                     {{"FERROW_S3_SECRET", S3TestServer::kSecretKey}},
                                     [&](const std::string& out, ChildHandle&) {
                                         if (!died && has(out, "PASS 1 ▶")) {
                                             server.reset();
                                             died = Clock::now();
                                         }
                                         if (!verdict && has(out, "FAILURE ✗")) verdict = Clock::now();
                                     });
    const auto end = Clock::now();
    ASSERT_TRUE(died) << run.out;
    ASSERT_TRUE(verdict) << run.out;
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    EXPECT_LT(seconds(*verdict - *died), 75.0) << run.out;
    EXPECT_LT(seconds(end - *verdict), 75.0) << run.out;
    EXPECT_TRUE(has(run.out, "Warning: log upload failed")) << run.out;
}

}  // namespace
}  // namespace ferrow
