// A card offloaded before and inserted again, through ferrow-driver with the
// real rsync, exiftool and rclone, into a folder and a loopback S3 bucket,
// in the receiving and the catalog layout. The destination holds stamped
// copies that differ from the card's bytes: a card file is taken for
// uploaded only when its bytes are those that went up and the destination
// still holds what was made of them; only such files leave the card.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "foundation/JSONValue.hpp"
#include "support/MediaFixtures.hpp"
#include "support/S3TestServer.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

enum class Layout { receiving, catalog };
enum class Where { folder, s3 };

// One destination: a folder, or a loopback S3 bucket (started for it).
struct Destination {
    Destination(const TempFolder& t, Where where, Layout layout) : where(where) {
        JSONObject prefs{{"show_card_preview", false}};
        if (layout == Layout::catalog) prefs.set("dest_layout", "catalog");
        if (where == Where::folder) {
            root = t / "dest";
            fs::create_directories(root);
            prefs.set("upload_method", "local_folder");
            prefs.set("local_folder", root.string());
        } else {
            server = std::make_unique<S3TestServer>(std::vector<std::string>{"footage"});
            root = fs::path(server->dataDir()) / "footage";
            prefs.set("upload_method", "s3_custom");
            prefs.set("s3", JSONObject{{"endpoint", server->endpoint()},
                                       {"bucket", "footage"},
                                       {"prefix", "library"},
                                       {"path_style", true},
                                       {"access_key", S3TestServer::kAccessKey}});
            env["FERROW_S3_SECRET"] = S3TestServer::kSecretKey;
        }
        t.file("home/Application Support/ferrow/prefs.json", prefs.dumps(2));
    }

    // The bytes of every file the destination holds, by path (for S3, the
    // files the server keeps its objects' bytes in); the run logs left out.
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> out;
        for (const auto& [path, bytes] : contentsBelow(root)) {
            if (has(path, "Logs/") || has(path, ".ferrow.")) continue;
            if (where == Where::s3 && !path.ends_with("._S3rver_object")) continue;
            out.emplace(path, bytes);
        }
        return out;
    }

    // The destination file that holds the first photo, stamped: other bytes
    // than the card's, the photo's own description still in them.
    std::string stampedCopyOf(const std::string& cardBytes) const {
        for (const auto& [path, bytes] : contents())
            if (bytes != cardBytes && has(bytes, "FIRST-PHOTO")) return path;
        return {};
    }

    Where where;
    fs::path root;
    std::unique_ptr<S3TestServer> server;
    std::map<std::string, std::string> env{{"LOGNAME", "pilot-7"}, {"TZ", "Etc/GMT-2"}};
};

// A card of two tagged photos (stamped on their way up, so the destination
// holds other bytes) and a subtitle file (which goes up as it is).
void makeCard(const TempFolder& t, const std::string& folder) {
    taggedJPEG((t / (folder + "/100MEDIA/DJI_0001.JPG")).string(),
               {"-Make=DJI", "-Model=FC3582", "-ImageDescription=FIRST-PHOTO", "-DateTimeOriginal=2024:06:14 10:22:31"});
    taggedJPEG((t / (folder + "/100MEDIA/DJI_0002.JPG")).string(),
               {"-Make=DJI", "-Model=FC3582", "-ImageDescription=SECOND-PHOTO", "-DateTimeOriginal=2024:06:14 10:25:02"});
    t.file(folder + "/100MEDIA/DJI_0003.SRT", "1\n00:00:00,000 --> 00:00:01,000\nF/2.8\n");
}

const char* name(Layout layout, Where where) {
    if (layout == Layout::receiving) return where == Where::folder ? "receiving, folder" : "receiving, S3";
    return where == Where::folder ? "catalog, folder" : "catalog, S3";
}

// An offloaded card inserted again is asked whether it is already uploaded;
// "Yes" empties it of its proven files and ejects it, "No" and the
// countdown leave it whole. The destination is never touched.
TEST(AlreadyUploaded, AnOffloadedCardIsAskedAndTheAnswerDecides) {
    struct Case {
        Layout layout;
        Where where;
    };
    for (const Case& c : {Case{Layout::receiving, Where::folder}, Case{Layout::catalog, Where::folder},
                          Case{Layout::receiving, Where::s3}, Case{Layout::catalog, Where::s3}}) {
        SCOPED_TRACE(name(c.layout, c.where));
        TempFolder t;
        makeCard(t, "cards/SD1/DCIM");
        const Destination dest(t, c.where, c.layout);
        const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1"};
        const DriverRun first = runDriver(args, dest.env);
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        const auto card = contentsBelow(t / "cards/SD1");
        const auto uploaded = dest.contents();
        ASSERT_FALSE(dest.stampedCopyOf(card.at("DCIM/100MEDIA/DJI_0001.JPG")).empty())
            << "the photo went up stamped, with other bytes than the card's";

        struct Answer {
            const char* how;
            std::optional<std::string> given;  // none: the question's countdown runs out
            bool deleted;
        };
        for (const Answer& a : {Answer{"no", "no", false}, Answer{"countdown", std::nullopt, false},
                                Answer{"yes", "yes", true}}) {
            SCOPED_TRACE(a.how);
            std::vector<std::string> again = args;
            if (a.given) again.insert(again.end(), {"--answer", "alreadyUploaded=" + *a.given});
            const DriverRun run = runDriver(again, dest.env);
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(has(run.err, "question alreadyUploaded(card SD1, 1 DCIM folder(s)) → " +
                                         std::string(a.deleted ? "yes" : "no")))
                << run.out << run.err;
            EXPECT_TRUE(has(run.err, std::string("SD1: run finished — alreadyUploaded(deleted: ") +
                                         (a.deleted ? "true" : "false") + ")"))
                << run.err;
            EXPECT_FALSE(has(run.out, "PASS 1")) << "nothing is copied again";
            EXPECT_EQ(dest.contents(), uploaded);
            EXPECT_FALSE(has(run.err, "notify:")) << run.err;
            EXPECT_FALSE(has(run.err, "speak")) << run.err;
            if (a.deleted) {
                EXPECT_TRUE(fileSet(t / "cards/SD1").empty()) << run.out;
                EXPECT_TRUE(has(run.err, "eject: ")) << run.err;
            } else {
                EXPECT_EQ(contentsBelow(t / "cards/SD1"), card);
                EXPECT_FALSE(has(run.err, "eject: ")) << run.err;
            }
        }
    }
}

// A card file whose bytes are no longer the ones that went up, or whose
// uploaded copy was altered or removed at the destination since, is not
// proven: the card is not called already uploaded (even with "Yes" ready
// as the answer), the log names that file and no other, and the card goes
// up as new footage, every file staying on it.
TEST(AlreadyUploaded, AFileChangedOnEitherSideSinceKeepsTheCardWhole) {
    struct Case {
        const char* name;
        Layout layout;
        Where where;
        bool cardSide;  // the card's file changed, else its copy at the destination
        bool removed;   // the copy at the destination was removed, else rewritten
    };
    for (const Case& c : {Case{"the card's photo rewritten, same size", Layout::receiving, Where::folder, true, false},
                          Case{"the uploaded photo altered", Layout::receiving, Where::folder, false, false},
                          Case{"the uploaded photo removed", Layout::catalog, Where::folder, false, true},
                          Case{"the uploaded object removed", Layout::receiving, Where::s3, false, true}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        makeCard(t, "cards/SD1/DCIM");
        const Destination dest(t, c.where, c.layout);
        const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1"};
        ASSERT_EQ(runDriver(args, dest.env).status, 0);
        const fs::path photo = t / "cards/SD1/DCIM/100MEDIA/DJI_0001.JPG";
        const std::string copy = dest.stampedCopyOf(readFile(photo));
        ASSERT_FALSE(copy.empty());
        if (c.cardSide) {
            // Still a photo, of the same size: only its description differs.
            std::string bytes = readFile(photo);
            const auto at = bytes.find("FIRST-PHOTO");
            ASSERT_NE(at, std::string::npos);
            bytes[at] = 'f';
            writeFile(photo, bytes);
        } else if (c.removed) {
            // The server keeps an object as files named after its key.
            const fs::path object = dest.root / copy;
            const std::string key = object.filename().string().substr(0, object.filename().string().find("._S3rver_"));
            for (const auto& e : fs::directory_iterator(object.parent_path()))
                if (e.path().filename().string().rfind(key, 0) == 0) fs::remove(e.path());
        } else {
            std::string bytes = readFile(dest.root / copy);
            bytes[bytes.size() / 2] ^= 0x5A;
            writeFile(dest.root / copy, bytes);
        }
        const auto card = contentsBelow(t / "cards/SD1");

        std::vector<std::string> again = args;
        again.insert(again.end(), {"--answer", "alreadyUploaded=yes", "--answer", "mission=none"});
        const DriverRun run = runDriver(again, dest.env);
        EXPECT_FALSE(has(run.err, "question alreadyUploaded(")) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "SD1: DCIM/ is in the ledger as uploaded, but 1 of its 3 file(s) are not at ")) << run.out;
        EXPECT_TRUE(has(run.out, " as they are on the card (DCIM/100MEDIA/DJI_0001.JPG) — the card differs from what "
                                 "was uploaded, so it is offloaded as new footage."))
            << run.out;
        EXPECT_EQ(contentsBelow(t / "cards/SD1"), card);
        EXPECT_TRUE(has(run.out, "PASS 3 ✓")) << run.out;
        EXPECT_TRUE(has(run.out, "SUCCESS ✓")) << run.out;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
}

// The app dies while it deletes an uploaded card (here between its two
// DCIM folders): the next run of the card finishes that deletion by
// itself, each file proven again, in its own words, and ejects the card.
TEST(AlreadyUploaded, ADeletionCutShortIsFinishedByTheNextRun) {
    for (const Layout layout : {Layout::receiving, Layout::catalog}) {
        SCOPED_TRACE(name(layout, Where::folder));
        TempFolder t;
        makeCard(t, "cards/SD1/DCIM");
        t.file("cards/SD1/PRIVATE/DCIM/100MEDIA/C0001.SRT", "2\n00:00:00,000 --> 00:00:01,000\nF/4\n");
        taggedJPEG((t / "cards/SD1/PRIVATE/DCIM/100MEDIA/C0002.JPG").string(),
                   {"-Make=SONY", "-Model=ILCE-7M4", "-DateTimeOriginal=2024:06:14 11:05:09"});
        const Destination dest(t, Where::folder, layout);
        const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1"};
        auto dying = dest.env;
        dying["FERROW_DRIVER_DIE_AFTER"] = "✓ Deleted ";
        std::vector<std::string> first = args;
        first.insert(first.end(), {"--answer", "mission=delete"});
        const DriverRun crashed = runDriver(first, dying);
        ASSERT_NE(crashed.status, 0) << crashed.out;
        ASSERT_TRUE(has(crashed.out, "✓ Deleted ")) << crashed.out;
        // One folder went, the other is still whole.
        const bool dcimGone = !fs::exists(t / "cards/SD1/DCIM");
        const bool nestedGone = !fs::exists(t / "cards/SD1/PRIVATE/DCIM");
        ASSERT_NE(dcimGone, nestedGone) << crashed.out;
        // The card comes back under its own name.
        fs::remove(t / "home/Volumes/SD1");
        const auto uploaded = dest.contents();

        const DriverRun run = runDriver(args, dest.env);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_FALSE(has(run.err, "question ")) << "nothing is asked again: " << run.err;
        EXPECT_TRUE(has(run.out, "SD1: an earlier run stopped while deleting the uploaded footage from this card — "
                                 "finishing that deletion."))
            << run.out;
        EXPECT_TRUE(has(run.out, "✓ The deletion an earlier run began is finished — SD1 no longer holds the footage "
                                 "that went up to "))
            << run.out;
        EXPECT_FALSE(has(run.out, "another card")) << run.out;
        EXPECT_FALSE(has(run.out, "PASS 1")) << run.out;
        EXPECT_TRUE(fileSet(t / "cards/SD1").empty()) << run.out;
        EXPECT_EQ(dest.contents(), uploaded);
        EXPECT_TRUE(has(run.err, "SD1: run finished — alreadyUploaded(deleted: true)")) << run.err;
        EXPECT_TRUE(has(run.err, "notify: Ferrow — Card Cleared ✓ | The deletion an earlier run began is finished"))
            << run.err;
        EXPECT_TRUE(has(run.err, "sound ok")) << run.err;
        EXPECT_TRUE(has(run.err, "eject: ")) << run.err;

        // The deletion is done with: new footage on the card is not taken
        // for the rest of it.
        t.file("cards/SD1/DCIM/100MEDIA/DJI_0009.SRT", "9\n");
        std::vector<std::string> later = args;
        later.insert(later.end(), {"--answer", "grace=cancel"});
        const DriverRun fresh = runDriver(later, dest.env);
        EXPECT_FALSE(has(fresh.out, "earlier run")) << fresh.out;
        EXPECT_TRUE(has(fresh.err, "cancelledDuringGrace")) << fresh.err;
        EXPECT_TRUE(fs::exists(t / "cards/SD1/DCIM/100MEDIA/DJI_0009.SRT"));
    }
}

}  // namespace
}  // namespace ferrow
