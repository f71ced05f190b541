/*
 * Runs `rclone serve` as a child from a background thread for as long as the object lives. The
 * child's stderr is gathered in log_ under lock_, and the constructor searches that text until it
 * names the port. stop() terminates the child through the shared handle, then joins the thread.
 */
#include "support/RcloneServer.hpp"

#include <regex>
#include <stdexcept>

#include "support/Eventually.hpp"

namespace ferrow::test {

RcloneServer::RcloneServer(const std::string& kind, const std::string& user, const std::string& password,
                           const std::vector<std::string>& extra) {
    auto env = ProcessRunner::currentEnvironment();
    env["HOME"] = home_.path().string();  // no authorized keys, caches or configuration of the machine's own
    env["RCLONE_CONFIG"] = "/dev/null";
    env["RCLONE_USER"] = user;
    env["RCLONE_PASS"] = password;
    std::vector<std::string> args = {"serve", kind, root(), "--addr", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    options_.environment = env;
    options_.handle = handle_;
    options_.onStderr = [this](std::string_view chunk) {
        std::lock_guard<std::mutex> guard(lock_);
        log_.append(chunk);
    };
    thread_ = std::thread([this, args] { (void)ProcessRunner::run(kRclone, args, 600, options_); });
    const bool up = eventually([this] {
        // Port 0 lets the system pick one, so the log is where the number comes from: a "listening
        // on" line ending in ":40123" gives "40123".
        static const std::regex kListening("(?:started on http://|listening on )127\\.0\\.0\\.1:([0-9]+)");
        std::lock_guard<std::mutex> guard(lock_);
        std::smatch m;
        if (!std::regex_search(log_, m, kListening)) return false;
        port_ = m[1].str();
        return true;
    });
    if (!up) {
        // A constructor that throws runs no destructor, and destroying a joinable std::thread
        // would end the program.
        stop();
        throw std::runtime_error("rclone serve " + kind + " did not start: " + log_);
    }
}

RcloneServer::~RcloneServer() { stop(); }

void RcloneServer::stop() {
    handle_->terminate();
    if (thread_.joinable()) thread_.join();
}

}  // namespace ferrow::test
