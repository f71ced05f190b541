// The stamping steps of one folder with each file rewritten once, and the
// settling of the steps' writes.

#include <algorithm>
#include <map>
#include <mutex>

#include "foundation/SideBySide.hpp"
#include "metadata/stamping/Stamper.hpp"

namespace ferrow {

namespace {

// A file's writes, in the steps' order.
struct FileWants {
    std::string path;
    // Parallel lists: plans[k] and wants[k] together name one write.
    std::vector<std::size_t> plans, wants;  // each write: its plan and its place there
};

}  // namespace

// Gives a copy of the stamper whose log lines are collected instead of shown. The copy refers to
// the list, so the list must outlive it; the other callbacks stay as they were.
Stamper Stamper::holding(std::vector<std::pair<std::string, std::string>>& held) const {
    Stamper copy = *this;
    copy.log = [&held](const std::string& text, const std::string& tag) { held.emplace_back(text, tag); };
    return copy;
}

// A want with checked assignments goes through writeFile, which settles its result. One without
// them is run here from its plain arguments.
void Stamper::writeAlone(Want& want) const {
    if (!want.checked.empty()) {
        want.result = writeFile(want.config, want.checked, want.path);
        want.done = want.result.complete();
        return;
    }
    // As the step's own batch writes it, for this file alone.
    std::vector<std::string> args = want.config;
    args.insert(args.end(), want.arguments.begin(), want.arguments.end());
    args.insert(args.end(), {"-m", "-overwrite_original"});
    const ProcessResult r = run(args, {want.path}, rewriteTimeout(want.path, 60));
    const WriteCheck check = WriteCheck::ofRun(r, {want.path}, {});
    // The run had this one file, so any landed entry means it was written. The reader is told at
    // once, so that its knowledge of the file follows the write.
    if (!check.landed.empty()) {
        want.done = true;
        if (exif) exif->noteWritten(want.path, want.noted);
        return;
    }
    // exiftool refuses to write a file whose temporary copy is still there, so a leftover from a
    // broken run would block the next try.
    removeExiftoolTemp(want.path);
    want.result.unwritable = !check.unwritable.empty();
    want.result.cause = check.cause.empty() ? WriteCheck::causeOf(r) : check.cause;
    if (want.result.cause.empty()) want.result.cause = "exiftool did not write it";
}

// Regroups the plans' writes by file and spreads the files over the workers. A path belongs to one
// task, so two tasks never rewrite the same file at once. With `combined`, a file's writes first
// go into one command, and a command that is not clearly good falls back to separate writes.
void Stamper::settle(const std::vector<StepPlan*>& plans, bool combined,
                     const std::function<void(std::size_t, std::size_t)>& progress) const {
    std::vector<FileWants> files;
    std::map<std::string, std::size_t> index;
    for (std::size_t p = 0; p < plans.size(); ++p) {
        for (std::size_t w = 0; w < plans[p]->wants.size(); ++w) {
            const std::string& path = plans[p]->wants[w].path;
            // Only the first sight of a path opens an entry. As the outer loop follows the plans,
            // a file wanted by plans 0 and 2 gets plans {0, 2}, in the steps' order.
            const auto [at, fresh] = index.emplace(path, files.size());
            if (fresh) files.push_back(FileWants{path, {}, {}});
            files[at->second].plans.push_back(p);
            files[at->second].wants.push_back(w);
        }
    }
    // Progress is told at most once a twentieth of the files.
    std::mutex progressLock;
    std::size_t written = 0, told = 0;
    const auto tell = [&] {
        if (!progress) return;
        std::lock_guard<std::mutex> guard(progressLock);
        ++written;
        // With 100 files it is told at 5, 10, 15 and so on; with 45 files at every third. The last
        // file is always told. The call is made under the lock, so the counts arrive in rising
        // order.
        if (written != files.size() && (written - told) * 20 < files.size()) return;
        told = written;
        progress(written, files.size());
    };
    if (progress && !files.empty()) progress(0, files.size());
    SideBySide::each(files.size(), writer ? writer->workers() : 1, [&](std::size_t i) {
        const FileWants& file = files[i];
        std::vector<Want*> wants;
        // The pointers reach into the callers' plans. Each want belongs to one file and so to one
        // task, which is why results are set without a lock.
        for (std::size_t k = 0; k < file.wants.size(); ++k) wants.push_back(&plans[file.plans[k]]->wants[file.wants[k]]);
        // One command takes the writes of one configuration.
        std::vector<std::string> config;
        bool together = combined && wants.size() > 1;
        for (const Want* w : wants) {
            // A want without a configuration fits beside any other; two different configurations
            // cannot share a command.
            if (w->config.empty()) continue;
            if (!config.empty() && config != w->config) together = false;
            config = w->config;
        }
        if (together) {
            std::vector<std::string> args = config;
            for (const Want* w : wants) args.insert(args.end(), w->arguments.begin(), w->arguments.end());
            args.push_back("-overwrite_original");
            const ProcessResult r = run(args, {file.path}, rewriteTimeout(file.path, 60));
            // Only a write that says it updated the file, with no warning
            // nor error, landed every assignment.
            if (r.ok() && !WriteCheck::needsReadBack(r)) {
                std::vector<std::pair<std::string, std::string>> noted;
                for (Want* w : wants) {
                    w->done = true;
                    w->result = FileWrite{};
                    // Filled in as a separate write would leave it, so that the step's report need
                    // not know which way the write went.
                    w->result.landed = w->checked;
                    noted.insert(noted.end(), w->noted.begin(), w->noted.end());
                }
                if (exif) exif->noteWritten(file.path, noted);
                tell();
                return;
            }
            // After a run that ended well but left a doubt, there is no broken temporary copy to
            // remove. The separate writes below then set the same tags again and settle each want
            // on its own.
            if (!r.ok()) removeExiftoolTemp(file.path);
        }
        // Each step's own write, in the steps' order.
        for (Want* w : wants) writeAlone(*w);
        tell();
    });
}

// Runs in three stages: all four steps are planned, their writes are settled together, and then
// the steps report in order. The shared tree, lens report and completeness flag are read only
// after the reports that go before them.
Stamper::FolderStamps Stamper::stampFolder(const std::string& localDCIM, const std::string& creatorTag, int year,
                                           const std::optional<Mission>& mission,
                                           const std::function<void(IdentityRules::TreeResult&)>& afterIdentity) const {
    auto tree = std::make_shared<IdentityRules::TreeResult>();
    StepPlan identity = planIdentity(localDCIM, tree);
    // What identity writes into the files that lack a serial or model, for
    // the lens step to read as it would after identity's writes.
    std::map<std::string, std::pair<std::string, std::string>> planned;
    for (const Want& w : identity.wants) {
        // The entry exists for each file identity writes to, with an empty half where that tag is
        // not among its writes.
        std::pair<std::string, std::string>& camera = planned[w.path];
        for (const WriteCheck::Assignment& a : w.checked) {
            if (a.name() == "SerialNumber") camera.first = a.value;
            if (a.name() == "Model") camera.second = a.value;
        }
    }
    // The later steps' lines wait for identity's, and for their own writes.
    std::vector<std::pair<std::string, std::string>> technicalHeld, lensHeld, stampsHeld;
    Stamper technicalStamper = holding(technicalHeld);
    Stamper lensStamper = holding(lensHeld);
    Stamper stampsStamper = holding(stampsHeld);
    StepPlan technical = technicalStamper.planTechnical(localDCIM);
    auto lensReport = std::make_shared<LensReport>();
    StepPlan lens = lensStamper.planLens(localDCIM, lensReport, planned);
    auto complete = std::make_shared<bool>(true);
    StepPlan stamps = stampsStamper.planStamps(localDCIM, creatorTag, year, mission, complete);

    const bool withMission = mission && !missionTags(*mission).empty();
    settle({&identity, &technical, &lens, &stamps}, true, [this, withMission](std::size_t done, std::size_t total) {
        setPhase("Please stand by \u2014 writing copyright" + std::string(withMission ? " and mission details" : "") +
                 " into your files: " + std::to_string(done) + " of " + std::to_string(total) +
                 " done. Each file is rewritten once; a slow staging disk makes this the longest wait.");
    });

    identity.report(identity);
    // Called between identity's report and the later steps' lines; it gets the tree itself and may
    // change it.
    if (afterIdentity) afterIdentity(*tree);
    for (auto [stamper, held, plan] : {std::tuple{&technicalStamper, &technicalHeld, &technical},
                                       std::tuple{&lensStamper, &lensHeld, &lens},
                                       std::tuple{&stampsStamper, &stampsHeld, &stamps}}) {
        // The real log is put back before the report, so lines logged from here on are no longer
        // held. The held ones are replayed first, which keeps planning lines ahead of result
        // lines.
        stamper->log = log;
        for (const auto& [text, tag] : *held) say(text, tag);
        plan->report(*plan);
    }
    return FolderStamps{*lensReport, *complete};
}

}  // namespace ferrow
