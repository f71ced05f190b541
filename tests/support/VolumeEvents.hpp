#pragma once
// What a volume monitor told a test, gathered from its own thread.

#include <mutex>
#include <string>
#include <vector>

#include "platform/VolumeMonitor.hpp"

namespace ferrow::test {

struct VolumeEvents {
    std::mutex lock;
    std::vector<std::string> added, removed, notes;

    // A copy of one list, taken under the lock.
    std::vector<std::string> of(std::vector<std::string> VolumeEvents::*list) {
        std::lock_guard<std::mutex> g(lock);
        return this->*list;
    }

    // Sets the monitor's callbacks to add to these lists.
    void follow(VolumeMonitor& monitor) {
        monitor.onNew = [this](const std::string& v) { add(added, v); };
        monitor.onRemoved = [this](const std::string& v) { add(removed, v); };
        monitor.onNote = [this](const std::string& v) { add(notes, v); };
    }

private:
    void add(std::vector<std::string>& list, const std::string& v) {
        std::lock_guard<std::mutex> g(lock);
        list.push_back(v);
    }
};

}  // namespace ferrow::test
