/*
 * Collects volume names from a directory and runs such listings through a time-bounded call. Each
 * newly constructed guard draws its own key, which ties its scans to its busy state.
 */
#include "platform/VolumeScan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>

#include "foundation/BoundedCall.hpp"

namespace ferrow::VolumeScan {

Names list(const std::string& volumesDir) {
    Names names;
    DIR* dir = ::opendir(volumesDir.c_str());
    if (!dir) return names;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        if (e->d_type == DT_DIR) {
            names.insert(name);
        } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            // DT_UNKNOWN means the file system gave no entry type; stat settles it and follows
            // links, so a dangling link is left out.
            struct stat st {};
            std::string path = volumesDir + "/" + name;
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.insert(name);
        }
    }
    ::closedir(dir);
    return names;
}

Guarded::Guarded(Lister lister, double timeout)
    : key_([] {
          static std::atomic<unsigned long long> next{0};
          return "volume-scan " + std::to_string(++next);
      }()),
      lister_(std::move(lister)),
      timeout_(timeout) {}

bool Guarded::busy() const { return BoundedCall::busy(key_); }

std::optional<Names> Guarded::operator()() const {
    // The call captures its own copy of the lister, so a late one never reaches back into this
    // object.
    return BoundedCall::value<Names>(timeout_, "vol-scan-probe", key_,
                                     [lister = lister_] { return lister ? lister() : Names{}; });
}

}  // namespace ferrow::VolumeScan
