// The local copy sheet's save rules: the refusals in their order, when the
// typed phrase is asked for, and that confirming checks the folder again.

#include "app/views/dialogs/LocalCopyState.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using Outcome = LocalCopyState::Outcome;

// Stands in for the three questions the sheet asks on saving: what is stored, whether a folder is
// synced, and whether it can be written to. It also counts the probes, so a test can tell that a
// refusal came before the folder was touched.
struct FakeChecks {
    LocalRepoSettings stored;
    // No path used below begins with this, so unless a test changes it the sync check lets the
    // folder through.
    std::string syncedPrefix = "/nowhere-synced";
    // Empty means that the folder is writable. A text is the reason for the refusal.
    std::optional<std::string> probeAnswer;
    int probes = 0;

    // The lambdas hold a pointer to this object, so it has to outlive the returned checks. They
    // read the fields when called, not when made, so a later change to a field takes effect.
    LocalCopyState::Checks checks() {
        return {[this] { return stored; },
                [this](const std::string& f) { return f.rfind(syncedPrefix, 0) == 0; },
                [this](const std::string&) {
                    ++probes;
                    return probeAnswer;
                }};
    }
};

TEST(LocalCopyState, OpensWithTheStoredFolderOrTheOfferedOneUnlessTheCloudSyncsIt) {
    const auto notSynced = [](const std::string&) { return false; };
    const auto synced = [](const std::string&) { return true; };

    // The arguments are the first-run flag, the stored settings, the folder to offer and the sync
    // check.
    auto first = LocalCopyState::opened(true, {}, "/home/pilot/Videos/Ferrow", notSynced);
    EXPECT_TRUE(first.on);
    EXPECT_EQ(first.path, "/home/pilot/Videos/Ferrow");
    EXPECT_EQ(first.leaveTitle(), "Not now");

    // A synced offer is dropped rather than shown with an error, so the path starts empty and the
    // pilot has to choose a folder.
    EXPECT_EQ(LocalCopyState::opened(true, {}, "/home/pilot/Videos/Ferrow", synced).path, "");
    EXPECT_EQ(LocalCopyState::opened(true, {}, "", notSynced).path, "") << "nothing offered yet";

    // Once a folder is stored it goes before the offered one.
    auto later = LocalCopyState::opened(false, {false, "/media/ssd/Ferrow"}, "/home/pilot/Videos/Ferrow", notSynced);
    EXPECT_FALSE(later.on);  // the stored flag, not the first run's "on"
    EXPECT_EQ(later.path, "/media/ssd/Ferrow");
    EXPECT_EQ(later.leaveTitle(), "Cancel");
}

TEST(LocalCopyState, SaveRefusesInOrderAndOffRunsNoCheck) {
    FakeChecks fake;
    fake.syncedPrefix = "/home/pilot/Documents";
    fake.probeAnswer = "Can't write to /ro: Read-only file system. …";

    LocalCopyState s;
    s.firstRun = true;
    s.on = true;
    // No path has been set yet, so the missing folder is the first refusal.
    EXPECT_EQ(s.save(fake.checks()), Outcome::stay);
    EXPECT_EQ(s.error, "Choose a folder on a drive with plenty of free space.");

    // This path starts with the synced prefix. The fake probe would refuse it too, so the message
    // shows which check comes first.
    s.path = "/home/pilot/Documents/Ferrow";
    EXPECT_EQ(s.save(fake.checks()), Outcome::stay);
    EXPECT_EQ(s.error,
              "That folder is synced by a cloud drive, which would upload your footage to the cloud. Choose a folder "
              "on a drive instead.");
    // Neither refusal so far reached the probe. The order matters because a probe can create the
    // folder, as the one in the next test does.
    EXPECT_EQ(fake.probes, 0);

    // Neither empty nor synced, so this path gets as far as the probe, whose text is shown
    // unchanged.
    s.path = "/ro";
    EXPECT_EQ(s.save(fake.checks()), Outcome::stay);
    EXPECT_EQ(s.error, *fake.probeAnswer);

    // Off: none of the checks, not even with an empty folder.
    s.on = false;
    s.path.clear();
    // The save to /ro has already probed once, so the count starts again before the check that
    // switching off adds none.
    fake.probes = 0;
    EXPECT_EQ(s.save(fake.checks()), Outcome::apply);
    EXPECT_EQ(fake.probes, 0);
}

TEST(LocalCopyState, FirstRunSaveCreatesTheFolderThroughARealProbeAndAsksNoPhrase) {
    test::TempFolder t;
    // Neither Videos nor Ferrow exists yet in the temporary folder, so the probe has to create
    // both levels.
    const std::string folder = (t / "Videos/Ferrow").string();
    FakeChecks fake;
    fake.stored = {true, "/elsewhere"};  // even with copies on: the first run never asks
    auto checks = fake.checks();
    // Only the probe is replaced; the stored settings and the sync check still come from the fake.
    checks.probeWritable = [](const std::string& f) -> std::optional<std::string> {
        std::error_code ec;
        // The error code is tested instead of the return value, because create_directories also
        // returns false when the folder is already there, which is no failure.
        std::filesystem::create_directories(f, ec);
        if (ec) return "Can't write to " + f;
        return std::nullopt;
    };
    LocalCopyState s = LocalCopyState::opened(true, {}, folder, [](const std::string&) { return false; });
    ASSERT_EQ(s.path, folder);
    EXPECT_EQ(s.save(checks), Outcome::apply);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The stored settings have copies on in another folder, which would ask for the phrase if this
    // were not the first run.
    EXPECT_FALSE(s.confirming);
}

TEST(LocalCopyState, ThePhraseIsAskedOnlyWhenCopiesAreOnAndTheChoiceChanges) {
    struct Case {
        const char* what;
        LocalRepoSettings stored;
        bool on;
        std::string path;
        Outcome expected;
    };
    // The phrase is needed when the stored flag is on and the new choice either switches off or
    // names a different folder. A stored path of nullopt equals no folder, so even /media/a counts
    // as a change. With the stored flag off a new folder is applied at once, since no running
    // copies are affected.
    const Case cases[] = {
        {"same folder again", {true, "/media/a"}, true, "/media/a", Outcome::apply},
        {"switching off", {true, "/media/a"}, false, "/media/a", Outcome::confirm},
        {"another folder", {true, "/media/a"}, true, "/media/b", Outcome::confirm},
        {"on while stored path is unavailable", {true, std::nullopt}, true, "/media/a", Outcome::confirm},
        {"copies were off: switching on", {false, "/media/a"}, true, "/media/b", Outcome::apply},
    };
    for (const auto& c : cases) {
        FakeChecks fake;
        fake.stored = c.stored;
        LocalCopyState s;
        s.on = c.on;
        s.path = c.path;
        // Checked before save(), because the same call gives the phrase field once confirmation
        // has been asked for.
        EXPECT_EQ(s.keysOn(), LocalCopyState::Keys::save) << c.what << ": the sheet opens with the keys on Save";
        EXPECT_EQ(s.save(fake.checks()), c.expected) << c.what;
        EXPECT_EQ(s.confirming, c.expected == Outcome::confirm) << c.what;
        // Asked for the phrase, the pilot types it next.
        EXPECT_EQ(s.keysOn(), c.expected == Outcome::confirm ? LocalCopyState::Keys::phrase : LocalCopyState::Keys::save)
            << c.what;
    }
}

TEST(LocalCopyState, ThePhraseIsAcceptedInLowerCaseWithSpacesButNotItsFirstWord) {
    // Letter case and white space at the ends, line breaks included, don't count. White space
    // inside does: two spaces between the words are refused.
    const std::pair<const char*, bool> cases[] = {
        {"stop saving ", true}, {"  STOP SAVING\n", true}, {"Stop Saving", true},
        {"stop", false},        {"STOP  SAVING", false},   {"", false},
    };
    for (const auto& [typed, ok] : cases) {
        LocalCopyState s;
        s.phrase = typed;
        EXPECT_EQ(s.confirmEnabled(), ok) << '"' << typed << '"';
    }
    EXPECT_EQ(LocalCopyState::placeholder(), "Type STOP SAVING to continue");
}

TEST(LocalCopyState, ConfirmChecksTheFolderShownNowAndCancelKeepsTheChoices) {
    FakeChecks fake;
    fake.stored = {true, "/media/a"};
    LocalCopyState s;
    s.on = true;
    s.path = "/media/b";
    // /media/b differs from the stored /media/a, so the sheet moves on to the confirmation that
    // the rest of the test needs.
    ASSERT_EQ(s.save(fake.checks()), Outcome::confirm);

    s.phrase = "stop";
    // The probe would still pass here, so only the incomplete phrase can hold this back.
    EXPECT_EQ(s.confirm(fake.checks()), Outcome::stay);

    // The folder was changed to an unwritable one after "Save".
    s.phrase = "stop saving";
    s.path = "/media/c";
    fake.probeAnswer = "Can't write to /media/c: Permission denied.";
    // The phrase is right this time, so the refusal comes from a fresh probe of the folder.
    // Relying on the check made by save() would have let /media/c through.
    EXPECT_EQ(s.confirm(fake.checks()), Outcome::stay);
    EXPECT_EQ(s.error, "Can't write to /media/c: Permission denied.");

    fake.probeAnswer.reset();
    // The phrase was not set again, so a failed folder check leaves it in place for the next try.
    EXPECT_EQ(s.confirm(fake.checks()), Outcome::apply);

    // Cancelling clears the phrase, so a later confirmation starts with an empty field. The chosen
    // folder is left alone.
    s.cancelConfirmation();
    EXPECT_FALSE(s.confirming);
    EXPECT_EQ(s.phrase, "");
    EXPECT_EQ(s.path, "/media/c");
}

}  // namespace
}  // namespace ferrow
