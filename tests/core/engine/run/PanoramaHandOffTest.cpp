// A finished card run hands the panorama sets it filed to the panorama
// queue, which renders their previews in the background.

#include <gtest/gtest.h>

#include <mutex>

#include "core/engine/FakeServices.hpp"
#include "core/engine/UploadRig.hpp"
#include "core/postprocess/PanoFixtures.hpp"
#include "engine/run/CardRunUpload.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "postprocess/PanoramaQueue.hpp"
#include "support/Eventually.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

constexpr long long GiB = 1024LL * 1024 * 1024;

// A real panorama queue that runs a fake renderer from bin and reads fixed figures for memory,
// swap and other renders, so the load of the test machine does not decide whether it renders. Its
// log lines are collected for said to search.
struct Queue {
    std::shared_ptr<PanoramaQueue> q = std::make_shared<PanoramaQueue>();
    std::mutex m;
    std::vector<std::string> lines;

    explicit Queue(const fs::path& bin) {
        makeFakePanoVolo(bin);
        // bin is captured by value, because the queue calls this after the constructor's argument
        // may be gone.
        q->binary = [bin] { return std::optional<std::string>((bin / "PanoVolo").string()); };
        q->probes.ramBytes = [] { return 64 * GiB; };
        q->probes.freeMemoryPct = [] { return 80; };
        q->probes.swapUsedGB = [] { return 0.0; };
        q->probes.externalRenders = [] { return 0; };
        q->fastPreviews = false;
        q->log = [this](const std::string& line) {
            // Lines can arrive from the background rendering while the test polls said, so both
            // take the lock.
            std::lock_guard g(m);
            lines.push_back(line);
        };
    }
    bool said(const std::string& text) {
        std::lock_guard g(m);
        // Compares whole lines, so the text must match exactly, prefix and counts included.
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};

CardRunUpload::Ending runUpload(UploadRig& rig, bool uploadFails) {
    const auto st = rig.stage();
    const fs::path folder = "FPV/pilot-7/CARD/20240501";
    if (uploadFails) {
        fs::create_directories(rig.destRoot / folder);
        // A plain file takes the name DCIM, so no directory can be made there and the files below
        // it have nowhere to go.
        writeFile(rig.destRoot / folder / "DCIM", "a file where the folder should go");
    }
    FakeServices services;
    CardRunUpload::Hooks hooks;
    // Ejecting succeeds and no path is read-only, which leaves the blocked folder as the only
    // obstacle set up here.
    hooks.eject = [] { return true; };
    hooks.isReadOnly = [](const fs::path&) { return false; };
    CardRunUpload::Input in;
    in.dcimList = {st.src};
    in.targets = {{st.src, DestinationCheck::destination(*rig.session, st.src), st.staging, st.localDCIM,
                   st.fingerprint}};
    return CardRunUpload::run(rig.session, services, in, hooks);
}

}  // namespace

TEST(PanoramaHandOffTest, AFinishedRunHandsItsSetsToTheQueue) {
    for (const bool uploadFails : {false, true}) {
        SCOPED_TRACE(uploadFails ? "failed upload" : "successful upload");
        // Each pass gets its own rig and queue, so the log and the counts hold nothing from the
        // other pass.
        UploadRig rig;
        rig.cardFile("DCIM/PANORAMA/001_0001/DJI_0001.JPG", "tile");
        Queue queue(rig.root / "bin");
        auto settings = rig.settings(rig.localTarget());
        // This must be set before the settings are moved into open, since the session works from
        // what it is given there.
        settings.panoramasReady = PanoramaQueue::handOff(queue.q);
        rig.open(std::move(settings));
        // The sets the catalog filing put into the library.
        const auto set = makeSet(rig.destRoot / "Photographs/Catalog/2024/05", "2024-05-01_14.32.10-Barn_2-pan", 3, false);
        CatalogFiling filed;
        filed.panoramaFolders = {set.string()};

        // A run whose upload failed hands nothing on; a finished one hands
        // on what its catalog uploads filed.
        if (uploadFails) {
            (void)runUpload(rig, true);
        } else {
            // Calls the hand-off step directly with the filing result built above, so this pass
            // needs no upload of its own.
            CardRunUpload::handOff(*rig.session, CardRunUpload::Hooks{}, filed, {});
        }
        const bool handed = contains(rig.logText(), "PANORAMA ▶ 1 panorama folder(s) filed — handing them to the preview renderer");
        EXPECT_EQ(handed, !uploadFails);
        if (uploadFails) {
            // Nothing was queued, so no preview line will come and the pass ends before the wait
            // below.
            EXPECT_EQ(queue.q->counts().folders, 0);
            continue;
        }
        // Previews are made in the background, so the log is polled for up to 30 seconds. The
        // marker file is looked for only after this line, as nothing else waits for it.
        ASSERT_TRUE(eventually([&] { return queue.said("PANORAMA ✓ 2024-05-01_14.32.10-Barn_2-pan: 5 of 5 previews"); }, 30));
        EXPECT_TRUE(fs::exists(set / ".panovolo-previews-done"));
    }
}
