// The registry sharing model alone: a sync that could not share this
// machine's copy says so on the main thread, and a sync whose owner has gone
// reports nothing.

#include <gtest/gtest.h>

#include "app/base/VirtualQueue.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "identity/RegistryDB.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// Runs the registry sharing model over temporary folders and a virtual main queue, with the
// preferences set to share into a local folder. A sync does its work in the background and hands
// its count and its log lines back through the queue, so a test sees them only after running the
// queue. The tests compare a destination that can be written with one blocked by a plain file,
// destroy the model while a sync is under way, and ask for a sync with sharing switched off.
struct SharingScene {
    test::TempFolder home;
    test::VirtualQueue queue;
    AppPaths paths;
    PrefsModel prefs{paths};
    std::vector<std::pair<std::string, std::string>> lines;  // untimed text, tag
    // Declared last, so it is destroyed first: the model holds the queue, and its log hook writes
    // to `lines`, which must both still exist while it shuts down.
    std::unique_ptr<RegistrySharingModel> registry;

    // Shares through a folder destination at `destination`.
    explicit SharingScene(const fs::path& destination) {
        paths.support = home.folder("support");
        prefs.use(JSONFileStore(home / "prefs.json"));
        EXPECT_TRUE(prefs.update([&](JSONObject& p) {
            p.set("registry_share", JSONValue(true));
            p.set("upload_method", JSONValue("local_folder"));
            p.set("local_folder", JSONValue(destination.string()));
        }));
        registry = std::make_unique<RegistrySharingModel>(
            queue, paths, prefs,
            RegistrySharingModel::Hooks{.log = [this](const std::string& text,
                                                      const std::string& tag) {
                                            // Cuts the time prefix up to and including the first
                                            // "] ", so "[10:00] Registry not shared" is kept as
                                            // "Registry not shared" and can be compared exactly.
                                            // The cut relies on that prefix being there.
                                            lines.emplace_back(text.substr(text.find("] ") + 2), tag);
                                        },
                                        .pilotID = [] { return std::string("pilot-1"); }});
        registry->useDatabase(RegistryDB::inMemory());
    }
};

TEST(RegistrySharingModel, ASyncThatCouldNotShareThisMachinesCopySaysSoOnTheMainThread) {
    struct Case {
        const char* what;
        bool blocked;  // a plain file stands where the share folder goes
    };
    for (const Case c : {Case{"a folder destination", false}, Case{"a destination that cannot be written", true}}) {
        SCOPED_TRACE(c.what);
        test::TempFolder destinations;
        const fs::path destination = c.blocked ? destinations.file("destination", "x") : destinations.folder("destination");
        SharingScene s(destination);
        ASSERT_TRUE(s.registry->shareFolder());

        // No sync reports -1, so the value tells "not answered yet" from an answer of 0 merged.
        int merged = -1;
        s.registry->sync([&](int n) { merged = n; });
        EXPECT_EQ(merged, -1) << "the sync runs in the background";
        // The queue has to be run on each try: the answer is posted from the background at an
        // unknown moment, and `merged` would stay -1 without it.
        ASSERT_TRUE(test::eventually([&] {
            s.queue.runReady();
            return merged >= 0;
        }));
        // Both cases merge 0, so the count cannot show the failure; only the log line below does.
        EXPECT_EQ(merged, 0);
        const std::pair<std::string, std::string> failure{
            "Registry not shared — could not write this computer's copy to " + s.registry->shareFolder()->string() + ".",
            "fail"};
        const bool told = std::find(s.lines.begin(), s.lines.end(), failure) != s.lines.end();
        EXPECT_EQ(told, c.blocked);
        EXPECT_EQ(fs::is_directory(destination / ".ferrow-registry"), !c.blocked);
    }
}

TEST(RegistrySharingModel, ASyncWhoseOwnerWentReportsNothing) {
    test::TempFolder destinations;
    SharingScene s(destinations.file("destination", "x"));  // a sync that fails and would say so
    bool heard = false;
    s.registry->sync([&](int) { heard = true; });
    s.registry.reset();  // waits for a running sync, drops one not yet started
    // Runs whatever the sync had already posted before its owner went, so a late answer or log
    // line would show up in the checks below.
    s.queue.runReady();
    EXPECT_FALSE(heard);
    EXPECT_TRUE(s.lines.empty());
}

TEST(RegistrySharingModel, NothingToSyncAnswersAtOnce) {
    test::TempFolder destinations;
    SharingScene s(destinations.folder("destination"));
    ASSERT_TRUE(s.prefs.set("registry_share", JSONValue(false)));
    EXPECT_EQ(s.registry->shareFolder(), std::nullopt);
    int merged = -1;
    s.registry->sync([&](int n) { merged = n; });
    // The queue was not run since the call, so 0 here means that sync answered before it returned.
    EXPECT_EQ(merged, 0);
    EXPECT_FALSE(fs::exists(destinations / "destination/.ferrow-registry"));
}

}  // namespace
}  // namespace ferrow
