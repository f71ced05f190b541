/*
 * Flattens a stat structure into fixed-width integers that compare field by field. Seconds are
 * widened to 64 bits before the multiplication, so 2 seconds and 5 nanoseconds become 2000000005
 * even where time_t is narrower.
 */
#include "foundation/FileIdentity.hpp"

#include <sys/stat.h>

namespace ferrow {

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return of(st);
}

FileIdentity FileIdentity::of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
}

}  // namespace ferrow
