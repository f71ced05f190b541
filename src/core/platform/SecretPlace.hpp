#pragma once
// Where a secret store keeps its secrets: the system keyring (a Secret
// Service answered on the session bus), or a private file of the support
// folder, readable by its owner only, when no keyring runs; or not known
// yet, while the keyring is still being looked for.

#include <filesystem>
#include <string>

namespace ferrow {

struct SecretPlace {
    enum class Kind { keyring, privateFile, checking };
    Kind kind = Kind::keyring;
    std::filesystem::path file;  // the private file; empty for the keyring
    bool operator==(const SecretPlace&) const = default;

    // In words for the pilot: "the keyring", "the private file PATH", or,
    // while that is not known yet, "the keyring, or a private file if none
    // is running (still checking)".
    [[nodiscard]] std::string describe() const {
        switch (kind) {
            case Kind::keyring: return "the keyring";
            case Kind::privateFile: return "the private file " + file.string();
            case Kind::checking: break;
        }
        return "the keyring, or a private file if none is running (still checking)";
    }
};

}  // namespace ferrow
