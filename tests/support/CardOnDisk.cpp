/*
 * Lays out a card in a temporary folder, opens sessions over it and reads back what they left. The
 * write methods fill the DCIM folder, and each session gets a callback that appends posted events
 * to one list shared by all sessions of the card. Event readers work on a copy of that list, taken
 * under the mutex that also guards the callback. Log and record readers go to the given session's
 * files on disk instead.
 */
#include "support/CardOnDisk.hpp"

#include <cstdio>

#include "foundation/FileWalk.hpp"
#include "foundation/UnicodeText.hpp"
#include "support/FixedClock.hpp"
#include "support/JSONLines.hpp"
#include "support/EngineSetup.hpp"
#include "support/TestSession.hpp"
#include "engine/records/EngineEvent.hpp"

namespace fs = std::filesystem;

namespace ferrow::test {

CardOnDisk::CardOnDisk(std::string cardName) : cardName_(std::move(cardName)) {
    fs::create_directories(dcim());
}

fs::path CardOnDisk::stagedDCIM() const { return stagingRoot() / cardName_ / "20240305" / "DCIM"; }

fs::path CardOnDisk::write(const std::string& relative, const std::string& content) const {
    const fs::path file = dcim() / relative;
    fs::create_directories(file.parent_path());
    writeFile(file, content);
    return file;
}

// The content follows from the path's hash and the size, so within one run the same path and size
// give the same bytes.
fs::path CardOnDisk::writeSized(const std::string& relative, std::size_t size) const {
    std::string content(size, '\0');
    std::size_t seed = std::hash<std::string>{}(relative);
    for (std::size_t i = 0; i < size; ++i) {
        // A linear congruential step that relies on unsigned wrap-around. Its low bits repeat
        // quickly, so the next line takes the top byte of the 64-bit value.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        content[i] = static_cast<char>(seed >> 56);
    }
    return write(relative, content);
}

EngineSettings CardOnDisk::settings() const {
    return engineSettings({.staging = stagingRoot(), .support = root()});
}

std::shared_ptr<CardSession> CardOnDisk::session(const EngineSettings& settings, const std::string& role) {
    char stamp[32];
    // The session count becomes the seconds: the first session gets 20240305-185200, the second
    // 20240305-185201. The 61st gets the first one's stamp again.
    std::snprintf(stamp, sizeof stamp, "20240305-1852%02d", sessions_++ % 60);
    auto s = TestSession{.mount = mount(),
                         .logDir = root() / "Logs",
                         .settings = settings,
                         .role = role,
                         .stamp = stamp,
                         .post = [this, events = events_](const EngineEvent& e) {
                             // The callback shares ownership of the list, but the mutex is a
                             // member of this card, so the card must outlive any posting.
                             std::lock_guard<std::mutex> guard(lock_);
                             events->push_back(e);
                         }}
                 .open();
    return s;
}

std::vector<EngineEvent> CardOnDisk::events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return *events_;
}

std::vector<std::string> CardOnDisk::eventNames() const {
    std::vector<std::string> names;
    for (const EngineEvent& e : events())
        if (!e.is<EngineEvent::Log>()) names.emplace_back(e.name());
    return names;
}

void CardOnDisk::clearEvents() {
    std::lock_guard<std::mutex> guard(lock_);
    events_->clear();
}

std::vector<std::string> CardOnDisk::logLines(const CardSession& session) const {
    std::vector<std::string> lines;
    for (const std::string& line : UnicodeText::splitLines(readFile(session.logFile()))) {
        // "[HH:mm:ss] " is 11 bytes; rsync's own lines carry no such stamp.
        if (line.size() >= 11 && line[0] == '[' && line[9] == ']')
            lines.push_back(line.substr(11));
        else
            lines.push_back(line);
    }
    return lines;
}

bool CardOnDisk::logged(const CardSession& session, const std::string& text) const {
    for (const std::string& line : logLines(session))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<JSONObject> CardOnDisk::records(const CardSession& session, const std::string& event) const {
    return jsonlRecords(session.jsonlFile(), event);
}

bool sameTree(const fs::path& a, const fs::path& b) {
    const auto left = FileWalk::sortedByPath(FileWalk::regularFiles(a.string()));
    const auto right = FileWalk::sortedByPath(FileWalk::regularFiles(b.string()));
    // Equal counts keep right[i] in range below, and sorting lets the files be paired by index.
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i].parts != right[i].parts) return false;
        if (readFile(left[i].path()) != readFile(right[i].path())) return false;
    }
    return true;
}

}  // namespace ferrow::test
