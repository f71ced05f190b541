/*
 * Builds real card sessions and card runs inside a temporary home, with the pilot and the system
 * services replaced by recorders. RunHome owns the folder tree and the fakes: session() opens a
 * session that posts into the EventLog, and run() wraps such a session in a card run that puts its
 * questions to FakePrompts. A test sets the answer fields first, lets the run work, then reads
 * back questions, events and log files. Questions and events may arrive on other threads, so both
 * lists are kept under a mutex and handed out as copies.
 */
#pragma once
// Shared pieces of the card-run and admission tests: a temporary home,
// settings, a pilot that answers from fields, system services that record
// every call, and real sessions and runs built on them.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cards/RenameGuard.hpp"
#include "engine/run/CardRun.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/EngineSettings.hpp"
#include "engine/run/GraceGate.hpp"
#include "engine/run/SessionPrompts.hpp"
#include "platform/SystemServices.hpp"
#include "platform/ActiveLanes.hpp"
#include "foundation/JSONFileStore.hpp"
#include "support/TempFolder.hpp"
#include "core/engine/FakeServices.hpp"
#include "support/Eventually.hpp"
#include "support/FixedClock.hpp"
#include "support/JSONLines.hpp"
#include "support/EngineSetup.hpp"
#include "support/TestSession.hpp"
#include "engine/records/EngineEvent.hpp"
#include "engine/shared/StagingCandidate.hpp"

namespace ferrow::test {

// A pilot who answers from these fields and notes every question.
class FakePrompts : public SessionPrompts {
public:
    std::shared_ptr<GraceGate> gate;  // waited on when set
    // Counts only while no gate is set; with one, the gate's own result is returned.
    bool cancelGrace = false;
    bool wipe = false;
    SlowLinkAnswer slowLinkAnswer = SlowLinkAnswer::continueOnce;
    // Stays empty until the question is put, then holds the latest request.
    std::optional<SlowLinkRequest> slowLinkAsked;
    NameDeviceAnswer nameDeviceAnswer = NameDeviceSkipOnce{};
    std::optional<NameDeviceRequest> nameDeviceAsked;
    // Filled under the mutex, so read it through questions() while a run may still be asking.
    std::vector<std::string> asked;

    bool graceCancelled(double seconds) override {
        // Noted before the wait, so a test can see "grace" in questions() while the run is still
        // held at the gate.
        note("grace");
        if (gate) return gate->wait(seconds);
        return cancelGrace;
    }
    std::optional<MissionAnswer> ask(const question::Mission&, double) override {
        note("mission");
        return std::nullopt;
    }
    bool ask(const question::AlreadyUploaded& q, double timeout) override {
        // Card "A" with 3 files and a timeout of 30.9 gives "alreadyUploaded A 3 30": the cast
        // drops the fraction.
        note("alreadyUploaded " + q.card + " " + std::to_string(q.count) + " " + std::to_string(int(timeout)));
        return wipe;
    }
    SlowLinkAnswer ask(const question::SlowLink& q, double timeout) override {
        note("slowLink " + q.request.card + " " + std::to_string(int(timeout)));
        // Taken only after note() has returned, because note() locks the same mutex and a
        // std::mutex can't be locked twice by one thread.
        std::lock_guard<std::mutex> guard(lock_);
        slowLinkAsked = q.request;
        return slowLinkAnswer;
    }
    NameDeviceAnswer ask(const question::NameDevice& q, double timeout) override {
        note("nameDevice " + q.request.card + " " + std::to_string(int(timeout)));
        std::lock_guard<std::mutex> guard(lock_);
        nameDeviceAsked = q.request;
        return nameDeviceAnswer;
    }
    std::optional<std::string> ask(const question::StagingShortage& q, double timeout) override {
        note("stagingShortage " + q.card + " " + std::to_string(int(timeout)));
        // A fixed answer that no field changes.
        return std::string("/elsewhere");
    }
    using SessionPrompts::ask;

    std::vector<std::string> questions() {
        std::lock_guard<std::mutex> guard(lock_);
        return asked;
    }

private:
    void note(const std::string& q) {
        std::lock_guard<std::mutex> guard(lock_);
        asked.push_back(q);
    }
    std::mutex lock_;
};

// Events posted by one session, in order. The sink shares the list: a
// preview the run left to finish alone may post after the test is over.
struct EventLog {
    struct Kept {
        std::mutex lock;
        std::vector<EngineEvent> events;
    };
    std::shared_ptr<Kept> kept = std::make_shared<Kept>();

    CardSession::Sink sink() {
        // Captures the shared list by value and not this object, so a late post still has a live
        // mutex and vector to write to.
        return [kept = kept](const EngineEvent& e) {
            std::lock_guard<std::mutex> guard(kept->lock);
            kept->events.push_back(e);
        };
    }
    std::vector<EngineEvent> all() {
        std::lock_guard<std::mutex> guard(kept->lock);
        return kept->events;
    }
    // The texts of the log events.
    std::vector<std::string> logTexts() {
        std::vector<std::string> out;
        for (const EngineEvent& e : all()) {
            // Drops the first 11 characters, so "0123456789 card in" becomes "card in". A shorter
            // text would make substr throw std::out_of_range, which fails the test.
            if (const auto* log = e.as<EngineEvent::Log>()) out.push_back(log->text.substr(11));
        }
        return out;
    }
    // The first event with this text decides: if the same text was logged under "a" and later
    // under "b", asking for "b" gives false. Text is compared whole, without its first 11
    // characters.
    bool logged(const std::string& text, const std::string& tag) {
        for (const EngineEvent& e : all()) {
            if (const auto* log = e.as<EngineEvent::Log>(); log && log->text.substr(11) == text) {
                return log->tag == tag;
            }
        }
        return false;
    }
};

// A temporary home with everything a card run needs.
struct RunHome {
    // Declared first and so destroyed last: the folder is still there while the other members go.
    TempFolder tree;
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    RenameGuard guard;
    // The callable discards the function it is handed, so work that the lanes pass to it for later
    // never runs.
    std::shared_ptr<ActiveLanes> lanes = std::make_shared<ActiveLanes>([](double, std::function<void()>) {});
    EventLog events;

    // Written before a test can open a session, so runs start with the card preview off. A test
    // that wants the preview has to save its own preference.
    RunHome() { EXPECT_TRUE(prefs().save(JSONObject{{"show_card_preview", false}})); }

    // Makes a new store on each call, but on the same file, so a value saved through one is there
    // for the next to load.
    JSONFileStore prefs() const { return JSONFileStore(tree / "support/prefs.json"); }

    EngineSettings settings() const {
        EngineSettings s =
            test::engineSettings({.staging = tree / "staging", .support = tree / "support", .ledgerDestination = {}});
        s.prefs = prefs();
        return s;
    }

    // Settings given in "with" replace the home's entirely, prefs store included. To change one
    // value, start from settings() and pass the altered copy.
    std::shared_ptr<CardSession> session(const std::string& mount,
                                         std::optional<std::string> folderCardName = std::nullopt,
                                         std::optional<EngineSettings> with = std::nullopt) {
        return TestSession{.mount = mount,
                           .logDir = tree / "logs",
                           .settings = with ? *with : settings(),
                           .stamp = "20240305-140709",
                           .cardName = std::move(folderCardName),
                           .post = events.sink()}
            .open();
    }

    std::shared_ptr<CardRun> run(const std::shared_ptr<CardSession>& s) {
        CardRun::Options options;
        options.graceSeconds = 0;
        options.lanes = lanes;
        // Passed by address, unlike the prompts, services and lanes, which the run shares
        // ownership of. The RunHome must therefore outlive its runs.
        options.renameGuard = &guard;
        options.previewFolder = tree / "preview";
        // A loaded machine may take longer than the product's few seconds
        // for the preview's ffmpeg; the tests look at what it makes.
        options.previewTimeout = 120;
        // The skip list and the drop queue are files in this home, so two runs made from one
        // RunHome work on the same ones. A test that needs them empty takes a new RunHome.
        return std::make_shared<CardRun>(s, prompts, services, nullptr,
                                         SkipCacheStore(tree / "support/skip.json", fixedClock()),
                                         RegistryDropQueue(tree / "support/drops", fixedClock()), prefs(), nullptr,
                                         std::move(options));
    }

    // The records of the session's JSON-lines log.
    static std::vector<JSONObject> records(const CardSession& s) {
        // Reads the file anew on each call, so the result holds what had been written by then;
        // call it again after further steps.
        return jsonlRecords(s.jsonlFile());
    }
    static std::vector<JSONObject> named(const CardSession& s, const std::string& event) {
        return jsonlRecords(s.jsonlFile(), event);
    }
    static std::string logText(const CardSession& s) {
        return readFile(s.logFile());
    }
};

}  // namespace ferrow::test
