#pragma once
// Everything a card run tells the app, posted through its session's event
// sink: log lines, copy and upload progress, pass starts and ends, routing,
// lens, clock, heartbeat, identity, inventory, preview and status.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cards/CardInventory.hpp"

namespace ferrow {

struct EngineEvent {
    // One human log line, already stamped "[HH:mm:ss] "; tag "info", "ok",
    // "fail" or "".
    struct Log {
        std::string text;
        std::string tag;
        friend bool operator==(const Log&, const Log&) = default;
    };
    struct Preview {
        std::string path;
        std::string caption;
        friend bool operator==(const Preview&, const Preview&) = default;
    };
    struct CloudDownload {
        int done = 0;
        int total = 0;
        int active = 0;
        std::uint64_t bytesDone = 0;
        std::uint64_t bytesTotal = 0;
        std::optional<double> bytesPerSecond;
        std::optional<int> etaSeconds;
        friend bool operator==(const CloudDownload&, const CloudDownload&) = default;
    };
    // Percent done of the running copy, with its speed and ETA texts.
    struct FilePct {
        int pct = 0;
        std::string speed;
        std::string eta;
        friend bool operator==(const FilePct&, const FilePct&) = default;
    };
    // Files done out of the total of the running copy.
    struct Overall {
        int done = 0;
        int total = 0;
        friend bool operator==(const Overall&, const Overall&) = default;
    };
    struct Pass1Start {
        std::string src;
        std::string dest;
        friend bool operator==(const Pass1Start&, const Pass1Start&) = default;
    };
    struct Pass2Done {
        bool ok = false;
        friend bool operator==(const Pass2Done&, const Pass2Done&) = default;
    };
    // Fraction from 0 to 1.
    struct Pass2Progress {
        double fraction = 0;
        friend bool operator==(const Pass2Progress&, const Pass2Progress&) = default;
    };
    struct Pass3Start {
        std::string src;
        std::string dest;
        friend bool operator==(const Pass3Start&, const Pass3Start&) = default;
    };
    struct Pass3Done {
        bool ok = false;
        friend bool operator==(const Pass3Done&, const Pass3Done&) = default;
    };
    struct Routing {
        int lanes = 0;
        bool fallback = false;
        friend bool operator==(const Routing&, const Routing&) = default;
    };
    struct Lens {
        std::string text;
        bool adapterInferred = false;
        friend bool operator==(const Lens&, const Lens&) = default;
    };
    struct Clock {
        bool ok = false;
        std::string text;
        friend bool operator==(const Clock&, const Clock&) = default;
    };
    struct ClockLevel {
        int errorSeconds = 0;
        std::string summary;
        friend bool operator==(const ClockLevel&, const ClockLevel&) = default;
    };
    struct StagingMoved {
        std::string path;
        friend bool operator==(const StagingMoved&, const StagingMoved&) = default;
    };
    struct Duplicates {
        int count = 0;
        std::uint64_t bytes = 0;
        bool skipped = false;
        friend bool operator==(const Duplicates&, const Duplicates&) = default;
    };
    // ts: seconds since 1970 when the upload marker was rewritten.
    struct Heartbeat {
        double ts = 0;
        friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
    };
    struct Status {
        std::string text;
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct CardRenamed {
        std::string oldName;
        std::string newName;
        friend bool operator==(const CardRenamed&, const CardRenamed&) = default;
    };
    // "Drone Storage" for a drone's onboard storage.
    struct SourceKind {
        std::string text;
        friend bool operator==(const SourceKind&, const SourceKind&) = default;
    };
    struct CardStart {
        std::string card;
        int dcimCount = 0;
        friend bool operator==(const CardStart&, const CardStart&) = default;
    };
    struct Identity {
        std::string role;
        std::string model;
        std::string shortcode;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    struct Inventory {
        std::optional<CardInventory> inventory;
        friend bool operator==(const Inventory&, const Inventory&) = default;
    };
    struct Pass1Done {
        friend bool operator==(const Pass1Done&, const Pass1Done&) = default;
    };
    struct Pass2Start {
        friend bool operator==(const Pass2Start&, const Pass2Start&) = default;
    };
    struct Pass2Skipped {
        friend bool operator==(const Pass2Skipped&, const Pass2Skipped&) = default;
    };

    using Variant = std::variant<Log, Preview, CloudDownload, FilePct, Overall, Pass1Start, Pass2Done,
                                 Pass2Progress, Pass3Start, Pass3Done, Routing, Lens, Clock, ClockLevel,
                                 StagingMoved, Duplicates, Heartbeat, Status, CardRenamed, SourceKind,
                                 CardStart, Identity, Inventory, Pass1Done, Pass2Start, Pass2Skipped>;
    Variant value;

    template <class Case,
              class = std::enable_if_t<std::is_constructible_v<Variant, Case&&> &&
                                       !std::is_same_v<std::decay_t<Case>, EngineEvent>>>
    EngineEvent(Case&& c) : value(std::forward<Case>(c)) {}

    // The case's payload, or nullptr when the event is another case.
    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    // The case name as the app's code spells it ("log", "filePct", ...).
    std::string_view name() const;

    friend bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

}  // namespace ferrow
