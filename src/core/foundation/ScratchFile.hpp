#pragma once
// A small file in the temporary folder that a tool reads (a marker to copy,
// a file list): created exclusively under a fresh random name, so nothing
// already there can be followed or overwritten, and deleted when the object
// goes away, whatever happened in between. The files of a process are kept
// in its own folder of the temporary folder ("ferrow-<pid>-<six>", only this
// user's), locked by the process for its whole life: what a process killed
// before it could delete its files left behind is removed by the next start
// (removeLeftBehind), and only once that lock can be taken, whatever the
// process id says (another PID namespace sharing the folder sees every id of
// this one as gone).

#include <string>
#include <string_view>

#include "foundation/Result.hpp"

namespace ferrow {

class ScratchFile {
public:
    // Writes `bytes` into a new file of this process's folder, named
    // "ferrow-" + this process's id + "-" + six random letters and digits +
    // suffix.
    // Fails, leaving nothing behind, when the file cannot be created or
    // written completely; the error holds the system's description.
    static Result<ScratchFile> create(std::string_view bytes, std::string_view suffix);

    // A new FIFO under the same kind of name, that only this user can open
    // (a tool writes into it what a thread of this process reads). Fails,
    // leaving nothing behind, when none can be made.
    static Result<ScratchFile> createFifo(std::string_view suffix);

    ScratchFile(ScratchFile&& other) noexcept;
    ScratchFile& operator=(ScratchFile&& other) noexcept;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();

    const std::string& path() const { return path_; }

    // Removes the scratch files of processes that have ended: the regular
    // files and FIFOs in each folder of this user named as a process's folder
    // whose lock can be taken, then the folder when nothing else is in it (a
    // link is never followed). Returns how many files were removed.
    static int removeLeftBehind();

private:
    explicit ScratchFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace ferrow
