#include "metadata/ExifToolCache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "foundation/FreeMemory.hpp"
#include "foundation/SideBySide.hpp"
#include "metadata/DeviceText.hpp"
#include "metadata/ExifToolJSON.hpp"

namespace ferrow {

namespace {

// exiftool's "-json" records of one command, by the file each names.
std::unordered_map<std::string, const JSONObject*> recordsBySource(const JSONArray* array) {
    std::unordered_map<std::string, const JSONObject*> bySource;
    if (array == nullptr) return bySource;
    for (const JSONValue& v : *array) {
        const JSONObject* o = v.objectValue();
        if (o == nullptr) continue;
        const JSONValue* source = o->get("SourceFile");
        const std::string* text = source ? source->stringValue() : nullptr;
        if (text != nullptr) bySource.emplace(*text, o);
    }
    return bySource;
}

}  // namespace

namespace {

// The tags of identityTags: those of ExifToolCLI::identityArguments.
const std::vector<std::string>& identityTagNames() {
    static const std::vector<std::string> kNames = [] {
        std::vector<std::string> names;
        for (const std::string& a : ExifToolCLI::identityArguments()) {
            if (a == "-q" || a == "-json" || a == "-s") continue;
            names.push_back(a.substr(1));
        }
        return names;
    }();
    return kNames;
}

// The text "-s3" prints for a serial as the JSON gives it, untrimmed; none
// when the JSON cannot tell it. The text output turns
// control characters into dots and takes invalid UTF-8 as it is, where the
// JSON keeps the one and mends the other; a number, a truth value or a list
// is printed otherwise too. Only a value of printable ASCII reads the same
// both ways ("?" aside: the JSON's stand-in for a byte it mended).
std::optional<std::string> printedSerial(const JSONValue& v) {
    const std::string* text = v.stringValue();
    if (text == nullptr || text->rfind("base64:", 0) == 0) return std::nullopt;
    for (const char c : *text)
        if (c < 0x20 || c > 0x7e || c == '?') return std::nullopt;
    return *text;
}

// A record of the combined read ("-ee" with "-G:3:1:4") parted into the two
// reads it stands for.
struct CombinedAnswers {
    // The plain read's record ("SourceFile" first); none when the combined
    // record cannot tell it.
    std::optional<JSONObject> plain;
    // The "-ee -s3 -SerialNumber" answer; none when the record cannot tell it.
    std::optional<std::string> embedded;
};

// The plain read prints, of each tag asked, the one exiftool ranks first;
// "-ee" also keeps the others (and all tags of the embedded documents) as
// copies. The tag ranked first is the plain read's as long as one of the
// main document holds that rank: a tag of an embedded document found first
// keeps it over a main-document tag of lower priority, and the plain read's
// choice among those is then unknown. Tags that "-ee" alone reads into the
// main document (an Insta360 trailer's serial, model and firmware) make the
// record no plain read either. An error is the file's own read's to tell.
// The "-ee -s3" read prints every copy of the serial, main document and
// embedded ones, in the order the JSON lists them, one a line.
CombinedAnswers partedRecord(const JSONObject& combined) {
    CombinedAnswers answers;
    JSONObject plain;
    if (const JSONValue* source = combined.get("SourceFile")) plain.items.emplace_back("SourceFile", *source);
    bool certain = true;
    bool error = false;
    std::vector<std::string> firsts, copied;
    std::vector<const JSONValue*> serials;
    for (const auto& [key, value] : combined.items) {
        if (key == "SourceFile") continue;
        // Document, group, copy, tag.
        std::string_view rest = key;
        std::string_view parts[3];
        bool whole = true;
        for (std::string_view& part : parts) {
            const std::size_t colon = rest.find(':');
            if (colon == std::string_view::npos) {
                whole = false;
                break;
            }
            part = rest.substr(0, colon);
            rest.remove_prefix(colon + 1);
        }
        // (Never so: a key of another form tells neither read.)
        if (!whole || rest.empty() || rest.find(':') != std::string_view::npos) return answers;
        const std::string tag(rest);
        if (tag == "SerialNumber") serials.push_back(&value);
        if (tag == "Error") error = true;
        if (parts[0] != "Main") continue;
        if (parts[1] == "Insta360") certain = false;
        if (!parts[2].empty()) {
            copied.push_back(tag);
            continue;
        }
        firsts.push_back(tag);
        plain.items.emplace_back(tag, value);
    }
    for (const std::string& tag : copied)
        if (std::find(firsts.begin(), firsts.end(), tag) == firsts.end()) certain = false;
    if (certain && !error) answers.plain = std::move(plain);

    // A file with an error reads with a failing status: no serial.
    if (error) {
        answers.embedded = std::string();
        return answers;
    }
    std::string lines;
    for (std::size_t i = 0; i < serials.size(); ++i) {
        const std::optional<std::string> text = printedSerial(*serials[i]);
        if (!text) return answers;
        if (i != 0) lines += '\n';
        lines += *text;
    }
    answers.embedded = DeviceText::trimmed(lines);
    return answers;
}

}  // namespace

ExifToolCache::ExifToolCache(std::shared_ptr<const ExifToolCLI> tool) : tool_(std::move(tool)) {}

const std::vector<std::string>& ExifToolCache::readTagNames() {
    // The tags of the one read, as its record names them (without group).
    static const std::vector<std::string> kNames = [] {
        std::vector<std::string> names;
        const std::vector<std::string>& args = readArguments();
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "-api" || a == "-d") {
                ++i;
                continue;
            }
            if (a.size() < 2 || a[0] != '-' || a == "-q" || a == "-json" || a == "-s" || a == "-Error") continue;
            const std::size_t colon = a.rfind(':');
            names.push_back(colon == std::string::npos ? a.substr(1) : a.substr(colon + 1));
        }
        return names;
    }();
    return kNames;
}

std::string ExifToolCache::packed(const JSONObject& record) {
    // Each tag of the one read is named by its place among them, any other
    // behind a "~": the two kinds are told apart whatever names exiftool
    // gives.
    const std::vector<std::string>& names = readTagNames();
    JSONObject out;
    out.items.reserve(record.items.size());
    for (const auto& [key, value] : record.items) {
        const auto at = std::find(names.begin(), names.end(), key);
        out.items.emplace_back(at == names.end() ? "~" + key : std::to_string(at - names.begin()), value);
    }
    std::string text = out.dumps();
    // Kept for the whole run: no room to spare.
    text.shrink_to_fit();
    return text;
}

JSONObject ExifToolCache::unpacked(const std::string& text) {
    const std::vector<std::string>& names = readTagNames();
    JSONObject record = parseJSONObject(text).value_or(JSONObject{});
    for (auto& item : record.items) {
        std::string& key = item.first;
        if (!key.empty() && key.front() == '~') {
            key.erase(0, 1);
            continue;
        }
        std::size_t at = 0;
        for (const char c : key) at = at * 10 + static_cast<std::size_t>(c - '0');
        key = at < names.size() ? names[at] : std::string();
    }
    return record;
}

const std::vector<std::string>& ExifToolCache::readArguments() {
    // The identity read's arguments, the one tag of the model fall-back it
    // lacks, the copyright the stamps look for, and the error exiftool met in
    // a file (a record with an error is a read that failed, as its own run's
    // exit status said).
    static const std::vector<std::string> kArgs = [] {
        std::vector<std::string> args = ExifToolCLI::identityArguments();
        args.push_back("-CameraModelName");
        args.push_back("-XMP-dc:Rights");
        // The camera settings of clips (Encoder is asked already).
        for (const char* tag : {"-Comment", "-ImageWidth", "-ImageHeight", "-VideoFrameRate"}) args.push_back(tag);
        // Whether a clip's technical tags are in place.
        args.push_back("-XMP-xmpDM:VideoCompressor");
        args.push_back("-XMP-bw:DeviceClass");
        // The catalog's capture facts: times as seconds since the epoch,
        // QuickTime times read as UTC.
        for (const char* arg : {"-api", "QuickTimeUTC=1", "-d", "%s", "-CreateDate", "-DateTimeOriginal", "-LensModel",
                                "-LensInfo"})
            args.push_back(arg);
        args.push_back("-Error");
        return args;
    }();
    return kArgs;
}

const std::vector<std::string>& ExifToolCache::embeddedArguments() {
    // Grouped as the combined read is: without the groups the JSON lists
    // one serial of a file that carries several, where "-s3" prints them all.
    static const std::vector<std::string> kArgs = {"-ee", "-G:3:1:4", "-json", "-SerialNumber", "-Error"};
    return kArgs;
}

const std::vector<std::string>& ExifToolCache::combinedArguments() {
    // Every key names the tag's document (family 3: "Main", "Doc1", ...),
    // its group (family 1) and its copy number (family 4: "" for the tag
    // the plain read prints, "Copy1", ... for the others): the leading ":"
    // keeps the empty names, so that each key has its four parts.
    static const std::vector<std::string> kArgs = [] {
        std::vector<std::string> args = {"-ee", "-G:3:1:4"};
        args.insert(args.end(), readArguments().begin(), readArguments().end());
        return args;
    }();
    return kArgs;
}

std::optional<ExifToolCache::Stamp> ExifToolCache::stampOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Stamp{static_cast<std::int64_t>(st.st_size),
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void ExifToolCache::keep(const std::string& path, const std::optional<Stamp>& stamp, const Read& read) const {
    if (!stamp) return;  // nothing to know a later change by
    std::lock_guard<std::mutex> guard(lock_);
    Entry& e = entryFor(path, *stamp);
    // A listed record's "SourceFile" is the file's own name as exiftool was
    // given it: put back when read, it need not be kept.
    JSONObject rest;
    for (const auto& item : read.record.items)
        if (item.first != "SourceFile") rest.items.push_back(item);
    e.hasRead = true;
    e.listed = read.listed;
    e.failed = read.failed;
    e.record = packed(rest);
}

ExifToolCache::Entry* ExifToolCache::entryOf(const std::string& path) const {
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash + 1);
    const std::string_view name = std::string_view(path).substr(folder.size());
    const auto f = folders_.find(folder);
    if (f == folders_.end()) return nullptr;
    const auto e = f->second.find(name);
    return e == f->second.end() ? nullptr : &e->second;
}

ExifToolCache::Entry& ExifToolCache::entryFor(const std::string& path, const Stamp& stamp) const {
    const std::size_t slash = path.rfind('/');
    const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    auto f = folders_.find(std::string_view(path).substr(0, cut));
    if (f == folders_.end()) f = folders_.emplace(path.substr(0, cut), Folder{}).first;
    auto e = f->second.find(std::string_view(path).substr(cut));
    if (e == f->second.end()) e = f->second.emplace(path.substr(cut), Entry{}).first;
    if (!(e->second.stamp == stamp)) {
        e->second = Entry{};
        e->second.stamp = stamp;
    }
    return e->second;
}

void ExifToolCache::erase(const std::string& path) const {
    const std::size_t slash = path.rfind('/');
    const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    const auto f = folders_.find(std::string_view(path).substr(0, cut));
    if (f == folders_.end()) return;
    if (const auto e = f->second.find(std::string_view(path).substr(cut)); e != f->second.end()) f->second.erase(e);
    if (f->second.empty()) folders_.erase(f);
}

std::size_t ExifToolCache::keptFiles() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t n = 0;
    for (const auto& [folder, entries] : folders_) n += entries.size();
    return n;
}

std::vector<ExifToolCache::Read> ExifToolCache::readTogether(const std::vector<std::string>& paths,
                                                             const std::vector<std::optional<Stamp>>& stamps) const {
    const double timeout = ExifToolCLI::kIdentityTimeout + 0.5 * static_cast<double>(paths.size() - 1);
    const ProcessResult r = tool_->execute(readArguments(), paths, timeout);
    const auto parsed = r.timedOut ? std::nullopt : ExifToolJSON::parse(r.stdoutText);
    const JSONArray* array = parsed ? parsed->arrayValue() : nullptr;
    if (paths.size() > 1 && (r.timedOut || (array == nullptr && !r.stdoutText.empty()))) {
        // Overran, or answered what cannot be read: each file on its own,
        // with its own time-out.
        std::vector<Read> reads;
        for (std::size_t i = 0; i < paths.size(); ++i) reads.push_back(readTogether({paths[i]}, {stamps[i]}).front());
        return reads;
    }
    const std::unordered_map<std::string, const JSONObject*> bySource = recordsBySource(array);
    std::vector<Read> reads;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Read read;
        const auto found = bySource.find(ExifToolCLI::fileArgument(paths[i]));
        if (found == bySource.end() && paths.size() > 1) {
            // Not in the batch's answer (gone, or named otherwise there):
            // alone, its own run says what it is.
            reads.push_back(readTogether({paths[i]}, {stamps[i]}).front());
            continue;
        }
        if (found != bySource.end()) {
            read.listed = true;
            read.record = *found->second;
            read.record.remove("Error");
            // A file read alone failed when its run said so.
            read.failed = found->second->contains("Error") || (paths.size() == 1 && (r.timedOut || r.status != 0));
        }
        // A read that overran says nothing about the file: the next step
        // that asks reads it again rather than taking it as unreadable.
        if (!(paths.size() == 1 && r.timedOut)) keep(paths[i], stamps[i], read);
        reads.push_back(std::move(read));
    }
    return reads;
}

void ExifToolCache::forgetBelow(const std::string& folder) const {
    std::string prefix = folder;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix != "/") prefix += '/';
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The folders below it sort together, from the folder itself on.
        const auto first = folders_.lower_bound(prefix);
        auto last = first;
        while (last != folders_.end() && last->first.compare(0, prefix.size(), prefix) == 0) ++last;
        folders_.erase(first, last);
    }
    // A card's reads are many: the room they took goes back before the
    // step that asked to forget them builds up its own.
    returnFreeMemory();
}

void ExifToolCache::prefetch(const std::vector<std::string>& paths) const {
    std::vector<std::string> wanted;
    std::vector<std::optional<Stamp>> stamps;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths) {
        // What is no regular file is read when asked for, never kept.
        const std::optional<Stamp> stamp = stampOf(path);
        if (!stamp || !seen.insert(path).second) continue;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const Entry* e = entryOf(path);
            if (e != nullptr && e->stamp == *stamp && e->hasRead) continue;
        }
        wanted.push_back(path);
        stamps.push_back(stamp);
    }
    eachBatch(wanted, stamps, [this](const std::vector<std::string>& files, const std::vector<std::optional<Stamp>>& found) {
        (void)readTogether(files, found);
    });
}

void ExifToolCache::eachBatch(
    const std::vector<std::string>& wanted, const std::vector<std::optional<Stamp>>& stamps,
    const std::function<void(const std::vector<std::string>&, const std::vector<std::optional<Stamp>>&)>& read) const {
    // The batches go to the tool's workers side by side; a card of few
    // files is split so that every worker gets a share.
    const std::size_t workers = static_cast<std::size_t>(std::max(1, tool_->workers()));
    const std::size_t per = std::max<std::size_t>(1, std::min(kBatchFiles, (wanted.size() + workers - 1) / workers));
    const std::size_t batches = (wanted.size() + per - 1) / per;
    SideBySide::each(batches, static_cast<int>(workers), [&](std::size_t b) {
        const auto from = static_cast<std::ptrdiff_t>(b * per);
        const auto to = static_cast<std::ptrdiff_t>(std::min(wanted.size(), b * per + per));
        read({wanted.begin() + from, wanted.begin() + to}, {stamps.begin() + from, stamps.begin() + to});
    });
}

bool ExifToolCache::hasRead(const std::string& path, const std::optional<Stamp>& stamp) const {
    if (!stamp) return false;
    std::lock_guard<std::mutex> guard(lock_);
    const Entry* e = entryOf(path);
    return e != nullptr && e->stamp == *stamp && e->hasRead;
}

bool ExifToolCache::hasEmbedded(const std::string& path, const std::optional<Stamp>& stamp) const {
    if (!stamp) return false;
    std::lock_guard<std::mutex> guard(lock_);
    const Entry* e = entryOf(path);
    return e != nullptr && e->stamp == *stamp && e->hasEmbedded;
}

void ExifToolCache::keepEmbedded(const std::string& path, const std::optional<Stamp>& stamp,
                                 const std::string& serial) const {
    if (!stamp) return;
    std::lock_guard<std::mutex> guard(lock_);
    Entry& e = entryFor(path, *stamp);
    e.hasEmbedded = true;
    e.embedded = serial;
}

void ExifToolCache::embeddedTogether(const std::vector<std::string>& paths,
                                     const std::vector<std::optional<Stamp>>& stamps) const {
    if (paths.empty()) return;
    if (paths.size() == 1) {
        (void)djmdSerial(paths.front());
        return;
    }
    const double timeout = ExifToolCLI::kIdentityTimeout + 0.5 * static_cast<double>(paths.size() - 1);
    const ProcessResult r = tool_->execute(embeddedArguments(), paths, timeout);
    const auto parsed = r.timedOut ? std::nullopt : ExifToolJSON::parse(r.stdoutText);
    const JSONArray* array = parsed ? parsed->arrayValue() : nullptr;
    if (r.timedOut || (array == nullptr && !r.stdoutText.empty())) {
        // Overran, or answered what cannot be read: each file on its own,
        // with its own time-out.
        for (const std::string& path : paths) (void)djmdSerial(path);
        return;
    }
    const std::unordered_map<std::string, const JSONObject*> bySource = recordsBySource(array);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto found = bySource.find(ExifToolCLI::fileArgument(paths[i]));
        std::optional<std::string> answer;
        if (found != bySource.end()) answer = partedRecord(*found->second).embedded;
        // Not in the batch's answer (gone, or named otherwise there), or an
        // answer the batch cannot give as the file's own read would: alone.
        if (!answer) {
            (void)djmdSerial(paths[i]);
            continue;
        }
        keepEmbedded(paths[i], stamps[i], *answer);
    }
}

void ExifToolCache::combinedTogether(const std::vector<std::string>& paths,
                                     const std::vector<std::optional<Stamp>>& stamps) const {
    if (paths.empty()) return;
    const double timeout = ExifToolCLI::kIdentityTimeout + 0.5 * static_cast<double>(paths.size() - 1);
    const ProcessResult r = tool_->execute(combinedArguments(), paths, timeout);
    const auto parsed = r.timedOut ? std::nullopt : ExifToolJSON::parse(r.stdoutText);
    const JSONArray* array = parsed ? parsed->arrayValue() : nullptr;
    // Overran, or answered what cannot be read, or a file read alone whose
    // run failed: each file's plain read on its own, with its own time-out;
    // its embedded serial is read when asked.
    if (r.timedOut || (array == nullptr && !r.stdoutText.empty()) || (paths.size() == 1 && r.status != 0)) {
        for (std::size_t i = 0; i < paths.size(); ++i) (void)readTogether({paths[i]}, {stamps[i]});
        return;
    }
    const std::unordered_map<std::string, const JSONObject*> bySource = recordsBySource(array);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto found = bySource.find(ExifToolCLI::fileArgument(paths[i]));
        // Not in the batch's answer (gone, or named otherwise there): alone,
        // its own run says what it is.
        if (found == bySource.end()) {
            (void)readTogether({paths[i]}, {stamps[i]});
            continue;
        }
        CombinedAnswers answers = partedRecord(*found->second);
        if (answers.plain) {
            keep(paths[i], stamps[i], Read{true, false, std::move(*answers.plain)});
        } else {
            // What the record cannot tell as the plain read gives it: that read.
            (void)readTogether({paths[i]}, {stamps[i]});
        }
        if (answers.embedded) keepEmbedded(paths[i], stamps[i], *answers.embedded);
    }
}

void ExifToolCache::prefetchEmbeddedSerials(const std::vector<std::string>& paths) const {
    std::vector<std::string> wanted;
    std::vector<std::optional<Stamp>> stamps;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths) {
        const std::optional<Stamp> stamp = stampOf(path);
        if (!stamp || !seen.insert(path).second || hasEmbedded(path, stamp)) continue;
        wanted.push_back(path);
        stamps.push_back(stamp);
    }
    eachBatch(wanted, stamps, [this](const std::vector<std::string>& files, const std::vector<std::optional<Stamp>>& found) {
        embeddedTogether(files, found);
    });
}

void ExifToolCache::readAhead(const std::vector<std::string>& paths,
                              const std::function<bool(const std::string&)>& embedded,
                              const std::function<void(std::size_t, std::size_t)>& done) const {
    const std::size_t workers = static_cast<std::size_t>(std::max(1, tool_->workers()));
    // One worker shares with nobody: its batches are as large as prefetch's.
    const std::size_t most = workers == 1 ? kBatchFiles : kAheadFiles;
    const std::size_t per = std::max<std::size_t>(1, std::min(most, (paths.size() + workers - 1) / workers));
    const std::size_t batches = (paths.size() + per - 1) / per;
    SideBySide::each(batches, static_cast<int>(workers), [&](std::size_t b) {
        const std::size_t from = b * per;
        const std::size_t to = std::min(paths.size(), from + per);
        // A file not read yet whose embedded serial may be wanted is read
        // with it, in one command; the others are read as prefetch reads.
        std::vector<std::string> wanted, deep;
        std::vector<std::optional<Stamp>> stamps, deepStamps;
        std::vector<char> readNow(to - from, 0);
        for (std::size_t i = from; i < to; ++i) {
            // What is no regular file is read when asked for, never kept.
            const std::optional<Stamp> stamp = stampOf(paths[i]);
            if (!stamp || hasRead(paths[i], stamp)) continue;
            readNow[i - from] = 1;
            if (embedded(paths[i])) {
                deep.push_back(paths[i]);
                deepStamps.push_back(stamp);
            } else {
                wanted.push_back(paths[i]);
                stamps.push_back(stamp);
            }
        }
        if (!wanted.empty()) (void)readTogether(wanted, stamps);
        combinedTogether(deep, deepStamps);
        // The files read before whose embedded serials are wanted now. (One
        // the combined read could not tell is read when asked.)
        std::vector<std::string> later;
        std::vector<std::optional<Stamp>> laterStamps;
        for (std::size_t i = from; i < to; ++i) {
            if (readNow[i - from] != 0) continue;
            const std::optional<Stamp> stamp = stampOf(paths[i]);
            if (!stamp || hasEmbedded(paths[i], stamp) || !embedded(paths[i])) continue;
            later.push_back(paths[i]);
            laterStamps.push_back(stamp);
        }
        embeddedTogether(later, laterStamps);
        done(from, to);
    });
}

ExifToolCache::Read ExifToolCache::readOf(const std::string& path) const {
    const std::optional<Stamp> stamp = stampOf(path);
    if (stamp) {
        std::lock_guard<std::mutex> guard(lock_);
        const Entry* e = entryOf(path);
        if (e != nullptr && e->stamp == *stamp && e->hasRead) {
            const Entry& kept = *e;
            // The line was written from a record read in full; it reads back
            // as that record, its name first as exiftool prints it.
            Read read{kept.listed, kept.failed, {}};
            if (kept.listed) read.record.items.emplace_back("SourceFile", ExifToolCLI::fileArgument(path));
            JSONObject rest = unpacked(kept.record);
            for (auto& item : rest.items) read.record.items.push_back(std::move(item));
            return read;
        }
    }
    return readTogether({path}, {stamp}).front();
}

std::string ExifToolCache::printed(const Read& read, const char* tag) {
    const JSONValue* v = read.record.get(tag);
    return v == nullptr ? std::string() : DeviceText::trimmed(ExifToolJSON::printedText(*v));
}

TagMap ExifToolCache::identityTags(const std::string& path) const {
    const Read read = readOf(path);
    if (read.failed) return {};
    JSONObject identity;
    for (const auto& [key, value] : read.record.items) {
        if (key == "SourceFile" ||
            std::find(identityTagNames().begin(), identityTagNames().end(), key) != identityTagNames().end()) {
            identity.set(key, value);
        }
    }
    return ExifToolJSON::tagsOf(identity);
}

std::string ExifToolCache::djmdSerial(const std::string& path) const {
    const std::optional<Stamp> stamp = stampOf(path);
    if (stamp) {
        std::lock_guard<std::mutex> guard(lock_);
        const Entry* e = entryOf(path);
        if (e != nullptr && e->stamp == *stamp && e->hasEmbedded) return e->embedded;
    }
    std::string serial = tool_->djmdSerial(path);
    keepEmbedded(path, stamp, serial);
    return serial;
}

std::string ExifToolCache::modelFallback(const std::string& path) const {
    const Read read = readOf(path);
    if (read.failed) return {};
    for (const char* tag : {"Encoder", "CameraModelName", "Model", "Make"}) {
        std::string value = printed(read, tag);
        if (!value.empty() && !(std::string_view(tag) == "Encoder" && DeviceText::isMuxerName(value))) return value;
    }
    return {};
}

std::string ExifToolCache::make(const std::string& path) const {
    const Read read = readOf(path);
    return read.failed ? std::string() : printed(read, "Make");
}

std::string ExifToolCache::stillSerial(const std::string& path) const {
    const Read read = readOf(path);
    return read.failed ? std::string() : printed(read, "SerialNumber");
}

std::string ExifToolCache::stillModelBlob(const std::string& path) const {
    const Read read = readOf(path);
    if (read.failed) return {};
    // One line per tag present, in the order asked, the whole trimmed.
    std::string lines;
    bool first = true;
    for (const char* tag : {"ProductName", "UniqueCameraModel", "Model", "Make"}) {
        const JSONValue* v = read.record.get(tag);
        if (v == nullptr) continue;
        if (!first) lines += '\n';
        lines += ExifToolJSON::printedText(*v);
        first = false;
    }
    return DeviceText::trimmed(lines);
}

std::vector<StillRecord> ExifToolCache::stillsBatch(const std::vector<std::string>& paths) const {
    prefetch(paths);
    std::vector<StillRecord> out;
    out.reserve(paths.size());
    for (const std::string& path : paths) {
        const Read read = readOf(path);
        if (read.listed) out.push_back(ExifToolJSON::still(read.record));
    }
    return out;
}

void ExifToolCache::noteWritten(const std::string& path,
                                const std::vector<std::pair<std::string, std::string>>& assigned) const {
    const std::optional<Stamp> stamp = stampOf(path);
    std::lock_guard<std::mutex> guard(lock_);
    Entry* const e = entryOf(path);
    if (e == nullptr) return;
    if (!stamp || !e->hasRead || e->failed) {
        erase(path);
        return;
    }
    Entry& entry = *e;
    JSONObject record = unpacked(entry.record);
    // A file that carried no serial anywhere, its embedded stream included,
    // reads with "-ee" as the one serial written into it.
    const bool serialless = entry.hasEmbedded && entry.embedded.empty() && record.get("SerialNumber") == nullptr;
    for (const auto& [assignment, value] : assigned) {
        const std::size_t colon = assignment.rfind(':');
        std::string tag = colon == std::string::npos ? assignment : assignment.substr(colon + 1);
        if (!tag.empty() && tag.back() == '#') tag.pop_back();
        // An assignment of the copyright names it by its other names.
        if (tag == "Copyright") tag = "Rights";
        if (std::find(readTagNames().begin(), readTagNames().end(), tag) == readTagNames().end()) continue;
        record.set(tag, value);
        // The serial of the embedded stream may read otherwise now.
        if (tag == "SerialNumber") {
            if (serialless && !DeviceText::trimmed(value).empty()) {
                entry.embedded = DeviceText::trimmed(value);
            } else {
                entry.hasEmbedded = false;
                entry.embedded = std::string();
            }
        }
    }
    entry.stamp = *stamp;
    entry.record = packed(record);
}

std::optional<JSONObject> ExifToolCache::record(const std::string& path) const {
    const std::optional<Stamp> stamp = stampOf(path);
    if (!stamp) return std::nullopt;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const Entry* e = entryOf(path);
        if (e == nullptr || !(e->stamp == *stamp) || !e->hasRead || !e->listed)
            return std::nullopt;
    }
    return readOf(path).record;
}

std::optional<bool> ExifToolCache::carriesRights(const std::string& path) const {
    const Read read = readOf(path);
    if (read.failed) return std::nullopt;
    const JSONValue* v = read.record.get("Rights");
    if (v == nullptr || v->isNull()) return false;
    // Perl's truth, as exiftool's condition applies it to the text: "" and
    // "0" are false, every other text ("0.0", " ") is true. The JSON gives
    // the text "0" as the number 0.
    if (const std::string* text = v->stringValue()) return !(text->empty() || *text == "0");
    if (v->isInt()) return v->intValue() != 0;
    return true;
}

}  // namespace ferrow
