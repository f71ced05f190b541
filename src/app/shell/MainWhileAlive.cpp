/*
 * Posts work to the main queue together with a weak pointer, so work that arrives after the flag
 * has gone is skipped.
 */
#include "app/shell/MainWhileAlive.hpp"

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

// An empty follow-up posts nothing. Without a background runner the task runs at once on the
// calling thread.
void MainWhileAlive::inBackground(const Background& background, std::function<std::function<void()>()> work) const {
    auto task = [post = poster(), work = std::move(work)] {
        auto then = work();
        if (then) post(std::move(then));
    };
    if (background) background(std::move(task));
    else task();
}

}  // namespace ferrow
