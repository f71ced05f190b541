#pragma once
// The one place that decides where removable volumes are mounted: /Volumes
// on macOS; on Linux the folder udisks mounts into, /run/media/<user> where
// that exists, else /media/<user>. Tests point it at a folder of their own.

#include <optional>
#include <string>

namespace ferrow::VolumesRoot {

// The volumes root in effect: the override when one is set, else the
// platform's own. Never ends in "/".
std::string path();

// The platform's own volumes root, ignoring any override.
std::string platformDefault();

// True when `mountPoint` lies inside the volumes root (the root itself is
// not a volume).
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
