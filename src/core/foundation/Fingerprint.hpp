#pragma once
// The DCIM fingerprint by which the transfer ledger recognises a folder it
// has already offloaded: MD5 over one "relative/path:size" line per regular
// file, in path order.

#include <string>
#include <vector>

#include "foundation/FileWalk.hpp"

namespace ferrow::Fingerprint {

// One "relative/path:size" text per regular file below `folder`, in path order.
std::vector<std::string> entries(const std::string& folder);

// MD5 of the entries joined by "\n" (none after the last), as 32 lowercase
// hex digits.
std::string md5(const std::vector<std::string>& ofEntries);

// The entries of a walk already made (regularFiles' list).
std::vector<std::string> entries(const std::vector<WalkedFile>& files);

// md5(entries(folder)). An unreadable or empty folder gives the MD5 of "".
std::string dcim(const std::string& folder);
std::string dcim(const std::vector<WalkedFile>& files);

}  // namespace ferrow::Fingerprint
