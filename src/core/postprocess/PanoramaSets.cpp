// Panorama sets: finding them, the figures derived from a set, its previews,
// and the markers and claim kept inside it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "foundation/ASCII.hpp"
#include "foundation/Clock.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/UnicodeText.hpp"
#include "foundation/SafeWrite.hpp"
#include "postprocess/PanoramaQueue.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

bool endsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool isHidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

void scanInto(const std::string& folder, std::vector<std::string>& out) {
    for (const auto& entry : FileWalk::children(folder)) {
        if (!entry.isDir || isHidden(entry.name)) continue;  // links are never followed
        const std::string path = folder + "/" + entry.name;
        if (PanoVolo::isPanFolderName(entry.name)) {
            out.push_back(path);
            continue;
        }
        if (endsWith(entry.name, "_previews") || endsWith(entry.name, "-hyp")) continue;
        scanInto(path, out);
    }
}

std::vector<std::string> entryNames(const fs::path& folder, bool& listed) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    listed = !ec;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// One marker value, compact.
void appendCompact(std::string& out, const JSONValue& value) {
    if (const auto* array = value.arrayValue()) {
        out += '[';
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (i) out += ',';
            appendCompact(out, (*array)[i]);
        }
        out += ']';
    } else if (const auto* object = value.objectValue()) {
        auto items = object->items;
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out += ',';
            UnicodeText::appendJSONString(out, items[i].first);
            out += ':';
            appendCompact(out, items[i].second);
        }
        out += '}';
    } else {
        out += value.dumps();
    }
}

std::string machineName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace

std::vector<std::string> PanoramaQueue::scan(const fs::path& root) {
    std::vector<std::string> out;
    std::string top = root.string();
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    scanInto(top, out);
    std::sort(out.begin(), out.end());
    return out;
}

int PanoramaQueue::tileCount(const fs::path& set) {
    bool listed = false;
    int count = 0;
    for (const auto& name : entryNames(set, listed))
        if (!isHidden(name) && !endsWith(name, "_previews")) ++count;
    return count;
}

long long PanoramaQueue::inputBytes(const fs::path& set) {
    bool listed = false;
    long long total = 0;
    for (const auto& name : entryNames(set, listed)) {
        if (isHidden(name)) continue;
        struct stat st {};
        if (::lstat((set / name).c_str(), &st) == 0) total += static_cast<long long>(st.st_size);
    }
    return total;
}

std::optional<fs::path> PanoramaQueue::previewFile(const std::string& setPath, const std::string& projection) const {
    const fs::path set(setPath);
    const fs::path folder = set.parent_path() / (set.filename().string() + "_previews") / projection;
    bool listed = false;
    auto names = entryNames(folder, listed);
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        if (!isHidden(name) && endsWith(ASCII::lowercased(name), ".jpg")) return folder / name;
    return std::nullopt;
}

std::vector<std::string> PanoramaQueue::projectionsFor(const std::string& setPath) const {
    return projectionsFor(tileCount(fs::path(setPath)));
}

std::vector<std::string> PanoramaQueue::projectionsFor(int tiles) const {
    if (tiles > limits.stereoOverTiles) return {std::string(PanoVolo::stereographic)};
    return projections;
}

int PanoramaQueue::failedAttempts(const fs::path& set) const {
    const auto read = SafeWrite::readFile(set / markerFailed);
    if (read.status != SafeWrite::ReadStatus::ok) return 0;
    const auto object = parseJSONObject(read.bytes);
    if (!object) return 0;
    const auto attempts = object->getInt("attempts");
    if (!attempts) return 1;
    return static_cast<int>(std::clamp<std::int64_t>(*attempts, INT_MIN, INT_MAX));
}

void PanoramaQueue::writeMarker(const fs::path& set, std::string_view marker, JSONObject entries) {
    entries.set("host", thisHost());
    entries.set("time", Clock::format("yyyy-MM-dd'T'HH:mm:ss'Z'", Clock::Zone::utc, now()));
    std::string text;
    appendCompact(text, JSONValue(std::move(entries)));
    text += '\n';
    // Written whole beside its final name and renamed over it, as every
    // store is: a reader never sees half a marker, and a link in its place
    // is replaced, never followed. A write that fails is of no consequence
    // to the footage, but the set may be rendered (or retried) again: said.
    if (const Result<void> written = SafeWrite::atomic(text, set / marker); !written) {
        say("PANORAMA \u26a0 " + set.filename().string() + ": could not write " + std::string(marker) + " (" +
            written.error().message + ")");
    }
}

std::string PanoramaQueue::thisHost() const { return hostName ? hostName() : machineName(); }

bool PanoramaQueue::claimIsOurs(const fs::path& set) const {
    const auto read = SafeWrite::readFile(set / markerClaim / "owner.json");
    if (read.status != SafeWrite::ReadStatus::ok || read.bytes.find("ferrow") == std::string::npos) return false;
    // A library may be shared between machines: a claim that names another
    // host is that machine's, whatever runs here. A claim without a host
    // (written by an older release) is ours.
    const auto owner = parseJSONObject(read.bytes);
    const auto host = owner ? owner->getString("host") : std::nullopt;
    return !host || *host == thisHost();
}

bool PanoramaQueue::claim(const fs::path& set) {
    const fs::path folder = set / markerClaim;
    auto take = [&] {
        if (::mkdir(folder.c_str(), 0755) != 0) return false;
        std::string owner;
        appendCompact(owner, JSONValue(JSONObject{{"host", thisHost()}, {"role", "ferrow"}}));
        // Without its owner file the claim is still ours for this run, but a
        // leftover of it would look like another renderer's: said.
        if (const Result<void> written = SafeWrite::atomic(owner, folder / "owner.json"); !written) {
            say("PANORAMA \u26a0 " + set.filename().string() + ": could not write the claim's owner file (" +
                written.error().message + ")");
        }
        return true;
    };
    if (take()) return true;
    std::error_code ec;
    if (claimIsOurs(set) && renderersRunning() == 0) {
        // Our own leftover from a run that ended without removing it.
        fs::remove_all(folder, ec);
        if (take()) return true;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    const auto modified = TimePoint(std::chrono::seconds(st.st_mtim.tv_sec));
    const double age = std::chrono::duration<double>(now() - modified).count();
    if (age > limits.claimStale) {
        fs::remove_all(folder, ec);
        return take();
    }
    return false;
}

}  // namespace ferrow
