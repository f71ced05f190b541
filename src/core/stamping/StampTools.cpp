/*
 * Carries out a step's writes and passes on its reports. writeFile runs exiftool on one file,
 * sorts the outcome into landed, missing and a cause, and turns to readBack when exiftool's answer
 * leaves doubt; noteLanded then tells the run's reader what was written. Lines go through say,
 * which stores them between holdLines and releaseLines and otherwise logs them at once. The static
 * helpers settle paths, file lists, time-outs and exiftool's working copy.
 */
#include "stamping/StampTools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "foundation/UnicodeText.hpp"
#include "metadata/DeviceText.hpp"

namespace ferrow {

StampTools::StampTools(StampSetup setup) : setup_(std::move(setup)) {}

std::shared_ptr<const ExifToolReading> StampTools::readerOrOwn() const {
    return setup_.exif ? setup_.exif
                       : std::static_pointer_cast<const ExifToolReading>(std::make_shared<ExifToolCLI>(setup_.exiftool));
}

int StampTools::workers() const { return setup_.writer ? setup_.writer->workers() : 1; }

ProcessResult StampTools::run(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                              double timeoutSeconds) const {
    if (setup_.writer) return setup_.writer->execute(arguments, files, timeoutSeconds);
    return ExifToolCLI(setup_.exiftool).execute(arguments, files, timeoutSeconds);
}

FileWrite StampTools::writeFile(const std::vector<std::string>& config,
                                const std::vector<WriteCheck::Assignment>& assignments, const std::string& path) const {
    FileWrite out;
    std::vector<std::string> args = config;
    for (std::string& a : WriteCheck::arguments(assignments)) args.push_back(std::move(a));
    args.push_back("-overwrite_original");
    const ProcessResult w = run(args, {path}, rewriteTimeout(path, 60));
    if (!w.ok()) {
        // exiftool refuses to write a file while a temporary copy from a stopped run is still
        // there, so a leftover would make the next attempt fail too.
        removeExiftoolTemp(path);
        out.missing = assignments;
        out.cause = WriteCheck::causeOf(w);
        // A format error marks the file unwritable when the run ended with a status from 0 to 127.
        // After a time-out, a negative status or one of 128 and above, the run may have been cut
        // short, which says nothing about the format.
        out.unwritable = !w.timedOut && w.status >= 0 && w.status < 128 && WriteCheck::isFormatError(out.cause);
        return out;
    }
    if (!WriteCheck::needsReadBack(w)) {
        out.landed = assignments.size();
        noteLanded(path, assignments);
        return out;
    }
    // exiftool warned or did not say it wrote the file: only what reads
    // back with its value counts.
    readBack(config, assignments, path, w, out);
    return out;
}

void StampTools::readBack(const std::vector<std::string>& config,
                          const std::vector<WriteCheck::Assignment>& assignments, const std::string& path,
                          const ProcessResult& write, FileWrite& out) const {
    std::vector<std::string> readArgs = config;
    for (std::string& a : WriteCheck::readBackArguments(assignments)) readArgs.push_back(std::move(a));
    const ProcessResult r = run(readArgs, {path}, 30);
    const std::optional<JSONValue> parsed = JSONValue::parse(r.stdoutText);
    const JSONArray* objects = parsed ? parsed->arrayValue() : nullptr;
    // One file was asked for, so the answer must be an array of exactly one object; anything else
    // leaves every assignment missing, since none could be confirmed.
    const JSONObject* object = objects && objects->size() == 1 ? objects->front().objectValue() : nullptr;
    if (!object) {
        out.missing = assignments;
        out.cause = "the written tags could not be read back: " + WriteCheck::causeOf(r);
        return;
    }
    out.missing = WriteCheck::notLanded(*object, assignments);
    std::vector<WriteCheck::Assignment> landed;
    for (const WriteCheck::Assignment& a : assignments)
        if (std::find(out.missing.begin(), out.missing.end(), a) == out.missing.end()) landed.push_back(a);
    out.landed = landed.size();
    noteLanded(path, landed);
    if (!out.missing.empty()) {
        const std::vector<std::string> dropped = WriteCheck::droppedWarnings(write);
        // A warning about a dropped tag is preferred, then the write's general cause, then a fixed
        // text, so that missing assignments do not go without a cause.
        out.cause = dropped.empty() ? WriteCheck::causeOf(write) : dropped.front();
        if (out.cause.empty()) out.cause = "exiftool did not write them";
    }
}

// The run's reader keeps its read of the file, with what landed.
void StampTools::noteLanded(const std::string& path, const std::vector<WriteCheck::Assignment>& landed) const {
    if (!setup_.exif) return;
    std::vector<std::pair<std::string, std::string>> values;
    for (const WriteCheck::Assignment& a : landed) values.emplace_back(a.tag, a.value);
    setup_.exif->noteWritten(path, values);
}

void StampTools::missed(const std::vector<std::string>& paths, const std::string& cause) const {
    if (!setup_.tally) return;
    for (const std::string& path : paths) setup_.tally->missed(path, cause);
}

void StampTools::say(const std::string& text, const std::string& tag) const {
    if (held_) {
        held_->emplace_back(text, tag);
        return;
    }
    if (setup_.log) setup_.log(text, tag);
}

void StampTools::record(const std::string& name, const StampSetup::Fields& fields) const {
    if (setup_.event) setup_.event(name, fields);
}

void StampTools::setPhase(const std::string& text) const {
    if (setup_.phase) setup_.phase(text);
}

void StampTools::landed(const std::string& path) const {
    if (setup_.landed) setup_.landed(path);
}

// The list sits behind a shared pointer, so a copy of these tools made while lines are held adds
// to the same list.
void StampTools::holdLines() { held_ = std::make_shared<std::vector<std::pair<std::string, std::string>>>(); }

void StampTools::releaseLines() {
    // The member is emptied before the replay; otherwise say would append to the list being walked
    // instead of logging.
    const auto held = std::move(held_);
    held_.reset();
    if (!held) return;
    for (const auto& [text, tag] : *held) say(text, tag);
}

std::string StampTools::absoluteFolder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(folder, ec);
    // Normalising turns "/a/b/../DCIM/" into "/a/DCIM/", and the loop then drops the last slash;
    // the size test keeps "/" itself whole. If the absolute path cannot be made, the text is used
    // as given.
    std::string text = ec ? folder : p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::vector<WalkedFile> StampTools::stampedFiles(const std::string& folder) {
    std::vector<WalkedFile> files = FileWalk::sortedByPath(FileWalk::regularFiles(absoluteFolder(folder)));
    std::erase_if(files, [](const WalkedFile& f) { return f.name().starts_with("._"); });
    return files;
}

const std::vector<std::string>& StampTools::extFlags() {
    static const std::vector<std::string> flags = {"-ext", "mp4", "-ext", "mov", "-ext", "lrf",
                                                   "-ext", "osv", "-ext", "jpg", "-ext", "jpeg",
                                                   "-ext", "dng", "-ext", "raf", "-ext", "hif"};
    return flags;
}

std::vector<WriteCheck::Assignment> StampTools::assignmentsOf(const std::vector<std::string>& arguments) {
    std::vector<WriteCheck::Assignment> out;
    for (const std::string& arg : arguments) {
        // The first "=" splits, so a value may hold more of them: "-XMP-dc:Title#=a=b" gives the
        // tag "XMP-dc:Title", its "#" dropped, and the value "a=b". Options without "=", such as
        // "-overwrite_original", are passed over.
        const std::size_t eq = arg.find('=');
        if (arg.empty() || arg.front() != '-' || eq == std::string::npos) continue;
        std::string tag = arg.substr(1, eq - 1);
        if (!tag.empty() && tag.back() == '#') tag.pop_back();
        out.push_back({std::move(tag), arg.substr(eq + 1)});
    }
    return out;
}

std::string StampTools::firstLine(const ProcessResult& result) {
    const std::string& source = result.stderrText.empty() ? result.stdoutText : result.stderrText;
    const std::vector<std::string> lines = UnicodeText::splitLines(DeviceText::trimmed(source));
    return lines.empty() ? "unknown error" : lines.front();
}

double StampTools::rewriteTimeout(const std::string& path, double floor) {
    struct stat st {};
    // A file that stat cannot reach, or an empty one, counts as 0 bytes.
    return rewriteTimeoutOf(::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<std::uintmax_t>(st.st_size) : 0,
                            floor);
}

double StampTools::rewriteTimeoutOf(std::uintmax_t bytes, double floor) {
    // 5,000,000,000 bytes give 100 + 30 = 130 seconds. With a floor of 60, the floor decides up to
    // 1,500,000,000 bytes, where 30 + 30 reaches it.
    return std::max(static_cast<double>(bytes) / 50'000'000 + 30, floor);
}

void StampTools::removeExiftoolTemp(const std::string& path) {
    const std::string temp = path + "_exiftool_tmp";
    if (exists(temp)) ::unlink(temp.c_str());
}

bool StampTools::exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link counts as existing even when its target
    // is gone.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace ferrow
