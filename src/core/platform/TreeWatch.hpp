#pragma once
// A watch over a folder and every folder below it, kept from its start until
// it is let go: it tells which entries below it were written to, had their
// attributes or times set, were moved, replaced or deleted since it began,
// by any process of this computer, on every file system the kernel reports
// such changes of (FAT and exFAT through FUSE among them). A watch that
// lost track (a folder it could not watch, more changes at once than the
// kernel keeps, the file system unmounted, the folder itself moved or
// deleted) is no longer intact: from then on nothing below it can be taken
// as unchanged on its word. An unmount alone marks nothing as changed: a
// card taken out and put back may hold the same bytes, which only reading
// them again can tell. Links are not followed.

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace ferrow {

class TreeWatch {
public:
    // Starts watching `folder` and every folder below it.
    explicit TreeWatch(const std::filesystem::path& folder);
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    // True while every folder of the tree is watched and no change was lost.
    bool intact() const;
    // True when the entry at `relative` (below the folder, parts joined by
    // "/"), or a folder on its way, changed since the watch began. Every
    // change made before the call is counted.
    bool changed(const std::string& relative) const;

private:
    void add(const std::filesystem::path& folder, const std::string& relative);
    // Takes in every change the kernel has reported so far.
    void drain() const;

    int fd_ = -1;
    mutable std::mutex lock_;
    mutable bool intact_ = true;
    std::map<int, std::string> folders_;       // watch → folder below the root ("" the root)
    mutable std::set<std::string> changed_;     // entries that changed, below the root
    mutable std::set<int> unmounted_;           // watches whose file system left
};

}  // namespace ferrow
