/*
 * Lists the directories in a folder, and can run such a lister on a detached thread so that a
 * stalled mount holds the caller no longer than the time-out. Guarded allows one lister at a time
 * and answers none while an earlier one still runs. Caller and lister share a State through a
 * shared_ptr, so a late lister still finds it alive.
 */
#include "foundation/VolumeScan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ThreadName.hpp"

namespace ferrow::VolumeScan {

Names list(const std::string& volumesDir) {
    Names names;
    DIR* dir = ::opendir(volumesDir.c_str());
    // A folder that cannot be opened reads as one without volumes.
    if (!dir) return names;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        if (e->d_type == DT_DIR) {
            names.insert(name);
        } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            std::string path = volumesDir + "/" + name;
            // stat follows the link and settles entries whose type the file system does not tell;
            // a dangling link is left out.
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.insert(name);
        }
    }
    ::closedir(dir);
    return names;
}

struct Guarded::State {
    std::mutex lock;
    std::condition_variable done;
    bool running = false;
    unsigned long long started = 0;   // listers started
    unsigned long long finished = 0;  // listers finished
    std::optional<Names> result;      // of the lister numbered `finished`
};

Guarded::Guarded(Lister lister, double timeout)
    : state_(std::make_shared<State>()), lister_(std::move(lister)), timeout_(timeout) {}

bool Guarded::busy() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->running;
}

std::optional<Names> Guarded::operator()() const {
    std::unique_lock<std::mutex> g(state_->lock);
    if (state_->running) return std::nullopt;
    state_->running = true;
    // Numbers this run, so the wait below cannot mistake an earlier lister's finish for its own.
    const unsigned long long mine = ++state_->started;
    state_->result.reset();

    try {
        std::thread([state = state_, lister = lister_, mine] {
            setCurrentThreadName("vol-scan-probe");
            Names names = lister ? lister() : Names{};
            std::lock_guard<std::mutex> lg(state->lock);
            state->running = false;
            state->finished = mine;
            state->result = std::move(names);
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // Without this reset, later calls would all be refused as busy.
        state_->running = false;
        return std::nullopt;
    }

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout_ > 0 ? timeout_ : 0.0));
    // On a time-out running stays true until the lister returns; its late result is cleared by the
    // next call that starts one.
    if (!state_->done.wait_until(g, deadline, [&] { return state_->finished == mine; })) return std::nullopt;
    std::optional<Names> out = std::move(state_->result);
    state_->result.reset();
    return out;
}

}  // namespace ferrow::VolumeScan
