#pragma once
// A Bool behind a mutex: whether a session's run is active.

#include <mutex>

namespace ferrow {

class RunningFlag {
public:
    bool get() const {
        std::lock_guard<std::mutex> guard(l_);
        return v_;
    }
    void set(bool value) {
        std::lock_guard<std::mutex> guard(l_);
        v_ = value;
    }

private:
    mutable std::mutex l_;
    bool v_ = false;
};

}  // namespace ferrow
