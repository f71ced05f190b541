/*
 * Tests of a store that keeps one JSON object in a file and changes it by read, mutate and
 * rewrite. An update takes a lock that holds between threads and between processes, leaves a
 * ".lock" file beside the data, and replaces the file even when nothing changed. Content that does
 * not parse to an object is first copied aside under a ".corrupt-" name; if the file cannot be
 * read or the copy cannot be written, the update fails and the file stays as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileLocks.hpp"
#include "foundation/JSONFileStore.hpp"
#include "foundation/SafeWrite.hpp"
#include "support/TempFolder.hpp"
#include "support/Unprivileged.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using ferrow::test::folderNames;
using ferrow::test::readFile;
using ferrow::test::TempFolder;
using ferrow::test::writeFile;

namespace {

const JSONFileStore::Mutation setK = [](JSONObject& o) { o.set("k", JSONValue(1)); };

// A file replaced by a new one gets another inode number, while one rewritten in place keeps its
// own; comparing the numbers tells the two apart.
ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

}  // namespace

TEST(JSONFileStore, UpdateCreatesMissingFolderAndFile) {
    TempFolder tmp;
    JSONFileStore store(tmp / "support/ferrow/prefs.json");
    // Loading a missing file gives an empty object and creates nothing, not even the parent
    // folder.
    EXPECT_TRUE(store.load().empty());
    EXPECT_FALSE(fs::exists(tmp / "support"));
    ASSERT_TRUE(store.update(setK));
    EXPECT_EQ(readFile(store.path()), "{\n  \"k\": 1\n}");
    EXPECT_EQ(store.load().getInt("k"), 1);
}

TEST(JSONFileStore, UpdateKeepsKeyOrderAndAlwaysRewritesWithIndentTwo) {
    TempFolder tmp;
    JSONFileStore store(tmp / "prefs.json");
    writeFile(store.path(), R"({"b":1,"a":{"x":[1,2]}})");
    const ino_t before = inodeOf(store.path());

    ASSERT_TRUE(store.update([](JSONObject&) {}));
    EXPECT_NE(inodeOf(store.path()), before);  // replaced, though nothing changed
    EXPECT_EQ(readFile(store.path()),
              "{\n  \"b\": 1,\n  \"a\": {\n    \"x\": [\n      1,\n      2\n    ]\n  }\n}");

    // A key that exists keeps its place when set again, and a new one goes to the end: "b", "a"
    // becomes "b", "a", "c".
    ASSERT_TRUE(store.update([](JSONObject& o) {
        o.set("c", JSONValue(true));
        o.set("b", JSONValue(2));
    }));
    EXPECT_EQ(store.load().keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(store.load().getInt("b"), 2);
}

TEST(JSONFileStore, CorruptFileIsSetAsideThenRebuiltFromTheMutation) {
    // The first two are valid JSON, but their root is not an object, so they count as corrupt just
    // like the truncated text and the stray bytes.
    const char* contents[] = {"[1, 2, 3]", "42", "{\"truncated\": ", "\xff\xfe garbage"};
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        TempFolder tmp;
        JSONFileStore store(tmp / "prefs.json");
        writeFile(store.path(), content);
        EXPECT_TRUE(store.load().empty());

        ASSERT_TRUE(store.update(setK));
        EXPECT_EQ(readFile(store.path()), "{\n  \"k\": 1\n}");
        // In name order the copy comes between the file and its lock, as "prefs.json.c" sorts
        // before "prefs.json.l". The rfind from position 0 below tests for a prefix, since the end
        // of the copy's name varies.
        const auto names = folderNames(tmp.path());
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[1].rfind("prefs.json.corrupt-", 0), 0u) << names[1];
        EXPECT_EQ(names[2], "prefs.json.lock");
        EXPECT_EQ(readFile(tmp / names[1]), content);
    }
}

TEST(JSONFileStore, EmptyFileIsRewrittenWithoutACopy) {
    TempFolder tmp;
    JSONFileStore store(tmp / "prefs.json");
    writeFile(store.path(), "");
    // An empty file holds nothing worth keeping, so it is treated as an empty object and not as a
    // corrupt one.
    ASSERT_TRUE(store.update(setK));
    EXPECT_EQ(readFile(store.path()), "{\n  \"k\": 1\n}");
    EXPECT_EQ(folderNames(tmp.path()), (std::vector<std::string>{"prefs.json", "prefs.json.lock"}));
}

TEST(JSONFileStore, FileThatCannotBeReadIsNeverRewrittenFromEmpty) {
    TempFolder tmp;
    JSONFileStore store(tmp / "prefs.json");
    const std::string original = "{\n  \"destination\": \"precious\"\n}";
    writeFile(store.path(), original);
    ::chmod(store.path().c_str(), 0600);
    // The folder is writable by everyone, so a rewrite would succeed.
    ::chmod(tmp.path().c_str(), 0777);

    // Mode 0600 shuts the other user out of the file. The exit code names the step that went
    // wrong: 10 if load returned data, 11 if update reported success.
    const int code = ferrow::test::runAsNobody([&] {
        if (!store.load().empty()) return 10;
        if (store.update(setK)) return 11;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(store.path()), original);
    // A lock file but no ".corrupt-" copy: a file that cannot be read is not taken for a corrupt
    // one.
    EXPECT_EQ(folderNames(tmp.path()), (std::vector<std::string>{"prefs.json", "prefs.json.lock"}));

    // A folder in the file's place cannot be read either.
    JSONFileStore folderStore(tmp / "dir.json");
    fs::create_directories(folderStore.path() / "inside");
    EXPECT_FALSE(folderStore.update(setK));
    EXPECT_TRUE(fs::is_directory(folderStore.path() / "inside"));
}

TEST(JSONFileStore, CorruptFileThatCannotBeSetAsideIsLeftAlone) {
    TempFolder tmp;
    JSONFileStore store(tmp / "prefs.json");
    writeFile(store.path(), "[\"not an object\"]");
    // The replacement writer finds the path behind the descriptor through /proc/self/fd and
    // reports a full disk only for the ".corrupt-" copy. Other writes go through, so a store that
    // ignored the failed copy would succeed in overwriting the file.
    SafeWrite::testing::setWriteFunction([](int fd, const void* data, size_t size) -> ssize_t {
        // readlink adds no closing null byte; the zeroed buffer and the size less one supply it.
        char buf[PATH_MAX] = {};
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
        if (std::string(buf).find(".corrupt-") != std::string::npos) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    });
    const bool updated = store.update(setK).ok();
    // The hook is cleared before the checks, so it does not reach into later tests.
    SafeWrite::testing::setWriteFunction({});
    EXPECT_FALSE(updated);
    EXPECT_EQ(readFile(store.path()), "[\"not an object\"]");
    EXPECT_EQ(folderNames(tmp.path()), (std::vector<std::string>{"prefs.json", "prefs.json.lock"}));
}

TEST(JSONFileStore, ConcurrentUpdatesLoseNothing) {
    TempFolder tmp;
    // Every thread uses its own store object and its own spelling of the path.
    fs::create_directories(tmp / "x");
    const int threads = 8, rounds = 50;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value, because the loop goes on changing its own
        // variable while the threads run.
        pool.emplace_back([&, t] {
            JSONFileStore store(t % 2 ? tmp / "prefs.json" : tmp / "x/../prefs.json");
            for (int i = 0; i < rounds; ++i)
                EXPECT_TRUE(store.update([&](JSONObject& o) {
                    // The new count depends on the one just read, so two updates that overlapped
                    // would write the same number and one step would be lost.
                    o.set("count", JSONValue(static_cast<long long>(o.getInt("count").value_or(0) + 1)));
                    o.set("thread-" + std::to_string(t), JSONValue(i + 1));
                }));
        });
    }
    for (auto& th : pool) th.join();
    const JSONObject final = JSONFileStore(tmp / "prefs.json").load();
    // 8 threads times 50 rounds make 400; a lost update would leave the count lower.
    EXPECT_EQ(final.getInt("count"), threads * rounds);
    for (int t = 0; t < threads; ++t) EXPECT_EQ(final.getInt("thread-" + std::to_string(t)), rounds);
    EXPECT_EQ(folderNames(tmp.path()), (std::vector<std::string>{"prefs.json", "prefs.json.lock", "x"}));
}

TEST(JSONFileStore, TwoProcessesUpdatingOneFileLoseNothing) {
    // The app and a diagnostic copy of it, or the engine driver, update the
    // same preferences: each read-modify-write waits for the other's.
    TempFolder tmp;
    const fs::path file = tmp / "prefs.json";
    const int rounds = 300;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit. Returning would run the rest of the test program a
        // second time and delete the temporary folder under the parent.
        if (pid == 0) {
            JSONFileStore store(file);
            for (int i = 0; i < rounds; ++i) {
                const bool ok = store.update([](JSONObject& o) {
                    o.set("count", JSONValue(static_cast<long long>(o.getInt("count").value_or(0) + 1)));
                }).ok();
                // A failed expectation in the child would not reach the parent's test result, so
                // the child reports through its exit status.
                if (!ok) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Two children times 300 rounds make 600, with each child having counted on from what the
    // other wrote.
    EXPECT_EQ(JSONFileStore(file).load().getInt("count"), 2 * rounds);
}

TEST(JSONFileStore, HolderOfTheLockMayUpdateAgain) {
    TempFolder tmp;
    JSONFileStore store(tmp / "prefs.json");
    // The update takes the same file's lock that this thread already holds, and the nested update
    // does so once more; a lock that was not reentrant would block here for good.
    const bool ok = FileLocks::withLock(store.path(), [&] {
        return store.update([&](JSONObject& o) {
            o.set("outer", JSONValue(true));
            // A mutation may itself update the same file.
            EXPECT_TRUE(store.update([](JSONObject& inner) { inner.set("inner", JSONValue(true)); }));
        }).ok();
    });
    EXPECT_TRUE(ok);
    // The outer rewrite comes last and holds what the outer mutation built.
    EXPECT_EQ(store.load().keys(), std::vector<std::string>{"outer"});
}

TEST(JSONFileStore, SaveWritesWithoutSetAsideAndKeepsMode) {
    TempFolder tmp;
    JSONFileStore store(tmp / "prefs.json");
    writeFile(store.path(), "not json");
    ::chmod(store.path().c_str(), 0600);
    ASSERT_TRUE(store.save(JSONObject{{"z", JSONValue("last")}, {"a", JSONValue(nullptr)}}));
    EXPECT_EQ(readFile(store.path()), "{\n  \"z\": \"last\",\n  \"a\": null\n}");
    // Unlike an update, save leaves no lock file and no copy of the old text, which it replaces
    // without needing it to parse.
    EXPECT_EQ(folderNames(tmp.path()), std::vector<std::string>{"prefs.json"});
    struct stat st {};
    ::stat(store.path().c_str(), &st);
    // The rewrite must carry over the mode 0600, or private settings would become readable to
    // other users.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
