#pragma once

// Work that other threads hand to an object of the main thread: posted to
// the main queue, and run there only while its owner still exists. (Work the
// object itself sends off the main thread goes through BackgroundWork.)

#include <functional>
#include <memory>

#include "app/base/MainQueue.hpp"

namespace ferrow {

class MainWhileAlive {
public:
    using Post = std::function<void(std::function<void()>)>;

    explicit MainWhileAlive(MainQueue& main) : main_(main) {}

    // From now on nothing posted runs; the owner calls it first when it goes.
    void end() { alive_.reset(); }
    // Expires when the owner goes, for checks of its own.
    [[nodiscard]] std::weak_ptr<const bool> watch() const { return alive_; }

    // Posts to the main queue; the work runs only if the owner is still there.
    [[nodiscard]] Post poster() const;

private:
    MainQueue& main_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ferrow
