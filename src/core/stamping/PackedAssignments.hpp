#pragma once
// A file's planned assignments held in one string: each tag and value
// behind its length, a tag the stamping steps write to many files by its
// number in a table instead. A card of many thousands of clips plans a dozen
// or more assignments for each before any is written; held as separate
// strings they would take several times the memory of their text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "stamping/WriteCheck.hpp"

namespace ferrow {

class PackedAssignments {
public:
    PackedAssignments() = default;
    PackedAssignments(const PackedAssignments&) = default;
    PackedAssignments(PackedAssignments&&) noexcept = default;
    PackedAssignments& operator=(const PackedAssignments&) = default;
    // Lets go of the text held before (a string's own move keeps its room
    // when the text moved in is short, as an emptied one is).
    PackedAssignments& operator=(PackedAssignments&& other) noexcept;
    static PackedAssignments of(const std::vector<WriteCheck::Assignment>& assignments);

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // The assignments, in the order given.
    std::vector<WriteCheck::Assignment> list() const;
    // The bytes the text takes, beside this object.
    std::size_t heldBytes() const;

    friend bool operator==(const PackedAssignments&, const PackedAssignments&) = default;

private:
    std::string text_;
    std::size_t count_ = 0;
};

}  // namespace ferrow
