#include "stamping/CopyrightBatch.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "foundation/SideBySide.hpp"

namespace ferrow {

namespace {

// Whether a run reached its end: started, and not stopped by its time-out
// or a signal. (Files it could not write, it names.)
bool copyrightRunReachedEnd(const ProcessResult& r) { return !r.timedOut && r.status >= 0 && r.status < 128; }

}  // namespace

CopyrightBatch::CopyrightBatch(const StampTools& tools, const NotesFolder& notes, const Writes& writes,
                               std::vector<std::string> paths, double timeout)
    : tools_(tools),
      notes_(notes),
      writes_(writes),
      paths_(std::move(paths)),
      timeout_(timeout),
      withMission_(!writes.mission.empty()) {}

// sort fills the groups the later steps read, and writeUnknown may still add to carrying_, so
// writeCarrying must follow it.
void CopyrightBatch::write(const Settled* settled) {
    sort(settled);
    copyrights_ += takeSettled(lackingSettled_);
    writeLacking();
    writeUnknown();
    missions_ += takeSettled(carryingSettled_);
    writeCarrying();
}

// With settled results the reader is not asked at all. A path missing from them becomes unknown,
// while one present with a null entry joins no group and is not written here.
void CopyrightBatch::sort(const Settled* settled) {
    if (settled) {
        for (const std::string& path : paths_) {
            const auto found = settled->find(path);
            if (found == settled->end()) unknown_.push_back(path);
            else if (found->second && found->second->noted) lackingSettled_.push_back(found->second);
            else if (found->second) carryingSettled_.push_back(found->second);
        }
        return;
    }
    const auto& exif = tools_.reader();
    if (exif) exif->prefetch(paths_);
    for (const std::string& path : paths_) {
        const std::optional<bool> rights = exif ? exif->carriesRights(path) : std::nullopt;
        (!rights ? unknown_ : *rights ? carrying_ : lacking_).push_back(path);
    }
}

// Returns how many wants are done and files the rest as unwritable or missed. Nothing is written
// here; a want left alone counts as neither landed nor missed.
long long CopyrightBatch::takeSettled(const std::vector<const Want*>& wants) {
    long long landed = 0;
    for (const Want* w : wants) {
        if (w->done) {
            ++landed;
            continue;
        }
        if (w->result.leftAlone) continue;  // named where the run left it alone
        (w->result.unwritable ? unwritable_ : missed_).push_back(w->path());
        if (!w->result.unwritable) missedCause_.emplace(w->path(), w->result.cause);
        // The first cause that is not empty stays for the whole batch; later ones survive only per
        // path in missedCause_.
        if (cause_.empty()) cause_ = w->result.cause;
    }
    return landed;
}

WriteCheck CopyrightBatch::check(const ProcessResult& r, const std::vector<std::string>& runFiles,
                                 const std::optional<std::string>& errors, bool withCopyright) {
    WriteCheck c = WriteCheck::ofRun(r, runFiles, NotesFolder::take(errors));
    // The run's reader keeps its read of the files written, with the
    // copyright they now carry.
    if (const auto& exif = tools_.reader()) {
        std::vector<std::pair<std::string, std::string>> values;
        if (withCopyright) values.emplace_back("XMP-dc:Rights", writes_.copyright);
        for (const std::string& path : c.landed) exif->noteWritten(path, values);
    }
    // Unwritable files alone may come without a cause, so one is then derived from the run itself;
    // with neither, cause_ stays empty for a later part to fill.
    if (cause_.empty()) cause_ = !c.cause.empty() ? c.cause : c.unwritable.empty() ? "" : WriteCheck::causeOf(r);
    missed_.insert(missed_.end(), c.missed.begin(), c.missed.end());
    for (const std::string& path : c.missed) missedCause_.emplace(path, c.causeFor(path));
    unwritable_.insert(unwritable_.end(), c.unwritable.begin(), c.unwritable.end());
    return c;
}

std::vector<CopyrightBatch::Part> CopyrightBatch::inParts(
    const std::vector<std::string>& runFiles, const std::string& kind, bool listing,
    const std::function<std::vector<std::string>(const Part&)>& argumentsOf) const {
    const std::size_t workers = static_cast<std::size_t>(std::max(1, tools_.workers()));
    // No more parts than files, so no part is empty and exiftool is not started without a file.
    const std::size_t count = std::min(workers, runFiles.size());
    std::vector<Part> parts(count);
    for (std::size_t k = 0; k < count; ++k) {
        // Multiplying before dividing spreads the remainder without gaps or overlaps: 10 files in
        // 4 parts are cut at 0, 2, 5, 7 and 10, giving 2, 3, 2 and 3 files.
        const std::size_t from = runFiles.size() * k / count, to = runFiles.size() * (k + 1) / count;
        parts[k].files.assign(runFiles.begin() + static_cast<std::ptrdiff_t>(from),
                              runFiles.begin() + static_cast<std::ptrdiff_t>(to));
        // Parts may run at the same time, so each needs its own error and list file, such as
        // "lacking-errors-0" and "lacking-errors-1".
        const std::string suffix = count == 1 ? "" : "-" + std::to_string(k);
        parts[k].errors = notes_.file(kind + "errors" + suffix);
        if (listing) parts[k].listed = notes_.file(kind + "rights" + suffix);
    }
    // Each call writes only to its own element of a vector already at full size, so no lock is
    // needed. argumentsOf is called from here too and must not change shared state; the batch's
    // lists are updated later, part by part.
    SideBySide::each(count, static_cast<int>(count), [&](std::size_t k) {
        parts[k].result = tools_.run(argumentsOf(parts[k]), parts[k].files, timeout_);
    });
    return parts;
}

void CopyrightBatch::writeLacking() {
    if (lacking_.empty()) return;
    for (const Part& part : inParts(lacking_, "lacking-", false, [&](const Part& p) {
             std::vector<std::string> args = writes_.stamp;
             if (p.errors) args.insert(args.end(), {"-efile", *p.errors});
             args.insert(args.end(), {"-m", "-overwrite_original"});
             return args;
         })) {
        const WriteCheck c = check(part.result, part.files, part.errors, true);
        copyrights_ += static_cast<long long>(c.landed.size());
    }
}

void CopyrightBatch::writeUnknown() {
    if (unknown_.empty()) return;
    for (const Part& part : inParts(unknown_, "unknown-", withMission_, [&](const Part& p) {
             std::vector<std::string> args = {"-if", "not $XMP-dc:Rights"};
             args.insert(args.end(), writes_.stamp.begin(), writes_.stamp.end());
             if (p.listed) args.insert(args.end(), {"-efile4", *p.listed});
             if (p.errors) args.insert(args.end(), {"-efile", *p.errors});
             args.insert(args.end(), {"-m", "-overwrite_original"});
             return args;
         }))
        takeUnknownPart(part);
}

void CopyrightBatch::takeUnknownPart(const Part& part) {
    const ProcessResult& b = part.result;
    // A run cut short gives no sound list of skipped files, so the whole part is checked as it
    // stands and none of it moves on to the mission run.
    if (!copyrightRunReachedEnd(b)) {
        check(b, part.files, part.errors, true);
        NotesFolder::take(part.listed);
        return;
    }
    // A list exiftool could not write, or one shorter than its count, proves
    // nothing: then every file it did not fail gets the mission in run A too
    // (written again, the same).
    const std::set<std::string> failedCondition = NotesFolder::take(part.listed);
    // The list is trusted only when it has as many names as exiftool's summary counts: a count of
    // 3 with 2 names is incomplete.
    const bool listComplete = part.listed && WriteCheck::countOf(b.stdoutText, "files failed condition") ==
                                                 static_cast<long long>(failedCondition.size());
    std::vector<std::string> written;
    for (const std::string& path : part.files)
        if (!failedCondition.count(path)) written.push_back(path);
    const WriteCheck c = check(b, written, part.errors, true);
    copyrights_ += static_cast<long long>(c.landed.size());
    if (!withMission_) return;
    // The files the check told of, looked up once for each file of the part.
    std::unordered_set<std::string_view> told;
    // The set holds views into the lists of c, so c must outlive it and stay unchanged.
    if (!listComplete)
        for (const std::vector<std::string>* list : {&c.landed, &c.missed, &c.unwritable})
            told.insert(list->begin(), list->end());
    for (const std::string& path : part.files) {
        // Say the summary counts 2 skipped, the list names only a, and the check tells of b: a
        // moves on by name, and c because nothing accounts for it.
        if (failedCondition.count(path)) carrying_.push_back(path);
        else if (!listComplete && !told.count(path))
            carrying_.push_back(path);
    }
}

void CopyrightBatch::writeCarrying() {
    // carrying_ by now holds both the files sorted there and those added from the unknown runs.
    if (!withMission_ || carrying_.empty()) return;
    for (const Part& part : inParts(carrying_, "carrying-", false, [&](const Part& p) {
             std::vector<std::string> a = writes_.mission;
             if (p.errors) a.insert(a.end(), {"-efile", *p.errors});
             a.insert(a.end(), {"-m", "-overwrite_original"});
             return a;
         })) {
        const WriteCheck c = check(part.result, part.files, part.errors, false);
        missions_ += static_cast<long long>(c.landed.size());
    }
}

// Returns false, saying nothing, when no file was missed or unwritable. Only missed files have
// their exiftool temporary file removed and are passed on with a cause, their own or else the
// batch's.
bool CopyrightBatch::report() const {
    if (missed_.empty() && unwritable_.empty()) return false;
    for (const std::string& path : missed_) {
        StampTools::removeExiftoolTemp(path);
        const auto own = missedCause_.find(path);
        tools_.missed({path}, own != missedCause_.end() ? own->second : cause_);
    }
    // A set counts a path once even if it was noted twice: a and b missed with b also unwritable
    // makes 2 kept, so a batch of 5 reports 3 written.
    std::set<std::string> distinct(missed_.begin(), missed_.end());
    distinct.insert(unwritable_.begin(), unwritable_.end());
    const std::size_t kept = distinct.size();
    const std::size_t size = paths_.size();
    if (kept >= size) {
        tools_.say("STAMPS \u26a0 a batch of " + std::to_string(size) + " file(s) did not finish (" + cause_ +
                       ") \u2014 those files keep their original metadata.",
                   "info");
    } else {
        tools_.say("STAMPS \u26a0 exiftool wrote " + std::to_string(size - kept) + " of " + std::to_string(size) +
                       " file(s) of a batch; " + std::to_string(kept) + " keep their original metadata (" + cause_ +
                       ").",
                   "info");
    }
    return true;
}

}  // namespace ferrow
