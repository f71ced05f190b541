#pragma once
// One question of a card run waiting for the pilot. The run's thread blocks
// in wait(); the main thread shows it (markShown) and answers it (complete).
// The first of an answer and the give-up in wait() wins.

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cards/NameCardRequest.hpp"
#include "cards/NameDeviceRequest.hpp"
#include "cards/SlowLinkRequest.hpp"
#include "engine/shared/StagingCandidate.hpp"
#include "engine/discovery/DerivativeCandidate.hpp"
#include "identity/NewSerialEvidence.hpp"

namespace ferrow {

class DialogRequest {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;

    struct Mission {
        std::map<std::string, std::string> hint;
    };
    struct AlreadyUploaded {
        std::string card;
        int count = 0;
    };
    struct NewSerial {
        std::string card;
        NewSerialEvidence evidence;
    };
    struct Derivative {
        std::string card;
        DerivativeCandidate candidate;
    };
    struct LargeCard {
        std::string card;
        double cardGB = 0;
        double freeGB = 0;
    };
    struct NameCard {
        NameCardRequest request;
    };
    struct NameDevice {
        NameDeviceRequest request;
    };
    struct SlowLink {
        SlowLinkRequest request;
    };
    struct StagingShortage {
        std::string card;
        std::uint64_t neededBytes = 0;
        std::uint64_t freeBytes = 0;
        std::vector<StagingCandidate> options;
    };
    using Kind = std::variant<Mission, AlreadyUploaded, NewSerial, Derivative, LargeCard, NameCard, NameDevice,
                              SlowLink, StagingShortage>;

    // A question not yet shown gives up this long after its own time-out; a
    // shown one this long after the view's countdown ended.
    static constexpr double unshownGraceSec = 1800;
    static constexpr double shownGraceSec = 3;

    DialogRequest(Kind kind, double timeout, Clock clock);

    const std::uint64_t id;
    const Kind kind;
    const double timeout;
    std::string laneKey;  // set before the request is queued
    const TimePoint created;

    // The first call starts the countdown: deadline = now + timeout.
    void markShown();
    // The first call stores the answer (an empty std::any: no answer).
    void complete(std::any answer);
    // Blocks until answered or given up; the answer, or an empty any.
    std::any wait(double pollSeconds = 1.0);

    TimePoint deadline() const;
    std::optional<TimePoint> shownAt() const;
    bool isDone() const;
    // Whether the request has given up by `now` (see wait()).
    bool expired(TimePoint now) const;

private:
    Clock clock_;
    mutable std::mutex lock_;
    std::condition_variable signalled_;
    TimePoint deadline_;
    std::optional<TimePoint> shownAt_;
    std::any value_;
    bool done_ = false;
};

}  // namespace ferrow
