// The stamping steps of one folder with each file rewritten once, and the
// settling of the steps' writes.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sys/stat.h>

#include "foundation/FileWalk.hpp"
#include "foundation/FreeMemory.hpp"
#include "foundation/SideBySide.hpp"
#include "stamping/Stamper.hpp"

namespace ferrow {

namespace {

// A file's writes, in the steps' order: `count` writes from `first` on in
// the list of every file's writes, each its plan and its place there. The
// path is that of its writes, which outlive the settling.
struct FileWants {
    const std::string* path = nullptr;
    std::size_t first = 0, count = 0;
};

const std::vector<std::string> kNoArguments;

}  // namespace

Stamper::FolderPaths::FolderPaths(const std::string& folder) {
    std::vector<std::string> sorted;
    for (const WalkedFile& f : FileWalk::regularFiles(folder)) sorted.push_back(f.path());
    std::sort(sorted.begin(), sorted.end());
    sorted_ = std::make_shared<const std::vector<std::string>>(std::move(sorted));
}

std::shared_ptr<const std::string> Stamper::FolderPaths::of(std::string path) const {
    if (sorted_) {
        const auto found = std::lower_bound(sorted_->begin(), sorted_->end(), path);
        // Shares the ownership of the whole list.
        if (found != sorted_->end() && *found == path) return {sorted_, &*found};
    }
    return std::make_shared<const std::string>(std::move(path));
}

const std::vector<std::string>& Stamper::Want::configArguments() const { return config ? *config : kNoArguments; }

Stamper Stamper::holding(std::vector<std::pair<std::string, std::string>>& held) const {
    Stamper copy = *this;
    copy.log = [&held](const std::string& text, const std::string& tag) { held.emplace_back(text, tag); };
    return copy;
}

void Stamper::writeAlone(Want& want) const {
    if (!want.checked.empty()) {
        want.result = writeFile(want.configArguments(), want.checked.list(), want.path());
        want.done = want.result.complete();
        return;
    }
    // As the step's own batch writes it, for this file alone.
    const ProcessResult r = run(firstCommand({&want}, false), {want.path()}, rewriteTimeout(want.path(), 60));
    const WriteCheck check = WriteCheck::ofRun(r, {want.path()}, {});
    if (!check.landed.empty()) {
        want.done = true;
        if (exif) exif->noteWritten(want.path(), notedOf(want));
        return;
    }
    removeExiftoolTemp(want.path());
    want.result.unwritable = !check.unwritable.empty();
    want.result.cause = check.cause.empty() ? WriteCheck::causeOf(r) : check.cause;
    if (want.result.cause.empty()) want.result.cause = "exiftool did not write it";
}

namespace {

// Files whose first commands are the same go to exiftool together, this
// many at most and this many bytes at most: a write of a small file costs
// exiftool less than taking a command does, and a large file's write is
// worth a command of its own.
constexpr std::size_t kSharedCommandFiles = 32;
constexpr std::uintmax_t kSharedCommandBytes = 64ull << 20;
constexpr std::uintmax_t kSharedFileBytes = 16ull << 20;

std::uintmax_t sizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

}  // namespace

std::vector<std::string> Stamper::firstCommand(const std::vector<const Want*>& wants, bool combined) {
    std::vector<std::string> config;
    bool together = combined && wants.size() > 1;
    for (const Want* w : wants) {
        if (w->configArguments().empty()) continue;
        if (!config.empty() && config != w->configArguments()) together = false;
        config = w->configArguments();
    }
    if (together) {
        std::vector<std::string> args = config;
        for (const Want* w : wants)
            for (std::string& a : argumentsOf(*w)) args.push_back(std::move(a));
        args.push_back("-overwrite_original");
        return args;
    }
    if (wants.size() != 1) return {};
    // As its step writes it alone: a step that counts files passes "-m".
    const Want& want = *wants.front();
    std::vector<std::string> args = want.configArguments();
    for (std::string& a : argumentsOf(want)) args.push_back(std::move(a));
    if (want.checked.empty()) args.push_back("-m");
    args.push_back("-overwrite_original");
    return args;
}

std::vector<std::string> Stamper::argumentsOf(const Want& want) {
    if (!want.checked.empty()) return WriteCheck::arguments(want.checked.list());
    return want.arguments ? *want.arguments : std::vector<std::string>{};
}

std::vector<std::pair<std::string, std::string>> Stamper::notedOf(const Want& want) {
    if (want.checked.empty()) return want.noted ? *want.noted : std::vector<std::pair<std::string, std::string>>{};
    std::vector<std::pair<std::string, std::string>> noted;
    for (WriteCheck::Assignment& a : want.checked.list()) noted.emplace_back(std::move(a.tag), std::move(a.value));
    return noted;
}

void Stamper::landed(const std::string& path, const std::vector<Want*>& wants) const {
    std::vector<std::pair<std::string, std::string>> noted;
    for (Want* w : wants) {
        for (auto& value : notedOf(*w)) noted.push_back(std::move(value));
        w->done = true;
        w->result = FileWrite{};
        w->result.landed = w->checked.size();
        w->checked = {};
    }
    if (exif) exif->noteWritten(path, noted);
}

void Stamper::settle(const std::vector<StepPlan*>& plans, bool combined,
                     const std::function<void(std::size_t, std::size_t)>& progress) const {
    // Every write, each file's together in the steps' order, the files in
    // the order of their first write. A card of many files holds little
    // per write here: its place, and no copy of its path.
    struct Place {
        std::uint32_t file, plan, want;
    };
    std::vector<Place> places;
    std::vector<FileWants> files;
    {
        std::unordered_map<std::string_view, std::uint32_t> index;
        for (std::size_t p = 0; p < plans.size(); ++p) {
            for (std::size_t w = 0; w < plans[p]->wants.size(); ++w) {
                const std::string& path = plans[p]->wants[w].path();
                const auto [at, fresh] = index.emplace(path, static_cast<std::uint32_t>(files.size()));
                if (fresh) files.push_back(FileWants{&path, 0, 0});
                places.push_back(Place{at->second, static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(w)});
            }
        }
    }
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.file < b.file; });
    for (std::size_t k = 0; k < places.size(); ++k) {
        FileWants& file = files[places[k].file];
        if (file.count++ == 0) file.first = k;
    }
    const auto wantsOf = [&plans, &places](const FileWants& file) {
        std::vector<Want*> wants;
        for (std::size_t k = file.first; k < file.first + file.count; ++k)
            wants.push_back(&plans[places[k].plan]->wants[places[k].want]);
        return wants;
    };

    // Each file's first command, and the files that share one: a share
    // goes to exiftool in one command, with as many shares as there are
    // workers to take them.
    // (A card of many files holds every command only as a digest, made
    // again from the file's writes when it is sent.)
    const auto commandOf = [&](std::size_t i) {
        const std::vector<Want*> wants = wantsOf(files[i]);
        return firstCommand({wants.begin(), wants.end()}, combined);
    };
    std::vector<std::uintmax_t> sizes(files.size(), 0);
    std::map<std::size_t, std::vector<std::size_t>> sharing;  // by the command's digest
    std::vector<std::vector<std::size_t>> shares;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::vector<std::string> command = commandOf(i);
        sizes[i] = sizeOf(*files[i].path);
        if (command.empty() || sizes[i] > kSharedFileBytes) {
            shares.push_back({i});
            continue;
        }
        std::string joined;
        for (const std::string& a : command) joined.append(a).push_back('\n');
        sharing[std::hash<std::string>{}(joined)].push_back(i);
    }
    const std::size_t workers = static_cast<std::size_t>(std::max(1, writer ? writer->workers() : 1));
    for (const auto& [digest, members] : sharing) {
        const std::size_t most =
            std::max<std::size_t>(1, std::min(kSharedCommandFiles, (members.size() + workers - 1) / workers));
        std::vector<std::size_t> share;
        std::vector<std::string> command;
        std::uintmax_t bytes = 0;
        for (const std::size_t i : members) {
            if (!share.empty() && (share.size() == most || bytes + sizes[i] > kSharedCommandBytes)) {
                shares.push_back(std::move(share));
                share.clear();
                bytes = 0;
            }
            if (share.empty()) {
                command = commandOf(i);
            } else if (commandOf(i) != command) {  // the same digest of another command
                shares.push_back({i});
                continue;
            }
            share.push_back(i);
            bytes += sizes[i];
        }
        if (!share.empty()) shares.push_back(std::move(share));
    }

    // Progress is told at most once a twentieth of the files.
    std::mutex progressLock;
    std::size_t written = 0, told = 0;
    const auto tell = [&](std::size_t count) {
        if (!progress) return;
        std::lock_guard<std::mutex> guard(progressLock);
        written += count;
        if (written != files.size() && (written - told) * 20 < files.size()) return;
        told = written;
        progress(written, files.size());
    };
    if (progress && !files.empty()) progress(0, files.size());
    // One file's writes: its first command, then (when that did not land
    // every assignment) each step's own write, in the steps' order.
    const auto writeOne = [&](std::size_t i) {
        const FileWants& file = files[i];
        const std::vector<Want*> wants = wantsOf(file);
        const std::vector<std::string> command = wants.size() > 1 ? commandOf(i) : std::vector<std::string>{};
        if (!command.empty()) {
            const ProcessResult r = run(command, {*file.path}, rewriteTimeout(*file.path, 60));
            // Only a write that says it updated the file, with no warning
            // nor error, landed every assignment.
            if (r.ok() && !WriteCheck::needsReadBack(r)) {
                landed(*file.path, wants);
                return;
            }
            if (!r.ok()) removeExiftoolTemp(*file.path);
        }
        for (Want* w : wants) writeAlone(*w);
    };
    SideBySide::each(shares.size(), static_cast<int>(workers), [&](std::size_t s) {
        const std::vector<std::size_t>& share = shares[s];
        if (share.size() > 1) {
            std::vector<std::string> paths;
            std::uintmax_t bytes = 0;
            for (const std::size_t i : share) {
                paths.push_back(*files[i].path);
                bytes += sizes[i];
            }
            // A file's own time-out, and a little for each other file.
            const double timeout = rewriteTimeoutOf(bytes, 60) + 2.0 * static_cast<double>(share.size() - 1);
            const ProcessResult r = run(commandOf(share.front()), paths, timeout);
            // Every file counts as written only when exiftool said it updated
            // all of them and said nothing else; otherwise each goes its
            // own way, as it would alone.
            if (WriteCheck::updatedAll(r, paths.size())) {
                for (const std::size_t i : share) landed(*files[i].path, wantsOf(files[i]));
                tell(share.size());
                return;
            }
            if (!r.ok())
                for (const std::string& path : paths) removeExiftoolTemp(path);
            for (const std::size_t i : share) {
                writeOne(i);
                tell(1);
            }
            return;
        }
        writeOne(share.front());
        tell(1);
    });
}

Stamper::FolderStamps Stamper::stampFolder(const std::string& localDCIM, const std::string& creatorTag, int year,
                                           const std::optional<Mission>& mission,
                                           const std::function<void(IdentityRules::TreeResult&)>& afterIdentity) const {
    // The later steps' lines wait for identity's, and for their own writes.
    std::vector<std::pair<std::string, std::string>> technicalHeld, lensHeld, stampsHeld;
    Stamper technicalStamper = holding(technicalHeld);
    Stamper lensStamper = holding(lensHeld);
    Stamper stampsStamper = holding(stampsHeld);
    // Every step's writes into a file share its path.
    const FolderPaths paths(absoluteFolder(localDCIM));
    // The clips are probed first: FFmpeg's libraries, loaded meanwhile, are
    // let go before identity reads the card's many files.
    std::shared_ptr<ClipProbes> clips = technicalStamper.beginTechnical(localDCIM, true, paths);
    auto tree = std::make_shared<IdentityRules::TreeResult>();
    StepPlan identity = planIdentity(localDCIM, tree, paths);
    // The tags the files carried served identity's plan; a card holds many.
    // What the reads left free goes back before the other steps plan.
    tree->tags = {};
    returnFreeMemory();
    StepPlan technical = technicalStamper.planTechnical(localDCIM, std::move(clips));
    auto lensReport = std::make_shared<LensReport>();
    StepPlan lens = [&] {
        // What identity writes into the files that lack a serial or model,
        // for the lens step to read as it would after identity's writes.
        std::unordered_map<std::string_view, const Want*> identityWrites;
        for (const Want& w : identity.wants) identityWrites.emplace(w.path(), &w);
        const PlannedCamera planned =
            [&identityWrites](const std::string& path) -> std::optional<std::pair<std::string, std::string>> {
            const auto found = identityWrites.find(path);
            if (found == identityWrites.end()) return std::nullopt;
            std::pair<std::string, std::string> camera;
            for (const WriteCheck::Assignment& a : found->second->checked.list()) {
                if (a.name() == "SerialNumber") camera.first = a.value;
                if (a.name() == "Model") camera.second = a.value;
            }
            return camera;
        };
        return lensStamper.planLens(localDCIM, lensReport, planned, paths);
    }();
    auto complete = std::make_shared<bool>(true);
    StepPlan stamps = stampsStamper.planStamps(localDCIM, creatorTag, year, mission, complete, paths);

    // And what planning left free, before the writes.
    returnFreeMemory();
    const bool withMission = mission && !missionTags(*mission).empty();
    settle({&identity, &technical, &lens, &stamps}, true, [this, withMission](std::size_t done, std::size_t total) {
        setPhase("Please stand by \u2014 writing copyright" + std::string(withMission ? " and mission details" : "") +
                 " into your files: " + std::to_string(done) + " of " + std::to_string(total) +
                 " done. Each file is rewritten once; a slow staging disk makes this the longest wait.");
    });

    // A step reported is let go: a card holds many files.
    identity.report(identity);
    identity = {};
    if (afterIdentity) afterIdentity(*tree);
    tree.reset();
    for (auto [stamper, held, plan] : {std::tuple{&technicalStamper, &technicalHeld, &technical},
                                       std::tuple{&lensStamper, &lensHeld, &lens},
                                       std::tuple{&stampsStamper, &stampsHeld, &stamps}}) {
        stamper->log = log;
        for (const auto& [text, tag] : *held) say(text, tag);
        plan->report(*plan);
        *plan = {};
    }
    return FolderStamps{*lensReport, *complete};
}

}  // namespace ferrow
