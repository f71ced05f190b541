/*
 * Settles what one write hands to exiftool and what is noted of it: assignments in `checked` win
 * over the shared lists, and a null shared list counts as empty.
 */
#include "stamping/Want.hpp"

namespace ferrow {

namespace {

// configArguments returns a reference, so the empty list has to outlive the call.
const std::vector<std::string> kWantNoArguments;

}  // namespace

const std::vector<std::string>& Want::configArguments() const { return config ? *config : kWantNoArguments; }

std::vector<std::string> Want::assignmentArguments() const {
    if (!checked.empty()) return WriteCheck::arguments(checked.list());
    return arguments ? *arguments : std::vector<std::string>{};
}

std::vector<std::pair<std::string, std::string>> Want::notedValues() const {
    if (checked.empty()) return noted ? *noted : std::vector<std::pair<std::string, std::string>>{};
    std::vector<std::pair<std::string, std::string>> values;
    for (WriteCheck::Assignment& a : checked.list()) values.emplace_back(std::move(a.tag), std::move(a.value));
    return values;
}

}  // namespace ferrow
