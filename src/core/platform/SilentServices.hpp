#pragma once
// System services that touch nothing: sandboxed runs and tests.

#include "platform/SystemServices.hpp"

namespace ferrow {

class SilentServices : public SystemServices {
public:
    using SystemServices::speak;
    using SystemServices::notify;
    void sound(SystemSound) override {}
    void speak(const std::string&) override {}
    void speak(const std::string&, bool, const std::optional<std::string>&) override {}
    void notify(const std::string&, const std::string&) override {}
    Result<void> eject(const std::string&) override { return {}; }
    // The volume keeps its name and its mount.
    Result<std::string> renameVolume(const std::string& mount, const std::string&) override { return mount; }
};

}  // namespace ferrow
