#include "stamping/CopyrightStep.hpp"

#include <algorithm>

#include "foundation/PathText.hpp"
#include "foundation/UnicodeText.hpp"
#include "metadata/DeviceText.hpp"
#include "stamping/Mission.hpp"

namespace ferrow {

namespace {

// A batch closes at whichever of the two limits comes first. Only a single file larger than the
// byte limit can take a batch past it.
constexpr std::size_t kCopyrightBatchFiles = 150;
constexpr std::uint64_t kCopyrightBatchBytes = 3'221'225'472;  // 3 GiB

std::vector<std::string> copyrightArguments(const std::string& creatorTag, const std::string& copyright) {
    return {"-MWG:Creator=" + creatorTag, "-MWG:Copyright=" + copyright,
            "-XMP-xmpRights:UsageTerms=All Rights Reserved", "-XMP-xmpRights:Marked=True"};
}

}  // namespace

CopyrightStep::CopyrightStep(StampTools tools, std::string localDCIM, std::string creatorTag, int year,
                             std::optional<StampMission> mission)
    : StampStep(std::move(tools), std::move(localDCIM)),
      creatorTag_(std::move(creatorTag)),
      year_(year),
      mission_(std::move(mission)) {}

std::vector<std::string> CopyrightStep::missionTags(const StampMission& mission) {
    std::vector<std::string> tags;
    // An empty field adds no assignment, so the file's own value of that tag stays. The title
    // fills two tags, the headline and the title.
    if (!mission.title.empty()) {
        const std::string title = DeviceText::trimmed(mission.title);
        tags.push_back("-XMP-photoshop:Headline=" + title);
        tags.push_back("-XMP-dc:Title=" + title);
    }
    if (!mission.caption.empty()) tags.push_back("-MWG:Description=" + DeviceText::trimmed(mission.caption));
    if (!mission.description.empty())
        tags.push_back("-XMP-iptcExt:Event=" + DeviceText::trimmed(mission.description));
    if (!mission.keywords.empty()) {
        for (const std::string& keyword : Mission::splitKeywords(mission.keywords)) {
            tags.push_back("-MWG:Keywords-=" + keyword);
            tags.push_back("-MWG:Keywords+=" + keyword);
        }
    }
    return tags;
}

std::string CopyrightStep::copyrightText(int year, const std::string& creatorTag) {
    return "\u00a9 " + std::to_string(year) + " " + creatorTag;
}

// Takes the first line that holds "updated", has at least three words and starts with a plain
// number: "    3 image files updated" splits into 3, image, files and updated, and gives 3.
long long CopyrightStep::updated(const std::string& output) {
    for (const std::string& line : UnicodeText::splitLines(output)) {
        std::vector<std::string> pieces;
        std::string piece;
        // The added space closes the last word, which would otherwise never reach `pieces`.
        for (char c : line + " ") {
            if (c == ' ') {
                if (!piece.empty()) pieces.push_back(piece);
                piece.clear();
            } else if (c != '\t' && c != '\v' && c != '\f') {
                piece += c;
            }
        }
        if (pieces.size() < 3 || line.find("updated") == std::string::npos) continue;
        const std::string& first = pieces.front();
        // At most 18 digits are let through, which fit a long long, so std::stoll below cannot
        // throw for range or for a missing number.
        if (first.empty() || first.size() > 18 || first.find_first_not_of("0123456789") != std::string::npos) continue;
        return std::stoll(first);
    }
    return 0;
}

std::vector<std::string> CopyrightStep::plannedFiles() const {
    std::vector<std::string> paths;
    const std::vector<std::string>& flags = StampTools::extFlags();
    for (const WalkedFile& f : StampTools::stampedFiles(localDCIM_)) {
        if (tools_.leaveAlone().count(f.path())) continue;
        const std::string ext = DeviceText::lowercased(f.suffix());
        // The flags alternate, with the bare extension at each odd index, hence the start at 1 and
        // the step of 2. The break keeps a file from being listed twice.
        for (std::size_t i = 1; i < flags.size(); i += 2) {
            if (ext == "." + flags[i]) {
                paths.push_back(f.path());
                break;
            }
        }
    }
    return paths;
}

StepPlan CopyrightStep::plan(const FolderPaths& folderPaths) {
    StepPlan planned;
    std::vector<std::string> paths = plannedFiles();
    const std::string copyright = copyrightText(year_, creatorTag_);
    const std::vector<std::string> missionArgs = mission_ ? missionTags(*mission_) : std::vector<std::string>{};
    std::vector<std::string> stampArgs = copyrightArguments(creatorTag_, copyright);
    stampArgs.insert(stampArgs.end(), missionArgs.begin(), missionArgs.end());
    // A file whose copyright the run's read tells gets its write settled
    // here; the others are left to exiftool's condition, in the report.
    const auto& exif = tools_.reader();
    // One read for the whole list, ahead of the single questions in the loop. Without a reader
    // every file counts as unknown, and the plan comes out empty.
    if (exif) exif->prefetch(paths);
    // Every file of a kind is written the same: its arguments held once.
    const auto missionShared = std::make_shared<const std::vector<std::string>>(missionArgs);
    const auto stampShared = std::make_shared<const std::vector<std::string>>(std::move(stampArgs));
    const auto copyrightNoted = std::make_shared<const std::vector<std::pair<std::string, std::string>>>(
        std::vector<std::pair<std::string, std::string>>{{"XMP-dc:Rights", copyright}});
    planned.wants.reserve(paths.size());
    for (std::string& path : paths) {
        const std::optional<bool> rights = exif ? exif->carriesRights(path) : std::nullopt;
        if (!rights) continue;
        if (*rights && missionArgs.empty()) {
            carrying_.push_back(std::move(path));
            continue;
        }
        Want want;
        want.file = folderPaths.of(std::move(path));
        want.arguments = *rights ? missionShared : stampShared;
        if (!*rights) want.noted = copyrightNoted;
        planned.wants.push_back(std::move(want));
    }
    return planned;
}

void CopyrightStep::report(const StepPlan& written) {
    // The keys are views into the wants' paths and the strings of carrying_, so neither may change
    // until writeBatches() returns.
    CopyrightBatch::Settled byPath;
    for (const Want& want : written.wants) byPath.emplace(want.path(), &want);
    // A null want marks a file as settled with nothing written, which keeps it out of the batches'
    // own writes.
    for (const std::string& path : carrying_) byPath.emplace(path, nullptr);
    writeBatches(&byPath);
}

void CopyrightStep::run() { writeBatches(nullptr); }

std::vector<CopyrightStep::Listed> CopyrightStep::batchFiles() const {
    std::vector<Listed> files;
    const std::vector<std::string>& flags = StampTools::extFlags();
    for (WalkedFile& f : StampTools::stampedFiles(localDCIM_)) {
        if (tools_.leaveAlone().count(f.path())) continue;
        std::string ext = f.suffix();
        // Needed before the substr(1) below, which throws on an empty string.
        if (ext.empty()) continue;
        for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        for (std::size_t i = 1; i < flags.size(); i += 2) {
            if (ext.substr(1) == flags[i]) {
                files.push_back(Listed{f.path(), f.size});
                break;
            }
        }
    }
    return files;
}

// Fills batches in listing order without looking ahead: 400 small files give batches of 150, 150
// and 100. The batches hold pointers into `files`, so the caller must keep that vector alive and
// unchanged while it uses them.
std::vector<std::vector<const CopyrightStep::Listed*>> CopyrightStep::batchesOf(const std::vector<Listed>& files) {
    std::vector<std::vector<const Listed*>> batches;
    std::uint64_t bytes = 0;
    for (const Listed& f : files) {
        // The size is tested before the file is added, so a file above the byte limit still gets a
        // batch, and the next file then opens a new one.
        if (batches.empty() || batches.back().size() >= kCopyrightBatchFiles || bytes + f.size > kCopyrightBatchBytes) {
            batches.emplace_back();
            bytes = 0;
        }
        batches.back().push_back(&f);
        bytes += f.size;
    }
    return batches;
}

void CopyrightStep::writeBatches(const CopyrightBatch::Settled* settled) {
    // Lists every file again, the settled ones too, so the totals and the progress cover the whole
    // folder and not just what is left to write.
    const std::vector<Listed> files = batchFiles();
    CopyrightBatch::Writes writes;
    writes.copyright = copyrightText(year_, creatorTag_);
    writes.mission = mission_ ? missionTags(*mission_) : std::vector<std::string>{};
    const bool withMission = !writes.mission.empty();
    // Nothing to stamp counts as complete, and no summary is logged or recorded.
    if (files.empty()) {
        complete_ = true;
        return;
    }
    tools_.say("STAMPS \u25b6 copyright='" + writes.copyright + "' creator='" + creatorTag_ + "'" +
                   (withMission ? " + mission metadata" : "") + " \u2014 " + std::to_string(files.size()) +
                   " file(s), one rewrite each",
               "info");
    // One folder of notes serves all the batches. Like `writes`, it is declared outside the loop
    // because each batch keeps a reference to it.
    const NotesFolder notes;
    // A file without a copyright gets it and the mission in one rewrite.
    writes.stamp = copyrightArguments(creatorTag_, writes.copyright);
    writes.stamp.insert(writes.stamp.end(), writes.mission.begin(), writes.mission.end());
    long long copyrights = 0, missions = 0;
    int incomplete = 0;
    std::size_t done = 0;
    for (const auto& batch : batchesOf(files)) {
        tools_.setPhase("Please stand by \u2014 writing copyright" +
                        std::string(withMission ? " and mission details" : "") + " into your files: " +
                        std::to_string(done) + " of " + std::to_string(files.size()) +
                        " done. Each file is rewritten once; a slow staging disk makes this the longest wait.");
        std::uint64_t batchBytes = 0;
        std::vector<std::string> paths;
        for (const Listed* f : batch) {
            batchBytes += f->size;
            paths.push_back(f->path);
        }
        // Allows a second for each 8 MB plus a minute, and never less than two minutes: a full 3
        // GiB batch gets about 463 seconds, while up to 480 MB gets 120.
        const double timeout = std::max(static_cast<double>(batchBytes) / 8'000'000 + 60, 120.0);
        CopyrightBatch written(tools_, notes, writes, std::move(paths), timeout);
        written.write(settled);
        copyrights += written.copyrights();
        missions += written.missions();
        // A batch that missed something does not stop the others; it only makes the whole step
        // incomplete.
        if (written.report()) ++incomplete;
        done += batch.size();
    }
    summarize(copyrights, missions, incomplete, withMission);
    complete_ = incomplete == 0;
}

void CopyrightStep::summarize(long long copyrights, long long missions, int incomplete, bool withMission) const {
    std::string summary = "STAMPS " + std::string(incomplete ? "\u26a0" : "\u2713") + "  copyright on " +
                          std::to_string(copyrights) + " file(s)";
    if (withMission) summary += ", mission metadata on " + std::to_string(copyrights + missions);
    if (incomplete) summary += "; " + std::to_string(incomplete) + " batch(es) incomplete";
    tools_.say(summary, incomplete ? "info" : "ok");
    tools_.record("copyright_embed", {{"dcim", PathText::lastComponent(localDCIM_)},
                                      {"outcome", incomplete ? "partial" : "ok"},
                                      {"summary", "copyright " + std::to_string(copyrights) + ", mission " +
                                                      std::to_string(copyrights + missions)}});
}

}  // namespace ferrow
