#pragma once
// Two amounts shown side by side ("1.2 GB free … 1.3 GB needed") must not
// read the same when they differ: the figures get more decimals until they
// tell the amounts apart.

#include <cstdint>
#include <string>
#include <utility>

namespace ferrow::SizeFigures {

// `a` and `b` divided by `unit`, each with `decimals` decimals; when the two
// figures would read the same although the amounts differ, with the fewest
// more decimals (at most three more) that tell them apart. Amounts too close
// for that keep the plain figures.
std::pair<std::string, std::string> distinct(std::uint64_t a, std::uint64_t b, double unit, int decimals = 1);

}  // namespace ferrow::SizeFigures
