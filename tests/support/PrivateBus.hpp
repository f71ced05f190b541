#pragma once
// A D-Bus of its own for one test: dbus-daemon started on a socket in a
// temporary folder with a configuration that lets any name be owned, and
// stopped when the object goes. Nothing the test does reaches the machine's
// real system or session bus.

#include <string>

#include "support/TempFolder.hpp"

namespace ferrow::test {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool started() const { return !address_.empty(); }
    const std::string& error() const { return error_; }  // why it did not start
    const std::string& address() const { return address_; }

private:
    TempFolder dir_;
    std::string address_;
    std::string error_;
    int pid_ = 0;
};

}  // namespace ferrow::test
