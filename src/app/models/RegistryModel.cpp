/*
 * Backs the editor of this computer's fleet registry: it filters the units, edits the lane and
 * details of the selected one, and imports and exports entries. A reload builds the rows, the seen
 * keys and the proposals anew and fills the form from the selected row; original_ keeps the form
 * as it was loaded, so that save can tell which parts changed. Stored changes are followed by a
 * sync and a reload, and the views are notified. Pointers into the rows last only until the next
 * reload.
 */
#include "app/models/RegistryModel.hpp"

#include <cctype>
#include <cstring>

#include "destinations/UploadConfig.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/Constants.hpp"
#include "foundation/JSONFileStore.hpp"
#include "foundation/SafeWrite.hpp"
#include "identity/FAANumber.hpp"
#include "identity/FleetRegistry.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/LaneDevices.hpp"
#include "identity/RegistrySync.hpp"

namespace ferrow {

namespace {

// Works byte by byte. The cast matters: std::tolower is undefined for the negative values a plain
// char can have.
std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The form holds plain strings and the stored details hold optionals, so an emptied field is saved
// as no value.
std::optional<std::string> absentWhenEmpty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::string plural(std::size_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// The lane is left out on purpose: it is stored by a separate call and can succeed or fail apart
// from the details.
bool sameDetails(const RegistryModel::Draft& a, const RegistryModel::Draft& b) {
    return a.faa == b.faa && a.expires == b.expires && a.registrant == b.registrant && a.remoteID == b.remoteID &&
           a.weight == b.weight && a.approval == b.approval && a.notes == b.notes;
}

// The assignment copies the lane too, so the target's own is put back afterwards.
void copyDetails(RegistryModel::Draft& to, const RegistryModel::Draft& from) {
    const std::string lane = to.lane;
    to = from;
    to.lane = lane;
}

}  // namespace

const char* RegistryModel::label(Filter filter) {
    switch (filter) {
        case Filter::inUse: return "In use here";
        case Filter::all: return "All";
        case Filter::retired: return "Retired";
    }
    return "";
}

// self_ holds the model's address for callbacks that may arrive after the model has gone; they
// keep only a weak reference to it.
RegistryModel::RegistryModel(Services services)
    : services_(std::move(services)), self_(std::make_shared<RegistryModel*>(this)) {}

// Serves a callback that already holds the token: it finds null there, while later ones find the
// token expired.
RegistryModel::~RegistryModel() { *self_ = nullptr; }

void RegistryModel::notify() { changed_.notify(); }

JSONObject RegistryModel::prefs() const { return JSONFileStore::preferences(services_.settings.empty() ? services_.support : services_.settings).load(); }

std::string RegistryModel::pilotID() const { return services_.pilotID ? services_.pilotID() : "unknown"; }

std::chrono::system_clock::time_point RegistryModel::now() const {
    return services_.now ? services_.now() : std::chrono::system_clock::now();
}

// Built at each use, so a change is recorded under the pilot ID known at that moment and not the
// one from when the model was made.
RegistryBook RegistryModel::book() const {
    const std::filesystem::path system = services_.systemRegistry.empty()
                                             ? std::filesystem::path(std::string(Constants::fleetRegistryPath))
                                             : services_.systemRegistry;
    FleetRegistryStore store(system, services_.support / "fleet-registry-overlay.zsh", std::nullopt, services_.db,
                             pilotID(), services_.clock);
    return RegistryBook(services_.db, std::move(store), pilotID(), services_.clock);
}

// Without a sync service `then` runs at once, before this returns, with 0 changes merged.
void RegistryModel::sync(std::function<void(int)> then) {
    if (services_.syncRegistry) {
        services_.syncRegistry(std::move(then));
    } else if (then) {
        then(0);
    }
}

// ---- reading ----------------------------------------------------------------

const FleetUnitRow* RegistryModel::selected() const {
    // The result points into rows_. It is null with no selection, and also when the selected unit
    // is no longer among the rows.
    if (!selection_) return nullptr;
    for (const FleetUnitRow& row : rows_)
        if (row.id == *selection_) return &row;
    return nullptr;
}

// Checks only the three fields that are filled in here, with the number as it was typed; save
// checks again after normalizing it. No value means no problem.
std::optional<std::string> RegistryModel::draftProblem() const {
    FleetMeta meta;
    meta.faaNumber = absentWhenEmpty(draft_.faa);
    meta.faaExpires = absentWhenEmpty(draft_.expires);
    meta.registrantType = absentWhenEmpty(draft_.registrant);
    return meta.validate();
}

std::vector<FleetUnitRow> RegistryModel::shown() const {
    const std::string query = lowered(ASCII::trimmed(search_));
    std::vector<FleetUnitRow> out;
    for (const FleetUnitRow& row : rows_) {
        bool passes = false;
        switch (filter_) {
            case Filter::inUse:
                // One key among the seen serials is enough. A retired unit is left out even when
                // its key was seen.
                if (!row.isRetired())
                    for (const DeviceKey& key : row.keys)
                        if (seen_.count(key.key)) {
                            passes = true;
                            break;
                        }
                break;
            case Filter::all: passes = !row.isRetired(); break;
            case Filter::retired: passes = row.isRetired(); break;
        }
        if (!passes) continue;
        bool found = query.empty() || lowered(row.name).find(query) != std::string::npos ||
                     row.id.find(query) != std::string::npos ||
                     lowered(row.meta.faaNumber.value_or("")).find(query) != std::string::npos;
        // The keys are searched only while nothing earlier matched; an empty query has already
        // matched, so it skips them.
        for (std::size_t i = 0; !found && i < row.keys.size(); ++i)
            found = lowered(row.keys[i].key).find(query) != std::string::npos;
        if (found) out.push_back(row);
    }
    return out;
}

int RegistryModel::retiredCount() const {
    int count = 0;
    for (const FleetUnitRow& row : rows_) count += row.isRetired() ? 1 : 0;
    return count;
}

std::string RegistryModel::statusLine() const {
    std::string state = "private: stays on this computer";
    // The switch alone shares nothing: the upload settings must also yield a folder, so the line
    // tells three states apart.
    if (share_) {
        state = RegistrySync::dir(UploadConfig::from(prefs())) ? "shared with your destination folder"
                                                               : "sharing is on but needs the Local folder destination";
    }
    // Counts the keys in the database, not the units: a unit with two keys there adds 2.
    return "This computer's registry · " + std::to_string(services_.db->entries().size()) + " keys · " + state;
}

// ---- loading ----------------------------------------------------------------

void RegistryModel::reloadRows() {
    // Leaves the form alone, which lets save refresh the rows after a partial failure without
    // losing what was typed.
    const RegistryBook registry = book();
    seen_ = LaneDevices::seenSerials(
        JSONFileStore::preferences(services_.settings.empty() ? services_.support : services_.settings), services_.logs,
        registry.store);
    rows_ = registry.rows(true);
    proposals_ = FleetUnits::faaProposals(services_.db->entries(), services_.db->metaFile());
}

void RegistryModel::reload() {
    reloadRows();
    loadDraft();
    notify();
}

void RegistryModel::loadDraft() {
    // Emptied first, so with nothing selected the draft and the original are both blank and equal.
    draft_ = Draft{};
    if (const FleetUnitRow* row = selected()) {
        const FleetMeta& meta = row->meta;
        draft_ = Draft{row->lane,
                       meta.faaNumber.value_or(""),
                       meta.faaExpires.value_or(""),
                       meta.registrantType.value_or(""),
                       meta.remoteIDSerial.value_or(""),
                       meta.weightClass.value_or(""),
                       meta.approvalNotes.value_or(""),
                       meta.notes.value_or("")};
    }
    original_ = draft_;
}

// The form is loaded anew, so text not yet saved for the unit selected before is dropped.
void RegistryModel::select(const std::optional<std::string>& id) {
    selection_ = id;
    loadDraft();
    notify();
}

void RegistryModel::setSearch(const std::string& text) {
    search_ = text;
    notify();
}

void RegistryModel::setFilter(Filter filter) {
    filter_ = filter;
    notify();
}

// Only the draft changes; original_ stays, and the difference between the two is what save writes.
void RegistryModel::setDraft(const Draft& typed) {
    draft_ = typed;
    notify();
}

void RegistryModel::revert() {
    draft_ = original_;
    notify();
}

void RegistryModel::start() {
    share_ = prefs().getBool("registry_share").value_or(false);
    // The answer may come after the model is gone, so the callback reaches it through the token
    // and gives up when that has expired or holds null.
    sync([token = std::weak_ptr<RegistryModel*>(self_)](int merged) {
        const auto alive = token.lock();
        if (!alive || !*alive) return;
        RegistryModel& model = **alive;
        if (merged > 0)
            model.message_ = "Merged " + std::to_string(merged) + " change" + (merged == 1 ? "" : "s") +
                            " from your other computers.";
        model.reload();
    });
    // Shows the local rows without waiting for the sync, whose answer reloads them again.
    reload();
}

// ---- changes ----------------------------------------------------------------

bool RegistryModel::finish(const std::optional<std::string>& error, const std::string& description) {
    // The common end of a change. An error leaves the rows and the form as they are; success
    // reloads both, so the form then shows the stored values. Returns whether the change was
    // stored.
    if (error) {
        message_ = *error;
        notify();
        return false;
    }
    message_ = "Saved: " + description + ".";
    sync({});
    reload();
    return true;
}

void RegistryModel::save() {
    const FleetUnitRow* current = selected();
    if (!current) return;
    // `current` points into rows_, which a reload replaces, so the work below uses copies.
    const FleetUnitRow row = *current;
    const Draft typed = draft_;
    const Draft before = original_;
    // Checked before either part is written, so a bad detail does not let a changed lane through
    // alone.
    if (draftProblem()) return;
    const RegistryBook registry = book();

    std::optional<std::string> laneError, detailsError;
    bool laneChanged = typed.lane != before.lane;
    bool detailsChanged = !sameDetails(typed, before);
    if (!laneChanged && !detailsChanged) {
        message_ = "Nothing to save.";
        notify();
        return;
    }
    if (laneChanged) laneError = registry.setLane(row, typed.lane);
    if (detailsChanged) {
        // Starts from the stored details, so whatever the form has no field for is kept.
        FleetMeta meta = row.meta;
        meta.faaNumber = absentWhenEmpty(FAANumber::normalize(ASCII::trimmed(typed.faa)));
        meta.faaExpires = absentWhenEmpty(typed.expires);
        meta.registrantType = absentWhenEmpty(typed.registrant);
        meta.remoteIDSerial = absentWhenEmpty(typed.remoteID);
        meta.weightClass = absentWhenEmpty(typed.weight);
        meta.approvalNotes = absentWhenEmpty(typed.approval);
        meta.notes = absentWhenEmpty(typed.notes);
        // The number may have changed in normalizing, so the result is validated again, and
        // written only when it passes.
        detailsError = meta.validate();
        if (!detailsError && !services_.db->setMeta(row.id, meta, registry.clock.utcISOZ(), registry.pilotID, false))
            detailsError = std::string(RegistryBook::saveFailed);
    }

    if (!laneError && !detailsError) {
        finish(std::nullopt, detailsChanged ? row.name + ": details" : row.name + ": lane → " + typed.lane);
        return;
    }
    // A failure in any part is what the pilot reads, and the form keeps what
    // was typed: what was written is taken as saved, what failed stays
    // unsaved so that Save can try it again.
    const bool wroteSomething = (laneChanged && !laneError) || (detailsChanged && !detailsError);
    // When both parts failed, the lane's error is the one shown.
    message_ = laneError ? *laneError : *detailsError;
    if (wroteSomething) {
        sync({});
        reloadRows();
    }
    draft_ = typed;
    original_ = before;
    // For example, a lane changed from A to B is stored but the details fail: the original lane
    // becomes B, so the next save sees only the details as changed and does not write the lane
    // again.
    if (laneChanged && !laneError) original_.lane = typed.lane;
    if (detailsChanged && !detailsError) copyDetails(original_, typed);
    notify();
}

void RegistryModel::retireOrRestore() {
    const FleetUnitRow* current = selected();
    if (!current) return;
    const FleetUnitRow row = *current;
    const RegistryBook registry = book();
    if (row.isRetired()) {
        finish(registry.restore(row.id), row.name + ": back in use");
    } else {
        // The retirement day comes from now(), so a clock given in the services decides it.
        finish(registry.retire(row.id, FAANumber::dayString(now())), row.name + ": retired");
    }
}

void RegistryModel::addKey(const std::string& key, const std::string& desc, const std::string& lane) {
    const FleetUnitRow* current = selected();
    if (!current) return;
    const FleetUnitRow row = *current;
    // The new key takes the row's code and fleet ID, which ties it to the selected unit; only the
    // description and lane are the caller's.
    finish(book().setKey(key, row.code, row.fleetID, desc, lane), row.name + ": new key " + key);
}

void RegistryModel::useProposal() {
    const FleetUnitRow* current = selected();
    if (!current) return;
    const auto it = proposals_.find(current->id);
    if (it == proposals_.end()) return;
    // Fills in the form only; the number is stored when the pilot saves.
    draft_.faa = it->second;
    notify();
}

void RegistryModel::setShare(bool on) {
    share_ = on;
    // The owner's service stores the switch when there is one; otherwise it is written to the
    // preferences here, and a failed write ends the action before any sync.
    if (services_.setShareFleet) {
        services_.setShareFleet(on);
    } else {
        const Result<void> saved =
            JSONFileStore::preferences(services_.settings.empty() ? services_.support : services_.settings)
                .update([on](JSONObject& p) { p.set("registry_share", on); });
        if (!saved) {
            message_ = "Sharing setting not saved — " + saved.error().message;
            notify();
            return;
        }
    }
    if (!on) {
        message_ = "Sharing off: nothing leaves this computer.";
        notify();
        return;
    }
    sync({});
    // The message depends on the destination too: without a folder the switch stays on and the
    // text says that nothing is shared yet.
    message_ = RegistrySync::dir(UploadConfig::from(prefs()))
                  ? "Sharing on: this registry is copied to your own destination folder."
                  : "Sharing needs the Local folder destination (a folder or NAS mount). Nothing is shared yet.";
    notify();
}

void RegistryModel::importFile() {
    if (!services_.files.open) return;
    const auto file =
        services_.files.open("Choose a fleet-registry.zsh to add to this registry (existing entries are kept).");
    // A cancelled dialog and an empty path both leave everything as it was, without a message.
    if (!file || file->empty()) return;
    importFrom(*file);
}

void RegistryModel::importFrom(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const SafeWrite::FileRead bytes = SafeWrite::readFile(file);
    if (bytes.status != SafeWrite::ReadStatus::ok) {
        message_ = "Could not read " + name + ".";
        notify();
        return;
    }
    const FleetRegistryMap read = FleetRegistry::parse(bytes.bytes);
    // Time and pilot ID are taken once, so all entries of one import carry the same stamp.
    const std::string at = services_.clock.utcISOZ();
    const std::string by = pilotID();
    int added = 0;
    int invalid = 0;
    for (const auto& [key, entry] : read) {
        if (key == "SERIAL_OR_KEY") continue;
        // Comes before the validation, so a key already here is kept and is not counted as
        // invalid, whatever the file says about it.
        if (services_.db->entries().count(key)) continue;
        // The same checks the editor makes: a file from elsewhere is outside input.
        if (FleetRegistryStore::validate(key, entry.shortcode, entry.fleetID, entry.description, entry.lane)) {
            ++invalid;
            continue;
        }
        // Counts only what the database reports as stored.
        if (services_.db->setKey(key, entry, at, by, false)) ++added;
    }
    message_ = "Imported " + plural(static_cast<std::size_t>(added), "new key") + " from " + name + ".";
    // With 1 key added and 2 refused the message reads "Imported 1 new key from" the file's name,
    // then "Left out 2 invalid entries."
    if (invalid > 0)
        *message_ += " Left out " + std::to_string(invalid) + " invalid entr" + (invalid == 1 ? "y" : "ies") + ".";
    sync({});
    reload();
}

void RegistryModel::exportFile() {
    if (!services_.files.save) return;
    const auto file = services_.files.save("fleet-registry.zsh", "Export this registry in the zsh format other tools read.");
    if (!file || file->empty()) return;
    exportTo(*file);
}

void RegistryModel::exportTo(const std::filesystem::path& file) {
    // Writes out the database's entries and changes none of them, so no sync or reload follows;
    // the views are notified for the message alone.
    const std::string text = services_.db->exportZsh(services_.clock.utcISOZ());
    if (auto written = SafeWrite::atomic(text, file); !written) {
        message_ = "Could not write the file: " + written.error().message;
    } else {
        message_ = "Exported to " + file.filename().string() + ".";
    }
    notify();
}

}  // namespace ferrow
