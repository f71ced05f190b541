#pragma once
// The seam through which card code asks the operating system's disk tool
// for the property list of a mounted volume or a disk.

#include <string>

#include "foundation/JSONValue.hpp"

namespace ferrow {

// A property list as a map from string keys to values (strings, numbers,
// booleans, arrays, dictionaries). An empty map means nothing is known.
using PropertyList = JSONObject;

class DiskutilReading {
public:
    virtual ~DiskutilReading() = default;
    // The facts of a mount path or a device path ("/dev/disk4").
    virtual PropertyList info(const std::string& target) const = 0;
};

}  // namespace ferrow
