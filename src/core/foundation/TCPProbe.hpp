#pragma once
// The TCP connect test under the reachability probe.

#include <cstdint>
#include <string>

namespace ferrow::TCPProbe {

// 0 when a connection to host:port was established; the system's error
// number (ECONNREFUSED, EHOSTUNREACH, …) when the last attempt failed with
// one; -1 when the name does not resolve, no socket can be created, or the
// last attempt timed out. Every resolved address gets the full `timeout`.
std::int32_t connectResult(const std::string& host, int port, double timeout);

// True exactly when connectResult gives 0.
bool connect(const std::string& host, int port, double timeout);

}  // namespace ferrow::TCPProbe
