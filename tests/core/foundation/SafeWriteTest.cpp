/*
 * Tests SafeWrite: replacing a file as a whole, writing under a free numbered name, copying a
 * corrupt file aside, and reading. Most tests look at the folder as well as at the result, because
 * a failure must leave neither a changed target nor a partial file. Disk errors are produced by
 * failAfter, whose function WriteFault installs for the length of a scope. It picks its victims by
 * file name, so those tests depend on temporary files containing ".tmp-" and copies containing
 * ".corrupt-". The file modes of JSONFileStore's preferences are checked here too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <string>
#include <thread>

#include "foundation/JSONFileStore.hpp"
#include "foundation/SafeWrite.hpp"
#include "support/TempFolder.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using ferrow::test::folderNames;
using ferrow::test::readFile;
using ferrow::test::TempFolder;
using ferrow::test::writeFile;

namespace {

// Masks off the file type and keeps the permission bits. `st` starts zeroed, so a failed stat
// gives mode 0, which matches none of the modes expected here.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The name of the file an fd is open on.
std::string nameOfFd(int fd) {
    char buf[PATH_MAX] = {};
    // readlink does not end its result with a NUL, so the string is built from the returned
    // length. On failure the name is empty, matches no pattern, and the write goes through as
    // normal.
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n > 0 ? fs::path(std::string(buf, static_cast<size_t>(n))).filename().string() : "";
}

// Installs a write replacement for one test and restores write(2) after.
struct WriteFault {
    explicit WriteFault(SafeWrite::testing::WriteFunction fn) {
        SafeWrite::testing::setWriteFunction(std::move(fn));
    }
    // An empty function brings back the real write. An earlier replacement is not restored, so two
    // of these objects must not be nested.
    ~WriteFault() { SafeWrite::testing::setWriteFunction({}); }
};

// Writes only the first `limit` bytes of any file whose name contains
// `match`, then reports `err` (0: a write that writes nothing).
SafeWrite::testing::WriteFunction failAfter(std::string match, size_t limit, int err) {
    // Copies of the returned function share this count, and so do the files that match, while a
    // new call to failAfter starts again from 0.
    auto written = std::make_shared<size_t>(0);
    return [=](int fd, const void* data, size_t size) -> ssize_t {
        if (nameOfFd(fd).find(match) == std::string::npos) return ::write(fd, data, size);
        // With err 0 the call returns 0 and not -1: nothing was written, yet no error is given. A
        // caller that simply tried again would loop forever.
        if (*written >= limit) {
            errno = err;
            return err ? -1 : 0;
        }
        // The write that crosses the limit is cut short first. With limit 3 and 31 bytes, one call
        // writes 3 and returns 3, and the failure comes when the caller asks for the rest.
        size_t n = std::min(size, limit - *written);
        ssize_t r = ::write(fd, data, n);
        if (r > 0) *written += static_cast<size_t>(r);
        return r;
    };
}

}  // namespace

TEST(SafeWriteAtomic, CreatesFoldersAndReplacesWholeFileKeepingItsMode) {
    TempFolder tmp;
    const fs::path target = tmp / "a/b/prefs.json";
    ASSERT_TRUE(SafeWrite::atomic("{\n  \"k\": 1\n}", target));
    EXPECT_EQ(readFile(target), "{\n  \"k\": 1\n}");
    // New files get 0666 less the umask, so 0644 assumes that the tests run under the usual 022.
    EXPECT_EQ(modeOf(target), 0644u);

    ::chmod(target.c_str(), 0600);
    ASSERT_TRUE(SafeWrite::atomic("{}", target));
    EXPECT_EQ(readFile(target), "{}");
    // The new content arrives in a new file, so the mode 0600 has to be carried over from the old
    // one on purpose.
    EXPECT_EQ(modeOf(target), 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(folderNames(tmp / "a/b"), std::vector<std::string>{"prefs.json"});
}

// Sets the process's umask for the life of the object.
class ScopedUmask {
public:
    // umask can be read only by setting it, so one call installs the new mask and hands back the
    // old. It applies to the whole process, other threads included.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(SafeWriteModes, NewFilesFollowTheUmaskAndSecretFilesAreTheOwnersAlone) {
    TempFolder tmp;
    // The masks give 0644, 0600 and 0664. Each round uses a folder of its own, so the files are
    // new and take their mode from the umask, not from a file they replace.
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE(mask);
        const ScopedUmask scoped(mask);
        const fs::path dir = tmp / ("mask-" + std::to_string(mask));
        ASSERT_TRUE(SafeWrite::atomic("x", dir / "plain.json"));
        EXPECT_EQ(modeOf(dir / "plain.json"), 0666u & ~mask);
        const auto unique = SafeWrite::writeUnique("x", dir, "drop", "json");
        ASSERT_TRUE(unique);
        EXPECT_EQ(modeOf(*unique), 0666u & ~mask);

        // prefs.json holds tokens: 0600 whatever the umask, also when an
        // older version left it readable by others.
        JSONFileStore prefs = JSONFileStore::preferences(dir);
        ASSERT_TRUE(prefs.update([](JSONObject& o) { o.set("bw_log_token", JSONValue("secret")); }));
        EXPECT_EQ(modeOf(dir / "prefs.json"), 0600u);
        ::chmod((dir / "prefs.json").c_str(), 0644);
        // The callback changes nothing, yet the mode must return to 0600. A plain atomic() would
        // keep the 0644 it found, so the store has to ask for owner access on its own.
        ASSERT_TRUE(prefs.update([](JSONObject&) {}));
        EXPECT_EQ(modeOf(dir / "prefs.json"), 0600u);
        ASSERT_TRUE(SafeWrite::atomic("s", dir / "secret", SafeWrite::Access::ownerOnly));
        EXPECT_EQ(modeOf(dir / "secret"), 0600u);
    }
}

TEST(SafeWriteAtomic, FailedWriteLeavesOldFileAndNoTemporary) {
    TempFolder tmp;
    const fs::path target = tmp / "prefs.json";
    writeFile(target, "{\"old\": true}");
    for (int err : {ENOSPC, 0}) {
        // The temporary file takes 3 bytes before the failure, so there is a partial file to clean
        // up. The fault is made anew in each round, because its count of written bytes would
        // otherwise stay used up.
        WriteFault fault(failAfter(".tmp-", 3, err));
        const auto written = SafeWrite::atomic("{\"new\": true, \"long\": \"enough\"}", target);
        ASSERT_FALSE(written);
        // The zero-byte write sets no errno, so SafeWrite has to supply a code itself, and that is
        // EIO.
        EXPECT_EQ(written.error().code, err != 0 ? err : EIO) << "a write that wrote nothing is an I/O error";
        EXPECT_EQ(readFile(target), "{\"old\": true}");
        EXPECT_EQ(folderNames(tmp.path()), std::vector<std::string>{"prefs.json"});
    }
}

// A text made piece by piece lands whole and in order; a maker that fails
// part-way, or a piece whose write fails, leaves the old file and no
// temporary, and a failed write is told to the maker so that it stops.
TEST(SafeWriteAtomic, TextWrittenInPiecesLandsWholeOrNotAtAll) {
    TempFolder tmp;
    const fs::path target = tmp / "record.json";
    // Builds a maker that hands over `pieces` pieces and counts those that were taken. With
    // failAtEnd it reports its own error after the last piece, when the whole text has already
    // been handed over.
    const auto inPieces = [](int pieces, bool failAtEnd, int* accepted) {
        return [=](const SafeWrite::Sink& put) -> Result<void> {
            for (int i = 0; i < pieces; ++i) {
                // Stops but returns success, as the fault is not the maker's. atomicWritten has to
                // remember the failed write and report it, or the loss would go unnoticed.
                if (!put("piece " + std::to_string(i) + ";")) return {};
                if (accepted) ++*accepted;
            }
            if (failAtEnd) return Error{0, "two names share a key"};
            return {};
        };
    };
    ASSERT_TRUE(SafeWrite::atomicWritten(inPieces(3, false, nullptr), target));
    EXPECT_EQ(readFile(target), "piece 0;piece 1;piece 2;");

    const auto refused = SafeWrite::atomicWritten(inPieces(5, true, nullptr), target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "two names share a key");
    EXPECT_EQ(readFile(target), "piece 0;piece 1;piece 2;");
    EXPECT_EQ(folderNames(tmp.path()), std::vector<std::string>{"record.json"});

    // "piece 0;" is 8 bytes. If pieces go straight to the file, piece 1 gets 4 of its 8 bytes
    // before the disk is full and `accepted` stays at 1; the bound of 3 leaves a little room.
    WriteFault fault(failAfter(".tmp-", 12, ENOSPC));
    int accepted = 0;
    const auto full = SafeWrite::atomicWritten(inPieces(100, false, &accepted), target);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, ENOSPC);
    EXPECT_LT(accepted, 3) << "the maker is told of the failed write and stops";
    EXPECT_EQ(readFile(target), "piece 0;piece 1;piece 2;");
    EXPECT_EQ(folderNames(tmp.path()), std::vector<std::string>{"record.json"});
}

TEST(SafeWriteAtomic, FolderThatCannotBeCreatedFails) {
    TempFolder tmp;
    writeFile(tmp / "file", "x");
    const auto written = SafeWrite::atomic("{}", tmp / "file/sub/prefs.json");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, ENOTDIR);
}

TEST(SafeWriteAtomic, ConcurrentReaderSeesOnlyWholeFiles) {
    TempFolder tmp;
    const fs::path target = tmp / "big.json";
    // The two texts differ in letter and in length, so a mixture, a cut file or an empty one
    // equals neither.
    const std::string a(300000, 'a'), b(200000, 'b');
    // The target exists before the reader starts, so the reader may count a missing file as torn
    // as well.
    ASSERT_TRUE(SafeWrite::atomic(a, target));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            auto r = SafeWrite::readFile(target);
            if (r.status != SafeWrite::ReadStatus::ok || (r.bytes != a && r.bytes != b)) ++torn;
        }
    });
    // Even rounds write b and odd ones a, so the content changes with every replacement.
    for (int i = 0; i < 60; ++i) EXPECT_TRUE(SafeWrite::atomic(i % 2 ? a : b, target));
    // Has to come before join, because the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

TEST(SafeWriteUnique, TakesTheFirstFreeNumberedName) {
    TempFolder tmp;
    const fs::path dir = tmp / "drops";
    fs::create_directories(dir);
    for (const char* n : {"drop.json", "drop-2.json", "drop-3.json"}) writeFile(dir / n, "keep");

    auto written = SafeWrite::writeUnique("{\"a\": 1}", dir, "drop", "json");
    ASSERT_TRUE(written);
    // Numbering begins at 2, after the plain name, so with three names taken the fourth is
    // "drop-4".
    EXPECT_EQ(*written, dir / "drop-4.json");
    EXPECT_EQ(readFile(*written), "{\"a\": 1}");
    for (const char* n : {"drop.json", "drop-2.json", "drop-3.json"}) EXPECT_EQ(readFile(dir / n), "keep");

    // A missing folder is created first.
    auto fresh = SafeWrite::writeUnique("x", tmp / "new/folder", "drop", "json");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, tmp / "new/folder/drop.json");
}

TEST(SafeWriteUnique, AllTwoHundredNamesTakenGivesNoneAndWritesNothing) {
    TempFolder tmp;
    writeFile(tmp / "drop.json", "");
    // The plain name and the numbers 2 to 200 make 200 names, the whole range that writeUnique
    // tries.
    for (int n = 2; n <= 200; ++n) writeFile(tmp / ("drop-" + std::to_string(n) + ".json"), "");
    const auto written = SafeWrite::writeUnique("x", tmp.path(), "drop", "json");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, EEXIST);
    EXPECT_EQ(folderNames(tmp.path()).size(), 200u);
    EXPECT_FALSE(fs::exists(tmp / "drop-201.json"));
}

TEST(SafeWriteUnique, WriteFailingPartWayRemovesTheFile) {
    TempFolder tmp;
    writeFile(tmp / "drop.json", "earlier");
    for (int err : {ENOSPC, 0}) {
        // drop.json is taken, so the write goes to drop-2.json, which the pattern hits. A retry
        // under drop-3.json would escape the fault and succeed, and the folder listing would show
        // it.
        WriteFault fault(failAfter("drop-2", 4, err));
        const auto written = SafeWrite::writeUnique("0123456789", tmp.path(), "drop", "json");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().code, err != 0 ? err : EIO);
        // The partial file is gone and the next name was not tried.
        EXPECT_EQ(folderNames(tmp.path()), std::vector<std::string>{"drop.json"});
        EXPECT_EQ(readFile(tmp / "drop.json"), "earlier");
    }
}

TEST(SafeWriteUnique, NamesThatWouldLeaveTheFolderAreRefused) {
    TempFolder tmp;
    fs::create_directories(tmp / "drops");
    // Joined to the folder, the first pair would lead to "escape.json" and the second to "x", both
    // one level above "drops". The outer folder is therefore checked as well.
    for (const auto& [base, ext] : {std::pair{"../escape", "json"}, std::pair{"drop", "json/../../x"}}) {
        const auto written = SafeWrite::writeUnique("x", tmp / "drops", base, ext);
        ASSERT_FALSE(written) << base << "." << ext;
        EXPECT_EQ(written.error().code, EINVAL);
    }
    EXPECT_EQ(folderNames(tmp.path()), std::vector<std::string>{"drops"});
    EXPECT_TRUE(folderNames(tmp / "drops").empty());
}

TEST(SafeWriteSetAside, OutcomeByFileState) {
    // Replaces a parser with the simplest rule that tells "{}" from "[1, 2]". The size check keeps
    // front() and back() away from an empty text and refuses a lone brace.
    const auto isBraces = [](std::string_view t) { return t.size() >= 2 && t.front() == '{' && t.back() == '}'; };
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        SafeWrite::SetAsideOutcome outcome;
    };
    const Case cases[] = {
        {"missing", nullptr, SafeWrite::SetAsideOutcome::missing},
        {"empty", "", SafeWrite::SetAsideOutcome::empty},
        {"parses", "{}", SafeWrite::SetAsideOutcome::parses},
        {"corrupt", "[1, 2]", SafeWrite::SetAsideOutcome::setAside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const fs::path file = tmp / "prefs.json";
        if (c.content) writeFile(file, c.content);
        // The copy's name carries the time in seconds, so the clock is read on both sides of the
        // call and the stamp must lie between the two.
        const long long before = std::time(nullptr);
        auto r = SafeWrite::setAsideIfCorrupt(file, isBraces);
        const long long after = std::time(nullptr);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_TRUE(r.safeToRewrite());
        // The other outcomes make no copy, so the folder holds what it held before: one file, or
        // none in the missing case.
        if (c.outcome != SafeWrite::SetAsideOutcome::setAside) {
            EXPECT_EQ(folderNames(tmp.path()).size(), c.content ? 1u : 0u);
            continue;
        }
        // A copy, not a move.
        EXPECT_EQ(readFile(file), c.content);
        const std::string name = r.copy.filename().string();
        ASSERT_EQ(name.rfind("prefs.json.corrupt-", 0), 0u) << name;
        // "prefs.json.corrupt-" is 10 + 9 = 19 characters long, so the seconds begin at index 19.
        const long long secs = std::stoll(name.substr(19));
        EXPECT_GE(secs, before);
        EXPECT_LE(secs, after);
        EXPECT_EQ(readFile(r.copy), c.content);
    }
}

TEST(SafeWriteSetAside, InvalidUTF8ReachesThePredicateReplaced) {
    TempFolder tmp;
    const fs::path file = tmp / "f.json";
    writeFile(file, "{\"a\": \"\xff\"}");
    std::string seen;
    auto r = SafeWrite::setAsideIfCorrupt(file, [&](std::string_view t) {
        // Copied into a string, so the text can still be compared after the call that supplied the
        // view has ended.
        seen = t;
        return true;
    });
    EXPECT_EQ(r.outcome, SafeWrite::SetAsideOutcome::parses);
    EXPECT_EQ(seen, "{\"a\": \"\xEF\xBF\xBD\"}");
}

TEST(SafeWriteSetAside, NameTakenWithinTheSameSecondGetsAFurtherSuffix) {
    TempFolder tmp;
    const fs::path file = tmp / "prefs.json";
    writeFile(file, "not json");
    const long long now = std::time(nullptr);
    // Cover the seconds the call may land in.
    for (long long s = now; s <= now + 2; ++s)
        writeFile(tmp / ("prefs.json.corrupt-" + std::to_string(s)), "earlier copy " + std::to_string(s));

    auto r = SafeWrite::setAsideIfCorrupt(file, [](std::string_view) { return false; });
    ASSERT_EQ(r.outcome, SafeWrite::SetAsideOutcome::setAside);
    const std::string name = r.copy.filename().string();
    // The plain stamped name is taken for the current second and the two after it, so whichever
    // one the call lands in, it must go on to "-2" and leave the earlier copy as it was.
    EXPECT_EQ(name.substr(name.size() - 2), "-2") << name;
    EXPECT_EQ(readFile(r.copy), "not json");
    for (long long s = now; s <= now + 2; ++s)
        EXPECT_EQ(readFile(tmp / ("prefs.json.corrupt-" + std::to_string(s))), "earlier copy " + std::to_string(s));
}

TEST(SafeWriteSetAside, FailuresAreReportedAsUnsafeToRewrite) {
    {
        SCOPED_TRACE("copy cannot be written");
        TempFolder tmp;
        const fs::path file = tmp / "prefs.json";
        writeFile(file, "garbage that does not parse");
        // The pattern matches the copy alone. 5 of its bytes are written before the disk is full,
        // so there is a partial copy to remove.
        WriteFault fault(failAfter(".corrupt-", 5, ENOSPC));
        auto r = SafeWrite::setAsideIfCorrupt(file, [](std::string_view) { return false; });
        EXPECT_EQ(r.outcome, SafeWrite::SetAsideOutcome::copyFailed);
        // Without a complete copy the original is the last place that holds the content, so a
        // caller must not write over it.
        EXPECT_FALSE(r.safeToRewrite());
        // No partial copy is left.
        EXPECT_EQ(folderNames(tmp.path()), std::vector<std::string>{"prefs.json"});
    }
    {
        SCOPED_TRACE("file cannot be read");
        TempFolder tmp;
        // A folder under the file's name fails to read even for root, whom permission bits would
        // not stop. It must count as unreadable and not as missing, since missing allows a
        // rewrite.
        fs::create_directories(tmp / "prefs.json");
        auto r = SafeWrite::setAsideIfCorrupt(tmp / "prefs.json", [](std::string_view) { return false; });
        EXPECT_EQ(r.outcome, SafeWrite::SetAsideOutcome::unreadable);
        EXPECT_FALSE(r.safeToRewrite());
    }
}

// Only a regular file is read; everything else fails at once with its own
// errno (a FIFO would otherwise block the reader until a writer came).
TEST(SafeWriteRead, OnlyRegularFilesAreReadAndNothingElseBlocks) {
    TempFolder tmp;
    writeFile(tmp / "plain.json", "{}");
    fs::create_directories(tmp / "folder.json");
    // Points to a readable regular file, so the ELOOP expected below comes from refusing the link
    // itself and not from a broken target.
    fs::create_symlink(tmp / "plain.json", tmp / "link.json");
    // The FIFO has no writer, so an ordinary blocking open for reading would hang the test here.
    ASSERT_EQ(::mkfifo((tmp / "fifo.json").c_str(), 0600), 0);
    struct Case {
        const char* name;
        SafeWrite::ReadStatus status;
        int error;
    };
    const Case cases[] = {
        {"plain.json", SafeWrite::ReadStatus::ok, 0},
        {"missing.json", SafeWrite::ReadStatus::missing, ENOENT},
        {"folder.json", SafeWrite::ReadStatus::failed, EISDIR},
        {"link.json", SafeWrite::ReadStatus::failed, ELOOP},
        {"fifo.json", SafeWrite::ReadStatus::failed, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = SafeWrite::readFile(tmp / c.name);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.error, c.error);
        // A failed read must hand back no bytes, so its content cannot be mistaken for that of a
        // file.
        EXPECT_EQ(read.bytes, c.status == SafeWrite::ReadStatus::ok ? "{}" : "");
    }
    // A regular file is read whole after the non-blocking open.
    const std::string big(300 * 1024, 'x');
    writeFile(tmp / "big.json", big);
    EXPECT_EQ(SafeWrite::readFile(tmp / "big.json").bytes, big);
}
