#include "stamping/PlanWriter.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <sys/stat.h>

#include "foundation/SideBySide.hpp"

namespace ferrow {

namespace {

// Files whose first commands are the same go to exiftool together, this
// many at most and this many bytes at most: a write of a small file costs
// exiftool less than taking a command does, and a large file's write is
// worth a command of its own.
constexpr std::size_t kSharedCommandFiles = 32;
constexpr std::uintmax_t kSharedCommandBytes = 64ull << 20;
constexpr std::uintmax_t kSharedFileBytes = 16ull << 20;

std::uintmax_t planFileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// Progress is told at most once a twentieth of the files.
class PlanWriteProgress {
public:
    PlanWriteProgress(const std::function<void(std::size_t, std::size_t)>& progress, std::size_t files)
        : progress_(progress), files_(files) {
        if (progress_ && files_ != 0) progress_(0, files_);
    }

    void add(std::size_t count) {
        if (!progress_) return;
        std::lock_guard<std::mutex> guard(lock_);
        written_ += count;
        if (written_ != files_ && (written_ - told_) * 20 < files_) return;
        told_ = written_;
        progress_(written_, files_);
    }

private:
    const std::function<void(std::size_t, std::size_t)>& progress_;
    const std::size_t files_;
    std::mutex lock_;
    std::size_t written_ = 0, told_ = 0;
};

}  // namespace

int PlanWriter::workers() const { return std::max(1, tools_.workers()); }

PlanWriter::Files PlanWriter::filesOf(const std::vector<StepPlan*>& plans, const std::set<std::string>& leaveAlone) {
    Files out;
    std::unordered_map<std::string_view, std::uint32_t> index;
    for (std::size_t p = 0; p < plans.size(); ++p) {
        for (std::size_t w = 0; w < plans[p]->wants.size(); ++w) {
            const std::string& path = plans[p]->wants[w].path();
            if (leaveAlone.count(path)) continue;
            const auto [at, fresh] = index.emplace(path, static_cast<std::uint32_t>(out.files.size()));
            if (fresh) out.files.push_back(FileWants{&path, 0, 0});
            out.places.push_back(Place{at->second, static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(w)});
        }
    }
    std::stable_sort(out.places.begin(), out.places.end(),
                     [](const Place& a, const Place& b) { return a.file < b.file; });
    for (std::size_t k = 0; k < out.places.size(); ++k) {
        FileWants& file = out.files[out.places[k].file];
        if (file.count++ == 0) file.first = k;
    }
    out.sizes.assign(out.files.size(), 0);
    return out;
}

std::vector<Want*> PlanWriter::wantsOf(const std::vector<StepPlan*>& plans, const Files& files, std::size_t i) {
    const FileWants& file = files.files[i];
    std::vector<Want*> wants;
    for (std::size_t k = file.first; k < file.first + file.count; ++k)
        wants.push_back(&plans[files.places[k].plan]->wants[files.places[k].want]);
    return wants;
}

// Each file's first command, and the files that share one: a share goes to
// exiftool in one command, with as many shares as there are workers to take
// them. (A card of many files holds every command only as a digest, made
// again from the file's writes when it is sent.)
std::vector<std::vector<std::size_t>> PlanWriter::sharesOf(const std::vector<StepPlan*>& plans, Files& files,
                                                           bool combined) const {
    const auto commandAt = [&](std::size_t i) { return commandOf(wantsOf(plans, files, i), combined); };
    std::map<std::size_t, std::vector<std::size_t>> sharing;  // by the command's digest
    std::vector<std::vector<std::size_t>> shares;
    for (std::size_t i = 0; i < files.files.size(); ++i) {
        const std::vector<std::string> command = commandAt(i);
        files.sizes[i] = planFileSize(*files.files[i].path);
        if (command.empty() || files.sizes[i] > kSharedFileBytes) {
            shares.push_back({i});
            continue;
        }
        std::string joined;
        for (const std::string& a : command) joined.append(a).push_back('\n');
        sharing[std::hash<std::string>{}(joined)].push_back(i);
    }
    const std::size_t workerCount = static_cast<std::size_t>(workers());
    for (const auto& [digest, members] : sharing) {
        const std::size_t most =
            std::max<std::size_t>(1, std::min(kSharedCommandFiles, (members.size() + workerCount - 1) / workerCount));
        std::vector<std::size_t> share;
        std::vector<std::string> command;
        std::uintmax_t bytes = 0;
        for (const std::size_t i : members) {
            if (!share.empty() && (share.size() == most || bytes + files.sizes[i] > kSharedCommandBytes)) {
                shares.push_back(std::move(share));
                share.clear();
                bytes = 0;
            }
            if (share.empty()) {
                command = commandAt(i);
            } else if (commandAt(i) != command) {  // the same digest of another command
                shares.push_back({i});
                continue;
            }
            share.push_back(i);
            bytes += files.sizes[i];
        }
        if (!share.empty()) shares.push_back(std::move(share));
    }
    return shares;
}

void PlanWriter::write(const std::vector<StepPlan*>& plans, bool combined,
                       const std::function<void(std::size_t, std::size_t)>& progress) const {
    // A file the run leaves alone is not written: each of its writes is
    // told as one exiftool could not make (no failure of the stamping).
    if (!tools_.leaveAlone().empty()) {
        for (StepPlan* plan : plans) {
            for (Want& want : plan->wants) {
                if (!tools_.leaveAlone().count(want.path())) continue;
                want.done = false;
                want.result = FileWrite{};
                want.result.unwritable = true;
                want.result.leftAlone = true;
                want.result.cause = "its structure could not be parsed, so it is left as the card's bytes";
            }
        }
    }
    Files files = filesOf(plans, tools_.leaveAlone());
    const std::vector<std::vector<std::size_t>> shares = sharesOf(plans, files, combined);
    PlanWriteProgress told(progress, files.files.size());
    // Each file is told as done once its last write here has ended, while
    // the other files are still being written.
    SideBySide::each(shares.size(), workers(), [&](std::size_t s) {
        const std::vector<std::size_t>& share = shares[s];
        if (share.size() > 1) {
            if (writeShared(plans, files, share, combined)) {
                for (const std::size_t i : share) tools_.landed(*files.files[i].path);
                told.add(share.size());
                return;
            }
            for (const std::size_t i : share) {
                writeOne(wantsOf(plans, files, i), *files.files[i].path, combined);
                tools_.landed(*files.files[i].path);
                told.add(1);
            }
            return;
        }
        writeOne(wantsOf(plans, files, share.front()), *files.files[share.front()].path, combined);
        tools_.landed(*files.files[share.front()].path);
        told.add(1);
    });
}

bool PlanWriter::writeShared(const std::vector<StepPlan*>& plans, const Files& files,
                             const std::vector<std::size_t>& share, bool combined) const {
    std::vector<std::string> paths;
    std::uintmax_t bytes = 0;
    for (const std::size_t i : share) {
        paths.push_back(*files.files[i].path);
        bytes += files.sizes[i];
    }
    // A file's own time-out, and a little for each other file.
    const double timeout = StampTools::rewriteTimeoutOf(bytes, 60) + 2.0 * static_cast<double>(share.size() - 1);
    const ProcessResult r = tools_.run(commandOf(wantsOf(plans, files, share.front()), combined), paths, timeout);
    // Every file counts as written only when exiftool said it updated all
    // of them and said nothing else; otherwise each goes its own way, as it
    // would alone.
    if (WriteCheck::updatedAll(r, paths.size())) {
        for (const std::size_t i : share) landed(*files.files[i].path, wantsOf(plans, files, i));
        return true;
    }
    if (!r.ok())
        for (const std::string& path : paths) StampTools::removeExiftoolTemp(path);
    return false;
}

void PlanWriter::writeOne(const std::vector<Want*>& wants, const std::string& path, bool combined) const {
    const std::vector<std::string> command = wants.size() > 1 ? commandOf(wants, combined) : std::vector<std::string>{};
    if (!command.empty()) {
        const ProcessResult r = tools_.run(command, {path}, StampTools::rewriteTimeout(path, 60));
        // Only a write that says it updated the file, with no warning nor
        // error, landed every assignment.
        if (r.ok() && !WriteCheck::needsReadBack(r)) {
            landed(path, wants);
            return;
        }
        if (!r.ok()) StampTools::removeExiftoolTemp(path);
    }
    for (Want* w : wants) writeAlone(*w);
}

void PlanWriter::writeAlone(Want& want) const {
    if (!want.checked.empty()) {
        want.result = tools_.writeFile(want.configArguments(), want.checked.list(), want.path());
        want.done = want.result.complete();
        return;
    }
    // As the step's own batch writes it, for this file alone.
    const ProcessResult r =
        tools_.run(firstCommand({&want}, false), {want.path()}, StampTools::rewriteTimeout(want.path(), 60));
    const WriteCheck check = WriteCheck::ofRun(r, {want.path()}, {});
    if (!check.landed.empty()) {
        want.done = true;
        if (tools_.reader()) tools_.reader()->noteWritten(want.path(), want.notedValues());
        return;
    }
    StampTools::removeExiftoolTemp(want.path());
    want.result.unwritable = !check.unwritable.empty();
    want.result.cause = check.cause.empty() ? WriteCheck::causeOf(r) : check.cause;
    if (want.result.cause.empty()) want.result.cause = "exiftool did not write it";
}

void PlanWriter::landed(const std::string& path, const std::vector<Want*>& wants) const {
    std::vector<std::pair<std::string, std::string>> noted;
    for (Want* w : wants) {
        for (auto& value : w->notedValues()) noted.push_back(std::move(value));
        w->done = true;
        w->result = FileWrite{};
        w->result.landed = w->checked.size();
        w->checked = {};
    }
    if (tools_.reader()) tools_.reader()->noteWritten(path, noted);
}

std::vector<std::string> PlanWriter::commandOf(const std::vector<Want*>& wants, bool combined) {
    return firstCommand(std::vector<const Want*>(wants.begin(), wants.end()), combined);
}

std::vector<std::string> PlanWriter::firstCommand(const std::vector<const Want*>& wants, bool combined) {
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
            for (std::string& a : w->assignmentArguments()) args.push_back(std::move(a));
        args.push_back("-overwrite_original");
        return args;
    }
    if (wants.size() != 1) return {};
    // As its step writes it alone: a step that counts files passes "-m".
    const Want& want = *wants.front();
    std::vector<std::string> args = want.configArguments();
    for (std::string& a : want.assignmentArguments()) args.push_back(std::move(a));
    if (want.checked.empty()) args.push_back("-m");
    args.push_back("-overwrite_original");
    return args;
}

}  // namespace ferrow
