/*
 * Builds small SQLite databases in temporary card folders and checks what is read back: which
 * index speaks for the card, which device it names, and that reading leaves the folder as it was.
 * Most tests write files under MISC with rows from clipRows, then hand the card's path and a set
 * of names from clips to CardSidecars::read, so the overlap of the two number ranges decides the
 * expected counts. The last test turns to CardDatabaseCopy, the private copy through which a
 * database is queried.
 */
#include "cards/CardSidecars.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cards/CardDatabaseCopy.hpp"
#include "support/CameraDatabase.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// clipRows inserts by position, without naming columns, so the column order here must stay in step
// with it. The version table starts without a row; tests that insert none expect version 0.
const char* kSchema =
    "CREATE TABLE version_table(version INTEGER);"
    "CREATE TABLE video_info_table(ID INTEGER PRIMARY KEY, duration INTEGER, frame_num INTEGER, frame_den INTEGER,"
    " resolution_width INTEGER, resolution_height INTEGER, slowmotion_rate INTEGER, encode_format INTEGER,"
    " model_name TEXT);"
    "CREATE TABLE gis_info_table(ID INTEGER PRIMARY KEY, file_name TEXT, video_index INTEGER);";

// An index listing clips DJI_0001.MP4 … DJI_<count>.MP4 under a camera folder.
std::string clipRows(int first, int count, const std::string& model) {
    // The numbers run from first to first + count - 1, so clipRows(20, 2, ...) lists DJI_0020.MP4
    // and DJI_0021.MP4.
    std::string sql;
    for (int i = first; i < first + count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DJI_%04d.MP4", i);
        // The first row of a batch has an empty model name, so a reader must look past it; with a
        // count of 1 no row names a model. The duration is 1000 times the number, and 30000 over
        // 1001 is the frame rate as a fraction.
        sql += "INSERT INTO video_info_table VALUES(" + std::to_string(i) + ", " + std::to_string(1000 * i) +
               ", 30000, 1001, 3840, 2160, 1, 2, '" + (i == first ? std::string() : model) + "');";
        // video_index repeats the ID of the info row and so ties the file name to its metadata.
        // The folder prefix has to be dropped before the name can match one from clips.
        sql += "INSERT INTO gis_info_table VALUES(" + std::to_string(i) + ", '/DCIM/100MEDIA/" + name + "', " +
               std::to_string(i) + ");";
    }
    return sql;
}

// The names the card is said to hold, numbered from 1. They are passed to the reader as an
// argument, so the tests create no media files.
std::set<std::string> clips(int count) {
    std::set<std::string> names;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DJI_%04d.MP4", i);
        names.insert(name);
    }
    return names;
}

// Names, sizes and modification times of everything in a folder.
std::vector<std::string> snapshot(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        // lstat describes a symbolic link itself and not its target, so a linked database is
        // recorded with the link's own size and time.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        out.push_back(e.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    // Directory iteration has no fixed order; without sorting, two snapshots of an unchanged
    // folder could differ.
    std::sort(out.begin(), out.end());
    return out;
}

// fc3582.db lists clips 1 to 12 and 20 to 21, 14 entries in all. The card holds 1 to 14, so 12
// match and 2 are ghosts. wm169_edcf.db lists 500 to 504, matches none and appears only in the
// history.
TEST(CardSidecars, TheIndexDescribingMostClipsNamesTheCamera) {
    TempFolder card;
    test::makeSQLiteFile(card / "MISC/fc3582.db", std::string(kSchema) + "INSERT INTO version_table VALUES(3);" +
                                        clipRows(1, 12, "FC3582") + clipRows(20, 2, "FC3582"));
    test::makeSQLiteFile(card / "MISC/wm169_edcf.db", std::string(kSchema) + "INSERT INTO version_table VALUES(1);" +
                                            clipRows(500, 5, "WM169"));
    const CardSidecarInfo info = CardSidecars::read(card.path(), clips(14));
    ASSERT_EQ(info.indexes.size(), 2u);
    const auto live = info.live();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->file, "fc3582.db");
    EXPECT_EQ(live->entries, 14);
    EXPECT_EQ(live->matched, 12);
    EXPECT_EQ(live->ghosts(), 2);
    EXPECT_EQ(live->modelName, "FC3582") << "the first non-empty model name";
    EXPECT_EQ(info.deviceClass(), "DJI aircraft camera FC3582");
    EXPECT_EQ(info.recordingSource(), "aircraft");
    EXPECT_EQ(info.sourceIndex(), "fc3582.db v3");
    EXPECT_EQ(info.history(), "wm169_edcf.db: 5 entries, 0 on this card (module WM169)");
    EXPECT_FALSE(info.friendly());
    EXPECT_FALSE(info.device);

    const SidecarClip& clip = live->clips.at("DJI_0002.MP4");
    // Row 2 carries a duration of 1000 * 2; the remaining numbers are the constants written by
    // clipRows.
    EXPECT_EQ(clip, (SidecarClip{"DJI_0002.MP4", 2000, 30000, 1001, 3840, 2160, 1, 2}));
    // 30000 / 1001 is 29.97002997. A clip with nothing filled in must give 0 instead of dividing
    // by zero.
    EXPECT_NEAR(clip.averageFPS(), 29.97002997, 1e-8);
    EXPECT_EQ(SidecarClip{}.averageFPS(), 0);
}

TEST(CardSidecars, TiesGogglesAndOddCards) {
    {  // two indexes matching 5 clips each: the first by name is live
        TempFolder card;
        // fc9113.db is written before fc3582.db, so picking by creation order would give the wrong
        // live index.
        test::makeSQLiteFile(card / "MISC/fc9113.db", std::string(kSchema) + clipRows(1, 5, ""));
        test::makeSQLiteFile(card / "MISC/fc3582.db", std::string(kSchema) + clipRows(1, 5, ""));
        const auto info = CardSidecars::read(card.path(), clips(5));
        EXPECT_EQ(info.live()->file, "fc3582.db");
        EXPECT_EQ(info.sourceIndex(), "fc3582.db v0") << "no version table";
        // The model names in these rows are all empty, so the module code can only come from the
        // file name.
        EXPECT_EQ(info.history(), "fc9113.db: 5 entries, 5 on this card (module FC9113)");
    }
    {  // goggles
        TempFolder card;
        test::makeSQLiteFile(card / "MISC/dji_finfo.db", std::string(kSchema) + clipRows(1, 3, "Goggles"));
        const auto info = CardSidecars::read(card.path(), clips(3));
        EXPECT_EQ(info.deviceClass(), "DJI Goggles (DVR)");
        EXPECT_EQ(info.recordingSource(), "goggles-dvr");
        // A goggles index yields a friendly pair, while the aircraft index in the test above
        // yields none.
        EXPECT_EQ(info.friendly(), std::make_pair(std::string("DJI"), std::string("Goggles")));
    }
    {  // an index without model_name and slowmotion_rate still lists clips
        TempFolder card;
        // SQLite keeps the text 'long' in an INTEGER column because it cannot convert it, and the
        // clip's duration then reads as 0. Columns that do not exist also read as 0, and a zero
        // denominator gives a frame rate of 0. The row with a NULL file name still counts, hence 2
        // entries.
        test::makeSQLiteFile(card / "MISC/fc3582.db",
               "CREATE TABLE video_info_table(ID INTEGER PRIMARY KEY, duration INTEGER, frame_num INTEGER,"
               " frame_den INTEGER);"
               "CREATE TABLE gis_info_table(file_name TEXT, video_index INTEGER);"
               "INSERT INTO video_info_table VALUES(1, 'long', 25, 0);"
               "INSERT INTO gis_info_table VALUES('DJI_0001.MP4', 1);"
               "INSERT INTO gis_info_table VALUES(NULL, 7);");
        const auto info = CardSidecars::read(card.path(), clips(1));
        const auto live = info.live();
        ASSERT_TRUE(live);
        EXPECT_EQ(live->entries, 2);
        EXPECT_EQ(live->modelName, "");
        EXPECT_EQ(live->clips.at("DJI_0001.MP4"), (SidecarClip{"DJI_0001.MP4", 0, 25, 0, 0, 0, 0, 0}));
        EXPECT_EQ(live->clips.at("DJI_0001.MP4").averageFPS(), 0);
    }
    {  // indexes that match none of the card's files; a resource fork; no MISC
        TempFolder card;
        test::makeSQLiteFile(card / "MISC/fc3582.db", std::string(kSchema) + clipRows(100, 4, "FC3582"));
        // Its rows would match all four clips, so only the name starting with "._" can keep it out
        // of the list.
        test::makeSQLiteFile(card / "MISC/._fc3582.db", std::string(kSchema) + clipRows(1, 4, "FC3582"));
        const auto info = CardSidecars::read(card.path(), clips(4));
        EXPECT_EQ(info.indexes.size(), 1u);
        // Emptiness goes by matches: one index was read, yet with none of its clips on the card
        // the info counts as empty, and the device class, source and history stay blank.
        EXPECT_TRUE(info.isEmpty());
        EXPECT_EQ(info.deviceClass(), "");
        EXPECT_EQ(info.sourceIndex(), "");
        EXPECT_EQ(info.history(), "");
        TempFolder bare;
        EXPECT_TRUE(CardSidecars::read(bare.path(), clips(4)).indexes.empty());
    }
}

TEST(CardSidecars, FamilyFromTheFileName) {
    using F = SidecarIndex::Family;
    // The prefix must be followed by digits alone: fc.db has none, fc35a2.db has a letter among
    // them and wm-169_edcf.db a dash. Case does not matter, and the code comes back in capitals.
    const std::vector<std::tuple<std::string, F, std::string>> cases{
        {"dji_finfo.db", F::goggles, ""},       {"DJI_FINFO.DB", F::goggles, ""},
        {"fc3582.db", F::aircraft, "FC3582"},   {"FC3582.DB", F::aircraft, "FC3582"},
        {"wm169_edcf.db", F::aircraft, "WM169"}, {"fc.db", F::unknown, ""},
        {"fc35a2.db", F::unknown, ""},          {"_edcf.db", F::unknown, ""},
        {"wm-169_edcf.db", F::unknown, ""},     {"notes.db", F::unknown, ""},
    };
    for (const auto& [name, fam, code] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CardSidecars::family(name), std::make_pair(fam, code));
    }
}

TEST(CardSidecars, AGarbageLinkedOrLockedIndexNeverChangesTheCard) {
    TempFolder card;
    card.file("MISC/fc1111.db", std::string(4096, 'x'));  // not a database
    card.file("MISC/fc2222.db", "");                      // empty
    TempFolder outside;
    test::makeSQLiteFile(outside / "fc3333.db", std::string(kSchema) + clipRows(1, 2, "FC3333"));
    card.link("MISC/fc3333.db", outside / "fc3333.db");  // a link is never followed
    test::makeSQLiteFile(card / "MISC/fc4444.db", std::string(kSchema) + clipRows(1, 2, "FC4444"));

    // Another program holds the camera's database locked for writing.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((card / "MISC/fc4444.db").c_str(), &holder), SQLITE_OK);
    // The open transaction keeps its exclusive lock until the ROLLBACK below, so the first read
    // meets a database in the middle of a write.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO version_table VALUES(9);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Taken after the writer has begun, so a journal it keeps beside its database is in both
    // snapshots and only changes made by the reader would show.
    const auto before = snapshot(card / "MISC");

    const auto info = CardSidecars::read(card.path(), clips(2));
    EXPECT_EQ(snapshot(card / "MISC"), before) << "nothing written beside the card's databases";
    // The empty file is an empty database; the one being written is left
    // out: its file alone is no consistent picture.
    ASSERT_EQ(info.indexes.size(), 1u);
    EXPECT_EQ(info.indexes[0].file, "fc2222.db");
    EXPECT_EQ(info.indexes[0].entries, 0);
    EXPECT_EQ(info.deviceClass(), "");
    // The lock has to be released before the second read, which then finds fc4444.db matching both
    // clips and prefers it to the empty fc2222.db.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(CardSidecars::read(card.path(), clips(2)).deviceClass(), "DJI aircraft camera FC4444")
        << "read once the write is over";

    // Called directly with a path, the reader answers garbage and a missing file alike with no
    // index.
    EXPECT_FALSE(CardSidecars::readIndex(card / "MISC/fc1111.db", clips(2)));
    EXPECT_FALSE(CardSidecars::readIndex(card / "MISC/missing.db", clips(2)));
}

TEST(CardDatabaseCopy, ThePrivateCopyIsReadOnlyAndGoesAway) {
    TempFolder card;
    // The table's name contains a double quote, which SQL writes doubled inside a quoted name;
    // quoted has to do the same for the queries below to find the table.
    test::makeSQLiteFile(card / "MISC/a.db", "CREATE TABLE \"odd\"\"name\"(x); INSERT INTO \"odd\"\"name\" VALUES('v');");
    // Declared outside the block so that the path can still be checked after the copy object is
    // destroyed.
    std::string copy;
    {
        const CardDatabaseCopy db = CardDatabaseCopy::open(card / "MISC/a.db", "fr-test-");
        ASSERT_FALSE(db.failure());
        copy = db.copyPath();
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(db.rows("SELECT x FROM " + CardDatabaseCopy::quoted("odd\"name")),
                  (std::vector<std::vector<std::string>>{{"v"}}));
        // A refused insert and a successful one both return no rows, so this line alone proves
        // little; the count of 1 below shows that nothing was added.
        EXPECT_TRUE(db.rows("INSERT INTO " + CardDatabaseCopy::quoted("odd\"name") + " VALUES('w')").empty());
        // A query that cannot be prepared gives an empty result, the same as one without matches.
        EXPECT_TRUE(db.rows("SELECT x FROM \"missing\"").empty());
        EXPECT_EQ(db.rows("SELECT count(*) FROM " + CardDatabaseCopy::quoted("odd\"name")),
                  (std::vector<std::vector<std::string>>{{"1"}}));
    }
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(CardDatabaseCopy::open(card / "MISC/none.db", "fr-test-").failure(), CardDatabaseCopy::Failure::copy);
    card.file("MISC/bad.db", "SQLite format 3 but not really");
    // The file exists and can be copied, but its text is no valid database, so the failure is open
    // and not copy as for the missing file.
    const CardDatabaseCopy bad = CardDatabaseCopy::open(card / "MISC/bad.db", "fr-test-");
    EXPECT_EQ(bad.failure(), CardDatabaseCopy::Failure::open);
    EXPECT_TRUE(bad.copyPath().empty() || fs::exists(bad.copyPath()));
}

}  // namespace
}  // namespace ferrow
