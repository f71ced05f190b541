// Exercises the secret stores in a session of its own, so no test ever
// touches the keyring of the machine's real session.
//
//   secret_service_check keyring <support folder>
//     Run under dbus-run-session: starts gnome-keyring-daemon on that bus,
//     then stores, replaces, reads and removes secrets through libsecret.
//     Exit 77 with "SKIP: reason" when no keyring can be started.
//   secret_service_check fallback <support folder>
//     Run with a session bus address where nothing listens: the system store
//     must be the private file of the support folder.
//
// Prints "FAIL: what" and exits 1 on the first check that does not hold.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "foundation/ProcessRunner.hpp"
#include "platform/FileSecretStore.hpp"
#include "platform/SecretServiceStore.hpp"

using namespace ferrow;

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAIL: %s\n", what.c_str());
        ++failures;
    }
}

// The shared checks of any store.
void exercise(SecretStore& store) {
    check(!store.get("com.brantwell.ferrow.s3", "AKIA1").has_value(), "a missing item has no secret");
    check(store.set("com.brantwell.ferrow.s3", "AKIA1", "first secret"), "first store");
    check(store.get("com.brantwell.ferrow.s3", "AKIA1") == std::optional<std::string>("first secret"), "read back");
    check(store.set("com.brantwell.ferrow.s3", "AKIA1", "second \u00fc secret"), "replacing store");
    check(store.get("com.brantwell.ferrow.s3", "AKIA1") == std::optional<std::string>("second \u00fc secret"),
          "the replaced secret is read");
    check(store.set("other.service", "AKIA1", "elsewhere"), "store under another service");
    check(store.get("com.brantwell.ferrow.s3", "AKIA1") == std::optional<std::string>("second \u00fc secret"),
          "services keep apart");
    check(store.remove("com.brantwell.ferrow.s3", "AKIA1").ok(), "remove");
    check(!store.get("com.brantwell.ferrow.s3", "AKIA1").has_value(), "removed");
    check(store.get("other.service", "AKIA1") == std::optional<std::string>("elsewhere"), "the other item stays");
    check(store.remove("com.brantwell.ferrow.s3", "never there").ok(), "removing nothing is no failure");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    const std::filesystem::path support = argv[2];

    if (mode == "fallback") {
        auto store = openSecretStore(support);
        auto* file = dynamic_cast<FileSecretStore*>(store.get());
        check(file != nullptr, "without a Secret Service the file store is used");
        if (!file) return 1;
        check(file->file() == support / "secrets.json", "the file is in the support folder");
        check(store->where() == SecretPlace{SecretPlace::Kind::privateFile, support / "secrets.json"},
              "the store says it keeps secrets in that private file");
        exercise(*store);
        struct stat st {};
        check(::stat(file->file().c_str(), &st) == 0 && (st.st_mode & 0777) == 0600, "the file has mode 0600");
        return failures == 0 ? 0 : 1;
    }
    if (mode != "keyring") return 2;

    // The daemon unlocks (creating it) the login keyring with the password
    // on its standard input, registers on the bus, and only then does the
    // starting process exit; the daemon ends with the bus.
    ProcessOptions options;
    options.input = std::string("test keyring password");
    options.mergeStderr = true;
    const auto started =
        ProcessRunner::run("/usr/bin/gnome-keyring-daemon", {"--unlock", "--components=secrets"}, 60, options);
    if (!started.ok()) {
        std::printf("SKIP: gnome-keyring-daemon did not start (status %d): %s\n", started.status,
                    started.stdoutText.c_str());
        return 77;
    }
    std::unique_ptr<SecretServiceStore> store;
    std::string why;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!store && std::chrono::steady_clock::now() < deadline) {
        store = SecretServiceStore::open(&why);
        if (!store) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (store) {
        exercise(*store);
        auto chosen = openSecretStore(support);
        check(dynamic_cast<SecretServiceStore*>(chosen.get()) != nullptr, "a Secret Service that answers is chosen");
        check(chosen && chosen->where() == SecretPlace{SecretPlace::Kind::keyring, {}},
              "the store says it keeps secrets in the keyring");
        check(!std::filesystem::exists(support / "secrets.json"), "no secret file beside a keyring");
    }
    if (!store) {
        std::printf("SKIP: no Secret Service answered (%s); gnome-keyring-daemon said: %s\n", why.c_str(),
                    started.stdoutText.c_str());
        return 77;
    }
    return failures == 0 ? 0 : 1;
}
