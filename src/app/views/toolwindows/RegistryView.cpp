/*
 * Turns registry rows and the registry model into the texts, colours and enabled flags of the
 * window. The functions keep no state of their own: those about a single unit take its row, while
 * those about editing read the model's selection, draft and original at each call. They have to be
 * asked again after the model changes.
 */
#include "app/views/toolwindows/RegistryView.hpp"

#include "foundation/ASCII.hpp"
#include "foundation/Overload.hpp"
#include "identity/FAANumber.hpp"

namespace ferrow::RegistryView {

// The visitor has one branch for each state and all return Coloured, as std::visit needs a single
// result type. With 200 days left and a state of ExpiryOk the text is "in 200 days" in green;
// ExpirySoon words it the same way and differs only in colour.
Coloured expiryText(const std::optional<std::string>& expires, std::chrono::system_clock::time_point now) {
    const FAANumber::Expiry state = FAANumber::expiry(expires, now, 90);
    return std::visit(Overload{
                          [](const FAANumber::ExpiryOk& s) {
                              return Coloured{"in " + std::to_string(s.days) + " days", Theme::system::green};
                          },
                          [](const FAANumber::ExpirySoon& s) {
                              return Coloured{"in " + std::to_string(s.days) + " days", Theme::system::orange};
                          },
                          [](const FAANumber::ExpiryExpired& s) {
                              return Coloured{"expired " + std::to_string(s.days) + " days ago", Theme::system::red};
                          },
                          [](const FAANumber::ExpiryUnknown&) {
                              return Coloured{"—", Theme::system::secondaryText};
                          },
                      },
                      state);
}

std::vector<std::string> filterLabels(int retiredCount) {
    return {RegistryModel::label(RegistryModel::Filter::inUse), RegistryModel::label(RegistryModel::Filter::all),
            std::string(RegistryModel::label(RegistryModel::Filter::retired)) + " (" + std::to_string(retiredCount) + ")"};
}

// A missing number and an empty one look the same in the table.
std::string faaCell(const FleetUnitRow& row) {
    const std::string number = row.meta.faaNumber.value_or("");
    return number.empty() ? "—" : number;
}

std::string unitSubtitle(const FleetUnitRow& row) {
    // Only a count of exactly one drops the "s": "0 keys", "1 key", "2 keys".
    std::string text = row.id + " · " + std::to_string(row.keys.size()) + " key" + (row.keys.size() == 1 ? "" : "s");
    if (row.isRetired()) text += " · retired " + row.meta.retiredOn.value_or("");
    return text;
}

std::string keysTitle(std::size_t count) {
    return "Keys (" + std::to_string(count) + ") — never deleted, so old footage still identifies";
}

// Needs a selected unit, an empty number in the draft and a proposal stored under the unit's id.
// The draft is what counts, so the line goes away as soon as a number is typed, before saving.
std::optional<std::string> proposalLine(const RegistryModel& model) {
    const FleetUnitRow* row = model.selected();
    if (!row || !model.draft().faa.empty()) return std::nullopt;
    const auto it = model.proposals().find(row->id);
    if (it == model.proposals().end()) return std::nullopt;
    return it->second + " is written in this unit's description.";
}

// Needs both a change against the original and a draft without a problem.
bool saveEnabled(const RegistryModel& model) { return model.draft() != model.original() && !model.draftProblem(); }

// Does not ask about problems, so a draft that cannot be saved can still be reverted.
bool revertEnabled(const RegistryModel& model) { return model.draft() != model.original(); }

std::string retireButton(const FleetUnitRow& row) { return row.isRetired() ? "Put back in use" : "Retire"; }

std::string addKeyTitle(const RegistryModel& model) {
    const FleetUnitRow* row = model.selected();
    return "Add a key to " + (row ? row->name : std::string("this unit"));
}

// Both fields are trimmed first, so one holding only spaces counts as empty.
bool addKeyEnabled(const std::string& key, const std::string& desc) {
    return !ASCII::trimmed(key).empty() && !ASCII::trimmed(desc).empty();
}

// The list is built at the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& lanes() {
    static const std::vector<std::string> all{"fpv", "pilot", "photographer", "360"};
    return all;
}

}  // namespace ferrow::RegistryView
