/*
 * Makes a function that posts work to the main queue; the owner's token is checked when the work
 * runs, not when it is posted.
 */
#include "app/base/MainWhileAlive.hpp"

namespace ferrow {

MainWhileAlive::Post MainWhileAlive::poster() const {
    std::weak_ptr<bool> alive = alive_;
    MainQueue* queue = &main_;
    return [alive, queue](std::function<void()> work) {
        queue->post([alive, work = std::move(work)] {
            if (alive.lock()) work();
        });
    };
}

}  // namespace ferrow
