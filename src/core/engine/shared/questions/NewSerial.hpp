#pragma once
// A camera serial the registry does not know yet: register it?

#include <string>
#include <string_view>

#include "identity/NewSerialEvidence.hpp"

namespace ferrow::question {

struct NewSerial {
    using Answer = NewSerialAnswer;
    static constexpr std::string_view name = "newSerial";
    static Answer fallback() { return NewSerialSkip{"timeout"}; }

    std::string card;
    NewSerialEvidence evidence;
};

}  // namespace ferrow::question
