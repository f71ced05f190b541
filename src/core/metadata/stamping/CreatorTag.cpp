/*
 * Builds the creator text, a display name followed by a hardware address in brackets, from what
 * the system knows: the account database for the names and /sys/class/net for the address. The
 * lookups fall back instead of failing: to "unknown", to the login itself, or to 0.
 */
#include "metadata/stamping/CreatorTag.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "metadata/DeviceText.hpp"

namespace ferrow::CreatorTag {

std::string ownerLogin() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && pw->pw_name[0]) return pw->pw_name;
    for (const char* key : {"LOGNAME", "USER"}) {
        if (const char* value = std::getenv(key); value && value[0]) return value;
    }
    return "unknown";
}

std::string displayName(const std::string& login) {
    // Holds the strings that the entry's pointers refer to, so it must live until the name has
    // been copied out of pw_gecos.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(login.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_gecos)
        return login;
    std::string gecos = found->pw_gecos;
    // The full name is the part before the first comma: "Ann Lee,Room 5" gives "Ann Lee".
    const std::size_t comma = gecos.find(',');
    const std::string name = DeviceText::trimmed(comma == std::string::npos ? gecos : gecos.substr(0, comma));
    return name.empty() ? login : name;
}

std::uint64_t hardwareNode() {
    // The set sorts the names, so the choice does not depend on the order in which the directory
    // lists them.
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
        names.insert(entry.path().filename().string());
    }
    for (const std::string& name : names) {
        if (name == "lo") continue;
        std::ifstream in("/sys/class/net/" + name + "/address");
        std::string text;
        if (!std::getline(in, text)) continue;
        std::uint64_t node = 0;
        int digits = 0;
        for (char c : text) {
            int v = -1;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            // Separators are skipped: "02:00:00:00:00:1f" gives 12 digits and the node
            // 0x02000000001f.
            if (v < 0) continue;
            node = (node << 4) | static_cast<std::uint64_t>(v);
            ++digits;
        }
        if (digits == 12 && node != 0) return node;
    }
    return 0;
}

std::string fullMAC(std::uint64_t node) {
    char hex[32];
    // Padding to 12 digits keeps leading zeros, so node 0 becomes "00:00:00:00:00:00".
    std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(node));
    std::string out;
    for (int i = 0; i < 12; i += 2) {
        if (i) out += ':';
        out += hex[i];
        out += hex[i + 1];
    }
    for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    return out;
}

std::string make(const std::string& displayName, std::uint64_t node) {
    return displayName + " (" + fullMAC(node) + ")";
}

}  // namespace ferrow::CreatorTag
