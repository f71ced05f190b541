#pragma once
// Sizes the tests speak in.

namespace ferrow::test {

inline constexpr long long kGiB = 1024LL * 1024 * 1024;

}  // namespace ferrow::test
