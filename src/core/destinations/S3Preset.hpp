#pragma once
// The S3-compatible services the destination sheet offers: choosing one
// fills in the endpoint, region and addressing style and shows its hint.

#include <string>
#include <vector>

namespace ferrow {

struct S3Preset {
    std::string name;      // the label in the service menu
    std::string endpoint;
    std::string region;    // empty: none
    bool pathStyle = true;
    std::string note;      // hint shown with the preset; empty: none

    // Every preset, in menu order.
    static const std::vector<S3Preset>& all();

    friend bool operator==(const S3Preset&, const S3Preset&) = default;
};

}  // namespace ferrow
