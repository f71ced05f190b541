#pragma once
// A small SNTP client (RFC 4330): one request over UDP to one server, one
// answer within a limit, checked before it is believed.

#include <optional>
#include <string>

#include "metadata/clock/NetworkTime.hpp"

namespace ferrow {

class SNTPClient : public NetworkTime {
public:
    // `host` is a name or an address; `limitSeconds` bounds the name lookup
    // wait and the answer wait each.
    SNTPClient(std::string host, int port = 123, double limitSeconds = 4);

    std::optional<double> offsetSeconds() override;

    const std::string& host() const { return host_; }
    int port() const { return port_; }

private:
    std::string host_;
    int port_;
    double limitSeconds_;
};

}  // namespace ferrow
