#pragma once
// The notice a model gives when what it holds has changed: the views that
// show the model listen, and draw again on it instead of looking at the
// model on a timer. A model raises it from each of its named actions. Main
// thread only, like the models.
//
// A listener is held by its Listening: when that goes (with the view that
// holds it), the listener is never called again, even from a notice under
// way. Either may outlive the other.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace ferrow {

class Changed {
public:
    using Listener = std::function<void()>;

    class Listening {
    public:
        Listening() = default;
        Listening(Listening&& other) noexcept = default;
        Listening& operator=(Listening&& other) noexcept;
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;
        ~Listening();

    private:
        friend class Changed;
        struct Listeners;
        Listening(std::weak_ptr<Listeners> listeners, std::uint64_t id) : listeners_(std::move(listeners)), id_(id) {}
        void stop();
        std::weak_ptr<Listeners> listeners_;
        std::uint64_t id_ = 0;
    };

    Changed();
    Changed(const Changed&) = delete;
    Changed& operator=(const Changed&) = delete;

    // Calls `listener` after every notice from now on, while the returned
    // Listening lives. Listening does not change the model, hence const.
    [[nodiscard]] Listening listen(Listener listener) const;

    // Tells every listener that the model changed.
    void notify() const;

    // Notifies when it goes: an action takes one first, so that the notice
    // follows the change whichever way the action returns.
    class Notice {
    public:
        explicit Notice(const Changed& changed) : changed_(changed) {}
        Notice(const Notice&) = delete;
        Notice& operator=(const Notice&) = delete;
        ~Notice() { changed_.notify(); }

    private:
        const Changed& changed_;
    };
    [[nodiscard]] Notice notice() const { return Notice(*this); }

    // `then` followed by a notice (nothing when `then` is empty): for what
    // background work brings back to change the model.
    [[nodiscard]] std::function<void()> noticing(std::function<void()> then) const;

private:
    std::shared_ptr<Listening::Listeners> listeners_;
};

}  // namespace ferrow
