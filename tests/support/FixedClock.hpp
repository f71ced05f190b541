#pragma once
// A clock whose three texts are fixed, for files that record times.

#include <string>

#include "foundation/Clock.hpp"

namespace ferrow::test {

inline Clock fixedClock(std::string localISO = "2024-03-05T14:07:09",
                        std::string utcISOZ = "2024-03-05T13:07:09Z",
                        std::string utcStamp = "20240305T130709Z") {
    return Clock([localISO] { return localISO; }, [utcISOZ] { return utcISOZ; },
                 [utcStamp] { return utcStamp; });
}

}  // namespace ferrow::test
