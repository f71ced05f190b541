#pragma once
// The one way tests open a card session: the facts most tests share (a
// pilot card, a run that started on 5 March 2024 at 18:52:09) are filled in,
// and a test names only what it is about.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/records/CardSession.hpp"
#include "engine/records/EngineSettings.hpp"

namespace ferrow::test {

// Every member a test may leave out has a default: a designated initialiser
// that leaves one out is then no warning to g++ either.
struct TestSession {
    std::filesystem::path mount{};
    std::filesystem::path logDir{};
    EngineSettings settings;  // no default: every test gives its own
    std::string role = "pilot";
    std::string stamp = "20240305-185209";  // "yyyyMMdd-HHmmss"; the date is its first part
    std::optional<std::string> cardName{};  // a folder card's name
    CardSession::Now now{};                 // the system clock when empty
    CardSession::Sink post{};               // where events go, when given

    std::shared_ptr<CardSession> open() const;
};

}  // namespace ferrow::test
