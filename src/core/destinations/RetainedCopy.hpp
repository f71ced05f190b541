#pragma once
// A verified copy kept on this machine that still has to be delivered.

#include <filesystem>
#include <optional>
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
    // The card's files the copy holds, when the run knows them (the files
    // the system adds beside them, such as identity sidecars and the
    // kept-copy marker, are none of them); none: every file of the folder.
    std::optional<int> files = std::nullopt;

    friend bool operator==(const RetainedCopy&, const RetainedCopy&) = default;
};

}  // namespace ferrow
