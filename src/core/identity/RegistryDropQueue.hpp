#pragma once
// Writes fleet-registry update records as drop files into a folder, one file
// per record, never overwriting; the card run pushes them on later.

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/Clock.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/Result.hpp"
#include "metadata/DeviceRecord.hpp"

namespace ferrow {

struct RegistryDropQueue {
    std::filesystem::path dir;
    Clock clock;

    RegistryDropQueue(std::filesystem::path dir, Clock clock)
        : dir(std::move(dir)), clock(std::move(clock)) {}

    // Writes the record (indent 2) as
    // "registry-drop-<serial>-<utcStamp>-<host>.json", or with "-2" … "-200"
    // before the extension when taken; every character of the serial and the
    // host but ASCII letters, digits, "-" and "_" becomes "_". Gives the
    // file, or why it could not be written.
    Result<std::filesystem::path> queue(const JSONObject& record, std::string_view hostName) const;

    // Writes one device-clock record (indent 2) as
    // "clock-drop-<device>-<utcStamp>-<host>.json", the device label (the
    // word "device" when the record has none) with every character but
    // letters and numbers made "_", numbered like queue() when taken.
    // Gives the file, or why it could not be written.
    Result<std::filesystem::path> queueClock(const JSONObject& record, std::string_view hostName) const;

    // Writes the record of a newly named serial-less unit (indent 2) as
    // "device-drop-<fleetID>-<utcStamp>-<host>.json", numbered like queue()
    // when taken; the host name keeps only letters, digits, "-" and "_".
    // `at` is the naming time, already formatted. Gives the file, or why not.
    Result<std::filesystem::path> queueDevice(const DeviceRecord& device, std::string_view card,
                                              std::string_view deviceClass, std::string_view pilotID,
                                              std::string_view hostName, std::string_view at) const;

    // The machine's host name; empty when it cannot be read.
    static std::string hostname();
};

}  // namespace ferrow
