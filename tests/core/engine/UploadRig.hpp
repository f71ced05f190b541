#pragma once
// A card, its staged copy, a local destination and a card session over them,
// for the tests of the upload steps. Everything lives in one temporary
// folder; rclone is the real one.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "destinations/RcloneRunner.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/EngineEvent.hpp"
#include "engine/records/EngineSettings.hpp"
#include "engine/copy/Pass2Marker.hpp"
#include "foundation/JSONValue.hpp"
#include "support/FixedClock.hpp"
#include "support/JSONLines.hpp"
#include "support/TempFolder.hpp"
#include "support/EngineSetup.hpp"
#include "support/TestSession.hpp"
#include "engine/records/FileLedger.hpp"

namespace ferrow::test {

inline const std::string kRclone = "/usr/bin/rclone";

class UploadRig {
public:
    TempFolder root;
    std::filesystem::path mount = root / "Volumes" / "CARD";
    std::filesystem::path stagingRoot = root / "cache" / "staging";
    std::filesystem::path destRoot = root / "dest";
    std::filesystem::path support = root / "support";
    std::shared_ptr<CardSession> session;

    UploadRig() {
        // rclone's S3 back-end refuses to start when this is set on these machines.
        ::unsetenv("AWS_CA_BUNDLE");
        std::filesystem::create_directories(mount);
        std::filesystem::create_directories(stagingRoot);
        std::filesystem::create_directories(destRoot);
        std::filesystem::create_directories(support);
    }

    RcloneTarget localTarget() const { return RcloneRunner::localTarget(kRclone, destRoot.string() + "/"); }

    EngineSettings settings(std::optional<RcloneTarget> target) const {
        EngineSettings s = test::engineSettings({.staging = stagingRoot, .support = support, .creator = "Ferrow Test"});
        s.fileLedger = FileLedger(support / "transfer-files.json", "0a1b2c3d4e5f");
        s.rclone = std::move(target);
        s.uploadLabel = "Test Library";
        return s;
    }

    // Opens the session; events are collected.
    void open(EngineSettings s, const std::string& role = "fpv",
              std::optional<std::string> folderCardName = std::nullopt) {
        session = test::TestSession{.mount = mount,
                                    .logDir = root / "logs",
                                    .settings = std::move(s),
                                    .role = role,
                                    .stamp = "20240501-093015",
                                    .cardName = std::move(folderCardName)}
                      .open();
        session->setPost([this](const EngineEvent& e) {
            std::lock_guard<std::mutex> guard(eventsLock);
            events.push_back(e);
        });
    }
    void open(const std::string& role = "fpv") { open(settings(localTarget()), role); }

    // A file on the card below DCIM (or any path below the mount).
    std::filesystem::path cardFile(const std::string& rel, const std::string& bytes) const {
        const auto p = mount / rel;
        std::filesystem::create_directories(p.parent_path());
        writeFile(p, bytes);
        return p;
    }

    struct Staged {
        std::filesystem::path src, staging, localDCIM;
        std::string fingerprint = "0123456789abcdef0123456789abcdef";
    };

    // The verified copy of a card folder, as passes 1 and 2 leave it.
    Staged stage(const std::string& dcimRel = "DCIM") const {
        Staged st;
        st.src = mount / dcimRel;
        st.staging = stagingRoot / ("CARD-" + std::to_string(stageCount_++));
        st.localDCIM = st.staging / st.src.filename();
        std::filesystem::create_directories(st.staging);
        std::filesystem::copy(st.src, st.localDCIM,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        EXPECT_EQ(Pass2Marker::write(st.staging, st.src.filename().string(), st.fingerprint), 0);
        // What PASS 2 notes for the card folder once the copy is proved.
        if (session) {
            session->wipe().noteCopied(st.src);
            session->wipe().noteCompared(st.src, {});
        }
        return st;
    }

    std::string logText() const {
        return readFile(session->logFile());
    }

    // The ".jsonl" records with this event name, in order.
    std::vector<JSONObject> records(const std::string& event) const {
        return jsonlRecords(session->jsonlFile(), event);
    }

    template <class Case>
    std::vector<Case> eventsOf() {
        std::lock_guard<std::mutex> guard(eventsLock);
        std::vector<Case> out;
        for (const auto& e : events)
            if (const auto* c = e.as<Case>()) out.push_back(*c);
        return out;
    }

    std::mutex eventsLock;
    std::vector<EngineEvent> events;

private:
    mutable int stageCount_ = 0;
};

inline bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace ferrow::test
