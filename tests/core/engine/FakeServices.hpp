#pragma once
// System services for the engine tests: nothing reaches the system, every
// call is noted as a line ("sound ok", "speak urgent [key] text",
// "notify title | body", "eject mount", "rename mount name"), and the eject
// and rename results are set by the test.

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/SystemServices.hpp"

namespace ferrow::test {

class FakeServices : public SystemServices {
public:
    Result<void> ejectResult;
    Result<std::string> renameResult{Error{0, "renaming is not supported here"}};

    void sound(SystemSound s) override {
        add(std::string("sound ") + (s == SystemSound::start ? "start" : s == SystemSound::ok ? "ok" : "fail"));
    }
    void speak(const std::string& text) override { add("speak " + text); }
    void speak(const std::string& text, bool urgent, const std::optional<std::string>& key) override {
        add("speak " + std::string(urgent ? "urgent " : "") + (key ? "[" + *key + "] " : "") + text);
    }
    using SystemServices::notify;
    void notify(const std::string& title, const std::string& body) override { add("notify " + title + " | " + body); }
    Result<void> eject(const std::string& mount) override {
        add("eject " + mount);
        return ejectResult;
    }
    Result<std::string> renameVolume(const std::string& mount, const std::string& name) override {
        add("rename " + mount + " " + name);
        return renameResult;
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    bool called(const std::string& call) {
        const auto all = calls();
        return std::find(all.begin(), all.end(), call) != all.end();
    }
    // The calls of one kind ("sound", "speak", "notify", "eject", "rename"),
    // in order.
    std::vector<std::string> callsOf(const std::string& kind) {
        std::vector<std::string> out;
        for (std::string& call : calls())
            if (call.rfind(kind + " ", 0) == 0) out.push_back(std::move(call));
        return out;
    }

private:
    void add(std::string call) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(std::move(call));
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
};

}  // namespace ferrow::test
