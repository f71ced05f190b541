/*
 * Derives a stable ID for this machine from the login name and a network hardware address.
 * PilotNode::resolve() picks the address from the sources it is given, while the PythonNode
 * functions work out the address under the older rule, which is carried along beside it.
 * PilotID::compute() turns user and address into text, and resolve() does so for both addresses.
 * forThisMachine() ties it together: it returns a stored pin at once, otherwise it resolves,
 * chooses between the two IDs and stores the choice.
 */
#include "identity/PilotID.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "foundation/JSONFileStore.hpp"
#include "foundation/ProcessRunner.hpp"

namespace ferrow {

namespace fs = std::filesystem;

namespace {

// The largest value six bytes can hold, 0xffffffffffff.
constexpr std::uint64_t kMax48 = (std::uint64_t{1} << 48) - 1;

// Splits at runs of blanks and tabs, so column padding yields no empty words and callers can index
// columns directly.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

// Lines split at line breaks, empty ones dropped.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Runs one step past the last character so that a final line without a line break is still
    // added. In "\r\n" the second break closes an empty line, which is dropped.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            if (i > start) out.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Reads until the stream ends instead of asking for the size first, since files under /proc
// usually report a size of zero. None means the file could not be opened; an empty file gives
// empty text.
std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace

std::string_view rawValue(PilotNode::Source source) {
    switch (source) {
        case PilotNode::Source::en0Hardware:
            return "en0Hardware";
        case PilotNode::Source::en0Ifconfig:
            return "en0Ifconfig";
        case PilotNode::Source::legacyFirstUniversal:
            return "legacyFirstUniversal";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

// --- the older node rule -------------------------------------------------------

namespace PythonNode {

const std::vector<std::string>& keywords() {
    // The order counts: findMAC() tries the keywords in this order on each line.
    static const std::vector<std::string> k{"hwaddr", "ether", "address:", "lladdr"};
    return k;
}

std::optional<std::string> runIfconfig(const std::vector<std::string>& arguments) {
    std::string executable;
    for (const char* candidate : {"/sbin/ifconfig", "/usr/sbin/ifconfig"}) {
        if (::access(candidate, X_OK) == 0) {
            executable = candidate;
            break;
        }
    }
    if (executable.empty()) return std::nullopt;
    ProcessOptions options;
    auto env = ProcessRunner::toolEnvironment();
    // Fixes the output language, because the parsers compare against literal words such as
    // "ether".
    env["LC_ALL"] = "C";
    options.environment = env;
    const ProcessResult result = ProcessRunner::run(executable, arguments, 10, options);
    // Only a timeout discards the output. The exit status is not looked at, so whatever was
    // printed before a failure is still parsed.
    if (result.timedOut) return std::nullopt;
    return result.stdoutText;
}

// Reads "02:42:ac:11:00:02" as 0x0242ac110002. Text with no digits left, or with any character
// that is not hexadecimal, gives none, so a stray word after a keyword is not taken for an
// address.
std::optional<std::uint64_t> parseHex(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != ':') digits += c;
    if (digits.rfind("0x", 0) == 0) digits.erase(0, 2);
    if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        // Tests before shifting: once the value exceeds the maximum divided by 16, another digit
        // would push bits out at the top. Sixteen significant digits fit and a seventeenth is
        // refused; leading zeros do not count.
        if (v < 0 || value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(v);
    }
    return value;
}

// Stops at the first universally administered address and remembers the first local one in case no
// other turns up.
std::optional<std::uint64_t> findMAC(std::string_view output) {
    std::uint64_t remembered = 0;
    for (std::string line : lines(output)) {
        // Lower-cases ASCII letters only, so that "HWaddr" matches the keyword "hwaddr".
        std::transform(line.begin(), line.end(), line.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        const std::vector<std::string> w = words(line);
        for (const std::string& keyword : keywords()) {
            const auto it = std::find(w.begin(), w.end(), keyword);
            // A keyword that ends its line has no address after it.
            if (it == w.end() || it + 1 == w.end()) continue;
            const auto mac = parseHex(*(it + 1));
            if (!mac) continue;
            // Bit 41 is the "locally administered" flag, the 0x02 bit of the first byte, which
            // fills bits 40 to 47. An address starting 02 has it set and is only remembered; one
            // starting 3c has it clear and is returned.
            if ((*mac & (std::uint64_t{1} << 41)) == 0) return mac;
            if (remembered == 0) remembered = *mac;
        }
    }
    if (remembered != 0) return remembered;
    return std::nullopt;
}

// Asks for more output only when the shorter form gave no usable address.
std::optional<std::uint64_t> node(const Runner& run) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-a"}, std::vector<std::string>{"-av"}}) {
        const auto output = run(args);
        if (!output) continue;
        const auto mac = findMAC(*output);
        // Zero and values over 48 bits are refused here, and the next arguments are tried.
        if (mac && *mac >= 1 && *mac <= kMax48) return mac;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> current() { return node(runIfconfig); }

}  // namespace PythonNode

// --- the node ----------------------------------------------------------------------

std::optional<std::string> PilotNode::primaryInterface(const fs::path& root) {
    // Columns used: 0 interface, 1 destination, 3 flags, 6 metric, 7 mask. In "wlan0 00000000
    // 0101A8C0 0003 0 0 600 00000000" destination and mask are zero, flag bit 1 is set, and wlan0
    // becomes a candidate with metric 600.
    const auto table = readText(root / "proc/net/route");
    if (!table) return std::nullopt;
    std::optional<std::string> best;
    unsigned long bestMetric = 0;
    const std::vector<std::string> rows = lines(*table);
    for (std::size_t i = 1; i < rows.size(); ++i) {  // the first line names the columns
        const std::vector<std::string> f = words(rows[i]);
        // The count is checked first, which keeps the reads up to f[7] in range. A zero
        // destination with a zero mask marks a default route.
        if (f.size() < 8 || f[1] != "00000000" || f[7] != "00000000") continue;
        const auto flags = PythonNode::parseHex(f[3]);
        if (!flags || (*flags & 0x1) == 0) continue;  // the route is not up
        // The metric is decimal, unlike the hexadecimal address and flag columns.
        const unsigned long metric = std::strtoul(f[6].c_str(), nullptr, 10);
        // Strictly less, so among equal metrics the earlier row stays.
        if (!best || metric < bestMetric) {
            best = f[0];
            bestMetric = metric;
        }
    }
    return best;
}

std::optional<std::uint64_t> PilotNode::en0Hardware(const fs::path& root) {
    const auto name = primaryInterface(root);
    // The name becomes one path component below, so a slash, "." or ".." would lead to another
    // directory.
    if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..")
        return std::nullopt;
    const auto text = readText(root / "sys/class/net" / *name / "address");
    if (!text) return std::nullopt;
    // A file with no lines gives no words, and so no address.
    const std::vector<std::string> w = words(lines(*text).empty() ? std::string() : lines(*text).front());
    if (w.empty()) return std::nullopt;
    const auto node = PythonNode::parseHex(w.front());
    if (!node || *node == 0) return std::nullopt;
    return node;
}

// Only indented "ether" lines below the interface's own header count; each unindented line opens
// or closes the block.
std::optional<std::uint64_t> PilotNode::en0Ifconfig(std::string_view output, std::string_view interface) {
    if (interface.empty()) return std::nullopt;
    // The trailing ":" or blank makes the name match whole: "eth1" must not match the block of
    // "eth10".
    const std::string header = std::string(interface) + ":";
    const std::string headerSpace = std::string(interface) + " ";
    bool inBlock = false;
    for (const std::string& line : lines(output)) {
        // front() needs a non-empty line, which lines() guarantees.
        if (line.front() != ' ' && line.front() != '\t') {
            inBlock = line.rfind(header, 0) == 0 || line.rfind(headerSpace, 0) == 0;
            continue;
        }
        if (!inBlock) continue;
        const std::vector<std::string> w = words(line);
        if (w.size() >= 2 && w[0] == "ether") {
            if (auto node = PythonNode::parseHex(w[1])) return node;
        }
    }
    return std::nullopt;
}

std::optional<PilotNode> PilotNode::resolve(const NodeSource& hardware, const TextSource& ifconfig,
                                            const NodeSource& legacy) {
    // Asked first, even when another source will win, because each result carries the legacy node
    // for the legacy ID. The fallback at the end reuses this answer.
    const std::optional<std::uint64_t> legacyNode = legacy();
    if (const auto node = hardware(); node && *node != 0) return PilotNode{*node, Source::en0Hardware, legacyNode};
    if (const auto text = ifconfig()) {
        // The name comes from the running system's route table, not from the sources passed in.
        // Without a name, en0Ifconfig() returns none and the legacy node is next.
        const auto name = primaryInterface();
        if (const auto node = en0Ifconfig(*text, name.value_or("")); node && *node != 0)
            return PilotNode{*node, Source::en0Ifconfig, legacyNode};
    }
    if (legacyNode) return PilotNode{*legacyNode, Source::legacyFirstUniversal, legacyNode};
    return std::nullopt;
}

std::optional<PilotNode> PilotNode::resolve() {
    return resolve([] { return en0Hardware(); }, [] { return PythonNode::runIfconfig({}); }, PythonNode::current);
}

// --- the ID ------------------------------------------------------------------------

namespace PilotID {

// User "Field.Ops-2" with node 0x0242ac110002 gives "field_ops_2_110002".
std::string compute(std::string_view user, std::uint64_t node) {
    std::string slug;
    bool inRun = false;
    // Bytes outside a–z and 0–9 (every byte of a multi-byte character among
    // them) fold into the run of "other" characters.
    for (unsigned char c : user) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep) {
            slug += static_cast<char>(c);
            inRun = false;
        } else if (!inRun) {
            slug += '_';
            inRun = true;
        }
    }
    // Trims "_" at both ends. A name of nothing but other characters has no first match, becomes
    // empty and turns into "pilot".
    const auto first = slug.find_first_not_of('_');
    slug = first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of('_') - first + 1);
    if (slug.empty()) slug = "pilot";
    char hex[32];
    // Pads to at least 12 digits, so taking the last six cannot run past the front. A full 64-bit
    // value needs 16 digits and still fits the buffer.
    std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(node));
    const std::string digits = hex;
    return slug + "_" + digits.substr(digits.size() - 6);
}

std::string currentUser(const Environment& env) {
    for (const char* key : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        if (const auto it = env.find(key); it != env.end() && !it->second.empty()) return it->second;
    }
    // The record lies in storage that later lookups may overwrite; returning a string copies the
    // name out.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
    return {};
}

Environment processEnvironment() { return ProcessRunner::currentEnvironment(); }

std::optional<PilotIdentity> resolve(const std::optional<std::string>& pinned, const Environment& env,
                                     const std::function<std::optional<PilotNode>()>& nodes) {
    const std::optional<PilotNode> node = nodes();
    if (!node) return std::nullopt;
    const std::string user = currentUser(env);
    PilotIdentity identity{compute(user, node->node), std::nullopt, *node};
    // Set even when it equals the computed ID; differsFromLegacy() makes the comparison.
    if (node->legacyNode) identity.legacyID = compute(user, *node->legacyNode);
    // Replaced after the legacy ID is computed, so a pin leaves that ID as it was.
    if (pinned && !pinned->empty()) identity.id = *pinned;
    return identity;
}

std::optional<std::string> forThisMachine(const JSONFileStore& prefs, const fs::path& ledger, const Environment& env,
                                          const std::function<std::optional<PilotNode>()>& nodes) {
    const std::optional<std::string> pin = prefs.load().getString("pilot_id_pin");
    // Returns before any node is looked up: a pinned machine keeps its ID when its network
    // hardware changes.
    if (pin && !pin->empty()) return pin;
    const std::optional<PilotIdentity> identity = resolve(std::nullopt, env, nodes);
    if (!identity) return std::nullopt;
    // With an error code exists() does not throw; a ledger that cannot be checked counts as
    // absent.
    std::error_code ec;
    // legacyID is dereferenced only after differsFromLegacy() has shown that it holds a value.
    const std::string chosen =
        identity->differsFromLegacy() && fs::exists(ledger, ec) ? *identity->legacyID : identity->id;
    // The pin only keeps the choice steady: one that cannot be saved is made
    // again, the same way, at the next launch.
    (void)prefs.update([&](JSONObject& object) { object.set("pilot_id_pin", JSONValue(chosen)); });
    return chosen;
}

}  // namespace PilotID

}  // namespace ferrow
