#pragma once
// The engine driver: runs the real admission controller and card runs on
// folders standing in for mounted cards, in a home folder laid out as a
// sandboxed run lays it out, with scripted prompts and recording system
// services. Not part of the product.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedPrompts.hpp"
#include "cards/CardHardware.hpp"
#include "cards/FolderCardRegistry.hpp"
#include "destinations/DeliveryPending.hpp"
#include "engine/run/AppController.hpp"
#include "engine/run/RunOutcome.hpp"

namespace ferrow {
class CardRun;
class CardHealthDB;
class RegistryDB;
class RunFactory;
}

namespace ferrow::driver {

class RecordingServices;

struct Options {
    std::string home;                       // support, logs and staging live here
    std::vector<std::string> cards;         // folders offered as mounted cards
    // Folders opened as folder cards: (card name, folder).
    std::vector<std::pair<std::string, std::string>> folderCards;
    // Folders the pilot picks to offload as cards: checked, prepared and
    // named as the app does before it asks for the run.
    std::vector<std::string> pickedFolders;
    std::optional<std::string> destFolder;  // written into prefs.json as a local-folder destination
    ScriptedPrompts::Answers answers;
    // Hardware facts by volume name: a JSON file the card reader stands in
    // for (see --card-facts).
    std::map<std::string, std::string> cardFacts;
    // The disk facts by volume name: a JSON object file of the volume's
    // facts (see --volume-facts).
    std::map<std::string, std::string> volumeFacts;
    double settleSeconds = 0.2;
    double graceSeconds = 0.3;
    // Seconds between two progress lines of a run; none prints none.
    std::optional<double> progressEvery;
};

class Driver {
public:
    explicit Driver(Options options);
    ~Driver();

    // Offers every card, waits until every run has ended, and returns the
    // exit status: 0 when every card ended in success or was already
    // uploaded, 1 otherwise.
    int run();
    // The main window closes: the controller stops every run.
    void close();

    // The folders of the sandboxed layout.
    const std::string& supportDir() const { return support_; }
    const std::string& logsDir() const { return logs_; }

private:
    std::shared_ptr<CardRun> makeRun(const std::string& volume, std::shared_ptr<GraceGate> gate,
                                     const std::optional<std::string>& folderCardName);
    void handle(const AppController::Event& event);
    std::string offer(const std::string& cardFolder);
    // The app's start of a picked folder: its refusals, its DCIM folder, its
    // suggested name. The card name, or none when it was not started.
    std::optional<std::string> pick(const std::string& folder);

    Options options_;
    std::string support_;
    std::string logs_;
    std::string staging_;
    std::string volumes_;
    std::shared_ptr<RecordingServices> services_;
    std::shared_ptr<AppController> controller_;
    std::shared_ptr<CardHealthDB> cardDB_;
    std::shared_ptr<RegistryDB> registryDB_;  // the fleet registry, shared by every run
    CardHardwareRead hardwareRead_;
    FolderCardRegistry folderCards_;
    std::shared_ptr<DeliveryPending> delivery_;  // kept copies awaiting delivery
    std::unique_ptr<RunFactory> factory_;

    // Deferred work runs on threads the driver joins before it exits.
    std::mutex threadsLock_;
    std::vector<std::thread> threads_;

    std::mutex lock_;
    std::vector<std::string> offered_;               // card names, in order
    std::vector<std::string> links_;                 // stand-in volumes made
    std::map<std::string, RunOutcome> outcomes_;     // by card name
    std::vector<std::shared_ptr<CardRun>> runs_;
};

}  // namespace ferrow::driver
