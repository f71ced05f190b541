#pragma once
// How a card run ended. Every way out of a run is one of these cases; the
// admission controller reports it to the app when the run's thread ends.

#include <string>
#include <string_view>
#include <variant>

namespace ferrow {

struct RunOutcome {
    // The system refused access to the card.
    struct PermissionDenied {
        std::string message;
        bool operator==(const PermissionDenied&) const = default;
    };
    // Every DCIM folder was already uploaded; deleted when the pilot had the
    // card wiped.
    struct AlreadyUploaded {
        bool deleted = false;
        bool operator==(const AlreadyUploaded&) const = default;
    };
    // The download of a folder card's cloud-only files failed.
    struct CloudDownloadFailed {
        std::string reason;
        bool operator==(const CloudDownloadFailed&) const = default;
    };
    // The preflight refused the run (cache drive missing, no destination,
    // destination unusable or unreachable).
    struct CannotReachServer {
        std::string message;
        bool operator==(const CannotReachServer&) const = default;
    };
    // That many DCIM folders failed a pass.
    struct Failed {
        int failures = 0;
        bool operator==(const Failed&) const = default;
    };
    // Every folder was copied, verified and uploaded, or was already on file.
    // `unstamped` files went up without all their metadata stamps: the
    // footage is proven, but the run is not a plain success.
    struct Success {
        bool ejected = false;
        bool allSkipped = false;
        int unstamped = 0;
        bool operator==(const Success&) const = default;
    };
    // The footage was uploaded, but deleting it from the card was asked for
    // and that many files stayed on the card, unproven: not a success.
    struct FilesKept {
        int kept = 0;
        bool ejected = false;
        bool operator==(const FilesKept&) const = default;
    };
    struct NoDCIM {
        bool operator==(const NoDCIM&) const = default;
    };
    struct NoMedia {
        bool operator==(const NoMedia&) const = default;
    };
    struct CancelledDuringGrace {
        bool operator==(const CancelledDuringGrace&) const = default;
    };
    struct EjectedWithoutCopy {
        bool operator==(const EjectedWithoutCopy&) const = default;
    };
    struct CancelledSlowLink {
        bool operator==(const CancelledSlowLink&) const = default;
    };

    using Value = std::variant<PermissionDenied, AlreadyUploaded, CloudDownloadFailed, CannotReachServer,
                               Failed, Success, FilesKept, NoDCIM, NoMedia, CancelledDuringGrace, EjectedWithoutCopy,
                               CancelledSlowLink>;

    Value value;

    RunOutcome(Value v) : value(std::move(v)) {}
    template <class Case>
    RunOutcome(Case c) : value(std::move(c)) {}

    template <class Case>
    bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case>
    const Case* as() const { return std::get_if<Case>(&value); }

    // The outcome word of a "session_complete" record that closes a session
    // the run left open.
    std::string_view closingWord() const;
    // The case's name ("permissionDenied", "success", …).
    std::string_view caseName() const;
    // The case's name with its payload, for logs and test messages:
    // "success(ejected: true, allSkipped: false)".
    std::string describe() const;

    bool operator==(const RunOutcome&) const = default;
};

}  // namespace ferrow
