#pragma once
// Where a secret store keeps its secrets: the system keyring (a Secret
// Service answered on the session bus), or a private file of the support
// folder, readable by its owner only, when no keyring runs.

#include <filesystem>
#include <string>

namespace ferrow {

struct SecretPlace {
    enum class Kind { keyring, privateFile };
    Kind kind = Kind::keyring;
    std::filesystem::path file;  // the private file; empty for the keyring
    bool operator==(const SecretPlace&) const = default;

    // In words for the pilot: "the keyring" or "the private file PATH".
    [[nodiscard]] std::string describe() const {
        return kind == Kind::keyring ? std::string("the keyring") : "the private file " + file.string();
    }
};

}  // namespace ferrow
