#pragma once
// A time zone of the zone database (through ICU), for the clock checks and the
// catalog names: the offset from UTC at an instant, and the civil date of an
// instant there.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ferrow {

class TimeZone {
public:
    using Instant = std::chrono::system_clock::time_point;

    // The zone of a zone-database name ("Europe/Berlin", "UTC"); an unknown
    // name gives UTC.
    static TimeZone named(const std::string& id);
    // This computer's zone (the TZ variable when set).
    static TimeZone current();

    std::string id() const { return id_; }
    // Seconds east of UTC at the instant, daylight saving included.
    int offsetSeconds(Instant at) const;

    struct Civil {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    };
    // The wall-clock reading of an instant in this zone.
    Civil civil(Instant at) const;
    // The instant of a wall-clock reading in this zone; none for a reading
    // that is no real date (month 13, 30 February …).
    std::optional<Instant> instant(const Civil& civil) const;

private:
    explicit TimeZone(std::string id) : id_(std::move(id)) {}
    std::string id_;
};

}  // namespace ferrow
