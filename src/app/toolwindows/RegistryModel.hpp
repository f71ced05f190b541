#pragma once
// The model behind the Fleet Registry window: the units of this machine's
// registry database, an editable copy (the draft) of the selected unit's lane
// and registration details, and every change the window offers. It keeps no
// registry data of its own: units and keys are read from and written to the
// registry database and through the registry book; after every successful
// change it asks for a registry sync and reloads itself. Main thread only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Clock.hpp"
#include "foundation/JSONValue.hpp"
#include "identity/FleetUnits.hpp"
#include "identity/RegistryBook.hpp"
#include "identity/RegistryDB.hpp"

namespace ferrow {

class RegistryModel {
public:
    // The editable copy of a unit: compared field by field.
    struct Draft {
        std::string lane = "pilot";
        std::string faa;
        std::string expires;
        std::string registrant;
        std::string remoteID;
        std::string weight;
        std::string approval;
        std::string notes;
        bool operator==(const Draft&) const = default;
    };

    // In the order of the window's filter control.
    enum class Filter { inUse, all, retired };
    static const char* label(Filter filter);  // "In use here", "All", "Retired"

    // The open and save panels, so that tests never show one. Each returns
    // the chosen file, or none when the pilot cancelled.
    struct FileChooser {
        std::function<std::optional<std::filesystem::path>(const std::string& message)> open;
        std::function<std::optional<std::filesystem::path>(const std::string& suggestedName,
                                                           const std::string& message)>
            save;
    };

    // What the model uses of the application. Only `db`, `support` and
    // `logs` are required.
    struct Services {
        std::shared_ptr<RegistryDB> db;
        std::filesystem::path support;   // the overlay file
        std::filesystem::path settings;  // prefs.json; empty: the support folder
        std::filesystem::path logs;     // the run logs, for the keys seen here
        std::filesystem::path systemRegistry;  // empty: the system file's usual place
        std::function<std::string()> pilotID;  // empty: "unknown"
        // Merges the other machines' changes and publishes this one's; the
        // completion (which may be empty) gets the number merged, on the
        // main thread. Empty: nothing is shared, and the completion gets 0.
        std::function<void(std::function<void(int)>)> syncRegistry;
        // Stores "registry_share"; empty: written to prefs.json here.
        std::function<void(bool)> setShareFleet;
        FileChooser files;
        Clock clock = Clock::system();
        std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
    };

    explicit RegistryModel(Services services);
    // The sync completion holds the model weakly through this token.
    ~RegistryModel();
    RegistryModel(const RegistryModel&) = delete;
    RegistryModel& operator=(const RegistryModel&) = delete;

    // ---- observable state (the window redraws on `changed`) -------------
    std::vector<FleetUnitRow> rows;
    std::map<std::string, std::string> proposals;
    std::string search;
    Filter filter = Filter::inUse;
    std::optional<std::string> message;
    bool share = false;
    Draft draft;
    Draft original;
    // Called on the main thread after the model changed itself.
    std::function<void()> changed;

    const std::optional<std::string>& selection() const { return selection_; }
    // Selecting a unit always loads its draft.
    void select(const std::optional<std::string>& id);

    // ---- reading ---------------------------------------------------------
    const std::set<std::string>& seen() const { return seen_; }
    const FleetUnitRow* selected() const;
    std::optional<std::string> draftProblem() const;
    std::vector<FleetUnitRow> shown() const;
    int retiredCount() const;
    std::string statusLine() const;

    // ---- actions ---------------------------------------------------------
    void reload();
    // Each time the window is shown: reads the sharing switch, starts a sync
    // and reloads.
    void start();
    void save();
    void retireOrRestore();
    void addKey(const std::string& key, const std::string& desc, const std::string& lane);
    void useProposal();
    void setShare(bool on);
    void importFile();
    void exportFile();
    // Import and export without a panel (what the panels hand on).
    void importFrom(const std::filesystem::path& file);
    void exportTo(const std::filesystem::path& file);

    // The book the changes are written through.
    RegistryBook book() const;

private:
    void loadDraft();
    void reloadRows();
    // Reports the outcome of a change; true when it succeeded.
    bool finish(const std::optional<std::string>& error, const std::string& description);
    void sync(std::function<void(int)> then);
    JSONObject prefs() const;
    std::string pilotID() const;
    std::chrono::system_clock::time_point now() const;
    void notify();

    Services services_;
    std::optional<std::string> selection_;
    std::set<std::string> seen_;
    std::shared_ptr<RegistryModel*> self_;
};

}  // namespace ferrow
