// Nothing is deleted from a card that is not proven at the destination.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine/WipeGuard.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

// Builds a small card folder, asks WipeGuard::unproven which files still block a wipe, and
// compares the answer with an expected list. A file stops blocking when the proven set, the ledger
// or the allowed set accounts for it. The cases share one folder and vary those three inputs, and
// the final checks cover a changed modification time and the wording of describe.
TEST(WipeGuardTest, EveryFileMustBeProvenRecordedOrGivenUp) {
    TempFolder t;
    const fs::path dcim = t / "DCIM";
    fs::create_directories(dcim / "100MEDIA/sub");
    writeFile(dcim / "100MEDIA/up.MP4", "uploaded now");
    writeFile(dcim / "100MEDIA/dup.MP4", "uploaded with another card");
    writeFile(dcim / "100MEDIA/derived.MP4", "the pilot gave it up");
    writeFile(dcim / "100MEDIA/sub/nowhere.SRT", "never uploaded");
    fs::create_symlink(dcim / "100MEDIA/up.MP4", dcim / "link.MP4");  // a link holds nothing

    const FileLedger ledgerA(t / "files.json", "aaaaaaaaaaaa");
    const FileLedger ledgerB(t / "files.json", "bbbbbbbbbbbb");
    struct stat st {};
    ASSERT_EQ(::stat((dcim / "100MEDIA/dup.MP4").c_str(), &st), 0);
    // The entry carries the size and time just read from disk, since a ledger match depends on
    // them: moving the time by one second below makes the file block again.
    ASSERT_TRUE(ledgerA.record({ClipRef{"100MEDIA/dup.MP4", "dup.MP4", static_cast<std::uint64_t>(st.st_size),
                                        static_cast<std::int64_t>(st.st_mtime)}},
                               "OTHER", "20240101"));

    const std::set<std::string> proven = {"100MEDIA/up.MP4"};
    // Allowed entries are full paths, while proven and held entries are relative to the DCIM
    // folder.
    const std::set<std::string> allowed = {(dcim / "100MEDIA/derived.MP4").string()};
    struct Case {
        std::string name;
        std::set<std::string> proven;
        std::optional<FileLedger> ledger;
        std::set<std::string> allowed;
        // Compared as a vector, so order counts: derived, sub/nowhere, then up.
        std::vector<std::string> held;
    };
    const Case cases[] = {
        {"only the unrouted file holds it", proven, ledgerA, allowed, {"100MEDIA/sub/nowhere.SRT"}},
        {"a duplicate recorded for another destination does not count", proven, ledgerB, allowed,
         {"100MEDIA/dup.MP4", "100MEDIA/sub/nowhere.SRT"}},
        {"no file ledger", proven, std::nullopt, allowed, {"100MEDIA/dup.MP4", "100MEDIA/sub/nowhere.SRT"}},
        {"nothing proven (a folder skipped on its fingerprint)",
         {},
         ledgerA,
         {},
         {"100MEDIA/derived.MP4", "100MEDIA/sub/nowhere.SRT", "100MEDIA/up.MP4"}},
        {"everything accounted for",
         {"100MEDIA/up.MP4", "100MEDIA/sub/nowhere.SRT"},
         ledgerA,
         allowed,
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WipeGuard::unproven(dcim, c.proven, c.ledger, c.allowed), c.held) << c.name;

    // The same clip with another modification time is another clip.
    fs::last_write_time(dcim / "100MEDIA/dup.MP4", fs::last_write_time(dcim / "100MEDIA/dup.MP4") + std::chrono::seconds(1));
    // With nowhere.SRT proven here, dup.MP4 rests on the ledger alone.
    EXPECT_EQ(WipeGuard::unproven(dcim, {"100MEDIA/up.MP4", "100MEDIA/sub/nowhere.SRT"}, ledgerA, allowed),
              (std::vector<std::string>{"100MEDIA/dup.MP4"}));

    // Three names with a limit of 2: two are printed and 3 - 2 = 1 is counted.
    EXPECT_EQ(WipeGuard::describe({"a", "b", "c"}, 2), "a, b and 1 more");
    EXPECT_EQ(WipeGuard::describe({"a"}), "a");
}
