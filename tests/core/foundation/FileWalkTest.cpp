/*
 * Tests of a folder walk that lists regular files with their path parts, size, time and root, and
 * of the values derived from such an entry. The walk tests build a real tree in a temporary
 * folder, walk it and compare the list, order included, with a literal one. Order is by path parts
 * and by code point, links are reported but not followed, and a root that cannot be listed gives
 * an empty result.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/FileWalk.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using ferrow::test::TempFolder;

namespace {

std::vector<std::string> relativePaths(const std::vector<WalkedFile>& files) {
    std::vector<std::string> out;
    for (const WalkedFile& f : files) out.push_back(f.relativePath());
    return out;
}

// Returns a pointer into the given vector, valid only while that vector lives unchanged, or null
// when no file has this relative path.
const WalkedFile* find(const std::vector<WalkedFile>& files, const std::string& rel) {
    for (const WalkedFile& f : files)
        if (f.relativePath() == rel) return &f;
    return nullptr;
}

}  // namespace

TEST(PyPath, SuffixAndStemFollowPythonPathRules) {
    struct Case {
        const char* name;
        const char* suffix;
        const char* stem;
    };
    // Checked against python3's pathlib.PurePosixPath.
    const Case cases[] = {
        {"clip.MP4", ".MP4", "clip"},
        {"archive.tar.gz", ".gz", "archive.tar"},
        {".Trashes", "", ".Trashes"},
        {".bashrc", "", ".bashrc"},
        {"a.", "", "a."},
        {"a..", "", "a.."},
        {"..a", ".a", "."},
        {"...", "", "..."},
        {"..", "", ".."},
        {"a..b", ".b", "a."},
        {".a.b", ".b", ".a"},
        {"a.b.", "", "a.b."},
        {"README", "", "README"},
        {"._DJI_0001.MP4", ".MP4", "._DJI_0001"},
        {"x.y z", ".y z", "x"},
        {" .a", ".a", " "},
        {"été.JPG", ".JPG", "été"},
        {"", "", ""},
    };
    // The last dot starts the suffix unless it is the first or the last character of the name. In
    // "..a" it stands at index 1, giving ".a" and the stem "."; in ".bashrc" it stands first and
    // in "a." last, so both names are all stem.
    for (const Case& c : cases) {
        EXPECT_EQ(PyPath::suffix(c.name), c.suffix) << '"' << c.name << '"';
        EXPECT_EQ(PyPath::stem(c.name), c.stem) << '"' << c.name << '"';
    }
}

TEST(WalkedFile, DerivedValues) {
    // The braces hold the parts below the root, the size in bytes and the root. The relative path
    // joins the parts with "/", the full path puts the root in front, and the parent key is the
    // relative path without its last part.
    const WalkedFile nested{{"100MEDIA", "sub", "DJI_0001.MP4"}, 7, "/Volumes/CARD/DCIM"};
    EXPECT_EQ(nested.relativePath(), "100MEDIA/sub/DJI_0001.MP4");
    EXPECT_EQ(nested.path(), "/Volumes/CARD/DCIM/100MEDIA/sub/DJI_0001.MP4");
    EXPECT_EQ(nested.parentKey(), "100MEDIA/sub");
    EXPECT_EQ(nested.name(), "DJI_0001.MP4");
    EXPECT_EQ(nested.suffix(), ".MP4");
    EXPECT_EQ(nested.stem(), "DJI_0001");

    // A file directly below the root has no parent parts, so its parent key is empty.
    const WalkedFile top{{".Trashes"}, 0, "/r"};
    EXPECT_EQ(top.parentKey(), "");
    EXPECT_EQ(top.suffix(), "");
    EXPECT_EQ(top.stem(), ".Trashes");

    // Without parts there is no last part to take a name from; each derived value must come out
    // empty instead of reading past the list.
    const WalkedFile none{{}, 0, "/r"};
    EXPECT_EQ(none.name(), "");
    EXPECT_EQ(none.suffix(), "");
    EXPECT_EQ(none.stem(), "");
    EXPECT_EQ(none.parentKey(), "");

    const WalkedFile odd{{"My Card", "é#1%.jpg"}, 0, "/tmp/a b"};
    // Escaping works on the UTF-8 bytes, so "é" becomes two escapes, %C3%A9. The slashes between
    // parts stay, while "#" and "%" must be escaped or they would change the meaning of the URL.
    EXPECT_EQ(odd.url(), "file:///tmp/a%20b/My%20Card/%C3%A9%231%25.jpg");
}

// The time a walk saw is no part of a file's identity.
TEST(WalkedFile, EqualityAndHashCoverAllFields) {
    const WalkedFile base{{"A", "b.jpg"}, 10, "/r"};
    // The second variant has the same relative path as the base but one part instead of two, so
    // equality has to compare the parts and not the joined text.
    const WalkedFile variants[] = {
        {{"A", "b.JPG"}, 10, "/r"},
        {{"A/b.jpg"}, 10, "/r"},
        {{"A", "b.jpg"}, 11, "/r"},
        {{"A", "b.jpg"}, 10, "/s"},
    };
    WalkedFile later = base;
    later.modified = 1'700'000'000;
    // The entry with the later time must both hash like the base and equal it to fall together
    // with it. That leaves one element, and the four variants bring the set to 5.
    std::unordered_set<WalkedFile> set{base, WalkedFile{base}, later};
    EXPECT_EQ(set.size(), 1u);
    for (const WalkedFile& v : variants) {
        EXPECT_NE(v, base) << v.relativePath();
        set.insert(v);
    }
    EXPECT_EQ(set.size(), 5u);
}

// Names of every awkward sort: leading "-", dot names, newline, space,
// upper before lower case, non-ASCII, and a name that is not UTF-8 at all.
TEST(FileWalk, OrdersByPathPartsInCodePointOrder) {
    TempFolder t;
    const std::vector<std::string> expected = {
        "-x",
        ".Trashes/x",
        "._DJI_0001.MP4",
        "100MEDIA/B.JPG",
        "100MEDIA/a.jpg",
        "A/x",      // the part "A" precedes "A.JPG": files are not grouped apart from folders
        "A.JPG",
        "a/b",      // by parts, not by whole strings ("a b" < "a-b" < "a/b" as strings)
        "a\nb",
        "a b",
        "a-b",
        "z.jpg",
        "é.jpg",    // U+00E9 after every ASCII name
        "\xff.bin",
    };
    // Created in reverse so the directory's own order cannot pass for sorting.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) t.file(*it, *it);

    const std::vector<WalkedFile> files = FileWalk::regularFiles(t.path());
    EXPECT_EQ(relativePaths(files), expected);
    for (const WalkedFile& f : files) {
        EXPECT_EQ(f.root, t.path());
        EXPECT_EQ(f.size, f.relativePath().size());  // each file holds its own name
        struct stat st {};
        // The path must lead back to the file even for the name with the byte 0xff, so names have
        // to pass through the walk as raw bytes.
        EXPECT_EQ(::stat(f.path().c_str(), &st), 0) << f.path();
    }
    const WalkedFile* nested = find(files, "100MEDIA/a.jpg");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->parts, (std::vector<std::string>{"100MEDIA", "a.jpg"}));
    EXPECT_EQ(nested->parentKey(), "100MEDIA");

    std::vector<WalkedFile> shuffled(files.rbegin(), files.rend());
    // Reversed and then rotated by five, the input is in neither ascending nor descending order.
    std::rotate(shuffled.begin(), shuffled.begin() + 5, shuffled.end());
    EXPECT_EQ(FileWalk::sortedByPath(shuffled), files);
}

TEST(FileWalk, LinksAndSpecialFiles) {
    TempFolder t;
    t.file("DCIM/real.jpg", "12345");
    t.file("elsewhere/outside.mp4", "1234567890");
    t.file("elsewhere/inner/deep.jpg", "x");
    t.link("DCIM/to-file.jpg", "real.jpg");
    t.link("DCIM/to-outside.mp4", t / "elsewhere/outside.mp4");
    t.link("DCIM/to-folder", t / "elsewhere");
    t.link("DCIM/broken.jpg", "missing.jpg");
    // This link points at itself, so resolving it can only fail; the walk has to report it without
    // trying to reach a target.
    t.link("DCIM/loop", "loop");
    t.folder("DCIM/empty");
    ASSERT_EQ(::mkfifo((t / "DCIM/pipe").c_str(), 0644), 0);

    const std::string sockPath = t / "DCIM/sock";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a fixed array and strcpy also writes the closing null byte, so the path must be
    // strictly shorter. A temporary folder with a very long path stops the test here.
    ASSERT_LT(sockPath.size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, sockPath.c_str());
    // Binding is what creates the socket's entry in the folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    const std::vector<WalkedFile> files = FileWalk::regularFiles(t / "DCIM");
    const FileWalk::Tree tree = FileWalk::tree(t / "DCIM");
    ::close(sock);

    // One walk gives both lists, and each file's time as stat gives it.
    EXPECT_EQ(tree.files, files);
    EXPECT_EQ(tree.links, FileWalk::linksBelow(t / "DCIM"));
    struct stat st {};
    ASSERT_EQ(::stat((t / "DCIM/real.jpg").c_str(), &st), 0);
    ASSERT_EQ(tree.files.size(), 1u);
    EXPECT_EQ(tree.files[0].modified, st.st_mtime);
    EXPECT_NE(tree.files[0].modified, 0);

    // Links are never followed, whatever they point at.
    EXPECT_EQ(relativePaths(files), (std::vector<std::string>{"real.jpg"}));
    EXPECT_EQ(FileWalk::linksBelow(t / "DCIM"),
              (std::vector<std::string>{"broken.jpg", "loop", "to-file.jpg", "to-folder", "to-outside.mp4"}));

    const auto entries = FileWalk::children(t / "DCIM");
    // The flags mark a folder, a regular file and a link, in that order. The pipe and the socket
    // have none of them set, yet they are listed here, while the walk for regular files leaves
    // them out.
    const std::vector<FileWalk::FolderEntry> expectedEntries = {
        {"broken.jpg", false, false, true},
        {"empty", true, false},
        {"loop", false, false, true},
        {"pipe", false, false},
        {"real.jpg", false, true},
        {"sock", false, false},
        {"to-file.jpg", false, false, true},
        {"to-folder", false, false, true},  // a link to a folder is not a folder here
        {"to-outside.mp4", false, false, true},
    };
    EXPECT_EQ(entries, expectedEntries);
}

TEST(FileWalk, RootAsPassedAndUnreadableRoots) {
    TempFolder t;
    t.file("DCIM/100MEDIA/a.jpg", "abc");
    t.link("card", t / "DCIM");

    const auto slashed = FileWalk::regularFiles(t / "DCIM/");
    ASSERT_EQ(slashed.size(), 1u);
    // The trailing slash is dropped from the root, so joining it with the parts gives no double
    // slash.
    EXPECT_EQ(slashed[0].root, t / "DCIM");
    EXPECT_EQ(slashed[0].path(), t / "DCIM/100MEDIA/a.jpg");

    // A root given through a link is walked and keeps the name it was given.
    const auto viaLink = FileWalk::regularFiles(t / "card");
    ASSERT_EQ(viaLink.size(), 1u);
    EXPECT_EQ(viaLink[0].path(), t / "card/100MEDIA/a.jpg");

    // A missing folder, a regular file and an empty path all give an empty list, so a caller
    // cannot tell these from an empty folder by the result.
    for (const std::string& bad : {(t / "missing").string(), (t / "DCIM/100MEDIA/a.jpg").string(), std::string()}) {
        EXPECT_TRUE(FileWalk::regularFiles(bad).empty()) << bad;
        EXPECT_TRUE(FileWalk::children(bad).empty()) << bad;
    }
}

TEST(FileWalk, ChildrenSortedByCodePoint) {
    TempFolder t;
    for (const char* n : {"é", "b", "B", "-a", ".hidden", "a b", "a"}) t.file(n);
    std::vector<std::string> names;
    for (const auto& e : FileWalk::children(t.path())) names.push_back(e.name);
    // Upper case sorts before lower case and "é" after all ASCII names, whatever the locale; "a"
    // precedes "a b" because it is its prefix.
    EXPECT_EQ(names, (std::vector<std::string>{"-a", ".hidden", "B", "a", "a b", "b", "é"}));
}
