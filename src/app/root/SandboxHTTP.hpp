#pragma once
// The log poster of a sandboxed run: sends nothing and always answers as a
// log server that accepted the records.

#include "platform/HTTPPosting.hpp"

namespace ferrow {

class SandboxHTTP : public HTTPPosting {
public:
    static constexpr const char* reply = R"({"status":"ok","ip":"127.0.0.1"})";
    Result<HTTPReply> post(const std::string&, const std::map<std::string, std::string>&, const std::string&,
                           double) override {
        return HTTPReply{200, reply};
    }
};

}  // namespace ferrow
