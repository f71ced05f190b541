/*
 * Ties each device family to its raw string and title through one table, read by index in one
 * direction and by search in the other.
 */
#include "cards/DroneFamily.hpp"

namespace ferrow {

namespace {

struct Row {
    DroneFamily family;
    std::string_view raw;
    std::string_view title;
};

// Rows must stand in the enum's declaration order, because row() uses the enum value as the index:
// mavic is 2 and so reads the third row. A new family needs its row at the same position and a
// larger array size.
constexpr std::array<Row, 11> kRows{{
    {DroneFamily::air, "air", "DJI Air series"},
    {DroneFamily::mini, "mini", "DJI Mini series"},
    {DroneFamily::mavic, "mavic", "DJI Mavic series"},
    {DroneFamily::avata, "avata", "DJI Avata"},
    {DroneFamily::avata2, "avata2", "DJI Avata 2"},
    {DroneFamily::avata360, "avata360", "DJI Avata 360"},
    {DroneFamily::neo, "neo", "DJI Neo"},
    {DroneFamily::neo2, "neo2", "DJI Neo 2"},
    {DroneFamily::goggles, "goggles", "DJI Goggles"},
    {DroneFamily::osmo, "osmo", "DJI Osmo Pocket"},
    {DroneFamily::generic, "generic", "Drone"},
}};

const Row& row(DroneFamily family) { return kRows[static_cast<std::size_t>(family)]; }

}  // namespace

std::string_view rawValue(DroneFamily family) { return row(family).raw; }

std::string_view title(DroneFamily family) { return row(family).title; }

std::optional<DroneFamily> droneFamilyFromRaw(std::string_view raw) {
    for (const Row& r : kRows) {
        if (r.raw == raw) return r.family;
    }
    return std::nullopt;
}

}  // namespace ferrow
