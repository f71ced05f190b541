#pragma once
// A verified copy kept on this machine that still has to be delivered.

#include <filesystem>
#include <string>

namespace ferrow {

struct RetainedCopy {
    std::string card;
    std::string date;
    std::string title;
    std::filesystem::path folder;  // the kept copy
    std::filesystem::path area;    // the folder directly holding it
    std::string destinationID;
    std::string destinationLabel;

    friend bool operator==(const RetainedCopy&, const RetainedCopy&) = default;
};

}  // namespace ferrow
