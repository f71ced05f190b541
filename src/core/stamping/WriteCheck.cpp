/*
 * Turns the printed lines and exit status of an exiftool run into a verdict for each file and a
 * cause for what failed. ofRun sorts the lines by the file they name, puts each file in landed,
 * missed or unwritable, and has causeAmong find the cause for the run and for each missed file.
 * After a write of one file, needsReadBack tells whether its tags must be read back;
 * readBackArguments makes that query and notLanded compares its answer with the assignments.
 * updatedAll is the strict test that a run updated all its files without complaint.
 */
#include "stamping/WriteCheck.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "foundation/UnicodeText.hpp"
#include "metadata/DeviceText.hpp"

namespace ferrow {

namespace {

// Every line exiftool printed: standard error first, then standard output.
std::vector<std::string> linesOf(const ProcessResult& run) {
    // Lines are trimmed because the callers test how they start, and blank ones are dropped so
    // that the first line, causeAmong's late fallback, has text.
    std::vector<std::string> lines;
    for (const std::string* text : {&run.stderrText, &run.stdoutText}) {
        for (std::string& line : UnicodeText::splitLines(*text)) {
            std::string trimmed = DeviceText::trimmed(line);
            if (!trimmed.empty()) lines.push_back(std::move(trimmed));
        }
    }
    return lines;
}

bool startsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

// The file an error line names: exiftool ends its file errors with " - "
// and the path.
std::string pathOfError(const std::string& line) {
    // The last " - " is the one that counts, as the message before the path may hold others. A
    // line without one gives an empty path, which noRoomFor answers with false.
    const std::size_t dash = line.rfind(" - ");
    return dash == std::string::npos ? std::string() : line.substr(dash + 3);
}

// Whether the folder holding `path` lacks the room for another copy of it,
// which exiftool needs to rewrite it.
bool noRoomFor(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    // For a file in the root the slash is at 0, and the minimum length of 1 keeps "/" as the
    // folder instead of an empty text.
    const std::string folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return false;
    struct stat st {};
    // A file that cannot be examined counts as size 0; the disk is then called full only when no
    // room is left at all.
    const unsigned long long size = ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
    // The blocks open to ordinary users times the block size: 1000 blocks of 4096 bytes are
    // 4,096,000 bytes, too few for a 5 MB file.
    const unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    return room == 0 || room < size;
}

std::optional<double> numberOf(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(text.c_str(), &end);
    // The whole text has to be one finite number: "25 fps" stops short of its end, "1e999"
    // overflows, and "inf" and "nan" are not finite.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

bool matches(const JSONValue& read, const std::string& wanted) {
    if (const std::string* s = read.stringValue()) {
        if (*s == wanted) return true;
        // Text that differs may still be the same number: "2.70" read back for "2.7" matches. Both
        // sides have to parse, so plain words match only as equal text.
        const auto a = numberOf(*s), b = numberOf(wanted);
        return a && b && *a == *b;
    }
    if (const auto b = read.boolValue()) {
        const std::string lower = DeviceText::lowercased(wanted);
        return (*b && lower == "true") || (!*b && lower == "false");
    }
    std::optional<double> number;
    if (const auto i = read.intValue()) number = static_cast<double>(*i);
    else if (const auto d = read.doubleValue()) number = *d;
    else if (const auto* raw = std::get_if<JSONRawNumber>(&read.v)) number = numberOf(raw->text);
    const auto want = numberOf(wanted);
    // The tolerance grows with the wanted value and is at least 1e-9: for 3840 it is 0.00000384.
    // It takes up rounding in the printed decimals without letting a neighbouring whole number
    // pass at such sizes.
    return number && want && std::fabs(*number - *want) <= 1e-9 * std::max(1.0, std::fabs(*want));
}

}  // namespace

std::string WriteCheck::Assignment::name() const {
    const std::size_t colon = tag.rfind(':');
    return colon == std::string::npos ? tag : tag.substr(colon + 1);
}

std::vector<std::string> WriteCheck::arguments(const std::vector<Assignment>& assignments) {
    std::vector<std::string> out;
    out.reserve(assignments.size());
    for (const Assignment& a : assignments) out.push_back(a.argument());
    return out;
}

// A line is kept once even when it holds several of the phrases. Other warnings are left out here,
// though needsReadBack and updatedAll heed them.
std::vector<std::string> WriteCheck::droppedWarnings(const ProcessResult& run) {
    static const char* const kDropped[] = {"doesn't exist or isn't writable", "is not defined", "not in PrintConv",
                                           "Improperly formed structure", "Can't convert"};
    std::vector<std::string> out;
    for (const std::string& line : linesOf(run)) {
        if (!startsWith(line, "Warning:")) continue;
        for (const char* phrase : kDropped) {
            if (line.find(phrase) != std::string::npos) {
                out.push_back(line);
                break;
            }
        }
    }
    return out;
}

std::string WriteCheck::causeOf(const ProcessResult& run) { return causeAmong(run, linesOf(run)); }

// Tries the causes from the most telling down: the deadline, errors, a signal, warnings, then any
// line. The text is empty only for a run with status 0 and no lines, and ofRun fills in its own
// words for that.
std::string WriteCheck::causeAmong(const ProcessResult& run, const std::vector<std::string>& lines) {
    if (run.timedOut) return "timed out";
    // An error about the run's work before one about a file's own format.
    std::vector<std::string> errors;
    for (const std::string& line : lines)
        if (startsWith(line, "Error") && !isFormatError(line)) errors.push_back(line);
    for (const std::string& line : lines)
        if (startsWith(line, "Error") && isFormatError(line)) errors.push_back(line);
    for (const std::string& line : errors) {
        // Only errors in writing, creating or renaming can come from a full disk, so the disk is
        // looked at for these alone. Just the first error in the sorted list is judged, as the
        // loop returns on its first turn.
        if (line.find("Error writing") != std::string::npos || line.find("Error creating") != std::string::npos ||
            line.find("Error renaming") != std::string::npos) {
            if (noRoomFor(pathOfError(line))) return std::strerror(ENOSPC);
        }
        return line;
    }
    // A status of 128 plus the signal's number stands for a run ended by that signal: 137 is 128 +
    // 9, SIGKILL. The range takes in signals 1 to 64.
    if (run.status > 128 && run.status < 128 + 65) {
        const int signal = run.status - 128;
        return "exiftool was stopped (" + std::string(signal == SIGKILL ? "killed" : ::strsignal(signal)) + ")";
    }
    for (const std::string& line : lines)
        if (startsWith(line, "Warning")) return line;
    if (!lines.empty()) return lines.front();
    return run.status == 0 ? std::string() : "unknown error";
}

WriteCheck WriteCheck::ofRun(const ProcessResult& run, const std::vector<std::string>& files,
                             const std::set<std::string>& errored) {
    WriteCheck check;
    // An ended run may still have a nonzero status, as after errors in some of its files. From 128
    // up nothing it left is counted as landed.
    const bool ended = !run.timedOut && run.status >= 0 && run.status < 128;
    const std::vector<std::string> dropped = droppedWarnings(run);
    // The files exiftool named in its error lines ("Error: … - <path>"),
    // with the ones of its list: a list it could not write (a full
    // temporary disk) must not pass for a run without errors.
    std::set<std::string> failed = errored;
    const std::vector<std::string> lines = linesOf(run);
    std::set<std::string> formats;
    // The lines that name a file of the run ("… - <path>"), each the file's
    // own; the others are the run's.
    std::map<std::string, std::vector<std::string>> named;
    std::vector<std::string> general;
    for (const std::string& line : lines) {
        const std::string* file = nullptr;
        for (const std::string& f : files) {
            // The line has to end in " - " and the path, with some text before it. When several
            // paths fit, the longest wins: a line ending in " - a - b.mp4" fits both "b.mp4" and
            // "a - b.mp4", and belongs to the second.
            if (line.size() > f.size() + 3 && line.compare(line.size() - f.size() - 3, std::string::npos, " - " + f) == 0 &&
                (!file || f.size() > file->size()))
                file = &f;
        }
        if (file) named[*file].push_back(line);
        else general.push_back(line);
    }
    for (const auto& [file, own] : named) {
        for (const std::string& line : own) {
            // Warnings do not fail a file here. Its first error line alone decides whether it
            // counts as a format error.
            if (!startsWith(line, "Error")) continue;
            failed.insert(file);
            if (isFormatError(line)) formats.insert(file);
            break;
        }
    }
    // The failures exiftool counts have to be covered by the files known to have failed. If it
    // reports 3 and `failed` holds 2, the third could be any file, so none counts as landed and
    // all go to missed.
    const long long reported = countOf(run.stdoutText, "files weren't updated due to errors");
    const bool accounted = reported <= static_cast<long long>(failed.size());
    for (const std::string& file : files) {
        // A file with a format error is in `failed` too, so this test has to come before the one
        // for missed files. A run that was cut short or has unexplained failures proves nothing
        // about the format, and its files are missed instead.
        if (ended && accounted && formats.count(file)) check.unwritable.push_back(file);
        else if (!ended || !accounted || !dropped.empty() || failed.count(file)) check.missed.push_back(file);
        else check.landed.push_back(file);
    }
    if (!check.missed.empty()) {
        // Errors before warnings: a full disk is the cause, not the warning
        // that came first.
        check.cause = causeOf(run);
        if (check.cause.empty() && !dropped.empty()) check.cause = dropped.front();
    }
    // Each missed file's own cause: what exiftool said of it and of the run
    // as a whole, never what it said of another file.
    for (const std::string& file : check.missed) {
        std::vector<std::string> own = general;
        if (const auto found = named.find(file); found != named.end())
            own.insert(own.end(), found->second.begin(), found->second.end());
        std::string why = causeAmong(run, own);
        // A dropped-assignment warning misses files it does not name. Such a file may have no line
        // of its own, and then takes the first of these warnings as its cause.
        if (why.empty() && !dropped.empty()) why = dropped.front();
        if (why.empty()) why = ended ? "exiftool did not report it written" : "exiftool did not finish";
        check.causes[file] = std::move(why);
    }
    return check;
}

// The reference points into this check and is good only as long as the check lives unchanged.
const std::string& WriteCheck::causeFor(const std::string& file) const {
    const auto found = causes.find(file);
    return found == causes.end() ? cause : found->second;
}

long long WriteCheck::countOf(const std::string& output, const std::string& phrase) {
    for (const std::string& line : UnicodeText::splitLines(output)) {
        const std::string t = DeviceText::trimmed(line);
        const std::size_t space = t.find(' ');
        // All that follows the first space has to equal the phrase: "3 files weren't updated due
        // to errors" gives 3, while a line with more words after the phrase is passed over.
        if (space == std::string::npos || t.compare(space + 1, std::string::npos, phrase) != 0) continue;
        const std::string digits = t.substr(0, space);
        // Eighteen digits always fit a long long, so the conversion below cannot overflow.
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        return std::stoll(digits);
    }
    return 0;
}

bool WriteCheck::isFormatError(const std::string& line) {
    static const char* const kFormat[] = {"Not a valid", "Unknown file type", "Can't currently write",
                                          "File format error", "Writing of this type of file is not supported"};
    for (const char* phrase : kFormat)
        if (line.find(phrase) != std::string::npos) return true;
    return false;
}

// A write that is not ok() gives false as well, so false alone does not mean that the tags landed.
bool WriteCheck::needsReadBack(const ProcessResult& write) {
    if (!write.ok()) return false;
    for (const std::string& line : linesOf(write))
        if (startsWith(line, "Warning") || startsWith(line, "Error")) return true;
    for (const std::string& line : UnicodeText::splitLines(write.stdoutText)) {
        const std::string t = DeviceText::trimmed(line);
        // Only this exact summary settles the matter; an output with no summary, or one that says
        // "unchanged", leads to a read-back.
        if (t == "1 image files updated") return false;
    }
    return true;
}

bool WriteCheck::updatedAll(const ProcessResult& write, std::size_t files) {
    if (!write.ok() || files == 0) return false;
    for (const std::string& line : linesOf(write))
        if (startsWith(line, "Warning") || startsWith(line, "Error")) return false;
    // The summary is one line, "<n> image files updated", and nothing else
    // ("unchanged", "weren't updated").
    bool updated = false;
    for (const std::string& line : UnicodeText::splitLines(write.stdoutText)) {
        const std::string t = DeviceText::trimmed(line);
        if (t.empty()) continue;
        // For 3 files the line has to be "3 image files updated"; 2 updated, or any other line
        // beside it, fails the whole run. Output without a summary leaves `updated` false.
        if (t != std::to_string(files) + " image files updated") return false;
        updated = true;
    }
    return updated;
}

std::vector<WriteCheck::Assignment> WriteCheck::notLanded(const JSONObject& readBack,
                                                          const std::vector<Assignment>& assignments) {
    std::vector<Assignment> out;
    for (const Assignment& a : assignments) {
        // The key has no group, so assignments checked together need names that differ without it.
        // A tag absent from the read-back counts as not landed.
        const JSONValue* value = readBack.get(a.name());
        if (!value || !matches(*value, a.value)) out.push_back(a);
    }
    return out;
}

std::vector<std::string> WriteCheck::readBackArguments(const std::vector<Assignment>& assignments) {
    // "-n" turns off exiftool's print conversion, so that the values come back raw, as "#=" wrote
    // them, and can be compared.
    std::vector<std::string> out = {"-j", "-n"};
    for (const Assignment& a : assignments) out.push_back("-" + a.tag);
    return out;
}

}  // namespace ferrow
