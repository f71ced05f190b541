// Every kind of name a card's file system can hold, sent through the real
// rclone with a files-from list and checked: each arrives under its own name
// with its own bytes and is reported as matching, or is refused before
// rclone runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "destinations/RcloneNames.hpp"
#include "destinations/RcloneRunner.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/RcloneServer.hpp"
#include "support/S3TestServer.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using ferrow::test::readFile;
namespace fs = std::filesystem;

namespace {

using NamesDest = RcloneNames::Destination;

// One name and what must become of it. A true flag means RcloneNames::listed has to give an entry
// for that kind of destination, a false one that it has to refuse with a reason. The text in kind
// also goes into the file's contents, so it must differ from case to case.
struct OddNameCase {
    const char* kind;
    std::string name;
    bool local;   // carried to a folder on this computer
    bool remote;  // carried to an object store
};

// The table both transfer tests walk. Of its 25 names a local folder takes 21 and an object store
// 15; the six that differ are the raw control characters, DEL and the invalid UTF-8. The last four
// are refused everywhere: two already hold marks that the listed form uses itself, and two would
// break a line of the list. The very long name is 200 bytes, and still only 215 with the suffix
// the test server adds on disk.
const std::vector<OddNameCase>& oddNameCases() {
    static const std::vector<OddNameCase> cases = {
        {"plain", "DJI_0001.MP4", true, true},
        {"tab", "tab\there.MP4", true, false},
        {"bell", "bell\a.MP4", true, false},
        {"escape", "esc\x1b[0m.MP4", true, false},
        {"other C0 controls", std::string("c0\x01\x02\x1f.MP4"), true, false},
        {"DEL", "del\x7f.MP4", true, false},
        {"C1 control (NEL)", "c1\xC2\x85.MP4", true, true},
        {"invalid UTF-8", "bad\xff\xfe.MP4", true, false},
        {"leading dash", "-dash.MP4", true, true},
        {"two leading dashes", "--files-from=x", true, true},
        {"leading space", " lead.MP4", true, true},
        {"trailing space", "trail.MP4 ", true, true},
        {"backslash", "back\\slash.MP4", true, true},
        {"quotes", "q\"u'o`.MP4", true, true},
        {"glob and comment marks", "#glob*?[x]{a}!.MP4", true, true},
        {"percent", "100%25.MP4", true, true},
        {"only dots", "...", true, true},
        {"fullwidth dot only", "\uFF0E", true, true},
        {"fullwidth slash and backslash", "a\uFF0Fb\uFF3C.MP4", true, true},
        {"non-Latin", "\u65E5\u672C\u2708.MP4", true, true},
        {"very long", std::string(196, 'L') + ".MP4", true, true},
        {"control symbol as itself", "lit\u2409x.MP4", false, false},
        {"rclone's quote mark", "q\u201Bx.MP4", false, false},
        {"line break", "two\nlines.MP4", false, false},
        {"carriage return", "cr\r.MP4", false, false},
    };
    return cases;
}

// Reads a combined report, where rclone starts each line with a mark and a space, and keeps the
// paths marked "=", turned back into their form on the disk. Lines with another mark are passed
// over, so a name that differs or is missing shows up as absent from the set.
std::set<std::string> namesMatchedIn(const std::string& combined) {
    std::set<std::string> out;
    const std::string text = readFile(combined);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // For "= D/a" at the start of the text, end is 5 and substr(2, 3) gives "D/a". The length
        // cannot wrap below zero, since a line that matches "= " is at least two characters long.
        if (text.compare(start, 2, "= ") == 0) out.insert(RcloneNames::unlisted(text.substr(start + 2, end - start - 2)));
        start = end + 1;
    }
    return out;
}

ProcessResult runNamesRclone(const RcloneTarget& target, const std::vector<std::string>& args) {
    ProcessOptions options;
    auto env = RcloneRunner::environment(target);
    env.erase("AWS_CA_BUNDLE");  // rclone 1.60's S3 back-end refuses to start with it here
    options.environment = env;
    return ProcessRunner::run(target.binary, args, 120, options);
}

// Sends every case the destination can carry from one files-from list,
// checks it with a combined report, and returns what the check matched.
struct NamesSent {
    // Filled only with names that listed accepted. Both sets hold paths such as "D/-dash.MP4" and
    // are ordered, so the order in which rclone reports files does not matter when they are
    // compared.
    std::set<std::string> carried;  // paths as on the disk
    std::set<std::string> matched;
    ProcessResult copy, check;
};

// Writes every case under src/D, refused ones too, and leaves it to the list to keep those out of
// the copy. It judges only the listed forms itself; the results of the two runs go back unchecked,
// so the caller must test copy and check before trusting matched.
NamesSent sendAllNames(const test::TempFolder& t, const RcloneTarget& target, const std::string& dst, NamesDest dest) {
    NamesSent sent;
    std::string list;
    for (const OddNameCase& c : oddNameCases()) {
        const std::string path = "D/" + c.name;
        // The contents name the case, so two files that ended up under each other's names would be
        // noticed.
        t.file("src/" + path, std::string("bytes of ") + c.kind);
        std::string why;
        const auto entry = RcloneNames::listed(path, dest, &why);
        EXPECT_EQ(entry.has_value(), dest == NamesDest::localFolder ? c.local : c.remote) << c.kind << ": " << why;
        if (!entry) {
            EXPECT_FALSE(why.empty()) << c.kind;
            continue;
        }
        // The listed form has to lead back to the exact path, or the report could not be compared
        // with what is on the disk.
        EXPECT_EQ(RcloneNames::unlisted(*entry), path) << c.kind;
        // One entry per line, which is why a name holding a line break cannot be carried:
        // "two\nlines.MP4" would read as two entries.
        list += *entry + "\n";
        sent.carried.insert(path);
    }
    const std::string listFile = t.file("list.txt", list);
    const std::string src = (t / "src").string();
    sent.copy = runNamesRclone(target, RcloneRunner::copyArgs(target, src, dst, listFile));
    // The check gets the same list as the copy. Without it, the refused names still lying in src
    // would be reported as missing from the destination.
    auto checkArgs = RcloneRunner::checkArgs(target, src, dst, listFile);
    const std::string combined = (t / "combined.txt").string();
    checkArgs.insert(checkArgs.end(), {"--combined", combined});
    sent.check = runNamesRclone(target, checkArgs);
    sent.matched = namesMatchedIn(combined);
    return sent;
}

}  // namespace

// Control characters are listed as the symbol at U+2400 plus their code, so a tab (9) becomes
// U+2409 and escape (0x1b) U+241B; DEL becomes U+2421. C1 controls, dashes, blanks and, for a
// local folder, invalid bytes stay as they are.
TEST(RcloneNames, ListedFormOfEachKindOfName) {
    struct Case {
        std::string path;
        std::string listed;
    };
    for (const Case& c : std::vector<Case>{{"D/tab\tx", "D/tab\u2409x"},
                                           {"D/\a\x1b\x7f", "D/\u2407\u241B\u2421"},
                                           {"D/\x01", "D/\u2401"},
                                           {"D/\xC2\x85", "D/\xC2\x85"},
                                           {"D/-x y ", "D/-x y "},
                                           {"D/bad\xff", "D/bad\xff"}}) {
        // listed returns an optional, and an empty one never equals a string, so a refusal fails
        // here as well.
        EXPECT_EQ(RcloneNames::listed(c.path, NamesDest::localFolder), c.listed) << c.path;
        EXPECT_EQ(RcloneNames::unlisted(c.listed), c.path) << c.path;
    }
    // What rclone prints of a name that holds its own marks.
    EXPECT_EQ(RcloneNames::unlisted("lit\u201B\u2409x"), "lit\u2409x");
    // The first mark quotes the second and is dropped; the second stands for itself and does not
    // go on to quote the x.
    EXPECT_EQ(RcloneNames::unlisted("q\u201B\u201Bx"), "q\u201Bx");
    // The three refusals share this string. Each expects a different text, so a reason left over
    // from the call before would not pass.
    std::string why;
    EXPECT_FALSE(RcloneNames::listed("D/two\nlines", NamesDest::localFolder, &why));
    EXPECT_EQ(why, "holds a line break");
    EXPECT_FALSE(RcloneNames::listed("D/bad\xff", NamesDest::remote, &why));
    EXPECT_EQ(why, "holds bytes that are not UTF-8, which the destination cannot store as a name");
    EXPECT_FALSE(RcloneNames::listed("D/tab\tx", NamesDest::remote, &why));
    EXPECT_EQ(why, "holds a control character, which the destination cannot list");
}

TEST(RcloneNames, EveryNameReachesALocalFolderUnchangedOrIsRefused) {
    test::TempFolder t;
    const std::string destRoot = t.folder("dest");
    const auto target = RcloneRunner::localTarget(std::string(test::RcloneServer::kRclone), destRoot);
    const NamesSent sent = sendAllNames(t, target, target.path("up"), NamesDest::localFolder);
    ASSERT_TRUE(sent.copy.ok()) << sent.copy.stderrText;
    ASSERT_TRUE(sent.check.ok()) << sent.check.stderrText;
    EXPECT_EQ(sent.matched, sent.carried);
    for (const OddNameCase& c : oddNameCases()) {
        if (!c.local) continue;
        // Under its own name, byte for byte, and nothing else beside it.
        EXPECT_EQ(readFile(fs::path(destRoot) / "up/D" / c.name), std::string("bytes of ") + c.kind) << c.kind;
    }
    // Counts whatever lies in the folder, so a file left under a converted name, or a refused name
    // that got through, makes the number too high even when all expected files are there.
    std::size_t landed = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(destRoot) / "up/D")) ++landed;
    EXPECT_EQ(landed, sent.carried.size());
}

TEST(RcloneNames, EveryNameReachesAnObjectStoreOrIsRefused) {
    std::unique_ptr<test::S3TestServer> server;
    try {
        // Held by a pointer declared outside the try block, so the server lives until the test
        // ends and a failed start becomes a test failure with its message.
        server = std::make_unique<test::S3TestServer>(std::vector<std::string>{"footage"});
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    S3Config config;
    config.endpoint = server->endpoint();
    config.bucket = "footage";
    config.accessKey = test::S3TestServer::kAccessKey;
    const auto target = *RcloneRunner::s3Target(config, false, test::S3TestServer::kSecretKey,
                                                std::string(test::RcloneServer::kRclone));
    test::TempFolder t;
    const NamesSent sent = sendAllNames(t, target, target.path("up"), NamesDest::remote);
    ASSERT_TRUE(sent.copy.ok()) << sent.copy.stderrText;
    // Not an ASSERT as for the copy: when the check fails, the comparisons below still run and
    // tell which names are at fault.
    EXPECT_TRUE(sent.check.ok()) << sent.check.stderrText;
    EXPECT_EQ(sent.matched, sent.carried);
    for (const OddNameCase& c : oddNameCases()) {
        if (!c.remote) continue;
        // The server keeps each object as a file with this suffix. The "ferrow" folder is part of
        // the key although the test sets no prefix in its config.
        const fs::path stored = fs::path(server->dataDir()) / "footage/ferrow/up/D" / (c.name + "._S3rver_object");
        EXPECT_EQ(readFile(stored), std::string("bytes of ") + c.kind) << c.kind;
    }
}
