#pragma once
// The process-wide notes of volume renames and ejects that this app started
// itself, so that the admission controller does not take a card it just
// renamed for a new card, and can tell an eject of its own from a card being
// pulled out. Names are compared in upper case.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace ferrow {

class RenameGuard {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;

    explicit RenameGuard(Now now = [] { return std::chrono::steady_clock::now(); });
    RenameGuard(const RenameGuard&) = delete;
    RenameGuard& operator=(const RenameGuard&) = delete;

    // The one guard of the process.
    static RenameGuard& shared();

    // Notes a rename of a volume to `name`, now.
    void expect(std::string_view name);
    // Notes an eject of the volume `name`, now.
    void expectEject(std::string_view name);

    // Drops every rename note older than `window` seconds, then tells whether
    // a rename to this name was noted within it. A match stays noted.
    bool isExpected(std::string_view name, double window);
    // The same over the eject notes.
    bool ejectWasOurs(std::string_view name, double window);

    // The name as the notes key it: upper-cased (Unicode).
    static std::string key(std::string_view name);

private:
    bool matchWithin(std::map<std::string, TimePoint>& notes, std::string_view name, double window);

    Now now_;
    std::mutex lock_;
    std::map<std::string, TimePoint> names_;
    std::map<std::string, TimePoint> ejects_;
};

}  // namespace ferrow
