/*
 * Builds the creator text from the user database and the machine's hardware address. ownerLogin()
 * gives the login, displayName() turns it into a full name, and make() joins that name with the
 * node formatted by fullMAC().
 */
#include "stamping/CreatorTag.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "identity/PilotID.hpp"
#include "metadata/DeviceText.hpp"

namespace ferrow::CreatorTag {

std::string ownerLogin() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && pw->pw_name[0]) return pw->pw_name;
    return PilotID::currentUser(PilotID::processEnvironment());
}

std::string displayName(const std::string& login) {
    // The fields of `entry` point into this buffer, so it must live until the comment field is
    // copied below.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(login.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_gecos)
        return login;
    std::string gecos = found->pw_gecos;
    const std::size_t comma = gecos.find(',');
    // "Ana Pilot,Room 2" gives "Ana Pilot"; a blank name falls back to the login.
    const std::string name = DeviceText::trimmed(comma == std::string::npos ? gecos : gecos.substr(0, comma));
    return name.empty() ? login : name;
}

std::uint64_t hardwareNode() {
    const std::optional<PilotNode> node = PilotNode::resolve();
    return node ? node->node : 0;
}

std::string fullMAC(std::uint64_t node) {
    char hex[32];
    // Zero padding guarantees the twelve digits the loop reads, even for node 0.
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
