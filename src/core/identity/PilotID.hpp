#pragma once
// This machine's pilot ID: the login name as a lower-case slug, "_", and the
// last six hex digits of the machine's primary hardware address (the node).
// The primary interface is the one the default route leaves by
// ("/proc/net/route"), its address read from "/sys/class/net". The ID under
// the older node rule (the first universally administered address ifconfig
// reports) is worked out too, so a machine that offloaded under it can keep
// it. A pin in the preferences ("pilot_id_pin") decides the ID once for good.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

class JSONFileStore;

struct PilotNode {
    enum class Source {
        en0Hardware,          // the primary interface's address as the system lists it
        en0Ifconfig,          // the primary interface's "ether" line of ifconfig
        legacyFirstUniversal  // the older rule's node
    };
    std::uint64_t node = 0;
    Source source = Source::en0Hardware;
    std::optional<std::uint64_t> legacyNode;

    bool differsFromLegacy() const { return legacyNode && *legacyNode != node; }
    bool operator==(const PilotNode&) const = default;

    using NodeSource = std::function<std::optional<std::uint64_t>()>;
    using TextSource = std::function<std::optional<std::string>()>;

    // Tries the legacy node first, then `hardware`, then the primary
    // interface's line in `ifconfig`'s output, then the legacy node; each
    // source is asked at most once. None when every one fails.
    static std::optional<PilotNode> resolve(const NodeSource& hardware, const TextSource& ifconfig,
                                            const NodeSource& legacy);
    // With the system's sources.
    static std::optional<PilotNode> resolve();

    // The name of the interface of the default route below `root`
    // ("proc/net/route"): the first default route, lowest metric first.
    static std::optional<std::string> primaryInterface(const std::filesystem::path& root = "/");
    // The primary interface's address from "sys/class/net/<name>/address"
    // below `root`; none for a missing or all-zero address.
    static std::optional<std::uint64_t> en0Hardware(const std::filesystem::path& root = "/");
    // The "ether" address in the block of `interface` in ifconfig's output.
    static std::optional<std::uint64_t> en0Ifconfig(std::string_view output, std::string_view interface);
};

std::string_view rawValue(PilotNode::Source source);

struct PilotIdentity {
    std::string id;
    std::optional<std::string> legacyID;
    PilotNode node;

    bool differsFromLegacy() const { return legacyID && *legacyID != id; }
    bool operator==(const PilotIdentity&) const = default;
};

namespace PythonNode {

// "hwaddr", "ether", "address:", "lladdr".
const std::vector<std::string>& keywords();
// ifconfig with the arguments, LC_ALL=C, at most 10 s; its output whatever
// its status, none when it is missing or timed out.
std::optional<std::string> runIfconfig(const std::vector<std::string>& arguments);
// Colons removed, a leading "0x" dropped, then hexadecimal within 64 bits.
std::optional<std::uint64_t> parseHex(std::string_view text);
// The first universally administered address after a keyword; else the
// first locally administered one.
std::optional<std::uint64_t> findMAC(std::string_view output);
using Runner = std::function<std::optional<std::string>(const std::vector<std::string>&)>;
// ifconfig with no arguments, "-a", then "-av": the first non-zero 48-bit node.
std::optional<std::uint64_t> node(const Runner& runIfconfig);
std::optional<std::uint64_t> current();

}  // namespace PythonNode

namespace PilotID {

using Environment = std::map<std::string, std::string>;

// Slug of the user (a–z and 0–9 kept, every other run "_", "pilot" when
// nothing is left), "_", the last 6 of the node's 12 hex digits.
std::string compute(std::string_view user, std::uint64_t node);
// LOGNAME, USER, LNAME, USERNAME, then the user database; else empty.
std::string currentUser(const Environment& env);
// The process environment as a map.
Environment processEnvironment();
// The ID with the given node source; a non-empty pin replaces the computed
// ID (the legacy ID and the node stay). None without any node.
std::optional<PilotIdentity> resolve(const std::optional<std::string>& pinned, const Environment& env,
                                     const std::function<std::optional<PilotNode>()>& nodes = [] {
                                         return PilotNode::resolve();
                                     });
// The ID the app runs under: the text "pilot_id_pin" when it is one;
// otherwise the resolved ID (the legacy one when the transfer ledger
// `ledger` exists and the two differ), then pinned in the preferences. None
// when no node is found (the app then runs as "unknown").
std::optional<std::string> forThisMachine(const JSONFileStore& prefs, const std::filesystem::path& ledger,
                                          const Environment& env,
                                          const std::function<std::optional<PilotNode>()>& nodes = [] {
                                              return PilotNode::resolve();
                                          });

}  // namespace PilotID

}  // namespace ferrow
