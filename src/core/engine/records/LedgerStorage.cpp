/*
 * Reads and rewrites ledger files as whole maps. The writers, update() and adoptLegacy(), hold the
 * file's lock from the read to the rewrite, so that a change made by another holder in between is
 * not lost. load() and fault() only read: the first turns every failure into an empty map, the
 * second tells the failures apart. update() must tell them apart too, since writing a map built
 * from a failed read would erase the stored entries.
 */
#include "engine/records/LedgerStorage.hpp"

#include <mutex>
#include <system_error>
#include <string>

#include "foundation/FileLocks.hpp"
#include "foundation/UnicodeText.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow::LedgerStorage {

namespace {

std::optional<OrderedStringMap> readMap(const std::filesystem::path& file) {
    const SafeWrite::FileRead read = SafeWrite::readFile(file);
    // Missing and unreadable become the same result here, which suits callers that do not go on to
    // write a fresh map.
    if (read.status != SafeWrite::ReadStatus::ok) return std::nullopt;
    return OrderedStringMap::decode(read.bytes);
}

}  // namespace

OrderedStringMap load(const std::filesystem::path& file) {
    auto map = readMap(file);
    return map ? std::move(*map) : OrderedStringMap{};
}

std::optional<std::string> fault(const std::filesystem::path& file) {
    const SafeWrite::FileRead read = SafeWrite::readFile(file);
    if (read.status == SafeWrite::ReadStatus::missing) return std::nullopt;
    if (read.status == SafeWrite::ReadStatus::failed)
        return "could not be read (" + std::generic_category().message(read.error) + ")";
    if (!OrderedStringMap::decode(read.bytes)) return std::string("is damaged");
    return std::nullopt;
}

bool update(const std::filesystem::path& file, const std::function<bool(OrderedStringMap&)>& change,
            const Note& note) {
    const auto tell = [&](const std::string& sentence) {
        if (note) note(sentence);
    };
    // Held until return, so it covers the read, the copy set aside, `change` and the rewrite. The
    // mutex is recursive: a thread that already holds it can enter again.
    std::lock_guard<std::recursive_mutex> guard(FileLocks::lock(file));
    // One read serves both the corruption test and the load.
    const SafeWrite::FileRead read = SafeWrite::readFile(file);
    if (read.status == SafeWrite::ReadStatus::failed) {
        std::error_code ec;
        // The link test only picks the wording; both branches refuse the update.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) {
            tell("Ledger ✗ — " + file.string() +
                 " is a symbolic link; it is left as it is and nothing is recorded through it.");
        } else {
            tell("Ledger ✗ — " + file.string() + " could not be read (" +
                 std::generic_category().message(read.error) + "); it is left as it is.");
        }
        return false;
    }
    OrderedStringMap map;
    if (read.status == SafeWrite::ReadStatus::ok) {
        // Three cases go on with an empty map: a missing file, a file of zero bytes, which fails
        // to decode but has nothing worth keeping, and a damaged file once its copy exists.
        if (auto decoded = OrderedStringMap::decode(read.bytes)) {
            map = std::move(*decoded);
        } else if (!read.bytes.empty()) {
            auto copy = SafeWrite::setAside(file, read.bytes);
            if (!copy) {
                tell("Ledger ✗ — " + file.string() + " is damaged and no copy of it could be set aside; " +
                     "it is left as it is.");
                return false;
            }
            tell("Ledger — " + file.filename().string() + " was damaged: set aside as " + copy.value().string() +
                 "; a new one is started, and folders it recorded count as not uploaded.");
        }
    }
    // A callback that declines counts as success: the file already is as the caller wants it, so
    // nothing is written.
    if (!change(map)) return true;
    return SafeWrite::atomic(map.encodedIndent2(), file).ok();
}

int adoptLegacy(const std::filesystem::path& file, std::string_view destination) {
    if (destination.empty()) return 0;
    std::lock_guard<std::recursive_mutex> guard(FileLocks::lock(file));
    auto loaded = readMap(file);
    if (!loaded) return 0;  // missing, unreadable or malformed: left untouched
    OrderedStringMap& map = *loaded;
    int added = 0;
    // A copy, because map.set() appends to the very list that keys() refers to, and growth would
    // invalidate the loop's iterators.
    const std::vector<std::string> keys = map.keys();  // the loop appends
    for (const auto& key : keys) {
        if (key.find(kScopeTag) != std::string::npos) continue;
        std::string scoped = key;
        scoped += kScopeTag;
        scoped += destination;
        // An entry already recorded for the destination keeps its own fingerprint. Adopting
        // "A/DCIM" into "nas" adds "A/DCIM@d:nas" once; a second run finds it here and adds 0.
        if (map.contains(scoped)) continue;
        map.set(scoped, *map.find(key));
        ++added;
    }
    // Keys that never reached the file were not adopted.
    if (added > 0 && !SafeWrite::atomic(map.encodedIndent2(), file)) return 0;
    return added;
}

}  // namespace ferrow::LedgerStorage
