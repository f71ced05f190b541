#pragma once
// What the panorama and stabilising model tests share: a PATH of one folder
// for stand-in programs (the PATH of before comes back after each test), and
// a log, the panel requests and the background work the test can see.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/VirtualQueue.hpp"
#include "app/models/PrefsModel.hpp"
#include "platform/AppPaths.hpp"
#include "support/Environment.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

class FeatureModelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(bin());
        path_.emplace(std::map<std::string, std::optional<std::string>>{{"PATH", bin()}});
    }
    void TearDown() override { path_.reset(); }

    std::string bin() const { return (home.path() / "bin").string(); }
    // The hooks' log and background work, recorded.
    std::function<void(const std::string&, const std::string&)> logHook() {
        return [this](const std::string& text, const std::string& tag) { lines.push_back({text, tag}); };
    }
    std::function<void(std::function<void()>)> backgroundHook() {
        return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    }
    // Runs the background work handed over so far, and what it hands over.
    void runBackground() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.erase(tasks.begin());
            task();
        }
    }

    struct Line {
        std::string text, tag;
    };
    TempFolder home;
    VirtualQueue queue;
    AppPaths paths;
    PrefsModel prefs{paths};
    std::vector<Line> lines;
    std::vector<std::function<void()>> tasks;
    int panelsOpened = 0;
    int panelsClosed = 0;

private:
    std::optional<ScopedVariables> path_;
};

}  // namespace ferrow::test
