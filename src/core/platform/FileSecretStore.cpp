/*
 * Keeps secrets in a two-level JSON object inside a private file. Both writers go through
 * `prepare` first, so the file exists with its narrow mode before JSONFileStore updates it. Reads
 * skip that step and take the file as it stands.
 */
#include "platform/FileSecretStore.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "foundation/JSONFileStore.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow {

namespace {
constexpr mode_t kOwnerOnly = 0600;
}

bool FileSecretStore::prepare() const {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    auto created = SafeWrite::createExclusive(file_, "{}", kOwnerOnly);
    // EEXIST is the ordinary case of a file made earlier, which the checks below then examine.
    if (!created && created.error().code != EEXIST) return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path is refused like a folder or
    // device.
    if (::lstat(file_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & 07777) != kOwnerOnly && ::chmod(file_.c_str(), kOwnerOnly) != 0) return false;
    return true;
}

std::optional<std::string> FileSecretStore::get(std::string_view service, std::string_view account) {
    const JSONObject all = JSONFileStore(file_).load();
    const auto items = all.getObject(service);
    if (!items) return std::nullopt;
    return items->getString(account);
}

bool FileSecretStore::set(std::string_view service, std::string_view account, std::string_view secret) {
    if (!prepare()) return false;
    return JSONFileStore(file_).update([&](JSONObject& all) {
        // Starts from the service's stored accounts, since the `set` below replaces its whole
        // object.
        JSONObject items = all.getObject(service).value_or(JSONObject{});
        items.set(account, JSONValue(secret));
        all.set(service, JSONValue(std::move(items)));
    }).ok();
}

Result<void> FileSecretStore::remove(std::string_view service, std::string_view account) {
    // An absent secret counts as removed, without creating a file.
    if (!get(service, account)) return {};
    if (!prepare()) return Error{0, "the secrets file " + file_.string() + " cannot be used"};
    return JSONFileStore(file_).update([&](JSONObject& all) {
        auto items = all.getObject(service);
        // Looked up anew, as the file may have changed since `get` read it.
        if (!items) return;
        items->remove(account);
        if (items->empty()) {
            all.remove(service);
        } else {
            all.set(service, JSONValue(std::move(*items)));
        }
    });
}

}  // namespace ferrow
