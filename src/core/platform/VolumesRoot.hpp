#pragma once
// The one place that decides where removable volumes are mounted: /Volumes
// on macOS; on Linux the folders udisks mounts into, /run/media/<user>
// (Fedora, Arch, openSUSE) and /media/<user> (Debian, Ubuntu). udisks
// creates its folder only at the first mount after boot, so the roots are
// looked up again at every use, never fixed at start. Tests point it at a
// folder of their own.

#include <optional>
#include <string>
#include <vector>

namespace ferrow::VolumesRoot {

// Every volumes root in effect: the override alone when one is set, else the
// platform's own (on Linux both udisks folders, whether they exist yet or
// not). None ends in "/".
std::vector<std::string> roots();

// The Linux roots under `base` ("" for the real ones) for `user`:
// base/run/media/<user>, then base/media/<user>.
std::vector<std::string> linuxRoots(const std::string& base, const std::string& user);

// The one root a new volume would be looked for in now: the override when
// set, else the first platform root that exists (the last one when none
// does). Never ends in "/".
std::string path();

// That root of the platform's own, ignoring any override.
std::string platformDefault();

// True when `mountPoint` lies inside one of the roots (a root itself is not
// a volume).
bool contains(const std::string& mountPoint);

// Sets (or, with none, clears) the process-wide override.
void setOverride(std::optional<std::string> root);

// Sets the override for the lifetime of the object and restores the
// previous one afterwards.
class ScopedOverride {
public:
    explicit ScopedOverride(std::string root);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace ferrow::VolumesRoot
