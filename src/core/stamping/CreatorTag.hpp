#pragma once
// The creator text stamped into the files: the user's full name and this
// machine's hardware address, "Ana Pilot (0A:1B:2C:3D:4E:5F)". Built once
// when a card run is prepared.

#include <cstdint>
#include <string>

namespace ferrow::CreatorTag {

// The login name of the process's real user; PilotID::currentUser when the
// user database has no entry.
std::string ownerLogin();
// The user's full name from the user database (the first field of the
// passwd comment, which stands for the directory's RealName here), or the
// login when there is none.
std::string displayName(const std::string& login);
// This machine's hardware address as a 48-bit node, the pilot ID's node
// (PilotNode::resolve: the interface of the default route); 0 when none.
std::uint64_t hardwareNode();
// "%012llx" of the node, its first 12 digits in six pairs joined by ":",
// upper case.
std::string fullMAC(std::uint64_t node);
// display name + " (" + fullMAC(node) + ")".
std::string make(const std::string& displayName, std::uint64_t node);

}  // namespace ferrow::CreatorTag
