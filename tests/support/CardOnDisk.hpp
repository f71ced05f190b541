#pragma once
// A card standing on disk for the pass tests: a temporary folder holding
// Volumes/<card>/DCIM, a staging root, the ledgers and the log folder, and a
// card session over it whose posted events are kept for the test.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/records/CardSession.hpp"
#include "engine/records/EngineSettings.hpp"
#include "foundation/JSONValue.hpp"
#include "support/TempFolder.hpp"
#include "engine/records/EngineEvent.hpp"

namespace ferrow::test {

class CardOnDisk {
public:
    explicit CardOnDisk(std::string cardName = "SD128_AVA");

    const std::filesystem::path& root() const { return tmp_.path(); }
    std::filesystem::path mount() const { return root() / "Volumes" / cardName_; }
    std::filesystem::path dcim() const { return mount() / "DCIM"; }
    std::filesystem::path stagingRoot() const { return root() / "staging"; }
    // staging root / card / "20240305" / DCIM: where a good copy lands.
    std::filesystem::path stagedDCIM() const;

    // Writes a file below the card's DCIM folder (parents made).
    std::filesystem::path write(const std::string& relative, const std::string& content) const;
    // A file of `size` bytes of a repeating pattern that differs per file.
    std::filesystem::path writeSized(const std::string& relative, std::size_t size) const;

    // Settings over this folder: real rsync, no exiftool or ffprobe.
    EngineSettings settings() const;

    // A session over the card (run date 2024-03-05, each with its own start
    // time and so its own logs); events are kept.
    std::shared_ptr<CardSession> session(const EngineSettings& settings, const std::string& role = "pilot");
    std::shared_ptr<CardSession> session() { return session(settings()); }

    std::vector<EngineEvent> events() const;
    std::vector<std::string> eventNames() const;
    void clearEvents();

    // The human log's lines, without their "[HH:mm:ss] " stamps.
    std::vector<std::string> logLines(const CardSession& session) const;
    // True when some log line contains the text.
    bool logged(const CardSession& session, const std::string& text) const;
    // The JSON-lines records with this event name, in order.
    std::vector<JSONObject> records(const CardSession& session, const std::string& event) const;

private:
    TempFolder tmp_;
    std::string cardName_;
    int sessions_ = 0;
    mutable std::mutex lock_;
    std::shared_ptr<std::vector<EngineEvent>> events_ = std::make_shared<std::vector<EngineEvent>>();
};

// True when both folders hold the same regular files with the same bytes.
bool sameTree(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ferrow::test
