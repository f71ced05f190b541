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

#include "app/base/Changed.hpp"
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

    // Raised by every action that changes what the window shows, and after a
    // sync started by `start` brought changes in.
    const Changed& changes() const { return changed_; }

    // ---- observable state -------------------------------------------------
    const std::vector<FleetUnitRow>& rows() const { return rows_; }
    const std::map<std::string, std::string>& proposals() const { return proposals_; }
    const std::string& search() const { return search_; }
    Filter filter() const { return filter_; }
    const std::optional<std::string>& message() const { return message_; }
    bool share() const { return share_; }
    // The selected unit as typed, and as it was loaded or last saved.
    const Draft& draft() const { return draft_; }
    const Draft& original() const { return original_; }
    const std::optional<std::string>& selection() const { return selection_; }

    // ---- reading ---------------------------------------------------------
    const std::set<std::string>& seen() const { return seen_; }
    const FleetUnitRow* selected() const;
    std::optional<std::string> draftProblem() const;
    std::vector<FleetUnitRow> shown() const;
    int retiredCount() const;
    std::string statusLine() const;

    // ---- actions ---------------------------------------------------------
    // Selecting a unit always loads its draft.
    void select(const std::optional<std::string>& id);
    void setSearch(const std::string& text);
    void setFilter(Filter filter);
    // What the pilot typed into the selected unit's form; nothing is written.
    void setDraft(const Draft& typed);
    // Back to the unit as it was loaded or last saved.
    void revert();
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
    std::vector<FleetUnitRow> rows_;
    std::map<std::string, std::string> proposals_;
    std::string search_;
    Filter filter_ = Filter::inUse;
    std::optional<std::string> message_;
    bool share_ = false;
    Draft draft_;
    Draft original_;
    std::optional<std::string> selection_;
    std::set<std::string> seen_;
    std::shared_ptr<RegistryModel*> self_;
    Changed changed_;
};

}  // namespace ferrow
