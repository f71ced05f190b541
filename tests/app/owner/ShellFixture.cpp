/*
 * Builds the app model on a temporary folder and answers its questions about drives, mounts and
 * folder choosers from the fixture's own fields. The constructor hands over paths, window control
 * and storage facts before a test touches the model. The callbacks read the fields when called, so
 * a test can change them afterwards, and the fixture must stay where it was built.
 */
#include "ShellFixture.hpp"

#include "app/models/LogModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "foundation/JSONFileStore.hpp"

namespace ferrow::test {

ShellFixture::ShellFixture() {
    model.usePaths({.support = temp.folder("support"), .logs = temp.folder("logs")});
    model.window().useControl(&windows);
    temp.folder("volumes");
    StorageModel::System system;
    system.volumeRoots = [this] { return std::vector<std::string>{(temp / "volumes").string()}; };
    system.mounts = [this] { return mounts; };
    // The mount table says the same: the system disk, and each drive of
    // `mounts` mounted on its folder.
    system.drives.mounts = [this] {
        std::vector<MountEntry> table{{"/", "ext4", "/dev/root", "rw", "rw", 250, 0}};
        for (const StagingFallback::MountInfo& m : mounts) {
            // The table already holds the system disk, so the first drive gets 1 and the second 2.
            // A drive without a source of its own becomes "/dev/drive1", "/dev/drive2", which
            // keeps the drives distinct.
            const auto minor = static_cast<unsigned>(table.size());
            table.push_back({m.path, m.fsType, m.from.empty() ? "/dev/drive" + std::to_string(minor) : m.from, "rw", "rw",
                             250, minor});
        }
        return table;
    };
    system.drives.byUUID = (temp / "by-uuid").string();
    system.internalOrFAT = [this](const StagingFallback::MountInfo& m) {
        return std::find(internalOrFAT.begin(), internalOrFAT.end(), m.path) != internalOrFAT.end();
    };
    system.writable = [this](const std::string& path) { return writable(path); };
    system.cloudSynced = [](const std::string& path) { return path.find("/Documents") != std::string::npos; };
    system.chooseFolder = [this]() -> std::optional<std::string> {
        // Each chooser is counted, even once the answers have run out; from then on it returns no
        // folder.
        const std::size_t i = static_cast<std::size_t>(choosersShown++);
        return i < chooserAnswers.size() ? chooserAnswers[i] : std::nullopt;
    };
    system.openFolder = [this](const std::string& path) { opened.push_back(path); };
    model.storage().useSystem(std::move(system));
    model.registry().useSystemFile(temp / "no-system-registry.zsh");
}

bool ShellFixture::settled() {
    return queue.runUntil([this] { return !model.storage().measuring(); });
}

JSONObject ShellFixture::prefs() const { return model.prefs().store().load(); }

void ShellFixture::setPrefs(const JSONObject& values) {
    (void)model.prefs().store().update([&](JSONObject& p) {
        // Merges into the stored preferences: keys not named in `values` are left alone.
        for (const auto& [k, v] : values.items) p.set(k, v);
    });
}

std::vector<std::string> ShellFixture::labels() const {
    std::vector<std::string> out;
    for (const auto& o : model.storage().stagingOptions()) out.push_back(o.label);
    return out;
}

// An empty log gives "", since back() needs at least one line.
std::string ShellFixture::lastLog() const { return model.log().empty() ? "" : model.log().back().text; }

}  // namespace ferrow::test
