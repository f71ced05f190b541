/*
 * Drives a RegistryModel over a real RegistryDB and checks what the database holds, what the model
 * reports and what RegistryView would draw from it. The Registry fixture gives the model a fixed
 * clock, a temporary folder, file dialogs that answer with a preset path, and a sync that only
 * keeps its completion, so a test decides when a sync ends. A typical test fills it with fleet(),
 * selects a unit, types into the draft, calls an action, then compares the message, the draft and
 * the stored entries. One test instead shares an on-disk database between the model and a CardRun
 * writing from another thread. The last test renders the model to one line before and after each
 * action to show that listeners are told of visible changes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/models/RegistryModel.hpp"
#include "app/views/toolwindows/RegistryView.hpp"
#include "foundation/JSONFileStore.hpp"
#include "identity/FAANumber.hpp"
#include "app/views/toolwindows/ToolFixtures.hpp"
#include "engine/run/CardRun.hpp"
#include "engine/run/RunFactory.hpp"
#include "engine/records/EngineEvent.hpp"
#include "identity/NewSerialEvidence.hpp"
#include "platform/SilentServices.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;

namespace {

using Clock_ = std::chrono::system_clock;

// The parsed day is dereferenced unchecked, so the text must be a valid date. The added twelve
// hours matter to the expiry test: at this time 2026-06-12 must still be 0 days away and
// 2026-06-11 already 1 day past.
Clock_::time_point day(const char* text) { return *FAANumber::parseDay(text) + std::chrono::hours(12); }

// What the window does when the pilot types into one field of the form.
void typeInto(RegistryModel& model, std::string RegistryModel::Draft::* field, const std::string& text) {
    // setDraft takes a whole draft, so the change is made on a copy of the current one. That way
    // several calls in a row add up instead of each undoing the one before.
    RegistryModel::Draft typed = model.draft();
    typed.*field = text;
    model.setDraft(typed);
}

// A registry of units written through the registry's own API, in a
// temporary support folder; the sync and the panels are recorded.
struct Registry {
    // Members are destroyed in reverse order, so the model goes first, while the database, the
    // clock value and the folder its callbacks use still exist. Keep the folder first and the
    // model last.
    test::TempFolder folder;
    std::shared_ptr<RegistryDB> db = RegistryDB::inMemory();
    // The model reads this through a callback, and it is the day the retire test expects to find
    // stored as retiredOn.
    Clock_::time_point now = day("2026-06-12");
    int syncs = 0;
    std::function<void(int)> pendingSync;
    std::optional<std::filesystem::path> chosen;
    std::unique_ptr<RegistryModel> model;

    Registry() {
        // The callbacks capture this, so the fixture has to stay where it was built; tests pass it
        // by reference.
        RegistryModel::Services services = test::registryServices(folder, db, [this] { return now; });
        services.syncRegistry = [this](std::function<void(int)> then) {
            ++syncs;
            // A sync asked for without a completion is counted but leaves the earlier completion
            // in place. Nothing calls it by itself: the sync seems to run until a test invokes
            // pendingSync.
            if (then) pendingSync = std::move(then);
        };
        // Both dialogs answer with the same member. Leaving it empty plays a pilot who cancels.
        services.files.open = [this](const std::string&) { return chosen; };
        services.files.save = [this](const std::string&, const std::string&) { return chosen; };
        model = std::make_unique<RegistryModel>(std::move(services));
    }

    void key(const std::string& key, const std::string& code, const std::string& id, const std::string& desc,
             const std::string& lane = "pilot") {
        // setKey returns the problem, or nothing when the key was stored, hence the false check. A
        // failed ASSERT in a helper leaves only the helper, and the calling test goes on.
        ASSERT_FALSE(model->book().setKey(key, code, id, desc, lane)) << key;
    }
    void meta(const std::string& unit, const FleetMeta& m) {
        // Goes straight to the database, past the model, so the model needs a reload before it
        // shows the change.
        ASSERT_TRUE(db->setMeta(unit, m, "2026-01-01T00:00:00Z", "t", false));
    }
    void seen(std::vector<std::string> keys) {
        // Builds the complete list of seen keys, so a second call replaces the first list and does
        // not extend it.
        JSONArray array;
        for (auto& k : keys) array.push_back(JSONValue(k));
        ASSERT_TRUE(JSONFileStore::preferences(folder / "support").update([&](JSONObject& p) {
            p.set("seen_serials", JSONValue(array));
        }));
    }
    // Keeps the order of the model's rows, so comparing with a list of ids checks the sorting as
    // well as the filter.
    std::vector<std::string> shownIDs() const {
        std::vector<std::string> ids;
        for (const auto& row : model->shown()) ids.push_back(row.id);
        return ids;
    }
};

// Five units of the fleet, brought in from the fleet's registry file (a
// key this computer's pilot writes counts as met here): one retired, two
// seen here.
void fleet(Registry& r) {
    // Writes to the database directly rather than through key(), which uses the model's own book
    // and would make every unit count as met here.
    const auto imported = [&](const std::string& key, const std::string& code, const std::string& id,
                              const std::string& desc, const std::string& lane) {
        ASSERT_TRUE(r.db->setKey(key, RegistryEntry{code, id, desc, lane}, "2026-01-01T00:00:00Z", "import", false));
    };
    imported("SNAIR1", "air", "1", "Air 3 Hawk", "pilot");
    // Shares code and id with the key above, so both belong to the one unit air.1: six keys make
    // five rows.
    imported("SNAIR1B", "air", "1", "Air 3 Hawk camera", "pilot");
    // The registration number inside this description is what the proposal test expects to be
    // found and offered.
    imported("SNAV2", "av2", "2", "Avata 2 Racer FA3ABC1234", "fpv");
    imported("SNMINI3", "mini", "3", "Mini 4 Scout", "photographer");
    imported("SNOLD4", "mini", "4", "Mini 2 Old", "photographer");
    imported("SN3605", "xs", "5", "X3 Sphere", "360");
    r.meta("mini.4", FleetMeta{.status = "retired", .retiredOn = "2026-02-01"});
    r.meta("air.1", FleetMeta{.faaNumber = "FA7HAWK001", .faaExpires = "2026-07-12"});
    // Only the second key of air.1 is listed, so one seen key is enough to put the whole unit in
    // use. SNOLD4 is seen too, but its unit is retired.
    r.seen({"SNAIR1B", "SNAV2", "SNOLD4"});
    // The entries, details and seen keys were all written behind the model's back, so it has to
    // read them again.
    r.model->reload();
}

TEST(RegistryModel, FilterAndSearch) {
    Registry r;
    r.model->reload();
    EXPECT_TRUE(r.model->shown().empty()) << "nothing seen: nothing in use here";
    fleet(r);
    EXPECT_EQ(r.model->rows().size(), 5u);
    EXPECT_EQ(r.model->retiredCount(), 1);
    // In use here: seen and not retired (the retired unit was seen too).
    EXPECT_EQ(r.shownIDs(), (std::vector<std::string>{"air.1", "av2.2"}));
    r.model->setFilter(RegistryModel::Filter::all);
    // The expected order runs by lane: pilot, fpv, 360, then photographer. That is why xs.5 stands
    // before mini.3, and why neo.9, a pilot unit, later comes before av2.2.
    EXPECT_EQ(r.shownIDs(), (std::vector<std::string>{"air.1", "av2.2", "xs.5", "mini.3"}));
    r.model->setFilter(RegistryModel::Filter::retired);
    EXPECT_EQ(r.shownIDs(), (std::vector<std::string>{"mini.4"}));

    r.model->setFilter(RegistryModel::Filter::all);
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    } cases[] = {
        {"  HAWK ", {"air.1"}},           // the name, any case, trimmed
        {"fa7hawk", {"air.1"}},           // the FAA number
        {"sn360", {"xs.5"}},              // a key
        {"av2.2", {"av2.2"}},             // the unit id as stored
        {"old", {}},                      // a retired unit never under "All"
        {"", {"air.1", "av2.2", "xs.5", "mini.3"}},
    };
    for (const Case& c : cases) {
        r.model->setSearch(c.query);
        EXPECT_EQ(r.shownIDs(), c.ids) << c.query;
    }
    // A selected unit stays selected while the search hides it.
    r.model->select("xs.5");
    // The search leaves only air.1 in the list, yet selected() must still find xs.5, so the
    // selection cannot be looked up among the shown rows.
    r.model->setSearch("hawk");
    ASSERT_NE(r.model->selected(), nullptr);
    EXPECT_EQ(r.model->selected()->id, "xs.5");
    EXPECT_EQ(RegistryView::filterLabels(r.model->retiredCount()),
              (std::vector<std::string>{"In use here", "All", "Retired (1)"}));

    // A unit this computer's pilot registered (here by hand; a new camera
    // from a card alike) was met here.
    r.key("SNNEO9", "neo", "9", "Neo typed here");
    r.model->reload();
    r.model->setSearch("");
    r.model->setFilter(RegistryModel::Filter::inUse);
    // SNNEO9 was never added to the seen keys, so being registered here is what brings neo.9 into
    // the list.
    EXPECT_EQ(r.shownIDs(), (std::vector<std::string>{"air.1", "neo.9", "av2.2"}));
}

TEST(RegistryModel, SaveReportsEachPartAndStoresTrimmedDetails) {
    Registry r;
    fleet(r);
    r.model->select("mini.3");
    // Right after a selection the draft equals the original. That equality is what makes the save
    // below answer that there is nothing to save.
    EXPECT_EQ(r.model->draft(), r.model->original());
    r.model->save();
    EXPECT_EQ(r.model->message(), "Nothing to save.");

    // Only the lane.
    typeInto(*r.model, &RegistryModel::Draft::lane, "fpv");
    EXPECT_TRUE(RegistryView::saveEnabled(*r.model));
    r.model->save();
    EXPECT_EQ(r.model->message(), "Saved: Mini 4 Scout: lane → fpv.");
    EXPECT_EQ(r.db->entries().at("SNMINI3").lane, "fpv");
    EXPECT_EQ(r.model->draft(), r.model->original());
    EXPECT_EQ(r.model->draft().lane, "fpv");
    // Counted after the lane save, so the check further down measures the next save alone: one
    // sync, although that save writes both the lane and the details.
    const int syncs = r.syncs;

    // Lane and details: both written, the details message last.
    typeInto(*r.model, &RegistryModel::Draft::lane, "pilot");
    typeInto(*r.model, &RegistryModel::Draft::faa, "  fa1234abcd ");
    typeInto(*r.model, &RegistryModel::Draft::weight, "under 250 g");
    r.model->save();
    EXPECT_EQ(r.model->message(), "Saved: Mini 4 Scout: details.");
    EXPECT_EQ(r.syncs, syncs + 1);
    const FleetMeta stored = r.db->metaFile().units.at("mini.3");
    // The typed "  fa1234abcd " is stored without its spaces and in capitals.
    EXPECT_EQ(stored.faaNumber, "FA1234ABCD");
    EXPECT_EQ(stored.weightClass, "under 250 g");
    EXPECT_FALSE(stored.notes) << "an empty field is stored as absent";
    EXPECT_EQ(r.db->entries().at("SNMINI3").lane, "pilot");
    EXPECT_EQ(r.model->draft().faa, "FA1234ABCD") << "reloaded from the store";

    // A field emptied in the form is stored as absent.
    typeInto(*r.model, &RegistryModel::Draft::weight, "");
    r.model->save();
    EXPECT_FALSE(r.db->metaFile().units.at("mini.3").weightClass);

    // A retired unit's details keep its status and day.
    r.model->select("mini.4");
    typeInto(*r.model, &RegistryModel::Draft::notes, "crashed");
    r.model->save();
    // The form was used only for the notes. A save that stored just the typed fields would lose
    // the status and the day, and mini.4 would quietly be back in use.
    const FleetMeta retired = r.db->metaFile().units.at("mini.4");
    EXPECT_EQ(retired.status, "retired");
    EXPECT_EQ(retired.retiredOn, "2026-02-01");
    EXPECT_EQ(retired.notes, "crashed");
}

TEST(RegistryModel, MalformedNumberShowsTheMessageAndDisablesSave) {
    Registry r;
    fleet(r);
    r.model->select("xs.5");
    typeInto(*r.model, &RegistryModel::Draft::faa, "FA12");
    // FA12 has two characters after FA where eight are needed. The ASSERT comes first because the
    // next line dereferences the problem.
    ASSERT_TRUE(r.model->draftProblem());
    EXPECT_EQ(*r.model->draftProblem(), "FAA registration numbers look like FA3ABC1234 (FA plus 8 letters or digits).");
    EXPECT_FALSE(RegistryView::saveEnabled(*r.model));
    // Revert stays available on a malformed draft, so the pilot can drop the bad text without
    // having to correct it first.
    EXPECT_TRUE(RegistryView::revertEnabled(*r.model));
    // Calls save() directly, past the disabled button, to show that the model itself refuses a
    // malformed draft.
    r.model->save();
    EXPECT_FALSE(r.model->message()) << "no message, nothing written";
    // fleet() stores no details for xs.5, so an entry here could only have come from the refused
    // save.
    EXPECT_FALSE(r.db->metaFile().units.count("xs.5"));
    typeInto(*r.model, &RegistryModel::Draft::faa, "FA3ABC1234");
    EXPECT_FALSE(r.model->draftProblem());
    EXPECT_TRUE(RegistryView::saveEnabled(*r.model));
}

TEST(RegistryModel, AnyFailedPartIsReportedAndTheFormKeepsWhatWasTyped) {
    Registry r;
    fleet(r);
    r.model->select("xs.5");
    // The lane write fails, the details write succeeds: the failure is what shows.
    typeInto(*r.model, &RegistryModel::Draft::lane, "nowhere");
    typeInto(*r.model, &RegistryModel::Draft::notes, "spare props");
    // Lane and details are separate writes, and the failure of the first does not stop the second.
    // Were the details message shown last as in a full success, the pilot would miss that the lane
    // was refused.
    r.model->save();
    EXPECT_EQ(r.model->message(), "Lane must be one of: 360, fpv, photographer, pilot.");
    EXPECT_EQ(r.db->metaFile().units.at("xs.5").notes, "spare props");
    EXPECT_EQ(r.model->draft().lane, "nowhere");
    EXPECT_EQ(r.model->draft().notes, "spare props");
    // After a partly failed save only the stored part moves into the original. The lane still
    // differs, so the form still has something to save, while the notes no longer count as
    // changed.
    EXPECT_NE(r.model->draft(), r.model->original()) << "the failed part stays unsaved";
    EXPECT_EQ(r.model->original().notes, "spare props") << "the written part counts as saved";

    // The database refuses the details: the typed text stays in the form.
    typeInto(*r.model, &RegistryModel::Draft::lane, "360");
    // Makes SQLite itself refuse the write. Both insert and update are covered because xs.5
    // already has a details row from the save above, and the store may write it either way.
    r.db->db->exec("CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(FAIL, 'refused'); END;"
                   "CREATE TRIGGER refuse2 BEFORE UPDATE ON meta BEGIN SELECT RAISE(FAIL, 'refused'); END;");
    // The lane is back at its stored value, 360, so the details are the only part this save has to
    // write.
    typeInto(*r.model, &RegistryModel::Draft::remoteID, "RID-77");
    r.model->save();
    EXPECT_EQ(r.model->message(), "Could not save on this computer.");
    EXPECT_EQ(r.model->draft().remoteID, "RID-77");
    // The draft still differs from the original after the failure, so the pilot can press Save
    // again without retyping.
    EXPECT_TRUE(RegistryView::saveEnabled(*r.model));
}

TEST(RegistryModel, RetireRestoreAndAddKey) {
    Registry r;
    fleet(r);
    // With nothing selected nothing changes and no message is set.
    r.model->retireOrRestore();
    r.model->addKey("K", "d", "pilot");
    r.model->useProposal();
    r.model->save();
    EXPECT_FALSE(r.model->message());

    // xs.5 has not been seen here, so the default filter hides it. The actions below go by the
    // selection and not by the visible rows.
    r.model->select("xs.5");
    r.model->retireOrRestore();
    EXPECT_EQ(r.model->message(), "Saved: X3 Sphere: retired.");
    EXPECT_EQ(r.db->metaFile().units.at("xs.5").retiredOn, "2026-06-12");
    // mini.4 was retired by fleet(), and xs.5 makes two.
    EXPECT_EQ(r.model->retiredCount(), 2);
    EXPECT_EQ(RegistryView::retireButton(*r.model->selected()), "Put back in use");
    EXPECT_EQ(RegistryView::unitSubtitle(*r.model->selected()), "xs.5 · 1 key · retired 2026-06-12");
    // The same call works both ways, going by the unit's current state, so it now undoes the
    // retirement.
    r.model->retireOrRestore();
    EXPECT_EQ(r.model->message(), "Saved: X3 Sphere: back in use.");
    EXPECT_FALSE(r.model->selected()->isRetired());

    r.model->addKey("SN3605B", "X3 Sphere lens", "360");
    EXPECT_EQ(r.model->message(), "Saved: X3 Sphere: new key SN3605B.");
    // The caller gives only key, description and lane. The code xs and the id 5 come from the
    // selected unit, which ties the new key to it.
    EXPECT_EQ(r.db->entries().at("SN3605B"), (RegistryEntry{"xs", "5", "X3 Sphere lens", "360"}));
    EXPECT_EQ(RegistryView::unitSubtitle(*r.model->selected()), "xs.5 · 2 keys");
    EXPECT_EQ(RegistryView::keysTitle(1), "Keys (1) — never deleted, so old footage still identifies");

    // In the registry file the bar separates the fields of an entry and quotes enclose them, so
    // either character inside a field would break the file when it is read back.
    r.model->addKey("BAD|KEY", "pipe", "360");
    EXPECT_EQ(r.model->message(), "Keys and descriptions cannot contain quotes or the | character.");
    // A field of nothing but spaces counts as empty, for the key and for the description alike.
    EXPECT_FALSE(RegistryView::addKeyEnabled("  ", "desc"));
    EXPECT_FALSE(RegistryView::addKeyEnabled("key", " "));
    EXPECT_TRUE(RegistryView::addKeyEnabled("key", "desc"));
}

TEST(RegistryModel, ProposalIsOfferedWhileTheNumberIsEmpty) {
    Registry r;
    fleet(r);
    r.model->select("av2.2");
    ASSERT_EQ(r.model->proposals().count("av2.2"), 1u);
    // The found number fills the unit's row; typed away, it is offered again.
    EXPECT_EQ(r.model->draft().faa, "FA3ABC1234");
    // The proposal was listed above, but no line is drawn while the form's field already holds a
    // number.
    EXPECT_FALSE(RegistryView::proposalLine(*r.model));
    typeInto(*r.model, &RegistryModel::Draft::faa, "");
    EXPECT_EQ(RegistryView::proposalLine(*r.model), "FA3ABC1234 is written in this unit's description.");
    // Fills the draft only. The number reaches the database when the pilot saves, as the count of
    // stored details below confirms.
    r.model->useProposal();
    EXPECT_EQ(r.model->draft().faa, "FA3ABC1234");
    EXPECT_FALSE(r.db->metaFile().units.count("av2.2")) << "nothing written before Save";
    EXPECT_FALSE(RegistryView::proposalLine(*r.model));
}

TEST(RegistryModel, ImportAddsOnlyNewValidKeys) {
    Registry r;
    fleet(r);
    const auto file = r.folder.file("in/fleet-registry.zsh",
                                    "typeset -gA FLEET_REGISTRY=(\n"
                                    "  \"SERIAL_OR_KEY\" \"code|0|template|pilot\"\n"
                                    "  \"SNAIR1\" \"air|9|changed|fpv\"\n"
                                    "  \"SNAV2\" \"av2|9|changed|pilot\"\n"
                                    "  \"N1\" \"neo|1|Neo One|pilot\"\n"
                                    "  \"N2\" \"neo|2|Neo Two|fpv\"\n"
                                    "  \"N3\" \"neo|3|Neo Three|360\"\n"
                                    ")\n");
    // A copy taken before the import, to compare both the number of keys and an entry the file
    // tries to change.
    const auto before = r.db->entries();
    r.chosen = file;
    r.model->importFile();
    // Of the six entries, two are known keys with altered values and three are new. The template
    // line SERIAL_OR_KEY is skipped without being reported as invalid.
    EXPECT_EQ(r.model->message(), "Imported 3 new keys from fleet-registry.zsh.");
    const auto after = r.db->entries();
    EXPECT_EQ(after.size(), before.size() + 3);
    EXPECT_EQ(after.at("SNAIR1"), before.at("SNAIR1")) << "existing keys are never changed";
    EXPECT_FALSE(after.count("SERIAL_OR_KEY"));
    // Shows how the fields of a line map to an entry: code, id, description, lane.
    EXPECT_EQ(after.at("N2"), (RegistryEntry{"neo", "2", "Neo Two", "fpv"}));

    // One new key, and entries the editor would refuse are counted, not written.
    r.chosen = r.folder.file("in/one.zsh",
                             "typeset -gA FLEET_REGISTRY=(\n"
                             "  \"N9\" \"neo|9|Neo Nine|pilot\"\n"
                             "  \"NBAD\" \"NEO|x|Bad|moon\"\n"
                             "  \"NBAD2\" \"neo|4| |pilot\"\n"
                             ")\n");
    r.model->importFile();
    // NBAD carries a capitalised code, a letter as id and an unknown lane; NBAD2 has only a blank
    // description. Both are counted while the good N9 still goes in, so one bad entry does not
    // stop the import.
    EXPECT_EQ(r.model->message(), "Imported 1 new key from one.zsh. Left out 2 invalid entries.");
    EXPECT_FALSE(r.db->entries().count("NBAD"));

    // Unreadable, and cancelled.
    r.chosen = r.folder / "in/missing.zsh";
    r.model->importFile();
    EXPECT_EQ(r.model->message(), "Could not read missing.zsh.");
    r.chosen.reset();
    r.model->importFile();
    EXPECT_EQ(r.model->message(), "Could not read missing.zsh.") << "a cancelled import changes nothing";
}

TEST(RegistryModel, ExportWritesTheRegistryOrSaysWhyNot) {
    Registry r;
    fleet(r);
    r.chosen = r.folder / "out/fleet-registry.zsh";
    // No step here creates the folder "out", so exporting has to make it.
    r.model->exportFile();
    EXPECT_EQ(r.model->message(), "Exported to fleet-registry.zsh.");
    std::ifstream in(*r.chosen);
    // The empty braces give a default iterator, which marks the end of the stream, so the whole
    // file is read.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\"SNAV2\""), std::string::npos);
    // Read back, it holds every key.
    EXPECT_EQ(FleetRegistry::load(*r.chosen), r.db->entries());

    // A plain file where the parent folder should be makes the write fail whatever the user's
    // permissions are.
    r.folder.file("blocker", "a file, not a folder");
    r.chosen = r.folder / "blocker/fleet-registry.zsh";
    r.model->exportFile();
    ASSERT_TRUE(r.model->message());
    // rfind with position 0 tests for a prefix. The rest of the message is left open because the
    // reason can differ between systems.
    EXPECT_EQ(r.model->message()->rfind("Could not write the file: ", 0), 0u) << *r.model->message();
}

TEST(RegistryModel, SharingAndTheStatusLine) {
    Registry r;
    fleet(r);
    // 12 keys.
    for (int i = 0; i < 6; ++i) r.key("EXTRA" + std::to_string(i), "neo", std::to_string(10 + i), "Neo spare");
    // The six keys of fleet() and the six spares added above give the 12 in the status line.
    r.model->start();
    EXPECT_FALSE(r.model->share());
    EXPECT_EQ(r.model->statusLine(), "This computer's registry · 12 keys · private: stays on this computer");

    // An S3 destination has no share folder.
    ASSERT_TRUE(JSONFileStore::preferences(r.folder / "support").update([](JSONObject& p) {
        p.set("upload_method", JSONValue(std::string("s3")));
    }));
    // The wish to share is stored even though it cannot take effect yet. The message and the
    // status line both say what is lacking, so a stored true does not mean that anything is
    // shared.
    r.model->setShare(true);
    EXPECT_EQ(r.model->message(),
              "Sharing needs the Local folder destination (a folder or NAS mount). Nothing is shared yet.");
    EXPECT_EQ(JSONFileStore::preferences(r.folder / "support").load().getBool("registry_share"), true);
    EXPECT_EQ(r.model->statusLine(),
              "This computer's registry · 12 keys · sharing is on but needs the Local folder destination");

    ASSERT_TRUE(JSONFileStore::preferences(r.folder / "support").update([&](JSONObject& p) {
        p.set("upload_method", JSONValue(std::string("local_folder")));
        p.set("local_folder", JSONValue((r.folder / "nas").string()));
    }));
    // The same call now gives another answer because the destination in the preferences has
    // changed, so the model must not hold on to the one it met earlier.
    r.model->setShare(true);
    EXPECT_EQ(r.model->message(), "Sharing on: this registry is copied to your own destination folder.");
    EXPECT_EQ(r.model->statusLine(), "This computer's registry · 12 keys · shared with your destination folder");
    r.model->setShare(false);
    EXPECT_EQ(r.model->message(), "Sharing off: nothing leaves this computer.");

    // The sync's completion: one change, then none (the message stays).
    r.model->start();
    ASSERT_TRUE(r.pendingSync);
    // Plays the end of a sync that merged one change, which also checks the singular wording.
    r.pendingSync(1);
    EXPECT_EQ(r.model->message(), "Merged 1 change from your other computers.");
    r.key("LATE", "neo", "30", "Neo late");
    r.model->start();
    // A sync that merged nothing must not wipe the earlier message. The key count still moves from
    // 12 to 13, so the status line is up to date.
    r.pendingSync(0);
    EXPECT_EQ(r.model->message(), "Merged 1 change from your other computers.");
    EXPECT_EQ(r.model->statusLine(), "This computer's registry · 13 keys · private: stays on this computer");
    // A completion after the model is gone does nothing.
    auto late = r.pendingSync;
    r.model->start();
    late = r.pendingSync;
    // The completion was copied out first and now outlives the model. It has to notice that the
    // model is gone; one that simply kept a pointer to it would touch freed memory on the next
    // line.
    r.model.reset();
    late(3);
}

// The questions of a run nobody answers.
class UnansweredRunQuestions : public SessionPrompts {
public:
    // Answers that the grace period was not cancelled, so the run is never stopped by a prompt.
    bool graceCancelled(double) override { return false; }
};

// A card run made as the application makes it, over the application's
// registry database.
std::shared_ptr<CardRun> appRun(const test::TempFolder& folder, std::shared_ptr<RegistryDB> db) {
    // The support folder is the one the window's services use in the same test, so a registry file
    // the run wrote for itself would turn up there.
    RunFactory::Setup setup;
    setup.support = folder / "support";
    setup.logs = folder / "logs";
    setup.staging = folder / "support/staging";
    setup.appVersion = "9.9.9";
    setup.pilotID = [] { return "pilot-1"; };
    // Only rsync is found; a request for another program gets no path.
    setup.locate = [](std::string_view name) -> std::optional<std::string> {
        if (name == "rsync") return std::string("/usr/bin/rsync");
        return std::nullopt;
    };
    setup.target = [](const UploadConfig&, const std::string&) { return std::optional<RcloneTarget>(); };
    // The run receives the same database object as the model. Both sides writing to one registry
    // depends on this line.
    setup.registryDB = std::move(db);
    setup.services = std::make_shared<SilentServices>();
    setup.prompts = [](const std::string&, std::shared_ptr<GraceGate>) {
        return std::make_shared<UnansweredRunQuestions>();
    };
    setup.events = [](const std::string&) -> CardSession::Sink { return [](const EngineEvent&) {}; };
    // The factory is a temporary that ends with this statement, so the run it returns must not
    // need it afterwards.
    return RunFactory(std::move(setup)).make((folder / "Volumes/SD1").string(), std::make_shared<GraceGate>(),
                                             std::nullopt);
}

TEST(RegistryModel, SerialsARunRegistersAppearInTheWindowAndNothingIsLostWhileBothWrite) {
    test::TempFolder folder;
    // Opened as a file on disk, unlike the in-memory database of the fixture, and handed to both
    // the model and the run.
    std::shared_ptr<RegistryDB> db = RegistryDB::open((folder / "support/registry.sqlite").string()).db;
    RegistryModel model(test::registryServices(folder, db, [] { return day("2026-06-12"); }));
    const std::shared_ptr<CardRun> run = appRun(folder, db);
    ASSERT_NE(run, nullptr);

    // The run registers on its own thread while the window saves keys.
    constexpr int kEach = 25;
    std::thread card([&] {
        for (int i = 1; i <= kEach; ++i) {
            // The run's keys go in the fpv lane and the window's in the pilot lane, so the check
            // below can tell whether either side changed the other's entry.
            run->devices().registerSerial(NewSerialResponse{"RUNSN" + std::to_string(i), "run", std::to_string(i),
                                                  "Run unit " + std::to_string(i), "fpv", "Avata 2", "DJI"});
        }
    });
    for (int i = 1; i <= kEach; ++i) {
        // This has to be EXPECT and not ASSERT. An early return before the join would destroy a
        // running thread object, and that ends the whole program.
        EXPECT_EQ(model.book().setKey("WINSN" + std::to_string(i), "win", std::to_string(i),
                                      "Window unit " + std::to_string(i), "pilot"),
                  std::nullopt);
    }
    // Joined before anything is read, so all 25 registrations of the run are finished when the
    // model reloads.
    card.join();

    model.setFilter(RegistryModel::Filter::all);
    model.reload();
    std::set<std::string> keys;
    for (const FleetUnitRow& row : model.rows())
        for (const DeviceKey& key : row.keys) keys.insert(key.key + "@" + row.lane);
    for (int i = 1; i <= kEach; ++i) {
        EXPECT_TRUE(keys.count("RUNSN" + std::to_string(i) + "@fpv")) << "registered by the run: " << i;
        EXPECT_TRUE(keys.count("WINSN" + std::to_string(i) + "@pilot")) << "saved in the window: " << i;
    }
    // Two times 25 makes 50 different pairs of key and lane. Fewer would mean a lost write, more
    // an entry nobody asked for.
    EXPECT_EQ(keys.size(), 2u * kEach);
    EXPECT_FALSE(std::filesystem::exists(folder / "support/fleet-registry-overlay.zsh"))
        << "the run wrote to the window's registry, not to a file of its own";

    // A key the window holds is left as the window saved it.
    ASSERT_EQ(model.book().setKey("SHARED1", "win", "99", "Window's own", "360"), std::nullopt);
    // The key already exists, so the run's registration must give way: the lane stays 360 and does
    // not become fpv.
    run->devices().registerSerial(NewSerialResponse{"SHARED1", "run", "1", "Run's guess", "fpv", "", ""});
    EXPECT_EQ(db->entries().at("SHARED1").lane, "360");
}

TEST(RegistryView, ExpiryCountdown) {
    const auto now = day("2026-06-12");
    // From 2026-06-12 there are 18 days left in June, 31 in July and 31 in August, so 2026-09-10
    // is 90 days away and still orange, while the next day is 91 and green. The last day itself
    // counts as 0 and is not yet expired. Empty, unreadable and absent dates all give the dash.
    struct Case {
        std::optional<std::string> expires;
        std::string text;
        ThemeColor colour;
    } cases[] = {
        {"2026-09-10", "in 90 days", Theme::system::orange},
        {"2026-09-11", "in 91 days", Theme::system::green},
        {"2026-06-12", "in 0 days", Theme::system::orange},
        {"2026-06-11", "expired 1 days ago", Theme::system::red},
        {"", "—", Theme::system::secondaryText},
        {"soon", "—", Theme::system::secondaryText},
        {std::nullopt, "—", Theme::system::secondaryText},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegistryView::expiryText(c.expires, now), (RegistryView::Coloured{c.text, c.colour}))
            << c.expires.value_or("(none)");
}

}  // namespace

namespace {

// What the window draws from the model, in one line.
std::string shows(const RegistryModel& model) {
    // The last test can notice only what is put into this text. When the window starts drawing
    // something more from the model, add it here, or a change to it goes unchecked.
    std::string text;
    for (const FleetUnitRow& row : model.shown()) text += row.id + ",";
    for (const std::string& label : RegistryView::filterLabels(model.retiredCount())) text += label + ",";
    text += "|" + model.search();
    // Without a selection this part is left out, so selecting a unit changes the text even where
    // the list stays the same.
    if (const FleetUnitRow* row = model.selected())
        text += "|" + RegistryView::unitSubtitle(*row) + "|" + RegistryView::retireButton(*row);
    const RegistryModel::Draft& d = model.draft();
    text += "|" + d.lane + "|" + d.faa + "|" + d.notes;
    text += "|" + RegistryView::proposalLine(model).value_or("") + "|" + model.message().value_or("");
    text += std::string("|") + (RegistryView::saveEnabled(model) ? "save" : "") +
            (RegistryView::revertEnabled(model) ? "revert" : "") + (model.share() ? "shared" : "");
    return text;
}

}  // namespace

// The window draws again only when told: an action that changes what it
// shows without telling leaves a stale window.
TEST(RegistryModel, EveryActionTellsTheWindowAndChangesWhatItShows) {
    using Model = RegistryModel;
    struct Case {
        const char* name;
        std::function<void(Registry&)> before;
        std::function<void(Registry&)> action;
    } cases[] = {
        {"select", nullptr, [](Registry& r) { r.model->select("xs.5"); }},
        {"setSearch", nullptr, [](Registry& r) { r.model->setSearch("hawk"); }},
        {"setFilter", nullptr, [](Registry& r) { r.model->setFilter(Model::Filter::retired); }},
        {"setDraft", [](Registry& r) { r.model->select("xs.5"); },
         [](Registry& r) { typeInto(*r.model, &Model::Draft::faa, "FA9"); }},
        {"revert",
         [](Registry& r) {
             r.model->select("xs.5");
             // Gives revert something to undo; on an untouched draft it would have no visible
             // effect.
             typeInto(*r.model, &Model::Draft::notes, "spare props");
         },
         [](Registry& r) { r.model->revert(); }},
        {"useProposal",
         [](Registry& r) {
             r.model->select("av2.2");
             // Selecting av2.2 fills the field with the found number, so it is emptied first.
             // Otherwise useProposal would put back the same text and nothing would change.
             typeInto(*r.model, &Model::Draft::faa, "");
         },
         [](Registry& r) { r.model->useProposal(); }},
        {"save",
         [](Registry& r) {
             r.model->select("xs.5");
             typeInto(*r.model, &Model::Draft::notes, "spare props");
         },
         [](Registry& r) { r.model->save(); }},
        {"retireOrRestore", [](Registry& r) { r.model->select("xs.5"); },
         [](Registry& r) { r.model->retireOrRestore(); }},
        {"addKey", [](Registry& r) { r.model->select("xs.5"); },
         [](Registry& r) { r.model->addKey("SN3605B", "X3 Sphere spare", "360"); }},
        {"setShare", nullptr, [](Registry& r) { r.model->setShare(false); }},
        {"importFrom", nullptr, [](Registry& r) { r.model->importFrom(r.folder / "missing.zsh"); }},
        {"exportTo", nullptr, [](Registry& r) { r.model->exportTo(r.folder / "fleet-registry.zsh"); }},
    };
    for (const Case& c : cases) {
        // A new fixture for each row keeps the selection, search or message of one action from
        // hiding the effect of the next.
        Registry r;
        fleet(r);
        if (c.before) c.before(r);
        const std::string was = shows(*r.model);
        int notices = 0;
        // Listening starts after the preparation, so its notices are not counted. The counter is
        // declared before the listener and therefore outlives it.
        const Changed::Listening listening = r.model->changes().listen([&] { ++notices; });
        c.action(r);
        // An action may tell more than once, for example when it both reloads and sets a message,
        // so only the lower bound is fixed.
        EXPECT_GE(notices, 1) << c.name;
        // Turning sharing off when it is already off, or importing a missing file, changes nothing
        // but the message. Those rows pass because the message is part of the rendered text.
        EXPECT_NE(shows(*r.model), was) << c.name;
    }
}
