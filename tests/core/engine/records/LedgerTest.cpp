/*
 * Exercises the ledger file, which maps a card's folder to the fingerprint it was uploaded with,
 * and the small marker file written beside a folder. The tests work on real files in a temporary
 * folder: they record through a Ledger, then read the file back as raw text, through
 * LedgerStorage::load or through a fresh Ledger on the same path, so what counts is the state on
 * disk. The first group fixes key scoping, file layout and order. The middle group covers adoption
 * of unscoped entries and reading of damaged files. The later ones cover refusals, where the
 * existing file has to stay byte for byte, and concurrent writers.
 */
#include "engine/records/Ledger.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/Pass2Marker.hpp"
#include "foundation/SafeWrite.hpp"
#include "support/TempFolder.hpp"
#include "support/Unprivileged.hpp"

namespace fs = std::filesystem;

namespace ferrow {
namespace {

using test::readFile;
using test::TempFolder;
using test::writeFile;

// Two different 32-digit lowercase hex strings. A test records one and asks with the other to get
// a mismatch under the same key.
constexpr const char* kFP1 = "0123456789abcdef0123456789abcdef";
constexpr const char* kFP2 = "fedcba9876543210fedcba9876543210";

// Picks out the names containing ".corrupt-", the infix given to a damaged ledger that was set
// aside. Tests use an empty result as proof that nothing was moved, and a single name to find the
// copy.
std::vector<std::string> corruptCopies(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& name : test::folderNames(folder))
        if (name.find(".corrupt-") != std::string::npos) names.push_back(name);
    return names;
}

TEST(Ledger, RecordsScopedKeysInTheFileLayout) {
    TempFolder tmp;
    const Ledger ledger(tmp / "transfer-ledger.json", "0a1b2c3d4e5f");
    EXPECT_TRUE(ledger.record("SD128_AVA", "DCIM", kFP1));
    EXPECT_TRUE(ledger.record("TF64_A3S.2", "100MEDIA", kFP2));
    // The whole text is compared, so the two-space indent, the order of recording and the missing
    // newline after the closing brace are all part of the format. A key is card, slash, folder,
    // then "@d:" and the destination.
    EXPECT_EQ(readFile(ledger.path),
              "{\n"
              "  \"SD128_AVA/DCIM@d:0a1b2c3d4e5f\": \"0123456789abcdef0123456789abcdef\",\n"
              "  \"TF64_A3S.2/100MEDIA@d:0a1b2c3d4e5f\": \"fedcba9876543210fedcba9876543210\"\n"
              "}");
    EXPECT_TRUE(ledger.isUploaded("SD128_AVA", "DCIM", kFP1));
    // Two ways to be not uploaded: the key exists with another fingerprint, and, on the next line,
    // the fingerprint exists but under another folder's key.
    EXPECT_FALSE(ledger.isUploaded("SD128_AVA", "DCIM", kFP2));
    EXPECT_FALSE(ledger.isUploaded("SD128_AVA", "100MEDIA", kFP1));
}

TEST(Ledger, EmptyDestinationIsUnscoped) {
    TempFolder tmp;
    const Ledger ledger(tmp / "l.json", "");
    // An empty destination text is turned into no destination at all. Otherwise the key would end
    // in a bare "@d:" and miss the entries written without a scope.
    EXPECT_FALSE(ledger.destination.has_value());
    EXPECT_EQ(ledger.key("A", "DCIM"), "A/DCIM");
}

TEST(Ledger, AChangedFingerprintIsNotUploadedAndKeepsItsPlaceWhenRecorded) {
    TempFolder tmp;
    const Ledger ledger(tmp / "l.json", "aaaaaaaaaaaa");
    ASSERT_TRUE(ledger.record("A", "DCIM", kFP1));
    ASSERT_TRUE(ledger.record("B", "DCIM", kFP1));
    EXPECT_FALSE(ledger.isUploaded("A", "DCIM", kFP2));
    // Recording a known key again overwrites its value. From here on the old fingerprint no longer
    // counts, so a folder has one accepted fingerprint per destination.
    ASSERT_TRUE(ledger.record("A", "DCIM", kFP2));
    EXPECT_TRUE(ledger.isUploaded("A", "DCIM", kFP2));
    EXPECT_FALSE(ledger.isUploaded("A", "DCIM", kFP1));
    // A was written last but is still listed first: replacing a value does not move its key to the
    // end.
    EXPECT_EQ(LedgerStorage::load(ledger.path).keys(),
              (std::vector<std::string>{"A/DCIM@d:aaaaaaaaaaaa", "B/DCIM@d:aaaaaaaaaaaa"}));
}

// Several folders recorded in one rewrite leave the very file that
// recording them one after the other leaves: a folder already recorded
// keeps its place, a new one comes after what was there.
TEST(Ledger, FoldersRecordedTogetherLeaveTheFileOfRecordingThemInTurn) {
    TempFolder tmp;
    const Ledger inTurn(tmp / "in-turn.json", "aaaaaaaaaaaa");
    const Ledger together(tmp / "together.json", "aaaaaaaaaaaa");
    // Both ledgers start from the same two entries, so the later batch holds one folder that is
    // new and one that is already known.
    for (const Ledger* l : {&inTurn, &together}) {
        ASSERT_TRUE(l->record("SD1", "DCIM", kFP1));
        ASSERT_TRUE(l->record("SD2", "DCIM", kFP1));
    }
    // The new folder is put before the known one on purpose. The file order must not follow the
    // batch: SD1/DCIM keeps first place, SD2/DCIM stays second and the PRIVATE folder lands third.
    const std::vector<Ledger::Folder> folders{{"PRIVATE/M4ROOT/DCIM", kFP2}, {"DCIM", kFP2}};
    for (const auto& f : folders) ASSERT_TRUE(inTurn.record("SD1", f.dcim, f.fingerprint));
    ASSERT_TRUE(together.record("SD1", folders));
    EXPECT_EQ(readFile(together.path), readFile(inTurn.path));
    EXPECT_EQ(LedgerStorage::load(together.path).keys(),
              (std::vector<std::string>{"SD1/DCIM@d:aaaaaaaaaaaa", "SD2/DCIM@d:aaaaaaaaaaaa",
                                        "SD1/PRIVATE/M4ROOT/DCIM@d:aaaaaaaaaaaa"}));
    // No folder: no file.
    const Ledger none(tmp / "none.json");
    // An empty batch counts as success, yet it must not leave an empty ledger behind.
    EXPECT_TRUE(none.record("SD1", std::vector<Ledger::Folder>{}));
    EXPECT_FALSE(fs::exists(none.path));
}

TEST(Ledger, DestinationsDoNotSeeEachOthersEntriesUntilLegacyAdoption) {
    TempFolder tmp;
    const fs::path file = tmp / "l.json";
    ASSERT_TRUE(Ledger(file).record("LEGACY", "DCIM", kFP1));  // written by an older, unscoped version
    const Ledger a(file, "aaaaaaaaaaaa"), b(file, "bbbbbbbbbbbb");
    // This entry is written after the legacy one and before the adoption, which is why the adopted
    // key is expected in third place further down.
    ASSERT_TRUE(b.record("B_ONLY", "DCIM", kFP2));

    EXPECT_FALSE(a.isUploaded("B_ONLY", "DCIM", kFP2));
    EXPECT_FALSE(a.isUploaded("LEGACY", "DCIM", kFP1));

    // The count covers entries newly added under the given destination. Of the two entries in the
    // file, the unscoped one qualifies and B_ONLY, which already carries a scope, does not.
    EXPECT_EQ(a.adoptLegacy("aaaaaaaaaaaa"), 1);
    EXPECT_TRUE(a.isUploaded("LEGACY", "DCIM", kFP1));
    // Adoption is for one destination at a time: b still does not see the legacy entry after a has
    // taken it over.
    EXPECT_FALSE(b.isUploaded("LEGACY", "DCIM", kFP1));
    EXPECT_TRUE(Ledger(file).isUploaded("LEGACY", "DCIM", kFP1));  // the legacy key stays
    EXPECT_EQ(LedgerStorage::load(file).keys(),
              (std::vector<std::string>{"LEGACY/DCIM", "B_ONLY/DCIM@d:bbbbbbbbbbbb", "LEGACY/DCIM@d:aaaaaaaaaaaa"}));

    // A second adoption adds nothing and does not rewrite the file.
    const auto before = fs::last_write_time(file);
    // A file replaced by a rename has another inode number, so this notices a rewrite even when
    // both writes fall into the same tick of the file system's clock and the modification time
    // looks unchanged.
    const auto inode = [&] {
        struct stat st{};
        ::stat(file.c_str(), &st);
        return st.st_ino;
    };
    const auto inodeBefore = inode();
    EXPECT_EQ(a.adoptLegacy("aaaaaaaaaaaa"), 0);
    // With an empty destination there is no scope to adopt into, so the call returns 0 and also
    // leaves the file alone.
    EXPECT_EQ(a.adoptLegacy(""), 0);
    EXPECT_EQ(inode(), inodeBefore);
    EXPECT_EQ(fs::last_write_time(file), before);
}

TEST(Ledger, AdoptionThatCannotBeWrittenAdoptsNothing) {
    TempFolder tmp;
    const fs::path file = tmp / "l.json";
    ASSERT_TRUE(Ledger(file).record("LEGACY", "DCIM", kFP1));
    const std::string before = readFile(file);
    // Stands in for the system write call and fails the way a full disk does: -1 with errno set to
    // ENOSPC. No real disk has to be filled.
    SafeWrite::testing::setWriteFunction([](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    });
    const int adopted = Ledger(file, "aaaaaaaaaaaa").adoptLegacy("aaaaaaaaaaaa");
    // The failing function is taken out straight after the one call under test, so that later
    // writes in this test program do not meet it.
    SafeWrite::testing::setWriteFunction({});
    // One entry was eligible, but the return value counts what reached the disk. A caller that
    // reports this number must not announce an adoption that was lost.
    EXPECT_EQ(adopted, 0);
    EXPECT_EQ(readFile(file), before);
    EXPECT_FALSE(Ledger(file, "aaaaaaaaaaaa").isUploaded("LEGACY", "DCIM", kFP1));
}

TEST(Ledger, AdoptionLeavesAMalformedFileAlone) {
    TempFolder tmp;
    const fs::path file = tmp / "l.json";
    // This is valid JSON, but a number is no fingerprint, so the file as a whole counts as
    // malformed. Unlike record, adoption does not set such a file aside; it returns 0 and touches
    // nothing.
    writeFile(file, "{\"A/DCIM\": 5}");
    EXPECT_EQ(Ledger(file).adoptLegacy("aaaaaaaaaaaa"), 0);
    EXPECT_EQ(readFile(file), "{\"A/DCIM\": 5}");
    EXPECT_TRUE(corruptCopies(tmp.path()).empty());
}

TEST(Ledger, CardNamesInFileOrderOnce) {
    TempFolder tmp;
    const fs::path file = tmp / "l.json";
    // The two A keys differ in their scope and still give A once, even though this ledger has no
    // destination. NOSLASH has no slash to split at and gives no card name.
    writeFile(file, R"({"A/DCIM": "x", "A/DCIM@d:x": "y", "NOSLASH": "z", "B/100MEDIA": "w", "C/D/DCIM": "v"})");
    // "C/D/DCIM" is the card C/D's folder DCIM, or the card C's folder
    // D/DCIM: both names are taken.
    EXPECT_EQ(Ledger(file).cardNames(), (std::vector<std::string>{"A", "B", "C/D", "C"}));
    EXPECT_TRUE(Ledger(tmp / "missing.json").cardNames().empty());
}

TEST(Ledger, MissingOrMalformedFilesReadAsEmpty) {
    TempFolder tmp;
    // The last two texts contain "A/DCIM" but break the format, one by a trailing comma and one by
    // being an array. A lenient reader would find the entry in the third, where the value is the
    // very "x" asked for below.
    for (const std::string text : {"", "not json", "{\"A/DCIM\": \"x\",}", "[\"A/DCIM\"]"}) {
        SCOPED_TRACE(text);
        writeFile(tmp / "l.json", text);
        EXPECT_FALSE(Ledger(tmp / "l.json").isUploaded("A", "DCIM", "x"));
        EXPECT_TRUE(Ledger(tmp / "l.json").cardNames().empty());
    }
    EXPECT_FALSE(Ledger(tmp / "none.json").isUploaded("A", "DCIM", "x"));
}

TEST(Ledger, AMalformedFileIsSetAsideBeforeItIsRebuilt) {
    TempFolder tmp;
    const fs::path file = tmp / "transfer-ledger.json";
    // Cut off in the middle of the second key. The first pair is complete, yet it is not carried
    // over into the new file: the ledger is read whole or not at all.
    const std::string damaged = "{\"OLD/DCIM\": \"abc\", \"TRUNC";
    writeFile(file, damaged);
    std::vector<std::string> told;
    EXPECT_TRUE(Ledger(file).record("NEW", "DCIM", kFP1, [&](const std::string& s) { told.push_back(s); }));
    EXPECT_EQ(readFile(file), "{\n  \"NEW/DCIM\": \"0123456789abcdef0123456789abcdef\"\n}");
    const auto copies = corruptCopies(tmp.path());
    ASSERT_EQ(copies.size(), 1u);
    // rfind with position 0 is a starts-with test. What follows the prefix is left open, so the
    // name of the copy is looked up rather than predicted.
    EXPECT_EQ(copies[0].rfind("transfer-ledger.json.corrupt-", 0), 0u);
    // The copy must hold the damaged bytes unchanged, since the new file no longer has anything of
    // them.
    EXPECT_EQ(readFile(tmp / copies[0]), damaged);
    // The pilot is told where the damaged file went.
    EXPECT_EQ(told, std::vector<std::string>{"Ledger — transfer-ledger.json was damaged: set aside as " +
                                             (tmp / copies[0]).string() +
                                             "; a new one is started, and folders it recorded count as not uploaded."});
    told.clear();
    // The same call on the ledger just rebuilt. A message here would mean that the rebuilt file
    // itself was taken for damaged.
    EXPECT_TRUE(Ledger(file).record("NEW", "DCIM", kFP2, [&](const std::string& s) { told.push_back(s); }));
    EXPECT_TRUE(told.empty()) << "a sound ledger is recorded without a word";
}

// A ledger that is a symbolic link (or anything but a regular file) is
// neither read through nor replaced, and the refusal is told.
TEST(Ledger, ALedgerThatIsNotARegularFileIsRefusedAndLeftAlone) {
    TempFolder tmp;
    // The link's target is a sound ledger, so the refusal can only come from the link and not from
    // the content behind it.
    const std::string content = "{\n  \"OLD/DCIM\": \"abc\"\n}";
    writeFile(tmp / "elsewhere.json", content);
    const fs::path link = tmp / "transfer-ledger.json";
    fs::create_symlink(tmp / "elsewhere.json", link);
    std::vector<std::string> told;
    EXPECT_FALSE(Ledger(link).record("NEW", "DCIM", kFP1, [&](const std::string& s) { told.push_back(s); }));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), tmp / "elsewhere.json");
    EXPECT_EQ(readFile(tmp / "elsewhere.json"), content);
    EXPECT_EQ(told, std::vector<std::string>{"Ledger ✗ — " + link.string() +
                                             " is a symbolic link; it is left as it is and nothing is recorded "
                                             "through it."});
    // A refused ledger is not treated as a damaged one: no copy is made.
    EXPECT_TRUE(corruptCopies(tmp.path()).empty());

    // A FIFO in its place is refused at once, not waited on.
    const fs::path fifo = tmp / "fifo-ledger.json";
    // Opening a FIFO for reading normally blocks until some process opens it for writing. None
    // does here, so a plain open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    told.clear();
    EXPECT_FALSE(Ledger(fifo).record("NEW", "DCIM", kFP1, [&](const std::string& s) { told.push_back(s); }));
    EXPECT_TRUE(fs::is_fifo(fifo));
    ASSERT_EQ(told.size(), 1u);
    // The message is compared up to the opening parenthesis, because the reason that follows is
    // not fixed here. The whole text is printed on a mismatch.
    EXPECT_EQ(told[0].rfind("Ledger ✗ — " + fifo.string() + " could not be read (", 0), 0u) << told[0];
}

TEST(Ledger, AFileThatCannotBeReadIsNeverReplaced) {
    // The ledger exists but this user cannot read it, while the folder would
    // let a rewrite through: recording must not replace what it cannot see.
    TempFolder tmp;
    // Every user may create and rename files in this folder, so a replacement would succeed if
    // record tried one. Without this the test could pass merely because the folder was closed.
    fs::permissions(tmp.path(), fs::perms::all);
    const fs::path file = tmp / "transfer-ledger.json";
    const std::string content = "{\n  \"OLD/DCIM\": \"abc\"\n}";
    writeFile(file, content);
    // Owner read and write only: the other user the code runs as below gets a permission error on
    // reading.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    const int status = test::runAsNobody([&] {
        const bool wrote = Ledger(file).record("NEW", "DCIM", kFP1);
        // The callback's verdict comes back as a number, 0 when record refused and 1 when it
        // wrote.
        return wrote ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(file), content);
}

TEST(Ledger, ConcurrentRecordsLoseNothing) {
    TempFolder tmp;
    const Ledger ledger(tmp / "l.json", "aaaaaaaaaaaa");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each record rewrites a file that the other threads are rewriting too. If two of them
            // read the same old content, the later one would drop the earlier one's key. Thread
            // number t is captured by value because the loop goes on changing it.
            for (int i = 0; i < 25; ++i) EXPECT_TRUE(ledger.record("CARD" + std::to_string(t), "F" + std::to_string(i), kFP1));
        });
    }
    for (auto& th : threads) th.join();
    // 4 threads with 25 folders each give 100 different keys, so a single lost update shows as a
    // smaller size.
    EXPECT_EQ(LedgerStorage::load(ledger.path).size(), 100u);
}

TEST(Pass2Marker, NameAndExactText) {
    EXPECT_EQ(Pass2Marker::fileName("DCIM"), ".DCIM.pass2-verified.json");
    TempFolder tmp;
    // Write returns 0 on success and an errno value on failure, as the ENOENT case at the end of
    // this file shows.
    ASSERT_EQ(Pass2Marker::write(tmp.path(), "DCIM", kFP1), 0);
    EXPECT_EQ(readFile(tmp / ".DCIM.pass2-verified.json"),
              "{\"fingerprint\": \"0123456789abcdef0123456789abcdef\"}");
}

TEST(Pass2Marker, MatchesOnlyTheSameFingerprintAsAString) {
    TempFolder tmp;
    ASSERT_EQ(Pass2Marker::write(tmp.path(), "100MEDIA", kFP1), 0);
    EXPECT_TRUE(Pass2Marker::matches(tmp.path(), "100MEDIA", kFP1));
    // The same hex digits in upper case do not match: fingerprints are compared as text, not as
    // numbers.
    EXPECT_FALSE(Pass2Marker::matches(tmp.path(), "100MEDIA", "0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_FALSE(Pass2Marker::matches(tmp.path(), "DCIM", kFP1));  // no marker for that folder

    const std::vector<std::pair<const char*, std::string>> others = {
        {"not JSON", "{\"fingerprint\": \"0123"},
        {"not an object", "[\"0123456789abcdef0123456789abcdef\"]"},
        {"missing member", "{\"fp\": \"0123456789abcdef0123456789abcdef\"}"},
        {"number member", "{\"fingerprint\": 123}"},
    };
    for (const auto& [name, text] : others) {
        SCOPED_TRACE(name);
        writeFile(tmp / ".X.pass2-verified.json", text);
        // "123" is the text form of the number in the last case. It must not match, since the
        // member has to be a JSON string.
        EXPECT_FALSE(Pass2Marker::matches(tmp.path(), "X", "123"));
        EXPECT_FALSE(Pass2Marker::matches(tmp.path(), "X", kFP1));
    }
    // Other members and other spacing are standard JSON and still match.
    writeFile(tmp / ".X.pass2-verified.json", "{ \"other\": 1,\n\"fingerprint\":\"abc\" }");
    EXPECT_TRUE(Pass2Marker::matches(tmp.path(), "X", "abc"));
}

TEST(Pass2Marker, AWriteThatFailsSaysWhy) {
    TempFolder tmp;
    // The parent folder is missing and is not created on the way; the caller gets the errno value
    // to report.
    EXPECT_EQ(Pass2Marker::write(tmp / "no-such-folder", "DCIM", kFP1), ENOENT);
    EXPECT_FALSE(fs::exists(tmp / "no-such-folder"));
}

}  // namespace
}  // namespace ferrow
