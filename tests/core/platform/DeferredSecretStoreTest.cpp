// The secret store whose own store is found in the background: what is
// asked of it before then waits and goes to the store it settles on, never
// to another.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/DeferredSecretStore.hpp"
#include "platform/FileSecretStore.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDeferredService = "com.brantwell.ferrow.s3";

// Each call is made on a thread of its own before the store is settled
// (as the destination sheet's and the runs' calls are made off the main
// thread), then the store is settled on a file store that already holds
// one secret: every call lands in that store.
TEST(DeferredSecretStore, CallsMadeBeforeTheStoreIsFoundGoToTheStoreFound) {
    struct Case {
        const char* what;
        std::function<std::string(SecretStore&)> call;    // what the call answers, in words
        std::string answer;
        std::function<std::string(FileSecretStore&)> after;  // what the found store holds afterwards
        std::string holds;
    };
    const auto read = [](FileSecretStore& s, const char* account) { return s.get(kDeferredService, account).value_or("(none)"); };
    const std::vector<Case> cases = {
        {"get", [](SecretStore& s) { return s.get(kDeferredService, "AK1").value_or("(none)"); }, "stored",
         [&](FileSecretStore& s) { return read(s, "AK1"); }, "stored"},
        {"set", [](SecretStore& s) { return std::string(s.set(kDeferredService, "AK2", "new") ? "set" : "not set"); }, "set",
         [&](FileSecretStore& s) { return read(s, "AK2"); }, "new"},
        {"remove", [](SecretStore& s) { return std::string(s.remove(kDeferredService, "AK1").ok() ? "removed" : "kept"); },
         "removed", [&](FileSecretStore& s) { return read(s, "AK1"); }, "(none)"},
        {"settledPlace", [](SecretStore& s) { return s.settledPlace().describe(); }, "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder t;
        const fs::path file = t / "found/secrets.json";
        auto found = std::make_shared<FileSecretStore>(file);
        ASSERT_TRUE(found->set(kDeferredService, "AK1", "stored"));
        DeferredSecretStore deferred;
        EXPECT_EQ(deferred.where(), (SecretPlace{SecretPlace::Kind::checking, {}})) << "where() never waits";
        std::future<std::string> answered = std::async(std::launch::async, [&] { return c.call(deferred); });
        deferred.settle(found);
        const std::string answer = answered.get();
        if (c.after) {
            EXPECT_EQ(answer, c.answer);
            EXPECT_EQ(c.after(*found), c.holds);
        } else {
            EXPECT_EQ(answer, "the private file " + file.string());
        }
        EXPECT_EQ(deferred.where(), (SecretPlace{SecretPlace::Kind::privateFile, file}));
    }
}

// Settled on no store (the application ends before the search answered):
// the waiting calls return, nothing is stored anywhere, and a later store
// is not taken.
TEST(DeferredSecretStore, SettledOnNoStoreEveryCallFailsAndStoresNothing) {
    test::TempFolder t;
    DeferredSecretStore deferred;
    std::future<bool> stored = std::async(std::launch::async, [&] { return deferred.set(kDeferredService, "AK", "secret"); });
    std::future<std::optional<std::string>> read =
        std::async(std::launch::async, [&] { return deferred.get(kDeferredService, "AK"); });
    deferred.settle(nullptr);
    EXPECT_FALSE(stored.get());
    EXPECT_FALSE(read.get());
    EXPECT_FALSE(deferred.remove(kDeferredService, "AK").ok());

    deferred.settle(std::make_shared<FileSecretStore>(t / "late/secrets.json"));
    EXPECT_FALSE(deferred.set(kDeferredService, "AK", "secret"));
    EXPECT_FALSE(fs::exists(t / "late/secrets.json"));
    EXPECT_TRUE(deferred.settled());
}

}  // namespace
