/*
 * Asks exiftool for a file's serials, make and model and turns what it prints into tags, trimmed
 * text or still records. Reads and execute() all end in runCommand, which is virtual, so a
 * subclass can carry the same commands in another way. File names must have passed through
 * fileArgument before they reach it. The single-file reads turn a time-out or a non-zero exit into
 * an empty answer, while execute() hands back the raw result.
 */
#include "metadata/ExifToolCLI.hpp"

#include "metadata/DeviceText.hpp"
#include "metadata/ExifToolJSON.hpp"

namespace ferrow {

const std::vector<std::string>& ExifToolCLI::identityArguments() {
    // ExifToolCache derives its tag names from this list, skipping just "-q", "-json" and "-s":
    // another option that is no tag must be skipped there too.
    static const std::vector<std::string> kArgs = {
        "-q", "-json", "-s", "-SerialNumber", "-CameraSerialNumber", "-InternalSerialNumber",
        "-BodySerialNumber", "-Make", "-Model", "-ProductName", "-Encoder", "-UniqueCameraModel",
        "-Firmware"};
    return kArgs;
}

const std::vector<std::string>& ExifToolCLI::stillsArguments() {
    static const std::vector<std::string> kArgs = {"-q", "-json", "-SerialNumber", "-InternalSerialNumber",
                                                   "-Model", "-Make"};
    return kArgs;
}

std::string ExifToolCLI::fileArgument(const std::string& file) { return fileOperand(file); }

std::optional<std::string> ExifToolCLI::s3(const std::vector<std::string>& arguments,
                                                     const std::string& file, double timeoutSeconds) const {
    const ProcessResult r = runCommand(arguments, {fileArgument(file)}, timeoutSeconds);
    // None means the run failed; a run that succeeds but prints nothing gives an empty string.
    if (r.timedOut || r.status != 0) return std::nullopt;
    return DeviceText::trimmed(r.stdoutText);
}

ProcessResult ExifToolCLI::execute(const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                                   double timeoutSeconds) const {
    std::vector<std::string> safe;
    safe.reserve(files.size());
    for (const std::string& f : files) safe.push_back(fileArgument(f));
    return runCommand(arguments, safe, timeoutSeconds);
}

ToolCommand ExifToolCLI::command(std::shared_ptr<const ExifToolCLI> tool) {
    // Tested before the capture, as a command around a null tool would fail only when called.
    if (!tool) return {};
    return [tool = std::move(tool)](const std::vector<std::string>& arguments, const std::vector<std::string>& files,
                                    double timeoutSeconds) { return tool->execute(arguments, files, timeoutSeconds); };
}

TagMap ExifToolCLI::identityTags(const std::string& file) const {
    const ProcessResult r = runCommand(identityArguments(), {fileArgument(file)}, kIdentityTimeout);
    if (r.timedOut || r.status != 0) return {};
    return ExifToolJSON::identityTags(r.stdoutText);
}

std::string ExifToolCLI::djmdSerial(const std::string& file) const {
    // "-ee" can print several serials, one a line, and they come back as one text.
    return s3({"-ee", "-s3", "-SerialNumber"}, file, kIdentityTimeout).value_or("");
}

std::string ExifToolCLI::modelFallback(const std::string& file) const {
    // One run per tag, stopping at the first usable value: four silent tags cost four runs, up to
    // 4 x 10 = 40 seconds.
    for (const char* tag : {"-Encoder", "-CameraModelName", "-Model", "-Make"}) {
        const auto value = s3({"-s3", tag}, file, kValueTimeout);
        if (value && !value->empty() && !(std::string_view(tag) == "-Encoder" && DeviceText::isMuxerName(*value)))
            return *value;
    }
    return {};
}

std::string ExifToolCLI::make(const std::string& file) const {
    return s3({"-s3", "-Make"}, file, kValueTimeout).value_or("");
}

std::string ExifToolCLI::stillSerial(const std::string& file) const {
    return s3({"-s3", "-SerialNumber"}, file, kValueTimeout).value_or("");
}

std::string ExifToolCLI::stillModelBlob(const std::string& file) const {
    // ExifToolCache builds the same text from its record, so the tags and their order must match
    // there.
    return s3({"-s3", "-ProductName", "-UniqueCameraModel", "-Model", "-Make"}, file, kValueTimeout).value_or("");
}

std::vector<StillRecord> ExifToolCLI::stillsBatch(const std::vector<std::string>& files) const {
    std::vector<std::string> safe;
    safe.reserve(files.size());
    for (const std::string& f : files) safe.push_back(fileArgument(f));
    const ProcessResult r = runCommand(stillsArguments(), safe, kBatchTimeout);
    // The 120 seconds cover the whole batch, however many files; overrunning loses every record.
    if (r.timedOut) return {};
    // The status is not examined: files that were read are still reported
    // when another file of the batch failed.
    return ExifToolJSON::stills(r.stdoutText);
}

std::optional<ExifToolCLI> ExifToolCLI::locate() { return locate(ToolSearch::forProcess("exiftool")); }

std::optional<ExifToolCLI> ExifToolCLI::locate(const ToolSearch& search) {
    // Built with a default stop token, which never asks to stop: a caller that wants cancelling
    // sets `stop` afterwards.
    if (auto found = search.find("exiftool")) return ExifToolCLI(*found);
    return std::nullopt;
}

ProcessResult ExifToolCLI::runCommand(const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& files, double timeoutSeconds) const {
    // Copied, since the argument lists are shared statics.
    std::vector<std::string> args = arguments;
    args.insert(args.end(), files.begin(), files.end());
    ProcessOptions options;
    options.stop = stop;
    return ProcessRunner::run(path, args, timeoutSeconds, options);
}

}  // namespace ferrow
