/*
 * Embeds the mission's tags in a folder's files with one exiftool run and tells how it went. The
 * arguments are built beside a separate list of the files that run should reach, and the outcome
 * and exiftool's error list are then checked against it. Files that missed the tags are cleaned up
 * and told one by one before a single closing message. Without mission tags nothing is run.
 */
#include "stamping/MissionRewrite.hpp"

#include "foundation/UnicodeText.hpp"
#include "metadata/DeviceText.hpp"
#include "stamping/CopyrightStep.hpp"
#include "stamping/NotesFolder.hpp"

namespace ferrow {

namespace {

// The last line of the trimmed standard output, or "done".
std::string missionLastLine(const ProcessResult& r) {
    const std::vector<std::string> lines = UnicodeText::splitLines(DeviceText::trimmed(r.stdoutText));
    // Output ending in "2 directories scanned" and "12 image files updated" gives the latter.
    return lines.empty() ? "done" : DeviceText::trimmed(lines.back());
}

}  // namespace

void MissionRewrite::write(const std::string& localDCIM, const StampMission& mission) const {
    tools_.setPhase("Please stand by \u2014 writing the mission title and keywords into every file. Each file is "
                    "rewritten, so large cards take a while.");
    const std::vector<std::string> tags = CopyrightStep::missionTags(mission);
    if (tags.empty()) return;
    tools_.say("MISSION META \u25b6 Embedding", "info");
    const std::string root = StampTools::absoluteFolder(localDCIM);
    const NotesFolder notes;
    // The list lies inside the folder `notes` owns, so `notes` must outlive both the run and the
    // reading of the list.
    const std::optional<std::string> errors = notes.file("errors");
    // exiftool walks the folder itself: it is told to leave out what begins
    // with a dot ("._" files a Mac left among them).
    std::vector<std::string> args = {"-r", "-i", "HIDDEN"};
    args.insert(args.end(), StampTools::extFlags().begin(), StampTools::extFlags().end());
    args.insert(args.end(), tags.begin(), tags.end());
    if (errors) args.insert(args.end(), {"-efile", *errors});
    args.insert(args.end(), {"-m", "-overwrite_original"});
    std::vector<std::string> files = filesWalked(root);
    std::vector<std::string> targets = {root};
    // With files to leave alone, the others are named one by one.
    if (!tools_.leaveAlone().empty()) {
        // Paths are matched as exact strings, so both sides must spell a file the same way.
        std::erase_if(files, [this](const std::string& path) { return tools_.leaveAlone().count(path) != 0; });
        if (files.empty()) return;
        targets = files;
        // Drops exactly "-r", "-i" and "HIDDEN", so these must stay the first three arguments.
        args.erase(args.begin(), args.begin() + 3);  // no walk of its own
    }
    const ProcessResult r = tools_.run(args, targets, 600);
    // Checked against the files, not `targets`, which may hold just the folder.
    const WriteCheck check = WriteCheck::ofRun(r, files, NotesFolder::take(errors));
    for (const std::string& path : check.missed) {
        StampTools::removeExiftoolTemp(path);
        tools_.missed({path}, check.causeFor(path));
    }
    report(r, check);
}

std::vector<std::string> MissionRewrite::filesWalked(const std::string& root) {
    std::vector<std::string> files;
    const std::vector<std::string>& flags = StampTools::extFlags();
    for (const WalkedFile& f : StampTools::stampedFiles(root)) {
        if (f.name().starts_with(".")) continue;
        const std::string ext = DeviceText::lowercased(f.suffix());
        // The flags alternate between option and extension, so the odd places hold the extensions,
        // without a dot and in lower case to match `ext`.
        for (std::size_t i = 1; i < flags.size(); i += 2) {
            if (ext == "." + flags[i]) {
                files.push_back(f.path());
                break;
            }
        }
    }
    return files;
}

// The order matters: a time-out or a failed exit is told ahead of the count of missed files, and
// success needs all three tests passed.
void MissionRewrite::report(const ProcessResult& r, const WriteCheck& check) const {
    if (r.timedOut) {
        tools_.say("MISSION META \u26a0  timed out \u2014 skipped.", "info");
    } else if (r.status != 0) {
        tools_.say("MISSION META \u26a0  exiftool error: " + WriteCheck::causeOf(r), "info");
    } else if (!check.complete()) {
        tools_.say("MISSION META \u26a0  " + std::to_string(check.missed.size()) +
                       " file(s) without the mission: " + check.cause,
                   "info");
    } else {
        tools_.say("MISSION META \u2713  " + missionLastLine(r), "ok");
    }
}

}  // namespace ferrow
