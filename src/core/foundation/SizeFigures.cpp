/*
 * Formats two amounts in a unit and, while they differ but print alike, formats both again with
 * one more decimal.
 */
#include "foundation/SizeFigures.hpp"

#include <cstdio>

namespace ferrow::SizeFigures {

namespace {

std::string figure(std::uint64_t amount, double unit, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(amount) / unit);
    return buf;
}

}  // namespace

std::pair<std::string, std::string> distinct(std::uint64_t a, std::uint64_t b, double unit, int decimals) {
    const std::pair<std::string, std::string> plain{figure(a, unit, decimals), figure(b, unit, decimals)};
    // With unit 1000 and one decimal, 1234 and 1238 both print 1.2; the first pass gives 1.23 and
    // 1.24.
    for (int more = 1; more <= 3 && a != b && plain.first == plain.second; ++more) {
        std::pair<std::string, std::string> finer{figure(a, unit, decimals + more), figure(b, unit, decimals + more)};
        if (finer.first != finer.second) return finer;
    }
    return plain;
}

}  // namespace ferrow::SizeFigures
