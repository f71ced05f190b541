#pragma once
// The live shipping of one card run: each new JSON-lines record is posted to
// the log server on a serial background queue, in writing order, without
// ever making the writer wait. What was delivered is remembered, so that the
// end-of-run batch sends only the rest. Three failed posts in a row pause
// live posting for 60 s; records written meanwhile go out with the batch.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/HTTPPosting.hpp"
#include "foundation/SerialQueue.hpp"

namespace ferrow {

class LiveShipped {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Now = std::function<TimePoint()>;

    static constexpr int failuresBeforePause = 3;
    static constexpr std::chrono::seconds pause{60};

    explicit LiveShipped(Now now = [] { return std::chrono::system_clock::now(); });

    // Where live posts go: the ingest URL, the request headers (with the
    // content type) and the poster.
    void configure(std::string url, std::map<std::string, std::string> headers, std::shared_ptr<HTTPPosting> http);

    // Queues one live post of the record text as the session wrote it.
    void ship(std::string recordText);
    // Waits until every post queued so far has finished.
    void drain();
    // The record texts delivered live.
    std::set<std::string> lines() const;

private:
    // Everything the queued posts touch; they hold it, so that posts still
    // queued when the run lets go of this object finish safely.
    struct State {
        Now now;
        mutable std::mutex lock;  // guards lines
        std::set<std::string> lines;
        // Touched on the queue only.
        int failures = 0;
        TimePoint pausedUntil = TimePoint::min();
        std::string url;
        std::map<std::string, std::string> headers;
        std::shared_ptr<HTTPPosting> http;

        void postOne(const std::string& recordText);
    };

    std::shared_ptr<State> state_;
    SerialQueue queue_{"live-ship"};
};

}  // namespace ferrow
