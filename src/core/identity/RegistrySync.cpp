#include "identity/RegistrySync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include "destinations/UploadConfig.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/PathComponent.hpp"
#include "foundation/SafeWrite.hpp"
#include "foundation/UTF8.hpp"
#include "identity/FleetRegistryStore.hpp"

namespace ferrow {

namespace fs = std::filesystem;

namespace {

// Seconds since the epoch of a stamp of the UTC form.
std::optional<std::int64_t> stampSeconds(std::string_view text) {
    if (!RegistrySync::isStamp(text)) return std::nullopt;
    auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    std::tm tm{};
    tm.tm_year = number(0, 4) - 1900;
    tm.tm_mon = number(5, 2) - 1;
    tm.tm_mday = number(8, 2);
    tm.tm_hour = number(11, 2);
    tm.tm_min = number(14, 2);
    tm.tm_sec = number(17, 2);
    return static_cast<std::int64_t>(::timegm(&tm));
}

// A stamp of the UTC form no later than one day after `now`.
bool acceptableStamp(std::string_view stamp, const std::optional<std::int64_t>& now) {
    const auto seconds = stampSeconds(stamp);
    if (!seconds) return false;
    return !now || *seconds <= *now + 24 * 3600;
}

// "code.number": a shortcode of 2 to 6 lower-case letters or digits, a full
// stop, decimal digits.
bool isUnitID(std::string_view unit) {
    const auto dot = unit.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot > 6 || dot + 1 == unit.size()) return false;
    const auto code = unit.substr(0, dot);
    const auto number = unit.substr(dot + 1);
    return std::all_of(code.begin(), code.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }) &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Writes through "." + name + ".tmp" in the same folder, then replaces the
// file in one step.
bool writeReplacing(const fs::path& folder, const std::string& name, std::string_view text) {
    const fs::path temp = folder / ("." + name + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = SafeWrite::writeAll(fd, text).ok() && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), (folder / name).c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

RegistrySync::RegistrySync(fs::path dir, std::string host, FleetRegistry::LogSink log)
    : dir_(std::move(dir)), host_(std::move(host)), log_(std::move(log)) {}

std::optional<fs::path> RegistrySync::dir(const UploadConfig& config) {
    if (config.method != UploadMethod::localFolder || config.localPath.empty()) return std::nullopt;
    return fs::path(config.localPath) / std::string(folderName);
}

std::string RegistrySync::safeHost(std::string_view host) { return PathComponent::lettersAndNumbers(host, "-."); }

bool RegistrySync::isStamp(std::string_view text) {
    static constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != pattern[i]) return false;
    }
    return true;
}

std::string RegistrySync::State::render() const {
    JSONArray keyArray;
    for (const auto& row : keys) keyArray.emplace_back(row.toJSON());
    JSONArray metaArray;
    for (const auto& row : meta) metaArray.emplace_back(row.toJSON());
    const JSONObject root{{"host", JSONValue(host)},
                          {"keys", JSONValue(std::move(keyArray))},
                          {"meta", JSONValue(std::move(metaArray))},
                          {"pilot", JSONValue(pilot)},
                          {"version", JSONValue(version)},
                          {"written", JSONValue(written)}};
    return root.dumps(2);
}

std::optional<RegistrySync::State> RegistrySync::State::decode(std::string_view bytes) {
    const std::optional<JSONValue> parsed = JSONValue::parse(bytes);
    if (!parsed) return std::nullopt;
    const JSONObject* root = parsed->objectValue();
    if (!root) return std::nullopt;
    const JSONValue* version = root->get("version");
    const JSONValue* host = root->get("host");
    const JSONValue* pilot = root->get("pilot");
    const JSONValue* written = root->get("written");
    const JSONValue* keys = root->get("keys");
    const JSONValue* meta = root->get("meta");
    if (!version || !version->intValue() || !host || !host->stringValue() || !pilot || !pilot->stringValue() ||
        !written || !written->stringValue() || !keys || !keys->arrayValue() || !meta || !meta->arrayValue())
        return std::nullopt;
    State state;
    state.version = *version->intValue();
    state.host = *host->stringValue();
    state.pilot = *pilot->stringValue();
    state.written = *written->stringValue();
    for (const JSONValue& row : *keys->arrayValue()) {
        auto decoded = RegistryDB::KeyRow::fromJSON(row);
        if (!decoded) return std::nullopt;
        state.keys.push_back(std::move(*decoded));
    }
    for (const JSONValue& row : *meta->arrayValue()) {
        auto decoded = RegistryDB::MetaRow::fromJSON(row);
        if (!decoded) return std::nullopt;
        state.meta.push_back(std::move(*decoded));
    }
    return state;
}

bool RegistrySync::publish(const RegistryDB& db, const std::string& pilotID, const std::string& now) const {
    std::error_code ec;
    if (!fs::is_directory(dir_.parent_path(), ec)) return false;
    const fs::path stateDir = dir_ / "state";
    const fs::path exportDir = dir_ / "export";
    fs::create_directories(stateDir, ec);
    if (ec || !fs::is_directory(stateDir, ec)) return false;
    fs::create_directories(exportDir, ec);
    if (ec || !fs::is_directory(exportDir, ec)) return false;

    State state;
    state.host = host_;
    state.pilot = pilotID;
    state.written = now;
    state.keys = db.keyRows();
    state.meta = db.metaRows();
    const auto keyCount = static_cast<std::int64_t>(state.keys.size());
    if (!writeReplacing(stateDir, stateFileName(), state.render())) return false;
    if (!writeReplacing(exportDir, "fleet-registry.zsh", db.exportZsh(now))) return false;
    if (!writeReplacing(exportDir, "fleet-registry-meta.json", db.exportMetaJSON())) return false;
    const JSONObject info{{"host", JSONValue(host_)},
                          {"keys", JSONValue(keyCount)},
                          {"pilot", JSONValue(pilotID)},
                          {"version", JSONValue(1)},
                          {"written", JSONValue(now)}};
    return writeReplacing(exportDir, "export.json", info.dumps(2));
}

int RegistrySync::merge(RegistryDB& db, const std::string& now, std::stop_token stop) const {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir_ / "state", ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) return 0;
    std::sort(names.begin(), names.end());

    const std::optional<std::int64_t> nowSeconds = stampSeconds(now);
    const std::string own = stateFileName();
    int count = 0;
    for (const std::string& name : names) {
        if (stop.stop_requested()) break;
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0 || name == own) continue;
        const fs::path file = dir_ / "state" / name;
        if (const auto size = fs::file_size(file, ec); !ec && size > maxStateBytes) {
            FleetRegistry::emit(log_, "Fleet sharing: " + name + " is larger than 4 MiB \u2014 skipped");
            continue;
        }
        const SafeWrite::FileRead read = SafeWrite::readFile(file);
        if (read.status != SafeWrite::ReadStatus::ok || read.bytes.size() > maxStateBytes) continue;
        // Read leniently, a damaged byte would become U+FFFD inside a key or
        // a serial and be merged as a row no machine ever wrote.
        if (!utf8::isValid(read.bytes)) {
            FleetRegistry::emit(log_, "Fleet sharing: " + name + " is not valid UTF-8 \u2014 skipped");
            continue;
        }
        const std::optional<State> state = State::decode(read.bytes);
        if (!state || state->version != 1) continue;

        for (const RegistryDB::KeyRow& row : state->keys) {
            if (stop.stop_requested()) return count;
            if (FleetRegistryStore::validate(row.key, row.code, row.fleetID, row.description, row.lane)) continue;
            if (!acceptableStamp(row.updatedAt, nowSeconds) || !FleetRegistry::isZshSafe(row.updatedBy)) continue;
            const RegistryEntry entry{row.code, row.fleetID, row.description, row.lane};
            if (db.setKey(row.key, entry, row.updatedAt, row.updatedBy, true)) ++count;
        }
        for (const RegistryDB::MetaRow& row : state->meta) {
            if (stop.stop_requested()) return count;
            if (row.meta.validate() || !isUnitID(row.unit)) continue;
            if (!acceptableStamp(row.updatedAt, nowSeconds) || !FleetRegistry::isZshSafe(row.updatedBy)) continue;
            if (db.setMeta(row.unit, row.meta, row.updatedAt, row.updatedBy, true)) ++count;
        }
    }
    return count;
}

}  // namespace ferrow
